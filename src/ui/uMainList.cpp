// The clip list of the main window: rebuild, filter, selection, keys and the
// clip commands; and putting a stored clip back on the clipboard.

#include "uMain.h"

#include "uApplication.h"
#include "uClipHotkeys.h"
#include "uClipListView.h"
#include "uClipWatcher.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uPasteScheduler.h"
#include "uSettings.h"
#include "uUtils.h"

#include "translation.h"

#include "uPreviewPane.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QInputDialog>
#include <QSplitter>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScopeGuard>
#include <QToolButton>

void TfrmMain::RefreshClipList()
{
    FSelectWhenFound = 0;
    // No category open (its database would not open): an empty list, and
    // the hotkeys that need no clip.
    if (!dmData.FDConnection.isOpen()) {
        FInternalSelecting = true;
        FListModel->Clear();
        FInternalSelecting = false;
        RegisterClipHotkeys();
        ShowClipPreview(0);
        UpdateCommandButtons();
        return;
    }
    const QString filter = TrimBlanks(edtFilter->text());
    // While a clip is edited the rebuilt list selects it, or nothing when it
    // is not listed: the commands never act on a clip other than the one the
    // editor holds.
    const qint64 editing = FPreview->EditingClipId();
    const qint64 remembered = editing != 0 ? editing : SelectedClipId();
    FInternalSelecting = true;
    const bool wasRefreshing = FRefreshingList;
    FRefreshingList = true;
    auto clearFlag = qScopeGuard([this, wasRefreshing] {
        FInternalSelecting = false;
        FRefreshingList = wasRefreshing;
    });

    FillClipList(filter);
    // The registration clears the combinations that are taken; the list must
    // not go on showing them.
    const qint64 before = dmData.FDConnection.isOpen() ? dmData.FDConnection.totalChanges() : 0;
    RegisterClipHotkeys();
    if (dmData.FDConnection.isOpen() && dmData.FDConnection.totalChanges() != before)
        FillClipList(filter);

    // A clip the filter has not reached yet is not waited for: it is
    // selected when the reading, which goes on to it, finds it.
    if (remembered != 0 && FListModel->LocateRow(remembered) >= 0)
        SelectClipById(remembered);
    else if (remembered == 0 && FListModel->rowCount() > 0)
        SelectClipById(FListModel->IdAt(0));
    else
        ShowClipPreview(0);
    if (FListModel->Filtering() && SelectedClipId() == 0) {
        if (remembered == 0) {
            FSelectWhenFound = -1;
        } else if (FListModel->Matches(remembered)) {
            FSelectWhenFound = remembered;
            FListModel->Reach(remembered);
        }
    }
    UpdateCommandButtons();
}

void TfrmMain::ListRowsFound()
{
    if (FSelectWhenFound != 0) {
        if (const qint64 editing = FPreview->EditingClipId(); editing != 0)
            FSelectWhenFound = editing;
        const qint64 id = FSelectWhenFound < 0 ? FListModel->IdAt(0)
                        : FListModel->RowOfId(FSelectWhenFound) >= 0 ? FSelectWhenFound
                                                                     : 0;
        if (id != 0) {
            FSelectWhenFound = 0;
            FInternalSelecting = true;
            SelectClipById(id);
            FInternalSelecting = false;
        } else if (!FListModel->Reading()) {
            FSelectWhenFound = 0;
        }
    }
    UpdateCommandButtons();
}

void TfrmMain::FillClipList(const QString &Filter)
{
    // The columns are fitted also when reading the rows failed.
    auto fit = qScopeGuard([this] {
        if (FHotkeyColumnWidth <= 0)
            FHotkeyColumnWidth = qMax(110, lvItems->viewport()->width() / 5);
        if (lvItems->columnWidth(1) <= 0)
            lvItems->setColumnWidth(1, FHotkeyColumnWidth);
        FitColumns();
    });
    FListModel->Refresh(Filter);
}

