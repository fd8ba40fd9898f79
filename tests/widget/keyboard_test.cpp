// The main window and its dialogs from the keyboard, as a screen reader sees
// them, and in German: every control reachable and named, the row's
// commands on keys and in a menu, hotkey fields that record the key pressed
// and leave Enter and Esc to the dialog, Qt's own texts translated.

#include "main_window_fixture.h"

#include "uClipHotkeyDialog.h"
#include "uClipboardUtils.h"
#include "uHotkeyEdit.h"
#include "uPreviewPane.h"
#include "uShortcut.h"

#include "platform/hotkeys.h"
#include "translation.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

class Keyboard : public MainWindowFixture {
protected:
    void SetUp() override
    {
        // The real translation file, in English until a test switches.
        LoadTranslation(values, 0x09, QStringLiteral(TRANSL_DT));
        MainWindowFixture::SetUp();
        frmMain->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmMain.get()));
    }
    void TearDown() override
    {
        // Every test leaves the interface in English.
        LoadTranslation(values, 0x09, QStringLiteral(TRANSL_DT));
    }

    // A key pressed in the widget with the focus, or in the one given.
    static void press(int key, QWidget *in = nullptr)
    {
        QWidget *target = in ? in : QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "nothing has the focus";
        QTest::keyClick(target, Qt::Key(key));
        testsupport::drainEvents();
    }

    // Opens the row menu with open, answers the texts and enabled states of
    // its entries, and triggers the entry named pick (none: the menu closes).
    QStringList rowMenu(const std::function<void()> &open, const QString &pick = {})
    {
        QStringList entries;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !entries.isEmpty())
                return;
            QAction *chosen = nullptr;
            for (QAction *a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                entries.append(a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
                if (a->text() == pick)
                    chosen = a;
            }
            if (chosen)
                chosen->trigger();
            menu->close();
        });
        poll.start(5);
        open();
        testsupport::drainEvents();
        return entries;
    }
};

TEST_F(Keyboard, TabReachesEveryControlAndEachHasAName)
{
    copy(QStringLiteral("a clip"));
    userSelect(0);
    frmMain->edtFilter->setFocus();
    QList<QWidget *> visited;
    for (int i = 0; i < 40 && (visited.isEmpty() || QApplication::focusWidget() != frmMain->edtFilter); ++i) {
        visited.append(QApplication::focusWidget());
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), frmMain->edtFilter) << "Tab does not come round to the filter";
    ASSERT_GE(visited.size(), 2);
    EXPECT_EQ(visited[0], frmMain->edtFilter);
    EXPECT_EQ(visited[1], frmMain->lvItems);
    for (QToolButton *b : frmMain->findChildren<QToolButton *>()) {
        SCOPED_TRACE(b->toolTip().toStdString());
        EXPECT_FALSE(b->accessibleName().isEmpty());
        EXPECT_EQ(b->accessibleName(), b->toolTip().trimmed());
        if (b->isEnabled()) {
            EXPECT_TRUE(visited.contains(b)) << "not reached by Tab";
        }
    }
    for (QWidget *w : {static_cast<QWidget *>(frmMain->chSearchBar), static_cast<QWidget *>(frmMain->cmbCategory)})
        EXPECT_TRUE(visited.contains(w)) << w->metaObject()->className();
    for (QWidget *w : visited) {
        const bool named = !w->accessibleName().isEmpty() || (qobject_cast<QAbstractButton *>(w)
                                                               && !static_cast<QAbstractButton *>(w)->text().isEmpty());
        EXPECT_TRUE(named) << w->metaObject()->className() << " has no name";
    }

    // Space presses the button that has the focus.
    const qint64 before = count();
    press(Qt::Key_Space, frmMain->btnNew);
    EXPECT_EQ(count(), before + 1);
}

