// The X11 backends on a real display with a window manager: hotkeys pressed
// by xdotool, a combination held by another X client (key_grab_peer), and
// keys sent into other programs' windows (paste_target_peer), whose text
// they print. And the desktop's shell handing a file to the application
// registered for its type, through the real xdg-utils.

#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_input.h"
#include "platform/qt/desktop_shell.h"
#include "desktop_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace platform;
using namespace desktoptest;

namespace {

// Key codes passed to registerHotKey and sendInput under these names; the left and right variants
// are checked against isKeyHeld, and VK_F24 serves the cases that need a key the display's key map
// lacks.
constexpr quint32 VK_A = 0x41;
constexpr quint32 VK_B = 0x42;
constexpr quint32 VK_V = 0x56;
constexpr quint32 VK_F7 = 0x76;
constexpr quint32 VK_F8 = 0x77;
constexpr quint32 VK_F9 = 0x78;
constexpr quint32 VK_F12 = 0x7B;
constexpr quint32 VK_F24 = 0x87;
constexpr quint32 VK_LSHIFT = 0xA0;
constexpr quint32 VK_RSHIFT = 0xA1;
constexpr quint32 VK_LCONTROL = 0xA2;
constexpr quint32 VK_RCONTROL = 0xA3;

// X core modifier masks, as key_grab_peer takes them.
constexpr int XShift = 1, XLock = 2, XControl = 4, XNumLock = 16;

// A display no server answers on.
const QByteArray NoDisplay = ":65000";

// Runs a short-lived tool to its end and expects it to succeed.
void runToolOk(const QString &program, const QStringList &args)
{
    // EXPECT rather than ASSERT: a tool that timed out or exited non-zero fails the test but lets
    // it go on, and the message carries the command line and the tool's standard error.
    const Finished f = runTool(program, args);
    EXPECT_TRUE(f.inTime && f.exitCode == 0)
        << program.toStdString() << " " << args.join(' ').toStdString() << ": " << f.err.toStdString();
}

// ---------------------------------------------------------------- hotkeys

using Press = std::pair<int, quint32>; // id, lParam

// A receiver for hotkey registrations: each HotkeyEvent delivered to it is appended as an (id,
// lParam) pair in arrival order, and any other event goes to QObject's own handling.
class HotkeyWindow : public QObject {
public:
    QList<Press> presses;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != HotkeyEvent::Type)
            return QObject::event(e);
        const auto *press = static_cast<HotkeyEvent *>(e);
        // Returning true marks the event as handled, so it goes no further.
        presses.append({press->id(), press->lParam()});
        return true;
    }
};

// key_grab_peer holding a combination.
std::unique_ptr<Peer> grabInAnotherClient(int xMask, const char *keysym, bool exact = false)
{
    // key_grab_peer is given the X core mask as a number and the keysym by name, with --exact
    // added on request; callers wait for its GRABBED line before relying on the grab.
    QStringList args{QString::number(xMask), QString::fromLatin1(keysym)};
    if (exact)
        args.append(QStringLiteral("--exact"));
    return std::make_unique<Peer>(QStringLiteral(KEY_GRAB_PEER), args);
}

