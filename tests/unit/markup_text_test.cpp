// The words of a clip's markup: HTML laid out as a browser shows its text,
// RTF as the RTF reader reads it, and what a huge clip's reading stops at.

#include "uMarkupText.h"

#include "platform/cf_html.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Reads a file from the RTF fixtures folder named at build time; a file that cannot be opened
// gives an empty array.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MarkupText, HtmlNamesItsCharactersByHtml4sNames)
{
    const struct {
        const char *html;
        QString text;
    } cases[] = {
        {"Caf&eacute; &euro;5 &hellip; &Omega;&omega; &thetasym; &AElig;", QStringLiteral("Caf\u00E9 \u20AC5 \u2026 \u03A9\u03C9 \u03D1 \u00C6")},
        // A name only with its ';', in its own case, and no longer than HTML 4's.
        {"&eacute &EACUTE; &eacutex; &thetasymx;", QStringLiteral("&eacute &EACUTE; &eacutex; &thetasymx;")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        // Every case expects the whole text, with Whole set.
        EXPECT_EQ(HtmlPlainText(QString::fromUtf8(c.html)), TMarkupText({c.text, true}));
    }
}

TEST(MarkupText, RtfGivesTheReadersTextWithoutItsPictures)
{
    const TMarkupText styled = RtfPlainText(fixture("styled.rtf"));
    EXPECT_TRUE(styled.Whole);
    EXPECT_TRUE(styled.Text.startsWith(QStringLiteral("Quarterly report\nThis paragraph has bold, italic,")));
    EXPECT_FALSE(styled.Text.contains(QStringLiteral("fonttbl")));

    const TMarkupText picture = RtfPlainText(fixture("picture.rtf"));
    EXPECT_TRUE(picture.Whole);
    EXPECT_FALSE(picture.Text.contains(QChar(QChar::ObjectReplacementCharacter)));
    EXPECT_TRUE(picture.Text.startsWith(QStringLiteral("A picture:\n")));
    EXPECT_TRUE(picture.Text.contains(QStringLiteral("Below it.")));

    // A run of letters longer than the reader lets a line run unbroken.
    const QString run(1200, QLatin1Char('x'));
    // 1200 letters with no blank come back in one piece, with no break put in.
    EXPECT_EQ(RtfPlainText("{\\rtf1\\ansi " + run.toLatin1() + "}").Text, run);
    // Bytes that are not RTF give an empty text with Whole false.
    EXPECT_EQ(RtfPlainText("not RTF"), TMarkupText({QString(), false}));
}

TEST(MarkupText, AClipsWordsComeFromItsHtmlElseItsRtf)
{
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 From RTF\\par}";
    const struct {
        const char *name;
        QByteArray html, rtf;
        QString text;
    } cases[] = {
        {"the markup between the header's offsets", platform::buildCfHtml("<h1>Bold</h1><table><tr><td>a<td>b</table>"), rtf,
         QStringLiteral("Bold\na\tb")},
        {"markup without a header", "<p>bare</p>", {}, QStringLiteral("bare")},
        {"HTML that shows nothing", platform::buildCfHtml("<img src=\"a.png\">"), rtf, QStringLiteral("From RTF\n")},
        {"RTF alone", {}, rtf, QStringLiteral("From RTF\n")},
        {"neither", {}, {}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // HTML with a header is cut to the bytes between its offsets, and HTML without one is read
        // whole. RTF is used when the HTML gives no text, as with a lone image.
        EXPECT_EQ(ClipMarkupText(c.html, c.rtf).Text, c.text);
    }
}

TEST(MarkupText, AHugeClipIsReadOnlyAsFarAsItsBoundsOrWhatACaptionNeeds)
{
    QString html;
    // Grows one paragraph past MaxMarkupHtmlChars, so the text must be cut.
    while (html.size() <= MaxMarkupHtmlChars)
        html += QStringLiteral("<p>The quick brown fox</p>");
    const TMarkupText cut = HtmlPlainText(html);
    EXPECT_FALSE(cut.Whole);
    EXPECT_TRUE(cut.Text.startsWith(QStringLiteral("The quick brown fox\nThe quick brown fox\n")));
    // A cut text stays within the bound, with Whole false to tell that it was cut.
    EXPECT_LE(cut.Text.size(), MaxMarkupHtmlChars);
    // The same through the clip's bytes, whose decoding is cut as well.
    EXPECT_FALSE(ClipMarkupText(platform::buildCfHtml(html.toUtf8()), {}).Whole);

    QByteArray rtf = "{\\rtf1\\ansi ";
    while (rtf.size() <= MaxMarkupRtfBytes)
        rtf += "The quick brown fox\\par ";
    const TMarkupText rtfCut = RtfPlainText(rtf + "}");
    EXPECT_FALSE(rtfCut.Whole);
    EXPECT_TRUE(rtfCut.Text.startsWith(QStringLiteral("The quick brown fox\nThe quick brown fox\n")));

    // Enough for a caption: the beginning, told as such.
    const QByteArray longRtf = fixture("long.rtf");
    const TMarkupText whole = RtfPlainText(longRtf);
    ASSERT_TRUE(whole.Whole);
    // The second argument asks for at least that many characters. The answer is a beginning of the
    // whole text, no shorter than 300 and shorter than the whole, and is marked not Whole.
    const TMarkupText start = RtfPlainText(longRtf, 300);
    EXPECT_FALSE(start.Whole);
    EXPECT_GE(start.Text.size(), 300);
    EXPECT_LT(start.Text.size(), whole.Text.size());
    EXPECT_TRUE(whole.Text.startsWith(start.Text));
    const TMarkupText htmlStart = HtmlPlainText(html, 100);
    EXPECT_FALSE(htmlStart.Whole);
    // Read with a limit, the HTML text is a beginning of the text cut at the bound.
    EXPECT_TRUE(cut.Text.startsWith(htmlStart.Text));
    EXPECT_GE(htmlStart.Text.size(), 100);
}

TEST(MarkupText, OnlyAClipWithoutTextTakesItFromItsMarkup)
{
    // Only an empty plain text with HTML or RTF present takes its text from markup. A single blank
    // already counts as text, and with no markup there is nothing to take.
    EXPECT_TRUE(TakesTextFromMarkup(QString(), QStringLiteral("Version:0.9"), QString()));
    EXPECT_TRUE(TakesTextFromMarkup(QString(), QString(), QStringLiteral("{\\rtf1")));
    EXPECT_FALSE(TakesTextFromMarkup(QStringLiteral(" "), QStringLiteral("Version:0.9"), QString()));
    EXPECT_FALSE(TakesTextFromMarkup(QString(), QString(), QString()));
}

} // namespace
