#pragma once

// The process that runs the web engine for a QtWebView (qt_web_view.h):
// this program's own executable, started with the variable below in its
// environment. It shows the documents in a window that it makes a child of
// the view's window, and talks with the view in lines of ASCII: commands on
// its standard input, answers on what was its standard output (the
// engine's own messages go to standard error).
//
//   commands: embed <window id> | size <width> <height> | show | hide
//             | load <number> <file URL>
//   answers:  ready | failed          the engine's start, once
//             loaded <number>         that document is loaded
//             refused <URL>           a request or navigation refused
//             gone                    the page's renderer ended
//
// URLs travel percent-encoded, so they hold no spaces or line breaks. The
// process ends at once when its input closes and when its parent ends.
//
// The engine's code is a module of its own (libstashwell-web.so), loaded
// only by that process: the program itself maps none of the engine's
// libraries, nor the GL stack they bring, and starts without them. The
// module is looked for beside the executable (the build tree) and in
// ../lib/stashwell from it (the installed tree). A process that finds no
// usable module says why on standard error and ends before "ready", as an
// engine that cannot start does.

#include <QString>
#include <QStringList>

namespace platform::webviewhost {

// Set to the parent's process id in the engine process's environment.
inline constexpr char EnvironmentVariable[] = "STASHWELL_WEB_VIEW_HOST";

inline constexpr char ModuleFileName[] = "libstashwell-web.so";

// The module's entry, named after the version of the lines above: a program
// replaced by an update starts its own executable, and may find a newer
// module beside it.
inline constexpr char ModuleEntry[] = "stashwellWebViewHostV1";
using ModuleEntryFunction = int (*)(int argc, char **argv, int answers);

// Where the module is looked for, in order, for an executable in exeDir.
QStringList moduleCandidates(const QString &exeDir);

// Runs the engine's process and answers its exit status.
int run(int argc, char **argv);

} // namespace platform::webviewhost
