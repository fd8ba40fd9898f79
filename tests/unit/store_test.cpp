/*
 * Tests of the clip store run through the fixture's data module: the schema of a new file and the
 * migration of older ones, the order of clips within the pinned and unpinned groups, retention,
 * edits, the LIKE filter, the form of inserted rows, durability across a kill, scrubbing of
 * deleted text from the database and its log, and the log folded by a thread. Most tests arrange
 * rows with raw SQL on FDConnection, then check them with the fixture's scalar and texts helpers.
 * Some start the peer program or sqlite3 as a second process that holds a transaction or is killed
 * mid-write.
 */
#include "store_fixture.h"
#include "test_support.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace {

// The cid order a new file gets. The migration case with only the first ten columns expects this
// same list, so those ten keep their places and the rest come after them in this order.
const QStringList allColumns = {"id", "kind", "text", "html", "html_raw", "image", "image_raw", "image_raw_format",
                                "created_at", "pinned", "rtf", "rtf_raw", "files", "title", "sort_index",
                                "hotkey_mods", "hotkey_vk", "hotkey_text"};

TEST_F(StoreTest, NewFileGetsEveryColumnInOrderAndItsIndexes)
{
    EXPECT_EQ(texts(QStringLiteral("SELECT name FROM pragma_table_info('items') ORDER BY cid")), allColumns);
    EXPECT_EQ(texts(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='items' ORDER BY name")),
              (QStringList{"idx_items_age", "idx_items_created", "idx_items_hotkey", "idx_items_sort"}));
    // Retention reads the oldest unpinned clips from their own index, not by sorting them.
    {
        // In EXPLAIN QUERY PLAN rows, field 3 is the detail text. A "USE TEMP B-TREE FOR ORDER BY"
        // step would mean a sort, so the check fails if the ORDER BY expression here and the
        // definition of idx_items_age stop matching.
        TSqliteQuery plan(dm.FDConnection, QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM items WHERE pinned = 0 "
                                                          "ORDER BY datetime(created_at) ASC, id ASC LIMIT 5"));
        QString steps;
        for (plan.open(); !plan.eof(); plan.next())
            steps += plan.field(3).asText() + QLatin1Char(';');
        EXPECT_TRUE(steps.contains(QStringLiteral("idx_items_age"))) << steps.toStdString();
        EXPECT_FALSE(steps.contains(QStringLiteral("TEMP B-TREE"))) << steps.toStdString();
    }
    // The clips with a hotkey are read through their own small index.
    {
        TSqliteQuery plan(dm.FDConnection, QStringLiteral("EXPLAIN QUERY PLAN SELECT id, hotkey_mods, hotkey_vk FROM items "
                                                          "WHERE hotkey_vk IS NOT NULL AND hotkey_mods IS NOT NULL ORDER BY id"));
        QString steps;
        for (plan.open(); !plan.eof(); plan.next())
            steps += plan.field(3).asText() + QLatin1Char(';');
        EXPECT_TRUE(steps.contains(QStringLiteral("idx_items_hotkey"))) << steps.toStdString();
    }
    // Reopening an up-to-date file must leave every stored CREATE statement word for word as it
    // was, so InitDatabase adds or rebuilds nothing there.
    const QStringList schema = texts(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
    reopen();
    EXPECT_EQ(texts(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")), schema);
    // The lookup ignores case: HOTKEY_TEXT finds hotkey_text.
    EXPECT_TRUE(dm.ColumnExists(QStringLiteral("items"), QStringLiteral("HOTKEY_TEXT")));
    EXPECT_FALSE(dm.ColumnExists(QStringLiteral("items"), QStringLiteral("nothing")));
}

// Each case builds an older table with a bare TSqliteConnection. The data module then opens it and
// must append exactly the missing columns and number sort_index for the old rows.
TEST(StoreMigration, FilesOfEarlierVersionsGainTheMissingColumnsAndKeepTheirRows)
{
    struct Case {
        const char *name;
        const char *create;
        QStringList expected;
    };
    const QString firstTen = QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, text TEXT, html TEXT, "
                                            "html_raw BLOB, image BLOB, image_raw BLOB, image_raw_format TEXT, "
                                            "created_at TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0");
    // In the second case the missing columns are appended after pinned in a fixed order, not put
    // back in their new-file places. The third shows that an existing Title counts as title, so no
    // second column is added.
    const QList<Case> cases = {
        {"only the first ten columns", nullptr, allColumns},
        {"without html_raw, image_raw, image_raw_format",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, text TEXT, html TEXT, "
         "image BLOB, created_at TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0)",
         {"id", "kind", "text", "html", "image", "created_at", "pinned", "rtf", "html_raw", "rtf_raw", "files",
          "image_raw", "image_raw_format", "title", "sort_index", "hotkey_mods", "hotkey_vk", "hotkey_text"}},
        {"a column written Title",
         "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, text TEXT, html TEXT, "
         "html_raw BLOB, image BLOB, image_raw BLOB, image_raw_format TEXT, created_at TEXT NOT NULL, "
         "pinned INTEGER NOT NULL DEFAULT 0, Title TEXT, rtf TEXT)",
         {"id", "kind", "text", "html", "html_raw", "image", "image_raw", "image_raw_format", "created_at", "pinned",
          "Title", "rtf", "rtf_raw", "files", "sort_index", "hotkey_mods", "hotkey_vk", "hotkey_text"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.db"));
        {
            TSqliteConnection old;
            old.open(path);
            // A null create uses the ten-column layout.
            old.exec(c.create ? QString::fromLatin1(c.create) : QStringLiteral("CREATE TABLE items (") + firstTen + QStringLiteral(")"));
            // Newest first within each group; two clips of the same second.
            old.exec(QStringLiteral(
                "INSERT INTO items(kind, text, created_at, pinned) VALUES"
                "(1, 'oldest', '2024-03-07T09:00:00', 0), (1, 'pinned', '2024-03-07T08:00:00', 1),"
                "(1, 'tie low id', '2024-03-07T10:00:00', 0), (1, 'tie high id', '2024-03-07T10:00:00', 0)"));
        }
        TdmData dm;
        dm.ConnectDatabase(path);
        dm.InitDatabase();
        TSqliteQuery cols(dm.FDConnection, QStringLiteral("SELECT name FROM pragma_table_info('items') ORDER BY cid"));
        QStringList names;
        for (cols.open(); !cols.eof(); cols.next())
            names.append(cols.field(0).asText());
        EXPECT_EQ(names, c.expected);

        QStringList order;
        TSqliteQuery rows(dm.FDConnection, QStringLiteral("SELECT text || ':' || sort_index FROM items ORDER BY sort_index"));
        for (rows.open(); !rows.eof(); rows.next())
            order.append(rows.field(0).asText());
        // The pinned clip gets 1. The unpinned ones continue from 2, newest created_at first. The
        // two clips of 10:00:00 tie, so the higher id (tie high id, inserted fourth) gets 2 and
        // the lower gets 3.
        EXPECT_EQ(order, (QStringList{"pinned:1", "tie high id:2", "tie low id:3", "oldest:4"}));
    }
}

// Each new unpinned clip takes one below the current smallest sort_index: 1, then 0, then -1. The
// first pinned clip starts its own group at 1.
TEST_F(StoreTest, NewClipsGoToTheTopOfTheirGroup)
{
    for (const char *t : {"first", "second", "third"})
        dm.AddText(QString::fromLatin1(t), QString(), false);
    EXPECT_EQ(texts(QStringLiteral("SELECT sort_index FROM items ORDER BY id")), (QStringList{"1", "0", "-1"}));
    dm.AddText(QStringLiteral("pinned"), QString(), true);
    EXPECT_EQ(scalar(QStringLiteral("SELECT sort_index FROM items WHERE text='pinned'")), 1);

    // Same second: the 0 is renumbered at the next open and ties with "first";
    // the newer of the two still shows above the older.
    dm.FDConnection.exec(QStringLiteral("UPDATE items SET created_at='2024-01-01T00:00:00'"));
    reopen();
    EXPECT_EQ(scalar(QStringLiteral("SELECT sort_index FROM items WHERE text='second'")), 1);
    EXPECT_EQ(shown(), (QStringList{"pinned", "third", "second", "first"}));
}

// Explicit sort_index values set up ties. a and b both hold 1, and a shows first, being the newer
// by created_at.
TEST_F(StoreTest, MovesStayWithinTheirGroup)
{
    const qint64 p1 = insertAt(QStringLiteral("p1"), true, QStringLiteral("2024-01-01T00:00:00"), 1);
    const qint64 p2 = insertAt(QStringLiteral("p2"), true, QStringLiteral("2024-01-01T00:00:00"), 2);
    const qint64 a = insertAt(QStringLiteral("a"), false, QStringLiteral("2024-01-01T00:00:03"), 1);
    const qint64 b = insertAt(QStringLiteral("b"), false, QStringLiteral("2024-01-01T00:00:02"), 1);
    const qint64 c = insertAt(QStringLiteral("c"), false, QStringLiteral("2024-01-01T00:00:01"), 2);
    ASSERT_EQ(shown(), (QStringList{"p1", "p2", "a", "b", "c"}));

    // The tops and bottoms of both groups do not move.
    const QStringList before = texts(QStringLiteral("SELECT text || sort_index FROM items ORDER BY id"));
    dm.MoveItemUp(p1);
    dm.MoveItemDown(p2);
    dm.MoveItemUp(a); // a pinned clip above does not count
    dm.MoveItemUp(b); // its only smaller neighbour ties: no move
    dm.MoveItemDown(c);
    // An id that does not exist changes nothing and does not fail.
    dm.MoveItemUp(424242);
    EXPECT_EQ(texts(QStringLiteral("SELECT text || sort_index FROM items ORDER BY id")), before);

    // 1, 1, 2: moving up the 2 swaps it with the first 1 the query returns.
    dm.MoveItemUp(c);
    EXPECT_EQ(scalar(QStringLiteral("SELECT sort_index FROM items WHERE id=%1").arg(c)), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned=0 AND sort_index=2")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned=0 AND sort_index=1")), 2);

    // Pinning keeps the clip's sort_index: a stays on 1 inside the pinned group.
    dm.MoveItemDown(p1);
    EXPECT_EQ(shown().mid(0, 2), (QStringList{"p2", "p1"}));
    dm.PinItem(a, true);
    EXPECT_EQ(scalar(QStringLiteral("SELECT pinned FROM items WHERE id=%1").arg(a)), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT sort_index FROM items WHERE id=%1").arg(a)), 1);
}

TEST_F(StoreTest, RetentionRemovesTheOldestUnpinnedOnly)
{
    struct Case {
        int unpinned, pinned, keep, remaining;
    };
    // Fields are unpinned, pinned, keep and remaining. Take 25 unpinned with keep 20: five go, and
    // 20 + 4 pinned leaves 24. A keep of 0 or a negative keep removes nothing, leaving 29.
    const QList<Case> cases = {{25, 4, 20, 24}, {25, 4, 0, 29}, {25, 4, -5, 29}, {20, 0, 20, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        dm.ClearAllItems();
        for (int i = 0; i < c.unpinned; ++i)
            insertAt(QStringLiteral("u%1").arg(i), false, QStringLiteral("2024-01-01T00:%1:00").arg(i, 2, 10, QLatin1Char('0')), -i);
        for (int i = 0; i < c.pinned; ++i)
            insertAt(QStringLiteral("p%1").arg(i), true, QStringLiteral("2023-01-01T00:00:00"), -i);
        // The oldest clip was moved to the top: it keeps its age and still goes.
        dm.FDConnection.exec(QStringLiteral("UPDATE items SET sort_index=-100 WHERE text='u0'"));
        dm.RemoveOldUnpinnedClipsKeepLast(c.keep);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), c.remaining);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned=1")), c.pinned);
        // Only the keep-20 case removes clips: u0 to u4 go, u0 despite its top place, so u5 is the
        // oldest left.
        if (c.keep == 20 && c.unpinned == 25) {
            EXPECT_EQ(texts(QStringLiteral("SELECT text FROM items WHERE pinned=0 ORDER BY created_at LIMIT 1")),
                      QStringList{"u5"});
        }
    }
}

TEST_F(StoreTest, EditsFollowTheirRules)
{
    dm.AddText(QStringLiteral("a"), QString(), true);
    dm.AddText(QStringLiteral("b"), QString(), false);
    const qint64 last = dm.NewestClipId();
    EXPECT_EQ(last, scalar(QStringLiteral("SELECT MAX(id) FROM items")));
    dm.ClearAllItems();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 0);
    EXPECT_EQ(dm.NewestClipId(), 0);
    // The empty clip is stored as one space, not as an empty string.
    dm.AddNewEmptyTextClip();
    const qint64 id = dm.NewestClipId();
    EXPECT_GT(id, last); // ids are never reused
    EXPECT_EQ(texts(QStringLiteral("SELECT text FROM items")), QStringList{" "});

    struct Hotkey {
        qint32 mods, vk;
        QString text;
        QStringList stored;
    };
    // Text is stored trimmed. A zero vk or zero mods clears all three columns to NULL rather than
    // storing half a hotkey.
    const QList<Hotkey> hotkeys = {
        {2, 0x4B, QStringLiteral("  Ctrl+K  "), {"2", "75", "Ctrl+K"}},
        {2, 0, QStringLiteral("Ctrl+"), {"<NULL>", "<NULL>", "<NULL>"}},
        {0, 0x4B, QStringLiteral("K"), {"<NULL>", "<NULL>", "<NULL>"}},
    };
    for (const Hotkey &h : hotkeys) {
        // Setting Ctrl+A first means each clearing case has a real hotkey to clear.
        dm.SetClipHotkey(id, 2, 0x41, QStringLiteral("Ctrl+A"));
        dm.SetClipHotkey(id, h.mods, h.vk, h.text);
        QStringList stored;
        for (const char *col : {"hotkey_mods", "hotkey_vk", "hotkey_text"})
            stored += texts(QStringLiteral("SELECT %1 FROM items WHERE id=%2").arg(QLatin1String(col)).arg(id));
        EXPECT_EQ(stored, h.stored) << h.text.toStdString();
    }

    // A title of only spaces is stored as an empty string, not as NULL.
    dm.RenameClip(id, QStringLiteral("   "));
    EXPECT_EQ(texts(QStringLiteral("SELECT title FROM items")), QStringList{""});
    dm.RenameClip(id, QStringLiteral("  Report  "));
    EXPECT_EQ(texts(QStringLiteral("SELECT title FROM items")), QStringList{"Report"});
}

TEST_F(StoreTest, FilterUsesLikeWithItsWildcards)
{
    dm.AddText(QStringLiteral("a1c"), QString(), false);
    dm.AddText(QStringLiteral("ABC"), QString(), true);
    dm.AddText(QStringLiteral("100% sure"), QString(), false);
    dm.AddClip(2, QStringLiteral("visible"), QStringLiteral("<span>x</span>"), "raw", {}, {}, {}, {}, {}, {}, false);
    auto filtered = [&](const QString &f) {
        QStringList out;
        for (auto q = dm.QueryItems(f); !q->eof(); q->next())
            out.append(q->field("text").asText());
        return out;
    };
    // With no filter, the pinned ABC comes first, then the unpinned clips newest first.
    EXPECT_EQ(filtered(QString()), (QStringList{"ABC", "visible", "100% sure", "a1c"}));
    // The underscore matches any one character, and the match ignores ASCII case, so ABC is found
    // as well as a1c.
    EXPECT_EQ(filtered(QStringLiteral("a_c")), (QStringList{"ABC", "a1c"}));
    // The user's % is not escaped: it acts as a wildcard, and "0%s" still matches "100% sure".
    EXPECT_EQ(filtered(QStringLiteral("0%s")), QStringList{"100% sure"});
    // The filter also looks at the html column: "span" appears only in the markup of the clip
    // whose text is "visible".
    EXPECT_EQ(filtered(QStringLiteral("span")), QStringList{"visible"});
    EXPECT_EQ(filtered(QStringLiteral(" abc")), QStringList{}); // not trimmed
}

TEST_F(StoreTest, InsertionWritesNullForMissingPayloadsAndAFixedTimeFormat)
{
    // A locale whose digits are not ASCII. created_at must still come out in the fixed ASCII form
    // checked below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    dm.AddText(QStringLiteral("t"), QString(), false);
    QLocale::setDefault(QLocale::c());
    // Payloads the call does not give are NULL. html alone is text, though AddText got a null
    // QString for it.
    EXPECT_EQ(texts(QStringLiteral("SELECT typeof(html_raw) || typeof(image) || typeof(image_raw) || typeof(rtf_raw) || "
                                   "typeof(title) || typeof(html) FROM items")),
              QStringList{"nullnullnullnullnulltext"});
    const QString created = texts(QStringLiteral("SELECT created_at FROM items")).value(0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(created).hasMatch())
        << created.toStdString();
    // SQLite's datetime() must be able to read the stored time, since retention orders by it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT datetime(created_at) IS NOT NULL FROM items")), 1);

    dm.AddClip(3, {}, {}, {}, {}, {}, {}, "png!", "raw!", QStringLiteral("PNG"), false);
    auto q = dm.QueryItems(QString());
    EXPECT_EQ(q->field("image").asBytes(), QByteArray("png!"));
    EXPECT_EQ(q->field("image_raw_format").asText(), QStringLiteral("PNG"));
}

// The peer prints each id only after its AddText has returned. Every printed id must therefore be
// found by another module after a SIGKILL.
TEST_F(StoreTest, AnInsertionThatReturnedSurvivesAKill)
{
    QProcess child;
    child.start(QStringLiteral(STORE_INSERT_PEER), {path});
    ASSERT_TRUE(child.waitForStarted(5000));
    QList<qint64> returned;
    // Reads until at least 25 ids have come, or a read waits longer than ten seconds.
    while (returned.size() < 25 && child.waitForReadyRead(10000)) {
        while (child.canReadLine())
            returned.append(child.readLine().trimmed().toLongLong());
    }
    ::kill(child.processId(), SIGKILL);
    child.waitForFinished(5000);
    ASSERT_GE(returned.size(), 25);

    TdmData other;
    other.ConnectDatabase(path);
    other.InitDatabase();
    for (qint64 id : returned) {
        TSqliteQuery q(other.FDConnection, QStringLiteral("SELECT COUNT(*) FROM items WHERE id=:id"));
        q.bindInt64(":id", id).open();
        EXPECT_EQ(q.field(0).asInt64(), 1) << id;
    }
}

const QString Marker = QStringLiteral("MARKER-7f3a9c-secret");

// Deletion through DeleteItem, and deletion through retention, must leave the marker in neither
// the database, the log nor the journal.
TEST_F(StoreTest, DeletedClipsLeaveNoTraceInTheFiles)
{
    const QString &marker = Marker;
    auto traces = [&] { return hasTrace(marker); };
    for (int i = 0; i < 30; ++i)
        dm.AddText(QStringLiteral("filler %1 ").arg(i) + QString(300, QLatin1Char('f')), QString(), false);
    dm.AddText(marker, QString(), false);
    ASSERT_TRUE(traces());
    dm.DeleteItem(dm.NewestClipId());
    EXPECT_FALSE(traces());

    // The retention deletion does not compact, yet leaves nothing readable.
    dm.FDConnection.exec(QStringLiteral("UPDATE items SET created_at='2030-01-01T00:00:00'"));
    dm.AddText(marker, QString(), false);
    dm.FDConnection.exec(QStringLiteral("UPDATE items SET created_at='2000-01-01T00:00:00' WHERE id=%1").arg(dm.FDConnection.lastInsertRowId()));
    ASSERT_TRUE(traces());
    dm.RemoveOldUnpinnedClipsKeepLast(30);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 30);
    // Scrubbed once the copies pause, beside the window.
    EXPECT_TRUE(testsupport::waitUntil([&] { return dm.ScrubsWaiting().isEmpty(); }));
    EXPECT_FALSE(traces());
}

