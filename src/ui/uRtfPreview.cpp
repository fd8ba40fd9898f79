#include "uRtfPreview.h"

#include "rtf_reader.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString PictureHead = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:#fff;}"
    "img{display:block;max-width:100%;height:auto;image-rendering:auto;}</style></head><body><img alt=\"RTF "
    "Preview\" src=\"");
const QString PictureTail = QStringLiteral("\" style=\"width:100%;\"></body></html>");

struct LineSpan {
    qreal top, bottom;
};

// The laid-out lines down to a depth, in document coordinates; the layout
// goes on block by block as they are asked for, and stops when the drawing
// is abandoned.
std::vector<LineSpan> LinesDownTo(const QTextDocument &Document, qreal Depth, const std::function<bool()> &Abandoned)
{
    std::vector<LineSpan> lines;
    QAbstractTextDocumentLayout *layout = Document.documentLayout();
    for (QTextBlock b = Document.begin(); b.isValid(); b = b.next()) {
        if (Abandoned && Abandoned())
            return {};
        const QRectF box = layout->blockBoundingRect(b);
        if (box.top() > Depth)
            break;
        const QTextLayout *text = b.layout();
        if (!text || text->lineCount() == 0) {
            if (box.height() > 0)
                lines.push_back({box.top(), box.bottom()});
            continue;
        }
        for (int i = 0; i < text->lineCount(); ++i) {
            const QTextLine line = text->lineAt(i);
            const qreal top = box.top() + text->position().y() + line.y();
            lines.push_back({top, top + line.height()});
        }
    }
    return lines;
}

// Where bands may end: below a line, where no other line (cells side by
// side) is cut. Found in time that grows with the lines' number times its
// logarithm: a table of thousands of cells has that many lines.
class BandBreaks {
public:
    explicit BandBreaks(const std::vector<LineSpan> &Lines)
    {
        FEnds.reserve(Lines.size());
        std::vector<std::pair<qreal, qreal>> inner;
        inner.reserve(Lines.size());
        for (const LineSpan &l : Lines) {
            FEnds.push_back(l.bottom);
            // An end strictly inside a line, by more than half a pixel, cuts it.
            if (l.bottom - l.top > 1)
                inner.emplace_back(l.top + 0.5, l.bottom - 0.5);
        }
        std::sort(FEnds.begin(), FEnds.end());
        std::sort(inner.begin(), inner.end());
        for (const auto &span : inner) {
            if (!FCut.empty() && span.first < FCut.back().second)
                FCut.back().second = qMax(FCut.back().second, span.second);
            else
                FCut.push_back(span);
        }
    }

    qreal Depth() const { return FEnds.empty() ? 0 : FEnds.back(); }

    // Where a band that starts at From and holds Room pixels ends: below the
    // last whole line that fits, unless even the first line does not fit, in
    // which case it is cut.
    qreal End(qreal From, qreal Room) const
    {
        const qreal limit = From + Room;
        for (auto it = std::upper_bound(FEnds.begin(), FEnds.end(), limit); it != FEnds.begin();) {
            --it;
            if (*it <= From)
                break;
            if (!Cuts(*it))
                return *it;
        }
        return limit;
    }

private:
    bool Cuts(qreal End) const
    {
        // The last span that starts before the end; the spans do not overlap.
        auto it = std::lower_bound(FCut.begin(), FCut.end(), End,
                                   [](const std::pair<qreal, qreal> &s, qreal e) { return s.first < e; });
        return it != FCut.begin() && std::prev(it)->second > End;
    }

    std::vector<qreal> FEnds;
    std::vector<std::pair<qreal, qreal>> FCut; // open spans, sorted and merged
};

} // namespace

QString HtmlEscapeText(const QString &Text)
{
    QString s = Text;
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    s.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    s.remove(QLatin1Char('\r'));
    s.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return s;
}

bool LoadRtfIntoRichEdit(QTextDocument &Document, const QByteArray &RtfBytes, const std::function<bool()> &Abandoned)
{
    rtf::ReadOptions options;
    // A font the machine lacks is drawn with the document's default font,
    // the program's interface font, not with whatever font matching finds.
    options.fallbackFamily = Document.defaultFont().family();
    options.abandoned = Abandoned;
    const rtf::ReadResult r = rtf::readRtf(RtfBytes, Document, options);
    if (Abandoned && Abandoned())
        return false;
    return r.loaded && (r.characters > 0 || Document.characterCount() > 1);
}

int ContentHeightOfBitmap(const QImage &Bitmap)
{
    const QImage image = Bitmap.format() == QImage::Format_RGB32 || Bitmap.format() == QImage::Format_ARGB32
        ? Bitmap
        : Bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((row[x] & 0x00FFFFFFu) != 0x00FFFFFFu)
                return y + 1;
    }
    return 0;
}

