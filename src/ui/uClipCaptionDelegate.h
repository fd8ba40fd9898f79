#pragma once

// How the list draws a clip's caption: the pushpin that begins a pinned
// clip's caption is drawn as the program's own pin picture, before the rest
// of the caption, so that it shows where no font has the pushpin character
// (a desktop without an emoji font would show a box).

#include <QIcon>
#include <QStyledItemDelegate>

class TClipCaptionDelegate : public QStyledItemDelegate {
public:
    explicit TClipCaptionDelegate(QObject *Parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const override;

private:
    QIcon FPin;
};
