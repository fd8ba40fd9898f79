// The RTF reader: what real writers put in RTF becomes the document's text
// and formats, and hostile bytes give a best-effort document, never a crash
// or a hang.

#include "rtf_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>

#include <ostream>
#include <string>

// Colours by name in test failures; an invalid one is "automatic".
inline void PrintTo(const QColor &c, std::ostream *os)
{
    *os << (c.isValid() ? c.name().toStdString() : std::string("automatic"));
}

namespace {

// Reads the bytes into a fresh document and returns its raw text, which keeps paragraph and line
// separators as U+2029 and U+2028 rather than newlines. The read result is copied out only when a
// pointer is given.
QString textOf(const QByteArray &rtf, rtf::ReadResult *result = nullptr)
{
    QTextDocument doc;
    const rtf::ReadResult r = rtf::readRtf(rtf, doc);
    if (result)
        *result = r;
    return doc.toRawText();
}

// The format of the first fragment whose text contains the needle.
QTextCharFormat formatOf(const QTextDocument &doc, const QString &needle)
{
    // Blocks and fragments are walked in document order, so the earliest match wins. When no
    // fragment holds the needle, a non-fatal failure is recorded and an empty format comes back,
    // so later checks fail on default values instead of stopping the test.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle))
                return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment holds " << needle.toStdString();
    return {};
}

TEST(RtfReader, TextComesOutAsWritten)
{
    const QChar ps(0x2029), ls(0x2028);
    struct Case {
        const char *name;
        QByteArray rtf;
        QString text;
    };
    const QList<Case> cases = {
        {"paragraphs and lines", "{\\rtf1\\ansi one\\par two\\line three}", QStringLiteral("one") + ps + "two" + ls + "three"},
        {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", QStringLiteral("a{b}c\\d")},
        {"file line breaks are not text", "{\\rtf1 ab\r\ncd\n}", QStringLiteral("abcd")},
        {"specials", "{\\rtf1 \\lquote x\\rquote  \\ldblquote y\\rdblquote \\emdash\\endash\\bullet\\~\\_}",
         QStringLiteral("\u2018x\u2019 \u201Cy\u201D\u2014\u2013\u2022\u00A0\u2011")},
        {"tab", "{\\rtf1 a\\tab b}", QStringLiteral("a\tb")},
        {"unicode with its fallback skipped", "{\\rtf1 \\u8364?\\uc2\\u8364\\'80\\'80 x\\u-3913?}",
         QStringLiteral("\u20AC\u20AC x\uF0B7")},
        {"a fallback ends with its group", "{\\rtf1 {\\uc3\\u20320}abc}", QStringLiteral("\u4F60abc")},
        {"Windows-1252 escapes", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'93q\\'94}", QStringLiteral("caf\u00E9 \u201Cq\u201D")},
        {"Cyrillic through the document's code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")},
        {"Japanese through the font's charset",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset128 MS Mincho;}}"
         "\\f1 \\'93\\'fa\\'96\\'7b\\f0  ok}",
         QStringLiteral("\u65E5\u672C ok")},
        {"skipped destinations", "{\\rtf1{\\info{\\title T}}{\\*\\generator G;}{\\stylesheet{\\s0 Normal;}}body}",
         QStringLiteral("body")},
        {"an unknown starred destination, even an empty one", "{\\rtf1 a{\\*}b{\\*\\foo {x}y}c}", QStringLiteral("abc")},
        {"hidden text", "{\\rtf1 seen{\\v hidden}seen}", QStringLiteral("seenseen")},
        {"list labels", "{\\rtf1{\\pntext\\'b7\\tab}item\\par{\\listtext 2.\\tab}next}",
         QStringLiteral("\u00B7\titem") + ps + "2.\tnext"},
        {"hyperlink result", "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt here}}.}",
         QStringLiteral("see here.")},
        {"binary data is skipped", "{\\rtf1 a\\bin4 {}\\xb}", QStringLiteral("ab")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rtf::ReadResult r;
        EXPECT_EQ(textOf(c.rtf, &r), c.text);
        // Every case here is well-formed RTF, so each must report that it loaded.
        EXPECT_TRUE(r.loaded);
    }
}