TEST_F(Keyboard, TheRowsCommandsOnKeysAndInAMenu)
{
    copy(QStringLiteral("older"));
    copy(QStringLiteral("newer"));
    userSelect(0);
    frmMain->lvItems->setFocus();

    // F2 renames, through the rename dialog.
    testsupport::InputDialogAnswerer answerer;
    answerer.setAnswer(QStringLiteral("Named"));
    press(Qt::Key_F2, frmMain->lvItems);
    EXPECT_EQ(rows().value(0), QStringLiteral("Named"));

    // The menu of the row, from the menu key and from a right click.
    const QStringList expected = {QStringLiteral("Paste"),         QStringLiteral("Pin/Unpin"),
                                  QStringLiteral("Rename Clip"),   QStringLiteral("Edit..."),
                                  QStringLiteral("Set Hotkey..."), QStringLiteral("Remove Clip")};
    frmMain->lvItems->setFocus();
    EXPECT_EQ(rowMenu([&] { press(Qt::Key_Menu, frmMain->lvItems); }), expected);
    const QRect second = frmMain->lvItems->visualRect(frmMain->ListModel()->index(1, 0));
    const auto rightClick = [&] {
        QWidget *viewport = frmMain->lvItems->viewport();
        QTest::mousePress(viewport, Qt::RightButton, {}, second.center());
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, second.center(), viewport->mapToGlobal(second.center()));
        QApplication::sendEvent(viewport, &menuEvent);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, second.center());
    };
    EXPECT_EQ(rowMenu(rightClick, QStringLiteral("Pin/Unpin")), expected);
    EXPECT_EQ(count(QStringLiteral("WHERE pinned=1 AND text='older'")), 1) << "the menu did not pin the clicked row";

    // Delete removes the selected clip; Esc goes back to the filter.
    frmMain->lvItems->setFocus();
    const qint64 before = count();
    press(Qt::Key_Delete, frmMain->lvItems);
    EXPECT_EQ(count(), before - 1);
    frmMain->lvItems->setFocus();
    press(Qt::Key_Escape, frmMain->lvItems);
    EXPECT_EQ(frmMain->focusWidget(), frmMain->edtFilter);
}

TEST_F(Keyboard, TheListsKeysMoveBetweenRows)
{
    for (const char *text : {"first", "second", "third", "fourth"})
        copy(QString::fromLatin1(text));
    userSelect(1);
    frmMain->lvItems->setFocus();
    // Each key and the clip it leaves selected (and on the clipboard).
    const struct {
        Qt::Key key;
        const char *selected;
    } steps[] = {{Qt::Key_End, "first"},   {Qt::Key_Home, "fourth"}, {Qt::Key_Down, "third"},
                 {Qt::Key_Right, "third"}, {Qt::Key_Left, "third"},  {Qt::Key_PageDown, "first"}};
    for (const auto &s : steps) {
        press(s.key, frmMain->lvItems);
        EXPECT_EQ(rows().value(frmMain->lvItems->currentIndex().row()), QString::fromLatin1(s.selected)) << s.key;
        EXPECT_EQ(frmMain->lvItems->currentIndex().column(), 0) << s.key;
        EXPECT_EQ(cb.storedBytes(platform::CF_UNICODETEXT), testsupport::utf16z(QString::fromLatin1(s.selected))) << s.key;
    }
}

TEST_F(Keyboard, AClipWithLinuxLineBreaksIsOneRowHigh)
{
    copy(QStringLiteral("one line"));
    copy(QStringLiteral("first\nsecond\rthird"));
    ASSERT_EQ(rows().value(0), QStringLiteral("first second third"));
    // The list's rows are all as high as the first: one line of text.
    TClipListView *lv = frmMain->lvItems;
    EXPECT_LT(lv->visualRect(frmMain->ListModel()->index(0, 0)).height(), 2 * lv->fontMetrics().lineSpacing());
}

TEST_F(Keyboard, HotkeyFieldsRecordTheKeyAndLeaveEnterAndEscToTheDialog)
{
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers mods;
        quint16 recorded; // 0: the field keeps what it had
        int result;       // -1: the dialog stays open
    } cases[] = {
        {"Shift+1", Qt::Key_Exclam, Qt::ShiftModifier, quint16(scShift | '1'), -1},
        {"Ctrl+Shift+;", Qt::Key_Colon, Qt::ControlModifier | Qt::ShiftModifier, quint16(scCtrl | scShift | 0xBA), -1},
        {"Ctrl+Shift+/", Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, quint16(scCtrl | scShift | 0xBF),
         -1},
        {"Enter", Qt::Key_Return, Qt::NoModifier, 0, QDialog::Accepted},
        {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 0, QDialog::Accepted},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, 0, QDialog::Rejected},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, quint16(scCtrl | 0x0D), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog;
        auto *field = new THotkeyEdit(&dialog);
        auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        const quint16 before = quint16(scCtrl | scAlt | 'K');
        field->SetHotKey(before);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        field->setFocus();
        QTest::keyClick(field, Qt::Key(c.key), c.mods);
        testsupport::drainEvents();
        EXPECT_EQ(field->HotKey(), c.recorded ? c.recorded : before);
        EXPECT_EQ(dialog.isVisible(), c.result == -1);
        if (c.result != -1) {
            EXPECT_EQ(dialog.result(), c.result);
        }
    }

    // The settings dialog: Enter closes it as its button does.
    frmSettings->show();
    frmSettings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmSettings.get()));
    frmSettings->HotKeyToMinimizeAndRestore->setFocus();
    QTest::keyClick(frmSettings->HotKeyToMinimizeAndRestore, Qt::Key_Return);
    testsupport::drainEvents();
    EXPECT_FALSE(frmSettings->isVisible());
    EXPECT_EQ(frmSettings->HotKeyToMinimizeAndRestore->HotKey(), DefaultMinimizeRestoreShortcut);
}

