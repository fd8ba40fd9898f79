// The virtual keyboard on a headless sway (scripts/lib/common.sh starts one
// and names its socket in STASHWELL_TEST_WAYLAND_DISPLAY): keys sent into a
// native Wayland window of another program (paste_target_peer), which prints
// its text, with the clipboard filled by wl-copy. A proxy between the
// keyboard and sway plays a compositor that stalls or goes away.

#include "platform/wayland/wayland_input.h"
#include "desktop_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace desktoptest;

// This program needs no display of its own (the desktop label asks for
// xcb); the programs it starts are Wayland clients of the test's sway,
// connecting through the socket's path with the runtime folder of the test.
std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    const QByteArray socket = qgetenv("STASHWELL_TEST_WAYLAND_DISPLAY");
    if (!socket.isEmpty()) {
        qputenv("WAYLAND_DISPLAY", socket);
        qputenv("QT_QPA_PLATFORM", "wayland");
        qunsetenv("DISPLAY");
    }
    return app;
}

namespace {

constexpr quint32 VK_A = 0x41;
constexpr quint32 VK_B = 0x42;
constexpr quint32 VK_C = 0x43;
constexpr quint32 VK_S = 0x53;
constexpr quint32 VK_V = 0x56;
constexpr quint32 VK_X = 0x58;
constexpr quint32 VK_BACK = 0x08;
constexpr quint32 VK_LEFT = 0x25;
constexpr quint32 VK_HOME = 0x24;
constexpr quint32 VK_END = 0x23;
constexpr quint32 VK_DELETE = 0x2E;
constexpr quint32 VK_F24 = 0x87;
constexpr quint32 VK_RSHIFT = 0xA1;

QByteArray swaySocket()
{
    return qgetenv("STASHWELL_TEST_WAYLAND_DISPLAY");
}

QList<KeyInput> press(quint32 virtualKey)
{
    return {{virtualKey, false}, {virtualKey, true}};
}

QList<KeyInput> withModifier(quint32 modifier, const QList<KeyInput> &keys)
{
    return QList<KeyInput>{{modifier, false}} + keys + QList<KeyInput>{{modifier, true}};
}

// Runs f on a thread of its own and ends the test program when it has not
// returned by the deadline: a call that hangs is the fault looked for, and f
// works on the test's objects, so nothing could go on safely.
void expectReturns(const char *what, const std::function<void()> &f)
{
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        f();
        returned = true;
    });
    if (!testsupport::waitUntil([&] { return returned.load(); }, ProcessTimeoutMs)) {
        std::fprintf(stderr, "FAILED: %s did not return within %d ms\n", what, ProcessTimeoutMs);
        std::fflush(stderr);
        std::abort();
    }
    thread.join();
}

