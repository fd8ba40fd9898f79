// The main window and the settings dialog on the offscreen platform, over
// the simulated clipboard and value store.

#include "platform/ini_file.h"
#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "platform/simulated/simulated_value_store.h"
#include "platform/dropfiles.h"
#include "main_window_fixture.h"
#include "uClipArrival.h"
#include "platform/qt/ini_value_store.h"
#include "test_support.h"
#include "uClipListModel.h"
#include "uClipListView.h"
#include "uClipWatcher.h"
#include "uData.h"
#include "uHotkeyEdit.h"
#include "uMain.h"
#include "uSettings.h"
#include "uUtils.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QClipboard>
#include <QApplication>
#include <QMessageBox>
#include <QComboBox>
#include <QLabel>
#include <QImage>
#include <QMap>
#include <QPixmap>

#include <sys/stat.h>
#include <QDir>
#include <QScopeGuard>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace platform;
using testsupport::utf16z;

namespace {

using MainWindow = MainWindowFixture;

TEST_F(MainWindow, ArrivalStoresAndTrimsToTheKeepCount)
{
    struct Case {
        const char *keep;
        int copies;
        int expectedRows;
    };
    // 3 pinned clips are stored first in each case.
    const QList<Case> cases = {{"20", 21, 23}, {" 5 ", 8, 8}, {"abc", 8, 11}, {"0", 8, 11}, {"-5", 8, 11}};
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        dm.ClearAllItems();
        for (int i = 0; i < 3; ++i)
            dm.AddText(QStringLiteral("pinned %1").arg(i), QString(), true);
        frmSettings->chAutomaticallyRemoveOldClips->setChecked(true);
        frmSettings->edtKeepOnlyLast_Clips->setText(QString::fromLatin1(c.keep));
        for (int i = 0; i < c.copies; ++i)
            copy(QStringLiteral("clip %1").arg(serial++));
        EXPECT_EQ(count(), c.expectedRows);
        EXPECT_EQ(count(QStringLiteral("WHERE pinned=1")), 3);
        EXPECT_EQ(frmMain->ListModel()->rowCount(), c.expectedRows);
    }
}

TEST_F(MainWindow, FilterMatchesTextsAndMarkup)
{
    dm.AddText(QStringLiteral("xabcx"), QString(), false);
    dm.AddClip(2, QStringLiteral("visible words"), QStringLiteral("<span>visible words</span>"), "raw", {}, {}, {}, {},
               {}, {}, false);
    dm.AddText(QStringLiteral("other"), QString(), false);
    frmMain->RefreshClipList();
    struct Case {
        const char *filter;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"ABC", {"xabcx"}},
        {"   ", {"other", "visible words", "xabcx"}},
        {"span", {"visible words"}},
        {"nothing", {}},
    };
    for (const Case &c : cases) {
        frmMain->edtFilter->setText(QString::fromLatin1(c.filter));
        EXPECT_EQ(rows(), c.expected) << c.filter;
    }
}

TEST_F(MainWindow, TheFilterFindsAClipByItsHotkeyAlone)
{
    copy(QStringLiteral("first"));
    const qint64 first = dm.NewestClipId();
    copy(QStringLiteral("second"));
    dm.SetClipHotkey(first, 2, 0x51, QStringLiteral("Ctrl+Q"));
    frmMain->RefreshClipList();
    dm.FinishSearchWork();
    // Through the index: by trigrams, and by the trigrams starting with two characters.
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("CTRL+Q")));
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("+Q")));
    for (const char *filter : {"ctrl+q", "L+Q", "+q"}) {
        frmMain->edtFilter->setText(QString::fromLatin1(filter));
        frmMain->ListModel()->FinishFilter();
        EXPECT_EQ(rows(), QStringList{QStringLiteral("first")}) << filter;
    }
}

TEST_F(MainWindow, TheFilterFindsWhatLiesDeepInALongText)
{
    // The list keeps only the beginning of a long text; the rest is searched
    // in the store, across the pieces it is read in.
    const QString deep = QString(LongTextChars + 5000, QLatin1Char('a')) + QStringLiteral("Stra\u00DFe deep")
        + QString(600 * 1024, QLatin1Char('b')) + QStringLiteral(" at the end");
    copy(deep);
    dm.RenameClip(dm.NewestClipId(), QStringLiteral("Titled"));
    copy(QStringLiteral("short one"));
    const struct {
        const char *filter;
        QStringList expected;
    } cases[] = {
        {"strasse deep", {"Titled"}}, // upper-cased by the locale's rules: \u00DF is SS
        {"AT THE END", {"Titled"}},
        {"titled aaa", {"Titled"}}, // across the title and the text
        {"bbbb at", {"Titled"}},
        {"short", {"short one"}},
        {"nowhere", {}},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &c : cases) {
            frmMain->edtFilter->setText(QString::fromUtf8(c.filter));
            // The first rows show at once and the rest is read on in the
            // background: on a loaded machine the long text is not reached at once.
            frmMain->ListModel()->FinishFilter();
            EXPECT_EQ(rows(), c.expected) << c.filter << (pass ? " after a restart" : "");
        }
        frmMain->edtFilter->clear();
        // Read whole at start-up rather than clip by clip.
        stop();
        start();
    }
}

TEST_F(MainWindow, OnlyTheUsersSelectionWritesTheClipboardAndTheTipShowsOnce)
{
    testsupport::MessageBoxAnswerer &answerer = okToEverything;
    copy(QStringLiteral("first"));
    copy(QStringLiteral("second"));
    // Rebuilds selected a row without writing: the clipboard holds what the other program put there.
    EXPECT_EQ(frmMain->SelectedClipId(), dm.NewestClipId() - 1);
    const int changes = cb.changeCount();
    frmMain->RefreshClipList();
    EXPECT_EQ(cb.changeCount(), changes);

    // Clicking the row that is already selected changes nothing.
    userSelect(1);
    EXPECT_EQ(cb.changeCount(), changes);
    userSelect(0);
    EXPECT_EQ(clipboardText(), QStringLiteral("second"));
    EXPECT_EQ(cb.contentOwner(), &frmMain->History());
    userSelect(1);
    EXPECT_EQ(clipboardText(), QStringLiteral("first"));
    EXPECT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts.value(0).startsWith(QStringLiteral("Tip:")));
    // The program's own writes made no new clips.
    EXPECT_EQ(count(), 2);

    // A filter that hides the selection leaves none; clearing it selects the first row without writing.
    frmMain->edtFilter->setText(QStringLiteral("first"));
    frmMain->edtFilter->setText(QStringLiteral("zzz"));
    EXPECT_EQ(frmMain->SelectedClipId(), 0);
    const int before = cb.changeCount();
    frmMain->edtFilter->clear();
    EXPECT_EQ(frmMain->SelectedClipId(), frmMain->ListModel()->Row(0).Id);
    EXPECT_EQ(cb.changeCount(), before);
}

