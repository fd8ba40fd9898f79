#pragma once

// Whether the web engine (QtWebEngine, that is Chromium) can start in this
// process. Where its sandbox cannot run, Chromium does not fail: it ends the
// whole process at its start (as root without the sandbox switch, where user
// namespaces are not allowed). So the conditions it checks are checked here
// first, the same way, and the engine is only started where they hold.

#include <QString>

namespace platform {

// The sandbox switches of the engine's command line, read from the value
// of QTWEBENGINE_CHROMIUM_FLAGS as the engine reads it: split at spaces,
// with double quotes grouping, each argument trimmed; "--" or "-" starts a
// switch, a value follows "=", and a lone "--" ends the switches.
struct WebEngineSandboxSwitches {
    bool noSandbox = false;          // --no-sandbox
    bool noNamespaceSandbox = false; // --disable-namespace-sandbox
};
WebEngineSandboxSwitches webEngineSandboxSwitches(const QString &chromiumFlags);

// Why starting the web engine now would end this process, in a sentence
// for the user; empty when the engine's own conditions for its sandbox hold,
// or the sandbox is switched off (QTWEBENGINE_DISABLE_SANDBOX set, or
// --no-sandbox among the engine's flags). The check of user namespaces is
// the engine's own, made in a child process: it costs a few milliseconds.
QString webEngineStartProblem();

} // namespace platform
