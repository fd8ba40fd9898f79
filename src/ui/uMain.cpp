/*
 * Builds and runs the program's main window. The widgets are laid out in code, and the work behind
 * them is handed to the history object and its parts: the hotkeys, the paste scheduler and the
 * watcher, plus the category bar, the preview pane and the sync engine. Start-up runs in a fixed
 * order. The constructor builds the layout, creates the history and the category bar, then runs
 * FormCreate, which wires the callbacks, opens the default category, restores the window state and
 * fills the list. A start-up failure is kept and shown on the first show. The settings dialog
 * arrives later through SetSettingsForm and pushes its choices into the history's options. The
 * window state goes to settings.ini on destruction, or through a keeper that another thread can
 * save from.
 */
#include "uMain.h"

#include "uSyncEngine.h"

#include "uApplication.h"
#include "uCategoryBar.h"
#include "uClipHotkeys.h"
#include "uClipListView.h"
#include "uClipHotkeyDialog.h"
#include "uClipWatcher.h"
#include "uData.h"
#include "uHotkeyEdit.h"
#include "uPasteScheduler.h"
#include "uPreviewPane.h"
#include "uSettings.h"
#include "uShortcut.h"
#include "uUtils.h"
#include "uWindowPlacement.h"

#include "platform/error.h"
#include "platform/ini_file.h"
#include "translation.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The client size the layout was designed at: the constructor resizes to it, and LoadWindowState
// centres a window of this size when no settings file exists yet.
constexpr int DesignClientWidth = 443;
constexpr int DesignClientHeight = 576;
// The hotkey column's starting width, and the floor FormResize applies whenever it has to pick
// that column's width itself.
constexpr int DesignHotkeyColumnWidth = 110;

// Halves go to the even neighbour, as the window placement expects.
int roundHalfEven(double v)
{
    // std::nearbyint follows the current rounding mode, which by default rounds to nearest with
    // ties to even: 221.5 gives 222, 2.5 gives 2, 3.5 gives 4.
    return int(std::nearbyint(v));
}

} // namespace

// The widgets are built first so that the history, the category bar and the preview pane have
// controls to bind to. An exception from FormCreate is caught and kept, so construction itself
// still finishes.
TfrmMain::TfrmMain(TdmData &Data, TMainServices Services, QWidget *Parent)
    : QMainWindow(Parent), dmData(Data), FServices(Services)
{
    InitUiResources();
    BuildLayout();
    // Before FormCreate: when the default database cannot be opened, the
    // other categories are still within reach.
    FHistory = new THistory(dmData, {FServices.Clipboard, FServices.Input, FServices.Shell, FServices.Hotkeys}, this);
    // The window keeps direct pointers to the history's hotkey and paste parts, so that its
    // handlers and forwarders reach them without going through the history each time.
    FClipHotkeys = FHistory->Hotkeys();
    FHotkeys = FClipHotkeys->FHotkeys;
    FPaste = FHistory->Paste();
    FCategories = std::make_unique<TCategoryBar>(*this, *FHistory, cmbCategory, btNewCategory, btRemoveCategory,
                                                 btRenameCategory);
    // Before the category bar leaves a category, the preview is asked for id 0.
    FCategories->OnLeaving = [this] { ShowClipPreview(0); };
    try {
        FormCreate();
    } catch (const std::exception &e) {
        // The window still comes up; what failed is said once it has, when
        // recording has been switched as the settings say.
        const auto *err = dynamic_cast<const platform::Error *>(&e);
        // A platform::Error supplies its own message; any other std::exception gives its what()
        // text, read as local 8-bit.
        FStartUpProblem = err ? err->message() : QString::fromLocal8Bit(e.what());
    }
}

// An exception must not leave a destructor, so a failure while saving the state is reported here,
// with no parent window.
TfrmMain::~TfrmMain()
{
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        const auto *err = dynamic_cast<const platform::Error *>(&e);
        ReportError(nullptr, err ? err->message() : QString::fromLocal8Bit(e.what()));
    }
}

// The icon comes from the Qt resource path :/icons/<name>.svg. The fixed 30 by 28 size with an 18
// px icon makes every image button in the window line up.
QToolButton *TfrmMain::MakeImageButton(QWidget *ParentWidget, const char *Image)
{
    auto *b = new QToolButton(ParentWidget);
    b->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QString::fromLatin1(Image))));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(30, 28);
    b->setAutoRaise(true);
    // Reached by Tab and pressed with Space; a click leaves the focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Stacks the bands in one column with no margins or spacing: categories (55 px), command row (44