TEST_F(MainWindow, CommandButtonsFollowTheSelectionAndItsPlace)
{
    for (const char *t : {"c", "b", "a"})
        dm.AddText(QString::fromLatin1(t), QString(), false);
    frmMain->RefreshClipList();
    struct Case {
        int row;
        bool up, down;
    };
    for (const Case &c : {Case{0, false, true}, Case{1, true, true}, Case{2, true, false}}) {
        frmMain->SelectClipById(frmMain->ListModel()->Row(c.row).Id);
        EXPECT_EQ(frmMain->btnMoveUp->isEnabled(), c.up) << c.row;
        EXPECT_EQ(frmMain->btnMoveDown->isEnabled(), c.down) << c.row;
        EXPECT_TRUE(frmMain->btnDelete->isEnabled());
    }
    frmMain->edtFilter->setText(QStringLiteral("b"));
    EXPECT_FALSE(frmMain->btnMoveUp->isEnabled());
    EXPECT_FALSE(frmMain->btnMoveDown->isEnabled());
}

// The columns of a row's caption that hold pixels of the text (dark grey
// or black) and of the pin mark (blue), as the view draws them.
struct TDrawnCaption {
    QMap<int, int> textColumns; // column -> dark pixels in it
    int bluePixels = 0;
    int blueRight = -1; // the rightmost column with a blue pixel
};

TDrawnCaption drawnCaption(const QImage &view, const QRect &cell)
{
    TDrawnCaption d;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = view.pixelColor(x, y);
            if (c.blue() - c.red() > 40 && c.blue() > c.green()) {
                ++d.bluePixels;
                d.blueRight = qMax(d.blueRight, x);
            } else if (qGray(c.rgb()) < 128 && qAbs(c.red() - c.blue()) < 30) {
                ++d.textColumns[x - cell.left()];
            }
        }
    }
    return d;
}

TEST_F(MainWindow, ThePinMarkIsDrawnWithoutAnEmojiFont)
{
    // Two clips with the same caption, the newer one pinned: their rows
    // differ by the mark alone.
    dm.AddText(QStringLiteral("Report"), QString(), false);
    dm.AddText(QStringLiteral("Report"), QString(), false);
    frmMain->RefreshClipList();
    const qint64 pinned = frmMain->ListModel()->Row(0).Id;
    frmMain->SelectClipById(pinned);
    frmMain->btnPin->click();
    ASSERT_EQ(frmMain->ListModel()->Row(0).Id, pinned);
    ASSERT_EQ(rows(), (QStringList{"\U0001F4CC Report", "Report"}));
    // Neither row selected nor current, so that both are drawn alike.
    frmMain->lvItems->selectionModel()->clear();
    testsupport::drainEvents();

    const QImage view = frmMain->lvItems->viewport()->grab().toImage();
    const auto cell = [&](int row) {
        return frmMain->lvItems->visualRect(frmMain->ListModel()->index(row, 0)) & view.rect();
    };
    const TDrawnCaption withMark = drawnCaption(view, cell(0));
    const TDrawnCaption plain = drawnCaption(view, cell(1));

    // The mark is the blue pin, not a glyph of the text's colour (a box
    // where no font has the pushpin).
    EXPECT_GE(withMark.bluePixels, 8);
    EXPECT_EQ(plain.bluePixels, 0);
    // The text comes after the mark and is the same text: the same columns
    // of dark pixels, moved right by the mark's room, and nothing more.
    ASSERT_FALSE(plain.textColumns.isEmpty());
    ASSERT_FALSE(withMark.textColumns.isEmpty());
    EXPECT_GT(withMark.textColumns.firstKey() + cell(0).left(), withMark.blueRight);
    const int shift = withMark.textColumns.firstKey() - plain.textColumns.firstKey();
    EXPECT_GT(shift, 0);
    QMap<int, int> moved;
    for (auto it = plain.textColumns.cbegin(); it != plain.textColumns.cend(); ++it)
        moved.insert(it.key() + shift, it.value());
    EXPECT_EQ(withMark.textColumns, moved);
}

