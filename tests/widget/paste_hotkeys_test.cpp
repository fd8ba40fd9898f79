// Pasting into another program's window and the program's hotkeys, with the
// main window on the offscreen platform over the simulated desktop.

#include "main_window_fixture.h"
#include "test_support.h"
#include "uClipHotkeyDialog.h"
#include "uClipHotkeys.h"
#include "uClipWatcher.h"
#include "uHotkeyEdit.h"
#include "uHotkeys.h"
#include "uPasteScheduler.h"
#include "uShortcut.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace platform;

namespace {

// Drives the main window through paste and hotkey scenarios against a simulated desktop and hotkey
// registry, then checks what they recorded: key inputs sent with their focus window, window
// actions such as bringing a window to the front or copying files, and hotkey registrations. Tests
// set the desktop's windows, foreground and held keys, trigger a command, and then poll with
// waitUntil, because pastes arrive later from a timer. Paste checks go through pastedInto, which
// counts only sends equal to the full Ctrl+V sequence, so modifier releases sent before it are not
// counted. Hotkey checks compare the registry, the items table's hotkey columns and the list's
// hotkey column.
constexpr quint32 VK_K = 0x4B;
constexpr WindowHandle Editor = 100;   // another program's window
constexpr WindowHandle Browser = 200;
constexpr WindowHandle Minimised = 300;

// Control down, V down, V up, Control up. A send counts as a paste only if it matches this whole
// sequence.
const QList<KeyInput> CtrlV = {{VK_CONTROL, false}, {0x56, false}, {0x56, true}, {VK_CONTROL, true}};

class PasteAndHotkeys : public MainWindowFixture {
protected:
    // The main window's native id, so it can be placed in the simulated desktop's stacking order
    // and foreground like another program's window.
    WindowHandle mainWindow() { return WindowHandle(frmMain->winId()); }

    // The windows that received Ctrl+V, in order.
    QList<WindowHandle> pastedInto()
    {
        QList<WindowHandle> out;
        // Scans every recorded send from the start of the test, so the result only grows. Tests
        // keep a running count or look at the last entry rather than expect it to restart.
        for (const auto &s : desktop.sentInputs())
            if (s.inputs == CtrlV)
                out.append(s.focus);
        return out;
    }

    bool waitForPastes(int n)
    {
        // Waits for at least n pastes and then demands exactly n. A surplus paste, such as two
        // sends where one was expected, fails even though the wait succeeds.
        return testsupport::waitUntil([&] { return pastedInto().size() >= n; }) && pastedInto().size() == n;
    }

    // No paste sent and none armed: keys are sent only when the paste
    // timer fires, so none can come later.
    void expectNoPaste()
    {
        EXPECT_FALSE(frmMain->FPaste->FPasteTimer->isActive());
        EXPECT_TRUE(pastedInto().isEmpty());
    }

    qint64 addText(const QString &text)
    {
        // Returns NewestClipId right after the add, which is taken to be the clip just added.
        dm.AddText(text, QString(), false);
        return dm.NewestClipId();
    }

    // The three raw hotkey columns of one row. A null QVariant stands for SQL NULL, which tells a
    // cleared hotkey apart from a stored zero.
    struct StoredHotkey {
        QVariant mods, vk, text;
    };
    StoredHotkey storedHotkey(qint64 id)
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT hotkey_mods, hotkey_vk, hotkey_text FROM items WHERE id=:id"));
        q.bindInt64(":id", id).open();
        // Keeps NULL as an empty QVariant instead of reading it as 0 or as empty text. Column 2 is
        // the text; the others are integers.
        auto value = [&](int i) -> QVariant {
            if (q.field(i).isNull())
                return {};
            return i == 2 ? QVariant(q.field(i).asText()) : QVariant(q.field(i).asInt64());
        };
        return {value(0), value(1), value(2)};
    }

    QString hotkeyColumnOf(qint64 id)
    {
        // Finds the clip by id rather than by row, because rows shift as clips are added.
        for (int i = 0; i < frmMain->ListModel()->rowCount(); ++i)
            if (frmMain->ListModel()->Row(i).Id == id)
                return frmMain->ListModel()->Row(i).HotkeyText;
        // This marker differs from empty text, so a missing row cannot pass a check that expects
        // no hotkey.
        return QStringLiteral("<no row>");
    }