// px), filter, the not-stored label, the list and preview splitter, and the bottom band (45 px).
// Only the splitter's row is added with a stretch, so any height beyond the fixed bands goes to
// it.
void TfrmMain::BuildLayout()
{
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top band: the categories.
    Panel1 = new QWidget(central);
    Panel1->setFixedHeight(55);
    auto *p1 = new QVBoxLayout(Panel1);
    p1->setContentsMargins(8, 8, 8, 0);
    auto *catRow = new QHBoxLayout;
    cmbCategory = new QComboBox(Panel1);
    cmbCategory->setEditable(false);
    cmbCategory->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btNewCategory = MakeImageButton(Panel1, "add");
    btRemoveCategory = MakeImageButton(Panel1, "remove");
    btRenameCategory = MakeImageButton(Panel1, "rename");
    // Remove and rename start disabled. The category bar is handed these same buttons in the
    // constructor.
    btRemoveCategory->setEnabled(false);
    btRenameCategory->setEnabled(false);
    catRow->addWidget(cmbCategory);
    catRow->addWidget(btNewCategory);
    catRow->addWidget(btRemoveCategory);
    catRow->addWidget(btRenameCategory);
    p1->addLayout(catRow);
    Bevel1 = new QFrame(Panel1);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    // The stretch pushes the bevel to the bottom edge of the band, below the category row.
    p1->addStretch();
    p1->addWidget(Bevel1);
    column->addWidget(Panel1);

    // The command buttons.
    pnlTop = new QWidget(central);
    pnlTop->setFixedHeight(44);
    auto *top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(6, 8, 8, 8);
    top->setSpacing(2);
    btnNew = MakeImageButton(pnlTop, "add");
    btnDelete = MakeImageButton(pnlTop, "remove");
    btnRenameClip = MakeImageButton(pnlTop, "rename");
    btnClearAll = MakeImageButton(pnlTop, "clear-all");
    btnPin = MakeImageButton(pnlTop, "pin");
    btnMoveUp = MakeImageButton(pnlTop, "arrow-up");
    btnMoveDown = MakeImageButton(pnlTop, "arrow-down");
    btnSetHotkey = MakeImageButton(pnlTop, "key");
    btnPasteToActiveWindow = MakeImageButton(pnlTop, "paste");
    for (QToolButton *b : {btnNew, btnDelete, btnRenameClip, btnClearAll, btnPin, btnMoveUp, btnMoveDown, btnSetHotkey,
                           btnPasteToActiveWindow}) {
        top->addWidget(b);
        // Only New and Clear All start enabled, since the others act on a selected clip.
        // FormCreate later calls UpdateCommandButtons.
        b->setEnabled(b == btnNew || b == btnClearAll);
    }
    top->addStretch();
    chSearchBar = new QCheckBox(QStringLiteral("Search bar"), pnlTop);
    chSearchBar->setChecked(true);
    chSearchBar->setFocusPolicy(Qt::TabFocus);
    top->addWidget(chSearchBar);
    column->addWidget(pnlTop);

    // The filter, 10 px below the button row.
    edtFilter = new QLineEdit(central);
    auto *filterBox = new QHBoxLayout;
    filterBox->setContentsMargins(3, 3, 3, 3);
    filterBox->addWidget(edtFilter);
    column->addLayout(filterBox);

    // Hidden until OnNotStoredChanged gives it text. It is shown exactly while the history's
    // not-stored text is non-empty.
    lblNotStored = new QLabel(central);
    lblNotStored->setWordWrap(true);
    lblNotStored->setContentsMargins(6, 4, 6, 4);
    lblNotStored->setStyleSheet(QStringLiteral("QLabel { background: #FCE8E6; color: #7A1C12; }"));
    lblNotStored->hide();
    column->addWidget(lblNotStored);

    // The list and the preview pane below it.
    Splitter1 = new QSplitter(Qt::Vertical, central);
    lvItems = new TClipListView(Splitter1);
    FListModel = new TClipListModel(dmData, this);
    FListModel->RowsFound = [this] { ListRowsFound(); };
    // No row stays selected while rows move, as after a rebuild: the refresh
    // selects again the clip it remembered, if it is still there.
    FListModel->RowsMoving = [this] { lvItems->selectionModel()->clear(); };
    lvItems->setModel(FListModel);
    lvItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lvItems->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvItems->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvItems->header()->setStretchLastSection(false);
    lvItems->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A first width only: FitColumns recomputes column 0 from the viewport on every resize.
    lvItems->setColumnWidth(0, 300);
    lvItems->setColumnWidth(1, DesignHotkeyColumnWidth);
    // The list, its viewport and the filter all report their events to this window's eventFilter
    // before the widgets handle them.
    lvItems->installEventFilter(this);
    lvItems->viewport()->installEventFilter(this);
    edtFilter->installEventFilter(this);

    // One pane under two names: pnlPreview for the layout code and FPreview for the pane's own
    // interface.
    pnlPreview = FPreview = new TPreviewPane(*this, dmData, FServices.WebViews, Splitter1);
    Splitter1->setHandleWidth(9);
    Splitter1->setCollapsible(0, false);
    // Neither part can be dragged down to nothing, so the list and the pane both stay reachable.
    Splitter1->setCollapsible(1, false);
    // A taller window gives its height to the list; the pane keeps its own.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        // Only a drag while the pane is visible updates the remembered height, so a hidden pane
        // never records a size of zero.
        if (pnlPreview->isVisible())
            FPreviewHeight = pnlPreview->height();
    });
    auto *listBox = new QHBoxLayout;
    listBox->setContentsMargins(3, 3, 3, 3);
    listBox->addWidget(Splitter1);
    column->addLayout(listBox, 1);

    // Bottom band: the hotkey label, settings and about.
    Panel2 = new QWidget(central);
    Panel2->setFixedHeight(45);
    auto *p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(8, 0, 8, 4);
    Bevel2 = new QFrame(Panel2);
    Bevel2->setFrameShape(QFrame::HLine);
    Bevel2->setFrameShadow(QFrame::Sunken);
    p2->addWidget(Bevel2);
    auto *bottom = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Ctrl+Shift+Z to Minimize/Restore"), Panel2);
    btnSettings = MakeImageButton(Panel2, "gear");
    btnAbout = MakeImageButton(Panel2, "information (1)");
    bottom->addWidget(Label1, 1);
    bottom->addWidget(btnSettings);
    bottom->addWidget(btnAbout);
    p2->addLayout(bottom);
    column->addWidget(Panel2);

    setCentralWidget(central);
    // Sets the design size; LoadWindowState may replace it from the settings file.
    resize(DesignClientWidth, DesignClientHeight);
    // The filter and the list first, then the commands on the selected clip,
    // the preview, the bottom band, and the categories.
    const QList<QWidget *> tabOrder = {edtFilter,
                                       lvItems,
                                       btnNew,
                                       btnDelete,
                                       btnRenameClip,
                                       btnClearAll,
                                       btnPin,
                                       btnMoveUp,
                                       btnMoveDown,
                                       btnSetHotkey,
                                       btnPasteToActiveWindow,
                                       chSearchBar,
                                       FPreview->memoPreview,
                                       FPreview->btnCancelEditing,
                                       FPreview->btnEdit_Apply,
                                       btnSettings,
                                       btnAbout,
                                       cmbCategory,
                                       btNewCategory,
                                       btRemoveCategory,
                                       btRenameCategory};
    // Chains each adjacent pair, so the 21 widgets above give 20 setTabOrder calls and Tab walks
    // them in the listed order.
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    lvItems->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvItems, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &At) { ShowRowMenu(lvItems->viewport()->mapToGlobal(At)); });

    connect(edtFilter, &QLineEdit::textChanged, this, [this] { edtFilterChange(); });
    connect(chSearchBar, &QCheckBox::clicked, this, [this] { chSearchBarClick(); });
    connect(lvItems->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                // A newly selected row wins; otherwise the row that lost the selection is reported
                // as deselected, and an empty change reports -1. With single selection, going from
                // row 2 to row 5 calls only lvItemsSelectItem(5, true).
                if (!selected.indexes().isEmpty())
                    lvItemsSelectItem(selected.indexes().first().row(), true);
                else if (!deselected.indexes().isEmpty())
                    lvItemsSelectItem(deselected.indexes().first().row(), false);
                else
                    lvItemsSelectItem(-1, false);
            });
    connect(lvItems, &QAbstractItemView::doubleClicked, this, [this] { lvItemsDblClick(); });
    connect(btnNew, &QToolButton::clicked, this, [this] { btnNewClick(); });
    connect(btnDelete, &QToolButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnClearAll, &QToolButton::clicked, this, [this] { btnClearAllClick(); });
    connect(btnPin, &QToolButton::clicked, this, [this] { btnPinClick(); });
    connect(btnMoveUp, &QToolButton::clicked, this, [this] { btnMoveUpClick(); });
    connect(btnMoveDown, &QToolButton::clicked, this, [this] { btnMoveDownClick(); });
    connect(btnPasteToActiveWindow, &QToolButton::clicked, this, [this] { btnPasteToActiveWindowClick(); });
    connect(btnSetHotkey, &QToolButton::clicked, this, [this] { btnSetHotkeyClick(); });
    connect(btnSettings, &QToolButton::clicked, this, [this] { btnSettingsClick(); });
    connect(btnAbout, &QToolButton::clicked, this, [this] { btnAboutClick(); });
    connect(btnRenameClip, &QToolButton::clicked, this, [this] { btnRenameClipClick(); });
}