TEST_F(Keyboard, TheLabelShowsTheCombinationInForceNeverAHalfTypedOne)
{
    frmSettings->show();
    THotkeyEdit *field = frmSettings->HotKeyToMinimizeAndRestore;
    field->setFocus();
    const QString inForce = frmMain->Label1->text();
    ASSERT_TRUE(inForce.startsWith(ShortcutToText(field->HotKey()))) << inForce.toStdString();

    // Ctrl and Shift held, no key yet: the field shows them, the label does not.
    QTest::keyPress(field, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(field, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    frmMain->UpdateMinimizeRestoreHotkeyLabel();
    EXPECT_EQ(frmMain->Label1->text(), inForce);
    QTest::keyRelease(field, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyRelease(field, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(field->text(), ShortcutToText(field->HotKey()));

    // A key without a modifier is refused: no hotkey, and the label says so.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->HotKey(), 0);
    EXPECT_EQ(frmMain->Label1->text(), QStringLiteral("Minimize/Restore hotkey is not set"));
    frmSettings->reject();
}

TEST_F(Keyboard, InGermanQtsOwnTextsAndTheSettingsDialogFollow)
{
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
        dm.AddImage(png, false);
    }
    frmMain->RefreshClipList();
    ASSERT_EQ(rows().value(0), QStringLiteral("[Image]"));
    // The language switched in the settings dialog, as the user does it.
    frmSettings->show();
    const qsizetype german = std::find_if(LanguageTexts.begin(), LanguageTexts.end(),
                                          [](const QStringList &l) { return l.value(1) == QLatin1String("de"); })
        - LanguageTexts.begin();
    ASSERT_LT(german, LanguageTexts.size()) << "no German in transl.dt";
    frmSettings->cmbLanguage->setCurrentIndex(int(german));
    frmSettings->cmbLanguageCloseUp();
    testsupport::drainEvents();

    // Every caption has the room it needs, the long ones over two lines.
    for (QWidget *w : frmSettings->findChildren<QWidget *>()) {
        if (!w->isVisible() || !(qobject_cast<QCheckBox *>(w) || qobject_cast<QLabel *>(w) || qobject_cast<QGroupBox *>(w)))
            continue;
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString() << " "
                                                     << w->metaObject()->className();
    }
    EXPECT_TRUE(frmSettings->chAutomaticallyRemoveOldClips->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(frmSettings->btnClose->text(), QStringLiteral("Schließen"));
    for (QWidget *w : frmSettings->findChildren<QWidget *>()) {
        const auto *button = qobject_cast<QAbstractButton *>(w);
        if (w->focusPolicy() & Qt::TabFocus) {
            EXPECT_TRUE(!w->accessibleName().isEmpty() || (button && !button->text().isEmpty()))
                << w->metaObject()->className() << " has no name";
        }
    }
    EXPECT_FALSE(frmSettings->chAutomaticallyRemoveOldClips->accessibleName().contains(QLatin1Char('\n')));
    frmSettings->reject();

    // Qt's own buttons.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Abbrechen"));
    QInputDialog input;
    input.show();
    QStringList buttons;
    for (QPushButton *b : input.findChildren<QPushButton *>())
        buttons.append(b->text().remove(QLatin1Char('&')));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Abbrechen"))) << buttons.join(' ').toStdString();
    input.reject();

    // The list's summaries, those already shown included.
    EXPECT_EQ(MakeClipSummary(3, {}, {}, {}, {}), QStringLiteral("[Bild]"));
    EXPECT_EQ(rows().value(0), QStringLiteral("[Bild]"));
}

} // namespace