    // Runs the action while a dialog opens, and handles that dialog with the given steps.
    void withDialog(const std::function<void()> &open, const std::function<void(TClipHotkeyDialog *)> &steps)
    {
        bool handled = false;
        QTimer poll;
        // A modal dialog blocks inside open(), so the steps cannot run after it returns. A 5 ms
        // timer keeps firing inside the dialog's event loop, finds the active modal
        // TClipHotkeyDialog and runs the steps on it. The handled flag stops a later tick from
        // running them again while the dialog is still visible.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *d = dynamic_cast<TClipHotkeyDialog *>(QApplication::activeModalWidget());
            if (d && d->isVisible() && !handled) {
                handled = true;
                steps(d);
            }
        });
        poll.start(5);
        open();
        // Fails if open() returned without a visible TClipHotkeyDialog ever becoming the active
        // modal widget.
        EXPECT_TRUE(handled);
    }
};

TEST_F(PasteAndHotkeys, EveryWayOfThePasteCommandMinimisesAndPastesIntoTheNextWindow)
{
    struct Case {
        const char *name;
        std::function<void(TfrmMain &)> trigger;
    };
    // Each of the four triggers must copy the selected clip to the clipboard, minimise the main
    // window, and paste into Editor once Editor is in the foreground.
    const QList<Case> cases = {
        {"paste button", [](TfrmMain &m) { m.btnPasteToActiveWindow->click(); }},
        {"Enter in the filter", [](TfrmMain &m) { QTest::keyClick(m.edtFilter, Qt::Key_Return); }},
        {"Enter in the list", [](TfrmMain &m) { QTest::keyClick(m.lvItems, Qt::Key_Return); }},
        {"double-click", [](TfrmMain &m) {
             QTest::mouseDClick(m.lvItems->viewport(), Qt::LeftButton, {},
                                m.lvItems->visualRect(m.ListModel()->index(0, 0)).center());
         }},
    };
    // Two clips, and the clipboard check below expects row 0 to be "the clip", the one added last.
    addText(QStringLiteral("older"));
    addText(QStringLiteral("the clip"));
    frmMain->RefreshClipList();
    // Other programs' copies are not recorded here, so the list stays as it is.
    frmMain->FWatcher->StopWatching();
    desktop.addWindow(Editor);
    int pastes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the main window minimised with Editor in front, so each case
        // restores the window and puts it back in the foreground.
        frmMain->showNormal();
        desktop.addWindow(mainWindow());
        desktop.setForeground(mainWindow());
        userSelect(0);
        // Other text goes on the clipboard first, so the later check proves that the command
        // itself copied the clip.
        cb.offerText(QStringLiteral("copied elsewhere"));
        testsupport::drainEvents();

        c.trigger(*frmMain);
        EXPECT_TRUE(frmMain->isMinimized());
        EXPECT_EQ(clipboardText(), QStringLiteral("the clip"));
        // The desktop activates the window below the minimised one.
        desktop.setForeground(Editor);
        // The count carries across cases because pastedInto keeps every earlier paste.
        ASSERT_TRUE(waitForPastes(++pastes));
        EXPECT_EQ(pastedInto().last(), Editor);
        // The last desktop action must be bringing Editor to the front, which places it after the
        // paste keys were sent.
        EXPECT_EQ(desktop.actions().last(), QStringLiteral("front %1").arg(Editor));
    }
    // Nothing happens without a selection.
    frmMain->showNormal();
    // With no selection the command does nothing: the window is not minimised and no paste timer
    // is armed.
    frmMain->lvItems->clearSelection();
    frmMain->btnPasteToActiveWindowClick();
    EXPECT_FALSE(frmMain->isMinimized());
    EXPECT_FALSE(frmMain->FPaste->FPasteTimer->isActive());
}

TEST_F(PasteAndHotkeys, ThePendingTargetIsTheLastOneAndFallsBackToTheForegroundWindow)
{
    desktop.addWindow(Editor);
    desktop.addWindow(Browser);
    desktop.setForeground(Browser);

    // Two requests within the interval: one paste, to the second target.
    frmMain->StartPendingPaste(Editor, false);
    frmMain->StartPendingPaste(Browser, false);
    desktop.setForeground(Editor);
    ASSERT_TRUE(waitForPastes(1));
    EXPECT_EQ(pastedInto(), QList<WindowHandle>{Browser});
    // Exactly one desktop action, bringing the second target to the front; the first request
    // leaves no trace.
    EXPECT_EQ(desktop.actions(), QStringList{QStringLiteral("front %1").arg(Browser)});
    // The pending target is reset to 0 once the paste has gone out.
    EXPECT_EQ(frmMain->FPaste->FPendingPasteTarget, 0u);

    // The target is closed before the timer fires: the foreground window gets it.
    frmMain->StartPendingPaste(Browser, false);
    desktop.closeWindow(Browser);
    desktop.setForeground(Editor);
    ASSERT_TRUE(waitForPastes(2));
    EXPECT_EQ(pastedInto().last(), Editor);

    // No window at all: the keys go to whatever has the focus.
    desktop.closeWindow(Editor);
    // Editor is closed before this request, so neither the target nor a foreground window exists;
    // the paste still goes out, with focus 0.
    frmMain->StartPendingPaste(Editor, false);
    ASSERT_TRUE(waitForPastes(3));
    EXPECT_EQ(pastedInto().last(), 0u);
}

