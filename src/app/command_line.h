#pragma once

// The command line, read before anything else: --help and --version answer
// and end the run before any window, lock or display is touched, and a
// machine without a usable display is told so in one line instead of Qt
// aborting the process.
//
// The program takes no files and no options of its own beyond these two, so
// its desktop entry passes none (no %U or %F). Qt's standard options
// (-platform, -display, -style, -session, ...) go through to Qt as in every
// Qt program: a session manager restarts the program with -session. Any
// other argument is refused, so that a mistyped option does not go unnoticed.
//
// A command for the running program (list, search, get, copy, paste, add,
// delete, pin, unpin, show, hide, toggle) comes first, followed by its own
// arguments and options alone; "--" ends its options, so that a TEXT may
// start with a dash.

#include "uCommandProtocol.h"

#include <QString>
#include <QStringList>

#include <functional>

struct TCommandLine {
    enum TAction { Run, ShowHelp, ShowVersion, Refuse, Command };
    TAction Action = Run;
    QString Problem;  // Refuse: what is wrong, one line without the program's name
    QString Platform; // the value of -platform, empty when not given
    QString Display;  // the value of -display, empty when not given
    bool Hidden = false; // --hidden: the window is not shown at start
    TCommandRequest Request; // Command: all of it but the input of add
};

// Reads the arguments after the program's name. The first --help (-h) or
// --version decides; an argument that is none of these nor a Qt option
// refuses the command line. A command's wrong use refuses it too (exit
// status 2).
TCommandLine ParseCommandLine(const QStringList &Args);

// What --help prints, ending with a line break.
QString UsageText();

// Answers whether an X server accepts a connection at a display name, with
// the reason when it does not.
using TDisplayProbe = std::function<bool(const QString &Name, QString *Why)>;

// Why the program cannot open its display, or an empty string when it can go
// on. Platform is the Qt platform asked for (-platform, else QT_QPA_PLATFORM;
// a list separated by ';'), empty for Qt's choice of X11 or Wayland.
// XDisplay and WaylandDisplay are DISPLAY (or -display) and WAYLAND_DISPLAY.
// A platform that needs no display server (offscreen, minimal, vnc, ...) is
// never questioned; an X display is asked through Probe only when no
// Wayland display can serve instead.
QString DisplayProblem(const QString &Platform, const QString &XDisplay, const QString &WaylandDisplay,
                       const TDisplayProbe &Probe);