// The order matters. The history callbacks are wired before the default category opens. The sync
// engine's hooks are in place before OpenDefaultCategory runs. The window state is loaded before
// the list is filled. A store problem is thrown only after the whole window is complete.
void TfrmMain::FormCreate()
{
    FSelectionCopyHintShown = false;
    FHotkeyColumnWidth = 0;

    // Gives the paste scheduler three callbacks: the native window handle, a way to step aside
    // before pasting, and whether the window is active. Stepping aside happens only for a visible,
    // non-minimised window.
    FPaste->SetWindow({[this] { return platform::WindowHandle(winId()); },
                       [this] {
                           if (isVisible() && !isMinimized()) {
                               StepAside();
                               // Lets the desktop hand the focus to the next window.
                               QCoreApplication::processEvents();
                           }
                       },
                       [this] { return isActiveWindow(); }});
    FClipHotkeys->OnMinimizeRestore = [this] {
        // The hotkey toggles the window: a minimised or hidden window comes back in front, and any
        // other steps aside.
        if (isMinimized() || !isVisible())
            RestoreAndActivate();
        else
            StepAside();
    };
    FClipHotkeys->OnWarn = [this](const QString &Text) {
        QMessageBox::warning(this, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok);
    };

    setWindowTitle(QString::fromLatin1(ApplicationTitle) + QLatin1Char(' ') + QString::fromLatin1(AppVersionText));

    FWatcher = FHistory->Watcher();
    FHistory->OnChanged = [this] {
        RefreshClipList();
        // A change here goes out soon, not at the next round.
        if (FSync)
            FSync->Soon();
    };
    // Not a modal loop of its own: clips that come meanwhile are handled,
    // and a second notice never stacks on a first one waiting for OK.
    FHistory->OnTell = [this](const QString &Text, bool Problem) {
        OpenNotice(this, Problem ? QMessageBox::Warning : QMessageBox::Information, Text);
    };
    FHistory->OnNotStoredChanged = [this] {
        lblNotStored->setText(FHistory->NotStoredText());
        lblNotStored->setVisible(!FHistory->NotStoredText().isEmpty());
    };
    // This returns at once while no settings dialog is attached. SetSettingsForm pushes the
    // options again once one is.
    PushHistoryOptions();
    FSync = new TSyncEngine(*FHistory, AppDataDir(), this);
    FHistory->OnCategoryOpened = [this] { FSync->CategoryOpened(); };
    FHistory->OnBeforeClearAll = [this] { FSync->BeforeClearAll(); };
    FSync->OnChanged = [this] { RefreshClipList(); };
    FSync->OnProblem = [this](const QString &Text) { OpenNotice(this, QMessageBox::Warning, Text); };
    // A problem opening the default category comes back as text, not as an exception, so the rest
    // of start-up still runs. The text is thrown at the end.
    const QString storeProblem = FHistory->OpenDefaultCategory();
    FSync->Configure(ReadSyncSettings(SettingsFileName()));


    LoadWindowState();

    ReloadCategories();
    // When the reload leaves no category selected but some exist, the first one is chosen. Its
    // change handler is then called directly.
    if (cmbCategory->currentIndex() < 0 && cmbCategory->count() > 0) {
        cmbCategory->setCurrentIndex(0);
        cmbCategoryChange();
    }

    RefreshClipList();
    UpdateCommandButtons();
    TranslateInterface();
    // Thrown last, so that the window is already whole; the constructor turns it into
    // FStartUpProblem.
    if (!storeProblem.isEmpty())
        throw platform::Error(storeProblem);
}

