#include "process_tree.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// A small file of /proc, whole; empty when it cannot be read (the process
// has ended).
QByteArray readProcFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    return out;
}

// The fields of /proc/<pid>/stat after the command name, which may hold
// spaces and parentheses of its own: the first is the state.
QList<QByteArray> statFields(pid_t pid)
{
    const QByteArray stat = readProcFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return {};
    return stat.mid(end + 1).simplified().split(' ');
}

// Every process's children, from the parent each one names: for kernels
// without the children files of /proc.
QHash<pid_t, QList<pid_t>> childrenOfAll()
{
    QHash<pid_t, QList<pid_t>> children;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QList<QByteArray> fields = statFields(pid_t(pid));
        if (fields.size() > 1)
            children[pid_t(fields[1].toLong())].append(pid_t(pid));
    }
    ::closedir(proc);
    return children;
}

// The children a process's threads started, as the kernel lists them.
bool childrenOf(pid_t pid, QList<pid_t> &out)
{
    const QByteArray tasks = "/proc/" + QByteArray::number(pid) + "/task";
    DIR *dir = ::opendir(tasks.constData());
    if (!dir)
        return true; // gone: no children either
    bool listed = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray path = tasks + '/' + entry->d_name + "/children";
        if (::access(path.constData(), R_OK) != 0)
            continue;
        listed = true;
        for (const QByteArray &child : readProcFile(path.constData()).simplified().split(' '))
            if (const long c = child.toLong(); c > 0)
                out.append(pid_t(c));
    }
    ::closedir(dir);
    return listed;
}

} // namespace

QList<pid_t> processTree(pid_t root)
{
    if (root <= 0 || ::kill(root, 0) != 0)
        return {};
    QList<pid_t> pids{root};
    bool listed = true;
    for (qsizetype i = 0; i < pids.size() && listed; ++i)
        listed = childrenOf(pids[i], pids);
    if (listed)
        return pids;
    const QHash<pid_t, QList<pid_t>> children = childrenOfAll();
    pids = {root};
    for (qsizetype i = 0; i < pids.size(); ++i)
        pids += children.value(pids[i]);
    return pids;
}

ProcessUsage processUsage(const QList<pid_t> &pids)
{
    ProcessUsage usage;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    for (const pid_t pid : pids) {
        // The second field of statm: resident pages.
        const QByteArray statm = "/proc/" + QByteArray::number(pid) + "/statm";
        const QList<QByteArray> pages = readProcFile(statm.constData()).split(' ');
        if (pages.size() > 1)
            usage.residentBytes += pages[1].toLongLong() * pageSize;
        // utime and stime, fields 14 and 15 of stat, in clock ticks.
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 12 && ticksPerSecond > 0)
            usage.cpuMs += (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ticksPerSecond;
    }
    return usage;
}

void killProcessTree(pid_t root)
{
    for (const pid_t pid : processTree(root))
        ::kill(pid, SIGKILL);
}

namespace {

// Through the system calls themselves: glibc's declarations of them
// (2.36) are not C++'s.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// 200 nested blurred boxes grow the engine by 1.4 GB a second.
constexpr auto CloseInterval = std::chrono::milliseconds(50);
constexpr auto RestInterval = std::chrono::milliseconds(500);
// How long the processes are watched closely after work was given or seen.
constexpr qint64 CloseForMs = 2000;
// Work seen: a tenth of a core or more since the last reading.
constexpr qint64 WorkingPerMille = 100;

} // namespace

struct ProcessTreeWatch::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool poked = false;
    // Where the readings are handed over, on the owner's thread. The watch
    // may go from within a reading's call, so this goes later; the flag,
    // read and cleared on that thread alone, drops what is left.
    QObject *receiver = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::thread thread;
    int pidfd = -1;
};

ProcessTreeWatch::ProcessTreeWatch(pid_t root, qint64 memoryLimitBytes, std::function<void(const Sample &)> onSample)
    : m_shared(std::make_unique<Shared>())
{
    Shared &shared = *m_shared;
    shared.receiver = new QObject;
    // The root's own id could be taken by another process once the owner's
    // thread has waited for it; its descriptor cannot.
    shared.pidfd = pidfdOpen(root);
    shared.thread = std::thread([&shared, root, memoryLimitBytes, onSample = std::move(onSample)] {
        QElapsedTimer clock;
        clock.start();
        qint64 closeUntilMs = CloseForMs;
        Sample last;
        std::unique_lock lock(shared.mutex);
        while (!shared.stop) {
            if (shared.poked)
                closeUntilMs = clock.elapsed() + CloseForMs;
            shared.poked = false;
            lock.unlock();

            // Gone, and perhaps waited for: its id may be another's.
            const bool gone = shared.pidfd >= 0 && pidfdSignal(shared.pidfd, 0) != 0;
            const QList<pid_t> tree = gone ? QList<pid_t>() : processTree(root);
            Sample sample{nowMs(), processUsage(tree)};
            if (sample.usage.residentBytes > memoryLimitBytes) {
                if (shared.pidfd >= 0)
                    pidfdSignal(shared.pidfd, SIGKILL);
                for (const pid_t pid : tree.mid(shared.pidfd >= 0 ? 1 : 0))
                    ::kill(pid, SIGKILL);
            }
            const qint64 spanMs = sample.atMs - last.atMs;
            if (last.atMs > 0 && (sample.usage.cpuMs - last.usage.cpuMs) * 1000 >= spanMs * WorkingPerMille)
                closeUntilMs = clock.elapsed() + CloseForMs;
            last = sample;
            QMetaObject::invokeMethod(
                shared.receiver,
                [onSample, sample, alive = shared.alive] {
                    if (*alive)
                        onSample(sample);
                },
                Qt::QueuedConnection);

            lock.lock();
            shared.wake.wait_for(lock, clock.elapsed() < closeUntilMs ? CloseInterval : RestInterval,
                                 [&] { return shared.stop || shared.poked; });
        }
    });
}

ProcessTreeWatch::~ProcessTreeWatch()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_one();
    m_shared->thread.join();
    if (m_shared->pidfd >= 0)
        ::close(m_shared->pidfd);
    *m_shared->alive = false;
    m_shared->receiver->deleteLater();
}

qint64 ProcessTreeWatch::nowMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

void ProcessTreeWatch::poke()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->poked = true;
    }
    m_shared->wake.notify_one();
}

} // namespace platform