TEST_F(MainWindow, PinMoveDeleteAndClearAll)
{
    for (const char *t : {"c", "b", "a"})
        dm.AddText(QString::fromLatin1(t), QString(), false);
    frmMain->RefreshClipList();
    const qint64 c = frmMain->ListModel()->Row(2).Id;
    frmMain->SelectClipById(c);
    frmMain->btnPin->click();
    EXPECT_EQ(rows(), (QStringList{"\U0001F4CC c", "a", "b"}));
    EXPECT_EQ(frmMain->SelectedClipId(), c);
    frmMain->btnPin->click();
    EXPECT_EQ(rows(), (QStringList{"a", "b", "c"}));

    frmMain->SelectClipById(frmMain->ListModel()->Row(1).Id);
    frmMain->btnMoveUp->click();
    EXPECT_EQ(rows(), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(frmMain->ListModel()->Row(0).Caption, QStringLiteral("b"));
    EXPECT_EQ(frmMain->SelectedClipId(), frmMain->ListModel()->Row(0).Id);
    frmMain->btnMoveDown->click();
    EXPECT_EQ(rows(), (QStringList{"a", "b", "c"}));

    frmMain->btnDelete->click();
    EXPECT_EQ(rows(), (QStringList{"a", "c"}));
    EXPECT_EQ(frmMain->SelectedClipId(), 0);

    dm.PinItem(frmMain->ListModel()->Row(0).Id, true);
    okToEverything.setButton(QMessageBox::Cancel);
    frmMain->btnClearAll->click();
    EXPECT_EQ(count(), 2);
    okToEverything.setButton(QMessageBox::Ok);
    frmMain->btnClearAll->click();
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(MainWindow, RestoreChoosesItsFormats)
{
    const FormatId png = cb.registerFormat(QStringLiteral("PNG"));
    const FormatId html = cb.registerFormat(QStringLiteral("HTML Format"));
    dm.AddClip(5, QStringLiteral("/tmp/a.txt"), {}, {}, {}, {}, QStringLiteral("  /tmp/a.txt \r\n\r\n /tmp/b c.txt\r\n"),
               {}, {}, {}, false);
    const qint64 files = dm.NewestClipId();
    dm.AddClip(2, QStringLiteral("words"), QStringLiteral("<b>words</b>"), "Version:0.9\r\n<b>words</b>", {}, {}, {}, {},
               {}, {}, false);
    const qint64 web = dm.NewestClipId();
    const QByteArray pngBytes = testsupport::encodeImage(testsupport::gradientImage(2, 2), "PNG");
    dm.AddClip(3, {}, {}, {}, {}, {}, {}, pngBytes, pngBytes, QStringLiteral("PNG"), false);
    const qint64 image = dm.NewestClipId();

    struct Case {
        const char *name;
        qint64 id;
        bool plainText;
        QList<FormatId> formats;
    };
    const QList<Case> cases = {
        {"files only", files, true, {CF_HDROP}},
        {"plain text on", web, true, {CF_UNICODETEXT}},
        {"plain text off", web, false, {CF_UNICODETEXT, html}},
        {"image with plain text on", image, true, {png, CF_BITMAP}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frmSettings->chPasteAsPlainText->setChecked(c.plainText);
        ASSERT_TRUE(frmMain->CopyClipToClipboard(c.id));
        EXPECT_EQ(cb.formatsInOrder(), c.formats);
    }
    ASSERT_TRUE(frmMain->CopyClipToClipboard(files));
    EXPECT_EQ(parseDropFiles(cb.storedBytes(CF_HDROP)), (QStringList{"/tmp/a.txt", "/tmp/b c.txt"}));

    // Id 0 and a missing id: false, nothing touched.
    const int changes = cb.changeCount();
    EXPECT_FALSE(frmMain->CopyClipToClipboard(0));
    EXPECT_FALSE(frmMain->CopyClipToClipboard(987654));
    testsupport::drainEvents();
    EXPECT_EQ(cb.changeCount(), changes);
}

TEST_F(MainWindow, CtrlCOnARowCopiesTheClipNotItsCaption)
{
    const FormatId html = cb.registerFormat(QStringLiteral("HTML Format"));
    dm.AddClip(2, QStringLiteral("words"), QStringLiteral("<b>words</b>"), "Version:0.9\r\n<b>words</b>", {}, {}, {}, {},
               {}, {}, false);
    dm.RenameClip(dm.NewestClipId(), QStringLiteral("A caption"));
    frmMain->RefreshClipList();
    ASSERT_EQ(rows(), QStringList{"A caption"});
    QGuiApplication::clipboard()->clear();
    const int changes = cb.changeCount();

    frmMain->lvItems->setFocus();
    QTest::keyClick(frmMain->lvItems, Qt::Key_C, Qt::ControlModifier);
    testsupport::drainEvents();
    EXPECT_EQ(cb.changeCount(), changes + 1);
    EXPECT_EQ(cb.formatsInOrder(), (QList<FormatId>{CF_UNICODETEXT, html}));
    EXPECT_EQ(clipboardText(), QStringLiteral("words"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_EQ(count(), 1); // the program's own write is not a new clip
}

TEST_F(MainWindow, TheHistoryIsTheUsersAloneUnderAnOpenUmask)
{
    stop();
    const mode_t savedUmask = ::umask(022);
    auto restoreUmask = qScopeGuard([&] { ::umask(savedUmask); });
    const auto mode = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // What an earlier version left open to others.
    const QString dir = AppDataDir();
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    for (const char *name : {"Old.db", "settings.ini"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
    }

    start();
    copy(QStringLiteral("a password typed by hand"));
    dm.ChangeDatabase(QStringLiteral("Work"));
    dm.AddText(QStringLiteral("another"), QString(), false);
    frmMain->SaveWindowState();
    const QString configDir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Stashwell");
    platform::IniValueStore store(configDir + QStringLiteral("/values.ini"));
    ASSERT_TRUE(store.writeString(QStringLiteral("\\Software\\Stashwell"), QStringLiteral("CurrentLanguage"), QStringLiteral("de")));

    EXPECT_EQ(mode(dir), 0700);
    EXPECT_EQ(mode(configDir), 0700);
    QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(files.contains(QStringLiteral("Work.db-wal")) && files.contains(QStringLiteral("Work.db-shm")))
        << files.join(QLatin1Char(' ')).toStdString();
    for (const QString &f : files)
        EXPECT_EQ(mode(dir + QLatin1Char('/') + f), 0600) << f.toStdString();
    EXPECT_EQ(mode(store.path()), 0600);
}

TEST_F(MainWindow, ADeletedClipLeavesTheClipboard)
{
    copy(QStringLiteral("an old clip"));
    copy(QStringLiteral("hunter2"));
    userSelect(0); // selecting copies it
    ASSERT_EQ(clipboardText(), QStringLiteral("hunter2"));
    frmMain->btnDeleteClick();
    testsupport::drainEvents();
    EXPECT_TRUE(cb.formatsInOrder().isEmpty()) << "the deleted clip can still be pasted";
    EXPECT_EQ(rows(), QStringList{"an old clip"});

    // Another program's copy since then is not the program's to take away.
    userSelect(0);
    const qint64 old = dm.NewestClipId();
    copy(QStringLiteral("copied elsewhere"));
    frmMain->SelectClipById(old);
    ASSERT_EQ(frmMain->SelectedClipId(), old);
    frmMain->btnDeleteClick();
    testsupport::drainEvents();
    EXPECT_EQ(rows(), QStringList{"copied elsewhere"});
    EXPECT_EQ(clipboardText(), QStringLiteral("copied elsewhere"));

    // Clear All takes whichever of its clips is there.
    userSelect(0);
    ASSERT_EQ(clipboardText(), QStringLiteral("copied elsewhere"));
    frmMain->btnClearAllClick();
    testsupport::drainEvents();
    EXPECT_TRUE(cb.formatsInOrder().isEmpty());
    EXPECT_EQ(count(), 0);
}

TEST_F(MainWindow, CopiesMadeWhileAnotherProgramLocksTheDatabaseWaitAndAreStored)
{
    copy(QStringLiteral("before"));
    QProcess locker;
    locker.start(QStringLiteral("sqlite3"), {dm.FDConnection.path()});
    ASSERT_TRUE(locker.waitForStarted(5000));
    locker.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return locker.peek(16).contains("locked"); }));

    okToEverything.texts.clear();
    for (const char *text : {"one", "two", "three"})
        copy(QString::fromLatin1(text));
    EXPECT_EQ(frmMain->Arrival()->WaitingClips(), 3);
    EXPECT_TRUE(frmMain->lblNotStored->isVisible());
    // The notice opens without a loop of its own: it is answered when the
    // answerer's timer comes.
    ASSERT_TRUE(testsupport::settle());
    ASSERT_EQ(okToEverything.texts.size(), 1) << "one box for one cause";
    EXPECT_TRUE(okToEverything.texts[0].startsWith(QStringLiteral("The clip could not be stored: database is locked")))
        << okToEverything.texts[0].toStdString();

    locker.write("ROLLBACK;\n.quit\n");
    locker.closeWriteChannel();
    ASSERT_TRUE(locker.waitForFinished(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->Arrival()->WaitingClips() == 0; },
                                       3 * TClipArrival::RetryMs));
    EXPECT_EQ(rows(), (QStringList{"three", "two", "one", "before"}));
    EXPECT_FALSE(frmMain->lblNotStored->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([&] { return okToEverything.texts.size() == 2; }));
    EXPECT_EQ(okToEverything.texts.value(1), QStringLiteral("The clips kept in memory have been stored."));
}

TEST_F(MainWindow, ACopyDuringTheFilesRewriteWaitsInMemoryAndIsStoredAfter)
{
    stop();
    // A history of an earlier version, which the first idle moment rewrites.
    const QString path = dm.DefaultDBPath();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    {
        TSqliteConnection c;
        c.open(path);
        c.exec(QStringLiteral("PRAGMA encoding='UTF-16le'; PRAGMA auto_vacuum=NONE; PRAGMA journal_mode=WAL;"
                              "CREATE TABLE earlier(x); DROP TABLE earlier;"));
    }
    {
        TdmData earlier;
        earlier.ConnectDatabase(path);
        earlier.InitDatabase();
        earlier.FDConnection.exec(QStringLiteral("BEGIN"));
        TSqliteQuery insert(earlier.FDConnection, QStringLiteral("INSERT INTO items(kind, text, created_at, pinned, "
                                                                 "sort_index) VALUES(1, :t, '2024-01-01T00:00:00', 0, :s)"));
        for (int i = 0; i < 4000; ++i)
            insert.bindText(":t", QStringLiteral("earlier %1 ").arg(i) + QString(2000, QLatin1Char('e')))
                .bindInt64(":s", -i)
                .exec();
        earlier.FDConnection.exec(QStringLiteral("COMMIT"));
        earlier.FinishSearchWork();
    }
    start();
    ASSERT_TRUE(dm.ConversionPending());
    okToEverything.texts.clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return dm.Converting(); }, 30000));

    copy(QStringLiteral("during the rewrite"));
    ASSERT_TRUE(dm.Converting()) << "the rewrite ended before the copy came";
    EXPECT_EQ(frmMain->Arrival()->WaitingClips(), 1);
    EXPECT_FALSE(frmMain->lblNotStored->isVisible());

    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !dm.Converting() && frmMain->Arrival()->WaitingClips() == 0; }, 30000));
    EXPECT_FALSE(dm.ConversionPending());
    EXPECT_EQ(count(), 4001);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows().value(0) == QStringLiteral("during the rewrite"); }));
    // Waiting for the rewrite is no problem of the user's.
    EXPECT_TRUE(testsupport::settle());
    EXPECT_TRUE(okToEverything.texts.isEmpty()) << okToEverything.texts.value(0).toStdString();
}