void TfrmMain::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    // The first show only: focus the filter, apply the settings, and report a start-up failure.
    // Clearing the text keeps it from being said twice.
    if (!FShown) {
        FShown = true;
        edtFilter->setFocus();
        FormShow();
        if (!FStartUpProblem.isEmpty())
            OpenNotice(this, QMessageBox::Critical, FStartUpProblem);
        FStartUpProblem.clear();
    }
    // The pane came up before the window had its layout.
    if (FPlacePreviewPending)
        QTimer::singleShot(0, this, [this] {
            if (FPlacePreviewPending && pnlPreview->isVisible())
                PlacePreviewPane();
        });
}

void TfrmMain::FormShow()
{
    // Without a settings dialog there is nothing to load or apply. With one, the saved values are
    // reloaded before they are applied.
    if (!frmSettings)
        return;
    frmSettings->LoadSettings();
    ApplySettingsFromSettingsForm();
    UpdateMinimizeRestoreHotkeyLabel();
}

void TfrmMain::resizeEvent(QResizeEvent *Event)
{
    QMainWindow::resizeEvent(Event);
    // Every resize refits the list's columns to the new viewport width.
    FormResize();
}

void TfrmMain::changeEvent(QEvent *Event)
{
    QMainWindow::changeEvent(Event);
    // Coming back to the window, the user sees the category's file as it is.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow() && FCategories)
        FCategories->ReopenIfFileMoved();
}