// Each test gets its own X11Hotkeys on the test display, plus a fence registration
// (Ctrl+Shift+F12, id 999, on fenceWindow) whose event marks the point where every earlier press
// has been handled.
class DesktopHotkeys : public ::testing::Test {
protected:
    static constexpr int FenceId = 999;

    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, so no test goes on without a
        // display or a connection.
        ASSERT_TRUE(testsupport::onXDisplay());
        hotkeys = std::make_unique<X11Hotkeys>();
        ASSERT_TRUE(hotkeys->isConnected());
        // Without the fence, pressesOf could not tell a press that gave nothing from one whose
        // event has not arrived yet.
        ASSERT_TRUE(hotkeys->registerHotKey(&fenceWindow, FenceId, MOD_CONTROL | MOD_SHIFT, VK_F12));
    }

    // Presses the fence combination and waits for its event: by then every
    // press made before it has been handled.
    void fence()
    {
        // The check is on growth of the list, not on its contents, so fence events from earlier
        // calls do not count as this one.
        const qsizetype before = fenceWindow.presses.size();
        pressKeys(QStringLiteral("ctrl+shift+F12"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return fenceWindow.presses.size() > before; }))
            << "the fence combination was not delivered";
    }

    // Presses the keys; answers what reached the window for them.
    QList<Press> pressesOf(const QString &keys)
    {
        // Cleared first, so the answer holds only the events caused by these keys.
        window.presses.clear();
        pressKeys(keys);
        // Reading straight after the press could miss events still on their way, and an empty
        // answer would then pass OtherModifiersDoNotTrigger for the wrong reason.
        fence();
        return window.presses;
    }

    HotkeyWindow window;
    HotkeyWindow otherWindow;
    HotkeyWindow fenceWindow;
    std::unique_ptr<X11Hotkeys> hotkeys;
};

// One press to test: the xdotool key names, the registration's id, modifiers and key, and the
// exact lParam the event must carry.
struct HotkeyCase {
    const char *keys; // as xdotool names them
    int id;
    quint32 modifiers;
    quint32 virtualKey;
    quint32 lParam;
};

// The ids differ, so all four registrations can live on one window at once; the MOD_NOREPEAT case
// must still give exactly one event for a single press.
const HotkeyCase HotkeyCases[] = {
    {"ctrl+grave", 1, MOD_CONTROL, VK_OEM_3, 0x00C04002},
    {"ctrl+alt+k", 2, MOD_CONTROL | MOD_ALT, 0x4B, 0x004B4003},
    {"shift+super+F5", 3, MOD_SHIFT | MOD_WIN | MOD_NOREPEAT, 0x74, 0x0074400C},
    {"alt+KP_Add", 4, MOD_ALT, 0x6B, 0x006B4001},
};

// All the cases are registered before any key is pressed, so each press must reach only its own
// id; comparing whole lists also fails on a duplicate event.
TEST_F(DesktopHotkeys, EachPressGivesOneEvent)
{
    for (const HotkeyCase &c : HotkeyCases)
        ASSERT_TRUE(hotkeys->registerHotKey(&window, c.id, c.modifiers, c.virtualKey)) << c.keys;
    for (const HotkeyCase &c : HotkeyCases)
        EXPECT_EQ(pressesOf(QString::fromLatin1(c.keys)), QList<Press>({{c.id, c.lParam}})) << c.keys;
}

// Only Ctrl+grave is registered: the bare key, and the key with an extra Shift, Alt or Super, must
// each give no event, so the match is on the exact modifier set.
TEST_F(DesktopHotkeys, OtherModifiersDoNotTrigger)
{
    ASSERT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_OEM_3));
    for (const char *keys : {"grave", "ctrl+shift+grave", "ctrl+alt+grave", "super+grave"})
        EXPECT_TRUE(pressesOf(QString::fromLatin1(keys)).isEmpty()) << keys;
}