// Files on the clipboard are copied by the desktop into the folder the target window shows; in
// every other case the paste falls back to Ctrl+V.
TEST_F(PasteAndHotkeys, AFileListGoesIntoTheFolderAWindowShows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString a = dataHome.filePath(QStringLiteral("a b.txt"));
    const QString b = dataHome.filePath(QStringLiteral("c.txt"));
    struct Case {
        const char *name;
        QString folder; // what the window shows
        // The copy result and abort flag are what the simulated copy reports. The cases make a
        // nonzero result or an abort count as not copied, which falls back to keys.
        int copyResult;
        bool aborted;
        bool copied; // true: no keys are sent
    };
    const QList<Case> cases = {
        {"a file-system folder", folder.path(), 0, false, true},
        {"a location without a path", QString(), 0, false, false},
        {"a folder that does not exist", folder.path() + QStringLiteral("/gone"), 0, false, false},
        {"a copy that fails", folder.path(), 5, false, false},
        {"a copy the user cancels", folder.path(), 0, true, false},
    };
    desktop.addWindow(Editor);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both snapshots are taken per case, because actions and pastes accumulate across the
        // cases.
        const int before = desktop.actions().size();
        const int pastesBefore = pastedInto().size();
        dm.AddFiles(a + QStringLiteral("\r\n\r\n") + b, false);
        ASSERT_TRUE(frmMain->CopyClipToClipboard(dm.NewestClipId()));
        desktop.setFolderOfWindow(Editor, c.folder);
        desktop.setCopyResult(c.copyResult, c.aborted);
        frmMain->StartPendingPaste(Editor, false);
        // The wait ends on a new paste or, where a copy is expected, on any new desktop action. A
        // copy case that also pasted is then caught by the checks below instead of hanging.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return pastedInto().size() > pastesBefore || (c.copied && desktop.actions().size() > before);
        }));
        const QStringList actions = desktop.actions().mid(before);
        const QString copy = QStringLiteral("copy %1|%2|| -> %3/||").arg(a, b, c.folder);
        if (c.copied) {
            EXPECT_EQ(actions, QStringList{copy});
            // The paste is over (its timer fired and is not armed again)
            // and sent no keys.
            EXPECT_FALSE(frmMain->FPaste->FPasteTimer->isActive());
            EXPECT_EQ(pastedInto().size(), pastesBefore);
        } else {
            EXPECT_EQ(actions.last(), QStringLiteral("front %1").arg(Editor));
            EXPECT_EQ(pastedInto().last(), Editor);
        }
    }
    // x, a blank entry and " y " give x NUL " y " NUL NUL: the blank entry is dropped, the others
    // keep their spaces, and the list ends with an extra NUL.
    EXPECT_EQ(TPasteScheduler::JoinPathsForShell({QStringLiteral("x"), QStringLiteral("  "), QStringLiteral(" y ")}),
              QStringLiteral("x") + QChar(0) + QStringLiteral(" y ") + QChar(0) + QChar(0));
}

