#include "process_tree.h"

#include <QByteArray>
#include <QHash>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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

} // namespace platform
