/*
 * A settings dialog whose controls hold the settings in force. The constructor builds every
 * control, gives it its default and fits the dialog to its translated captions. LoadSettings
 * resets each control to its default, then overrides it from section "settings" of settings.ini
 * when that file exists, and fills the sharing fields from ReadSyncSettings. Close runs
 * btnCloseClick: it saves the ini keys, the sync settings and the autostart entry, tells the
 * follower to apply them and accepts the dialog. Choosing a language takes effect at once, and
 * UpdateControlStates enables each field according to its check box.
 */
#include "uSettings.h"

#include "uSyncEngine.h"

#include "uApplication.h"
#include "uAutostart.h"
#include "uClipHotkeys.h"
#include "uClipboardUtils.h"
#include "uHotkeyEdit.h"
#include "uShortcut.h"
#include "uUtils.h"

#include "platform/ini_file.h"
#include "translation.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Every key this file reads or writes goes under this ini section; the sharing fields go through
// ReadSyncSettings and WriteSyncSettings on the same file instead.
const QString Section = QStringLiteral("settings");

// The keep count as a positive number, or 0 when the text is not one.
int keepCount(const QString &text)
{
    // Input that does not parse in base 10, such as "abc", and the values "0" and "-3" all give 0,
    // which callers replace with 20.
    bool ok = false;
    const int n = TrimBlanks(text).toInt(&ok, 10);
    return ok && n > 0 ? n : 0;
}

// Expanding lets the box take whatever width its row leaves beside the field next to it; it is
// used for the two boxes whose captions setWrappedCaption may break.
QCheckBox *wrappingCheckBox(QWidget *parent)
{
    auto *c = new QCheckBox(parent);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return c;
}

// The dialog's width when every caption fits in it.
constexpr int DesignWidth = 460;

// Sets a check box's caption, broken at a blank into two lines when it is
// wider than the room the box has beside its neighbour. A check box does
// not wrap by itself.
void setWrappedCaption(QCheckBox *box, const QString &caption, int room)
{
    // The accessible name keeps the whole caption on one line even when the text gets a line
    // break, and TranslateCaptions copies it to the neighbouring field.
    box->setAccessibleName(caption);
    // The text gets the room minus the indicator and the gap before the caption.
    const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
        + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    const int width = room - indicator;
    const QFontMetrics metrics = box->fontMetrics();
    if (metrics.horizontalAdvance(caption) <= width) {
        box->setText(caption);
        return;
    }
    qsizetype cut = -1;
    // The loop walks the blanks from left to right, and cut keeps the last one whose left part
    // still fits. The first blank is always taken, so the first line holds at least one word.
    // Tracing "aa bb cc" where only "aa bb" fits: cut becomes 2, then 5, and the text is "aa
    // bb\ncc". The second line is not measured, and i > 0 skips a blank at index 0.
    for (qsizetype i = caption.indexOf(QLatin1Char(' ')); i > 0; i = caption.indexOf(QLatin1Char(' '), i + 1)) {
        if (cut > 0 && metrics.horizontalAdvance(caption.left(i)) > width)
            break;
        cut = i;
    }
    // With no blank after the first character, the caption stays on a single line.
    box->setText(cut > 0 ? caption.left(cut) + QLatin1Char('\n') + caption.mid(cut + 1) : caption);
}

} // namespace