qint64 TfrmMain::SelectedClipId() const
{
    const QModelIndexList sel = lvItems->selectionModel()->selectedRows();
    if (sel.isEmpty())
        return 0;
    return FListModel->IdAt(sel.first().row());
}

void TfrmMain::SelectClipById(qint64 Id)
{
    const int row = Id != 0 ? FListModel->FindRow(Id) : -1;
    if (row < 0) {
        ShowClipPreview(0);
        UpdateCommandButtons();
        return;
    }
    const QModelIndex index = FListModel->index(row, 0);
    // A new selection shows the clip through its own handler; a clip that
    // was selected already is shown again here, and only then: a picture
    // or a document is not made twice.
    const bool alreadySelected = SelectedClipId() == Id;
    lvItems->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvItems->scrollTo(index);
    if (alreadySelected)
        ShowClipPreview(Id);
    UpdateCommandButtons();
}

void TfrmMain::UpdateCommandButtons()
{
    btnNew->setEnabled(true);
    const qint64 id = SelectedClipId();
    for (QToolButton *b : {btnRenameClip, btnSetHotkey, btnPasteToActiveWindow, btnDelete, btnPin})
        b->setEnabled(id != 0);
    btnMoveUp->setEnabled(false);
    btnMoveDown->setEnabled(false);
    if (id != 0) {
        const int p = FListModel->RowOfId(id);
        btnMoveUp->setEnabled(p > 0);
        btnMoveDown->setEnabled(p >= 0 && p < FListModel->rowCount() - 1);
    }
}

qint64 TfrmMain::NewestClipId()
{
    return FHistory->NewestClipId();
}

void TfrmMain::ShowClipPreview(qint64 Id)
{
    // A refresh that selects the clip shown already (a filter keystroke that
    // keeps it) leaves its preview as it is unless the file changed since.
    TSqliteConnection &c = dmData.FDConnection;
    const bool open = c.isOpen();
    const std::array<qint64, 4> shown = {Id, open ? qint64(c.openCount()) : -1, open ? c.totalChanges() : -1,
                                         open ? c.dataVersion() : -1};
    if (Id != 0 && shown == FPreviewShown && FPreview->isVisible())
        return;
    FPreviewShown = shown;
    FPreview->ShowClipPreview(Id);
}

void TfrmMain::BeginClipEditing(qint64 Id)
{
    FPreview->BeginClipEditing(Id);
}

void TfrmMain::PlacePreviewPane()
{
    // Before the window is laid out the splitter's sizes mean nothing.
    if (!isVisible() || !FShown) {
        FPlacePreviewPending = true;
        return;
    }
    FPlacePreviewPending = false;
    const QList<int> sizes = Splitter1->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0)
        return;
    // The list keeps what it cannot do without; the user's height otherwise.
    const int pane = qBound(1, FPreviewHeight, qMax(1, total - lvItems->minimumSizeHint().height()));
    Splitter1->setSizes({total - pane, pane});
}

void TfrmMain::btnRenameClipClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0 || !dmData.FDConnection.isOpen())
        return;
    QString proposed;
    {
        TSqliteQuery q(dmData.FDConnection, QStringLiteral("SELECT * FROM items WHERE id=:id"));
        q.bindInt64(":id", id).open();
        if (q.eof())
            return;
        proposed = q.field("title").asText();
        if (proposed.isEmpty())
            proposed = ClipSummaryOfRow(dmData, q);
    }
    bool ok = false;
    QString name = QInputDialog::getText(this, TranslateText(QStringLiteral("Rename Clip")),
                                         TranslateText(QStringLiteral("Clip name:")), QLineEdit::Normal, proposed, &ok);
    // Cancel gives back the proposed name, as OK on it would.
    if (!ok)
        name = proposed;
    if (name.isEmpty())
        return;
    FHistory->RenameClip(id, name);
    SelectClipById(id);
}