TEST_F(PasteAndHotkeys, AClipHotkeyPastesIntoTheWindowTheUserWorksIn)
{
    const qint64 clip = addText(QStringLiteral("hotkey text"));
    addText(QStringLiteral("newest"));
    // The hotkey is on the older clip, so the paste must find its clip by id rather than take the
    // newest.
    dm.SetClipHotkey(clip, MOD_CONTROL | MOD_ALT, VK_K, QStringLiteral("Ctrl+Alt+K"));
    frmMain->RefreshClipList();
    ASSERT_NE(hotkeys.find(MOD_CONTROL | MOD_ALT, VK_K), nullptr);
    // A clip hotkey is registered under the id ClipIdToHotkeyId derives from the clip id.
    EXPECT_EQ(hotkeys.find(MOD_CONTROL | MOD_ALT, VK_K)->id, ClipIdToHotkeyId(clip));

    struct Case {
        const char *name;
        QList<WindowHandle> stacking; // bottom first; 0 stands for the main window
        WindowHandle foreground;      // 0: the main window
        WindowHandle activatedAfterMinimising;
        WindowHandle expected;
    };
    // In case 1 Editor is in front, so it is the target even though Browser is activated later. In
    // case 2 the main window is in front and Browser, the visible window above it, is chosen over
    // Minimised. In case 3 only Minimised is above, so the window activated after minimising,
    // Editor, gets the paste.
    const QList<Case> cases = {
        {"another program in front", {Browser, 0, Editor}, Editor, Browser, Editor},
        {"own window in front, a visible window above it", {Editor, 0, Minimised, Browser}, 0, Editor, Browser},
        {"own window in front, nothing visible above", {Editor, 0, Minimised}, 0, Editor, Editor},
    };
    int pastes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frmMain->showNormal();
        for (WindowHandle w : c.stacking)
            desktop.addWindow(w ? w : mainWindow(), true, w == Minimised);
        desktop.setForeground(c.foreground ? c.foreground : mainWindow());
        // The user still holds the hotkey's modifiers.
        desktop.setKeyHeld(VK_CONTROL);
        desktop.setKeyHeld(VK_MENU);
        const int sent = desktop.sentInputs().size();

        // Modifiers and key are passed separately to the simulated registry, matching how the
        // hotkey was stored.
        ASSERT_TRUE(hotkeys.press(MOD_CONTROL | MOD_ALT, VK_K));
        ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->isMinimized(); }));
        desktop.setForeground(c.activatedAfterMinimising);
        ASSERT_TRUE(waitForPastes(++pastes));
        EXPECT_EQ(pastedInto().last(), c.expected);
        EXPECT_EQ(clipboardText(), QStringLiteral("hotkey text"));
        // The held modifiers were let go before Ctrl+V.
        const auto inputs = desktop.sentInputs().mid(sent);
        // Exactly two sends since the press: the key-ups of Alt and Control first, then the Ctrl+V
        // that waitForPastes counted.
        ASSERT_EQ(inputs.size(), 2);
        EXPECT_EQ(inputs[0].inputs, (QList<KeyInput>{{VK_MENU, true}, {VK_CONTROL, true}}));
    }
}

TEST_F(PasteAndHotkeys, HotkeysThatHaveNothingToPasteDoNothing)
{
    desktop.addWindow(Editor);
    desktop.setForeground(Editor);
    frmMain->FWatcher->StopWatching();
    cb.offerText(QStringLiteral("untouched"));
    testsupport::drainEvents();

    // Paste-newest in an empty category.
    ASSERT_TRUE(hotkeys.press(MOD_CONTROL, VK_OEM_3));
    testsupport::drainEvents();
    // Id 1000 names no clip.
    frmMain->HandleHotkey(nullptr, 1000);
    // A clip deleted after its hotkey was registered.
    const qint64 clip = addText(QStringLiteral("deleted"));
    dm.SetClipHotkey(clip, MOD_CONTROL | MOD_ALT, VK_K, QStringLiteral("Ctrl+Alt+K"));
    frmMain->RefreshClipList();
    // Deleted after the refresh, so the registration still points at the clip when the hotkey is
    // pressed.
    dm.DeleteItem(clip);
    ASSERT_TRUE(hotkeys.press(MOD_CONTROL | MOD_ALT, VK_K));
    testsupport::drainEvents();

    // All three presses are checked together here. Any one of them pasting, minimising or touching
    // the clipboard fails these checks.
    expectNoPaste();
    EXPECT_FALSE(frmMain->isMinimized());
    EXPECT_EQ(clipboardText(), QStringLiteral("untouched"));

    // With clips, paste-newest pastes the newest.
    addText(QStringLiteral("first"));
    addText(QStringLiteral("second"));
    ASSERT_TRUE(hotkeys.press(MOD_CONTROL, VK_OEM_3));
    ASSERT_TRUE(waitForPastes(1));
    // "second" was added last, so paste-newest puts it on the clipboard.
    EXPECT_EQ(clipboardText(), QStringLiteral("second"));
}