TEST_F(StoreTest, ADeletionWhileAnotherProgramReadsLeavesNoTraceOnceItEnds)
{
    for (int i = 0; i < 30; ++i)
        dm.AddText(QStringLiteral("filler %1 ").arg(i) + QString(300, QLatin1Char('f')), QString(), false);
    dm.AddText(Marker, QString(), false);
    const qint64 secret = dm.NewestClipId();
    // The TRUNCATE checkpoint moves the marker into the main file and empties the log before the
    // reader starts.
    dm.FDConnection.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(hasTrace(Marker));

    // sqlite3 holds a read transaction: the log cannot be folded in.
    QProcess reader;
    reader.start(QStringLiteral("sqlite3"), {path});
    ASSERT_TRUE(reader.waitForStarted(5000));
    reader.write("BEGIN;\nSELECT 'reading ' || COUNT(*) FROM items;\n");
    // Waits until the reader's transaction has counted all 31 rows, so its snapshot is in place
    // before the deletion.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.peek(64).contains("reading 31"); }));
    QElapsedTimer deleting;
    deleting.start();
    dm.DeleteItem(secret);
    // The deletion must not block on the reader up to the busy timeout. It queues the file for a
    // later scrub instead.
    EXPECT_LT(deleting.elapsed(), TdmData::BusyTimeoutMs) << "the deletion waited for the reader";
    EXPECT_EQ(dm.ScrubsWaiting(), QStringList{path});

    reader.write("COMMIT;\n.quit\n");
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(5000));
    // Once the reader commits and quits, the scrub must succeed within five retry intervals.
    EXPECT_TRUE(testsupport::waitUntil([&] { return dm.ScrubsWaiting().isEmpty(); }, 5 * TdmData::ScrubRetryMs));
    EXPECT_FALSE(hasTrace(Marker));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 30);
}

} // namespace

