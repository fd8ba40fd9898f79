/*
 * Tests how the store picks its paths and copes with bad surroundings. It covers category files
 * under the data directory, the private folder that PrivateTempDir chooses, and files, folders and
 * locks it finds but must not use. The PrivateFolder fixture saves XDG_RUNTIME_DIR, TMPDIR and
 * XDG_DATA_HOME, points them into a temporary root, and restores them in TearDown. Its
 * privateFolder helper calls PrivateTempDir with stderr captured by stderrOf, then checks that the
 * answer is mode 0700 and owned by the user. The other tests make the data directory impossible to
 * create, write non-database bytes, or hold an exclusive lock from a sqlite3 process, and then
 * check the error text and that nothing was changed.
 */
#include "store_fixture.h"
#include "test_support.h"
#include "uUtils.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(StorePaths, CategoryFilesLieInTheDataDirectory)
{
    TdmData dm;
    // AppDataDir must follow XDG_DATA_HOME as the test run sets it, and the folder must exist once
    // a TdmData has been made.
    const QString dataDir = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Stashwell"));
    EXPECT_EQ(AppDataDir(), dataDir);
    EXPECT_TRUE(QFileInfo(dataDir).isDir());
    EXPECT_EQ(dm.DefaultDBPath(), dataDir + QStringLiteral("/Default Category.db"));
    EXPECT_EQ(dm.CategoriesDir(), dataDir);
    // The name is trimmed before ".db" is added, so "  Work " gives Work.db.
    EXPECT_EQ(dm.CategoryDBPath(QStringLiteral("  Work ")), dataDir + QStringLiteral("/Work.db"));
    // An empty or all-blank name falls back to the default category's file.
    EXPECT_EQ(dm.CategoryDBPath(QString()), dm.DefaultDBPath());
    EXPECT_EQ(dm.CategoryDBPath(QStringLiteral("   ")), dm.DefaultDBPath());
    // Each of these names holds a separator or reaches outside the data directory, so it must
    // throw rather than yield a path.
    for (const char *bad : {"../escape", "a/b", "..\\up", "/etc/passwd"})
        EXPECT_TRUE(testsupport::errorOf([&] { dm.CategoryDBPath(QString::fromLatin1(bad)); }).contains(QStringLiteral("cannot be the name of a category")))
            << bad;
}

// What f writes on stderr, kept meanwhile in a file in dir (not in the
// temporary folder, which the tests change).
QString stderrOf(const QString &dir, const std::function<void()> &f)
{
    QTemporaryFile file(dir + QStringLiteral("/stderr-XXXXXX"));
    if (!file.open()) {
        ADD_FAILURE() << "no file for stderr";
        return {};
    }
    // Flushing first sends text already buffered by stdio to the old stderr instead of into the
    // file.
    std::fflush(stderr);
    // Descriptor 2 is saved and then redirected. The guard puts it back even if f throws, and
    // flushes first so that f's buffered output still lands in the file.
    const int saved = ::dup(2);
    ::dup2(file.handle(), 2);
    {
        const auto restore = qScopeGuard([&] {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
        });
        f();
    }
    // The file and descriptor 2 share one offset after dup2, so reading must start again from 0.
    file.seek(0);
    return QString::fromLocal8Bit(file.readAll());
}

