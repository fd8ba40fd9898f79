// The RTF preview picture: its width bounds, its bands and their margins,
// its height cap, the data URI layout and the documents; what costs its
// layout time is bounded, and an abandoned drawing stops.

#include "uRtfPreview.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

#include <functional>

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

TEST(RtfPreview, AnAbandonedDrawingStopsWithoutAPicture)
{
    // Read, laid out paragraph by paragraph and drawn in ten bands: asked
    // whether it is still wanted between the steps.
    const QByteArray rtf = Lines(3000);
    int steps = 0;
    EXPECT_FALSE(RenderRtfPreviewPicture(rtf, 400, [&] { return ++steps < 0; }).isNull());
    EXPECT_GT(steps, 10);
    for (const int at : {1, steps / 2, steps}) {
        SCOPED_TRACE(at);
        int asked = 0;
        EXPECT_TRUE(RenderRtfPreviewPicture(rtf, 400, [&] { return ++asked >= at; }).isNull());
    }
}

// What a document holds that makes Qt's layout slow, counted over its
// paragraphs and tables.
struct LayoutCosts {
    int paragraphTabs = 0;  // the most tabs in one paragraph
    int tabStops = 0;       // the most tab stops of one paragraph
    int unbrokenRun = 0;    // the longest run without a break opportunity
    int marks = 0;          // the most marks stacked on one character
    int paragraphChars = 0; // the most characters in one paragraph
    qreal indent = 0;       // the largest left margin, in points
    int cells = 0;          // of all tables
    int columns = 0;
    int pictures = 0;
};

LayoutCosts layoutCosts(const QTextDocument &doc)
{
    LayoutCosts c;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        c.paragraphTabs = qMax(c.paragraphTabs, int(text.count(QLatin1Char('\t'))));
        c.tabStops = qMax(c.tabStops, int(b.blockFormat().tabPositions().size()));
        c.paragraphChars = qMax(c.paragraphChars, int(text.size()));
        c.indent = qMax(c.indent, b.blockFormat().leftMargin());
        int run = 0, marks = 0;
        for (const QChar ch : text) {
            const bool breaks = ch == QLatin1Char(' ') || ch == QLatin1Char('\t') || ch == QChar::LineSeparator
                || ch == QChar(0x200B);
            run = breaks ? 0 : run + 1;
            marks = ch.isMark() ? marks + 1 : 0;
            c.unbrokenRun = qMax(c.unbrokenRun, run);
            c.marks = qMax(c.marks, marks);
        }
        for (auto it = b.begin(); !it.atEnd(); ++it)
            c.pictures += it.fragment().charFormat().isImageFormat() ? it.fragment().length() : 0;
    }
    for (QTextFrame *f : doc.rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(f)) {
            c.cells += t->rows() * t->columns();
            c.columns = qMax(c.columns, t->columns());
        }
    return c;
}

QByteArray repeated(const QByteArray &unit, int times)
{
    QByteArray bytes;
    bytes.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i)
        bytes += unit;
    return bytes;
}

