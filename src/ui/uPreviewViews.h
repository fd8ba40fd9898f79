#pragma once

// The views the preview pane shows documents in without the web engine:
// an HTML clip as Qt's rich text, and the picture of an RTF clip.

#include <QAbstractScrollArea>
#include <QImage>
#include <QTextBrowser>

// An HTML document as Qt's rich text (its subset of HTML and CSS), read-only
// and selectable. Nothing is loaded for it: no picture, style sheet or other
// file, local or remote, not even a data: URI; links do not navigate, and
// rich text has no scripts. What a clip's markup names stays out.
class TDocumentView : public QTextBrowser {
public:
    explicit TDocumentView(QWidget *Parent);
    // Shows the beginning of a long document, up to MaxChars, cut after a
    // tag and marked with "…": Qt lays rich text out on the window's thread,
    // and a megabyte of markup takes more than a second.
    void SetHtml(const QString &Html);
    static constexpr qsizetype MaxChars = 128 * 1024;
};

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