// The first block proves that the display repeats a held key; otherwise the MOD_NOREPEAT check
// below would pass even with no repeat to suppress.
TEST_F(DesktopHotkeys, HeldKeysGiveOnePress)
{
    // Holding a key for this long makes the server repeat it.
    const QString hold = QStringLiteral("1.2");
    {
        // Scoped, so the target window is gone before the hotkey part starts.
        PasteTarget target(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Repeat"));
        ASSERT_NE(target.window(), 0u);
        // The target must have the focus, or the held x would be typed elsewhere and its text
        // would never grow.
        runToolOk(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                            QString::number(target.window())});
        // One xdotool run chains keydown, sleep and keyup, so the key stays down for the whole
        // hold.
        runToolOk(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("x"), QStringLiteral("sleep"),
                                            hold, QStringLiteral("keyup"), QStringLiteral("x")});
        ASSERT_TRUE(testsupport::waitUntil([&] { return target.text().size() > 1; }))
            << "the display does not repeat held keys; the target holds " << target.text().toStdString();
    }

    // MOD_NOREPEAT is the flag under test: the repeats while the key is held must not give extra
    // events.
    ASSERT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL | MOD_NOREPEAT, VK_OEM_3));
    runToolOk(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl+grave"), QStringLiteral("sleep"),
                                        hold, QStringLiteral("keyup"), QStringLiteral("grave"),
                                        QStringLiteral("keyup"), QStringLiteral("ctrl")});
    // The release ends the hold: the next press counts again.
    pressKeys(QStringLiteral("ctrl+grave"));
    fence();
    // Two equal pairs: one for the whole held press, repeats included, and one for the later press
    // after the release.
    EXPECT_EQ(window.presses, QList<Press>({{1, 0x00C04002}, {1, 0x00C04002}}));
}

// Turns a lock key on while it lives.
class LockOn {
public:
    // pressKeys toggles the lock, so the constructor turns it on and the destructor turns it off
    // again even when an EXPECT in the scope fails; this holds as long as the lock was off to
    // begin with.
    explicit LockOn(const char *key) : m_key(QString::fromLatin1(key)) { pressKeys(m_key); }
    ~LockOn() { pressKeys(m_key); }

private:
    QString m_key;
};

// The registration names no lock key, yet it must fire with Num Lock and then Caps Lock on; each
// LockOn goes out of scope before the next lock is tried.
TEST_F(DesktopHotkeys, LockKeysDoNotMatter)
{
    ASSERT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_OEM_3));
    for (const char *lock : {"Num_Lock", "Caps_Lock"}) {
        LockOn on(lock);
        EXPECT_EQ(pressesOf(QStringLiteral("ctrl+grave")), QList<Press>({{1, 0x00C04002}})) << lock;
    }
}

// After unregistering, the press gives nothing and a second unregister answers false, since
// nothing is left under that id.
TEST_F(DesktopHotkeys, UnregisteredCombinationGivesNothing)
{
    ASSERT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_OEM_3));
    ASSERT_EQ(pressesOf(QStringLiteral("ctrl+grave")).size(), 1);
    EXPECT_TRUE(hotkeys->unregisterHotKey(&window, 1));
    EXPECT_TRUE(pressesOf(QStringLiteral("ctrl+grave")).isEmpty());
    EXPECT_FALSE(hotkeys->unregisterHotKey(&window, 1));
    // Every lock variant was released: another client can take them all.
    auto peer = grabInAnotherClient(XControl, "grave");
    EXPECT_EQ(peer->waitForLine("GRABBED"), QByteArray());
}

// The xkbcomp check makes sure F24 is really absent from the key map, so the case for a key
// outside the map tests what it claims to.
TEST_F(DesktopHotkeys, RefusedRegistrations)
{
    // The display's default key map has no F24 key.
    QProcess xkbcomp;
    // xkbcomp given the display and "-" writes the display's compiled key map to standard output.
    xkbcomp.start(QStringLiteral("xkbcomp"), {QString::fromLocal8Bit(qgetenv("DISPLAY")), QStringLiteral("-")});
    ASSERT_TRUE(xkbcomp.waitForFinished(ProcessTimeoutMs));
    // The word-boundary pattern matches F24 only as a whole name.
    ASSERT_FALSE(QString::fromLatin1(xkbcomp.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("\\bF24\\b"))))
        << "this display maps F24; the test needs a key the map lacks";

    ASSERT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_OEM_3));
    struct Case {
        const char *what;
        QObject *window;
        int id;
        quint32 modifiers;
        quint32 virtualKey;
    };
    // In order: an id already in use on the same window, a combination another receiver holds, the
    // same combination differing only by MOD_NOREPEAT, a key code outside the backend's table, a
    // key outside the display's map, and a null receiver.
    const Case refused[] = {
        {"id already registered for the window", &window, 1, MOD_ALT, VK_F8},
        {"combination held by another window", &otherWindow, 2, MOD_CONTROL, VK_OEM_3},
        {"same combination with MOD_NOREPEAT", &window, 3, MOD_CONTROL | MOD_NOREPEAT, VK_OEM_3},
        {"key not in the table", &window, 4, MOD_CONTROL, 0xFF},
        {"key not in the display's map", &window, 5, MOD_CONTROL, VK_F24},
        {"no window", nullptr, 6, MOD_ALT, VK_F7},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(hotkeys->registerHotKey(c.window, c.id, c.modifiers, c.virtualKey)) << c.what;
    // The id is per window.
    EXPECT_TRUE(hotkeys->registerHotKey(&otherWindow, 1, MOD_ALT, VK_F8));
    // None of the refusals disturbed the first registration: it still gives exactly one event.
    EXPECT_EQ(pressesOf(QStringLiteral("ctrl+grave")), QList<Press>({{1, 0x00C04002}}));
}

