/*
 * Shows one picture in a scroll area that scrolls only vertically. SetPicture stores it and
 * UpdateRange sizes the vertical bar to the height it is shown at. paintEvent draws it shifted up
 * by the bar's value. ShownSize narrows a wider picture to the room left beside the frame and
 * scroll bar, keeping its aspect ratio.
 */
#include "uPictureView.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>

TPictureView::TPictureView(QWidget *Parent)
    : QAbstractScrollArea(Parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShadow(QFrame::Raised);
    // The picture's own paper.
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(p);
}

void TPictureView::SetPicture(const QImage &Picture)
{
    // The same document drawn again for a new width keeps the place the
    // user scrolled to; after a Clear a picture starts at its top.
    const qint64 oldHeight = ShownSize().height();
    const qint64 oldValue = verticalScrollBar()->value();
    FPicture = Picture;
    UpdateRange();
    // Keeps the same relative place: old height 2000 at value 500, new height 1000 gives 250; with
    // no picture before, it starts at 0.
    verticalScrollBar()->setValue(oldHeight > 0 ? int(oldValue * ShownSize().height() / oldHeight) : 0);
    viewport()->update();
}

int TPictureView::PictureWidthFor(int OuterWidth) const
{
    // The scroll bar's extent is taken off whether or not the bar is shown.
    return OuterWidth - 2 * frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

QSize TPictureView::ShownSize() const
{
    if (FPicture.isNull())
        return {};
    const int room = qMax(1, PictureWidthFor(width()));
    if (FPicture.width() <= room)
        return FPicture.size();
    // A 1000×3000 picture with room 500 is shown at 500×1500; the minimum of 1 keeps a very flat
    // picture visible.
    return QSize(room, qMax(1, int(qint64(FPicture.height()) * room / FPicture.width())));
}

void TPictureView::UpdateRange()
{
    const int height = ShownSize().height();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    // The maximum is 0 when the whole picture fits the viewport.
    verticalScrollBar()->setRange(0, qMax(0, height - viewport()->height()));
}

void TPictureView::paintEvent(QPaintEvent *)
{
    if (FPicture.isNull())
        return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, -verticalScrollBar()->value()), ShownSize()), FPicture);
}

void TPictureView::resizeEvent(QResizeEvent *Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    UpdateRange();
}

void TPictureView::scrollContentsBy(int, int)
{
    // paintEvent reads the bar's value itself, so a repaint is all scrolling needs.
    viewport()->update();
}