TEST_F(MainWindow, AClipboardThatCannotBeOpenedLosesNoLaterCopy)
{
    dm.AddText(QStringLiteral("stored"), QString(), false);
    cb.setHeldOpenByOtherProgram(true);
    EXPECT_FALSE(frmMain->CopyClipToClipboard(dm.NewestClipId()));
    cb.setHeldOpenByOtherProgram(false);
    copy(QStringLiteral("copied elsewhere"));
    EXPECT_EQ(count(QStringLiteral("WHERE text='copied elsewhere'")), 1);
}

TEST_F(MainWindow, WindowStateBetweenRuns)
{
    // No file: centred at the designed size.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(frmMain->size(), QSize(443, 576));
    EXPECT_NEAR(frmMain->x(), screen.width() / 2 - 443 / 2, 1);
    EXPECT_EQ(frmMain->lvItems->columnWidth(1), 110);

    frmMain->move(-1500, 40);
    frmMain->resize(600, 500);
    stop();
    {
        IniFile ini(AppDataDir() + QStringLiteral("/settings.ini"));
        EXPECT_EQ(ini.readInteger(QStringLiteral("form"), QStringLiteral("left"), 0), -1500);
        EXPECT_EQ(ini.readInteger(QStringLiteral("form"), QStringLiteral("width"), 0), 600);
        EXPECT_EQ(ini.readInteger(QStringLiteral("form"), QStringLiteral("hotkeycolumnwidth"), 0), 110);
        EXPECT_FALSE(ini.readBool(QStringLiteral("ui"), QStringLiteral("SelectionCopyHintShown"), true));
    }
    start();
    // A screen to the left that is gone: the window comes back on the one
    // that is there, at its left edge, its height and size as they were.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frmMain->pos(), QPoint(area.left(), 40));
    EXPECT_EQ(frmMain->size(), QSize(600, 500));
}