TEST_F(PasteAndHotkeys, TakenCombinationsAreClearedFromTheClips)
{
    // Ctrl+Shift+Z is the enabled minimize/restore hotkey.
    struct Case {
        const char *name;
        int mods;
        int vk;
        bool registered; // false: the clip loses its hotkey
    };
    // Clips are added in case order, so ids rise with the index. The second Ctrl+Alt+K clip has
    // the higher id and loses the combination to the first.
    const QList<Case> cases = {
        {"free combination", MOD_CONTROL | MOD_ALT, VK_K, true},
        {"the same again, higher id", MOD_CONTROL | MOD_ALT, VK_K, false},
        {"paste-newest", MOD_CONTROL, VK_OEM_3, false},
        {"minimize/restore", MOD_CONTROL | MOD_SHIFT, 0x5A, false},
        {"held by another program", MOD_ALT, 0x51, false},
        {"a key the keyboard lacks", MOD_ALT, 0x87, false},
    };
    hotkeys.setTakenByOtherProgram(MOD_ALT, 0x51);
    hotkeys.setMissingKey(0x87);
    QList<qint64> ids;
    for (const Case &c : cases) {
        ids.append(addText(QString::fromLatin1(c.name)));
        // The stored text is built from the combination itself, so a registered clip shows the
        // same text in the list.
        dm.SetClipHotkey(ids.last(), c.mods, c.vk, ShortcutToText(HotkeyToShortcut(c.mods, c.vk)));
    }
    // The older form: the whole shortcut code as the key, no modifiers.
    const qint64 older = addText(QStringLiteral("older form"));
    // Writes the older encoding straight to the table: modifiers 0, the whole shortcut code in
    // hotkey_vk, and placeholder text. The refresh must rewrite it as modifier Ctrl with key 0x41
    // and text Ctrl+A, and register it.
    dm.FDConnection.exec(QStringLiteral("UPDATE items SET hotkey_mods=0, hotkey_vk=%1, hotkey_text='x' WHERE id=%2")
                             .arg(0x4041)
                             .arg(older));
    frmMain->RefreshClipList();

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const StoredHotkey h = storedHotkey(ids[i]);
        if (cases[i].registered) {
            EXPECT_EQ(h.mods.toInt(), cases[i].mods);
            EXPECT_EQ(h.vk.toInt(), cases[i].vk);
            ASSERT_NE(hotkeys.find(cases[i].mods, cases[i].vk), nullptr);
            EXPECT_EQ(hotkeys.find(cases[i].mods, cases[i].vk)->id, ClipIdToHotkeyId(ids[i]));
            EXPECT_EQ(hotkeyColumnOf(ids[i]), QStringLiteral("Ctrl+Alt+K"));
        } else {
            // A cleared hotkey leaves all three columns NULL, not zero.
            EXPECT_TRUE(h.mods.isNull() && h.vk.isNull() && h.text.isNull());
            EXPECT_EQ(hotkeyColumnOf(ids[i]), QString());
        }
    }
    const StoredHotkey h = storedHotkey(older);
    EXPECT_EQ(h.mods.toInt(), int(MOD_CONTROL));
    EXPECT_EQ(h.vk.toInt(), 0x41);
    EXPECT_EQ(h.text.toString(), QStringLiteral("Ctrl+A"));
    ASSERT_NE(hotkeys.find(MOD_CONTROL, 0x41), nullptr);
    EXPECT_EQ(hotkeys.find(MOD_CONTROL, 0x41)->id, ClipIdToHotkeyId(older));
    EXPECT_EQ(hotkeyColumnOf(older), QStringLiteral("Ctrl+A"));

    // With the minimize/restore hotkey off, a clip may have its combination.
    frmSettings->chUseHotkeyToMinimizeAndRestoreProgram->setChecked(false);
    const qint64 z = addText(QStringLiteral("z"));
    dm.SetClipHotkey(z, MOD_CONTROL | MOD_SHIFT, 0x5A, QStringLiteral("Shift+Ctrl+Z"));
    frmMain->RefreshClipList();
    ASSERT_NE(hotkeys.find(MOD_CONTROL | MOD_SHIFT, 0x5A), nullptr);
    EXPECT_EQ(hotkeys.find(MOD_CONTROL | MOD_SHIFT, 0x5A)->id, ClipIdToHotkeyId(z));
}