// While the peer holds Ctrl+Shift+F7, the backend must refuse it yet still accept Ctrl+Shift+F8;
// once the peer stops, F7 must become available.
TEST_F(DesktopHotkeys, CombinationHeldByAnotherClientIsRefused)
{
    auto peer = grabInAnotherClient(XControl | XShift, "F7");
    ASSERT_EQ(peer->waitForLine("GRABBED"), QByteArray());
    EXPECT_FALSE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL | MOD_SHIFT, VK_F7));
    EXPECT_TRUE(hotkeys->registerHotKey(&window, 2, MOD_CONTROL | MOD_SHIFT, VK_F8));
    EXPECT_EQ(pressesOf(QStringLiteral("ctrl+shift+F8")), QList<Press>({{2, 0x00774006}}));

    peer->stop();
    // The server drops the peer's grabs when it sees the connection close.
    EXPECT_TRUE(testsupport::waitUntil([&] { return hotkeys->registerHotKey(&window, 1, MOD_CONTROL | MOD_SHIFT, VK_F7); }));
    EXPECT_EQ(pressesOf(QStringLiteral("ctrl+shift+F7")), QList<Press>({{1, 0x00764006}}));
}

// The holder takes only the Caps Lock variants of Ctrl+F9, so the backend fails partway through
// its variants; afterwards the plain and Num Lock variants must be grabbable by another client,
// which shows that the variants it did take were given back.
TEST_F(DesktopHotkeys, RefusalLeavesNoGrabBehind)
{
    // Another client holds only the CapsLock variants of Ctrl+F9.
    auto holder = grabInAnotherClient(XControl | XLock, "F9");
    ASSERT_EQ(holder->waitForLine("GRABBED"), QByteArray());
    EXPECT_FALSE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_F9));
    // The variants that were free are free again.
    for (int mask : {XControl, XControl | XNumLock}) {
        auto peer = grabInAnotherClient(mask, "F9", true);
        EXPECT_EQ(peer->waitForLine("GRABBED"), QByteArray()) << "mask " << mask;
    }
}

// The receiver is deleted while registered: its press must reach no one without stopping the fence
// after it, and the same id and combination must then register again on another window.
TEST_F(DesktopHotkeys, DestroyedWindowsRegistrationIsReleased)
{
    auto *gone = new HotkeyWindow;
    ASSERT_TRUE(hotkeys->registerHotKey(gone, 1, MOD_CONTROL, VK_B));
    delete gone;
    // Its press goes nowhere, and the fence after it still arrives.
    EXPECT_TRUE(pressesOf(QStringLiteral("ctrl+b")).isEmpty());
    EXPECT_TRUE(hotkeys->registerHotKey(&window, 1, MOD_CONTROL, VK_B));
    EXPECT_EQ(pressesOf(QStringLiteral("ctrl+b")), QList<Press>({{1, 0x00424002}}));
}