// Stands between one client and the compositor, passing bytes and
// descriptors (the keyboard's map travels as one) both ways, until it is
// paused (a compositor that stalls) or cut (one that goes away).
class CompositorProxy {
public:
    explicit CompositorProxy(const QByteArray &compositorSocket) : m_compositor(compositorSocket)
    {
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("wayland-proxy")));
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(m_path);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || listen(m_listener, 1) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "the proxy's socket: " << std::strerror(errno);
            return;
        }
        m_thread = std::thread([this] { run(); });
    }

    ~CompositorProxy()
    {
        cut();
        for (int fd : {m_listener, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }

    QByteArray path() const { return m_path; }

    void pause() { setState(Paused); }
    void resume() { setState(Passing); }

    // Closes both connections; on return the client's is closed.
    void cut()
    {
        setState(Cut);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    enum State { Passing, Paused, Cut };

    static sockaddr_un addressOf(const QByteArray &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        return address;
    }

    void setState(State state)
    {
        m_state = state;
        if (m_wake[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = write(m_wake[1], &byte, 1);
        }
    }

    // Passes what one side has sent on to the other; false at its end.
    static bool forward(int from, int to)
    {
        char data[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(28 * sizeof(int))];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
        if (received <= 0)
            return false;
        std::vector<int> fds;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
                    fds.push_back(reinterpret_cast<int *>(CMSG_DATA(c))[i]);
        msghdr out{};
        iovec outVector{data, size_t(received)};
        out.msg_iov = &outVector;
        out.msg_iovlen = 1;
        alignas(cmsghdr) char outControl[CMSG_SPACE(28 * sizeof(int))];
        if (!fds.empty()) {
            out.msg_control = outControl;
            out.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
            cmsghdr *c = CMSG_FIRSTHDR(&out);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
        }
        const ssize_t sent = sendmsg(to, &out, MSG_NOSIGNAL);
        for (int fd : fds)
            close(fd);
        // Small messages on a local socket go whole or not at all.
        return sent == received;
    }

    void run()
    {
        int client = -1;
        int server = -1;
        for (;;) {
            const State state = m_state;
            if (state == Cut)
                break;
            pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
            if (state == Passing) {
                fds[1].fd = client < 0 ? m_listener : client;
                fds[2].fd = server;
            }
            if (poll(fds, 3, -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents) {
                char bytes[16];
                [[maybe_unused]] const ssize_t n = read(m_wake[0], bytes, sizeof bytes);
                continue;
            }
            if (client < 0 && fds[1].revents) {
                client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un address = addressOf(m_compositor);
                if (client < 0 || server < 0
                    || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                    break;
                continue;
            }
            if ((fds[1].revents && !forward(client, server)) || (fds[2].revents && !forward(server, client)))
                break;
        }
        for (int fd : {client, server})
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR);
                close(fd);
            }
    }

    QByteArray m_compositor;
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<State> m_state{Passing};
    std::thread m_thread;
};

class WaylandInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (swaySocket().isEmpty())
            GTEST_SKIP() << "STASHWELL_TEST_WAYLAND_DISPLAY is unset: no headless sway to test on "
                            "(start_private_sway in scripts/lib/common.sh starts one)";
    }

    void TearDown() override
    {
        if (wlCopy) {
            wlCopy->kill();
            wlCopy->waitForFinished(2000);
        }
    }

    // A native Wayland window with a focused line edit, sway's only window.
    PasteTarget &startTarget(bool multiLine = false)
    {
        target = std::make_unique<PasteTarget>(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Wayland target"),
                                               multiLine);
        EXPECT_NE(target->window(), 0u) << "the target showed no window";
        return *target;
    }

    // Puts text on the Wayland clipboard from wl-copy and waits until it is
    // served.
    void copyWithWlCopy(const QString &text)
    {
        if (wlCopy) {
            wlCopy->kill();
            wlCopy->waitForFinished(2000);
        }
        wlCopy = std::make_unique<QProcess>();
        wlCopy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--"), text});
        ASSERT_TRUE(wlCopy->waitForStarted(ProcessTimeoutMs));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QProcess out;
            out.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
            return out.waitForFinished(2000) && out.readAllStandardOutput() == text.toUtf8();
        }, ProcessTimeoutMs)) << "wl-paste never gave the copied text";
    }

    // Waits until the target holds the text.
    ::testing::AssertionResult holds(const QString &expected)
    {
        if (testsupport::waitUntil([&] { return target->text() == expected; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected \"" << expected.toStdString() << "\", the target holds \""
                                             << target->text().toStdString() << '"';
    }

    std::unique_ptr<PasteTarget> target;
    std::unique_ptr<QProcess> wlCopy;
};

TEST_F(WaylandInputTest, CtrlVPastesTheClipboard)
{
    struct Case {
        bool multiLine;
        QString text;
    };
    const Case cases[] = {
        {false, QStringLiteral("copied by wl-copy")},
        {true, QStringLiteral("first line\nsecond line")},
    };
    WaylandInput input;
    ASSERT_TRUE(input.isConnected());
    ASSERT_TRUE(input.offersVirtualKeyboard());
    for (const Case &c : cases) {
        startTarget(c.multiLine);
        copyWithWlCopy(c.text);
        input.sendInput({{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}});
        EXPECT_TRUE(holds(c.text));
        target->close();
    }
}

TEST_F(WaylandInputTest, KeysFromANewKeyboardAreTypedInOrder)
{
    struct Case {
        QList<KeyInput> inputs;
        QString holds;
    };
    const Case cases[] = {
        // The first keys of a keyboard made a moment ago.
        {withModifier(VK_SHIFT, press(VK_A) + press(VK_B) + press(VK_C)), QStringLiteral("ABC")},
        {withModifier(VK_SHIFT, press(VK_A)) + press(VK_B), QStringLiteral("ABCAb")},
        {press(0x37) + press(0x20), QStringLiteral("ABCAb7 ")},
        {withModifier(VK_RSHIFT, press(0xBA)) + press(0xBD) + press(0xDC) + press(0xE2) + press(VK_OEM_3),
         QStringLiteral("ABCAb7 :-\\<`")},
        {press(VK_BACK) + press(VK_HOME) + press(VK_DELETE) + press(VK_END) + press(VK_LEFT) + press(VK_X),
         QStringLiteral("BCAb7 :-\\x<")},
        // Keys the table lacks are left out, the rest is typed.
        {press(VK_F24) + press(0xFF) + press(VK_S), QStringLiteral("BCAb7 :-\\xs<")},
        {withModifier(VK_CONTROL, press(VK_A)) + press(VK_B), QStringLiteral("b")},
    };
    startTarget();
    WaylandInput input;
    ASSERT_TRUE(input.offersVirtualKeyboard());
    // Each case types on what the earlier ones left.
    for (const Case &c : cases) {
        input.sendInput(c.inputs);
        ASSERT_TRUE(holds(c.holds));
    }
    // A modifier held from one call to the next.
    input.sendInput({{VK_SHIFT, false}});
    input.sendInput(press(VK_C));
    input.sendInput({{VK_SHIFT, true}});
    input.sendInput(press(VK_C));
    EXPECT_TRUE(holds(QStringLiteral("bCc")));
}

TEST_F(WaylandInputTest, ModifiersHeldOnAnotherKeyboardDoNotMixIn)
{
    // The user's keyboard, holding Shift and Control.
    WaylandInput user;
    ASSERT_TRUE(user.offersVirtualKeyboard());
    startTarget();
    user.sendInput(press(VK_A));
    ASSERT_TRUE(holds(QStringLiteral("a")));
    user.sendInput({{VK_SHIFT, false}});
    user.sendInput({{VK_CONTROL, false}});

    WaylandInput input;
    input.sendInput(press(VK_B));
    EXPECT_TRUE(holds(QStringLiteral("ab")));
    user.sendInput({{VK_CONTROL, true}});
    user.sendInput(press(VK_C));
    EXPECT_TRUE(holds(QStringLiteral("abC")));
}

TEST_F(WaylandInputTest, CompositorThatGoesAwayEndsTheConnection)
{
    CompositorProxy proxy(swaySocket());
    WaylandInput input(proxy.path());
    ASSERT_TRUE(input.offersVirtualKeyboard());
    startTarget();
    input.sendInput(press(VK_A));
    ASSERT_TRUE(holds(QStringLiteral("a"))) << "keys do not pass the proxy";

    proxy.cut();
    expectReturns("sendInput after the compositor went", [&] { input.sendInput(press(VK_B)); });
    EXPECT_FALSE(input.isConnected());
    EXPECT_FALSE(input.offersVirtualKeyboard());
    expectReturns("sendInput on the closed connection", [&] { input.sendInput(press(VK_C)); });

    // Another keyboard still types: sway is unharmed.
    WaylandInput other;
    other.sendInput(press(VK_S));
    EXPECT_TRUE(holds(QStringLiteral("as")));
}

TEST_F(WaylandInputTest, StalledCompositorDelaysKeysWithoutHanging)
{
    CompositorProxy proxy(swaySocket());
    WaylandInput input(proxy.path());
    ASSERT_TRUE(input.offersVirtualKeyboard());
    startTarget();

    proxy.pause();
    expectReturns("sendInput to a stalled compositor", [&] { input.sendInput(press(VK_S)); });
    EXPECT_TRUE(input.isConnected());
    proxy.resume();
    EXPECT_TRUE(holds(QStringLiteral("s")));
}

TEST_F(WaylandInputTest, CompositorSilentAtStartIsNone)
{
    CompositorProxy proxy(swaySocket());
    proxy.pause();
    std::unique_ptr<WaylandInput> input;
    expectReturns("connecting to a stalled compositor",
                  [&] { input = std::make_unique<WaylandInput>(proxy.path()); });
    EXPECT_FALSE(input->isConnected());
    EXPECT_FALSE(input->offersVirtualKeyboard());
}

TEST(WaylandInputWithoutCompositor, AnswersNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WaylandInput input(QFile::encodeName(dir.filePath(QStringLiteral("wayland-none"))));
    EXPECT_FALSE(input.isConnected());
    EXPECT_FALSE(input.offersVirtualKeyboard());
    input.sendInput({{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}});
    EXPECT_FALSE(input.isKeyHeld(VK_CONTROL));
    EXPECT_EQ(input.foregroundWindow(), 0u);
    EXPECT_FALSE(input.isWindow(1));
    EXPECT_FALSE(input.isWindowVisible(1));
    EXPECT_FALSE(input.isIconic(1));
    EXPECT_EQ(input.windowAbove(1), 0u);
    input.restoreWindow(1);
    input.bringToFront(1);
}

} // namespace
