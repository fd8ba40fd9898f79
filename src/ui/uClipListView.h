#pragma once

// The view of the clip list: a table without grid or row numbers that
// looks like a list of rows. A table view places rows by arithmetic, where
// a tree view lays out every row again after each insertion: with a long
// history that is the difference between a new clip costing nothing and it
// costing tens of milliseconds.

#include "uClipCaptionDelegate.h"

#include <QBasicTimer>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <QTimerEvent>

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
        setItemDelegateForColumn(0, new TClipCaptionDelegate(this));
        FitRowHeight();
    }

    // The column headers, by the name the rest of the window uses.
    QHeaderView *header() const { return horizontalHeader(); }

protected:
    // The keys move between rows as in a list: Home and End go to the first
    // and the last row, Left and Right stay on the row.
    // A model that reads its rows as they are needed has more past the last
    // one: moving down near the end asks for them first, and End goes to
    // the last row once the model has read to the end, showing the rows as
    // they come.
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override
    {
        if (Action == MoveLeft || Action == MoveRight)
            return currentIndex();
        if (Action == MoveHome || Action == MoveEnd)
            Modifiers |= Qt::ControlModifier;
        QAbstractItemModel *m = model();
        const bool more = m && m->canFetchMore(rootIndex());
        if (more && Action == MoveEnd) {
            m->fetchMore(rootIndex());
            if (m->canFetchMore(rootIndex())) {
                FEndTimer.start(0, this);
                scrollToBottom();
                return currentIndex();
            }
        } else if (more && (Action == MoveDown || Action == MoveNext || Action == MovePageDown)) {
            const int page = qMax(1, viewport()->height() / qMax(1, verticalHeader()->defaultSectionSize()));
            if (currentIndex().row() + page >= m->rowCount(rootIndex()) - 1)
                m->fetchMore(rootIndex());
        }
        const QModelIndex to = QTableView::moveCursor(Action, Modifiers);
        return to.isValid() ? to.siblingAtColumn(0) : to;
    }

    void timerEvent(QTimerEvent *Event) override
    {
        if (Event->timerId() != FEndTimer.timerId()) {
            QTableView::timerEvent(Event);
            return;
        }
        QAbstractItemModel *m = model();
        if (m && m->canFetchMore(rootIndex())) {
            m->fetchMore(rootIndex());
            scrollToBottom();
            return;
        }
        FEndTimer.stop();
        const int last = m ? m->rowCount(rootIndex()) - 1 : -1;
        if (last >= 0) {
            setCurrentIndex(m->index(last, 0, rootIndex()));
            scrollTo(currentIndex());
        }
    }

    // Another key, a click or another set of rows ends the way to the end.
    void keyPressEvent(QKeyEvent *Event) override
    {
        FEndTimer.stop();
        QTableView::keyPressEvent(Event);
    }
    void mousePressEvent(QMouseEvent *Event) override
    {
        FEndTimer.stop();
        QTableView::mousePressEvent(Event);
    }

public:
    void reset() override
    {
        FEndTimer.stop();
        QTableView::reset();
    }

protected:

    void changeEvent(QEvent *Event) override
    {
        QTableView::changeEvent(Event);
        if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange)
            FitRowHeight();
    }

private:
    QBasicTimer FEndTimer;

    void FitRowHeight()
    {
        // One line of text with the room a list row gives it.
        verticalHeader()->setMinimumSectionSize(1);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    }
};
