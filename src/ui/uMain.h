#pragma once

// The main window: the coordinator of the program's parts. It owns the
// clipboard watcher, the list of clips with its filter, the command buttons
// and the window state; the data module and the settings dialog are the
// program-wide instances it works with.

#include "uClipListModel.h"
#include "uHistory.h"
#include "uPreviewPane.h"
#include "uSettings.h"

#include "platform/clipboard.h"
#include "platform/desktop_input.h"
#include "platform/web_view.h"

#include <QMainWindow>
#include <QMutex>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTimer;
class QToolButton;
class TClipListView;
class QPushButton;
class QWidget;

class TCategoryBar;
class TClipArrival;
class TClipHotkeys;
class TSyncEngine;
class TClipWatcher;
class THotkeyManager;
class TPasteScheduler;
class TdmData;
class TfrmSettings;
class TSqliteQuery;
struct TCapturedClip;

namespace platform {
class GlobalHotkeys;
class Shell;
class ValueStore;
}

// The services of the desktop the window works through.
struct TMainServices {
    platform::Clipboard &Clipboard;
    platform::ValueStore &Values;
    platform::GlobalHotkeys &Hotkeys;
    platform::DesktopInput &Input;
    platform::Shell &Shell;
    platform::WebViewFactory &WebViews;
};

// The window state that SaveWindowState writes: section "ui" and "form" of
// settings.ini. Places and sizes are device-independent pixels, the same at
// any scaling (at a scale of 1 they are the screen's pixels).
struct TWindowState {
    bool SelectionCopyHintShown = false;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int ListHeight = 0;
    int PreviewHeight = 0;
    int HotkeyColumnWidth = 0;

    bool operator==(const TWindowState &) const = default;
};

// The window state where another thread can save it: when the end of a run
// cannot wait for the window's own thread (blocked in a long operation), the
// state the window last had when it went idle is saved from there.
class TWindowStateKeeper {
public:
    explicit TWindowStateKeeper(const QString &File) : FFile(File) {}

    void Keep(const TWindowState &State);
    // The window saved its state itself (or had none to save).
    void Saved();
    // Writes the kept state into the file unless the window saved it; from
    // any thread. Answers an error's text, empty when all went well.
    QString SaveNow();

private:
    QMutex FLock;
    const QString FFile;
    std::optional<TWindowState> FState;
    bool FSaved = false;
};

class TfrmMain : public QMainWindow, public TSettingsFollower, public TPreviewHost {
public:
    TfrmMain(TdmData &Data, TMainServices Services, QWidget *Parent = nullptr);
    ~TfrmMain() override;

    // The settings dialog, once it exists (it is created after this window).
    void SetSettingsForm(TfrmSettings *Settings);
    TfrmSettings *SettingsForm() const { return frmSettings; }

    // --- Start-up and shutdown ---
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormDestroy();
    void LoadWindowState();
    void SaveWindowState();
    QString SettingsFileName() const;
    TWindowState CurrentWindowState() const;
    // Writes the state into the settings file; raises platform::Error when
    // it cannot. Touches no widget: any thread may call it.
    static void WriteWindowState(const QString &File, const TWindowState &State);
    // From now on the window leaves its state with the keeper whenever it
    // goes idle, and tells it when it has saved the state itself.
    void KeepStateIn(std::shared_ptr<TWindowStateKeeper> Keeper);
    // Before the window is shown: reads the settings and switches recording
    // as they say, so that what is copied while start-up still waits for
    // the user is kept, or not, as the user chose. FormShow applies the rest.
    void StartRecording();

    // --- Categories (the category bar holds their logic) ---
    void ReloadCategories();
    void cmbCategoryChange();
    void btNewCategoryClick();
    void btRemoveCategoryClick();
    void btRenameCategoryClick();

    // Brings the window back as it was before it was minimised (maximised
    // stays maximised), in front, with the filter focused: for the
    // minimize/restore hotkey and for a second start of the program.
    void RestoreAndActivate();
    // Out of the way of the window the user works in: minimised, or hidden
    // where the desktop may ignore a minimise (Wayland).
    void StepAside();

    // --- Clip arrival ---
    void HandleNewClip(const TCapturedClip &Clip);
    // A category database is open: clips that waited for one go into it.
    void DatabaseOpened();
    TClipArrival *Arrival() const { return FHistory->Arrival(); }
    // The history the window shows and gives its commands to.
    THistory &History() const { return *FHistory; }

    // --- The list ---
    void RefreshClipList();
    qint64 SelectedClipId() const override;
    void SelectClipById(qint64 Id);
    void UpdateCommandButtons() override;
    qint64 NewestClipId();

    // --- Restore ---
    bool CopyClipToClipboard(qint64 Id);
    // A clip about to be deleted (0: every clip of the category) leaves the
    // clipboard when the program put it there and it is still there.
    void TakeDeletedClipOffClipboard(qint64 Id);

    // --- Settings and language ---
    void ApplySettingsFromSettingsForm() override;
    void TranslateInterface() override;
    void SaveCurrentLanguageInRegistry() override;
    // The hotkey registration of the clips and of the minimize/restore key.
    void RegisterMinimizeRestoreHotkey();
    void RegisterClipHotkeys();
    void UpdateMinimizeRestoreHotkeyLabel() override;
    bool HotkeysAvailable() const override;