void TfrmMain::EnableShownClipCommands(bool Enabled)
{
    btnPin->setEnabled(Enabled);
    btnDelete->setEnabled(Enabled);
}

void TfrmMain::StoreEditedClip(qint64 Id, const QString &Text)
{
    FHistory->EditClipText(Id, Text);
}

void TfrmMain::SelectEditedClip(qint64 Id)
{
    if (FListModel->LocateRow(Id) >= 0) {
        SelectClipById(Id);
        lvItems->setFocus();
    }
}

bool TfrmMain::CopyClipToClipboard(qint64 Id)
{
    return FHistory->CopyClipToClipboard(Id);
}

void TfrmMain::TakeDeletedClipOffClipboard(qint64 Id)
{
    FHistory->TakeDeletedClipOffClipboard(Id);
}

void TfrmMain::edtFilterChange()
{
    RefreshClipList();
}

void TfrmMain::chSearchBarClick()
{
    edtFilter->setVisible(chSearchBar->isChecked());
    if (chSearchBar->isChecked())
        edtFilter->setFocus();
}

void TfrmMain::ShowTip()
{
    QMessageBox::information(
        this, QString::fromLatin1(ApplicationTitle),
        TranslateText(QStringLiteral("Tip:")) + QStringLiteral("\n\n")
            + TranslateText(QStringLiteral("Selecting an item in the list automatically copies it to the clipboard."))
            + QLatin1Char('\n') + TranslateText(QStringLiteral("Double-click it or press Enter to paste it into the active window.")));
}

void TfrmMain::lvItemsSelectItem(int Row, bool Selected)
{
    if (!Selected || Row < 0 || Row >= FListModel->rowCount()) {
        UpdateCommandButtons();
        return;
    }
    const qint64 id = FListModel->IdAt(Row);
    if (!FInternalSelecting)
        FSelectWhenFound = 0;
    ShowClipPreview(id);
    if (!FInternalSelecting) {
        CopyClipToClipboard(id);
        if (!FSelectionCopyHintShown) {
            FSelectionCopyHintShown = true;
            ShowTip();
        }
    }
    UpdateCommandButtons();
}

bool TfrmMain::PasteSettingChecked(bool DoubleClick) const
{
    if (!frmSettings)
        return true; // both are on by default
    return DoubleClick ? frmSettings->chUseDoubleClickToPasteClipToActiveWindow->isChecked()
                       : frmSettings->chUseEnterKeyToPasteClipToActiveWindow->isChecked();
}

void TfrmMain::lvItemsDblClick()
{
    if (PasteSettingChecked(true))
        btnPasteToActiveWindowClick();
}

