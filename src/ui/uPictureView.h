#pragma once

// The view of an RTF clip's picture in the preview pane.

#include <QAbstractScrollArea>
#include <QImage>

// A tall picture at its own size, scrolled up and down; narrowed to the
// view's width when it is wider, never widened. The width the picture is
// shown at does not depend on whether the scroll bar is shown, so that it
// cannot flip the bar on and off.
class TPictureView : public QAbstractScrollArea {
public:
    explicit TPictureView(QWidget *Parent);
    void SetPicture(const QImage &Picture);
    void Clear() { SetPicture(QImage()); }
    const QImage &Picture() const { return FPicture; }
    // The width a picture is shown at without scaling, in a view OuterWidth
    // pixels wide.
    int PictureWidthFor(int OuterWidth) const;

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    QSize ShownSize() const;
    void UpdateRange();
    QImage FPicture;
};
