// Two machines' histories kept in step through one shared folder (here the
// same folder on one disk, as a file synchroniser would keep it on both):
// what is copied, renamed, pinned, moved, edited, given a hotkey, deleted or
// cleared on one is so on the other after their rounds; a deleted clip's
// text is gone from the other's database and from every outbox; an apply
// cut short and started again leaves no clip twice.

#include "uData.h"
#include "uHistory.h"
#include "uSqlite.h"
#include "uSyncEngine.h"

#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

struct Machine {
    explicit Machine(const QString &name, const QString &folder) : device(name)
    {
        dm.ConnectDatabase(dir.filePath(QStringLiteral("Default Category.db")));
        dm.InitDatabase();
        history.OnChanged = [this] { ++changes; };
        start(folder);
    }
    void start(const QString &folder)
    {
        engine = std::make_unique<TSyncEngine>(history, dir.path());
        history.OnCategoryOpened = [this] { engine->CategoryOpened(); };
        history.OnBeforeClearAll = [this] { engine->BeforeClearAll(); };
        engine->OnProblem = [this](const QString &p) { problems.append(p); };
        engine->Configure({folder, {QStringLiteral("Default Category")}, device});
    }
    void copy(const QString &text)
    {
        const qint64 before = dm.NewestClipId();
        ASSERT_TRUE(cb.offerText(text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dm.NewestClipId() != before; }, 5000)) << qPrintable(text);
    }
    // The list as shown: "text|title|pinned|hotkey" from the top.
    QStringList list()
    {
        QStringList out;
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT text, title, pinned, hotkey_text FROM items "
                                                       "ORDER BY pinned DESC, sort_index ASC, datetime(created_at) DESC, id DESC"));
        for (q.open(); !q.eof(); q.next())
            out.append(QStringLiteral("%1|%2|%3|%4")
                           .arg(q.field(0).asText(), q.field(1).asText(), QString::number(q.field(2).asInt64()),
                                q.field(3).asText()));
        return out;
    }
    qint64 id(const QString &text)
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id FROM items WHERE text=:t"));
        q.bindText(":t", text).open();
        return q.eof() ? 0 : q.field(0).asInt64();
    }

    QString device;
    QTemporaryDir dir;
    TdmData dm;
    platform::SimulatedClipboard cb;
    platform::SimulatedDesktop desktop;
    platform::SimulatedHotkeys hotkeys;
    THistory history{dm, {cb, desktop, desktop, hotkeys}};
    std::unique_ptr<TSyncEngine> engine;
    QStringList problems;
    int changes = 0;
};

class SyncEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared.isValid());
        ::chmod(QFile::encodeName(shared.path()).constData(), 0700);
        a = std::make_unique<Machine>(QStringLiteral("desk"), shared.path());
        b = std::make_unique<Machine>(QStringLiteral("laptop"), shared.path());
    }
    // Both publish and apply until neither has anything left.
    void exchange()
    {
        for (int i = 0; i < 3; ++i) {
            a->engine->RoundsUntilIdle();
            b->engine->RoundsUntilIdle();
        }
    }
    // Whether any file of the folder, or of a machine's data, holds the bytes.
    static bool anyFileHolds(const QString &dir, const QByteArray &bytes)
    {
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes))
                return true;
        }
        return false;
    }

    QTemporaryDir shared;
    std::unique_ptr<Machine> a, b;
};

TEST_F(SyncEngine, EveryKindOfChangeOnOneMachineIsOnTheOther)
{
    a->copy(QStringLiteral("first"));
    a->copy(QStringLiteral("second"));
    b->copy(QStringLiteral("from the laptop"));
    exchange();
    EXPECT_EQ(a->list(), b->list());
    EXPECT_EQ(a->list().size(), 3);
    EXPECT_TRUE(a->problems.isEmpty() && b->problems.isEmpty()) << a->problems.join('\n').toStdString()
                                                                << b->problems.join('\n').toStdString();

    b->history.RenameClip(b->id(QStringLiteral("first")), QStringLiteral("renamed on the laptop"));
    a->history.PinClip(a->id(QStringLiteral("second")), true);
    a->history.EditClipText(a->id(QStringLiteral("from the laptop")), QStringLiteral("edited on the desk"));
    a->history.MoveClipDown(a->id(QStringLiteral("first")));
    b->history.SetClipHotkey(b->id(QStringLiteral("first")), 2, 0x31, QStringLiteral("Ctrl+1"));
    exchange();
    EXPECT_EQ(a->list(), b->list());
    EXPECT_EQ(b->list(), QStringList({"second||1|", "edited on the desk||0|", "first|renamed on the laptop|0|Ctrl+1"}));
    EXPECT_GT(b->changes, 0) << "the laptop's window was not told";
}