TEST_F(PasteAndHotkeys, TheSetClipHotkeyDialogsOutcomes)
{
    const qint64 clip = addText(QStringLiteral("the clip"));
    struct Case {
        const char *name;
        quint16 entered; // what the user presses; 0: clears the field
        // A pointer to a member of the dialog, so one case table can choose OK, Cancel or Remove.
        QPushButton *TClipHotkeyDialog::*button;
        const char *warning; // nullptr: none
        QString text;        // the hotkey afterwards; empty: none
    };
    const QList<Case> cases = {
        {"a valid combination", quint16(scCtrl | scAlt | VK_K), &TClipHotkeyDialog::btnOK, nullptr,
         QStringLiteral("Ctrl+Alt+K")},
        {"empty", 0, &TClipHotkeyDialog::btnOK, "Please choose a valid hotkey or press Remove.",
         QStringLiteral("Ctrl+Alt+K")},
        {"no modifier", 0x41, &TClipHotkeyDialog::btnOK, "Please choose a valid hotkey with modifier keys.",
         QStringLiteral("Ctrl+Alt+K")},
        {"cancel", quint16(scShift | 0x41), &TClipHotkeyDialog::btnCancel, nullptr, QStringLiteral("Ctrl+Alt+K")},
        {"remove", quint16(scShift | 0x41), &TClipHotkeyDialog::btnRemove, nullptr, QString()},
        {"Shift+Alt+F5", quint16(scShift | scAlt | 0x74), &TClipHotkeyDialog::btnOK, nullptr,
         QStringLiteral("Shift+Alt+F5")},
        // Taken by paste-newest: the refresh after the save clears it.
        {"Ctrl with the grave-accent key", quint16(scCtrl | VK_OEM_3), &TClipHotkeyDialog::btnOK, nullptr, QString()},
    };
    frmMain->RefreshClipList();
    userSelect(0);
    quint16 shownAtOpen = 0;
    // Holds the previous case's outcome, which the dialog must show when it opens; it is empty
    // before the first case.
    QString lastText;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int boxes = okToEverything.texts.size();
        withDialog([&] { frmMain->btnSetHotkey->click(); },
                   [&](TClipHotkeyDialog *d) {
                       shownAtOpen = d->edtHotkey->HotKey();
                       // On open the hotkey field has focus and the layout is fixed: at least 430
                       // pixels wide, a minimum size equal to its size, and Remove ending 12
                       // pixels from the right edge.
                       EXPECT_TRUE(d->edtHotkey->hasFocus());
                       EXPECT_GE(d->width(), 430);
                       EXPECT_EQ(d->minimumSize(), d->size());
                       EXPECT_EQ(d->btnRemove->geometry().right() + 1, d->width() - 12);
                       d->edtHotkey->SetHotKey(c.entered);
                       (d->*c.button)->click();
                   });
        // Lets the dialog close and the list refresh finish before the checks.
        testsupport::drainEvents();
        // The dialog opens with the clip's stored hotkey.
        EXPECT_EQ(ShortcutToText(shownAtOpen), lastText);
        const QStringList boxesShown = okToEverything.texts.mid(boxes);
        // Only the rejected cases show a box, each with its own text, counted from the number of
        // texts before this dialog.
        EXPECT_EQ(boxesShown, c.warning ? QStringList{QString::fromLatin1(c.warning)} : QStringList());
        EXPECT_EQ(hotkeyColumnOf(clip), c.text);
        EXPECT_EQ(frmMain->SelectedClipId(), clip);
        // The registration follows the stored text: Ctrl+Alt+K is registered only while it is the
        // clip's hotkey.
        EXPECT_EQ(hotkeys.find(MOD_CONTROL | MOD_ALT, VK_K) != nullptr, c.text == QStringLiteral("Ctrl+Alt+K"));
        lastText = c.text;
    }
}