TfrmSettings::TfrmSettings(TSettingsFollower *Main, QWidget *Parent) : QDialog(Parent), frmMain(Main)
{
    // Removes the title bar's context help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *column = new QVBoxLayout(this);

    GroupBox1 = new QGroupBox(this);
    auto *g1 = new QGridLayout(GroupBox1);
    chClipboardMonitoring = new QCheckBox(GroupBox1);
    chAutomaticallyRemoveOldClips = wrappingCheckBox(GroupBox1);
    // 20 is also the value that LoadSettings and SaveSettings fall back to.
    edtKeepOnlyLast_Clips = new QLineEdit(QStringLiteral("20"), GroupBox1);
    edtKeepOnlyLast_Clips->setFixedWidth(60);
    chCloseToTray = new QCheckBox(GroupBox1);
    chStartWithSession = new QCheckBox(GroupBox1);
    g1->addWidget(chClipboardMonitoring, 0, 0, 1, 2);
    g1->addWidget(chAutomaticallyRemoveOldClips, 1, 0);
    g1->addWidget(edtKeepOnlyLast_Clips, 1, 1);
    g1->addWidget(chCloseToTray, 2, 0, 1, 2);
    g1->addWidget(chStartWithSession, 3, 0, 1, 2);
    column->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(this);
    auto *g2 = new QVBoxLayout(GroupBox2);
    chPasteAsPlainText = new QCheckBox(GroupBox2);
    chUseDoubleClickToPasteClipToActiveWindow = new QCheckBox(GroupBox2);
    chUseEnterKeyToPasteClipToActiveWindow = new QCheckBox(GroupBox2);
    g2->addWidget(chPasteAsPlainText);
    g2->addWidget(chUseDoubleClickToPasteClipToActiveWindow);
    g2->addWidget(chUseEnterKeyToPasteClipToActiveWindow);
    column->addWidget(GroupBox2);

    GroupBox4 = new QGroupBox(this);
    auto *g4 = new QHBoxLayout(GroupBox4);
    chUseHotkeyToMinimizeAndRestoreProgram = wrappingCheckBox(GroupBox4);
    HotKeyToMinimizeAndRestore = new THotkeyEdit(GroupBox4);
    HotKeyToMinimizeAndRestore->FRequireModifier = true;
    HotKeyToMinimizeAndRestore->setFixedWidth(140);
    // The stretch goes to the check box, so the hotkey field keeps its fixed 140 pixels.
    g4->addWidget(chUseHotkeyToMinimizeAndRestoreProgram, 1);
    g4->addWidget(HotKeyToMinimizeAndRestore);
    column->addWidget(GroupBox4);
    // Hidden until UpdateControlStates finds that the program cannot take keys.
    lblCompositorKeys = new QLabel(this);
    lblCompositorKeys->setWordWrap(true);
    lblCompositorKeys->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblCompositorKeys->hide();
    column->addWidget(lblCompositorKeys);

    GroupBox3 = new QGroupBox(QStringLiteral("GroupBox3"), this);
    auto *g3 = new QHBoxLayout(GroupBox3);
    Label1 = new QLabel(GroupBox3);
    cmbLanguage = new QComboBox(GroupBox3);
    cmbLanguage->setEditable(false);
    g3->addWidget(Label1);
    g3->addWidget(cmbLanguage, 1);
    column->addWidget(GroupBox3);

    GroupBox5 = new QGroupBox(this);
    auto *g5 = new QGridLayout(GroupBox5);
    lblSyncFolder = new QLabel(GroupBox5);
    edtSyncFolder = new QLineEdit(GroupBox5);
    btnSyncFolder = new QPushButton(GroupBox5);
    lblSyncCategories = new QLabel(GroupBox5);
    edtSyncCategories = new QLineEdit(GroupBox5);
    lblSyncDevice = new QLabel(GroupBox5);
    edtSyncDevice = new QLineEdit(GroupBox5);
    g5->addWidget(lblSyncFolder, 0, 0);
    g5->addWidget(edtSyncFolder, 0, 1);
    g5->addWidget(btnSyncFolder, 0, 2);
    g5->addWidget(lblSyncCategories, 1, 0);
    g5->addWidget(edtSyncCategories, 1, 1, 1, 2);
    g5->addWidget(lblSyncDevice, 2, 0);
    g5->addWidget(edtSyncDevice, 2, 1, 1, 2);
    column->addWidget(GroupBox5);
    // The chooser opens at the folder now typed; cancelling returns an empty string, which leaves
    // the field unchanged.
    connect(btnSyncFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, lblSyncFolder->text(), edtSyncFolder->text());
        if (!folder.isEmpty())
            edtSyncFolder->setText(folder);
    });

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    // Enter closes the dialog as the button does, from any field.
    btnClose->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    column->addLayout(buttons);

    // These defaults hold until LoadSettings runs.
    chClipboardMonitoring->setChecked(true);
    chUseDoubleClickToPasteClipToActiveWindow->setChecked(true);
    chUseEnterKeyToPasteClipToActiveWindow->setChecked(true);

    // clicked fires only on the user's clicks, not on setChecked, so LoadSettings calls
    // UpdateControlStates itself after setting the boxes.
    connect(chAutomaticallyRemoveOldClips, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
    connect(chUseHotkeyToMinimizeAndRestoreProgram, &QCheckBox::clicked, this, [this] { HotkeyControlsChanged(); });
    HotKeyToMinimizeAndRestore->OnChange = [this] { HotkeyControlsChanged(); };
    // activated fires only on the user's choice, so refilling the list in UpdateLanguageMenu never
    // switches the language.
    connect(cmbLanguage, QOverload<int>::of(&QComboBox::activated), this, [this] { cmbLanguageCloseUp(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

    // The defaults and the control states are set before the captions are, and the size is fitted
    // last, to the translated text.
    FormCreate();
    TranslateCaptions();
    GroupBox3->setTitle(QStringLiteral("GroupBox3"));
    FitToCaptions();
}

// Fixed in size, but as large as the captions of the language in force need.
void TfrmSettings::FitToCaptions()
{
    // The previous fixed size is lifted first; otherwise the size fixed for the last language
    // would bound the new layout.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->invalidate();
    layout()->activate();
    // The height comes from the layout, and the width is at least DesignWidth, which the caption
    // breaking also assumes.
    setFixedSize(layout()->sizeHint().expandedTo(QSize(DesignWidth, 0)));
}

void TfrmSettings::FormCreate()
{
    HotKeyToMinimizeAndRestore->SetHotKey(DefaultMinimizeRestoreShortcut);
    chUseHotkeyToMinimizeAndRestoreProgram->setChecked(true);
    UpdateControlStates();
}

void TfrmSettings::showEvent(QShowEvent *Event)
{
    // The language list and the captions are refreshed before the base class shows the dialog,
    // because the language may have changed while it was hidden.
    FormShow();
    QDialog::showEvent(Event);
}

void TfrmSettings::FormShow()
{
    UpdateLanguageMenu();
    TranslateCaptions();
}

QString TfrmSettings::SettingsFileName() const
{
    return JoinPath(AppDataDir(), QStringLiteral("settings.ini"));
}

void TfrmSettings::LoadSettings()
{
    // Resetting first means that a missing file or missing keys give the defaults rather than
    // whatever the controls held before; readBool passes each box's current state as the fallback.
    chClipboardMonitoring->setChecked(true);
    chPasteAsPlainText->setChecked(false);
    chUseDoubleClickToPasteClipToActiveWindow->setChecked(true);
    chUseEnterKeyToPasteClipToActiveWindow->setChecked(true);
    chUseHotkeyToMinimizeAndRestoreProgram->setChecked(true);
    chAutomaticallyRemoveOldClips->setChecked(false);
    edtKeepOnlyLast_Clips->setText(QStringLiteral("20"));
    HotKeyToMinimizeAndRestore->SetHotKey(DefaultMinimizeRestoreShortcut);
    // Closing hides the window only where a tray can bring it back.
    chCloseToTray->setChecked(QSystemTrayIcon::isSystemTrayAvailable());
    // Start with the session is not stored in the ini; it mirrors the autostart entry at each
    // load.
    chStartWithSession->setChecked(AutostartEnabled());

    const QString file = SettingsFileName();
    if (QFileInfo::exists(file)) {
        platform::IniFile ini(file);
        auto readBool = [&](const char *key, QCheckBox *box) {
            box->setChecked(ini.readBool(Section, QString::fromLatin1(key), box->isChecked()));
        };
        readBool("ClipboardMonitoring", chClipboardMonitoring);
        readBool("PasteAsPlainText", chPasteAsPlainText);
        readBool("UseDoubleClickToPaste", chUseDoubleClickToPasteClipToActiveWindow);
        readBool("UseEnterKeyToPaste", chUseEnterKeyToPasteClipToActiveWindow);
        readBool("UseHotkeyToMinimizeAndRestoreProgram", chUseHotkeyToMinimizeAndRestoreProgram);
        readBool("AutomaticallyRemoveOldClips", chAutomaticallyRemoveOldClips);
        readBool("CloseToTray", chCloseToTray);
        // The raw text is taken as it is and checked after the block.
        edtKeepOnlyLast_Clips->setText(
            ini.readString(Section, QStringLiteral("KeepOnlyLastClips"), edtKeepOnlyLast_Clips->text()));
        // Only the low 16 bits are kept, so 0x10041 becomes 0x0041; a stored or default 0 falls
        // back to the default shortcut.
        const quint16 code = quint16(ini.readInteger(Section, QStringLiteral("HotKeyToMinimizeAndRestore"),
                                                     HotKeyToMinimizeAndRestore->HotKey())
                                     & 0xFFFF);
        HotKeyToMinimizeAndRestore->SetHotKey(code != 0 ? code : DefaultMinimizeRestoreShortcut);
    }
    // This also applies when there is no file, so "0" or "abc" becomes "20".
    if (keepCount(edtKeepOnlyLast_Clips->text()) == 0)
        edtKeepOnlyLast_Clips->setText(QStringLiteral("20"));
    const TSyncSettings sync = ReadSyncSettings(file);
    edtSyncFolder->setText(sync.Folder);
    // The categories are joined by ", ", and SaveSettings splits them at ',' and trims each, so
    // the list survives the round trip.
    edtSyncCategories->setText(sync.Categories.join(QStringLiteral(", ")));
    edtSyncDevice->setText(sync.Device);
    UpdateControlStates();
}

void TfrmSettings::SaveSettings()
{
    const QString file = SettingsFileName(); // creates the folder when missing
    // The normalised count is put back into the field, so the field shows exactly what is saved: "
    // 015" becomes "15", and "0" becomes "20".
    int keep = keepCount(edtKeepOnlyLast_Clips->text());
    if (keep == 0)
        keep = 20;
    edtKeepOnlyLast_Clips->setText(QString::number(keep));

    platform::IniFile ini(file);
    ini.writeBool(Section, QStringLiteral("ClipboardMonitoring"), chClipboardMonitoring->isChecked());
    ini.writeBool(Section, QStringLiteral("PasteAsPlainText"), chPasteAsPlainText->isChecked());
    ini.writeBool(Section, QStringLiteral("UseDoubleClickToPaste"), chUseDoubleClickToPasteClipToActiveWindow->isChecked());
    ini.writeBool(Section, QStringLiteral("UseEnterKeyToPaste"), chUseEnterKeyToPasteClipToActiveWindow->isChecked());
    ini.writeBool(Section, QStringLiteral("UseHotkeyToMinimizeAndRestoreProgram"),
                  chUseHotkeyToMinimizeAndRestoreProgram->isChecked());
    ini.writeInteger(Section, QStringLiteral("HotKeyToMinimizeAndRestore"), HotKeyToMinimizeAndRestore->HotKey());
    ini.writeBool(Section, QStringLiteral("AutomaticallyRemoveOldClips"), chAutomaticallyRemoveOldClips->isChecked());
    ini.writeString(Section, QStringLiteral("KeepOnlyLastClips"), edtKeepOnlyLast_Clips->text());
    ini.writeBool(Section, QStringLiteral("CloseToTray"), chCloseToTray->isChecked());
    ini.save();
    TSyncSettings sync;
    sync.Folder = edtSyncFolder->text().trimmed();
    // Empty pieces are dropped: "a, ,b," gives [a, b].
    for (const QString &name : edtSyncCategories->text().split(QLatin1Char(',')))
        if (!name.trimmed().isEmpty())
            sync.Categories.append(name.trimmed());
    sync.Device = edtSyncDevice->text().trimmed();
    WriteSyncSettings(file, sync);
    // The autostart entry is the setting itself: written or removed only
    // when the choice differs from what is there.
    if (chStartWithSession->isChecked() != AutostartEnabled()) {
        // An empty result means success; on failure the box goes back to the entry's real state
        // before the error is shown.
        const QString problem = SetAutostart(chStartWithSession->isChecked(), QCoreApplication::applicationFilePath());
        if (!problem.isEmpty()) {
            chStartWithSession->setChecked(AutostartEnabled());
            ReportError(this, problem);
        }
    }
}

void TfrmSettings::ApplySettings()
{
    // The follower may be null, as the constructor allows, so every call to it is guarded.
    if (frmMain)
        frmMain->ApplySettingsFromSettingsForm();
}

void TfrmSettings::btnCloseClick()
{
    // A hotkey that is switched on but empty takes the default, so 0 is never saved while the box
    // is checked.
    if (chUseHotkeyToMinimizeAndRestoreProgram->isChecked() && HotKeyToMinimizeAndRestore->HotKey() == 0)
        HotKeyToMinimizeAndRestore->SetHotKey(DefaultMinimizeRestoreShortcut);
    SaveSettings();
    ApplySettings();
    accept();
}

void TfrmSettings::UpdateLanguageMenu()
{
    cmbLanguage->clear();
    // Each entry of LanguageTexts gives its display name at index 0 and its code at index 1; value
    // returns an empty string when an index is missing.
    for (const QStringList &language : LanguageTexts)
        cmbLanguage->addItem(language.value(0));
    // When the index is out of range, the combo stays on whatever item it selected itself after
    // being refilled.
    if (CurrentLanguageIndex >= 0 && CurrentLanguageIndex < cmbLanguage->count())
        cmbLanguage->setCurrentIndex(CurrentLanguageIndex);
}

void TfrmSettings::cmbLanguageCloseUp()
{
    const int index = cmbLanguage->currentIndex();
    // The index is -1 when the list is empty.
    if (index < 0 || index >= LanguageTexts.size())
        return;
    // The global language state is set first, so that the follower's translation and this dialog's
    // captions both use it; the choice is saved last.
    CurrentLanguageIndex = index;
    CurrentLanguageCode = LanguageTexts[index].value(1);
    FollowLanguageInQtTexts();
    if (frmMain)
        frmMain->TranslateInterface();
    TranslateCaptions();
    if (frmMain)
        frmMain->SaveCurrentLanguageInRegistry();
}

void TfrmSettings::TranslateCaptions()
{
    setWindowTitle(TranslateText(QStringLiteral("Settings")));
    GroupBox1->setTitle(TranslateText(QStringLiteral("Activity")));
    GroupBox2->setTitle(TranslateText(QStringLiteral("Paste")));
    GroupBox3->setTitle(TranslateText(QStringLiteral("Language")));
    GroupBox4->setTitle(TranslateText(QStringLiteral("Hotkey")));
    chClipboardMonitoring->setText(TranslateText(QStringLiteral("Clipboard Recording")));
    chCloseToTray->setText(TranslateText(QStringLiteral("Close to the tray")));
    chStartWithSession->setText(TranslateText(QStringLiteral("Start with the desktop session")));
    // The room beside the neighbour when the dialog has its design width.
    const int margins = 2 * 24 + 2 * 12;
    setWrappedCaption(chAutomaticallyRemoveOldClips,
                      TranslateText(QStringLiteral("Automatically remove old clips. In every category keep only last:")),
                      DesignWidth - margins - edtKeepOnlyLast_Clips->width());
    chPasteAsPlainText->setText(TranslateText(QStringLiteral("Paste content as plain text")));
    chUseDoubleClickToPasteClipToActiveWindow->setText(
        TranslateText(QStringLiteral("Use double click to paste clip to the active window")));
    chUseEnterKeyToPasteClipToActiveWindow->setText(
        TranslateText(QStringLiteral("Use ENTER key to paste clip to the active window")));
    setWrappedCaption(chUseHotkeyToMinimizeAndRestoreProgram,
                      TranslateText(QStringLiteral("Use this hotkey to minimize / restore program:")),
                      DesignWidth - margins - HotKeyToMinimizeAndRestore->width());
    Label1->setText(TranslateText(QStringLiteral("Language:")));
    GroupBox5->setTitle(TranslateText(QStringLiteral("Share the history with your other machines")));
    lblSyncFolder->setText(TranslateText(QStringLiteral("Folder that Syncthing shares:")));
    btnSyncFolder->setText(TranslateText(QStringLiteral("Browse...")));
    lblSyncCategories->setText(TranslateText(QStringLiteral("Categories to share:")));
    lblSyncDevice->setText(TranslateText(QStringLiteral("Name of this machine:")));
    edtSyncFolder->setAccessibleName(lblSyncFolder->text());
    edtSyncCategories->setAccessibleName(lblSyncCategories->text());
    edtSyncDevice->setAccessibleName(lblSyncDevice->text());
    // The fields are named by the captions beside them.
    edtKeepOnlyLast_Clips->setAccessibleName(chAutomaticallyRemoveOldClips->accessibleName());
    HotKeyToMinimizeAndRestore->setAccessibleName(chUseHotkeyToMinimizeAndRestoreProgram->accessibleName());
    cmbLanguage->setAccessibleName(Label1->text());
    // Translated too, so that no word of the dialog stays English.
    btnClose->setText(TranslateText(QStringLiteral("Close")));
    // The dialog is refitted on every translation, so its size follows the caption lengths of each
    // language.
    if (layout())
        FitToCaptions();
}

void TfrmSettings::UpdateControlStates()
{
    // Where no program can take a key, the compositor's own binding does it.
    const bool keys = !frmMain || frmMain->HotkeysAvailable();
    GroupBox4->setEnabled(keys);
    lblCompositorKeys->setVisible(!keys);
    if (!keys)
        lblCompositorKeys->setText(TClipHotkeys::CompositorKeysText(QStringLiteral("stashwell toggle")));
    // The hotkey field follows its check box and the count field follows its own; GroupBox4 as a
    // whole is disabled when no keys can be taken.
    HotKeyToMinimizeAndRestore->setEnabled(chUseHotkeyToMinimizeAndRestoreProgram->isChecked());
    edtKeepOnlyLast_Clips->setEnabled(chAutomaticallyRemoveOldClips->isChecked());
}

void TfrmSettings::HotkeyControlsChanged()
{
    // The states are updated first, so the follower's label reflects the new check and key.
    UpdateControlStates();
    if (frmMain)
        frmMain->UpdateMinimizeRestoreHotkeyLabel();
}
