#pragma once

// Whether the web engine (QtWebEngine, that is Chromium) can start in this
// process. Where its sandbox cannot run, Chromium does not fail: it ends the
// whole process at its start (as root without the sandbox switch, where user
// namespaces are not allowed). So the conditions it checks are checked here
// first, the same way, and the engine is only started where they hold.

#include <QByteArray>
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

// The engine's flags with the program's own switch after the user's: every
// host name the engine would look up, and every address it would connect
// to, is taken for one that does not exist. The preview loads nothing from
// the network, and this is the one lock a page cannot open: its elements
// turn the engine's DNS prefetching back on (a frame of its own heeds its
// own), and preconnection asks no setting at all. The switch goes last, so
// that it is the one that counts, and before a lone "--", after which the
// engine takes no switch; the user's arguments are kept as the engine reads
// them, each that holds a space quoted.
QString lockedDownWebEngineFlags(const QString &chromiumFlags);

// While it lives, QTWEBENGINE_CHROMIUM_FLAGS holds lockedDownWebEngineFlags
// of the user's value. The engine reads the variable once, as it starts
// with its first profile; afterwards the environment is as it was.
class WebEngineStartFlags {
public:
    WebEngineStartFlags();
    ~WebEngineStartFlags();
    WebEngineStartFlags(const WebEngineStartFlags &) = delete;
    WebEngineStartFlags &operator=(const WebEngineStartFlags &) = delete;

private:
    bool m_wasSet;
    QByteArray m_userValue;
};

// Why starting the web engine now would end this process, in a sentence
// for the user; empty when the engine's own conditions for its sandbox hold,
// or the sandbox is switched off (QTWEBENGINE_DISABLE_SANDBOX set, or
// --no-sandbox among the engine's flags). The check of user namespaces is
// the engine's own, made in a child process: it costs a few milliseconds.
QString webEngineStartProblem();

} // namespace platform
