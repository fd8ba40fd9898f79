/*
 * Connects the category box and its buttons to the history's category commands and keeps the box
 * in step with the open database. Each command checks and asks first, then calls Leaving so the
 * window drops its clip, then runs the history step through Run. When the step fails, Run
 * reselects the category that is really open and passes the error on. EntryIndex finds an entry by
 * name, exact spelling first, then with letter case ignored. Rename handles its own failure, so
 * that the entry's text follows the files wherever they ended up.
 */
#include "uCategoryBar.h"

#include "uCategories.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uHistory.h"
#include "uUtils.h"

#include "translation.h"

#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QToolButton>

namespace {

QString DefaultName()
{
    return QString::fromLatin1(DefaultCategoryName);
}

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

TCategoryBar::TCategoryBar(QWidget &Window, THistory &History, QComboBox *Box, QToolButton *NewButton,
                           QToolButton *RemoveButton, QToolButton *RenameButton)
    : FWindow(Window), FHistory(History), cmbCategory(Box), btRemoveCategory(RemoveButton),
      btRenameCategory(RenameButton)
{
    // activated: only a pick by the user switches, never a change made here.
    QObject::connect(cmbCategory, &QComboBox::activated, &Window, [this] { cmbCategoryChange(); });
    // The window is the context of each connection, so the handlers are dropped together with the
    // window.
    QObject::connect(NewButton, &QToolButton::clicked, &Window, [this] { btNewCategoryClick(); });
    QObject::connect(RemoveButton, &QToolButton::clicked, &Window, [this] { btRemoveCategoryClick(); });
    QObject::connect(RenameButton, &QToolButton::clicked, &Window, [this] { btRenameCategoryClick(); });
}

void TCategoryBar::ReloadCategories()
{
    const QStringList names = ListCategoryNames(FHistory.Data().CategoriesDir());
    // Repaints are held off while the box is refilled; clear and addItems do not emit activated,
    // so nothing switches here.
    cmbCategory->setUpdatesEnabled(false);
    cmbCategory->clear();
    cmbCategory->addItems(names);
    cmbCategory->setUpdatesEnabled(true);
    int selected = -1;
    // The default name is looked up with letter case ignored; when it is missing, -1 leaves the
    // box with no selection.
    for (int i = 0; i < cmbCategory->count() && selected < 0; ++i)
        if (SameName(cmbCategory->itemText(i), DefaultName()))
            selected = i;
    cmbCategory->setCurrentIndex(selected);
}

void TCategoryBar::Leaving()
{
    if (OnLeaving)
        OnLeaving();
}

void TCategoryBar::Run(const std::function<void()> &Step)
{
    try {
        // Any exception from the step is caught here, whatever its type.
        Step();
    } catch (...) {
        // The box is set back to the history's open category, which may not be the one the step
        // was meant to open.
        ShowOpenCategory();
        try {
            // The category shown may have changed, so the window lets go of its clip again; a
            // std::exception from that is dropped, so the step's error is the one rethrown.
            Leaving();
        } catch (const std::exception &) {
        }
        throw;
    }
}

void TCategoryBar::cmbCategoryChange()
{
    const int index = cmbCategory->currentIndex();
    if (index < 0)
        return;
    Leaving();
    const QString name = cmbCategory->itemText(index);
    Run([&] { FHistory.SwitchCategory(name); });
    // Only after a switch that worked; on failure Run has already updated the buttons.
    UpdateCategoryButtons();
}

void TCategoryBar::btNewCategoryClick()
{
    const QString name = TrimBlanks(AskText(TranslateText(QStringLiteral("New Category")),
                                            TranslateText(QStringLiteral("Category name:")), QString()));
    // A cancelled dialog answers the empty default, so cancelling ends here without a warning.
    if (name.isEmpty() || !AcceptName(name))
        return;
    if (NameTaken(name)) {
        Warn(TranslateText(QStringLiteral("Category already exists.")));
        return;
    }
    Leaving();
    Run([&] { FHistory.CreateCategory(name); });
    // The new name is not in the box yet, so ShowOpenCategory adds it at the end and selects it.
    ShowOpenCategory();
}

void TCategoryBar::btRemoveCategoryClick()
{
    const int index = cmbCategory->currentIndex();
    if (index < 0)
        return;
    const QString name = cmbCategory->itemText(index);
    if (SameName(name, DefaultName())) {
        Warn(TranslateText(QStringLiteral("You cannot remove the Default category.")));
        return;
    }
    const QString question = FillFormat(TranslateText(QStringLiteral("Delete category \"%s\" and its data?")), {name});
    // No is the default: Enter alone must not delete a category.
    if (QMessageBox::question(&FWindow, QString::fromLatin1(ApplicationTitle), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    Leaving();
    // If the removal throws, Run rethrows before removeItem, so the entry stays in the box.
    Run([&] { FHistory.RemoveCategory(name); });
    cmbCategory->removeItem(index);
    // The first entry, the default category, is opened.
    cmbCategory->setCurrentIndex(cmbCategory->count() > 0 ? 0 : -1);
    // Called directly because setCurrentIndex does not emit activated, and activated is the only
    // signal that switches.
    cmbCategoryChange();
}

void TCategoryBar::btRenameCategoryClick()
{
    const int index = cmbCategory->currentIndex();
    if (index < 0)
        return;
    const QString oldName = cmbCategory->itemText(index);
    // The button is off for the default category; its file is never moved.
    if (SameName(oldName, DefaultName()))
        return;
    const QString newName = TrimBlanks(AskText(TranslateText(QStringLiteral("Rename Category")),
                                               TranslateText(QStringLiteral("New name:")), oldName));
    // Cancel answers the old name; a new name that differs only in letter case also counts as the
    // same and ends here.
    if (newName.isEmpty() || SameName(newName, oldName) || !AcceptName(newName))
        return;
    if (NameTaken(newName)) {
        Warn(TranslateText(QStringLiteral("A category with this name already exists.")));
        return;
    }
    try {
        FHistory.RenameCategory(oldName, newName);
    } catch (...) {
        // The files may have moved before the step that failed.
        if (!CategoryFileExists(FHistory.Data().CategoriesDir(), oldName)
            && CategoryFileExists(FHistory.Data().CategoriesDir(), newName))
            cmbCategory->setItemText(index, newName);
        ShowOpenCategory();
        throw;
    }
    cmbCategory->setItemText(index, newName);
}

void TCategoryBar::ReopenIfFileMoved()
{
    FHistory.ReopenIfFileMoved();
}

QString TCategoryBar::AskText(const QString &Title, const QString &Prompt, const QString &Value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(&FWindow, Title, Prompt, QLineEdit::Normal, Value, &ok);
    // On cancel the starting value is answered, not the dialog's text.
    return ok ? answer : Value;
}

void TCategoryBar::Warn(const QString &Text)
{
    QMessageBox::warning(&FWindow, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok);
}

bool TCategoryBar::AcceptName(const QString &Name)
{
    switch (CheckCategoryName(Name)) {
    case TCategoryNameFault::None:
        return true;
    case TCategoryNameFault::Empty:
        // Callers have already returned on an empty name, so no warning is shown for it.
        return false;
    case TCategoryNameFault::DotName:
        Warn(TranslateText(QStringLiteral("A category cannot be named \".\" or \"..\".")));
        return false;
    case TCategoryNameFault::ForbiddenCharacter:
        Warn(TranslateText(QStringLiteral("A category name cannot contain \"/\", \"\\\" or control characters.")));
        return false;
    case TCategoryNameFault::TooLong:
        Warn(TranslateText(QStringLiteral("This category name is too long.")));
        return false;
    }
    // Reached only for a value outside the listed faults.
    return false;
}

bool TCategoryBar::NameTaken(const QString &Name)
{
    return CategoryFileExists(FHistory.Data().CategoriesDir(), Name) || EntryIndex(Name) >= 0;
}

int TCategoryBar::EntryIndex(const QString &Name) const
{
    // With entries "Work" and "work", looking up "work" finds the second entry rather than the
    // first case-insensitive match.
    const int exact = cmbCategory->findText(Name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (exact >= 0)
        return exact;
    for (int i = 0; i < cmbCategory->count(); ++i)
        if (SameName(cmbCategory->itemText(i), Name))
            return i;
    return -1;
}

void TCategoryBar::UpdateCategoryButtons()
{
    const int index = cmbCategory->currentIndex();
    // Unlike SameName, this comparison keeps letter case, so the buttons are off only for the
    // exact default name.
    const bool other = index >= 0 && cmbCategory->itemText(index) != DefaultName();
    btRenameCategory->setEnabled(other);
    btRemoveCategory->setEnabled(other);
}

void TCategoryBar::ShowOpenCategory()
{
    const QString open = FHistory.OpenCategory();
    // The open category can be missing from the box, e.g. after a failed switch to a name the box
    // never listed; it is added at the end, and the second lookup then finds it.
    if (EntryIndex(open) < 0)
        cmbCategory->addItem(open);
    cmbCategory->setCurrentIndex(EntryIndex(open));
    UpdateCategoryButtons();
}
