#pragma once

// How long a window takes to answer, for the benchmarks that run the real
// program: _NET_WM_PING from an X connection of its own, every 20 ms.
// Include it after every Qt header: Xlib defines macros that clash with them.

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include <poll.h>

namespace bench {

// The window the window manager manages under that name, or 0.
inline Window managedWindowNamed(Display *D, const char *Name)
{
    const Atom clientList = XInternAtom(D, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(D, DefaultRootWindow(D), clientList, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            != Success
        || !data)
        return 0;
    const auto *windows = reinterpret_cast<const Window *>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
        char *title = nullptr;
        if (XFetchName(D, windows[i], &title) && title) {
            if (std::string_view(title) == Name)
                found = windows[i];
            XFree(title);
        }
    }
    XFree(data);
    return found;
}

inline double steadyMs()
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count())
        / 1000.0;
}

// How long the window takes to answer: _NET_WM_PING, which Qt answers on
// its interface thread, sent every 20 ms from a connection of its own. An
// answer still awaited counts as far as it has come.
// Asks a window whether it answers (_NET_WM_PING, Stamp being the answer
// looked for).
inline void sendWindowPing(Display *D, Window W, Atom Protocols, Atom Ping, long Stamp)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = W;
    event.xclient.message_type = Protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(Ping);
    event.xclient.data.l[1] = Stamp;
    event.xclient.data.l[2] = long(W);
    XSendEvent(D, W, False, NoEventMask, &event);
    XFlush(D);
}

class TWindowPinger {
public:
    explicit TWindowPinger(Window window)
        : m_thread([this, window] { run(window); })
    {
    }
    ~TWindowPinger()
    {
        m_stop = true;
        m_thread.join();
    }
    double longestMs() const
    {
        const double since = m_waitingSince.load();
        return std::max(m_longest.load(), since > 0 ? steadyMs() - since : 0.0);
    }
    int answers() const { return m_answers; }

private:
    void run(Window window)
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const Window root = DefaultRootWindow(display);
        // Qt sends the answer to the root window for StructureNotify and
        // SubstructureRedirect; the window manager holds the latter.
        XSelectInput(display, root, StructureNotifyMask);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        long stamp = 0;
        while (!m_stop) {
            sendWindowPing(display, window, protocols, ping, ++stamp);
            const double sent = steadyMs();
            m_waitingSince = sent;
            bool answered = false;
            while (!answered && !m_stop) {
                while (!answered && XPending(display)) {
                    XEvent reply;
                    XNextEvent(display, &reply);
                    answered = reply.type == ClientMessage && reply.xclient.message_type == protocols
                        && long(reply.xclient.data.l[0]) == long(ping) && reply.xclient.data.l[1] == stamp;
                }
                if (!answered) {
                    pollfd fd{ConnectionNumber(display), POLLIN, 0};
                    ::poll(&fd, 1, 5);
                }
            }
            m_waitingSince = 0;
            if (answered) {
                ++m_answers;
                m_longest = std::max(m_longest.load(), steadyMs() - sent);
            }
            const double next = sent + 20;
            while (!m_stop && steadyMs() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longest{0};
    std::atomic<double> m_waitingSince{0};
    std::atomic<int> m_answers{0};
    std::thread m_thread;
};

} // namespace bench
