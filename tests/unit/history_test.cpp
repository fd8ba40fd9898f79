// The history core without a window: the clip commands, the copies that
// arrive, the clipboard it gives clips back through, and what it tells the
// front ends. This program links the core without Qt Widgets.

#include "uClipArrival.h"
#include "uClipWatcher.h"
#include "uData.h"
#include "uHistory.h"
#include "uSqlite.h"

#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dm.ConnectDatabase(dir.filePath(QStringLiteral("clips.db")));
        dm.InitDatabase();
        history.CategoryOpened();
        history.OnChanged = [this] { ++changes; };
    }

    // Another program's copy, and the history at rest after it.
    void copy(const QString &text)
    {
        const qint64 before = dm.NewestClipId();
        const int told = changes;
        ASSERT_TRUE(cb.offerText(text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dm.NewestClipId() != before && changes > told; }, 5000)) << qPrintable(text);
    }

    QStringList texts(const QString &where = QString())
    {
        QStringList out;
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT text FROM items ") + where
                                            + QStringLiteral(" ORDER BY pinned DESC, sort_index ASC"));
        for (q.open(); !q.eof(); q.next())
            out.append(q.field(0).asText());
        return out;
    }

    QString clipboardText()
    {
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(cb.storedBytes(platform::CF_UNICODETEXT).constData()))
            .section(QChar(0), 0, 0);
    }

    QTemporaryDir dir;
    TdmData dm;
    platform::SimulatedClipboard cb;
    platform::SimulatedDesktop desktop;
    platform::SimulatedHotkeys hotkeys;
    THistory history{dm, {cb, desktop, desktop, hotkeys}};
    int changes = 0;
};

TEST_F(History, EveryClipCommandChangesTheStoreAndTellsTheFrontEndsOnce)
{
    for (const char *t : {"one", "two", "three"})
        dm.AddText(QString::fromLatin1(t), QString(), false);
    const auto idOf = [&](const char *text) {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id FROM items WHERE text=:t"));
        q.bindText(":t", QString::fromLatin1(text)).open();
        return q.eof() ? qint64(0) : q.field(0).asInt64();
    };
    const struct {
        const char *name;
        std::function<void()> command;
        QStringList shown;
    } steps[] = {
        {"pin", [&] { EXPECT_TRUE(history.PinClip(idOf("one"), true)); }, {"one", "three", "two"}},
        {"move down", [&] { history.MoveClipDown(idOf("three")); }, {"one", "two", "three"}},
        {"move up", [&] { history.MoveClipUp(idOf("three")); }, {"one", "three", "two"}},
        {"unpin", [&] { EXPECT_TRUE(history.PinClip(idOf("one"), false)); }, {"three", "two", "one"}},
        {"edit", [&] { history.EditClipText(idOf("two"), QStringLiteral("deux")); }, {"three", "deux", "one"}},
        {"add empty", [&] {
             const qint64 id = history.AddEmptyTextClip();
             EXPECT_EQ(id, dm.NewestClipId());
         }, {" ", "three", "deux", "one"}},
        {"delete", [&] { history.DeleteClip(idOf("three")); }, {" ", "deux", "one"}},
        {"clear", [&] { history.ClearAll(); }, {}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        const int before = changes;
        s.command();
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(texts(), s.shown);
    }
    // A missing clip is not pinned, and nothing is told.
    const int before = changes;
    EXPECT_FALSE(history.PinClip(987654, true));
    EXPECT_EQ(changes, before);

    dm.AddText(QStringLiteral("named"), QString(), false);
    history.RenameClip(idOf("named"), QStringLiteral("A name"));
    history.SetClipHotkey(idOf("named"), 2, 0x4B, QStringLiteral("Ctrl+K"));
    TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT title, hotkey_text FROM items WHERE text='named'"));
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asText(), QStringLiteral("A name"));
    EXPECT_EQ(q.field(1).asText(), QStringLiteral("Ctrl+K"));
}

TEST_F(History, CopiesAreStoredAndTheOldestRemovedAsTheOptionsSay)
{
    dm.AddText(QStringLiteral("kept, pinned"), QString(), true);
    THistory::TOptions options;
    options.AutomaticallyRemoveOldClips = true;
    options.KeepOnlyLastClips = 3;
    history.SetOptions(options);
    for (int i = 0; i < 5; ++i)
        copy(QStringLiteral("copy %1").arg(i));
    EXPECT_EQ(texts(), (QStringList{"kept, pinned", "copy 4", "copy 3", "copy 2"}));

    // Not recording: the next copy is not stored.
    options.Recording = false;
    history.SetOptions(options);
    EXPECT_FALSE(history.Watcher()->IsWatching());
    options.Recording = true;
    options.AutomaticallyRemoveOldClips = false;
    history.SetOptions(options);
    copy(QStringLiteral("copy 5"));
    copy(QStringLiteral("copy 6"));
    EXPECT_EQ(texts().size(), 6);
}

TEST_F(History, ACopiedClipIsNotRecordedAgainAndLeavesTheClipboardWhenDeleted)
{
    copy(QStringLiteral("secret"));
    copy(QStringLiteral("other"));
    const qint64 secret = dm.NewestClipId() - 1;
    ASSERT_TRUE(history.CopyClipToClipboard(secret));
    EXPECT_EQ(clipboardText(), QStringLiteral("secret"));
    EXPECT_FALSE(history.CopyClipToClipboard(0));
    EXPECT_FALSE(history.CopyClipToClipboard(987654));
    EXPECT_EQ(clipboardText(), QStringLiteral("secret"));

    history.DeleteClip(secret);
    EXPECT_TRUE(cb.storedBytes(platform::CF_UNICODETEXT).isEmpty());
    // A later copy is stored after whatever the program's own writes
    // caused: they made no clip.
    copy(QStringLiteral("marker"));
    EXPECT_EQ(texts(), (QStringList{"marker", "other"}));

    // Another program's content since is left where it is.
    ASSERT_TRUE(history.CopyClipToClipboard(dm.NewestClipId() - 1));
    copy(QStringLiteral("newer"));
    history.DeleteClip(dm.NewestClipId() - 2);
    EXPECT_EQ(clipboardText(), QStringLiteral("newer"));
    EXPECT_EQ(texts(), (QStringList{"newer", "marker"}));
}

} // namespace
