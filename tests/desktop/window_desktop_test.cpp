// The real program's window under a window manager: the minimize/restore
// hotkey brings a maximised window back maximised, and a window kept at a
// scale of 1 comes back on the screen at a scale of 2.

#include "program_fixture.h"

#include <QSettings>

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

// The decoration around a window (left, right, top, bottom), as the window
// manager announces it; empty until it has framed the window.
QList<int> frameExtents(const QString &window)
{
    const QByteArray out =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}).out;
    const qsizetype eq = out.indexOf('=');
    QList<int> extents;
    if (eq < 0)
        return extents;
    for (const QByteArray &part : out.mid(eq + 1).split(','))
        extents.append(part.trimmed().toInt());
    return extents.size() == 4 ? extents : QList<int>();
}

// The window itself, without its frame, where the screen shows it; empty
// when xwininfo cannot say.
QRect clientGeometry(const QString &window)
{
    const Finished f = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    QMap<QByteArray, int> v;
    for (const QByteArray &line : testsupport::nonEmptyLines(f.out)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            v.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    if (f.exitCode != 0 || !v.contains("Absolute upper-left X") || !v.contains("Width"))
        return {};
    return QRect(v.value("Absolute upper-left X"), v.value("Absolute upper-left Y"), v.value("Width"), v.value("Height"));
}

TEST_F(ProgramDesktop, AWindowKeptAtAScaleOfOneComesBackOnTheScreenAtTwo)
{
    const Finished display = xdotool({QStringLiteral("getdisplaygeometry")});
    const QList<QByteArray> sides = display.out.trimmed().split(' ');
    ASSERT_EQ(sides.size(), 2) << display.out.toStdString();
    const QRect screen(0, 0, sides[0].toInt(), sides[1].toInt());
    ASSERT_EQ(screen.size(), QSize(1600, 1000)) << "the private display is not the one these places are made for";

    // Where a run at a scale of 1 left the window: near the bottom right
    // corner, whole on the screen.
    {
        QFile ini(iniPath);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Append));
        ini.write("[form]\r\nleft=1100\r\ntop=380\r\nwidth=443\r\nheight=576\r\n");
    }
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));

    QRect placed;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const QString window = startProgram();
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !frameExtents(window).isEmpty(); }, ProgramTimeoutMs))
            << "the window manager did not frame the window";
        // The frame, title bar included, and the window with its bottom
        // controls lie on the screen.
        QRect inner, frame;
        const bool onScreen = testsupport::waitUntil(
            [&] {
                inner = clientGeometry(window);
                const QList<int> e = frameExtents(window);
                frame = inner.adjusted(-e.value(0), -e.value(2), e.value(1), e.value(3));
                return !inner.isEmpty() && screen.contains(frame);
            },
            ProgramTimeoutMs);
        EXPECT_TRUE(onScreen) << "the window's frame is at " << frame.x() << "," << frame.y() << " " << frame.width()
                              << "x" << frame.height();
        // As wide as it was kept (it fits), as tall as the screen lets it be.
        EXPECT_EQ(inner.width(), 2 * 443);
        EXPECT_GE(inner.height(), screen.height() * 3 / 4);
        if (run == 1)
            placed = inner;
        else
            EXPECT_EQ(inner, placed) << "the second run did not bring the window back where the first left it";

        closeProgram(window);
        // Kept in device-independent pixels: half of what the screen shows.
        QSettings ini(iniPath, QSettings::IniFormat);
        EXPECT_EQ(ini.value(QStringLiteral("form/width")).toInt(), inner.width() / 2);
        EXPECT_EQ(ini.value(QStringLiteral("form/height")).toInt(), inner.height() / 2);
        EXPECT_NEAR(ini.value(QStringLiteral("form/left")).toInt(), frame.x() / 2, 1);
        EXPECT_NEAR(ini.value(QStringLiteral("form/top")).toInt(), frame.y() / 2, 1);
    }
}

} // namespace