    // --- Hotkeys and paste ---
    void HandleHotkey(QObject *Sender, int HotkeyId);
    void StartPendingPaste(platform::WindowHandle Target, bool MinimizeFirst);
    void PasteTimerTimer();
    platform::WindowHandle FindPasteTarget();
    bool ShowClipHotkeyDialog(qint64 ClipId, int &Modifiers, int &VirtualKey, QString &HotkeyText);

    // --- Preview and editing (the pane holds their logic) ---
    void ShowClipPreview(qint64 Id);
    void BeginClipEditing(qint64 Id);
    void btnRenameClipClick();
    TPreviewPane *Preview() const { return FPreview; }
    // Whether the list is being rebuilt (an edit in progress survives it).
    bool RefreshingList() const override { return FRefreshingList; }
    // Gives the pane its height when it appears.
    void PlacePreviewPane() override;
    QWidget *HostWindow() override { return this; }
    void EnableShownClipCommands(bool Enabled) override;
    void StoreEditedClip(qint64 Id, const QString &Text) override;
    void SelectEditedClip(qint64 Id) override;

    // --- Event handlers ---
    void edtFilterChange();
    void chSearchBarClick();
    void lvItemsSelectItem(int Row, bool Selected);
    void lvItemsDblClick();
    // The selected row's commands in a menu at a place on the screen.
    void ShowRowMenu(const QPoint &GlobalPos);
    void btnNewClick();
    void btnDeleteClick();
    void btnClearAllClick();
    void btnPinClick();
    void btnMoveUpClick();
    void btnMoveDownClick();
    void btnPasteToActiveWindowClick();
    void btnSetHotkeyClick();
    void btnSettingsClick();
    void btnAboutClick();

    // Components, named as the rest of the program knows them.
    QWidget *Panel1 = nullptr;
    QComboBox *cmbCategory = nullptr;
    QToolButton *btNewCategory = nullptr;
    QToolButton *btRemoveCategory = nullptr;
    QToolButton *btRenameCategory = nullptr;
    QFrame *Bevel1 = nullptr;
    QWidget *pnlTop = nullptr;
    QToolButton *btnNew = nullptr;
    QToolButton *btnDelete = nullptr;
    QToolButton *btnRenameClip = nullptr;
    QToolButton *btnClearAll = nullptr;
    QToolButton *btnPin = nullptr;
    QToolButton *btnMoveUp = nullptr;
    QToolButton *btnMoveDown = nullptr;
    QToolButton *btnSetHotkey = nullptr;
    QToolButton *btnPasteToActiveWindow = nullptr;
    QCheckBox *chSearchBar = nullptr;
    QLineEdit *edtFilter = nullptr;
    // Says that clips are not being stored, while that lasts.
    QLabel *lblNotStored = nullptr;
    TClipListView *lvItems = nullptr;
    QSplitter *Splitter1 = nullptr;
    TPreviewPane *pnlPreview = nullptr;
    QWidget *Panel2 = nullptr;
    QFrame *Bevel2 = nullptr;
    QLabel *Label1 = nullptr;
    QToolButton *btnSettings = nullptr;
    QToolButton *btnAbout = nullptr;

    // State, as the other parts read it.
    TClipWatcher *FWatcher = nullptr;
    bool FInternalSelecting = false;
    bool FSelectionCopyHintShown = false;
    // Told once a run that the user pastes by hand here.
    bool FPasteByHandTold = false;
    int FHotkeyColumnWidth = 0;
    // The preview pane's height, as the user last dragged it.
    int FPreviewHeight = 168;
    THotkeyManager *FHotkeys = nullptr;
    // The paste scheduler holds the paste timer and the pending target.
    TPasteScheduler *FPaste = nullptr;

    TClipListModel *ListModel() const { return FListModel; }

    // Whether closing the window only hides it (in the tray); unset: never.
    std::function<bool()> FHideOnClose;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void BuildLayout();
    void ApplyRecordingSetting();
    // The history follows the settings dialog's choices as they change;
    // recording only when the settings are applied.
    void PushHistoryOptions(std::optional<bool> Recording = std::nullopt);
    QToolButton *MakeImageButton(QWidget *Parent, const char *Image);
    void FitColumns();
    // Puts the matching clips into the list; what was read before an error stays.
    void FillClipList(const QString &Filter);
    // Rows a filter found after the refresh: select what it was waiting for.
    void ListRowsFound();
    // The clip to select when the filter finds it (-1: the first row found).
    qint64 FSelectWhenFound = 0;
    // The clip the preview was last asked to show, with the file's state
    // then (open count, changes, data version).
    std::array<qint64, 4> FPreviewShown{};
    int ListClientWidth() const;
    bool PasteSettingChecked(bool DoubleClick) const;
    void ShowTip();

    TdmData &dmData;
    TMainServices FServices;
    TfrmSettings *frmSettings = nullptr;
    TClipListModel *FListModel = nullptr;
    TClipHotkeys *FClipHotkeys = nullptr;
    std::unique_ptr<TCategoryBar> FCategories;
    THistory *FHistory = nullptr;
    // Keeps the shared categories in step with the user's other machines.
    TSyncEngine *FSync = nullptr;
    TPreviewPane *FPreview = nullptr;
    bool FRefreshingList = false;
    bool FPlacePreviewPending = false;
    bool FShown = false;
    // What went wrong while the window was made, said once it is shown.
    QString FStartUpProblem;
    std::shared_ptr<TWindowStateKeeper> FStateKeeper;
};
