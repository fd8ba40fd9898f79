#pragma once

// A process and everything it started, as /proc tells them: what they hold
// in memory and the CPU time they have used, and how to stop them all at
// once. Reading never waits on the processes themselves.

#include <QList>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace platform {

// The root first, then its descendants; empty when the root is gone.
QList<pid_t> processTree(pid_t root);

struct ProcessUsage {
    // The resident sizes added up (shared pages count in each process).
    qint64 residentBytes = 0;
    // User and system time, of the processes that still run.
    qint64 cpuMs = 0;
};
ProcessUsage processUsage(const QList<pid_t> &pids);

// SIGKILL to the root and to every descendant found, the root first so
// that it starts no more; waits for none of them.
void killProcessTree(pid_t root);

// Watches a child process and everything it started from a thread of its
// own, so that the bound holds whatever the watching thread is busy with:
// reads their memory and CPU time every 50 ms while they work or were just
// given work (every 500 ms while they rest), and kills them all when their
// memory passes the limit.
class ProcessTreeWatch {
public:
    struct Sample {
        // On the clock of nowMs().
        qint64 atMs = 0;
        ProcessUsage usage;
    };

    // root is a child of this process that has not been waited for yet.
    // onSample is called with each reading on the thread that makes the
    // watch, never after the watch is gone.
    ProcessTreeWatch(pid_t root, qint64 memoryLimitBytes, std::function<void(const Sample &)> onSample);
    // Stops the thread: at most one reading of /proc away.
    ~ProcessTreeWatch();

    // The processes are given work: watched closely for a while from now.
    void poke();

    // The system's monotonic clock, in milliseconds.
    static qint64 nowMs();

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace platform