// The folder for the instance socket, preview files and downloads: the
// desktop's runtime folder when it is the user's alone, else one made in the
// temporary folder and recorded for later starts; never a folder another
// user could have made or can enter.
class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // qgetenv gives a null array for an unset variable, which TearDown takes as "unset it
        // again".
        for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_DATA_HOME"})
            saved.append({name, qgetenv(name)});
        for (const char *sub : {"runtime", "tmp", "data"})
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(sub)));
        runtime = root.filePath(QStringLiteral("runtime"));
        tmp = root.filePath(QStringLiteral("tmp"));
        // The runtime folder starts out owner-only, so the first call in a test finds it
        // acceptable.
        ASSERT_TRUE(QFile::setPermissions(runtime, ownerOnly));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        // The file in which a folder made in the temporary folder is recorded for later starts.
        record = root.filePath(QStringLiteral("data/Stashwell/.stashwell.runtime"));
    }

    void TearDown() override
    {
        for (const auto &[name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

    // The mode bits and the owner, as the system has them.
    static std::pair<unsigned, unsigned> modeAndOwner(const QString &path)
    {
        struct stat st;
        // A failed lstat gives mode 0 and owner ~0u, which never equals the expected pair. lstat
        // reports a link itself, not its target.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {0, ~0u};
        return {unsigned(st.st_mode & 07777), unsigned(st.st_uid)};
    }

    // A folder made in the temporary folder dir: its name as the program makes it.
    static bool madeIn(const QString &dir, const QString &path)
    {
        // The folder name is the escaped dir, then "stashwell-", the effective uid and six letters
        // or digits, for example tmp/stashwell-1000-Ab12Cd for uid 1000.
        return QRegularExpression(QStringLiteral("^%1/stashwell-%2-[A-Za-z0-9]{6}$")
                                      .arg(QRegularExpression::escape(dir))
                                      .arg(::geteuid()))
            .match(path)
            .hasMatch();
    }

    // Removes a folder as the program makes them, and nothing else (an
    // empty answer would be the working folder).
    static bool removeMade(const QString &path)
    {
        // Only a path that matches the pattern within its own parent folder is removed. An empty
        // path, whose parent is ".", is therefore refused.
        if (!madeIn(QFileInfo(path).path(), path)) {
            ADD_FAILURE() << "not a folder the program made: \"" << path.toStdString() << '"';
            return false;
        }
        return QDir(path).removeRecursively();
    }

    // The answer, which must be a folder of this user's that nobody else can enter.
    QString privateFolder(QString *said = nullptr)
    {
        QString folder, error;
        // errorOf sits inside stderrOf, so both a thrown error and anything written to stderr are
        // caught.
        const QString out = stderrOf(root.path(), [&] { error = testsupport::errorOf([&] { folder = PrivateTempDir(); }); });
        if (said)
            *said = out;
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(modeAndOwner(folder), std::make_pair(0700u, unsigned(::geteuid()))) << folder.toStdString();
        return folder;
    }

    static constexpr QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QTemporaryDir root;
    QList<std::pair<const char *, QByteArray>> saved;
    QString runtime, tmp, record;
};

TEST_F(PrivateFolder, TheDesktopsRuntimeFolderWhenItIsTheUsersAlone)
{
    QString said;
    // With an owner-only runtime folder, the answer is its Stashwell subfolder and nothing is
    // written to stderr.
    EXPECT_EQ(privateFolder(&said), runtime + QStringLiteral("/Stashwell"));
    EXPECT_EQ(said, QString());

    // Each refusal is said, with its reason, and a folder of the user's own
    // in the temporary folder is taken instead.
    const QString inner = runtime + QStringLiteral("/Stashwell");
    // A 90-character name under root makes the path too long for a local socket's address.
    const QString longRuntime = root.filePath(QString(90, QLatin1Char('r')));
    ASSERT_TRUE(QDir().mkpath(longRuntime));
    ASSERT_TRUE(QFile::setPermissions(longRuntime, ownerOnly));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::setPermissions(elsewhere, ownerOnly));
    // Each case spoils the surroundings and sets XDG_RUNTIME_DIR. The answer must then be a folder
    // made in tmp, with a message naming the refused folder and its reason.
    const struct {
        const char *name;
        std::function<void()> make;
        QString env, refused, reason;
    } cases[] = {
        {"open to others", [&] { ::chmod(QFile::encodeName(runtime).constData(), 0755); }, runtime, runtime,
         QStringLiteral("mode 0755")},
        {"a relative path", [] {}, QStringLiteral("runtime"), QStringLiteral("runtime"),
         QStringLiteral("not an absolute path")},
        {"too long for a socket", [] {}, longRuntime, longRuntime, QStringLiteral("too long for a local socket")},
        {"its folder open to the group",
         [&] {
             ::chmod(QFile::encodeName(runtime).constData(), 0700);
             ::chmod(QFile::encodeName(inner).constData(), 0750);
         },
         runtime, inner, QStringLiteral("mode 0750")},
        {"its folder a link",
         [&] {
             // inner exists from the earlier calls. It is swapped for a link to another owner-only
             // folder, so only the link itself is at fault.
             QDir(inner).removeRecursively();
             QFile::link(elsewhere, inner);
         },
         runtime, inner, QStringLiteral("symbolic link")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run in order and build on what the previous one left: the group case first
        // puts runtime back to 0700 after the first case opened it.
        c.make();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.env));
        const QString folder = privateFolder(&said);
        EXPECT_TRUE(madeIn(tmp, folder)) << folder.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used").arg(c.refused))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.reason)) << said.toStdString();
    }
}

