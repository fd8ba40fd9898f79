#include "uUtils.h"

#include "platform/error.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

QString EnsureDirectory(const QString &Path)
{
    const QFileInfo info(Path);
    if (info.isDir())
        return Path;
    const QString error = platform::makePrivateDirectory(Path);
    if (!error.isEmpty() || !QFileInfo(Path).isDir())
        throw platform::Error(QStringLiteral("Cannot create the directory %1: %2").arg(QDir::toNativeSeparators(Path), error));
    return Path;
}

void SecureDataDirectory(const QString &Dir)
{
    platform::restrictToOwner(Dir);
    const QStringList files = QDir(Dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &f : files)
        platform::restrictToOwner(JoinPath(Dir, f));
}

QString AppDataDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return EnsureDirectory(JoinPath(base, QString::fromLatin1(ApplicationTitle)));
}

namespace {

// A directory that only its owner, the user, can enter.
bool IsPrivateDirectory(const QString &Path)
{
    const QFileInfo info(Path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return info.isDir() && !info.isSymLink() && info.ownerId() == platform::currentUserId() && !(info.permissions() & others);
}

QString EnsurePrivateDirectory(const QString &Path)
{
    if (!QFileInfo(Path).exists() && !QFileInfo(Path).isSymLink())
        QDir().mkdir(Path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!IsPrivateDirectory(Path))
        throw platform::Error(
            QStringLiteral("The folder %1 is not a private folder of this user.").arg(QDir::toNativeSeparators(Path)));
    return Path;
}

} // namespace

QString PrivateTempDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && IsPrivateDirectory(runtime))
        return EnsurePrivateDirectory(JoinPath(runtime, QString::fromLatin1(ApplicationTitle)));
    return EnsurePrivateDirectory(JoinPath(QDir::tempPath(), QStringLiteral("stashwell-%1").arg(platform::currentUserId())));
}

QString JoinPath(const QString &Dir, const QString &Name)
{
    if (QDir::isAbsolutePath(Name) || Dir.isEmpty())
        return Name;
    if (Dir.endsWith(QLatin1Char('/')))
        return Dir + Name;
    return Dir + QLatin1Char('/') + Name;
}

QString LocaleUpper(const QLocale &Locale, const QString &Text)
{
    const QLocale::Language language = Locale.language();
    if (language != QLocale::Turkish && language != QLocale::Azerbaijani) {
        bool ascii = true;
        for (const QChar c : Text) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii)
            return Text.toUpper();
    }
    return Locale.toUpper(Text);
}
