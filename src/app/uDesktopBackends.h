#pragma once

// Which desktop the program works with, chosen once at start-up: X11, or a
// Wayland compositor that lets a clipboard manager watch the clipboard
// (data-control), or a Wayland desktop that does not, where the toolkit's
// clipboard sees copies only while the window has the focus.

#include "platform/clipboard_desktop.h"
#include "platform/desktop_input.h"
#include "platform/hotkeys.h"

#include <QString>

#include <memory>

struct TDesktopBackends {
    enum TKind { X11, Wayland, WaylandWithoutDataControl };
    TKind Kind = X11;
    // Null where the toolkit's clipboard is all there is.
    std::unique_ptr<platform::ClipboardDesktop> ClipboardDesktop;
    std::unique_ptr<platform::GlobalHotkeys> Hotkeys;
    std::unique_ptr<platform::DesktopInput> Input;
    // What the user is told once, when something does not work here.
    QString Problem;
};

// After the application is made: its platform says whether the window is on
// X11 or Wayland; WAYLAND_DISPLAY says whether a compositor is there.
TDesktopBackends MakeDesktopBackends(qint64 MaxFormatBytes);

// The Qt platforms to try when none is asked for: on a Wayland desktop the
// window is a native Wayland client, with X11 as the fallback.
void PreferWaylandWindow();
