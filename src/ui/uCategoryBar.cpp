#include "uCategoryBar.h"

#include "uCategories.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uMain.h"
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

TCategoryBar::TCategoryBar(TfrmMain &Main, TdmData &Data) : FMain(Main), FData(Data), cmbCategory(Main.cmbCategory)
{
    // activated: only a pick by the user switches, never a change made here.
    QObject::connect(cmbCategory, &QComboBox::activated, &Main, [this] { cmbCategoryChange(); });
    QObject::connect(Main.btNewCategory, &QToolButton::clicked, &Main, [this] { btNewCategoryClick(); });
    QObject::connect(Main.btRemoveCategory, &QToolButton::clicked, &Main, [this] { btRemoveCategoryClick(); });
    QObject::connect(Main.btRenameCategory, &QToolButton::clicked, &Main, [this] { btRenameCategoryClick(); });
}

void TCategoryBar::ReloadCategories()
{
    const QStringList names = ListCategoryNames(FData.CategoriesDir());
    cmbCategory->setUpdatesEnabled(false);
    cmbCategory->clear();
    cmbCategory->addItems(names);
    cmbCategory->setUpdatesEnabled(true);
    int selected = -1;
    for (int i = 0; i < cmbCategory->count() && selected < 0; ++i)
        if (SameName(cmbCategory->itemText(i), DefaultName()))
            selected = i;
    cmbCategory->setCurrentIndex(selected);
}

void TCategoryBar::cmbCategoryChange()
{
    const int index = cmbCategory->currentIndex();
    if (index < 0)
        return;
    FMain.ShowClipPreview(0);
    const QString previous = OpenCategory();
    try {
        FData.ChangeDatabase(cmbCategory->itemText(index));
    } catch (...) {
        Recover(previous);
        throw;
    }
    FMain.RefreshClipList();
    UpdateCategoryButtons();
    FMain.DatabaseOpened();
}

void TCategoryBar::btNewCategoryClick()
{
    const QString name = TrimBlanks(AskText(TranslateText(QStringLiteral("New Category")),
                                            TranslateText(QStringLiteral("Category name:")), QString()));
    if (name.isEmpty() || !AcceptName(name))
        return;
    if (NameTaken(name)) {
        Warn(TranslateText(QStringLiteral("Category already exists.")));
        return;
    }
    const QString previous = OpenCategory();
    const QString path = FData.CategoryDBPath(name);
    try {
        FData.ChangeDatabase(name);
    } catch (...) {
        // A file half made (a full disk) would block the name for good.
        FData.CloseDatabase();
        try {
            DeleteCategoryFiles(path);
        } catch (const TCategoryFileError &) {
        }
        Recover(previous);
        throw;
    }
    if (EntryIndex(name) < 0)
        cmbCategory->addItem(name);
    cmbCategory->setCurrentIndex(EntryIndex(name));
    cmbCategoryChange();
    FMain.RefreshClipList();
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
    if (QMessageBox::question(&FMain, QString::fromLatin1(ApplicationTitle), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const QString path = FData.CategoryDBPath(name);
    const QString previous = OpenCategory();
    if (SameName(FData.CategoryName(), name)) {
        FData.CloseDatabase();
        try {
            FData.ChangeDatabase(DefaultName());
        } catch (...) {
            Recover(previous);
            throw;
        }
    }
    try {
        DeleteCategoryFiles(path);
    } catch (const TCategoryFileError &e) {
        Recover(previous);
        RaiseTranslated(e);
    }
    cmbCategory->removeItem(index);
    cmbCategory->setCurrentIndex(cmbCategory->count() > 0 ? 0 : -1);
    cmbCategoryChange();
    FMain.RefreshClipList();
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
    if (newName.isEmpty() || SameName(newName, oldName) || !AcceptName(newName))
        return;
    if (NameTaken(newName)) {
        Warn(TranslateText(QStringLiteral("A category with this name already exists.")));
        return;
    }
    const QString from = FData.CategoryDBPath(oldName);
    const QString to = FData.CategoryDBPath(newName);
    const QString previous = OpenCategory();
    const bool current = SameName(previous, oldName);
    FData.CloseDatabase();
    try {
        MoveCategoryFiles(from, to);
    } catch (const TCategoryFileError &e) {
        Recover(previous);
        RaiseTranslated(e);
    }
    cmbCategory->setItemText(index, newName);
    const QString reopen = current ? newName : previous;
    try {
        FData.ChangeDatabase(reopen);
    } catch (...) {
        Recover(reopen);
        throw;
    }
    FMain.RefreshClipList();
}

void TCategoryBar::ReopenIfFileMoved()
{
    if (FData.ReopenIfFileMoved())
        FMain.RefreshClipList();
}

QString TCategoryBar::AskText(const QString &Title, const QString &Prompt, const QString &Value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(&FMain, Title, Prompt, QLineEdit::Normal, Value, &ok);
    return ok ? answer : Value;
}

void TCategoryBar::Warn(const QString &Text)
{
    QMessageBox::warning(&FMain, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok);
}

bool TCategoryBar::AcceptName(const QString &Name)
{
    switch (CheckCategoryName(Name)) {
    case TCategoryNameFault::None:
        return true;
    case TCategoryNameFault::Empty:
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
    return false;
}

bool TCategoryBar::NameTaken(const QString &Name)
{
    return CategoryFileExists(FData.CategoriesDir(), Name) || EntryIndex(Name) >= 0;
}

int TCategoryBar::EntryIndex(const QString &Name) const
{
    const int exact = cmbCategory->findText(Name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (exact >= 0)
        return exact;
    for (int i = 0; i < cmbCategory->count(); ++i)
        if (SameName(cmbCategory->itemText(i), Name))
            return i;
    return -1;
}

QString TCategoryBar::OpenCategory() const
{
    // Right after start-up the default database is open with no name given.
    const QString name = FData.CategoryName();
    return name.isEmpty() ? DefaultName() : name;
}

void TCategoryBar::UpdateCategoryButtons()
{
    const int index = cmbCategory->currentIndex();
    const bool other = index >= 0 && cmbCategory->itemText(index) != DefaultName();
    FMain.btRenameCategory->setEnabled(other);
    FMain.btRemoveCategory->setEnabled(other);
}

void TCategoryBar::Recover(const QString &Preferred)
{
    for (const QString &name : {Preferred, DefaultName()}) {
        try {
            FData.ChangeDatabase(name);
            break;
        } catch (const std::exception &) {
        }
    }
    const QString open = OpenCategory();
    if (EntryIndex(open) < 0)
        cmbCategory->addItem(open);
    cmbCategory->setCurrentIndex(EntryIndex(open));
    UpdateCategoryButtons();
    try {
        FMain.ShowClipPreview(0);
        FMain.RefreshClipList();
        if (FData.FDConnection.isOpen())
            FMain.DatabaseOpened();
    } catch (const std::exception &) {
    }
}

void TCategoryBar::RaiseTranslated(const TCategoryFileError &Error)
{
    if (Error.Operation() == TCategoryFileError::Delete)
        throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot delete the file \"%s\": %s")),
                                         {Error.Path(), Error.SystemMessage()}));
    throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot move the file \"%s\" to \"%s\": %s")),
                                     {Error.Path(), Error.Target(), Error.SystemMessage()}));
}