// The filter's upper case: the short way for ASCII text gives exactly what
// the locale's rules give, Turkish and Azerbaijani included.
TEST(LocaleUpper, AgreesWithTheLocalesRules)
{
    // The cases include the dotted and dotless i, ß that grows to SS, a ligature, a titlecase
    // letter, Greek final sigma with accents, and i with a combining dot above.
    const QStringList texts = {QString(), QStringLiteral("abc xyz 123 !@#"), QStringLiteral("istanbul iI"),
                               QStringLiteral("Straße"), QStringLiteral("\uFB01le"), QStringLiteral("ǅemal"),
                               QStringLiteral("ςσ άέ"), QStringLiteral("i\u0307")};
    for (const char *name : {"en_US", "tr_TR", "az_AZ", "de_DE", "lt_LT", "el_GR", "C"}) {
        const QLocale locale(QString::fromLatin1(name));
        for (const QString &text : texts)
            EXPECT_EQ(LocaleUpper(locale, text), locale.toUpper(text)) << name << " " << text.toStdString();
    }
    // In Turkish a lowercase i must become the dotted capital İ.
    EXPECT_EQ(LocaleUpper(QLocale(QStringLiteral("tr_TR")), QStringLiteral("i")), QStringLiteral("\u0130"));
}

// The program's commits leave the log to a thread of its own (its sync
// held the window up to a second on a busy disk); the log still does not
// grow past what one fold leaves, and a long one is cut back once it
// starts over.
TEST_F(StoreTest, TheLogIsFoldedInByAThreadAndStaysShort)
{
    const QString wal = path + QStringLiteral("-wal");
    const QString text(20000, QLatin1Char('x'));
    // 400 clips of about 20000 characters each, so that a great many log frames are written.
    for (int i = 0; i < 400; ++i)
        dm.AddText(text + QString::number(i), QString(), false);
    // The bound is FoldLogFrames frames, with pages taken as 4096 bytes, plus 64 KiB of slack.
    const qint64 limit = TdmData::FoldLogFrames * 4096 + 64 * 1024;
    int added = 400;
    bool isShort = false;
    // Up to five more clips are added, each after any fold has finished. The loop ends at the
    // first time the log file is within the bound.
    while (added < 405 && !isShort) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !dm.FoldingLog(); }));
        dm.AddText(QStringLiteral("one more %1").arg(added++), QString(), false);
        isShort = QFileInfo(wal).size() <= limit;
    }
    EXPECT_TRUE(isShort) << QFileInfo(wal).size();
    // Every clip added along the way is stored.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM items")), added);
}