QString BitmapToPngDataUri(const QImage &Bitmap)
{
    if (Bitmap.width() <= 0 || Bitmap.height() <= 0)
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: a picture of text is mostly white and shrinks
    // well at once, and the strongest level costs several times the time.
    if (!Bitmap.save(&buffer, "PNG", 85))
        return {};
    const QByteArray base64 = png.toBase64();
    QString uri = QStringLiteral("data:image/png;base64,");
    uri.reserve(uri.size() + base64.size() + base64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        if (i > 0)
            uri += QLatin1String("\r\n");
        uri += QLatin1String(base64.constData() + i, qMin<qsizetype>(76, base64.size() - i));
    }
    return uri;
}

QImage RenderRtfPreviewPicture(const QByteArray &RtfBytes, int PaneWidth, const std::function<bool()> &Abandoned)
{
    if (RtfBytes.isEmpty())
        return {};
    const int width = qBound(RtfMinWidth, PaneWidth, RtfMaxWidth);
    const auto abandoned = [&] { return Abandoned && Abandoned(); };

    QTextDocument document;
    QFont font = QGuiApplication::font();
    font.setPointSize(10);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    if (!LoadRtfIntoRichEdit(document, RtfBytes, Abandoned))
        return {};
    document.setTextWidth(width - 2 * RtfMargin);

    // No band is drawn below the picture's bound: the lines further down are
    // not needed.
    const BandBreaks breaks(LinesDownTo(document, RtfMaxHeight * 2, Abandoned));
    const qreal end = breaks.Depth();

    // The drawn parts of the bands, put together at the end: a short text
    // never costs a picture of the full height.
    std::vector<QImage> parts;
    int height = 0;
    qreal position = 0;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    while (position < end) {
        if (abandoned())
            return {};
        int band = RtfBandHeight;
        if (height + band > RtfMaxHeight)
            band = RtfMaxHeight - height;
        if (band <= 2 * RtfMargin)
            break;
        const qreal next = breaks.End(position, band - 2 * RtfMargin);
        QImage bitmap(width, band, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
        {
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.translate(RtfMargin, RtfMargin - position);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = QRectF(0, position, width - 2 * RtfMargin, next - position);
            context.palette.setColor(QPalette::Text, Qt::black);
            painter.setClipRect(context.clip);
            layout->draw(&painter, context);
        }
        int content = ContentHeightOfBitmap(bitmap);
        if (next <= position || content <= 0)
            break;
        if (height + content > RtfMaxHeight)
            content = RtfMaxHeight - height;
        parts.push_back(bitmap.copy(0, 0, width, content));
        height += content;
        position = next;
    }
    if (abandoned())
        return {};
    if (height == 0)
        return {};
    QImage picture(width, height, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        int y = 0;
        for (const QImage &part : parts) {
            painter.drawImage(QPoint(0, y), part);
            y += part.height();
        }
    }
    return picture;
}

TRtfPictureDrawer::TRtfPictureDrawer(QObject *Parent) : QObject(Parent)
{
    FPool.setMaxThreadCount(1);
}

TRtfPictureDrawer::~TRtfPictureDrawer()
{
    Abandon();
    FPool.waitForDone();
}

void TRtfPictureDrawer::Draw(const QByteArray &Rtf, int PaneWidth, std::function<void(const QImage &)> Done)
{
    const quint64 request = ++FLatest;
    FPool.clear();
    FPool.start([this, request, Rtf, PaneWidth, Done = std::move(Done)] {
        const auto abandoned = [this, request] { return FLatest != request; };
        QImage picture = RenderRtfPreviewPicture(Rtf, PaneWidth, abandoned);
        if (abandoned())
            return;
        ++FFinished;
        QMetaObject::invokeMethod(
            this,
            [this, request, Done, picture = std::move(picture)] {
                if (FLatest == request)
                    Done(picture);
            },
            Qt::QueuedConnection);
    });
}

void TRtfPictureDrawer::Abandon()
{
    ++FLatest;
    FPool.clear();
}

QString RenderRtfPreviewHtml(const QByteArray &RtfBytes, const QString &PlainText, int PaneWidth)
{
    const QImage picture = RenderRtfPreviewPicture(RtfBytes, PaneWidth);
    if (picture.isNull())
        return {};
    const QString uri = BitmapToPngDataUri(picture);
    if (!uri.isEmpty())
        return PictureHead + uri + PictureTail;
    if (!PlainText.isEmpty())
        return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><pre>")
            + HtmlEscapeText(PlainText) + QStringLiteral("</pre></body></html>");
    return {};
}
