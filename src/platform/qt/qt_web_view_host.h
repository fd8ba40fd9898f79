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

namespace platform::webviewhost {

// Set to the parent's process id in the engine process's environment.
inline constexpr char EnvironmentVariable[] = "STASHWELL_WEB_VIEW_HOST";

// Runs the engine's process and answers its exit status.
int run(int argc, char **argv);

} // namespace platform::webviewhost
