#pragma once

// The view of the clip list: a table without grid or row numbers that
// looks like a list of rows. A table view places rows by arithmetic, where
// a tree view lays out every row again after each insertion: with a long
// history that is the difference between a new clip costing nothing and it
// costing tens of milliseconds.

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

class TClipListView : public QTableView {
public:
    explicit TClipListView(QWidget *Parent = nullptr) : QTableView(Parent)
    {
        setShowGrid(false);
        setWordWrap(false);
        setTextElideMode(Qt::ElideRight);
        setCornerButtonEnabled(false);
        // Tab leaves the list, as it leaves every other control.
        setTabKeyNavigation(false);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setHighlightSections(false);
        horizontalHeader()->setSectionsClickable(false);
        FitRowHeight();
    }

    // The column headers, by the name the rest of the window uses.
    QHeaderView *header() const { return horizontalHeader(); }

protected:
    // The keys move between rows as in a list: Home and End go to the first
    // and the last row, Left and Right stay on the row.
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override
    {
        if (Action == MoveLeft || Action == MoveRight)
            return currentIndex();
        if (Action == MoveHome || Action == MoveEnd)
            Modifiers |= Qt::ControlModifier;
        const QModelIndex to = QTableView::moveCursor(Action, Modifiers);
        return to.isValid() ? to.siblingAtColumn(0) : to;
    }

    void changeEvent(QEvent *Event) override
    {
        QTableView::changeEvent(Event);
        if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange)
            FitRowHeight();
    }

private:
    void FitRowHeight()
    {
        // One line of text with the room a list row gives it.
        verticalHeader()->setMinimumSectionSize(1);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    }
};