TEST(RtfPreview, WhatMakesTheLayoutSlowIsBoundedAndDrawn)
{
    // Qt's layout is quadratic in the tabs of a paragraph and in its
    // runs without a break; it draws each stacked mark, lays every table
    // out whole and never ends a paragraph millions of pixels tall. Each
    // of these inputs holds some 80 KB; the first is the clip that took
    // 8 to 20 seconds to draw. What stays is written out: a paragraph
    // keeps 64 tabs, a run gets a break every 500 characters, a letter 32
    // marks, the tables 5,000 cells, the document 1,000 pictures.
    const QByteArray dot = testsupport::encodeImage(testsupport::gradientImage(1, 1), "PNG").toHex();
    struct Case {
        const char *name;
        QByteArray rtf;
        std::function<void(const LayoutCosts &, const QString &)> check;
    };
    const QList<Case> cases = {
        {"one far tab stop and 20,000 tabs", "{\\rtf1\\pard\\tx2147483647 x" + repeated("\\tab", 20000) + "}",
         [](const LayoutCosts &c, const QString &text) {
             EXPECT_EQ(c.paragraphTabs, 64);
             EXPECT_EQ(text.count(QLatin1Char(' ')), 20000 - 64) << "the later tabs are spaces";
         }},
        {"tabs across a thousand tab stops",
         "{\\rtf1\\pard" + repeated("\\tx20", 1000) + " " + repeated("\\tab x", 10000) + "}",
         [](const LayoutCosts &c, const QString &) {
             EXPECT_EQ(c.tabStops, 32);
             EXPECT_EQ(c.paragraphTabs, 64);
         }},
        {"a word of 80,000 letters", "{\\rtf1 " + QByteArray(80000, 'x') + "}",
         [](const LayoutCosts &c, const QString &text) {
             EXPECT_EQ(c.unbrokenRun, 500);
             EXPECT_EQ(text.count(QLatin1Char('x')), 80000);
         }},
        {"a word of letters in alternating fonts and directions",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}" + repeated("\\f0 x\\f1\\u1488?", 8000) + "}",
         [](const LayoutCosts &c, const QString &) { EXPECT_EQ(c.unbrokenRun, 500); }},
        {"20,000 marks on one letter", "{\\rtf1 a" + repeated("\\u769?", 20000) + " b}",
         [](const LayoutCosts &c, const QString &text) {
             EXPECT_EQ(c.marks, 32);
             EXPECT_TRUE(text.endsWith(QStringLiteral(" b")));
         }},
        {"20,000 cells in one row",
         "{\\rtf1\\trowd\\cellx100\\pard\\intbl " + repeated("x\\cell ", 20000) + "\\row}",
         [](const LayoutCosts &c, const QString &) {
             EXPECT_EQ(c.columns, 64);
             EXPECT_EQ(c.paragraphTabs, 64);
         }},
        {"20,000 rows", "{\\rtf1\\trowd\\cellx100\\cellx200" + repeated("\\intbl a\\cell b\\cell\\row", 20000) + "}",
         [](const LayoutCosts &c, const QString &text) {
             EXPECT_EQ(c.cells, 5000);
             EXPECT_EQ(text.count(QLatin1Char('a')), 20000) << "the later rows are lines of text";
         }},
        {"2,000 tables of 8 cells",
         "{\\rtf1" + repeated("\\trowd\\pard\\intbl a\\cell b\\cell\\row\\trowd\\pard\\intbl c\\cell d\\cell\\row"
                              "\\trowd\\pard\\intbl e\\cell f\\cell\\row\\trowd\\pard\\intbl g\\cell h\\cell\\row"
                              "\\pard\\par",
                              2000) + "}",
         [](const LayoutCosts &c, const QString &text) {
             EXPECT_EQ(c.cells, 5000);
             EXPECT_EQ(text.count(QLatin1Char('h')), 2000);
         }},
        {"list labels nine levels deep, indented past any page",
         "{\\rtf1" + repeated("{\\listtext\\'b7\\tab}\\pard\\ls1\\ilvl8\\li2147483647\\fi-2147483647 x\\par", 2000) + "}",
         [](const LayoutCosts &c, const QString &) {
             EXPECT_EQ(c.indent, 1440.0) << "twenty inches";
             EXPECT_EQ(c.paragraphTabs, 1);
         }},
        {"2,000 pictures", "{\\rtf1 " + repeated("{\\pict\\pngblip " + dot + "}", 2000) + "}",
         [](const LayoutCosts &c, const QString &) { EXPECT_EQ(c.pictures, 1000); }},
        {"a paragraph in the largest font", "{\\rtf1\\fs3200 " + repeated("x ", 40000) + "}",
         [](const LayoutCosts &c, const QString &text) {
             // A line of a 1,600-point font is less than 4,267 pixels (twice
             // its size): a paragraph of 2 million pixels holds 468
             // characters, and the text goes on in the next.
             EXPECT_LE(c.paragraphChars, 468);
             EXPECT_EQ(text.count(QLatin1Char('x')), 40000);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read as the picture reads it.
        QTextDocument doc;
        LoadRtfIntoRichEdit(doc, c.rtf);
        c.check(layoutCosts(doc), doc.toPlainText());
        if (testing::Test::HasFailure())
            return; // drawn unbounded, some take minutes
        // And drawn at both ends of the widths: it comes back.
        for (const int width : {RtfMinWidth, RtfMaxWidth}) {
            const QImage picture = RenderRtfPreviewPicture(c.rtf, width);
            EXPECT_TRUE(picture.isNull() || picture.width() == width);
        }
    }
}


} // namespace
