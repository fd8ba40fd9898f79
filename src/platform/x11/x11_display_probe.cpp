/*
 * Opens a connection to the named X display and closes it at once, so the open succeeding is the
 * whole test; a failure explains itself only when Why is given.
 */
#include "x11_display_probe.h"

#include <QFile>

#include <X11/Xlib.h>

namespace platform {

bool x11DisplayReachable(const QString &Name, QString *Why)
{
    const QByteArray name = QFile::encodeName(Name);
    Display *display = XOpenDisplay(name.constData());
    if (!display) {
        if (Why)
            *Why = QStringLiteral("cannot connect to the X server at ") + Name;
        return false;
    }
    XCloseDisplay(display);
    return true;
}

} // namespace platform