TEST_F(MainWindow, ASettingsFileWithOnlyItsOwnSectionFitsTheColumns)
{
    stop();
    QFile f(AppDataDir() + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[settings]\r\nClipboardMonitoring=1\r\n");
    f.close();
    start();
    const int scrollBar = frmMain->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, frmMain->lvItems);
    const int client = frmMain->lvItems->viewport()->width();
    EXPECT_EQ(frmMain->lvItems->columnWidth(0), qMax(80, client - 110 - scrollBar - 8));
    // Narrow: the title column keeps its minimum.
    frmMain->resize(150, 400);
    testsupport::drainEvents();
    EXPECT_EQ(frmMain->lvItems->columnWidth(0),
              qMax(80, frmMain->lvItems->viewport()->width() - frmMain->lvItems->columnWidth(1) - scrollBar - 8));
}

TEST_F(MainWindow, SettingsLoadAndSave)
{
    struct Case {
        const char *lines;
        bool monitoring;
        const char *keepShown;
        quint16 hotkey;
        const char *keepSaved;
    };
    const QList<Case> cases = {
        {"KeepOnlyLastClips=\" 15 \"\r\nHotKeyToMinimizeAndRestore=0x605A\r\n", true, " 15 ", 0x605A, "15"},
        {"KeepOnlyLastClips=abc\r\nHotKeyToMinimizeAndRestore=0\r\nClipboardMonitoring=2\r\n", true, "20", 0x605A, "20"},
        {"KeepOnlyLastClips=0\r\nHotKeyToMinimizeAndRestore=65536\r\nClipboardMonitoring=yes\r\n", true, "20", 0x605A, "20"},
        {"KeepOnlyLastClips=-3\r\nHotKeyToMinimizeAndRestore=16449\r\nClipboardMonitoring=0\r\n", false, "20", 0x4041, "20"},
    };
    const QString file = AppDataDir() + QStringLiteral("/settings.ini");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[other]\r\nkeep=me\r\n[settings]\r\n") + c.lines);
        f.close();
        frmSettings->LoadSettings();
        EXPECT_EQ(frmSettings->chClipboardMonitoring->isChecked(), c.monitoring);
        EXPECT_EQ(frmSettings->edtKeepOnlyLast_Clips->text(), QString::fromLatin1(c.keepShown));
        EXPECT_EQ(frmSettings->HotKeyToMinimizeAndRestore->HotKey(), c.hotkey);
        frmSettings->btnCloseClick();
        IniFile ini(file);
        EXPECT_EQ(ini.readString(QStringLiteral("settings"), QStringLiteral("KeepOnlyLastClips"), QString()),
                  QString::fromLatin1(c.keepSaved));
        EXPECT_EQ(ini.readString(QStringLiteral("other"), QStringLiteral("keep"), QString()), QStringLiteral("me"));
    }

    // Defaults, and Close writing all eight keys with the default hotkey as 24666.
    QFile::remove(file);
    frmSettings->LoadSettings();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(frmSettings->chUseHotkeyToMinimizeAndRestoreProgram->isChecked());
    EXPECT_FALSE(frmSettings->chPasteAsPlainText->isChecked());
    frmSettings->btnCloseClick();
    IniFile ini(file);
    EXPECT_EQ(ini.readString(QStringLiteral("settings"), QStringLiteral("HotKeyToMinimizeAndRestore"), QString()),
              QStringLiteral("24666"));
    for (const char *key : {"ClipboardMonitoring", "PasteAsPlainText", "UseDoubleClickToPaste", "UseEnterKeyToPaste",
                            "UseHotkeyToMinimizeAndRestoreProgram", "AutomaticallyRemoveOldClips", "KeepOnlyLastClips"})
        EXPECT_TRUE(ini.keyExists(QStringLiteral("settings"), QString::fromLatin1(key))) << key;

    // Closing with the close box saves nothing and keeps recording on.
    frmSettings->chClipboardMonitoring->setChecked(false);
    frmSettings->reject();
    EXPECT_TRUE(frmMain->FWatcher->IsWatching());
    frmSettings->LoadSettings();
    EXPECT_TRUE(frmSettings->chClipboardMonitoring->isChecked());
}

// What a rebuild from scratch shows: every row of the display-order query,
// captioned as the list captions rows.
QStringList fullRebuild(TdmData &dm, const QString &filter = QString())
{
    QStringList out;
    for (auto q = dm.QueryItems(filter); !q->eof(); q->next())
        out.append(ClipCaption(q->field("pinned").asInt64(), q->field("title").asText(), qint32(q->field("kind").asInt64()),
                               q->field("text").asText(), q->field("html").asText(), q->field("rtf").asText(),
                               q->field("files").asText())
                   + QLatin1Char('|') + q->field("hotkey_text").asText());
    return out;
}

