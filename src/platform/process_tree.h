#pragma once

// A process and everything it started, as /proc tells them: what they hold
// in memory and the CPU time they have used, and how to stop them all at
// once. Reading never waits on the processes themselves.

#include <QList>

#include <sys/types.h>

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

} // namespace platform
