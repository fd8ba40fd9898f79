// Deletion without a rewrite of the file: the pages a deletion frees stay
// zeroed in the file until an idle moment gives them back, and a file of an
// earlier version is rewritten once, in the background, into one that can
// give them back in steps. Retention's choice, read through its own index
// and a kept count of the unpinned clips.

#include "store_fixture.h"
#include "test_support.h"

#include <QProcess>

#include <csignal>

#include <unistd.h>

namespace {

const QString Marker = QStringLiteral("MARKER-51c0de-secret");

// A file as earlier versions made it: its free pages go only with a rewrite.
void makeEarlierFile(const QString &path)
{
    TSqliteConnection c;
    c.open(path);
    c.exec(QStringLiteral("PRAGMA encoding='UTF-16le'; PRAGMA auto_vacuum=NONE; PRAGMA journal_mode=WAL;"
                          "CREATE TABLE earlier(x); DROP TABLE earlier;"));
}

QString clipText(int i)
{
    return QStringLiteral("clip %1 ").arg(i) + QString(2000, QChar(u'a' + i % 26));
}

class Compaction : public StoreTest {
protected:
    void startEarlierFile()
    {
        dm.CloseDatabase();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        makeEarlierFile(path);
        reopen();
    }

    void addClips(int n)
    {
        dm.FDConnection.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < n; ++i)
            insertAt(clipText(i), false, QStringLiteral("2024-01-01T00:00:00"), -i - 1);
        dm.FDConnection.exec(QStringLiteral("COMMIT"));
    }

    QStringList allTexts() { return texts(QStringLiteral("SELECT text FROM items ORDER BY id")); }

    // Runs the peer on the closed file and kills it once it has printed
    // Line KillAfter times (never when negative); answers how often it did.
    int runPeer(const QString &Mode, const QByteArray &Line, int KillAfter)
    {
        QProcess child;
        child.start(QStringLiteral(STORE_INSERT_PEER), {path, Mode});
        EXPECT_TRUE(child.waitForStarted(5000));
        int seen = 0;
        bool killed = false;
        while (!killed && child.waitForReadyRead(30000)) {
            while (child.canReadLine()) {
                if (child.readLine().trimmed() == Line)
                    ++seen;
                if (seen == KillAfter) {
                    ::kill(child.processId(), SIGKILL);
                    killed = true;
                    break;
                }
            }
        }
        child.waitForFinished(30000);
        EXPECT_EQ(killed, KillAfter >= 0) << Mode.toStdString() << " ended before it was killed";
        return seen;
    }
};

TEST_F(Compaction, FreedPagesHoldNoTraceWhileTheirCompactionWaits)
{
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA auto_vacuum")), 2) << "a new file gives pages back in steps";
    for (int i = 0; i < 30; ++i)
        dm.AddText(QStringLiteral("filler %1 ").arg(i) + QString(300, QLatin1Char('f')), QString(), false);
    // A clip of many pages, the marker on each of them.
    dm.AddText((Marker + QLatin1Char(' ')).repeated(4000), QString(), false);
    ASSERT_TRUE(hasTrace(Marker));
    const qint64 pages = scalar(QStringLiteral("PRAGMA page_count"));

    dm.DeleteItem(dm.NewestClipId());
    EXPECT_GT(scalar(QStringLiteral("PRAGMA freelist_count")), 40) << "the deletion rewrote the file";
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA page_count")), pages);
    EXPECT_FALSE(hasTrace(Marker));

    ASSERT_TRUE(dm.FinishCompaction());
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA freelist_count")), 0);
    EXPECT_LT(scalar(QStringLiteral("PRAGMA page_count")), pages - 40);
    EXPECT_FALSE(hasTrace(Marker));
    EXPECT_EQ(texts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 30);
}