TEST_F(PrivateFolder, WithoutItOneIsMadeInTheTemporaryFolderAndKeptForLaterStarts)
{
    qunsetenv("XDG_RUNTIME_DIR");
    // The name another user could foresee is not the one taken.
    const QString foreseeable = tmp + QStringLiteral("/stashwell-%1").arg(::geteuid());
    QString said;
    const QString first = privateFolder(&said);
    EXPECT_TRUE(madeIn(tmp, first)) << first.toStdString();
    EXPECT_FALSE(QFileInfo::exists(foreseeable));
    EXPECT_EQ(said, QString());
    // The record is readable and writable by the owner only.
    EXPECT_EQ(modeAndOwner(record).first, 0600u);
    EXPECT_EQ(privateFolder(), first) << "a later start meets the first in it";

    // Emptied by a restart: a new one, nothing to say.
    ASSERT_TRUE(removeMade(first));
    // A recorded folder that has gone missing is simply replaced, with nothing written to stderr,
    // unlike a folder that is refused.
    const QString second = privateFolder(&said);
    EXPECT_TRUE(madeIn(tmp, second)) << second.toStdString();
    EXPECT_EQ(said, QString());
    EXPECT_EQ(privateFolder(), second);

    // What stands at the recorded name now is not used, and is said.
    const struct {
        const char *name;
        std::function<void(const QString &)> make;
        QString reason;
    } cases[] = {
        {"open to others", [](const QString &p) { ::chmod(QFile::encodeName(p).constData(), 0777); },
         QStringLiteral("mode 0777")},
        {"a link to another folder",
         [&](const QString &p) {
             ASSERT_TRUE(removeMade(p));
             QFile::link(root.path(), p);
         },
         QStringLiteral("symbolic link")},
        {"a file",
         [](const QString &p) {
             ASSERT_TRUE(removeMade(p));
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         QStringLiteral("not a folder")},
    };
    // Tracks the folder recorded last, so each case spoils the one the previous call chose.
    QString previous = second;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.make(previous);
        const QString next = privateFolder(&said);
        EXPECT_TRUE(madeIn(tmp, next)) << next.toStdString();
        EXPECT_NE(next, previous);
        EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used").arg(previous))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.reason)) << said.toStdString();
        // The new folder has been recorded, so the next call returns it unchanged.
        EXPECT_EQ(privateFolder(), next);
        previous = next;
    }

    // A temporary folder too long for a socket, or missing: the system's own.
    ASSERT_TRUE(removeMade(previous));
    // An 80-character name gives a temporary folder whose made subfolder would be too long for a
    // socket path.
    const QString longTmp = root.filePath(QString(80, QLatin1Char('t')));
    ASSERT_TRUE(QDir().mkpath(longTmp));
    const struct {
        QString tmpDir, reason;
    } unusable[] = {
        {longTmp, QStringLiteral("too long for a local socket")},
        {root.filePath(QStringLiteral("missing")), QStringLiteral("does not exist")},
    };
    // In both cases the fallback is /tmp, and the folder made there is removed so that nothing is
    // left outside root.
    for (const auto &u : unusable) {
        SCOPED_TRACE(u.tmpDir.toStdString());
        qputenv("TMPDIR", QFile::encodeName(u.tmpDir));
        const QString inSystemTmp = privateFolder(&said);
        EXPECT_TRUE(madeIn(QStringLiteral("/tmp"), inSystemTmp)) << inSystemTmp.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used").arg(u.tmpDir))) << said.toStdString();
        EXPECT_TRUE(said.contains(u.reason)) << said.toStdString();
        ASSERT_TRUE(removeMade(inSystemTmp));
    }
}

