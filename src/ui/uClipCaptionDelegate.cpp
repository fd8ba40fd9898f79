/*
 * Draws the list's captions: a caption beginning with PinnedCaptionPrefix loses that prefix and
 * gets the pin picture from the resources as its decoration, sized to the font's line height.
 * Other captions are drawn as the base delegate makes them.
 */
#include "uClipCaptionDelegate.h"

#include "uClipListModel.h"

TClipCaptionDelegate::TClipCaptionDelegate(QObject *Parent)
    : QStyledItemDelegate(Parent), FPin(QStringLiteral(":/icons/pin.svg"))
{
}

void TClipCaptionDelegate::initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const
{
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (!Option->text.startsWith(PinnedCaptionPrefix))
        return;
    Option->text.remove(0, PinnedCaptionPrefix.size());
    Option->icon = FPin;
    Option->features |= QStyleOptionViewItem::HasDecoration;
    // As tall as the letters, within the row's height.
    const int side = Option->fontMetrics.height();
    Option->decorationSize = QSize(side, side);
}