void TfrmMain::RestoreAndActivate()
{
    // Only the minimised flag goes: a maximised window comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    // Asked of the desktop as a pager would: the request came from no event
    // of ours, so an application's own request may be refused.
    FServices.Input.bringToFront(platform::WindowHandle(winId()));
    if (edtFilter->isVisible())
        edtFilter->setFocus();
}

void TfrmMain::StepAside()
{
    // On Wayland the window is hidden instead of minimised.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        hide();
    else
        showMinimized();
}

void TfrmMain::ReloadCategories()
{
    // The category commands all forward to the category bar, which was built around the combo box
    // and its three buttons.
    FCategories->ReloadCategories();
}

void TfrmMain::cmbCategoryChange()
{
    FCategories->cmbCategoryChange();
}

void TfrmMain::btNewCategoryClick()
{
    FCategories->btNewCategoryClick();
}

void TfrmMain::btRemoveCategoryClick()
{
    FCategories->btRemoveCategoryClick();
}

void TfrmMain::btRenameCategoryClick()
{
    FCategories->btRenameCategoryClick();
}

int TfrmMain::ListClientWidth() const
{
    // The viewport's width excludes the list's frame and its vertical scroll bar.
    return lvItems->viewport()->width();
}

// When the hotkey column has no width, one is chosen: the loaded width, or a fifth of the list's
// client width, but never under 110. A 400 px client gives 80, raised to 110; an 800 px client
// gives 160. Otherwise the current width is remembered, so a column the user dragged is saved as
// dragged.
void TfrmMain::FormResize()
{
    QHeaderView *h = lvItems->header();
    if (h->sectionSize(1) <= 0) {
        if (FHotkeyColumnWidth <= 0)
            FHotkeyColumnWidth = ListClientWidth() / 5;
        if (FHotkeyColumnWidth < DesignHotkeyColumnWidth)
            FHotkeyColumnWidth = DesignHotkeyColumnWidth;
        lvItems->setColumnWidth(1, FHotkeyColumnWidth);
    } else {
        FHotkeyColumnWidth = h->sectionSize(1);
    }
    FitColumns();
}

void TfrmMain::FitColumns()
{
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvItems);
    // Column 0 takes what is left after the hotkey column, the style's scroll bar extent and 8 px,
    // but never less than 80. With a 437 px viewport, a 110 px hotkey column and a 16 px scroll
    // bar, that is 437 - 110 - 16 - 8 = 303.
    lvItems->setColumnWidth(0, qMax(80, ListClientWidth() - lvItems->header()->sectionSize(1) - scrollBar - 8));
}

QString TfrmMain::SettingsFileName() const
{
    // SaveWindowState guards AppDataDir with a catch of platform::Error; this method does not.
    return JoinPath(AppDataDir(), QStringLiteral("settings.ini"));
}