// Two starts at once: the second waits while the first chooses, then takes
// what the first recorded.
TEST_F(PrivateFolder, TwoStartsAtOnceAgree)
{
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
    // This is a name the program would never make itself, so getting it back proves it was read
    // from the record.
    const QString chosen = tmp + QStringLiteral("/chosen by the first");
    ASSERT_TRUE(QDir().mkdir(chosen, ownerOnly));
    QProcess second;
    {
        // Holds the record's lock as a first start would while it chooses.
        platform::LockedFile first(record);
        ASSERT_EQ(first.errorText(), QString());
        // The peer program prints on stdout the private folder it settles on.
        second.start(QStringLiteral(STORE_INSERT_PEER), {QStringLiteral("--private-folder")});
        ASSERT_TRUE(second.waitForStarted(5000));
        // The system lists the second's wait for the record's lock.
        const QByteArray waiting = " -> FLOCK  ADVISORY  WRITE " + QByteArray::number(second.processId()) + ' ';
        const bool waits = testsupport::waitUntil(
            [&] {
                QFile locks(QStringLiteral("/proc/locks"));
                return locks.open(QIODevice::ReadOnly) && locks.readAll().contains(waiting);
            },
            10000);
        EXPECT_TRUE(waits) << "the second start did not wait for the first";
        // The record is written only after the wait is seen. The second start can read it only
        // once the lock is released at the end of this block.
        ASSERT_EQ(first.replaceContents(QFile::encodeName(chosen) + '\n'), QString());
    }
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardOutput()).trimmed(), chosen);
}

// Folders of another user, which only root can make here.
TEST_F(PrivateFolder, AnotherUsersFoldersAreNeverUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    // The id of another user, who owns the folders given away below.
    constexpr unsigned other = 65534;
    const auto giveAway = [](const QString &p) {
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), other, other), 0) << std::strerror(errno);
    };
    const QString belongs = QStringLiteral("it belongs to user %1").arg(other);
    QString said;

    // The runtime folder, or the program's folder in it.
    giveAway(runtime);
    QString folder = privateFolder(&said);
    EXPECT_TRUE(madeIn(tmp, folder)) << folder.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used: %2").arg(runtime, belongs))) << said.toStdString();
    // runtime goes back to root, so only the Stashwell folder inside it is refused next.
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 0, 0), 0);
    const QString inner = runtime + QStringLiteral("/Stashwell");
    ASSERT_TRUE(QDir().mkdir(inner, ownerOnly));
    giveAway(inner);
    // The folder made in tmp before was recorded, so it is taken again.
    EXPECT_EQ(privateFolder(&said), folder) << "the folder made before is kept";
    EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used: %2").arg(inner, belongs))) << said.toStdString();

    // Without a runtime folder: the foreseeable name made first by another
    // user is no obstacle, and neither is the recorded one made again by
    // them after a restart.
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(removeMade(folder));
    // With the record removed, the next call chooses afresh.
    QFile::remove(record);
    // The foreseeable name for uid 0, since this test runs as root.
    const QString foreseeable = tmp + QStringLiteral("/stashwell-0");
    ASSERT_TRUE(QDir().mkdir(foreseeable, ownerOnly));
    giveAway(foreseeable);
    folder = privateFolder(&said);
    EXPECT_TRUE(madeIn(tmp, folder)) << folder.toStdString();
    // Nothing is said: the foreseeable name is never tried, so the other user's folder there is
    // not even examined.
    EXPECT_EQ(said, QString());
    ASSERT_TRUE(removeMade(folder));
    // The recorded name is made again, this time owned by the other user.
    ASSERT_TRUE(QDir().mkdir(folder, ownerOnly));
    giveAway(folder);
    const QString next = privateFolder(&said);
    EXPECT_TRUE(madeIn(tmp, next)) << next.toStdString();
    EXPECT_NE(next, folder);
    EXPECT_TRUE(said.contains(QStringLiteral("The folder %1 is not used: %2").arg(folder, belongs))) << said.toStdString();
    EXPECT_EQ(privateFolder(), next);
}

