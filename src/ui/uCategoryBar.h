#pragma once

// The category bar of the main window: the category box with its add,
// remove and rename buttons. A category is a database file of its own in the
// data directory; the bar switches the data module's one connection between
// them through the history. After every command, also one that failed
// half-way, the selected entry and the open database name the same category
// and the list shows it.

#include <QString>

#include <functional>

class QComboBox;
class QToolButton;
class QWidget;
class THistory;

class TCategoryBar {
public:
    // Works on the window's category box and buttons, and handles their
    // events from now on; dialogs open over Window.
    TCategoryBar(QWidget &Window, THistory &History, QComboBox *Box, QToolButton *NewButton,
                 QToolButton *RemoveButton, QToolButton *RenameButton);

    // Before another category is opened: the window lets go of the clip it shows.
    std::function<void()> OnLeaving;

    // Fills the box from the data directory, the default category first and
    // the others by name with letter case ignored, and selects the default
    // category when it is there. Nothing is switched.
    void ReloadCategories();
    // Switches to the category of the selected entry. When its database
    // cannot be opened, the category open before (else the default one) is
    // opened and selected again, and the error is raised.
    void cmbCategoryChange();
    // Asks for a name, creates the category and switches to it.
    void btNewCategoryClick();
    // Asks, then deletes the selected category's files and switches to the
    // first entry.
    void btRemoveCategoryClick();
    // Asks for a new name and renames the selected category's files.
    void btRenameCategoryClick();

    // When another program has deleted, moved or replaced the open
    // category's file, opens the category again and rebuilds the list.
    void ReopenIfFileMoved();

private:
    QString AskText(const QString &Title, const QString &Prompt, const QString &Value);
    void Warn(const QString &Text);
    // Shows the warning for a name that cannot be a file of the data
    // directory; answers whether the name may be used.
    bool AcceptName(const QString &Name);
    // Whether the name is taken, by a file or by an entry of the box (letter
    // case ignored).
    bool NameTaken(const QString &Name);
    // The entry of the name: the one equal to it, else one equal with letter
    // case ignored; -1 when none.
    int EntryIndex(const QString &Name) const;
    void UpdateCategoryButtons();
    void Leaving();
    // Runs a step of the history; when it fails, the box shows the category
    // open then, and the error goes on.
    void Run(const std::function<void()> &Step);
    // Selects the entry of the open category, adding it when missing.
    void ShowOpenCategory();

    QWidget &FWindow;
    THistory &FHistory;
    QComboBox *cmbCategory;
    QToolButton *btRemoveCategory, *btRenameCategory;
};
