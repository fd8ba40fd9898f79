/*
 * Holds an exclusive flock on a file through a descriptor that is kept until destruction; closing
 * the descriptor lets go of the lock. A second tryLock while the lock is held answers Locked at
 * once.
 */
#include "instance_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // and with it the lock
}

InstanceLock::Result InstanceLock::tryLock(const QString &path)
{
    if (m_fd >= 0)
        return Locked;
    // O_NOFOLLOW refuses a symbolic link at path. O_CLOEXEC keeps the descriptor, and with it the
    // lock, out of programs started later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return HeldByAnother;
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return Failed;
    }
    // The holder's process id, for a person looking at the file.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    m_fd = fd;
    return Locked;
}

} // namespace platform