TEST(StorePaths, ADataDirectoryThatCannotBeCreatedIsNamed)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("a file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // A plain file as the data home means the Stashwell folder cannot be created under it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    TdmData dm;
    const QString error = testsupport::errorOf([&] { dm.ChangeDatabase(QStringLiteral("Work")); });
    // Restored right after the call, so later tests see the original value.
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_TRUE(error.contains(blocker + QStringLiteral("/Stashwell"))) << error.toStdString();
    EXPECT_FALSE(dm.FDConnection.isOpen());
}

TEST(StoreBadInput, AFileThatIsNotADatabaseIsLeftAsItWas)
{
    TdmData dm;
    const QString path = dm.CategoryDBPath(QStringLiteral("X"));
    // Plain text, and SQLite's 16-byte file header followed by filler. The second looks like a
    // database until its pages are read, which is why "malformed" is also accepted.
    const QList<QByteArray> contents = {QByteArray("this is a shopping list, not a database\n").repeated(200),
                                        QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xAB')};
    for (const QByteArray &bytes : contents) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const QString error = testsupport::errorOf([&] { dm.ChangeDatabase(QStringLiteral("X")); });
        EXPECT_TRUE(error.contains(QStringLiteral("not a database")) || error.contains(QStringLiteral("malformed")))
            << error.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes);
        f.close();
        // No write-ahead log was left beside the rejected file, and the connection is closed
        // again.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        EXPECT_FALSE(dm.FDConnection.isOpen());
    }
}

TEST_F(StoreTest, ALockHeldByAnotherProgramIsWaitedForThenReported)
{
    dm.AddText(QStringLiteral("kept"), QString(), false);
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {path});
    ASSERT_TRUE(sqlite.waitForStarted(5000));
    // The echoed 'locked' shows the exclusive lock is taken before the store tries to write.
    sqlite.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    ASSERT_TRUE(sqlite.waitForReadyRead(5000));
    ASSERT_TRUE(sqlite.readAll().contains("locked"));

    QElapsedTimer waited;
    waited.start();
    const QString error = testsupport::errorOf([&] { dm.AddText(QStringLiteral("blocked"), QString(), false); });
    EXPECT_EQ(error, QStringLiteral("database is locked"));
    // The store waits through its busy timeout before giving up. The 100 ms margin allows for
    // timer granularity.
    EXPECT_GE(waited.elapsed(), TdmData::BusyTimeoutMs - 100); // it did wait for the lock

    sqlite.write("ROLLBACK;\n.quit\n");
    sqlite.closeWriteChannel();
    ASSERT_TRUE(sqlite.waitForFinished(5000));
    dm.AddText(QStringLiteral("after"), QString(), false);
    // Once the lock is released, writing works again, and the blocked text was never stored.
    EXPECT_EQ(shown(), (QStringList{"after", "kept"}));
}

} // namespace
