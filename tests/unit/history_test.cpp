// The history core without a window: the clip commands, the copies that
// arrive, the clipboard it gives clips back through, and what it tells the
// front ends. This program links the core without Qt Widgets.

#include "uClipArrival.h"
#include "uClipSearch.h"
#include "uClipWatcher.h"
#include "uData.h"
#include "uHistory.h"
#include "uHistoryQuery.h"
#include "uMarkupText.h"
#include "uSqlite.h"

#include "platform/cf_html.h"

#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets its own database file in a fresh temporary directory, a simulated clipboard,
// desktop and hotkeys, and a THistory wired to them. The counter `changes` goes up on every
// OnChanged notice, so a test can check that a command told the front ends exactly once.
class History : public ::testing::Test {
protected:
    // The store is connected and initialised before CategoryOpened, and OnChanged is hooked last,
    // so any notice raised while the history opens is not counted.
    void SetUp() override
    {
        // An invalid temporary directory would leave the database path meaningless, so SetUp stops
        // here and the test fails.
        ASSERT_TRUE(dir.isValid());
        dm.ConnectDatabase(dir.filePath(QStringLiteral("clips.db")));
        dm.InitDatabase();
        history.CategoryOpened();
        history.OnChanged = [this] { ++changes; };
    }

    // Another program's copy, and the history at rest after it.
    void copy(const QString &text)
    {
        // Waits for both a new newest id and a new notice, because checking only one could let the
        // caller's next assertion run before the arrival is both stored and reported. On timeout,
        // after 5000 ms, the offered text is printed with the failure.
        const qint64 before = dm.NewestClipId();
        const int told = changes;
        ASSERT_TRUE(cb.offerText(text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dm.NewestClipId() != before && changes > told; }, 5000)) << qPrintable(text);
    }

    // The `where` argument is pasted raw after "FROM items", so callers pass a whole clause such
    // as "WHERE pinned=1"; an empty one lists every row. Rows are ordered pinned first, then by
    // ascending sort_index, the order the list shows them in.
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
        // Reads the stored UTF-16 bytes of the Unicode text format and keeps only what comes
        // before the first NUL, so the terminator stored with the text is not part of the result.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(cb.storedBytes(platform::CF_UNICODETEXT).constData()))
            .section(QChar(0), 0, 0);
    }

    QTemporaryDir dir;
    TdmData dm;
    platform::SimulatedClipboard cb;
    platform::SimulatedDesktop desktop;
    platform::SimulatedHotkeys hotkeys;
    // Declared after dir, dm, cb, desktop and hotkeys, so it is built after them and destroyed
    // before them. The simulated desktop fills two of the four platform slots.
    THistory history{dm, {cb, desktop, desktop, hotkeys}};
    int changes = 0;
};

// The steps act on one shared history in sequence, so each expected list depends on the step
// before it. With "one", "two" and "three" added unpinned, the newest comes first: three, two,
// one. Pinning "one" lifts it to the top, and unpinning it sends it back below the others.
TEST_F(History, EveryClipCommandChangesTheStoreAndTellsTheFrontEndsOnce)
{
    for (const char *t : {"one", "two", "three"})
        dm.AddText(QString::fromLatin1(t), QString(), false);
    // Returns 0 when no row has the text. Texts are unique here, so the first row found is the
    // clip.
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
             // The new empty clip must be the newest, and it is listed first as a single space, as
             // the step's expected list shows.
             const qint64 id = history.AddEmptyTextClip();
             EXPECT_EQ(id, dm.NewestClipId());
         }, {" ", "three", "deux", "one"}},
        {"delete", [&] { history.DeleteClip(idOf("three")); }, {" ", "deux", "one"}},
        {"clear", [&] { history.ClearAll(); }, {}},
    };
    // SCOPED_TRACE adds the step's name to any failure, and each step must raise exactly one
    // notice.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        const int before = changes;
        s.command();
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(texts(), s.shown);
    }
    // A missing clip is not pinned, and nothing is told.
    const int before = changes;
    // 987654 is an id no row has, so PinClip reports false and raises no notice.
    EXPECT_FALSE(history.PinClip(987654, true));
    EXPECT_EQ(changes, before);

    // Renaming and setting a hotkey are checked only by what the row stores, the title and the
    // hotkey's display text. Their notices are not counted.
    dm.AddText(QStringLiteral("named"), QString(), false);
    history.RenameClip(idOf("named"), QStringLiteral("A name"));
    history.SetClipHotkey(idOf("named"), 2, 0x4B, QStringLiteral("Ctrl+K"));
    TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT title, hotkey_text FROM items WHERE text='named'"));
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asText(), QStringLiteral("A name"));
    EXPECT_EQ(q.field(1).asText(), QStringLiteral("Ctrl+K"));
}

