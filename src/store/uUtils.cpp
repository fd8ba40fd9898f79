/*
 * Finds, creates and protects the folders the program keeps its files in. EnsureDirectory creates
 * a missing path through the platform helpers, and AppDataDir builds the per-user data directory
 * on it. PrivateTempDir prefers a folder in the runtime directory and otherwise falls back to
 * RecordedTempDir, which reuses or makes a folder in the temporary directory and stores its path
 * in the data directory under a file lock. Each refusal goes to stderr through SayOnceOnStderr,
 * whose record of lines already said is shared by all threads under one mutex.
 */
#include "uUtils.h"

#include "platform/error.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

QString EnsureDirectory(const QString &Path)
{
    const QFileInfo info(Path);
    // A path that is already a directory returns at once, and its modes are left as they are.
    if (info.isDir())
        return Path;
    const QString error = platform::makePrivateDirectory(Path);
    // Raises when the helper returns an error text, and also when it returns none but Path is
    // still not a directory.
    if (!error.isEmpty() || !QFileInfo(Path).isDir())
        throw platform::Error(QStringLiteral("Cannot create the directory %1: %2").arg(QDir::toNativeSeparators(Path), error));
    return Path;
}

void SecureDataDirectory(const QString &Dir)
{
    platform::restrictToOwner(Dir);
    // Only plain files directly in the folder are covered, dot files included; subfolders and
    // their contents are not touched.
    const QStringList files = QDir(Dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &f : files)
        platform::restrictToOwner(JoinPath(Dir, f));
}

QString AppDataDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Used only when Qt finds no data location, which gives the usual default under the home
    // folder.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return EnsureDirectory(JoinPath(base, QString::fromLatin1(ApplicationTitle)));
}

void SayOnceOnStderr(const QString &Line)
{
    // Function-level statics shared by every thread: the mutex guards the set, and the set keeps
    // each distinct line for the rest of the run.
    static QMutex mutex;
    static QSet<QString> said;
    const QMutexLocker lock(&mutex);
    if (said.contains(Line))
        return;
    said.insert(Line);
    std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(Line));
}