void TfrmMain::LoadWindowState()
{
    const QString file = SettingsFileName();
    if (!QFileInfo::exists(file)) {
        // Without a settings file the window is centred on the primary screen. On 1920 by 1080
        // with 443 by 576, that gives x = 960 - 222 = 738 and y = 540 - 288 = 252.
        const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
        PlaceWindow(*this,
                    {roundHalfEven(screen.width() / 2.0) - roundHalfEven(width() / 2.0),
                     roundHalfEven(screen.height() / 2.0) - roundHalfEven(height() / 2.0)},
                    size());
        return;
    }
    platform::IniFile ini(file);
    // Every key falls back to the window's current value when it is missing, so a partial file
    // still restores what it holds.
    FSelectionCopyHintShown = ini.readBool(QStringLiteral("ui"), QStringLiteral("SelectionCopyHintShown"), false);
    const int left = ini.readInteger(QStringLiteral("form"), QStringLiteral("left"), x());
    const int top = ini.readInteger(QStringLiteral("form"), QStringLiteral("top"), y());
    const int w = ini.readInteger(QStringLiteral("form"), QStringLiteral("width"), width());
    const int h = ini.readInteger(QStringLiteral("form"), QStringLiteral("height"), height());
    // Kept at another scale or on a screen that is gone, the place may be
    // off every screen now.
    PlaceWindow(*this, {left, top}, {w, h});
    // The list fills what the bands leave; its height is read and kept only.
    ini.readInteger(QStringLiteral("form"), QStringLiteral("lvItemsheight"), lvItems->height());
    const int previewHeight = ini.readInteger(QStringLiteral("form"), QStringLiteral("previewheight"), FPreviewHeight);
    // A stored height of zero or less is ignored, and the default of 168 stays.
    if (previewHeight > 0)
        FPreviewHeight = previewHeight;
    // 0 means no width was stored; FormResize then picks one itself.
    FHotkeyColumnWidth = ini.readInteger(QStringLiteral("form"), QStringLiteral("hotkeycolumnwidth"), 0);
    if (FHotkeyColumnWidth > 0)
        lvItems->setColumnWidth(1, FHotkeyColumnWidth);
    FormResize();
}

void TfrmMain::SaveWindowState()
{
    QString dir;
    try {
        dir = AppDataDir();
    } catch (const platform::Error &) {
        // The exception is swallowed so that shutdown goes on; only AppDataDir's failure is caught
        // here, and errors from writing still propagate.
        return; // no data directory: nothing is written, nothing is said
    }
    WriteWindowState(JoinPath(dir, QStringLiteral("settings.ini")), CurrentWindowState());
}

TWindowState TfrmMain::CurrentWindowState() const
{
    // The values follow TWindowState's field order: hint flag, left, top, width, height, list
    // height, preview height, hotkey column width.
    return {FSelectionCopyHintShown, x(), y(), width(), height(), lvItems->height(), FPreviewHeight,
            lvItems->header()->sectionSize(1)};
}

void TfrmMain::WriteWindowState(const QString &File, const TWindowState &State)
{
    // All values are set first and written by one save at the end.
    platform::IniFile ini(File);
    ini.writeBool(QStringLiteral("ui"), QStringLiteral("SelectionCopyHintShown"), State.SelectionCopyHintShown);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("left"), State.Left);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("top"), State.Top);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("width"), State.Width);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("height"), State.Height);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("lvItemsheight"), State.ListHeight);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("previewheight"), State.PreviewHeight);
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("hotkeycolumnwidth"), State.HotkeyColumnWidth);
    ini.save();
}

void TfrmMain::KeepStateIn(std::shared_ptr<TWindowStateKeeper> Keeper)
{
    FStateKeeper = std::move(Keeper);
    // Reading a few numbers each time the thread waits for events costs
    // nothing, and the state kept is never older than the last idle moment.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (FShown)
            FStateKeeper->Keep(CurrentWindowState());
    });
}

void TfrmMain::FormDestroy()
{
    // The paste timer is stopped first, so that a pending paste cannot fire while the window is
    // being torn down.
    if (FPaste)
        FPaste->FPasteTimer->stop();
    // A window that was never shown has no state of its own to keep.
    if (FShown)
        SaveWindowState();
    if (FStateKeeper)
        FStateKeeper->Saved();
}

void TWindowStateKeeper::Keep(const TWindowState &State)
{
    // The lock is needed because SaveNow may read FState from another thread at the same moment.
    QMutexLocker lock(&FLock);
    FState = State;
}

void TWindowStateKeeper::Saved()
{
    QMutexLocker lock(&FLock);
    FSaved = true;
}

QString TWindowStateKeeper::SaveNow()
{
    QMutexLocker lock(&FLock);
    // Nothing to do when the window already saved, or when no idle state was ever kept.
    if (FSaved || !FState)
        return {};
    try {
        // The lock stays held during the write, so Keep and Saved wait for it to finish.
        TfrmMain::WriteWindowState(FFile, *FState);
    } catch (const platform::Error &e) {
        return e.message();
    }
    // Marked saved only after a successful write, so a later call does not write twice; a failed
    // write leaves it open for another try.
    FSaved = true;
    return {};
}

void TfrmMain::HandleNewClip(const TCapturedClip &Clip)
{
    FHistory->HandleNewClip(Clip);
}

void TfrmMain::DatabaseOpened()
{
    // Guarded because it may be called before the constructor has created the history.
    if (FHistory)
        FHistory->CategoryOpened();
}