// With a limit of 3 and five copies, only copies 4, 3 and 2 remain, and the pinned clip is kept on
// top of them. The pinned clip is therefore not one of the three.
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
    // The test checks that the watcher has stopped instead of offering a copy, because copy()
    // waits for a new clip and would fail by timeout.
    history.SetOptions(options);
    EXPECT_FALSE(history.Watcher()->IsWatching());
    options.Recording = true;
    // `options` still holds KeepOnlyLastClips = 3, but with removal off the two new copies raise
    // the count from 4 to 6.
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
    // The test takes ids as handed out one apart, so the clip before "other" is the newest minus
    // one.
    const qint64 secret = dm.NewestClipId() - 1;
    ASSERT_TRUE(history.CopyClipToClipboard(secret));
    EXPECT_EQ(clipboardText(), QStringLiteral("secret"));
    // Both id 0 and an id no row has are refused, and the clipboard keeps "secret".
    EXPECT_FALSE(history.CopyClipToClipboard(0));
    EXPECT_FALSE(history.CopyClipToClipboard(987654));
    EXPECT_EQ(clipboardText(), QStringLiteral("secret"));

    // "secret" is still the clipboard's content, so deleting its clip empties the Unicode text
    // format.
    history.DeleteClip(secret);
    EXPECT_TRUE(cb.storedBytes(platform::CF_UNICODETEXT).isEmpty());
    // A later copy is stored after whatever the program's own writes
    // caused: they made no clip.
    copy(QStringLiteral("marker"));
    // Neither the program's own write of "secret" nor the emptying added a clip: only "marker" and
    // "other" are listed.
    EXPECT_EQ(texts(), (QStringList{"marker", "other"}));

    // Another program's content since is left where it is.
    ASSERT_TRUE(history.CopyClipToClipboard(dm.NewestClipId() - 1));
    copy(QStringLiteral("newer"));
    // After "newer", newest minus two is "other". Another program has replaced it on the clipboard
    // since, so deleting its clip leaves "newer" in place.
    history.DeleteClip(dm.NewestClipId() - 2);
    EXPECT_EQ(clipboardText(), QStringLiteral("newer"));
    EXPECT_EQ(texts(), (QStringList{"newer", "marker"}));
}