TEST_F(Compaction, IdleStepsGiveTheFreePagesBack)
{
    addClips(1500);
    dm.FDConnection.exec(QStringLiteral("DELETE FROM items WHERE id % 3 != 0"));
    const qint64 free = scalar(QStringLiteral("PRAGMA freelist_count"));
    ASSERT_GT(free, TdmData::CompactMinFreePages);
    // Deleted directly, so no deletion of the program's asked for it: the
    // next one does.
    dm.DeleteItem(3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return scalar(QStringLiteral("PRAGMA freelist_count")) == 0; },
                                       20 * TdmData::CompactPauseMs));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 499);
    EXPECT_EQ(texts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

TEST_F(Compaction, AKillDuringACompactionOrTheRewriteLosesNothing)
{
    struct Case {
        const char *mode;
        bool earlierFile;
        const char *line;
    };
    for (const Case c : {Case{"--compact", false, "step"}, Case{"--convert", true, "rewriting"}}) {
        SCOPED_TRACE(c.mode);
        if (c.earlierFile)
            startEarlierFile();
        else {
            dm.CloseDatabase();
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(path + QLatin1String(suffix));
            reopen();
        }
        addClips(1500);
        dm.FDConnection.exec(QStringLiteral("DELETE FROM items WHERE id % 3 != 0"));
        const QStringList expected = allTexts();
        ASSERT_EQ(expected.size(), 500);
        const qint64 free = scalar(QStringLiteral("PRAGMA freelist_count"));
        dm.CloseDatabase();
        // Each run starts from the same file; the first one counts the
        // lines of a whole run.
        const QString original = path + QStringLiteral(".original");
        QFile::remove(original);
        ASSERT_TRUE(QFile::copy(path, original));
        auto restore = [&] {
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(path + QLatin1String(suffix));
            return QFile::copy(original, path);
        };
        const int lines = runPeer(QString::fromLatin1(c.mode), c.line, -1);
        ASSERT_GE(lines, 3);

        // A compaction's steps vary in size with their time, the rewrite's
        // writes do not: it is killed well into its rewrite.
        const QList<int> kills = c.earlierFile ? QList<int>{lines / 3, 2 * lines / 3} : QList<int>{1, 2};
        for (int killAfter : kills) {
            SCOPED_TRACE(killAfter);
            ASSERT_TRUE(restore());
            runPeer(QString::fromLatin1(c.mode), c.line, killAfter);
            reopen();
            EXPECT_EQ(texts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
            EXPECT_EQ(allTexts(), expected);
            if (!c.earlierFile) {
                EXPECT_LT(scalar(QStringLiteral("PRAGMA freelist_count")), free) << "the steps before the kill are kept";
            }
            dm.CloseDatabase();
        }
        reopen();
        ASSERT_TRUE(dm.FinishCompaction());
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA auto_vacuum")), 2);
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA freelist_count")), 0);
        EXPECT_EQ(allTexts(), expected);
    }
}

// The rewrite stops at any of its steps when asked (the window's own write
// asks), also in the copy of the new file into place, where SQLite looks at
// no progress handler: the file stays as it was, and is rewritten later.
TEST_F(Compaction, ARewriteStoppedAnywhereLeavesTheFileAsItWas)
{
    startEarlierFile();
    addClips(1500);
    const QStringList expected = allTexts();
    dm.CloseDatabase();
    const QString original = path + QStringLiteral(".original");
    ASSERT_TRUE(QFile::copy(path, original));
    auto restore = [&] {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        return QFile::copy(original, path);
    };
    qint64 asked = 0;
    ASSERT_TRUE(TdmData::ConvertFile(path, [&] { return ++asked < 0; }, nullptr));
    ASSERT_GT(asked, 100);

    for (const double share : {0.01, 0.5, 0.9, 0.98}) {
        SCOPED_TRACE(share);
        ASSERT_TRUE(restore());
        qint64 left = qint64(share * double(asked));
        QString error;
        const bool converted = TdmData::ConvertFile(path, [&] { return --left < 0; }, &error);
        reopen();
        EXPECT_EQ(texts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
        EXPECT_EQ(allTexts(), expected);
        EXPECT_EQ(dm.ConversionPending(), !converted) << error.toStdString();
        if (share <= 0.5) {
            EXPECT_FALSE(converted) << "stopped after the rewrite was done";
        }
        dm.CloseDatabase();
    }
    reopen();
    dm.StartConversion();
    dm.PinItem(1, true);
    EXPECT_FALSE(dm.Converting());
    EXPECT_EQ(scalar(QStringLiteral("SELECT pinned FROM items WHERE id=1")), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dm.ConversionPending() && !dm.Converting(); }, 30000));
    EXPECT_EQ(allTexts(), expected);
}

TEST_F(Compaction, AFileThatCannotBeRewrittenKeepsWorkingAndIsRewrittenLater)
{
    startEarlierFile();
    addClips(50);
    ASSERT_TRUE(dm.ConversionPending());

    QProcess locker;
    locker.start(QStringLiteral("sqlite3"), {path});
    ASSERT_TRUE(locker.waitForStarted(5000));
    locker.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return locker.peek(16).contains("locked"); }));
    dm.StartConversion();
    ASSERT_TRUE(dm.Converting());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dm.Converting(); }));
    EXPECT_TRUE(dm.ConversionPending());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 50);

    locker.write("ROLLBACK;\n.quit\n");
    locker.closeWriteChannel();
    ASSERT_TRUE(locker.waitForFinished(5000));
    dm.AddText(QStringLiteral("after the lock"), QString(), false);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 51);

    // A file that cannot be written (immutable, which root alone can make
    // it) opens for reading, and is not rewritten either.
    dm.CloseDatabase();
    if (::geteuid() == 0 && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0) {
        reopen();
        dm.StartConversion();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !dm.Converting(); }));
        EXPECT_TRUE(dm.ConversionPending());
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 51);
        dm.CloseDatabase();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }

    // The next start's first idle moment.
    reopen();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dm.ConversionPending() && !dm.Converting(); }, 30000));
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA auto_vacuum")), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 51);
    EXPECT_EQ(texts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    // With the index retention reads from, made by the rewrite.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_items_age'")), 1);
}