// Recording is switched first, then both hotkey kinds are registered again. Each registration
// pushes the dialog's current options first. The sync settings are read back from the same
// settings file.
void TfrmMain::ApplySettingsFromSettingsForm()
{
    if (!frmSettings)
        return;
    ApplyRecordingSetting();
    if (FClipHotkeys)
        FClipHotkeys->ForgetMinimizeRestoreWarning();
    RegisterMinimizeRestoreHotkey();
    RegisterClipHotkeys();
    UpdateMinimizeRestoreHotkeyLabel();
    if (FSync)
        FSync->Configure(ReadSyncSettings(SettingsFileName()));
}

void TfrmMain::StartRecording()
{
    if (!frmSettings)
        return;
    frmSettings->LoadSettings();
    ApplyRecordingSetting();
}

void TfrmMain::SetSettingsForm(TfrmSettings *Settings)
{
    frmSettings = Settings;
    if (!frmSettings)
        return;
    // These three controls push their values into the history as soon as they change. Recording is
    // left out and follows only ApplyRecordingSetting.
    const auto push = [this] { PushHistoryOptions(); };
    connect(frmSettings->chAutomaticallyRemoveOldClips, &QCheckBox::toggled, this, push);
    connect(frmSettings->edtKeepOnlyLast_Clips, &QLineEdit::textChanged, this, push);
    connect(frmSettings->chPasteAsPlainText, &QCheckBox::toggled, this, push);
    PushHistoryOptions();
}

void TfrmMain::PushHistoryOptions(std::optional<bool> Recording)
{
    if (!FHistory || !frmSettings)
        return;
    THistory::TOptions options = FHistory->Options();
    // Starting from the history's current options leaves Recording as it was unless a value is
    // passed.
    options.Recording = Recording.value_or(options.Recording);
    options.AutomaticallyRemoveOldClips = frmSettings->chAutomaticallyRemoveOldClips->isChecked();
    bool ok = false;
    const int keep = TrimBlanks(frmSettings->edtKeepOnlyLast_Clips->text()).toInt(&ok, 10);
    // Blanks are trimmed, then the text is parsed as base 10: " 25 " gives 25, while "abc", "0"
    // and "-3" all give 0.
    options.KeepOnlyLastClips = ok && keep > 0 ? keep : 0;
    options.PasteAsPlainText = frmSettings->chPasteAsPlainText->isChecked();
    options.MinimizeRestoreHotkey = frmSettings->chUseHotkeyToMinimizeAndRestoreProgram->isChecked();
    options.MinimizeRestoreShortcut = frmSettings->HotKeyToMinimizeAndRestore->HotKey();
    options.SettingsFile = SettingsFileName();
    FHistory->SetOptions(options);
}

void TfrmMain::ApplyRecordingSetting()
{
    if (!FHistory || !frmSettings)
        return;
    // Recording is the only option that changes here; the rest are read again from the dialog as
    // well.
    PushHistoryOptions(frmSettings->chClipboardMonitoring->isChecked());
}

void TfrmMain::TranslateInterface()
{
    btNewCategory->setToolTip(TranslateText(QStringLiteral("Add Category")));
    btRemoveCategory->setToolTip(TranslateText(QStringLiteral("Remove Category")));
    btRenameCategory->setToolTip(TranslateText(QStringLiteral("Rename Category")));
    btnNew->setToolTip(TranslateText(QStringLiteral("Add Empty Clip")));
    btnDelete->setToolTip(TranslateText(QStringLiteral("Remove Clip")));
    btnRenameClip->setToolTip(TranslateText(QStringLiteral("Rename Clip")));
    btnClearAll->setToolTip(TranslateText(QStringLiteral("Clear All Clips")));
    btnPin->setToolTip(TranslateText(QStringLiteral("Pin/Unpin ")));
    btnMoveUp->setToolTip(TranslateText(QStringLiteral("Move Up")));
    btnMoveDown->setToolTip(TranslateText(QStringLiteral("Move Down")));
    btnSetHotkey->setToolTip(TranslateText(QStringLiteral("Set Hotkey...")));
    btnPasteToActiveWindow->setToolTip(TranslateText(QStringLiteral("Paste Clip to Active Window [Double-click] [ENTER]")));
    chSearchBar->setText(TranslateText(QStringLiteral("Search bar")));
    FListModel->SetHeaders(TranslateText(QStringLiteral("Clipboard items")), TranslateText(QStringLiteral("Hotkey")));
    FPreview->TranslateInterface();
    btnSettings->setToolTip(TranslateText(QStringLiteral("Settings...")));
    btnAbout->setToolTip(TranslateText(QStringLiteral("About...")));
    // What a screen reader says of each control: its hint, or what it is.
    for (QToolButton *b : findChildren<QToolButton *>())
        b->setAccessibleName(b->toolTip().trimmed());
    edtFilter->setAccessibleName(TranslateText(QStringLiteral("Filter")));
    lvItems->setAccessibleName(TranslateText(QStringLiteral("Clipboard items")));
    cmbCategory->setAccessibleName(TranslateText(QStringLiteral("Category")));
    FPreview->memoPreview->setAccessibleName(TranslateText(QStringLiteral("Preview")));
    UpdateMinimizeRestoreHotkeyLabel();
}