TEST_F(History, APasteTypesTheKeysOfTheTargetsProgramAndGivesShiftInsertThePrimarySelection)
{
    using platform::KeyInput;
    using platform::VK_CONTROL;
    using platform::VK_SHIFT;
    const quint32 V = 0x56, Insert = 0x2D;
    // Each sequence presses its modifiers, presses and releases the key, then releases the
    // modifiers in reverse order.
    const QList<KeyInput> ctrlV = {{VK_CONTROL, false}, {V, false}, {V, true}, {VK_CONTROL, true}};
    const QList<KeyInput> ctrlShiftV = {{VK_CONTROL, false}, {VK_SHIFT, false}, {V, false},
                                        {V, true},           {VK_SHIFT, true},   {VK_CONTROL, true}};
    const QList<KeyInput> shiftInsert = {{VK_SHIFT, false}, {Insert, false}, {Insert, true}, {VK_SHIFT, true}};

    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile ini(settings);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The [paste] section maps a window class name to the keys to type. Here it overrides the
    // default for kate and for urxvt.
    ini.write("[paste]\r\nkate=ctrl+shift+v\r\nurxvt=ctrl+v\r\n");
    ini.close();
    // Starting from the current options keeps every other setting as it was. Only the settings
    // file changes.
    THistory::TOptions options = history.Options();
    options.SettingsFile = settings;
    history.SetOptions(options);

    const struct {
        const char *name;
        platform::WindowClass windowClass;
        QList<KeyInput> typed;
        bool onPrimary;
    } cases[] = {
        {"xterm", {"xterm", "XTerm"}, shiftInsert, true},
        {"a VTE terminal", {"sakura", "Sakura"}, ctrlShiftV, false},
        {"an editor", {"gedit", "Gedit"}, ctrlV, false},
        {"a program the settings name", {"kate", "kate"}, ctrlShiftV, false},
        {"a terminal the settings give Ctrl+V", {"urxvt", "URxvt"}, ctrlV, false},
        {"a window the desktop says nothing of", {}, ctrlV, false},
    };
    // Every case gets a new handle from 101 on, so a class set for an earlier case cannot carry
    // over to the next.
    platform::WindowHandle window = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("echo %1").arg(c.name);
        copy(text);
        // Saved so the cases not marked onPrimary can check that the primary selection is left
        // untouched.
        const QString primaryBefore = cb.primarySelection();
        desktop.addWindow(++window);
        desktop.setWindowClass(window, c.windowClass);
        desktop.setForeground(window);
        const qsizetype sent = desktop.sentInputs().size();
        ASSERT_TRUE(history.PasteClip(dm.NewestClipId()));
        // The keys arrive some time after PasteClip returns, so the test waits up to 5 s for a new
        // batch and then checks the last one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.sentInputs().size() > sent; }, 5000));
        EXPECT_EQ(desktop.sentInputs().last().inputs, c.typed);
        EXPECT_EQ(desktop.sentInputs().last().focus, window);
        // Only xterm, pasted with Shift+Insert, gets the text as its primary selection. Every case
        // also gets it as clipboard text.
        EXPECT_EQ(cb.primarySelection(), c.onPrimary ? text : primaryBefore);
        EXPECT_EQ(clipboardText(), text);
    }
}


TEST_F(History, TheClipsAreListedAsTheListShowsThemAndFilteredByItsRule)
{
    dm.AddText(QStringLiteral("alpha\tone\nline"), QString(), false);
    dm.AddText(QStringLiteral("Beta"), QString(), true);
    dm.AddText(QStringLiteral("gamma ALPHA"), QString(), false);
    // Despite its name, this collects captions, not ids.
    const auto ids = [](const QVector<TClipListing> &clips) {
        QStringList out;
        for (const TClipListing &c : clips)
            out.append(c.Caption);
        return out;
    };
    // The second argument filters by text and the third limits the count, where -1 means no limit.
    // "Beta" is pinned, so it is listed first even though it is not the newest.
    const QVector<TClipListing> all = ListClips(dm, QString(), -1);
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(all[0].Caption.endsWith(QStringLiteral("Beta")));
    EXPECT_TRUE(all[0].Pinned);
    EXPECT_EQ(all[0].Kind, QStringLiteral("text"));
    EXPECT_EQ(all[0].Formats, QStringList{"text"});
    EXPECT_TRUE(all[0].CreatedAt.isValid());
    // "alpha" matches both "alpha\tone\nline" and "gamma ALPHA", ignoring case. The filtered list
    // keeps the full list's order: "gamma ALPHA" first as the newer clip.
    EXPECT_EQ(ids(ListClips(dm, QStringLiteral("alpha"), -1)), (QStringList{all[1].Caption, all[2].Caption}));
    EXPECT_EQ(ListClips(dm, QStringLiteral("alpha"), 1).size(), 1);
    EXPECT_EQ(ListClips(dm, QString(), 2).size(), 2);
    EXPECT_TRUE(ListClips(dm, QStringLiteral("nowhere"), -1).isEmpty());
}