// Retention keeps the AKeepCount newest unpinned clips by their creation
// time as a date (an unreadable one counts as oldest), the later id first
// among equal times; pinned clips always stay.
TEST_F(StoreTest, RetentionKeepsTheNewestUnpinnedByTimeThenId)
{
    struct Clip {
        const char *text;
        const char *createdAt;
        bool pinned;
    };
    struct Case {
        const char *name;
        QList<Clip> clips;
        int keep;
        QStringList remaining;
    };
    const QList<Case> cases = {
        {"equal times, the higher ids stay",
         {{"a", "2024-05-01T10:00:00", false}, {"b", "2024-05-01T10:00:00", false}, {"c", "2024-05-01T10:00:00", false},
          {"d", "2024-05-01T10:00:00", false}},
         2,
         {"c", "d"}},
        {"pinned clips neither go nor count",
         {{"p1", "2020-01-01T00:00:00", true}, {"a", "2024-01-01T00:00:00", false}, {"p2", "2024-06-01T00:00:00", true},
          {"b", "2024-02-01T00:00:00", false}, {"c", "2024-03-01T00:00:00", false}},
         1,
         {"c", "p1", "p2"}},
        {"a keep count above the count removes nothing",
         {{"a", "2024-01-01T00:00:00", false}, {"p", "2024-01-01T00:00:00", true}, {"b", "2023-01-01T00:00:00", false}},
         10,
         {"a", "b", "p"}},
        {"times compare as dates, not as text",
         {{"nine", "2024-01-01T09:00:00", false}, {"ten", "2024-01-01 10:00:00", false},
          {"half", "2024-01-01T09:30:00.500", false}, {"bad", "not a time", false}},
         2,
         {"half", "ten"}},
        {"the order of insertion does not matter",
         {{"new", "2024-03-01T00:00:00", false}, {"old", "2024-01-01T00:00:00", false},
          {"mid", "2024-02-01T00:00:00", false}},
         2,
         {"mid", "new"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dm.ClearAllItems();
        for (const Clip &clip : c.clips)
            insertAt(QString::fromLatin1(clip.text), clip.pinned, QString::fromLatin1(clip.createdAt), 0);
        const qint64 since = dm.FDConnection.totalChanges();
        const QStringList before = texts(QStringLiteral("SELECT id || ' ' || text FROM items"));
        dm.RemoveOldUnpinnedClipsKeepLast(c.keep);
        EXPECT_EQ(texts(QStringLiteral("SELECT text FROM items ORDER BY text")), c.remaining);
        // The notes name exactly the removed clips.
        QStringList removed;
        for (const auto &note : dm.ChangesSince(since).value_or(QVector<TdmData::TChangeNote>{}))
            if (note.Kind == TdmData::TChangeNote::Removed)
                for (const QString &row : before)
                    if (row.section(QLatin1Char(' '), 0, 0).toLongLong() == note.Id)
                        removed.append(row.section(QLatin1Char(' '), 1));
        removed.sort();
        QStringList gone;
        for (const QString &row : before)
            if (!c.remaining.contains(row.section(QLatin1Char(' '), 1)))
                gone.append(row.section(QLatin1Char(' '), 1));
        gone.sort();
        EXPECT_EQ(removed, gone);
    }
}

// The count of unpinned clips retention keeps between copies follows every
// change: the program's own, another process's, a statement run directly,
// and a transaction undone.
TEST_F(StoreTest, RetentionCountsWhatOthersChanged)
{
    auto add = [&](const char *text, const char *at) {
        dm.AddText(QString::fromLatin1(text), QString(), false);
        dm.FDConnection.exec(QStringLiteral("UPDATE items SET created_at='%1' WHERE id=%2")
                                 .arg(QLatin1String(at))
                                 .arg(dm.FDConnection.lastInsertRowId()));
    };
    auto remaining = [&] { return texts(QStringLiteral("SELECT text FROM items ORDER BY text")); };
    add("a", "2024-01-01T00:00:00");
    add("b", "2024-01-02T00:00:00");
    add("c", "2024-01-03T00:00:00");
    add("d", "2024-01-04T00:00:00");
    dm.RemoveOldUnpinnedClipsKeepLast(3);
    EXPECT_EQ(remaining(), (QStringList{"b", "c", "d"}));

    QProcess other;
    other.start(QStringLiteral("sqlite3"),
                {path, QStringLiteral("INSERT INTO items(kind, text, created_at, pinned, sort_index) VALUES"
                                      "(1, 'x', '2024-02-01T00:00:00', 0, 0), (1, 'y', '2024-02-02T00:00:00', 0, 0);")});
    ASSERT_TRUE(other.waitForFinished(10000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    dm.RemoveOldUnpinnedClipsKeepLast(3);
    EXPECT_EQ(remaining(), (QStringList{"d", "x", "y"}));

    dm.FDConnection.exec(QStringLiteral("UPDATE items SET pinned=1 WHERE text='d'"));
    dm.RemoveOldUnpinnedClipsKeepLast(1);
    EXPECT_EQ(remaining(), (QStringList{"d", "y"}));

    add("e", "2024-03-01T00:00:00");
    dm.PinItem(scalar(QStringLiteral("SELECT id FROM items WHERE text='y'")), true);
    dm.RemoveOldUnpinnedClipsKeepLast(1);
    EXPECT_EQ(remaining(), (QStringList{"d", "e", "y"}));

    dm.FDConnection.exec(QStringLiteral("BEGIN"));
    dm.PinItem(scalar(QStringLiteral("SELECT id FROM items WHERE text='y'")), false);
    dm.FDConnection.exec(QStringLiteral("ROLLBACK"));
    dm.RemoveOldUnpinnedClipsKeepLast(1);
    EXPECT_EQ(remaining(), (QStringList{"d", "e", "y"}));

    dm.PinItem(scalar(QStringLiteral("SELECT id FROM items WHERE text='y'")), false);
    dm.DeleteItem(scalar(QStringLiteral("SELECT id FROM items WHERE text='e'")));
    add("f", "2024-04-01T00:00:00");
    dm.RemoveOldUnpinnedClipsKeepLast(1);
    EXPECT_EQ(remaining(), (QStringList{"d", "f"}));
}

} // namespace
