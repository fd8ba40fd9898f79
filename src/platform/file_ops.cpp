#include "file_ops.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return systemMessage(errno);
#endif
    // File systems without the flag: a hard link cannot replace either.
    if (::link(f.constData(), t.constData()) == 0) {
        if (::unlink(f.constData()) == 0)
            return {};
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

uint currentUserId()
{
    return uint(::geteuid());
}

} // namespace platform