namespace {

// Says on stderr why a folder is not used, once a run for each folder and reason.
void SayRefused(const QString &Path, const QString &Reason)
{
    SayOnceOnStderr(QStringLiteral("The folder %1 is not used: %2.").arg(QDir::toNativeSeparators(Path), Reason));
}

bool FitsASocket(const QString &Dir)
{
    // Counts the path's bytes in the file system's encoding, not its characters: with a 32-byte
    // name allowed, a folder path may use 107 - 1 - 32 = 74 bytes.
    return QFile::encodeName(Dir).size() <= PrivateTempDirMaxBytes;
}

// Without the desktop's runtime folder: a folder made afresh in the shared
// temporary folder, under a name another user cannot take first (the name
// is chosen as the folder is made), and recorded in the data directory so
// that every start of this user finds the same one. The record is read and
// written under a lock: two starts at once agree.
QString RecordedTempDir()
{
    const QString recordPath = JoinPath(AppDataDir(), QStringLiteral(".stashwell.runtime"));
    // The lock is held until the function returns, so reading the record, making a new folder and
    // writing its path all finish before another start can read the record.
    platform::LockedFile record(recordPath);
    if (!record.errorText().isEmpty())
        throw platform::Error(
            QStringLiteral("Cannot use the file %1: %2").arg(QDir::toNativeSeparators(recordPath), record.errorText()));
    QString recorded = QFile::decodeName(record.contents());
    if (recorded.endsWith(QLatin1Char('\n')))
        recorded.chop(1);
    // An empty or relative record, as on the first start, skips straight to making a new folder.
    if (QDir::isAbsolutePath(recorded)) {
        const QString problem = platform::privateDirectoryProblem(recorded);
        if (problem.isEmpty())
            return recorded;
        // Gone with a restart or a cleaning of the temporary folder: no refusal.
        const QFileInfo info(recorded);
        // isSymLink is asked separately because exists() follows a link and answers false for one
        // whose target is gone.
        if (info.exists() || info.isSymLink())
            SayRefused(recorded, problem);
    }
    // For user id 1000 this gives "stashwell-1000-XXXXXX"; QTemporaryDir replaces the six X with
    // six characters, so the length checked below is the length the folder will have.
    const QString name = QStringLiteral("stashwell-%1-XXXXXX").arg(platform::currentUserId());
    // Qt answers no path for a $TMPDIR that does not exist.
    QString base = QDir::tempPath();
    if (!QDir::isAbsolutePath(base)) {
        SayRefused(qEnvironmentVariable("TMPDIR"), QStringLiteral("it does not exist"));
        base = QStringLiteral("/tmp");
    } else if (!FitsASocket(JoinPath(base, name))) {
        SayRefused(base, QStringLiteral("its path is too long for a local socket"));
        base = QStringLiteral("/tmp");
    }
    QTemporaryDir made(JoinPath(base, name));
    if (!made.isValid())
        throw platform::Error(QStringLiteral("Cannot create a private folder in %1: %2")
                                  .arg(QDir::toNativeSeparators(base), made.errorString()));
    // The new folder is checked again, because a folder that was just made must still pass the
    // same test as a recorded one.
    const QString problem = platform::privateDirectoryProblem(made.path());
    if (!problem.isEmpty())
        throw platform::Error(QStringLiteral("The new folder %1 is not private: %2")
                                  .arg(QDir::toNativeSeparators(made.path()), problem));
    // Written while the folder is still set to be removed: if writing fails and this raises,
    // QTemporaryDir deletes the folder, so no folder is left behind without a record.
    const QString error = record.replaceContents(QFile::encodeName(made.path()) + '\n');
    if (!error.isEmpty())
        throw platform::Error(QStringLiteral("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(recordPath), error));
    made.setAutoRemove(false);
    return made.path();
}

} // namespace

QString PrivateTempDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString dir = JoinPath(runtime, QString::fromLatin1(ApplicationTitle));
        // Checked in order: a relative value, a path too long for the socket, then whether the
        // runtime folder itself is private; the first problem found is the one reported.
        QString problem = !QDir::isAbsolutePath(runtime) ? QStringLiteral("it is not an absolute path")
            : !FitsASocket(dir)                          ? QStringLiteral("its path is too long for a local socket")
                                                         : platform::privateDirectoryProblem(runtime);
        if (problem.isEmpty()) {
            // The result of mkdir is ignored because an existing folder is fine; the privacy check
            // that follows decides in either case.
            QDir().mkdir(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            problem = platform::privateDirectoryProblem(dir);
            if (problem.isEmpty())
                return dir;
            SayRefused(dir, problem);
        } else {
            SayRefused(runtime, problem);
        }
    }
    return RecordedTempDir();
}

QString JoinPath(const QString &Dir, const QString &Name)
{
    // JoinPath("/tmp/", "a") gives "/tmp/a" with no doubled slash; JoinPath("", "a") and
    // JoinPath("/tmp", "/etc/x") return the name unchanged.
    if (QDir::isAbsolutePath(Name) || Dir.isEmpty())
        return Name;
    if (Dir.endsWith(QLatin1Char('/')))
        return Dir + Name;
    return Dir + QLatin1Char('/') + Name;
}

QString LocaleUpper(const QLocale &Locale, const QString &Text)
{
    const QLocale::Language language = Locale.language();
    // Turkish and Azerbaijani always take the locale's rules, since their i becomes İ, which plain
    // upper-casing would not give.
    if (language != QLocale::Turkish && language != QLocale::Azerbaijani) {
        bool ascii = true;
        for (const QChar c : Text) {
            // A single code unit of 0x80 or above sends the whole text through the locale, so
            // "abc" in English becomes "ABC" by the short way while "abé" does not.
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
