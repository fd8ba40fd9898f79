#include "platform/x11/x11_error_trap.h"

#include <QHash>
#include <QMutex>

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace platform::x11 {

namespace {
using Handler = int (*)(Display *, XErrorEvent *);
// Each thread talks to its own displays, and Xlib reports an error on the
// thread that reads its reply: the traps are kept per thread.
thread_local ErrorTrap *s_innermost = nullptr;
// The handler that was there before ours; errors nobody traps go to it.
std::atomic<Handler> s_fallback{nullptr};
} // namespace

struct ErrorTrapHandler {
    static int handle(Display *display, XErrorEvent *error)
    {
        for (ErrorTrap *t = s_innermost; t; t = t->m_outer) {
            if (t->m_display == display) {
                if (t->m_errorCode == 0)
                    t->m_errorCode = error->error_code;
                return 0;
            }
        }
        const Handler fallback = s_fallback.load();
        return fallback ? fallback(display, error) : 0;
    }
};

ErrorTrap::ErrorTrap(_XDisplay *display) : m_display(display), m_outer(s_innermost)
{
    // Errors of requests sent before the trap belong to whoever sent them.
    XSync(display, False);
    // The process has one handler: ours stays installed, since another
    // thread may be inside a trap of its own, and passes on what it does
    // not trap. Whoever installed one since is the one passed on to.
    const Handler previous = XSetErrorHandler(&ErrorTrapHandler::handle);
    if (previous != &ErrorTrapHandler::handle)
        s_fallback.store(previous);
    s_innermost = this;
}

ErrorTrap::~ErrorTrap()
{
    XSync(m_display, False);
    s_innermost = m_outer;
}

int ErrorTrap::sync()
{
    XSync(m_display, False);
    return m_errorCode;
}

namespace {

using IOHandler = int (*)(Display *);
IOHandler s_previousIOHandler = nullptr;

struct Survivors {
    QMutex lock;
    QHash<Display *, std::function<void()>> displays;
};

// Never destroyed: when the X server goes, one thread may already be ending
// the process, running the static destructors, while another thread's
// connection reports its break here.
Survivors &survivors()
{
    static Survivors *const s = new Survivors;
    return *s;
}

// Xlib calls the process's one handler, then the display's exit handler. For
// a display that survives, neither ends the process.
int survivingIOHandler(Display *display)
{
    {
        QMutexLocker lock(&survivors().lock);
        if (survivors().displays.contains(display))
            return 0;
    }
    return s_previousIOHandler ? s_previousIOHandler(display) : 0;
}

void brokenConnection(Display *display, void *)
{
    std::function<void()> onBroken;
    {
        QMutexLocker lock(&survivors().lock);
        onBroken = survivors().displays.value(display);
    }
    if (onBroken)
        onBroken();
}

} // namespace

void surviveBrokenConnection(_XDisplay *display, std::function<void()> onBroken)
{
    static std::once_flag installed;
    std::call_once(installed, [] { s_previousIOHandler = XSetIOErrorHandler(&survivingIOHandler); });
    QMutexLocker lock(&survivors().lock);
    if (!onBroken) {
        survivors().displays.remove(display);
        return;
    }
    survivors().displays.insert(display, std::move(onBroken));
    XSetIOErrorExitHandler(display, &brokenConnection, nullptr);
}

} // namespace platform::x11