// No server answers on NoDisplay, so the backend is not connected, and both registering and
// unregistering answer false.
TEST(DesktopHotkeysWithoutDisplay, RefuseEverything)
{
    X11Hotkeys hotkeys(NoDisplay);
    QObject window;
    EXPECT_FALSE(hotkeys.isConnected());
    EXPECT_FALSE(hotkeys.registerHotKey(&window, 1, MOD_CONTROL, VK_OEM_3));
    EXPECT_FALSE(hotkeys.unregisterHotKey(&window, 1));
}

// ------------------------------------------------------ input and windows

class DesktopInputTest : public ::testing::Test {
protected:
    // One X11Input per test; tests that need windows start them through startTarget.
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::onXDisplay());
        input = std::make_unique<X11Input>();
        ASSERT_TRUE(input->isConnected());
    }

    void TearDown() override
    {
        // In sendInput pairs, true is a release: Control and right Shift are sent up whatever the
        // test left down, and xclip is stopped first so it no longer owns the clipboard.
        stopXclip();
        // Nothing stays down for the next test.
        if (input)
            input->sendInput({{VK_CONTROL, true}, {VK_RSHIFT, true}});
    }

    // xclip started with -quiet stays in the foreground serving the clipboard, so it has to be
    // killed; the wait is capped at 2 s.
    void stopXclip()
    {
        if (xclip) {
            xclip->kill();
            xclip->waitForFinished(2000);
            xclip.reset();
        }
    }

    // The targets live in unique_ptrs, so the returned reference stays valid when the vector
    // grows. EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns
    // a reference.
    PasteTarget &startTarget(const QString &title, bool multiLine = false)
    {
        targets.push_back(std::make_unique<PasteTarget>(QStringLiteral(PASTE_TARGET_PEER), title, multiLine));
        EXPECT_NE(targets.back()->window(), 0u) << title.toStdString() << " showed no window";
        return *targets.back();
    }

    // The ASSERT here only leaves this helper; the calling test goes on after a failed focus.
    void focus(PasteTarget &target)
    {
        input->bringToFront(target.window());
        ASSERT_TRUE(testsupport::waitUntil([&] { return input->foregroundWindow() == target.window(); }));
    }

    // Puts text on the clipboard from xclip and waits until it is served.
    void copyWithXclip(const QString &text)
    {
        // Any earlier xclip is killed, so only the new one owns the clipboard.
        stopXclip();
        xclip = std::make_unique<QProcess>();
        xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(xclip->waitForStarted(ProcessTimeoutMs));
        xclip->write(text.toUtf8());
        // Closing standard input ends the text, so xclip takes the selection with exactly these
        // bytes.
        xclip->closeWriteChannel();
        // A second xclip reads the clipboard back on each poll until it matches, so the paste
        // below cannot run before xclip serves it.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QProcess out;
            out.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            return out.waitForFinished(2000) && out.readAllStandardOutput() == text.toUtf8();
        }, ProcessTimeoutMs));
    }

    std::unique_ptr<X11Input> input;
    std::vector<std::unique_ptr<PasteTarget>> targets;
    std::unique_ptr<QProcess> xclip;
};

// Over first, second, first: after each bringToFront the chosen window must be the foreground, sit
// directly above the other, and have nothing above it (windowAbove answers 0).
TEST_F(DesktopInputTest, BringToFrontActivatesAndRaises)
{
    PasteTarget &first = startTarget(QStringLiteral("First"));
    PasteTarget &second = startTarget(QStringLiteral("Second"));
    for (PasteTarget *top : {&first, &second, &first}) {
        PasteTarget *below = top == &first ? &second : &first;
        input->bringToFront(top->window());
        EXPECT_TRUE(testsupport::waitUntil([&] { return input->foregroundWindow() == top->window(); }));
        EXPECT_TRUE(testsupport::waitUntil([&] { return input->windowAbove(below->window()) == top->window(); }));
        EXPECT_EQ(input->windowAbove(top->window()), 0u);
    }
    for (PasteTarget *t : {&first, &second}) {
        EXPECT_TRUE(input->isWindow(t->window()));
        EXPECT_TRUE(input->isWindowVisible(t->window()));
        EXPECT_FALSE(input->isIconic(t->window()));
    }
}