// Each refresh asks the desktop only for what changed, and leaves exactly
// what letting go of everything and registering it all again leaves: the
// same registrations and the same hotkeys in the database.
TEST_F(PasteAndHotkeys, ARefreshRegistersWhatARebuildWouldAndOnlyWhatChanged)
{
    // The steps refer to clips by ids 1 to 4, which these four copies are expected to receive.
    for (int i = 0; i < 4; ++i)
        copy(QStringLiteral("clip %1").arg(i));
    const auto setHotkey = [&](int clip, int mods, int vk) {
        dm.SetClipHotkey(clip, mods, vk, HotkeyComboText(mods, vk));
    };
    // The state combines the sorted registrations with every row's stored modifiers and key. A
    // refresh and a rebuild must therefore agree on both the desktop and the database.
    const auto state = [&] {
        QStringList out;
        for (const auto &r : hotkeys.registrations())
            out.append(QStringLiteral("%1=%2:%3").arg(r.id).arg(r.modifiers).arg(r.virtualKey));
        out.sort();
        // Rows are ordered by id and the registrations are sorted, so the order of register calls
        // cannot change the result.
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id, hotkey_mods, hotkey_vk FROM items ORDER BY id"));
        for (q.open(); !q.eof(); q.next())
            out.append(QStringLiteral("clip %1 %2:%3").arg(q.field(0).asInt64()).arg(q.field(1).asText(), q.field(2).asText()));
        return out;
    };
    const int alt = int(MOD_ALT), ctrlAlt = int(MOD_CONTROL | MOD_ALT);
    struct Step {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"a clip gets a hotkey", [&] { setHotkey(2, ctrlAlt, 'A'); }},
        {"two more, one the same as the first", [&] { setHotkey(3, ctrlAlt, 'B'); setHotkey(4, ctrlAlt, 'A'); }},
        {"a clip below takes the combination of one above", [&] { setHotkey(1, ctrlAlt, 'B'); }},
        {"a combination another program holds", [&] {
             hotkeys.setTakenByOtherProgram(MOD_ALT, 'Q');
             setHotkey(3, alt, 'Q');
         }},
        {"the minimize/restore hotkey takes a clip's combination", [&] {
             // The minimize/restore hotkey now wants Ctrl+Alt+B, a combination that clips were
             // given in earlier steps.
             frmSettings->HotKeyToMinimizeAndRestore->SetHotKey(quint16(scCtrl | scAlt | 'B'));
         }},
        {"the minimize/restore hotkey switched off", [&] {
             frmSettings->chUseHotkeyToMinimizeAndRestoreProgram->setChecked(false);
             setHotkey(2, ctrlAlt, 'B');
         }},
        {"a clip with a hotkey deleted", [&] { dm.DeleteItem(2); }},
        {"an older stored form", [&] { setHotkey(4, 0, int(scCtrl | scShift | 'K')); }},
    };
    // The clips' hotkeys as stored, to give the rebuild the refresh's start.
    struct Stored {
        qint64 id;
        QVariant mods, vk, text;
    };
    // Captures the rows before the refresh, which may clear or rewrite hotkeys, so the rebuild can
    // start from the same database.
    const auto stored = [&] {
        QList<Stored> rows;
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id, hotkey_mods, hotkey_vk, hotkey_text FROM items"));
        for (q.open(); !q.eof(); q.next())
            rows.append({q.field(0).asInt64(), q.field(1).isNull() ? QVariant() : QVariant(q.field(1).asInt64()),
                         q.field(2).isNull() ? QVariant() : QVariant(q.field(2).asInt64()), QVariant(q.field(3).asText())});
        return rows;
    };
    const auto restore = [&](const QList<Stored> &rows) {
        for (const Stored &r : rows) {
            TSqliteQuery q(dm.FDConnection,
                           QStringLiteral("UPDATE items SET hotkey_mods=?, hotkey_vk=?, hotkey_text=? WHERE id=?"));
            const auto bind = [&](int index, const QVariant &v) {
                if (v.isNull())
                    q.bindNull(index);
                else
                    q.bindInt64(index, v.toLongLong());
            };
            bind(1, r.mods);
            bind(2, r.vk);
            q.bindText(3, r.text.toString()).bindInt64(4, r.id).exec();
        }
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const QList<Stored> start = stored();
        frmMain->RefreshClipList();
        const QStringList refreshed = state();
        // A second refresh with nothing changed must make no register calls and leave the same
        // state.
        const int calls = hotkeys.registerCalls();
        frmMain->RefreshClipList();
        EXPECT_EQ(hotkeys.registerCalls(), calls) << "a refresh with nothing changed asked the desktop";
        EXPECT_EQ(state(), refreshed);

        // The same start, everything let go and registered again.
        restore(start);
        frmMain->FHotkeys->UnregisterAll();
        frmMain->RefreshClipList();
        EXPECT_EQ(state(), refreshed) << "a rebuild from the same start leaves something else";
    }
    // The fixed hotkey kept its combination throughout.
    EXPECT_NE(hotkeys.find(MOD_CONTROL, VK_OEM_3), nullptr);
}

