#pragma once

// A lock on a file that the system lets go of when the process ends, however
// it ends: a lock left by a killed program never blocks the next start, and
// what the file holds does not matter.

#include <QString>

namespace platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum Result { Locked, HeldByAnother, Failed };
    // Creates the file when missing (mode 0600) and locks it without
    // waiting. Failed: errorText() says why.
    Result tryLock(const QString &path);
    QString errorText() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace platform