TEST(RtfReader, CharacterAndParagraphFormats)
{
    QTextDocument doc;
    // Sizes in RTF are half-points and twips, so \fs36 must come out as 18 points. Likewise \li720
    // must be 36 points and \sa240 must be 12.
    rtf::readRtf("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                 "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                 "\\pard\\qc\\li720\\sa240 \\f1\\fs36\\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone  "
                 "\\strike gone\\strike0  \\cf1 red\\cf0  \\highlight2 marked\\highlight0  x\\super 2\\nosupersub\\par"
                 "\\pard\\qr right {\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt link}}}",
                 doc);
    EXPECT_EQ(formatOf(doc, "bold").fontWeight(), QFont::Bold);
    // \f1 selects the font table's second entry, so the family must be exactly that one name.
    EXPECT_EQ(formatOf(doc, "bold").fontFamilies().toStringList(), QStringList{QStringLiteral("Times New Roman")});
    EXPECT_DOUBLE_EQ(formatOf(doc, "bold").fontPointSize(), 18.0);
    // \b0 must end bold before the next run.
    EXPECT_NE(formatOf(doc, "italic").fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatOf(doc, "italic").fontItalic());
    EXPECT_EQ(formatOf(doc, "under").underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_TRUE(formatOf(doc, "gone").fontStrikeOut());
    EXPECT_EQ(formatOf(doc, "red").foreground().color(), QColor(255, 0, 0));
    // \highlight2 indexes the colour table, whose entry 0 is the empty automatic slot, so entry 2
    // is blue.
    EXPECT_EQ(formatOf(doc, "marked").background().color(), QColor(0, 0, 255));
    // No earlier fragment contains "2", so this is the superscript run.
    EXPECT_EQ(formatOf(doc, "2").verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_TRUE(formatOf(doc, "link").isAnchor());
    EXPECT_EQ(formatOf(doc, "link").anchorHref(), QStringLiteral("https://example.org/"));

    const QTextBlock first = doc.begin();
    // Masked because the alignment can carry vertical flags as well.
    EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(first.blockFormat().leftMargin(), 36.0);
    EXPECT_DOUBLE_EQ(first.blockFormat().bottomMargin(), 12.0);
    EXPECT_EQ(first.next().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_DOUBLE_EQ(first.next().blockFormat().leftMargin(), 0.0) << "\\pard resets the indent";
}

// A colour index at or past the end of the table names no colour: the text
// keeps the automatic one. A second table is shorter than the first, so
// that a read past its end would find the first table's green.
TEST(RtfReader, AColourIndexPastTheTableIsAutomatic)
{
    // These expectations hold only if the later table replaces the earlier one: with the first in
    // force, \cf2 would be green.
    const QByteArray tables = "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}"
                              "{\\colortbl;\\red255\\green0\\blue0;}";
    const struct {
        const char *name;
        QByteArray rtf;
        QColor foreground, background; // invalid: automatic
    } cases[] = {
        {"in the table", tables + "\\cf1\\cb1 x}", QColor(255, 0, 0), QColor(255, 0, 0)},
        {"foreground at the size", tables + "\\cf2 x}", QColor(), QColor()},
        {"background at the size", tables + "\\cb2 x}", QColor(), QColor()},
        {"highlight at the size", tables + "\\highlight2 x}", QColor(), QColor()},
        {"shading at the size", tables + "\\chcbpat2 x}", QColor(), QColor()},
        {"far past the size", tables + "\\cf4095\\cb99999 x}", QColor(), QColor()},
        {"a table of the automatic colour alone", "{\\rtf1{\\colortbl;}\\cf1\\cb1 x}", QColor(), QColor()},
        {"no table", "{\\rtf1\\cf1\\cb1 x}", QColor(), QColor()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        rtf::readRtf(c.rtf, doc);
        const QTextCharFormat f = formatOf(doc, QStringLiteral("x"));
        // Checked through hasProperty, because an unset brush still reads back a default colour
        // rather than an invalid one.
        EXPECT_EQ(f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(), c.foreground);
        EXPECT_EQ(f.hasProperty(QTextFormat::BackgroundBrush) ? f.background().color() : QColor(), c.background);
    }
}

// Two rows with two and three cells, then text and two pictures. The table must widen to three
// columns, and only the PNG may become an image.
TEST(RtfReader, TablesKeepTheirCellsAndAPictureIsShown)
{
    QTextDocument doc;
    // Embedded as hex, the encoding \pict data uses here.
    const QByteArray png = testsupport::encodeImage(testsupport::gradientImage(40, 20), "PNG");
    rtf::readRtf("{\\rtf1 before\\par"
                 "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a1\\cell b1\\cell\\row"
                 "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a2\\cell b2\\cell c2\\cell\\row"
                 "\\pard after"
                 "{\\pict\\pngblip\\picw40\\pich20\\picwgoal600\\pichgoal300 " + png.toHex() + "}"
                 "{\\pict\\wmetafile8 0102030405}}",
                 doc);
    QList<QTextTable *> tables;
    for (QTextFrame *f : doc.rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(f))
            tables.append(t);
    ASSERT_EQ(tables.size(), 1);
    QTextTable *t = tables.first();
    EXPECT_EQ(t->rows(), 2);
    ASSERT_EQ(t->columns(), 3) << "a row with more cells widens the table";
    // Selects from a cell's first to its last cursor position, giving that cell's text alone.
    auto cell = [&](int r, int c) {
        QTextCursor from = t->cellAt(r, c).firstCursorPosition();
        from.setPosition(t->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return from.selectedText();
    };
    EXPECT_EQ(cell(0, 0), QStringLiteral("a1"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("b1"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("c2"));
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("before"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("after"))) << text.toStdString();
    // The table's text must come before what follows the closing \pard, so the table ends there.
    EXPECT_LT(text.indexOf(QStringLiteral("c2")), text.indexOf(QStringLiteral("after")));

    // One picture, at the size the document asks (twips at 96 dpi); the
    // metafile is left out.
    int images = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                ++images;
                const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                // The width goal is 600 twips, which is 600/1440 inch and 40 pixels at 96 dpi; the
                // height goal of 300 twips gives 20.
                EXPECT_DOUBLE_EQ(f.width(), 40.0);
                EXPECT_DOUBLE_EQ(f.height(), 20.0);
                // The image's name must resolve to a resource held by the document itself.
                EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(f.name())).isNull());
            }
    EXPECT_EQ(images, 1);
}

// Reads a file from the fixtures' rtf folder. A missing file records a failure and yields empty
// bytes, so the comparison that follows fails instead of the test stopping.
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/") + name);
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "no fixture " << name.toStdString();
    return f.readAll();
}

// Lines without the blanks around them and with each run of blanks inside
// as one space (LibreOffice lays list labels out with spaces, we with a
// tab); no empty lines; pictures left out (they are checked by themselves).
QStringList comparableLines(QString text)
{
    // U+FEFF is the byte-order mark; U+FFFC is the object replacement character that stands for a
    // picture in the text.
    text.remove(QChar(0xFEFF));
    text.remove(QChar(0xFFFC));
    // Both separators become newlines, so the two texts split into lines the same way.
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    QStringList lines;
    // Static, so the pattern is built once for all calls; spaces, tabs and no-break spaces all
    // count as blanks.
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\x{00A0}]+"));
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.replace(blanks, QStringLiteral(" "));
        line = line.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

TEST(RtfReader, WhatLibreOfficeWritesReadsAsLibreOfficeReadsIt)
{
    // Each .rtf fixture is paired with a .txt of the same name holding the reference text, and
    // both are compared as comparable lines.
    const QStringList names = QDir(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf"))
                                  .entryList({QStringLiteral("*.rtf")}, QDir::Files, QDir::Name);
    // At least seven fixtures are required, so an empty or missing folder cannot pass by finding
    // nothing.
    ASSERT_GE(names.size(), 7);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QTextDocument doc;
        const rtf::ReadResult r = rtf::readRtf(fixture(name), doc);
        EXPECT_TRUE(r.loaded);
        // Copied first, because replace changes its string in place and the loop's name is const.
        const QString theirs = QString::fromUtf8(fixture(QString(name).replace(QStringLiteral(".rtf"), QStringLiteral(".txt"))));
        EXPECT_EQ(comparableLines(doc.toPlainText()), comparableLines(theirs));
    }

    // The picture is there, at its size, with its colours.
    QTextDocument doc;
    rtf::readRtf(fixture(QStringLiteral("picture.rtf")), doc);
    QImage picture;
    // Stops at the first picture found and decodes its resource bytes as an image.
    for (QTextBlock b = doc.begin(); b.isValid() && picture.isNull(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                picture = QImage::fromData(doc.resource(QTextDocument::ImageResource,
                                                        QUrl(it.fragment().charFormat().toImageFormat().name()))
                                               .toByteArray());
    ASSERT_EQ(picture.size(), QSize(32, 16));
    EXPECT_EQ(picture.pixelColor(2, 8), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(30, 8), QColor(0, 0, 255));

    // Styled runs keep their formats, and the link its target.
    rtf::readRtf(fixture(QStringLiteral("styled.rtf")), doc);
    EXPECT_EQ(formatOf(doc, QStringLiteral("bold")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatOf(doc, QStringLiteral("italic")).fontItalic());
    EXPECT_EQ(formatOf(doc, QStringLiteral("red run")).foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(formatOf(doc, QStringLiteral("2")).verticalAlignment(), QTextCharFormat::AlignSuperScript);
    // The text after the superscript must be back at the normal position, so the raise ends with
    // its run.
    EXPECT_EQ(formatOf(doc, QStringLiteral("O.")).verticalAlignment(), QTextCharFormat::AlignNormal);
    rtf::readRtf(fixture(QStringLiteral("link.rtf")), doc);
    EXPECT_EQ(formatOf(doc, QStringLiteral("online guide")).anchorHref(), QStringLiteral("https://example.org/guide"));
}

TEST(RtfReader, HostileBytesGiveWhatCanBeReadAndNothingMore)
{
    struct Case {
        const char *name;
        QByteArray rtf;
        bool loaded;
        QString text;
    };
    // A letter inside 200,000 nested groups. The expected text "ab" requires that this depth is
    // survived and that the innermost letter is not kept.
    const QByteArray deep = QByteArray("{\\rtf1 a") + QByteArray(200000, '{') + "x" + QByteArray(200000, '}') + "b}";
    // Only bytes without a usable header fail to load. Input cut short keeps what came before the
    // cut, and braces past the outer group end the document. A lone hex digit at the end is still
    // read: \'4 gives U+0004.
    const QList<Case> cases = {
        {"not RTF", "plain text", false, QString()},
        {"empty", "", false, QString()},
        {"only the header", "{\\rtf1", false, QString()},
        {"cut short", "{\\rtf1 abc{\\b de", true, QStringLiteral("abcde")},
        {"extra closing braces", "{\\rtf1 a}}}b", true, QStringLiteral("a")},
        {"nesting far deeper than any document", deep, true, QStringLiteral("ab")},
        {"huge numbers", "{\\rtf1\\fs99999999999999999999\\u99999999999?\\uc-5\\li-2147483649 ok}", true,
         QStringLiteral("ok")},
        {"truncated escapes", "{\\rtf1 a\\'4", true, QStringLiteral("a\u0004")},
        {"a backslash at the end", "{\\rtf1 a\\", true, QStringLiteral("a")},
        {"binary length beyond the data", "{\\rtf1 a\\bin999999999 xyz}", true, QStringLiteral("a")},
        {"a picture of garbage", "{\\rtf1 a{\\pict\\pngblip 89504e47zz}b}", true, QStringLiteral("ab")},
        {"a very long control word", QByteArray("{\\rtf1 \\") + QByteArray(100000, 'x') + " ok}", true,
         QStringLiteral("ok")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rtf::ReadResult r;
        EXPECT_EQ(textOf(c.rtf, &r), c.text);
        EXPECT_EQ(r.loaded, c.loaded);
    }

    // A few bytes per row cannot make a huge table: past its bound the rows
    // go on as lines of text.
    QByteArray rows = "{\\rtf1\\trowd\\cellx100\\cellx200\\cellx300";
    // 20,000 rows of three cells ask for 60,000 cells.
    for (int i = 0; i < 20000; ++i)
        rows += "\\intbl a\\cell b\\cell c\\cell\\row";
    rows += "}";
    QTextDocument doc;
    rtf::readRtf(rows, doc);
    for (QTextFrame *f : doc.rootFrame()->childFrames()) {
        if (auto *t = qobject_cast<QTextTable *>(f)) {
            // The bound applies per table to rows times columns; 20,000 lies well below the 60,000
            // asked for.
            EXPECT_LE(t->rows() * t->columns(), 20000);
        }
    }
    // Rows past the table's bound must still appear as text, so every one of the 20,000 letters a
    // survives.
    EXPECT_EQ(doc.toPlainText().count(QLatin1Char('a')), 20000) << "no row is lost";

    // A flood of paragraphs is read up to its bound, from the start.
    QByteArray flood = "{\\rtf1 first";
    // 150,000 paragraph marks after "first", which is more than the reader keeps.
    for (int i = 0; i < 150000; ++i)
        flood += "\\par";
    flood += " last}";
    rtf::ReadResult r;
    const QString text = textOf(flood, &r);
    EXPECT_TRUE(text.startsWith(QStringLiteral("first")));
    EXPECT_FALSE(text.contains(QStringLiteral("last")));
    // The five letters of "first" plus 100,000 paragraph marks: the bound cuts the flood before "
    // last" is reached.
    EXPECT_EQ(r.characters, 100000 + 5);
}

} // namespace