// A minimised window still counts as visible but reports iconic; restoreWindow must clear the
// iconic state.
TEST_F(DesktopInputTest, MinimisedWindowIsIconicUntilRestored)
{
    PasteTarget &target = startTarget(QStringLiteral("Minimised"));
    runToolOk(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(target.window())});
    ASSERT_TRUE(testsupport::waitUntil([&] { return input->isIconic(target.window()); }));
    EXPECT_TRUE(input->isWindowVisible(target.window()));
    input->restoreWindow(target.window());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !input->isIconic(target.window()); }));
    EXPECT_TRUE(input->isWindowVisible(target.window()));
}

// After close, the handle stops being a window and windowAbove answers 0 for it; the made-up
// handles, including one beyond 32 bits, must answer false, 0 or empty, and restoreWindow and
// bringToFront must return for each of them as well as for the closed one.
TEST_F(DesktopInputTest, ClosedAndMadeUpWindowsAreNoWindows)
{
    PasteTarget &target = startTarget(QStringLiteral("Closed"));
    const WindowHandle closed = target.window();
    ASSERT_TRUE(input->isWindow(closed));
    target.close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !input->isWindow(closed); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return input->windowAbove(closed) == 0; }));

    for (WindowHandle made : {WindowHandle(0), WindowHandle(0x1FFFFFFE), WindowHandle(0x7FFFFFFF), WindowHandle(1) << 40}) {
        SCOPED_TRACE(made);
        EXPECT_FALSE(input->isWindow(made));
        EXPECT_FALSE(input->isWindowVisible(made));
        EXPECT_FALSE(input->isIconic(made));
        EXPECT_EQ(input->windowAbove(made), 0u);
        EXPECT_TRUE(input->windowClass(made).isEmpty());
        input->restoreWindow(made);
        input->bringToFront(made);
    }
    EXPECT_TRUE(input->windowClass(closed).isEmpty());
    for (WindowHandle gone : {closed, WindowHandle(0x1FFFFFFE)}) {
        input->restoreWindow(gone);
        input->bringToFront(gone);
    }
}

TEST_F(DesktopInputTest, AWindowsClassIsItsWmClass)
{
    PasteTarget &target = startTarget(QStringLiteral("Classed"));
    // xprop prints: WM_CLASS(STRING) = "instance", "class"
    const Finished f = runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(target.window()),
                                                         QStringLiteral("WM_CLASS")});
    // Split on quotes, the xprop line gives five parts: the text before the first quote, the
    // instance, the separator, the class, and the line end; parts 1 and 3 are the two names.
    const QList<QByteArray> quoted = f.out.split('"');
    ASSERT_EQ(quoted.size(), 5) << f.out.toStdString();
    const WindowClass windowClass = input->windowClass(target.window());
    EXPECT_EQ(windowClass.instance, QString::fromLatin1(quoted[1]));
    EXPECT_EQ(windowClass.className, QString::fromLatin1(quoted[3]));
    EXPECT_FALSE(windowClass.instance.isEmpty());
}

// Each case gets a fresh target, its own clipboard text, the focus, and Ctrl+V sent as Control
// down, V down, V up, Control up; the second case needs a multi-line target to keep the newline.
TEST_F(DesktopInputTest, CtrlVPastesTheClipboard)
{
    struct Case {
        bool multiLine;
        QString text;
    };
    const Case cases[] = {
        {false, QStringLiteral("copied by xclip")},
        {true, QStringLiteral("first line\nsecond line")},
    };
    for (const Case &c : cases) {
        PasteTarget &target = startTarget(QStringLiteral("Paste"), c.multiLine);
        copyWithXclip(c.text);
        focus(target);
        input->sendInput({{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}});
        EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == c.text; }))
            << "the target holds " << target.text().toStdString();
        target.close();
    }
}