void TfrmMain::SaveCurrentLanguageInRegistry()
{
    // The choice holds for this run either way; the next start must not
    // come up in another language without a word.
    if (!SaveCurrentLanguage(FServices.Values))
        QMessageBox::warning(this, QString::fromLatin1(ApplicationTitle),
                             TranslateText(QStringLiteral("The interface language could not be saved for the next start.")),
                             QMessageBox::Ok);
}

void TfrmMain::RegisterMinimizeRestoreHotkey()
{
    // Options are pushed first so that the hotkey part registers the key that the dialog currently
    // holds.
    PushHistoryOptions();
    if (FClipHotkeys)
        FClipHotkeys->RegisterMinimizeRestoreHotkey();
}

void TfrmMain::RegisterClipHotkeys()
{
    // As for the minimize/restore key: the history receives the dialog's current options before
    // the clip hotkeys are registered.
    PushHistoryOptions();
    if (FClipHotkeys)
        FClipHotkeys->RegisterClipHotkeys();
}

void TfrmMain::HandleHotkey(QObject *Sender, int HotkeyId)
{
    // Hotkey presses and the paste calls below are forwarded unchanged to the hotkey part and the
    // paste scheduler.
    if (FClipHotkeys)
        FClipHotkeys->HandleHotkey(Sender, HotkeyId);
}

void TfrmMain::StartPendingPaste(platform::WindowHandle Target, bool MinimizeFirst)
{
    FPaste->StartPendingPaste(Target, MinimizeFirst);
}

void TfrmMain::PasteTimerTimer()
{
    FPaste->PasteTimerTimer();
}

platform::WindowHandle TfrmMain::FindPasteTarget()
{
    return FPaste->FindPasteTarget();
}

bool TfrmMain::ShowClipHotkeyDialog(qint64 ClipId, int &Modifiers, int &VirtualKey, QString &HotkeyText)
{
    // The global function of the same name shows the dialog with this window as its parent.
    return ::ShowClipHotkeyDialog(this, dmData, ClipId, Modifiers, VirtualKey, HotkeyText);
}

bool TfrmMain::HotkeysAvailable() const
{
    return FClipHotkeys->Available();
}

void TfrmMain::UpdateMinimizeRestoreHotkeyLabel()
{
    // With no settings dialog the label stays empty, because there is no shortcut to describe.
    if (!frmSettings) {
        Label1->clear();
        return;
    }
    if (!FClipHotkeys->Available()) {
        // Without global hotkeys the label tells the user to bind the command in the compositor;
        // FillFormat puts the command text in place of %s.
        Label1->setText(FillFormat(TranslateText(QStringLiteral("Keys: bind one in the compositor to \"%s\"")), {QStringLiteral("stashwell toggle")}));
        return;
    }
    if (frmSettings->chUseHotkeyToMinimizeAndRestoreProgram->isChecked()) {
        // The combination the field holds, never the modifiers held on the
        // way to one.
        const QString s = ShortcutToText(frmSettings->HotKeyToMinimizeAndRestore->HotKey());
        Label1->setText(!s.isEmpty() ? s + TranslateText(QStringLiteral(" to Minimize/Restore"))
                                     : TranslateText(QStringLiteral("Minimize/Restore hotkey is not set")));
    } else {
        Label1->setText(TranslateText(QStringLiteral("Minimize/Restore hotkey is disabled")));
    }
}

void TfrmMain::btnSettingsClick()
{
    if (!frmSettings)
        return;
    // The saved settings are reloaded before the dialog opens, so edits that were cancelled last
    // time do not show again.
    frmSettings->LoadSettings();
    frmSettings->exec();
}

void TfrmMain::btnAboutClick()
{
    QMessageBox::information(this, TranslateText(QStringLiteral("About...")),
                             QString::fromLatin1(ApplicationTitle) + QLatin1Char('\n')
                                 + TranslateText(QStringLiteral("Version: ")) + QString::fromLatin1(AppVersionText)
                                 + QStringLiteral("\n\n")
                                 + TranslateText(QStringLiteral("A clipboard history for the desktop.")));
}