TEST_F(MainWindow, TheListAlwaysShowsWhatAFullRebuildWould)
{
    auto shownWithHotkeys = [&] {
        QStringList out;
        for (int i = 0; i < frmMain->ListModel()->rowCount(); ++i)
            out.append(frmMain->ListModel()->Row(i).Caption + QLatin1Char('|') + frmMain->ListModel()->Row(i).HotkeyText);
        return out;
    };
    const QString db = dm.DefaultDBPath();
    auto otherProcess = [&](const QString &sql) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {db, sql});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    frmSettings->chAutomaticallyRemoveOldClips->setChecked(true);
    frmSettings->edtKeepOnlyLast_Clips->setText(QStringLiteral("6"));
    const QList<std::pair<const char *, std::function<void()>>> steps = {
        {"copies", [&] { for (int i = 0; i < 8; ++i) copy(QStringLiteral("clip %1").arg(i)); }},
        {"pin", [&] { dm.PinItem(dm.NewestClipId(), true); }},
        {"move", [&] { dm.MoveItemDown(frmMain->ListModel()->Row(1).Id); }},
        {"rename", [&] { dm.RenameClip(frmMain->ListModel()->Row(2).Id, QStringLiteral("  Named ")); }},
        {"hotkey", [&] { dm.SetClipHotkey(frmMain->ListModel()->Row(3).Id, 2, 0x4B, QStringLiteral("Ctrl+K")); }},
        {"delete", [&] { dm.DeleteItem(frmMain->ListModel()->Row(4).Id); }},
        {"another process inserts",
         [&] { otherProcess(QStringLiteral("INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                           "VALUES(1, 'from outside', '2030-01-01T00:00:00', 0, -50)")); }},
        {"another process edits", [&] { otherProcess(QStringLiteral("UPDATE items SET title='outside title' WHERE text='clip 5'")); }},
        {"a statement on the connection", [&] { dm.FDConnection.exec(QStringLiteral("UPDATE items SET sort_index=7 WHERE text='clip 6'")); }},
        {"ties in sort_index", [&] { dm.FDConnection.exec(QStringLiteral("UPDATE items SET sort_index=1")); }},
        {"more copies after that", [&] { for (int i = 8; i < 11; ++i) copy(QStringLiteral("clip %1").arg(i)); }},
        {"clear", [&] { dm.ClearAllItems(); }},
    };
    // Unfiltered and filtered, the filter answered by the index, by reading
    // (too short for the index), and by reading with the index off: a
    // refresh changes only the changed clips' rows, and the list must still
    // be what a rebuild would show.
    const struct {
        QString filter;
        bool indexOff;
    } modes[] = {{QString(), false}, {QStringLiteral("Clip 1"), false}, {QStringLiteral("1"), false},
                 {QStringLiteral("Clip 1"), true}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.filter.toStdString() + (mode.indexOff ? " index off" : ""));
        if (mode.indexOff)
            dm.Search().Close();
        frmMain->edtFilter->setText(mode.filter);
        for (const auto &[name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            frmMain->RefreshClipList();
            frmMain->ListModel()->FinishFilter();
            EXPECT_EQ(shownWithHotkeys(), fullRebuild(dm, mode.filter));
            // The index catches up with other processes in the background;
            // then it answers the same.
            if (!mode.indexOff) {
                EXPECT_TRUE(testsupport::waitUntil([&] { return dm.Search().Ready(); }, 5000));
                dm.FinishSearchWork();
                if (dm.Search().CanAnswer(QStringLiteral("CLIP 1"))) {
                    frmMain->edtFilter->setText(QString());
                    frmMain->edtFilter->setText(mode.filter);
                    frmMain->ListModel()->FinishFilter();
                    EXPECT_EQ(shownWithHotkeys(), fullRebuild(dm, mode.filter));
                }
            }
        }
    }
}

// A filter shows its first rows at once and reads on in the background; a
// clip changed meanwhile in the part not read yet is shown as it is now,
// by the index and by reading.
TEST_F(MainWindow, AChangeAheadOfAFiltersReadingIsShownAsItIsNow)
{
    dm.FDConnection.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 3000; ++i)
        dm.FDConnection.exec(QStringLiteral("INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                            "VALUES(1, 'clip number %1', '2024-01-01 00:00:00', 0, %2)")
                                 .arg(i)
                                 .arg(-i));
    dm.FDConnection.exec(QStringLiteral("COMMIT"));
    // Rows written past the program's methods are found by the index too.
    dm.CatchUpSearch();
    dm.FinishSearchWork();
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("CLIP")));
    frmMain->RefreshClipList();
    ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->ListModel()->OrderComplete(); }));
    ASSERT_EQ(frmMain->ListModel()->rowCount(), 3000);
    for (const QString &filter : {QStringLiteral("clip"), QStringLiteral("p")}) {
        SCOPED_TRACE(filter.toStdString());
        dm.FinishSearchWork();
        frmMain->edtFilter->setText(QString());
        frmMain->edtFilter->setText(filter);
        ASSERT_TRUE(frmMain->ListModel()->Filtering()) << "the filter read everything at once";
        // Far down the list, where the reading has not been.
        const qint64 far = frmMain->ListModel()->IdAt(40) - 1000;
        dm.ReplaceClipWithText(far, QStringLiteral("no longer matching"));
        dm.RenameClip(far - 1, QStringLiteral("renamed"));
        frmMain->RefreshClipList();
        frmMain->ListModel()->FinishFilter();
        EXPECT_EQ(rows(), [&] {
            QStringList out;
            for (const QString &r : fullRebuild(dm, filter))
                out.append(r.section(QLatin1Char('|'), 0, 0));
            return out;
        }());
        EXPECT_EQ(frmMain->ListModel()->RowOfId(far), -1);
    }
}

