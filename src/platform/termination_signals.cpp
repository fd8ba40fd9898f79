/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls on the event loop: the handler writes the signal
 * number as one byte into a socket pair, and a QSocketNotifier on the other end calls readSignals,
 * which passes each byte to the callback. An optional last resort is a detached thread waiting on
 * a pipe of its own; the first signal wakes it, and after the grace time it runs its action and
 * ends the process, whether or not the event loop has finished.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

const int Signals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeFds[2] = {-1, -1};

// Never freed: its thread may need it until the very end of the process.
struct LastResort {
    int graceMs = 0;
    std::function<void()> action;
    int fds[2] = {-1, -1};
};
std::atomic<LastResort *> lastResort{nullptr};

void writeSignalByte(int number)
{
    // The handler can interrupt code between a failing call and its read of errno, so errno is
    // restored on the way out.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    if (LastResort *r = lastResort.load(std::memory_order_acquire)) {
        [[maybe_unused]] const ssize_t armed = ::write(r->fds[1], &byte, 1);
    }
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void runLastResort(LastResort *r)
{
    // The signals go to the threads that handle them.
    sigset_t set;
    sigemptyset(&set);
    for (int s : Signals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    unsigned char byte;
    while (::read(r->fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(r->graceMs));
    r->action();
    ::_exit(0);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    // Non-blocking, so the handler never waits on a full socket; on failure no handlers are
    // installed and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
    struct sigaction action = {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    // Interrupted calls in the rest of the program resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : Signals)
        ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Defaults are restored before the sockets close, so a late signal cannot write to a closed or
    // reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : Signals)
        ::sigaction(s, &action, nullptr);
    delete m_notifier;
    for (int &fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::setLastResort(int graceMs, std::function<void()> action)
{
    // Only the first call takes effect.
    if (lastResort.load(std::memory_order_acquire))
        return;
    auto *r = new LastResort;
    r->graceMs = graceMs;
    r->action = std::move(action);
    if (::pipe2(r->fds, O_CLOEXEC) != 0) {
        delete r;
        return;
    }
    std::thread(runLastResort, r).detach();
    // Stored after the thread starts, so the handler writes to this pipe only when a reader
    // exists.
    lastResort.store(r, std::memory_order_release);
}

void TerminationSignals::readSignals()
{
    unsigned char bytes[16];
    ssize_t n;
    // Drains until the non-blocking read fails, so several signals raised before one wake-up are
    // each delivered.
    while ((n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (m_onSignal)
                m_onSignal(bytes[i]);
}

} // namespace platform
