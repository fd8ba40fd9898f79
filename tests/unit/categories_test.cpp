// The category files: which names may become one, how they are listed, and
// deleting and moving a database together with SQLite's files beside it.

#include "store_fixture.h"
#include "test_support.h"
#include "uCategories.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>

namespace {

// Writes the bytes, failing the test when the file cannot be opened. The ASSERT returns only from
// this helper, so the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A marker in place of the contents makes a missing file show up in a failed comparison
    // instead of passing as equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList listing(const QString &dir)
{
    // Hidden entries are listed too, so SQLite companion files and strays such as Work.db.bak all
    // count; sorting by name keeps the comparisons stable.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Opens the database at path and counts the rows of its items table.
qint64 rowsIn(const QString &path)
{
    TSqliteConnection c;
    c.open(path);
    TSqliteQuery q(c, QStringLiteral("SELECT COUNT(*) FROM items"));
    q.open();
    return q.field(0).asInt64();
}

// A name is judged by its characters alone. Dots are fine except for exactly . and .., while a
// slash or backslash anywhere, control characters including DEL and U+0085, and a lone surrogate
// are refused. Length is counted in UTF-8 bytes, not characters.
TEST(CategoryNames, WhatANameMayBe)
{
    // A high surrogate with no low half after it.
    const QChar lone[] = {QChar(0xD83D)};
    const struct {
        QString name;
        TCategoryNameFault fault;
    } cases[] = {
        {QStringLiteral("Work"), TCategoryNameFault::None},
        {QStringLiteral("my clips 2026"), TCategoryNameFault::None},
        {QStringLiteral("v1.2 notes."), TCategoryNameFault::None},
        {QStringLiteral(".hidden"), TCategoryNameFault::None},
        {QStringLiteral("..."), TCategoryNameFault::None},
        {QStringLiteral("Übersicht Ελληνικά 日本"), TCategoryNameFault::None},
        {QStringLiteral("\U0001F4CB Snippets"), TCategoryNameFault::None},
        {QString(), TCategoryNameFault::Empty},
        {QStringLiteral("."), TCategoryNameFault::DotName},
        {QStringLiteral(".."), TCategoryNameFault::DotName},
        {QStringLiteral("../escape"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("/etc/passwd"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("a\\b"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("tab\there"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("line\nbreak"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("del\x7F"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("c1 \u0085"), TCategoryNameFault::ForbiddenCharacter},
        {QStringLiteral("half ") + QString(lone, 1), TCategoryNameFault::ForbiddenCharacter},
        {QString(MaxCategoryNameBytes, QLatin1Char('a')), TCategoryNameFault::None},
        {QString(MaxCategoryNameBytes + 1, QLatin1Char('a')), TCategoryNameFault::TooLong},
        // Three bytes each in UTF-8: 81 fit, 82 do not.
        {QString(81, QChar(0x20AC)), TCategoryNameFault::None},
        {QString(82, QChar(0x20AC)), TCategoryNameFault::TooLong},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckCategoryName(c.name), c.fault) << c.name.toStdString();
}

TEST(CategoryNames, ListedDefaultFirstThenByNameIgnoringCase)
{
    QTemporaryDir dir;
    // Only regular files ending in lower-case .db count. notes.txt, Upper.DB, archive.db.bak, the
    // directory folder.db and the nested sub/inner.db are left out, and so are .db, whose name
    // would be empty, and the names with a leading blank or a tab. Default Category comes first
    // and the rest follow ignoring case, with .hidden ahead of the letters.
    for (const char *file : {"zeta.db", "Alpha.db", "Default Category.db", "beta.db", "apple.db", ".hidden.db",
                             "notes.txt", "Upper.DB", "archive.db.bak", ".db", " padded.db", "tab\tname.db"})
        writeFile(dir.filePath(QString::fromUtf8(file)), "x");
    QDir(dir.path()).mkpath(QStringLiteral("folder.db"));
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    writeFile(dir.filePath(QStringLiteral("sub/inner.db")), "x");
    EXPECT_EQ(ListCategoryNames(dir.path()),
              (QStringList{"Default Category", ".hidden", "Alpha", "apple", "beta", "zeta"}));

    // Existence is checked ignoring case and counts any entry named name.db, directories included;
    // notes.txt does not make notes exist.
    EXPECT_TRUE(CategoryFileExists(dir.path(), QStringLiteral("ALPHA")));
    EXPECT_TRUE(CategoryFileExists(dir.path(), QStringLiteral("default category")));
    EXPECT_TRUE(CategoryFileExists(dir.path(), QStringLiteral("Folder"))); // a directory takes the name too
    EXPECT_FALSE(CategoryFileExists(dir.path(), QStringLiteral("gamma")));
    EXPECT_FALSE(CategoryFileExists(dir.path(), QStringLiteral("notes")));
}

// Each test starts with Work.db and its companion files, each holding its own file name so a read
// shows which original ended up where. Work2.db and Work.db.bak share Work's prefix and must be
// left alone.
class CategoryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        work = dir.filePath(QStringLiteral("Work.db"));
        home = dir.filePath(QStringLiteral("Home.db"));
        for (const QString &p : QStringList{work} + CategoryCompanionFiles(work))
            writeFile(p, QFileInfo(p).fileName().toUtf8());
        writeFile(dir.filePath(QStringLiteral("Work2.db")), "other");
        writeFile(dir.filePath(QStringLiteral("Work.db.bak")), "backup");
    }

    QTemporaryDir dir;
    QString work, home;
};

TEST_F(CategoryFiles, DeletingTakesTheDatabaseWithItsCompanionsAndNothingElse)
{
    DeleteCategoryFiles(work);
    EXPECT_EQ(listing(dir.path()), (QStringList{"Work.db.bak", "Work2.db"}));
    DeleteCategoryFiles(work); // nothing left to delete is no error
}

TEST_F(CategoryFiles, MovingTakesTheWholeSet)
{
    MoveCategoryFiles(work, home);
    EXPECT_EQ(listing(dir.path()),
              (QStringList{"Home.db", "Home.db-journal", "Home.db-shm", "Home.db-wal", "Work.db.bak", "Work2.db"}));
    // The new -wal holds the old Work.db-wal contents, so the companions were renamed along with
    // the database, not made anew.
    EXPECT_EQ(readFile(home + QStringLiteral("-wal")), "Work.db-wal");
}

TEST_F(CategoryFiles, AMoveThatFailsLeavesEverythingWhereItWas)
{
    // This listing lets the test show that the failed moves left no stray or missing file.
    const QStringList before = listing(dir.path());
    // The target appeared meanwhile: it is never replaced.
    writeFile(home, "someone else's");
    try {
        MoveCategoryFiles(work, home);
        ADD_FAILURE() << "an existing target was replaced";
    } catch (const TCategoryFileError &e) {
        // The error carries the operation, the source path and the system's own message.
        EXPECT_EQ(e.Operation(), TCategoryFileError::Move);
        EXPECT_EQ(e.Path(), work);
        EXPECT_EQ(e.SystemMessage(), QStringLiteral("File exists"));
    }
    EXPECT_EQ(readFile(home), "someone else's");
    EXPECT_EQ(readFile(work), "Work.db");
    QFile::remove(home);

    // An old log under the target's name that cannot be cleared away (a
    // non-empty directory holds it) stops the move before anything moves.
    QDir(dir.path()).mkpath(QStringLiteral("Home.db-wal/in use"));
    EXPECT_THROW(MoveCategoryFiles(work, home), TCategoryFileError);
    QDir(dir.path()).rmpath(QStringLiteral("Home.db-wal/in use"));
    // After the blocking directory is removed the folder must match its first listing, so no file
    // moved before the check stopped the move.
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(readFile(work), "Work.db");
}

TEST_F(CategoryFiles, AMoveStoppedHalfWayPutsBackWhatHadMoved)
{
    // A target whose database, -wal and -shm names fit in the system's 255
    // bytes of a name, and whose -journal name does not: three files move,
    // the fourth cannot follow.
    const QString target = dir.filePath(QString(247, QLatin1Char('n')) + QStringLiteral(".db"));
    // 247 letters plus .db make 250 characters. Adding -wal or -shm gives 254, which fits in 255,
    // but -journal gives 258, so the journal is the file that fails.
    try {
        MoveCategoryFiles(work, target);
        ADD_FAILURE() << "a move that could not finish was reported done";
    } catch (const TCategoryFileError &e) {
        // The reported path is the source file whose move failed, not its target name.
        EXPECT_EQ(e.Path(), work + QStringLiteral("-journal"));
        EXPECT_EQ(e.SystemMessage(), QStringLiteral("File name too long"));
    }
    // All three files that moved are back under Work's names with their own contents, and nothing
    // is left under the long name.
    EXPECT_EQ(listing(dir.path()), (QStringList{"Work.db", "Work.db-journal", "Work.db-shm", "Work.db-wal",
                                                "Work.db.bak", "Work2.db"}));
    EXPECT_EQ(readFile(work), "Work.db");
    EXPECT_EQ(readFile(work + QStringLiteral("-wal")), "Work.db-wal");
    EXPECT_EQ(readFile(work + QStringLiteral("-shm")), "Work.db-shm");
    EXPECT_EQ(readFile(work + QStringLiteral("-journal")), "Work.db-journal");
}

// Builds a Home whose database file is gone but whose -wal log is still there, then moves Work
// onto Home's name. Reopening Home must show only Work's two rows and pass SQLite's integrity
// check, so the stale log was not applied to the moved database.
TEST(CategoryDatabase, ARenamedDatabaseDoesNotReplayALogLeftUnderItsNewName)
{
    TdmData dm;
    const auto texts = [&] {
        QStringList out;
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT text FROM items ORDER BY id"));
        for (q.open(); !q.eof(); q.next())
            out.append(q.field(0).asText());
        return out;
    };
    // An earlier Home whose database went while its log stayed.
    const QString home = dm.CategoryDBPath(QStringLiteral("Home"));
    dm.ChangeDatabase(QStringLiteral("Home"));
    for (int i = 0; i < 5; ++i)
        dm.AddText(QStringLiteral("old home %1").arg(i), QString(), false);
    // The log is copied while Home is still open, because closing the last SQLite connection can
    // checkpoint and remove it; it is written back after the database file is deleted.
    const QByteArray log = readFile(home + QStringLiteral("-wal"));
    ASSERT_GT(log.size(), 0);
    dm.CloseDatabase();
    ASSERT_TRUE(QFile::remove(home));
    writeFile(home + QStringLiteral("-wal"), log);

    dm.ChangeDatabase(QStringLiteral("Work"));
    dm.AddText(QStringLiteral("work 1"), QString(), false);
    dm.AddText(QStringLiteral("work 2"), QString(), false);
    dm.CloseDatabase();
    MoveCategoryFiles(dm.CategoryDBPath(QStringLiteral("Work")), home);

    dm.ChangeDatabase(QStringLiteral("Home"));
    EXPECT_EQ(texts(), (QStringList{"work 1", "work 2"}));
    // integrity_check answers a single row reading ok when the file is sound.
    TSqliteQuery check(dm.FDConnection, QStringLiteral("PRAGMA integrity_check"));
    check.open();
    EXPECT_EQ(check.field(0).asText(), QStringLiteral("ok"));
    dm.CloseDatabase();
    DeleteCategoryFiles(home);
}

// ReopenIfFileMoved answers false while the file is still at its path and true once it has
// vanished, and the next clip then goes into a new file under the same category name.
TEST(CategoryDatabase, AFileDeletedByAnotherProgramIsMadeAnewBeforeTheNextClip)
{
    TdmData dm;
    dm.ChangeDatabase(QStringLiteral("Vanishing"));
    const QString path = dm.FDConnection.path();
    dm.AddText(QStringLiteral("before"), QString(), false);
    EXPECT_FALSE(dm.ReopenIfFileMoved());
    ASSERT_TRUE(QFile::remove(path));

    ASSERT_TRUE(dm.ReopenIfFileMoved());
    dm.AddText(QStringLiteral("after"), QString(), false);
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Vanishing"));
    // Only the clip added after the reopen is in the file, so the database was made anew rather
    // than restored.
    EXPECT_EQ(rowsIn(path), 1);
    dm.CloseDatabase();
    DeleteCategoryFiles(path);
}

} // namespace
