// The real program's window under a window manager: the minimize/restore
// hotkey brings a maximised window back maximised.

#include "program_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace desktoptest;

namespace {

// The window manager's state atoms of a window, as xprop prints them.
QByteArray netWmState(const QString &window)
{
    return runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")}).out;
}

// Asks the window manager to maximise a window, as a pager or a title-bar
// double click does.
void maximise(const QString &window)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window.toULong());
    e.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1; // add
    e.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1; // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XCloseDisplay(display);
}

TEST_F(ProgramDesktop, TheMinimizeRestoreHotkeyBringsAMaximisedWindowBackMaximised)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    activate(window);
    maximise(window);
    ASSERT_TRUE(testsupport::waitUntil([&] { return netWmState(window).contains("_NET_WM_STATE_MAXIMIZED_HORZ"); },
                                       ProgramTimeoutMs))
        << netWmState(window).toStdString();

    // Minimised by the hotkey, then by the window manager (the title bar's
    // button); the hotkey restores it each time.
    const QList<std::function<void()>> minimise = {
        [] { pressKey(QStringLiteral("ctrl+shift+z")); },
        [&] { EXPECT_EQ(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}).exitCode, 0); },
    };
    for (const auto &how : minimise) {
        how();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }, ProgramTimeoutMs))
            << "the window was not minimised";
        pressKey(QStringLiteral("ctrl+shift+z"));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")) == window; }, ProgramTimeoutMs))
            << "the hotkey did not restore the window";
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                const QByteArray state = netWmState(window);
                return state.contains("_NET_WM_STATE_MAXIMIZED_HORZ") && state.contains("_NET_WM_STATE_MAXIMIZED_VERT")
                    && !state.contains("_NET_WM_STATE_HIDDEN");
            },
            ProgramTimeoutMs))
            << "restored as " << netWmState(window).toStdString();
    }
    closeProgram(window);
}

} // namespace