// All the cases type into one target, so expected accumulates and each wait compares the whole
// text so far; in the last case the F24 events are dropped while the B between them is still
// typed.
TEST_F(DesktopInputTest, SentKeysAreTyped)
{
    struct Case {
        QList<KeyInput> inputs;
        QString typed;
    };
    const Case cases[] = {
        {{{VK_SHIFT, false}, {VK_A, false}, {VK_A, true}, {VK_SHIFT, true}}, QStringLiteral("A")},
        {{{VK_A, false}, {VK_A, true}}, QStringLiteral("a")},
        {{{0x37, false}, {0x37, true}}, QStringLiteral("7")},
        {{{0x20, false}, {0x20, true}}, QStringLiteral(" ")},
        {{{VK_RSHIFT, false}, {0xBA, false}, {0xBA, true}, {VK_RSHIFT, true}}, QStringLiteral(":")},
        {{{0xBD, false}, {0xBD, true}}, QStringLiteral("-")},
        {{{0xDC, false}, {0xDC, true}}, QStringLiteral("\\")},
        {{{0xE2, false}, {0xE2, true}}, QStringLiteral("<")},
        // The map has no F24: it is left out, the rest is typed.
        {{{VK_F24, false}, {VK_B, false}, {VK_B, true}, {VK_F24, true}}, QStringLiteral("b")},
    };
    PasteTarget &target = startTarget(QStringLiteral("Typing"));
    focus(target);
    QString expected;
    for (const Case &c : cases) {
        expected += c.typed;
        input->sendInput(c.inputs);
        EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == expected; }))
            << "expected " << expected.toStdString() << ", the target holds " << target.text().toStdString();
    }
}

// Sending the generic VK_CONTROL down must show both VK_CONTROL and VK_LCONTROL held but not
// VK_RCONTROL; VK_RSHIFT must show VK_SHIFT and VK_RSHIFT but not VK_LSHIFT. The keys that must
// not be held are checked once, with no wait, while the key is still down.
TEST_F(DesktopInputTest, KeyIsHeldBetweenDownAndUp)
{
    struct Case {
        quint32 sent;
        QList<quint32> held;
        QList<quint32> notHeld;
    };
    const Case cases[] = {
        {VK_CONTROL, {VK_CONTROL, VK_LCONTROL}, {VK_RCONTROL, VK_SHIFT}},
        {VK_RSHIFT, {VK_SHIFT, VK_RSHIFT}, {VK_LSHIFT, VK_CONTROL}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        input->sendInput({{c.sent, false}});
        for (quint32 vk : c.held)
            EXPECT_TRUE(testsupport::waitUntil([&] { return input->isKeyHeld(vk); })) << vk;
        for (quint32 vk : c.notHeld)
            EXPECT_FALSE(input->isKeyHeld(vk)) << vk;
        input->sendInput({{c.sent, true}});
        for (quint32 vk : c.held)
            EXPECT_TRUE(testsupport::waitUntil([&] { return !input->isKeyHeld(vk); })) << vk;
    }
}

// Without a server, every query answers false, 0 or empty, and the calls that only act must simply
// return.
TEST(DesktopInputWithoutDisplay, AnswersNothing)
{
    X11Input input(NoDisplay);
    EXPECT_FALSE(input.isConnected());
    input.sendInput({{VK_CONTROL, false}, {VK_CONTROL, true}});
    EXPECT_FALSE(input.isKeyHeld(VK_CONTROL));
    EXPECT_EQ(input.foregroundWindow(), 0u);
    EXPECT_FALSE(input.isWindow(1));
    EXPECT_FALSE(input.isWindowVisible(1));
    EXPECT_FALSE(input.isIconic(1));
    EXPECT_EQ(input.windowAbove(1), 0u);
    EXPECT_TRUE(input.windowClass(1).isEmpty());
    input.restoreWindow(1);
    input.bringToFront(1);
}

} // namespace