TEST_F(SyncEngine, ADeletionLeavesTheTextNowhere)
{
    a->copy(QStringLiteral("kept"));
    a->copy(QStringLiteral("a secret to delete"));
    exchange();
    ASSERT_NE(b->id(QStringLiteral("a secret to delete")), 0);
    b->history.DeleteClip(b->id(QStringLiteral("a secret to delete")));
    exchange();
    EXPECT_EQ(a->list(), QStringList({"kept||0|"}));
    EXPECT_EQ(b->list(), QStringList({"kept||0|"}));
    const QByteArray secret = QStringLiteral("a secret to delete").toUtf8();
    EXPECT_FALSE(anyFileHolds(shared.path(), secret)) << "an outbox still holds the deleted text";
    EXPECT_FALSE(anyFileHolds(a->dir.path(), secret)) << "the desk's files still hold the deleted text";
    EXPECT_FALSE(anyFileHolds(b->dir.path(), secret)) << "the laptop's files still hold the deleted text";
}

TEST_F(SyncEngine, ClearAllEndsWhatItsMachineHadAndSparesACopyItHadNot)
{
    a->copy(QStringLiteral("one"));
    a->copy(QStringLiteral("two"));
    exchange();
    b->copy(QStringLiteral("made on the laptop meanwhile"));
    a->history.ClearAll();
    exchange();
    EXPECT_EQ(a->list(), QStringList({"made on the laptop meanwhile||0|"}));
    EXPECT_EQ(b->list(), a->list());
    EXPECT_FALSE(anyFileHolds(shared.path(), "\"one\"")) << "a cleared clip stayed in an outbox";
}

TEST_F(SyncEngine, AHotkeyHeldHereStaysWithItsClip)
{
    a->copy(QStringLiteral("desk's clip"));
    b->copy(QStringLiteral("laptop's clip"));
    b->history.SetClipHotkey(b->id(QStringLiteral("laptop's clip")), 2, 0x31, QStringLiteral("Ctrl+1"));
    exchange();
    a->history.SetClipHotkey(a->id(QStringLiteral("desk's clip")), 2, 0x31, QStringLiteral("Ctrl+1"));
    exchange();
    // On the desk the combination went to its own clip last; on the laptop
    // its clip keeps it.
    EXPECT_TRUE(b->list().contains(QStringLiteral("laptop's clip||0|Ctrl+1"))) << b->list().join('\n').toStdString();
    EXPECT_TRUE(b->list().contains(QStringLiteral("desk's clip||0|"))) << b->list().join('\n').toStdString();
}

TEST_F(SyncEngine, AnApplyCutShortAndStartedAgainLeavesNoClipTwice)
{
    for (int i = 0; i < 1500; ++i)
        a->dm.AddText(QStringLiteral("clip %1").arg(i), QString(), false);
    a->engine->RoundsUntilIdle();
    // The laptop applies a slice, then ends as if killed (rounds run by
    // hand, with no event loop between them to run more).
    QElapsedTimer clock;
    clock.start();
    while (b->list().isEmpty() && clock.elapsed() < 10000)
        if (b->engine->Round())
            QThread::msleep(1);
    const int partly = b->list().size();
    EXPECT_TRUE(b->problems.isEmpty()) << b->problems.join('\n').toStdString();
    EXPECT_GT(partly, 0);
    EXPECT_LT(partly, 1500);
    b->engine.reset();
    b->start(shared.path());
    b->engine->RoundsUntilIdle();
    EXPECT_EQ(b->list().size(), 1500);
    EXPECT_EQ(b->list(), a->list());
}

} // namespace