TEST_F(PasteAndHotkeys, TheMinimizeRestoreHotkeyAndItsWarning)
{
    // Ctrl+Shift+Z by default: it minimises, and pressed again restores.
    ASSERT_TRUE(hotkeys.press(MOD_CONTROL | MOD_SHIFT, 0x5A));
    ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->isMinimized(); }));
    // Focus is moved to the list before restoring, so the check below shows that restoring puts it
    // back on the filter.
    frmMain->lvItems->setFocus();
    ASSERT_TRUE(hotkeys.press(MOD_CONTROL | MOD_SHIFT, 0x5A));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !frmMain->isMinimized(); }));
    EXPECT_TRUE(desktop.actions().contains(QStringLiteral("front %1").arg(mainWindow())));
    EXPECT_EQ(frmMain->focusWidget(), frmMain->edtFilter);

    // Another program holds the combination when the program starts.
    stop();
    // The combination is marked taken between stop and start, so the startup registration meets
    // it.
    hotkeys.setTakenByOtherProgram(MOD_CONTROL | MOD_SHIFT, 0x5A);
    const QString warning = QStringLiteral(
        "Unable to register the minimize/restore hotkey because it is already used by another application.");
    start();
    // Counted by exact text, since other boxes may also be shown.
    EXPECT_EQ(okToEverything.texts.count(warning), 1);
    // Every new clip rebuilds the list and registers again: no more boxes.
    for (int i = 0; i < 3; ++i)
        copy(QStringLiteral("clip %1").arg(i));
    EXPECT_EQ(okToEverything.texts.count(warning), 1);
    // The user applies the settings: told once more.
    frmMain->ApplySettingsFromSettingsForm();
    EXPECT_EQ(okToEverything.texts.count(warning), 2);
    // A changed combination that is also taken is told at once.
    hotkeys.setTakenByOtherProgram(MOD_CONTROL | MOD_ALT, 0x5A);
    // The new combination is taken before the setting changes to it, and the next refresh, brought
    // on by a copy, reports it.
    frmSettings->HotKeyToMinimizeAndRestore->SetHotKey(quint16(scCtrl | scAlt | 0x5A));
    copy(QStringLiteral("after the change"));
    EXPECT_EQ(okToEverything.texts.count(warning), 3);
    // Released, registered, let go for another combination and taken by
    // the other program meanwhile, then chosen again: told again.
    hotkeys.setTakenByOtherProgram(MOD_CONTROL | MOD_ALT, 0x5A, false);
    copy(QStringLiteral("registered"));
    ASSERT_NE(hotkeys.find(MOD_CONTROL | MOD_ALT, 0x5A), nullptr);
    frmSettings->HotKeyToMinimizeAndRestore->SetHotKey(quint16(scCtrl | scAlt | 0x58));
    copy(QStringLiteral("another combination"));
    ASSERT_NE(hotkeys.find(MOD_CONTROL | MOD_ALT, 0x58), nullptr);
    hotkeys.setTakenByOtherProgram(MOD_CONTROL | MOD_ALT, 0x5A);
    frmSettings->HotKeyToMinimizeAndRestore->SetHotKey(quint16(scCtrl | scAlt | 0x5A));
    copy(QStringLiteral("taken again"));
    EXPECT_EQ(okToEverything.texts.count(warning), 4);
    // After the warning the combination stays unregistered.
    EXPECT_EQ(hotkeys.find(MOD_CONTROL | MOD_ALT, 0x5A), nullptr);
    // Paste-newest was registered all along.
    EXPECT_NE(hotkeys.find(MOD_CONTROL, VK_OEM_3), nullptr);
}

TEST_F(PasteAndHotkeys, WhereNoProgramMayTakeKeysOrTypeTheUserIsToldWhatToBindAndToPressCtrlV)
{
    stop();
    hotkeys.setUnavailable();
    desktop.setSendsKeys(false);
    // The count is taken before start, so any register attempt during startup or the later refresh
    // would show up.
    const int calls = hotkeys.registerCalls();
    start();
    const qint64 id = addText(QStringLiteral("to paste by hand"));
    copy(QStringLiteral("a copy refreshes the list"));
    // Nothing registered, and nobody is blamed for it.
    EXPECT_EQ(hotkeys.registerCalls(), calls);
    EXPECT_TRUE(okToEverything.texts.isEmpty()) << okToEverything.texts.join('|').toStdString();

    // The settings say which command to bind instead of the hotkey.
    frmSettings->show();
    testsupport::drainEvents();
    // The hotkey group is disabled and the label names the toggle command to bind instead.
    EXPECT_FALSE(frmSettings->GroupBox4->isEnabled());
    EXPECT_TRUE(frmSettings->lblCompositorKeys->isVisible());
    EXPECT_TRUE(frmSettings->lblCompositorKeys->text().contains(QStringLiteral("stashwell toggle")));
    frmSettings->hide();

    // A clip's own hotkey: the command that pastes that clip.
    frmMain->SelectClipById(id);
    frmMain->btnSetHotkeyClick();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // The box names the paste command together with this clip's id.
        return okToEverything.texts.filter(QStringLiteral("stashwell paste %1").arg(id)).size() == 1;
    })) << okToEverything.texts.join('|').toStdString();

    // Pasted from the window: on the clipboard, no key sent, told once.
    for (int i = 0; i < 2; ++i) {
        frmMain->SelectClipById(id);
        frmMain->btnPasteToActiveWindowClick();
    }
    EXPECT_EQ(clipboardText(), QStringLiteral("to paste by hand"));
    expectNoPaste();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.filter(QStringLiteral("press Ctrl+V")).isEmpty(); }));
    // Draining after the first hint means a second queued hint would also be counted.
    testsupport::drainEvents();
    EXPECT_EQ(okToEverything.texts.filter(QStringLiteral("press Ctrl+V")).size(), 1);
}

} // namespace
