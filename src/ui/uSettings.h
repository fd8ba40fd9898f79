#pragma once

// The settings dialog. It lives for the whole run and its controls are the
// settings in force: other parts read a control at the moment they need it.
// Section "settings" of "settings.ini" is read by LoadSettings and written
// only by Close.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class THotkeyEdit;

// What follows the dialog: the main window.
class TSettingsFollower {
public:
    virtual ~TSettingsFollower() = default;
    // Close was pressed: the settings, saved, are to take effect.
    virtual void ApplySettingsFromSettingsForm() = 0;
    // Another language was chosen.
    virtual void TranslateInterface() = 0;
    virtual void SaveCurrentLanguageInRegistry() = 0;
    // The minimize/restore hotkey's controls changed.
    virtual void UpdateMinimizeRestoreHotkeyLabel() = 0;
    // Whether the desktop lets the program take keys for itself.
    virtual bool HotkeysAvailable() const { return true; }
};

class TfrmSettings : public QDialog {
public:
    explicit TfrmSettings(TSettingsFollower *Main, QWidget *Parent = nullptr);

    void FormCreate();
    void FormShow();
    void LoadSettings();
    void SaveSettings();
    void ApplySettings();
    void UpdateLanguageMenu();
    void btnCloseClick();
    void cmbLanguageCloseUp();
    QString SettingsFileName() const;
    void TranslateCaptions();
    void FitToCaptions();
    void UpdateControlStates();

    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *chClipboardMonitoring = nullptr;
    // Closing the window hides it in the tray.
    QCheckBox *chCloseToTray = nullptr;
    // The autostart entry (uAutostart.h).
    QCheckBox *chStartWithSession = nullptr;
    QCheckBox *chAutomaticallyRemoveOldClips = nullptr;
    QLineEdit *edtKeepOnlyLast_Clips = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QCheckBox *chPasteAsPlainText = nullptr;
    QCheckBox *chUseDoubleClickToPasteClipToActiveWindow = nullptr;
    QCheckBox *chUseEnterKeyToPasteClipToActiveWindow = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QCheckBox *chUseHotkeyToMinimizeAndRestoreProgram = nullptr;
    THotkeyEdit *HotKeyToMinimizeAndRestore = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label1 = nullptr;
    // Where no program can take a key: how to bind one in the compositor.
    QLabel *lblCompositorKeys = nullptr;
    QComboBox *cmbLanguage = nullptr;
    // Sharing the history with the user's other machines through a folder
    // a file synchroniser shares ([sync] of settings.ini).
    QGroupBox *GroupBox5 = nullptr;
    QLabel *lblSyncFolder = nullptr;
    QLineEdit *edtSyncFolder = nullptr;
    QPushButton *btnSyncFolder = nullptr;
    QLabel *lblSyncCategories = nullptr;
    QLineEdit *edtSyncCategories = nullptr;
    QLabel *lblSyncDevice = nullptr;
    QLineEdit *edtSyncDevice = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void HotkeyControlsChanged();

    TSettingsFollower *frmMain;
};
