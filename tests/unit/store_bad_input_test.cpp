#include "store_fixture.h"
#include "test_support.h"
#include "uUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <unistd.h>

namespace {

TEST(StorePaths, CategoryFilesLieInTheDataDirectory)
{
    TdmData dm;
    const QString dataDir = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Stashwell"));
    EXPECT_EQ(AppDataDir(), dataDir);
    EXPECT_TRUE(QFileInfo(dataDir).isDir());
    EXPECT_EQ(dm.DefaultDBPath(), dataDir + QStringLiteral("/Default Category.db"));
    EXPECT_EQ(dm.CategoriesDir(), dataDir);
    EXPECT_EQ(dm.CategoryDBPath(QStringLiteral("  Work ")), dataDir + QStringLiteral("/Work.db"));
    EXPECT_EQ(dm.CategoryDBPath(QString()), dm.DefaultDBPath());
    EXPECT_EQ(dm.CategoryDBPath(QStringLiteral("   ")), dm.DefaultDBPath());
    for (const char *bad : {"../escape", "a/b", "..\\up", "/etc/passwd"})
        EXPECT_TRUE(testsupport::errorOf([&] { dm.CategoryDBPath(QString::fromLatin1(bad)); }).contains(QStringLiteral("cannot be the name of a category")))
            << bad;
}

TEST(StorePaths, ThePrivateFolderIsTheUsersAlone)
{
    QTemporaryDir root;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // Owner, group and others; not the "user" flags, which say what this process may do.
    const auto mode = [](const QString &path) { return QFileInfo(path).permissions() & 0x7077; };
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QDir(root.path()).mkpath(QStringLiteral("runtime"));
    QDir(root.path()).mkpath(QStringLiteral("tmp"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));

    // The desktop's private runtime folder.
    QFile::setPermissions(runtime, ownerOnly);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    EXPECT_EQ(PrivateTempDir(), runtime + QStringLiteral("/Stashwell"));
    EXPECT_EQ(mode(runtime + QStringLiteral("/Stashwell")), ownerOnly);

    // One that others can enter is not used: a folder of our own in the
    // temporary folder is.
    QFile::setPermissions(runtime, ownerOnly | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString fallback = QDir(root.filePath(QStringLiteral("tmp"))).filePath(QStringLiteral("stashwell-%1").arg(getuid()));
    EXPECT_EQ(PrivateTempDir(), fallback);
    EXPECT_EQ(mode(fallback), ownerOnly);

    // Planted by someone else: open to all, or a link elsewhere.
    QFile::setPermissions(fallback, ownerOnly | QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther);
    EXPECT_TRUE(testsupport::errorOf([] { PrivateTempDir(); }).contains(QStringLiteral("not a private folder"))) << "open to all";
    QDir(fallback).removeRecursively();
    QFile::link(runtime, fallback);
    EXPECT_TRUE(testsupport::errorOf([] { PrivateTempDir(); }).contains(QStringLiteral("not a private folder"))) << "a link";

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
}

TEST(StorePaths, ADataDirectoryThatCannotBeCreatedIsNamed)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("a file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    TdmData dm;
    const QString error = testsupport::errorOf([&] { dm.ChangeDatabase(QStringLiteral("Work")); });
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_TRUE(error.contains(blocker + QStringLiteral("/Stashwell"))) << error.toStdString();
    EXPECT_FALSE(dm.FDConnection.isOpen());
}

TEST(StoreBadInput, AFileThatIsNotADatabaseIsLeftAsItWas)
{
    TdmData dm;
    const QString path = dm.CategoryDBPath(QStringLiteral("X"));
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
    sqlite.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    ASSERT_TRUE(sqlite.waitForReadyRead(5000));
    ASSERT_TRUE(sqlite.readAll().contains("locked"));

    QElapsedTimer waited;
    waited.start();
    const QString error = testsupport::errorOf([&] { dm.AddText(QStringLiteral("blocked"), QString(), false); });
    EXPECT_EQ(error, QStringLiteral("database is locked"));
    EXPECT_GE(waited.elapsed(), TdmData::BusyTimeoutMs - 100); // it did wait for the lock

    sqlite.write("ROLLBACK;\n.quit\n");
    sqlite.closeWriteChannel();
    ASSERT_TRUE(sqlite.waitForFinished(5000));
    dm.AddText(QStringLiteral("after"), QString(), false);
    EXPECT_EQ(shown(), (QStringList{"after", "kept"}));
}

} // namespace
