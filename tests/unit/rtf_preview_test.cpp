// The RTF preview picture: its width bounds, its bands and their margins,
// its height cap, the data URI layout and the documents.

#include "uRtfPreview.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>

namespace {

// The picture in a picture document; a null image when there is none.
QImage PictureOf(const QString &document)
{
    const qsizetype start = document.indexOf(QStringLiteral("base64,"));
    const qsizetype end = document.indexOf(QLatin1Char('"'), start);
    if (start < 0 || end < 0)
        return {};
    QString base64 = document.mid(start + 7, end - start - 7);
    base64.remove(QStringLiteral("\r\n"));
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "PNG");
}

QByteArray Lines(int count)
{
    QByteArray rtf = "{\\rtf1\\fs20 ";
    for (int i = 0; i < count; ++i)
        rtf += "Line " + QByteArray::number(i) + " of the text\\par ";
    return rtf + "}";
}

bool WhiteRow(const QImage &image, int y)
{
    for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFFu) != 0xFFFFFFu)
            return false;
    return true;
}

// Runs of at least 12 white rows, top to bottom.
int MarginRuns(const QImage &image)
{
    int runs = 0, white = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (WhiteRow(image, y)) {
            if (++white == RtfMargin)
                ++runs;
        } else {
            white = 0;
        }
    }
    return runs;
}

TEST(RtfPreview, EscapingAndTheDocuments)
{
    EXPECT_EQ(HtmlEscapeText(QStringLiteral("a & b < c > \"d\"\r\ne\rf\ng")),
              QStringLiteral("a &amp; b &lt; c &gt; &quot;d&quot;<br>ef<br>g"));
    EXPECT_EQ(HtmlEscapeText(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));

    // No bytes, or bytes that are not RTF: nothing.
    EXPECT_EQ(RenderRtfPreviewHtml(QByteArray(), QStringLiteral("plain"), 500), QString());
    EXPECT_EQ(RenderRtfPreviewHtml("not rtf", QStringLiteral("plain"), 500), QString());
    // Loaded but nothing visible: nothing either.
    EXPECT_EQ(RenderRtfPreviewHtml("{\\rtf1 {\\v hidden}\\par\\par}", QStringLiteral("plain"), 500), QString());

    const QString document = RenderRtfPreviewHtml("{\\rtf1 hello}", QString(), 500);
    EXPECT_TRUE(document.startsWith(QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:#fff;}"
        "img{display:block;max-width:100%;height:auto;image-rendering:auto;}</style></head><body><img alt=\"RTF "
        "Preview\" src=\"data:image/png;base64,")));
    EXPECT_TRUE(document.endsWith(QStringLiteral("\" style=\"width:100%;\"></body></html>")));
}

TEST(RtfPreview, TheDataUriIsBase64InLinesOf76)
{
    EXPECT_EQ(BitmapToPngDataUri(QImage()), QString());
    QImage noisy(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            noisy.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
    const QString uri = BitmapToPngDataUri(noisy);
    ASSERT_TRUE(uri.startsWith(QStringLiteral("data:image/png;base64,")));
    const QStringList lines = uri.mid(22).split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 2);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76);
    EXPECT_LE(lines.last().size(), 76);
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(lines.join(QString()).toLatin1()), "PNG")
                  .convertToFormat(QImage::Format_RGB32),
              noisy);
}

TEST(RtfPreview, ContentHeightIgnoresAlphaAndWhite)
{
    QImage image(10, 20, QImage::Format_ARGB32);
    image.fill(qRgba(255, 255, 255, 0));
    EXPECT_EQ(ContentHeightOfBitmap(image), 0);
    image.setPixel(3, 5, qRgba(254, 255, 255, 255));
    EXPECT_EQ(ContentHeightOfBitmap(image), 6);
    image.setPixel(9, 19, qRgba(0, 0, 0, 0));
    EXPECT_EQ(ContentHeightOfBitmap(image), 20);
}

TEST(RtfPreview, WidthBoundsBandsAndHeightCap)
{
    struct Case {
        int pane, width;
    };
    for (const Case c : {Case{100, 200}, Case{500, 500}, Case{3000, 1600}}) {
        SCOPED_TRACE(c.pane);
        const QImage picture = PictureOf(RenderRtfPreviewHtml("{\\rtf1 Two\\par paragraphs}", QString(), c.pane));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), c.width);
        // One band: its 12-row margin, and the last drawn row is the last row.
        EXPECT_EQ(MarginRuns(picture), 1);
        EXPECT_TRUE(WhiteRow(picture, RtfMargin - 1));
        EXPECT_FALSE(WhiteRow(picture, picture.height() - 1));
        EXPECT_LT(picture.height(), 100);
    }

    // A text that needs three bands: three blocks, each after its margin.
    const QImage three = PictureOf(RenderRtfPreviewHtml(Lines(160), QString(), 400));
    ASSERT_FALSE(three.isNull());
    EXPECT_GT(three.height(), 2 * RtfBandHeight);
    EXPECT_LE(three.height(), 3 * RtfBandHeight);
    EXPECT_EQ(MarginRuns(three), 3);

    // A text far taller than the cap: its first 12,000 pixels.
    const QImage tall = PictureOf(RenderRtfPreviewHtml(Lines(2000), QString(), 300));
    ASSERT_FALSE(tall.isNull());
    EXPECT_LE(tall.height(), RtfMaxHeight);
    EXPECT_GT(tall.height(), RtfMaxHeight - RtfBandHeight);
}

TEST(RtfPreview, StyledRunsShowInTheirColours)
{
    const QImage picture = PictureOf(RenderRtfPreviewHtml(
        "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\fs48\\b "
        "\\cf1 RRRRRRRR\\cf2 BBBBBBBB}",
        QString(), 600));
    ASSERT_FALSE(picture.isNull());
    int red = 0, blue = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    EXPECT_GT(red, 200);
    EXPECT_GT(blue, 200);

    // What LibreOffice wrote: its red run and its highlighted run show.
    QFile f(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/styled.rtf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QImage styled = PictureOf(RenderRtfPreviewHtml(f.readAll(), QString(), 600));
    ASSERT_FALSE(styled.isNull());
    int redText = 0, yellow = 0;
    for (int y = 0; y < styled.height(); ++y)
        for (int x = 0; x < styled.width(); ++x) {
            const QColor c = styled.pixelColor(x, y);
            redText += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            yellow += c.red() > 240 && c.green() > 240 && c.blue() < 40;
        }
    EXPECT_GT(redText, 50);
    EXPECT_GT(yellow, 500);
}

} // namespace