// A filter over a long history decides the clips only as far as the list
// shows them, and reads on as the view scrolls or the keys go past the last
// row; at the end its rows are every match, as a full read gives them.
TEST_F(MainWindow, AFilterReadsOnlyWhatTheListShowsAndMoreWhenAsked)
{
    dm.FDConnection.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                                        "INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                        "SELECT 1, 'clip number ' || i, '2024-01-01 00:00:00', 0, -i FROM n"));
    dm.CatchUpSearch();
    dm.FinishSearchWork();
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("NUMBER 1")));
    frmMain->FSelectionCopyHintShown = true;
    frmMain->RefreshClipList();
    TClipListModel *model = frmMain->ListModel();
    TClipListView *view = frmMain->lvItems;
    const auto quiet = [&] { return testsupport::waitUntil([&] { return !model->Reading(); }); };
    const auto scrollToEnd = [&] {
        return testsupport::waitUntil([&] {
            view->scrollToBottom();
            return !model->canFetchMore(QModelIndex());
        });
    };
    const auto fullRead = [&](const QString &filter) {
        QStringList out;
        for (const QString &r : fullRebuild(dm, filter))
            out.append(r.section(QLatin1Char('|'), 0, 0));
        return out;
    };
    // The numbers below 3000 with a 1 in them, and those that begin with 1:
    // read from the clips (one letter) and answered by the index.
    const struct {
        const char *filter;
        int matches;
        const char *first, *last;
    } cases[] = {{"1", 1542, "clip number 2991", "clip number 1"},
                 {"number 1", 1111, "clip number 1999", "clip number 1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        frmMain->edtFilter->setText(QString::fromLatin1(c.filter));
        ASSERT_TRUE(quiet());
        EXPECT_LT(model->rowCount(), c.matches) << "the filter decided the whole history";
        EXPECT_TRUE(model->canFetchMore(QModelIndex()));
        EXPECT_EQ(rows().value(0), QString::fromLatin1(c.first));
        ASSERT_TRUE(scrollToEnd());
        EXPECT_EQ(model->rowCount(), c.matches);
        EXPECT_EQ(rows().value(c.matches - 1), QString::fromLatin1(c.last));
        EXPECT_EQ(rows(), fullRead(QString::fromLatin1(c.filter)));
    }

    // A filter changed while the reading goes on shows the new filter's
    // matches only: the 1,111 numbers that begin with 2.
    frmMain->edtFilter->setText(QStringLiteral("2"));
    {
        TSqliteQuery far(dm.FDConnection, QStringLiteral("SELECT id FROM items WHERE text='clip number 20'"));
        far.open();
        model->Reach(far.field(0).asInt64());
    }
    ASSERT_TRUE(model->Reading());
    frmMain->edtFilter->setText(QStringLiteral("number 2"));
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(model->canFetchMore(QModelIndex())) << "the old filter's reading went on";
    ASSERT_TRUE(scrollToEnd());
    EXPECT_EQ(model->rowCount(), 1111);
    EXPECT_EQ(rows(), fullRead(QStringLiteral("number 2")));

    // Down on the last row read goes on to the next match; End to the last
    // of the 813 numbers with a 3.
    frmMain->edtFilter->setText(QStringLiteral("3"));
    ASSERT_TRUE(quiet());
    const int lastRead = model->rowCount() - 1;
    ASSERT_LT(lastRead + 1, 813);
    frmMain->SelectClipById(model->IdAt(lastRead));
    testsupport::drainEvents();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), lastRead + 1);
    EXPECT_EQ(frmMain->SelectedClipId(), model->IdAt(lastRead + 1));
    testsupport::drainEvents();
    QTest::keyClick(view, Qt::Key_End);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->currentIndex().row() == 812; }));
    EXPECT_EQ(model->rowCount(), 813);
    EXPECT_EQ(model->Row(812).Caption, QStringLiteral("clip number 3"));
    EXPECT_EQ(frmMain->SelectedClipId(), model->IdAt(812));
    EXPECT_EQ(rows(), fullRead(QStringLiteral("3")));

    // Shown clips that no longer match leave the rows short of what the list
    // shows: the reading makes up for them and the view can still ask for
    // the rest.
    frmMain->edtFilter->setText(QStringLiteral("5"));
    ASSERT_TRUE(quiet());
    QVector<qint64> shown;
    for (int i = 0; i < model->rowCount() - 10; ++i)
        shown.append(model->IdAt(i));
    for (qint64 id : shown)
        dm.ReplaceClipWithText(id, QStringLiteral("no longer matching"));
    frmMain->RefreshClipList();
    ASSERT_TRUE(quiet());
    ASSERT_TRUE(scrollToEnd());
    EXPECT_EQ(rows(), fullRead(QStringLiteral("5")));

    // Typed on from a filter read to the end, a filter reads only that one's
    // matches; a clip changed ahead of its reading is read all the same.
    frmMain->edtFilter->setText(QStringLiteral("1"));
    ASSERT_TRUE(scrollToEnd());
    view->scrollToTop();
    frmMain->edtFilter->setText(QStringLiteral("11"));
    ASSERT_TRUE(quiet());
    ASSERT_TRUE(model->canFetchMore(QModelIndex()));
    {
        TSqliteQuery five(dm.FDConnection, QStringLiteral("SELECT id FROM items WHERE text='clip number 5'"));
        five.open();
        const qint64 id = five.field(0).asInt64();
        five.reset();
        dm.ReplaceClipWithText(id, QStringLiteral("now 11 here"));
    }
    frmMain->RefreshClipList();
    ASSERT_TRUE(scrollToEnd());
    EXPECT_TRUE(rows().contains(QStringLiteral("now 11 here")));
    EXPECT_EQ(rows(), fullRead(QStringLiteral("11")));
}

// The filter's rule in every language: a clip matches when one of its texts,
// upper-cased by the locale's rules, contains the upper-cased filter. The
// list answers it through the index (three characters and more) and by
// reading the clips (shorter filters), and must answer as the rule does.
TEST_F(MainWindow, TheFilterFollowsTheLocalesUpperCaseInEveryPath)
{
    const QStringList texts = {QStringLiteral("Straße 5"), QStringLiteral("STRASSE 7"), QStringLiteral("istanbul"),
                               QStringLiteral("İzmir"),     QStringLiteral("ISPARTA"),   QStringLiteral("ılık su"),
                               QStringLiteral("emoji 😀 x"), QStringLiteral("two 😀😀😀"), QStringLiteral("ǆungla")};
    const QStringList filters = {QStringLiteral("ß"),   QStringLiteral("ss"),     QStringLiteral("straße"),
                                 QStringLiteral("i"),   QStringLiteral("ı"),      QStringLiteral("İ"),
                                 QStringLiteral("I"),   QStringLiteral("isp"),    QStringLiteral("IST"),
                                 QStringLiteral("😀"),  QStringLiteral("😀 x"),   QStringLiteral("😀😀😀"),
                                 QStringLiteral("ǅ"),   QStringLiteral("ǆun")};
    const QLocale original;
    auto restore = qScopeGuard([&] { QLocale::setDefault(original); });
    for (const char *localeName : {"en_US", "tr_TR", "de_DE"}) {
        SCOPED_TRACE(localeName);
        const QLocale locale{QLatin1String(localeName)};
        stop();
        QLocale::setDefault(locale);
        QFile::remove(dm.DefaultDBPath());
        start();
        for (const QString &t : texts)
            copy(t);
        dm.FinishSearchWork();
        ASSERT_TRUE(dm.Search().Ready());
        for (const QString &f : filters) {
            frmMain->edtFilter->setText(f);
            frmMain->ListModel()->FinishFilter();
            QStringList expected;
            for (auto it = texts.crbegin(); it != texts.crend(); ++it)
                if (locale.toUpper(*it).contains(locale.toUpper(f)))
                    expected.append(*it);
            EXPECT_EQ(rows(), expected) << f.toStdString();
        }
        frmMain->edtFilter->clear();
    }
}

