#pragma once

// The picture of an RTF clip for the preview pane: the RTF is laid out at
// the pane's width and drawn band by band into one tall picture. For a web
// view the used part of it goes into an HTML document as a PNG data URI.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

class QImage;
class QTextDocument;

// The widths and heights of the picture, in pixels.
inline constexpr int RtfMinWidth = 200;
inline constexpr int RtfMaxWidth = 1600;
inline constexpr int RtfBandHeight = 1200;
inline constexpr int RtfMaxHeight = 12000;
inline constexpr int RtfMargin = 12;

// Text for HTML: & < > and the double quote escaped, line breaks as <br>.
QString HtmlEscapeText(const QString &Text);

// The picture of the RTF laid out at PaneWidth (bounded by RtfMinWidth and
// RtfMaxWidth), as tall as its content and at most RtfMaxHeight; a null
// picture when there are no bytes or nothing loadable or visible. Abandoned
// is asked between the steps of the reading, the layout and the drawing;
// once it says true, the drawing stops and the picture is null.
QImage RenderRtfPreviewPicture(const QByteArray &RtfBytes, int PaneWidth,
                               const std::function<bool()> &Abandoned = {});

// The document of that picture for a web view, the text document of
// PlainText when the picture cannot be encoded, or empty (no picture).
QString RenderRtfPreviewHtml(const QByteArray &RtfBytes, const QString &PlainText, int PaneWidth);

// Reads the RTF into the document; true if anything was loaded and the
// reading was not abandoned.
bool LoadRtfIntoRichEdit(QTextDocument &Document, const QByteArray &RtfBytes,
                         const std::function<bool()> &Abandoned = {});

// The height of the picture's content: the last row from the top that holds
// a pixel that is not white, plus one; 0 for a white picture.
int ContentHeightOfBitmap(const QImage &Bitmap);

// Draws the pictures of RTF clips away from the interface thread, one at a
// time. Each drawing asked for abandons the one under way and the one
// waiting: their clip has been left, and finishing them would only delay
// the picture wanted now.
class TRtfPictureDrawer : public QObject {
public:
    explicit TRtfPictureDrawer(QObject *Parent = nullptr);
    // Abandons what is under way and waits for it to stop.
    ~TRtfPictureDrawer() override;

    // Draws the picture of the RTF for a pane PaneWidth wide (see
    // RenderRtfPreviewPicture) and gives it to Done on this object's thread,
    // null when there is nothing to show; Done is not called once another
    // drawing was asked for or Abandon was called.
    void Draw(const QByteArray &Rtf, int PaneWidth, std::function<void(const QImage &)> Done);
    // The drawing under way and the one waiting are no longer wanted.
    void Abandon();

    // The drawings that ran to their end, abandoned ones not counted.
    int Finished() const { return FFinished; }

private:
    QThreadPool FPool;
    std::atomic<quint64> FLatest{0};
    std::atomic<int> FFinished{0};
};

// "data:image/png;base64," and the picture as PNG in base64 lines of 76
// characters joined by CR LF; empty for an empty picture.
QString BitmapToPngDataUri(const QImage &Bitmap);