namespace {

// The desktop's folders of applications and settings, for one test: empty
// but for what the test puts there.
class PrivateXdgFolders {
public:
    // Each of the four variables is saved (nullopt when it was unset) and pointed at a folder of
    // the temporary directory named after it; XDG_CURRENT_DESKTOP is saved and unset. Linking
    // /usr/share/mime into the data folders keeps the system's type database while no system
    // application entries can be found.
    PrivateXdgFolders()
    {
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qputenv(name, QFile::encodeName(m_dir.filePath(QString::fromLatin1(name))));
        }
        m_saved.emplace_back("XDG_CURRENT_DESKTOP", qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP")
                                                        ? std::optional(qgetenv("XDG_CURRENT_DESKTOP"))
                                                        : std::nullopt);
        qunsetenv("XDG_CURRENT_DESKTOP");
        QDir().mkpath(applications());
        // The system's types, without its applications.
        QDir().mkpath(m_dir.filePath(QStringLiteral("XDG_DATA_DIRS")));
        QFile::link(QStringLiteral("/usr/share/mime"), m_dir.filePath(QStringLiteral("XDG_DATA_DIRS/mime")));
    }
    // Restores each variable to its saved value, or unsets the ones that were unset. This runs
    // before m_dir is destroyed, so the variables point back to their old values before the
    // folders go.
    ~PrivateXdgFolders()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    QString applications() const { return m_dir.filePath(QStringLiteral("XDG_DATA_HOME/applications")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    // Each variable's name and previous value; nullopt marks one that was unset, which is kept
    // apart from one that was set but empty.
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

// dpkg-deb builds a real package, so its type is detected from the file's contents; with no entry
// for that type startFile must answer false, and once the installer's .desktop entry exists it
// must answer true and start the installer with the file's path.
TEST(DesktopShellTest, AFileGoesToTheApplicationRegisteredForItsTypeOrIsRefused)
{
    PrivateXdgFolders xdg;
    // A real Debian package, as the update check downloads one.
    QDir().mkpath(xdg.path(QStringLiteral("pkg/DEBIAN")));
    QFile control(xdg.path(QStringLiteral("pkg/DEBIAN/control")));
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write("Package: t\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.org>\nDescription: t\n");
    control.close();
    const QString package = xdg.path(QStringLiteral("update.deb"));
    ASSERT_EQ(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--build"), xdg.path(QStringLiteral("pkg")), package}).exitCode, 0);

    DesktopShell shell;
    // No application takes the type.
    EXPECT_FALSE(shell.startFile(package));

    // A package installer, as the desktop registers one: it notes the file
    // it was given.
    const QString given = xdg.path(QStringLiteral("given"));
    const QString installer = xdg.path(QStringLiteral("installer.sh"));
    QFile script(installer);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // printf with %s writes the argument with no newline added, so the noted text can be compared
    // exactly with the path.
    script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(given) + "'\n");
    script.close();
    // Read and execute for the owner: the desktop entry's Exec line runs the script directly.
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QFile entry(QDir(xdg.applications()).filePath(QStringLiteral("test-installer.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + QFile::encodeName(installer)
                + " %f\nMimeType=application/vnd.debian.binary-package;\n");
    entry.close();

    EXPECT_TRUE(shell.startFile(package));
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(given); }, 10000)) << "the installer was not started";
    QFile noted(given);
    // The file can exist before the script has written to it, so the wait is for content, not just
    // for the file.
    ASSERT_TRUE(testsupport::waitUntil([&] { return noted.open(QIODevice::ReadOnly) && noted.size() > 0; }, 10000));
    // fromLocal8Bit undoes the encodeName used for the paths, so the noted path compares equal to
    // package.
    EXPECT_EQ(QString::fromLocal8Bit(noted.readAll()), package);
}
