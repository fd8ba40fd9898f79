// The words of a clip's markup: HTML laid out as a browser shows its text,
// RTF as the RTF reader reads it, and what a huge clip's reading stops at.

#include "uMarkupText.h"

#include "platform/cf_html.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MarkupText, HtmlGivesTheTextABrowserShows)
{
    const struct {
        const char *html;
        QString text;
    } cases[] = {
        {"<h1>Title</h1><p>para &amp; more</p>", QStringLiteral("Title\npara & more")},
        {"<ul><li>one</li><li>two</li></ul>after", QStringLiteral("one\ntwo\nafter")},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", QStringLiteral("a\nb\nc")},
        {"<p>one<p>two", QStringLiteral("one\ntwo")},
        {"a<br>b<br><br>c", QStringLiteral("a\nb\n\nc")},
        {"<p>a</p><br><p>b</p>", QStringLiteral("a\n\nb")},
        {"<div>  lead   spaces\n\n more </div>  <div>next</div>", QStringLiteral("lead spaces more\nnext")},
        {"text <pre>\n  x\n   y</pre> after", QStringLiteral("text\n  x\n   y\nafter")},
        {"<span>in</span><span>line</span> <b>bold</b><i>it</i>", QStringLiteral("inline boldit")},
        {"x <script>var a = '<p>';</script>y <style>p { color: red }</style>z<title>T</title>",
         QStringLiteral("x y z")},
        {"<head><meta charset=utf-8><title>T</title></head><body>B</body>", QStringLiteral("B")},
        {"a < b &lt;tag&gt; &eacute;&#233;&#x41;&nbsp;e \xE2\x82\xAC", QStringLiteral("a < b <tag> \u00E9\u00E9A e \u20AC")},
        {"<a href='x>y' title=\"<p>\">link</a> tail", QStringLiteral("link tail")},
        {"<img src=\"pic.png\" alt=\"A\">picture<!-- <p>a comment</p> -->end", QStringLiteral("pictureend")},
        {"", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        const TMarkupText t = HtmlPlainText(QString::fromUtf8(c.html));
        EXPECT_EQ(t.Text, c.text);
        EXPECT_TRUE(t.Whole);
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
    EXPECT_EQ(RtfPlainText("{\\rtf1\\ansi " + run.toLatin1() + "}").Text, run);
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
        {"the markup between the header's offsets", platform::buildCfHtml("<b>Bold</b> words"), rtf,
         QStringLiteral("Bold words")},
        {"markup without a header", "<p>bare</p>", {}, QStringLiteral("bare")},
        {"HTML that shows nothing", platform::buildCfHtml("<img src=\"a.png\">"), rtf, QStringLiteral("From RTF\n")},
        {"RTF alone", {}, rtf, QStringLiteral("From RTF\n")},
        {"neither", {}, {}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipMarkupText(c.html, c.rtf).Text, c.text);
    }
}

TEST(MarkupText, AHugeClipIsReadOnlyAsFarAsItsBoundsOrWhatACaptionNeeds)
{
    QString html;
    while (html.size() <= MaxMarkupHtmlChars)
        html += QStringLiteral("<p>The quick brown fox</p>");
    const TMarkupText cut = HtmlPlainText(html);
    EXPECT_FALSE(cut.Whole);
    EXPECT_TRUE(cut.Text.startsWith(QStringLiteral("The quick brown fox\nThe quick brown fox\n")));
    EXPECT_LT(cut.Text.size(), MaxMarkupHtmlChars);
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
    const TMarkupText start = RtfPlainText(longRtf, 300);
    EXPECT_FALSE(start.Whole);
    EXPECT_GE(start.Text.size(), 300);
    EXPECT_LT(start.Text.size(), whole.Text.size());
    EXPECT_TRUE(whole.Text.startsWith(start.Text));
    const TMarkupText htmlStart = HtmlPlainText(html, 100);
    EXPECT_FALSE(htmlStart.Whole);
    EXPECT_TRUE(cut.Text.startsWith(htmlStart.Text));
    EXPECT_GE(htmlStart.Text.size(), 100);
}

TEST(MarkupText, OnlyAClipWithoutTextTakesItFromItsMarkup)
{
    EXPECT_TRUE(TakesTextFromMarkup(QString(), QStringLiteral("Version:0.9"), QString()));
    EXPECT_TRUE(TakesTextFromMarkup(QString(), QString(), QStringLiteral("{\\rtf1")));
    EXPECT_FALSE(TakesTextFromMarkup(QStringLiteral(" "), QStringLiteral("Version:0.9"), QString()));
    EXPECT_FALSE(TakesTextFromMarkup(QString(), QString(), QString()));
}

} // namespace