TEST_F(History, AClipIsGivenInEachOfItsFormsAndMadeFromBytesOfOne)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    const struct {
        const char *form;
        QByteArray bytes;
        // A failing case expects no clip, and the refusal text must contain this word.
        const char *problem; // a word of the refusal, or nullptr
    } cases[] = {
        {"", "plain \xE2\x82\xAC text", nullptr},
        {"text", "line\nline", nullptr},
        {"html", "<b>bold</b>", nullptr},
        {"rtf", "{\\rtf1\\ansi caf\\'e9}", nullptr},
        {"image", jpeg, nullptr},
        {"text", QByteArray("\xFF\xFEbinary\0", 10), "UTF-8"},
        {"text", QByteArray("a\0b", 3), "UTF-8"},
        {"text", "", "empty"},
        {"rtf", "not rtf", "RTF"},
        {"image", "not an image", "image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        QString problem;
        // An empty form is accepted like text, and its bytes come back unchanged when read in the
        // same empty form.
        const std::optional<TCapturedClip> clip = ClipFromBytes(c.bytes, QString::fromLatin1(c.form), &problem);
        if (c.problem) {
            EXPECT_FALSE(clip.has_value());
            EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << qPrintable(problem);
            continue;
        }
        ASSERT_TRUE(clip.has_value()) << qPrintable(problem);
        // Each accepted clip is stored, then read back as the newest clip in the form it was given
        // in.
        history.HandleNewClip(*clip);
        const TClipContent got = ClipContent(dm, dm.NewestClipId(), QString::fromLatin1(c.form));
        ASSERT_TRUE(got.Found);
        ASSERT_TRUE(got.Bytes.has_value());
        if (QByteArray(c.form) == "image") {
            // Stored as PNG; the JPEG's red survives its compression.
            EXPECT_TRUE(got.Bytes->startsWith("\x89PNG"));
            // JPEG is lossy, so the test checks for a roughly red pixel, not the exact colour.
            const QColor pixel = QImage::fromData(*got.Bytes).pixelColor(1, 1);
            EXPECT_GT(pixel.red(), 200);
            EXPECT_LT(pixel.green(), 60);
        }
        else
            EXPECT_EQ(*got.Bytes, c.bytes);
    }
    // Markup comes with its words.
    const std::optional<TCapturedClip> html = ClipFromBytes("<h1>Title</h1><p>para &amp; more</p>", QStringLiteral("html"), nullptr);
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(html->Text, QStringLiteral("Title\npara & more"));
    EXPECT_EQ(html->Kind, ckHtml);
    // A form the clip lacks, and a clip that is not there.
    EXPECT_FALSE(ClipContent(dm, dm.NewestClipId(), QStringLiteral("text")).Bytes.has_value());
    EXPECT_FALSE(ClipContent(dm, 987654, QString()).Found);
    // A file list stored with CRLF separators comes back in the default form with plain newlines:
    // "/tmp/a b\r\n/tmp/c\r\n" becomes "/tmp/a b\n/tmp/c\n".
    dm.AddClip(ckFiles, QString(), QString(), {}, QString(), {}, QStringLiteral("/tmp/a b\r\n/tmp/c\r\n"), {}, {}, QString(), false);
    EXPECT_EQ(*ClipContent(dm, dm.NewestClipId(), QString()).Bytes, QByteArray("/tmp/a b\n/tmp/c\n"));
}