bool TfrmMain::eventFilter(QObject *Watched, QEvent *Event)
{
    // The columns follow the list's own width, which the layout settles
    // after the window's resize.
    if (Watched == lvItems->viewport() && Event->type() == QEvent::Resize)
        FormResize();
    if (Event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(Watched, Event);
    auto *key = static_cast<QKeyEvent *>(Event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool noModifier = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // The view would copy the row's summary text; the clip goes whole.
    if (Watched == lvItems && key->matches(QKeySequence::Copy)) {
        CopyClipToClipboard(SelectedClipId());
        return true;
    }
    if (Watched == lvItems && enter && noModifier && PasteSettingChecked(false)) {
        btnPasteToActiveWindowClick();
        return true;
    }
    if (Watched == lvItems && noModifier) {
        // The keys of the row's commands, as the buttons would act.
        QAbstractButton *command = key->key() == Qt::Key_Delete ? btnDelete
                                 : key->key() == Qt::Key_F2     ? btnRenameClip
                                                                : nullptr;
        if (command) {
            if (command->isEnabled())
                command->click();
            return true;
        }
        if (key->key() == Qt::Key_Menu) {
            const QRect row = lvItems->visualRect(lvItems->currentIndex());
            ShowRowMenu(lvItems->viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0)));
            return true;
        }
    }
    if ((Watched == lvItems || Watched == edtFilter) && key->key() == Qt::Key_Escape && noModifier) {
        edtFilter->setFocus();
        return true;
    }
    if (Watched == edtFilter) {
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && FListModel->rowCount() > 0) {
            lvItems->setFocus();
            return true;
        }
        if (enter && noModifier) {
            btnPasteToActiveWindowClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TfrmMain::ShowRowMenu(const QPoint &GlobalPos)
{
    if (SelectedClipId() == 0)
        return;
    QMenu menu(this);
    // Each entry does what its button does, and only when the button can.
    const auto add = [&](const QString &Text, QAbstractButton *Button) {
        QAction *action = menu.addAction(Text.trimmed());
        action->setEnabled(Button->isEnabled() && Button->isVisibleTo(this));
        connect(action, &QAction::triggered, Button, &QAbstractButton::click);
        return action;
    };
    add(TranslateText(QStringLiteral("Paste")), btnPasteToActiveWindow);
    add(btnPin->toolTip(), btnPin);
    add(btnRenameClip->toolTip(), btnRenameClip)->setShortcut(QKeySequence(Qt::Key_F2));
    add(FPreview->btnEdit_Apply->text(), FPreview->btnEdit_Apply);
    add(btnSetHotkey->toolTip(), btnSetHotkey);
    menu.addSeparator();
    add(btnDelete->toolTip(), btnDelete)->setShortcut(QKeySequence(QKeySequence::Delete));
    menu.exec(GlobalPos);
}

void TfrmMain::btnNewClick()
{
    const qint64 id = FHistory->AddEmptyTextClip();
    SelectClipById(id);
    BeginClipEditing(id);
}

void TfrmMain::btnDeleteClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0)
        return;
    ShowClipPreview(0);
    FHistory->DeleteClip(id);
}

void TfrmMain::btnClearAllClick()
{
    const auto answer = QMessageBox::warning(
        this, QString::fromLatin1(ApplicationTitle), TranslateText(QStringLiteral("Are you sure to remove all clips in this category")),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return;
    ShowClipPreview(0);
    FHistory->ClearAll();
}

void TfrmMain::btnPinClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0)
        return;
    FHistory->PinClip(id, !FHistory->IsPinned(id));
}

void TfrmMain::btnMoveUpClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0)
        return;
    FHistory->MoveClipUp(id);
    SelectClipById(id);
}

void TfrmMain::btnMoveDownClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0)
        return;
    FHistory->MoveClipDown(id);
    SelectClipById(id);
}

void TfrmMain::btnPasteToActiveWindowClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0 || !CopyClipToClipboard(id))
        return;
    if (FHistory->Paste()->CanType())
        StartPendingPaste(0, true);
    else if (!std::exchange(FPasteByHandTold, true))
        OpenNotice(this, QMessageBox::Information, TPasteScheduler::PasteByHandText());
}

void TfrmMain::closeEvent(QCloseEvent *Event)
{
    // A clipboard manager lives on in the tray; a logout or Quit still ends it.
    if (FHideOnClose && FHideOnClose() && !RunEnding()) {
        Event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(Event);
}

void TfrmMain::btnSetHotkeyClick()
{
    const qint64 id = SelectedClipId();
    if (id == 0)
        return;
    if (!FHistory->Hotkeys()->Available()) {
        OpenNotice(this, QMessageBox::Information,
                   TClipHotkeys::CompositorKeysText(QStringLiteral("stashwell paste %1").arg(id)));
        return;
    }
    int modifiers = 0;
    int virtualKey = 0;
    QString text;
    if (!ShowClipHotkeyDialog(id, modifiers, virtualKey, text))
        return;
    FHistory->SetClipHotkey(id, modifiers, virtualKey, text);
    SelectClipById(id);
}