TEST_F(MainWindow, BadFilesAtStartUpAreReportedAndLoseNothing)
{
    stop();
    const QString dir = AppDataDir();
    QByteArray noise(8192, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    for (const char *name : {"Default Category.db", "settings.ini"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(noise);
    }
    // Another category to go to.
    QFile(dir + QStringLiteral("/Work.db")).open(QIODevice::WriteOnly);
    okToEverything.texts.clear();
    start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); }));
    ASSERT_EQ(okToEverything.texts.size(), 1);
    EXPECT_EQ(okToEverything.texts.first(), QStringLiteral("Cannot open the category database \"") + dir
                                                + QStringLiteral("/Default Category.db\": file is not a database"));
    EXPECT_TRUE(frmMain->isVisible());
    QFile db(dir + QStringLiteral("/Default Category.db"));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), noise);

    // Copies are still captured and kept, and it says so; once another
    // category is open they go there.
    okToEverything.texts.clear();
    copy(QStringLiteral("kept one"));
    copy(QStringLiteral("kept two"));
    EXPECT_EQ(frmMain->Arrival()->WaitingClips(), 2);
    EXPECT_TRUE(frmMain->lblNotStored->isVisible());
    EXPECT_TRUE(frmMain->lblNotStored->text().contains(QStringLiteral("file is not a database")));
    ASSERT_TRUE(testsupport::settle());
    EXPECT_EQ(okToEverything.texts.size(), 1) << "one notice for the cause";
    frmMain->cmbCategory->setCurrentIndex(frmMain->cmbCategory->findText(QStringLiteral("Work")));
    frmMain->cmbCategoryChange();
    EXPECT_EQ(rows(), (QStringList{"kept two", "kept one"}));
    EXPECT_FALSE(frmMain->lblNotStored->isVisible());

    // A huge text arrives whole, and the list stays usable.
    stop();
    QFile::remove(dir + QStringLiteral("/Default Category.db"));
    start();
    copy(QString(50 * 1024 * 1024, QLatin1Char('h')));
    ASSERT_EQ(count(), 1);
    TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT length(text) FROM items"));
    q.open();
    EXPECT_EQ(q.field(0).asInt64(), 50 * 1024 * 1024);
    EXPECT_EQ(rows(), QStringList{QString(200, QLatin1Char('h'))});
}

TEST_F(MainWindow, ACopyTooLargeToKeepIsToldOnceAndRecordingGoesOn)
{
    {
        QFile ini(AppDataDir() + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("\r\n[capture]\r\nmaxformatmib=16\r\n");
    }
    okToEverything.texts.clear();
    cb.refuseAsTooLarge(QStringLiteral("image/png"), 40LL * 1024 * 1024 + 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); })) << "nothing was said";
    EXPECT_EQ(okToEverything.texts.first(),
              QStringLiteral("A copy was not recorded: its image/png part has 41 MB, more than the 16 MB a clip may hold "
                             "(maxformatmib in the [capture] section of settings.ini)."));
    cb.refuseAsTooLarge(QStringLiteral("UTF8_STRING"), 17LL * 1024 * 1024);
    copy(QStringLiteral("the next copy"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() == QStringList{QStringLiteral("the next copy")}; }));
    EXPECT_EQ(okToEverything.texts.size(), 1) << "told again";
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(w) && w->isVisible()) << "told again: " << w->windowTitle().toStdString();
}

// When the end of a run cannot wait for the window's thread, the state the
// window had when it last went idle is saved from another thread; nothing,
// once the window has saved it itself.
TEST_F(MainWindow, TheStateOfTheLastIdleMomentIsKeptForAnEndThatCannotWait)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const auto keeper = std::make_shared<TWindowStateKeeper>(file);
    frmMain->KeepStateIn(keeper);
    frmMain->move(37, 41);
    frmMain->resize(517, 633);
    // The thread goes idle: it waits for the next event.
    int idle = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++idle; });
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (idle > 0)
            loop.quit();
    });
    tick.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    ASSERT_GT(idle, 0);
    ASSERT_EQ(frmMain->size(), QSize(517, 633));

    EXPECT_EQ(keeper->SaveNow(), QString());
    const platform::IniFile saved(file);
    EXPECT_EQ(saved.readInteger(QStringLiteral("form"), QStringLiteral("left"), -1), 37);
    EXPECT_EQ(saved.readInteger(QStringLiteral("form"), QStringLiteral("top"), -1), 41);
    EXPECT_EQ(saved.readInteger(QStringLiteral("form"), QStringLiteral("width"), -1), 517);
    EXPECT_EQ(saved.readInteger(QStringLiteral("form"), QStringLiteral("height"), -1), 633);
    EXPECT_TRUE(saved.keyExists(QStringLiteral("ui"), QStringLiteral("SelectionCopyHintShown")));

    // Once the window has saved the state itself, nothing more is written.
    const QString later = dir.filePath(QStringLiteral("later.ini"));
    TWindowStateKeeper done(later);
    done.Keep(frmMain->CurrentWindowState());
    done.Saved();
    EXPECT_EQ(done.SaveNow(), QString());
    EXPECT_FALSE(QFile::exists(later));
    // A file that cannot be written is said, not raised.
    TWindowStateKeeper refused(dir.path());
    refused.Keep(frmMain->CurrentWindowState());
    EXPECT_TRUE(refused.SaveNow().contains(dir.path()));
}

// What goes wrong while the window is made is said once the window is up,
// with recording switched as the settings say: the box does not leave
// copies to a window that does not exist yet, nor take them with recording
// off.
TEST_F(MainWindow, AStartUpErrorIsSaidBesideTheWindowWithRecordingAsSet)
{
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording on" : "recording off");
        stop();
        const QString dir = AppDataDir();
        QFile db(dir + QStringLiteral("/Default Category.db"));
        ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
        db.write(QByteArray(4096, 'x'));
        db.close();
        QFile ini(dir + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(recording ? "[settings]\r\nClipboardMonitoring=1\r\n" : "[settings]\r\nClipboardMonitoring=0\r\n");
        ini.close();

        bool windowShown = false, watching = !recording;
        okToEverything.texts.clear();
        okToEverything.beforeAnswer = [&](QMessageBox &) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *main = dynamic_cast<TfrmMain *>(w)) {
                    windowShown = main->isVisible();
                    watching = main->FWatcher && main->FWatcher->IsWatching();
                }
        };
        start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); }));
        okToEverything.beforeAnswer = nullptr;
        EXPECT_TRUE(okToEverything.texts.first().startsWith(QStringLiteral("Cannot open the category database")))
            << okToEverything.texts.first().toStdString();
        EXPECT_TRUE(windowShown);
        EXPECT_EQ(watching, recording);
        ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/Default Category.db")));
    }
}

} // namespace
