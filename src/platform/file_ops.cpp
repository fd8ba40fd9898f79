/*
 * Wraps POSIX file calls for the program's files: renaming without replacing, replacing a file
 * through a temporary one, creating folders and files only the user can use, and checking a folder
 * for that. LockedFile holds a file under an exclusive lock while it is read and rewritten. The
 * lock is taken in its constructor and given up when it is destroyed. Apart from restrictToOwner
 * and currentUserId, each function answers an empty string on success and the system's text for
 * the error otherwise.
 */
#include "file_ops.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    // EEXIST means the target exists; only EINVAL or ENOSYS, where the file system or kernel lacks
    // the flag, fall through to the other ways.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return systemMessage(errno);
#endif
    // File systems without the flag: a hard link cannot replace either.
    if (::link(f.constData(), t.constData()) == 0) {
        if (::unlink(f.constData()) == 0)
            return {};
        // When the source cannot be removed, the new link goes again, so the file is not left
        // under two names.
        const int error = errno;
        ::unlink(t.constData());
        return systemMessage(error);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return systemMessage(errno);
    // Nor links: check, then rename; only a race can replace here.
    if (::access(t.constData(), F_OK) == 0)
        return systemMessage(EEXIST);
    if (errno != ENOENT)
        return systemMessage(errno);
    if (::rename(f.constData(), t.constData()) == 0)
        return {};
    return systemMessage(errno);
}

QString removeFile(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return {};
    return systemMessage(errno);
}

namespace {

// Writes every byte; answers 0 or the error.
int writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        // write may take only part of the bytes; the loop goes on from where it stopped, and EINTR
        // is retried.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // The temporary file lies beside the target, so the rename stays within one file system;
    // mkostemp replaces the six X's in temp itself.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return systemMessage(errno);
    int error = writeAll(fd, bytes);
    // The disk may say it is full only now.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces the target whole, so readers see either the old contents or the new.
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        return systemMessage(error);
    }
    // The rename itself is on the disk once the directory is.
    const qsizetype slash = target.lastIndexOf('/');
    // The folder is the part before the last slash: "/home/u" for "/home/u/notes". A failure to
    // sync it is not reported.
    const QByteArray dir = slash > 0 ? target.left(slash) : QByteArray(".");
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

QString makePrivateDirectory(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // Each prefix that ends at a slash is created, then the whole path: "/a/b" makes "/a", then
    // "/a/b". Existing folders keep their modes.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        const QByteArray part = p.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return systemMessage(errno);
    }
    struct stat st;
    // mkdir also reports EEXIST for an existing file, so the path is checked to be a folder.
    if (::stat(p.constData(), &st) != 0)
        return systemMessage(errno);
    if (!S_ISDIR(st.st_mode))
        return systemMessage(ENOTDIR);
    return {};
}

void restrictToOwner(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    // A link is left alone: the mode would be its target's.
    if (::lstat(p.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(p.constData(), st.st_mode & 07700);
}

QString createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // A file that already exists counts as success and is left as it is.
    return errno == EEXIST ? QString() : systemMessage(errno);
}

QString writePrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Removing first lets O_EXCL create a fresh file with mode 0600 instead of opening the old one
    // with its old mode.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return systemMessage(errno);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemMessage(errno);
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.constData());
        return systemMessage(error);
    }
    return {};
}

uint currentUserId()
{
    return uint(::geteuid());
}

QString privateDirectoryProblem(const QString &path)
{
    struct stat st;
    // lstat reports a link as a link instead of judging its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return systemMessage(errno);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("other users may use it (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

LockedFile::LockedFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemMessage(errno);
        return;
    }
    int locked;
    // flock waits until no other holder remains; only an interrupted wait is retried.
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        m_error = systemMessage(errno);
        ::close(fd);
        return;
    }
    // m_fd is set only once the lock is held; contents, replaceContents and the destructor tell an
    // unlocked object by m_fd < 0.
    m_fd = fd;
}

LockedFile::~LockedFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // and with it the lock
}

QByteArray LockedFile::contents() const
{
    QByteArray out;
    if (m_fd < 0)
        return out;
    char buffer[4096];
    // Reading stops once at least MaxBytes have been read, so the result may pass MaxBytes by less
    // than one buffer.
    for (off_t at = 0; at < MaxBytes;) {
        // pread reads at its own offset from 0, so the file position that replaceContents leaves
        // does not matter.
        const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
        if (n > 0) {
            out.append(buffer, n);
            at += n;
        } else if (n == 0) {
            return out;
        } else if (errno != EINTR) {
            // A read error answers empty bytes, the same as an empty file.
            return {};
        }
    }
    return out;
}

QString LockedFile::replaceContents(const QByteArray &bytes)
{
    // Without the lock, the constructor's error is answered.
    if (m_fd < 0)
        return m_error;
    // ftruncate does not move the descriptor's position; without the seek, writing would start at
    // the old position and leave a gap of zero bytes.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        return systemMessage(errno);
    if (const int error = writeAll(m_fd, bytes))
        return systemMessage(error);
    return {};
}

} // namespace platform