TEST_F(History, AClipCopiedAsMarkupAloneIsListedFoundAndGivenBackAsItsWords)
{
    // Copies of RTF alone and of HTML alone, as word processors and some
    // browsers make them.
    const platform::FormatId rtfFormat = cb.registerFormat(QStringLiteral("Rich Text Format"));
    const platform::FormatId htmlFormat = cb.registerFormat(QStringLiteral("HTML Format"));
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\b Quarterly report\\b0\\par "
                           "Sales rose by a third.\\par}";
    const QByteArray html = platform::buildCfHtml("<h1>Weekly digest</h1><p>Caf&eacute; opens</p>");
    const auto offer = [&](platform::FormatId format, const QByteArray &bytes) {
        const qint64 before = dm.NewestClipId();
        // A single format is offered, the way another program would offer it, and the wait ends as
        // soon as a new clip appears.
        EXPECT_TRUE(cb.offerAsOtherProgram({{format, bytes}}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dm.NewestClipId() != before; }, 5000));
        return dm.NewestClipId();
    };
    const qint64 rtfId = offer(rtfFormat, rtf);
    const qint64 htmlId = offer(htmlFormat, html);
    // Stored as the clipboard gave them.
    EXPECT_EQ(texts(), (QStringList{QString(), QString()}));
    const QString rtfWords = QStringLiteral("Quarterly report\nSales rose by a third.\n");
    const QString htmlWords = QStringLiteral("Weekly digest\nCaf\u00E9 opens");

    // Back on the clipboard with the words as text too, or as text alone.
    const struct {
        qint64 id;
        platform::FormatId format;
        QByteArray markup;
        QString words;
    } clips[] = {{rtfId, rtfFormat, rtf, rtfWords}, {htmlId, htmlFormat, html, htmlWords}};
    for (const auto &c : clips) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(history.CopyClipToClipboard(c.id));
        // The extracted words go on the clipboard as Unicode text ahead of the markup, which is
        // written back byte for byte.
        EXPECT_EQ(cb.formatsInOrder(), (QList<platform::FormatId>{platform::CF_UNICODETEXT, c.format}));
        EXPECT_EQ(clipboardText(), c.words);
        EXPECT_EQ(cb.storedBytes(c.format), c.markup);
        EXPECT_EQ(*ClipContent(dm, c.id, QStringLiteral("text")).Bytes, c.words.toUtf8());
    }
    // A fresh TOptions, so every setting except PasteAsPlainText is back to its default, and the
    // RTF clip is offered as text alone.
    THistory::TOptions plain;
    plain.PasteAsPlainText = true;
    history.SetOptions(plain);
    ASSERT_TRUE(history.CopyClipToClipboard(rtfId));
    EXPECT_EQ(cb.formatsInOrder(), QList<platform::FormatId>{platform::CF_UNICODETEXT});
    EXPECT_EQ(clipboardText(), rtfWords);

    // Listed and found by their words, with the index and, in a file of an
    // earlier version (no index, nothing kept) opened only for reading, by
    // reading the clips.
    const auto captions = [](const QVector<TClipListing> &clips) {
        QStringList out;
        for (const TClipListing &c : clips)
            out.append(c.Caption);
        return out;
    };
    const QStringList expected = {QStringLiteral("Weekly digest Caf\u00E9 opens"),
                                  QStringLiteral("Quarterly report Sales rose by a third.")};
    // The search ignores case, matches the accented word, and finds neither RTF control words such
    // as "fonttbl" nor CF_HTML header names such as "StartHTML". Only the words are searched, not
    // the markup.
    const auto check = [&](TdmData &data) {
        EXPECT_EQ(captions(ListClips(data, QString(), -1)), expected);
        EXPECT_EQ(captions(ListClips(data, QStringLiteral("sales rose"), -1)), QStringList{expected[1]});
        EXPECT_EQ(captions(ListClips(data, QStringLiteral("caf\u00E9"), -1)), QStringList{expected[0]});
        EXPECT_TRUE(ListClips(data, QStringLiteral("fonttbl"), -1).isEmpty());
        EXPECT_TRUE(ListClips(data, QStringLiteral("StartHTML"), -1).isEmpty());
    };
    // The index is brought up to date first, so the first check goes through it.
    dm.FinishSearchWork();
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("SALES ROSE")));
    {
        SCOPED_TRACE("the index");
        check(dm);
    }
    const QString path = dm.FDConnection.path();
    // Dropping the index's tables leaves a file a reader cannot ask, so ListClips must read the
    // clips themselves and still give the same answers.
    dm.FDConnection.exec(QString::fromLatin1(TClipSearch::DropSql));
    dm.CloseDatabase();
    TdmData reader;
    reader.OpenForReading(path);
    ASSERT_FALSE(reader.Search().CanAnswer(QStringLiteral("SALES ROSE")));
    {
        SCOPED_TRACE("an earlier version's file, read");
        check(reader);
    }
}

TEST_F(History, TheMarkupOfAClipFetchesNothingItNames)
{
    // A picture named by the markup is a pipe here: reading it would block
    // until this test's other thread opens it for writing, and that tells.
    const QString fifo = dir.filePath(QStringLiteral("picture"));
    // Mode 0600 limits the pipe to its owner. A failed mkfifo stops the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray markup = "<body background=\"" + QFile::encodeName(fifo) + "\"><p style=\"background-image: url("
        + QFile::encodeName(fifo) + ")\">words</p></body>";
    const std::function<QString()> readers[] = {
        [&] { return ClipFromBytes(markup, QStringLiteral("html"), nullptr)->Text; },
        [&] { return ClipMarkupText(platform::buildCfHtml(markup), {}).Text; },
    };
    for (const auto &read : readers) {
        // Fresh flags for each reader, since the previous writer thread has already been joined.
        std::atomic<bool> done{false}, openedWhileReading{false};
        // The writer's open blocks until someone opens the pipe for reading. If the code under
        // test does so, the open returns while `done` is still false.
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            openedWhileReading = !done;
            if (fd >= 0)
                ::close(fd);
        });
        EXPECT_EQ(read(), QStringLiteral("words"));
        // `done` is set before the main thread's own open, so a writer released by that open
        // records false.
        done = true;
        // Lets the writer's open return when nobody read the pipe.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (fd >= 0)
            ::close(fd);
        EXPECT_FALSE(openedWhileReading);
    }
}

// Clips i = 0, 7, …, 294 hold "needle": that is 294 / 7 + 1 = 43 clips.
TEST_F(History, AReaderBesideTheProgramAsksTheIndexOnlyWhenItIsWholeAndUpToDate)
{
    for (int i = 0; i < 300; ++i)
        dm.AddText(QStringLiteral("clip %1 %2").arg(i).arg(i % 7 == 0 ? QStringLiteral("needle") : QStringLiteral("hay")), QString(), false);
    dm.FinishSearchWork();
    ASSERT_TRUE(dm.Search().Ready());
    const QVector<TClipListing> expected = ListClips(dm, QStringLiteral("needle"), -1);
    ASSERT_EQ(expected.size(), 43);
    const auto idsOf = [](const QVector<TClipListing> &clips) {
        QVector<qint64> ids;
        for (const TClipListing &c : clips)
            ids.append(c.Id);
        return ids;
    };
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        TdmData reader;
        // The index is answered from only when the second argument is true. Either way, the
        // listing gives the same ids in the same order.
        reader.OpenForReading(dm.FDConnection.path(), trusted);
        EXPECT_EQ(reader.Search().CanAnswer(QStringLiteral("NEEDLE")), trusted);
        EXPECT_EQ(idsOf(ListClips(reader, QStringLiteral("needle"), -1)), idsOf(expected));
    }
    // A change the index has not caught up with: the reader reads the clips.
    TSqliteConnection other;
    // This second connection writes straight to the table, bypassing dm, so the index is not
    // updated. "clip 1 hay" becomes a needle clip, making 44.
    other.open(dm.FDConnection.path());
    other.exec(QStringLiteral("UPDATE items SET text='clip x needle' WHERE text='clip 1 hay'"));
    TdmData reader;
    reader.OpenForReading(dm.FDConnection.path(), true);
    // Even with the second argument true, a reader does not use an index that lags behind the
    // table, and by reading the clips it finds all 44.
    EXPECT_FALSE(reader.Search().CanAnswer(QStringLiteral("NEEDLE")));
    EXPECT_EQ(ListClips(reader, QStringLiteral("needle"), -1).size(), 44);
}

} // namespace
