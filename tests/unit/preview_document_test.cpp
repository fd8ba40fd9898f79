// What the preview pane computes from a clip: counts, the HTML fragment of
// raw "HTML Format" data, the web view's document and its file URL, the
// excerpt of a long text, and which requests the locked-down view lets
// through.

#include "uPreviewDocument.h"
#include "uMarkupText.h"

#include "platform/web_view.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

// Traces: "a\nb\n" has two LFs, so 3 lines, but only 2 non-blank lines. "a\rb" has no LF, so 1
// line, yet the CR splits files, giving 2. "  \r\n\t\n/x\n\n" has four LFs, so 5 lines, and only
// "/x" is not blank, so 1 file. Empty text is 0 lines, not 1.
TEST(PreviewCounts, LinesAreLineFeedsPlusOneAndFilesAreNonBlankLines)
{
    struct Case {
        const char *name;
        QString text;
        int lines, files;
    } cases[] = {
        {"empty", QString(), 0, 0},
        {"one line", QStringLiteral("abc"), 1, 1},
        {"a LF b LF", QStringLiteral("a\nb\n"), 3, 2},
        {"a CR LF b", QStringLiteral("a\r\nb"), 2, 2},
        {"CR alone starts no line, but ends a file's", QStringLiteral("a\rb"), 1, 2},
        {"blank lines", QStringLiteral("  \r\n\t\n/x\n\n"), 5, 1},
        {"only blanks", QStringLiteral(" \t "), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CountTextLines(c.text), c.lines);
        EXPECT_EQ(CountFileItems(c.text), c.files);
    }
}

// The value is the first run of digits after the first "StartHTML:", however far on. "-1" skips
// the minus and gives 1, and an empty value reaches into EndHTML's 300. At most ten digits are
// read, so 12345678901 gives 1234567890. A value above the largest int, 2147483647, gives -1, as
// does no digit at all.
TEST(CfHtmlHeader, ReadsTheDigitsAfterTheKey)
{
    struct Case {
        const char *name;
        QString text;
        int start;
    } cases[] = {
        {"plain", QStringLiteral("Version:0.9\r\nStartHTML:0000000105\r\n"), 105},
        {"missing", QStringLiteral("Version:0.9\r\nEndHTML:0000000300\r\n"), -1},
        {"minus one reads as one", QStringLiteral("StartHTML:-1\r\nEndHTML:0000000300"), 1},
        {"no digits: the next entry's", QStringLiteral("StartHTML:\r\nEndHTML:0000000300"), 300},
        {"no digit at all", QStringLiteral("StartHTML:none"), -1},
        {"ten digits at most", QStringLiteral("StartHTML:12345678901"), 1234567890},
        {"too large for an int", QStringLiteral("StartHTML:9999999999"), -1},
        {"letter case counts", QStringLiteral("starthtml:5"), -1},
        {"the first occurrence", QStringLiteral("StartHTML:7 StartHTML:8"), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadCfHtmlHeaderValue(c.text, QStringLiteral("StartHTML")), c.start);
    }
}

// Raw data of `size` bytes with the given header values, filled with a
// pattern so that every offset can be told apart.
QByteArray cfHtmlData(const QByteArray &start, const QByteArray &end, int size)
{
    // The header fills the first bytes; after it, byte i is 'a' + i % 26, so position 105 holds
    // 'b' (105 = 4 * 26 + 1).
    QByteArray data = "Version:0.9\r\nStartHTML:" + start + "\r\nEndHTML:" + end + "\r\n";
    while (data.size() < size)
        data.append(char('a' + data.size() % 26));
    return data;
}

TEST(CfHtmlFragment, TakesTheBytesBetweenTheOffsetsOrElseTheWholeData)
{
    const QByteArray good = cfHtmlData("0000000105", "0000000300", 400);
    // Start 105 and end 300 give the 195 bytes from 105 up to, but not including, 300.
    EXPECT_EQ(ExtractCfHtmlFragment(good), QString::fromLatin1(good.mid(105, 195)));

    // An end past the data's 400 bytes, or an end not after the start, makes the whole data the
    // result.
    const QByteArray beyond = cfHtmlData("0000000105", "0000000500", 400);
    EXPECT_EQ(ExtractCfHtmlFragment(beyond), QString::fromLatin1(beyond));
    const QByteArray reversed = cfHtmlData("0000000300", "0000000300", 400);
    EXPECT_EQ(ExtractCfHtmlFragment(reversed), QString::fromLatin1(reversed));

    EXPECT_EQ(ExtractCfHtmlFragment(QByteArray()), QString());

    // Offsets count bytes: a fragment after multi-byte characters.
    QByteArray utf8 = "StartHTML:0000000034\r\nEndHTML:0000000000\r\n";
    const QByteArray fragment = QStringLiteral("<b>Grüße \u4E16\u754C</b>").toUtf8();
    // The header is 42 bytes, so start becomes 0000000042 and end becomes 42 plus the fragment's
    // byte count. rightJustified keeps each number at ten digits, so the header's length, and with
    // it the start just written, stays as computed.
    utf8.replace("0000000034", QByteArray::number(qsizetype(utf8.size())).rightJustified(10, '0'));
    utf8.replace("0000000000", QByteArray::number(utf8.size() + fragment.size()).rightJustified(10, '0'));
    utf8.append(fragment);
    EXPECT_EQ(ExtractCfHtmlFragment(utf8), QStringLiteral("<b>Grüße \u4E16\u754C</b>"));

    // The header is the data's first 1,024 bytes, as the capture reads it:
    // offsets that only the markup beyond them names are not taken.
    const QByteArray deep = QByteArray(1024, ' ') + "StartHTML:0000000002\r\nEndHTML:0000000004\r\n<p>x</p>";
    // The 1024 blanks push both keys past the first 1024 bytes, so no offsets are found and the
    // whole data comes back.
    EXPECT_EQ(ExtractCfHtmlFragment(deep), QString::fromLatin1(deep));
}

TEST(HtmlDocument, WrapsAFragmentAndKeepsADocumentWithPrefetchingOffFirst)
{
    // The element that turns DNS prefetching off comes before anything of
    // the clip: the engine heeds the first such element of a document and
    // no later one that turns it back on.
    struct Case {
        const char *why;
        QString html, document;
    } cases[] = {
        {"a fragment, trimmed", QStringLiteral("  <b>bold</b>\r\n"),
         QStringLiteral("<!DOCTYPE html><html><head><meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">"
                        "<meta charset=\"utf-8\"></head><body><b>bold</b></body></html>")},
        {"a document", QStringLiteral("\n<HTML><BODY>x</BODY></HTML> "),
         QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"><HTML><BODY>x</BODY></HTML>")},
        {"a document that turns prefetching on",
         QStringLiteral("<html><head><meta http-equiv=\"x-dns-prefetch-control\" content=\"on\"></head></html>"),
         QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"><html><head>"
                        "<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\"></head></html>")},
        // The doctype stays first, or the page would be drawn in quirks
        // mode; the first '>' ends it, whatever it holds.
        {"a document with a doctype", QStringLiteral("<!doctype HTML public \"a>b\"><html>x</html>"),
         QStringLiteral("<!doctype HTML public \"a><meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">"
                        "b\"><html>x</html>")},
        {"a doctype that runs to the end", QStringLiteral("<!DOCTYPE <html"),
         QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"><!DOCTYPE <html")},
        // Comments and an XML declaration may come before the doctype.
        {"comments before the doctype",
         QStringLiteral("<?xml version=\"1.0\"?>\n<!-- c --> <!--><!DOCTYPE html><html>"),
         QStringLiteral("<?xml version=\"1.0\"?>\n<!-- c --> <!--><!DOCTYPE html>"
                        "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"><html>")},
        // "!>" does not end a comment, so the doctype is in it.
        {"a doctype within a comment", QStringLiteral("<!--!><!DOCTYPE html>--!><html>"),
         QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\"><!--!><!DOCTYPE html>--!><html>")},
        // Text before the doctype makes it no doctype at all.
        {"text before the doctype", QStringLiteral("say <!DOCTYPE html><html>"),
         QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">say <!DOCTYPE html><html>")},
        {"blanks alone", QStringLiteral(" \t\r\n"), QString()},
    };
    // Input is trimmed first. A fragment is wrapped into a full document with the meta at its
    // head. A document gets the meta in front of it, or straight after its doctype's first '>'.
    // Blank input gives an empty string rather than an empty page.
    for (const Case &c : cases)
        EXPECT_EQ(WrapHtmlDocument(c.html), c.document) << c.why;
}

TEST(HtmlText, IsWhatAPageShowsWithoutItsMarkup)
{
    struct Case {
        const char *name;
        QString html, text;
    } cases[] = {
        {"nothing", QString(), QString()},
        {"inline elements", QStringLiteral("<b>bold</b> <i>html</i>"), QStringLiteral("bold html")},
        {"blocks break lines", QStringLiteral("<h1>Title</h1><p>one</p><div>two</div><ul><li>a<li>b</ul>"),
         QStringLiteral("Title\none\ntwo\na\nb")},
        {"one empty line at most", QStringLiteral("a<br>b<br><br><br><br>c"), QStringLiteral("a\nb\n\nc")},
        {"table cells by tabs", QStringLiteral("<table><tr><td>a</td><td>b</td></tr><tr><th>c<th>d</table>"),
         QStringLiteral("a\tb\nc\td")},
        {"names in any case", QStringLiteral("<TABLE><TR><TD>A<TD>B<BR>C"), QStringLiteral("A\tB\nC")},
        {"blanks collapse", QStringLiteral("  lots \n\t of \r\n  blanks  "), QStringLiteral("lots of blanks")},
        {"but not in pre", QStringLiteral("<p>x</p><pre>keep\r\n  lines</pre>y"), QStringLiteral("x\nkeep\n  lines\ny")},
        {"references", QStringLiteral("x &amp; y &lt;z&gt; &quot;q&quot; &apos;s &#65;&#x42;&#X1f600;&#67"),
         QStringLiteral("x & y <z> \"q\" 's AB\U0001F600C")},
        {"a no-break space is no blank", QStringLiteral("a&nbsp; b &nbsp;"), QStringLiteral("a\u00A0 b \u00A0")},
        {"invalid code points", QStringLiteral("&#0; &#xD800; &#1114112; &#99999999999999999999;"),
         QStringLiteral("\uFFFD \uFFFD \uFFFD \uFFFD")},
        {"what is no reference", QStringLiteral("&bogus; &amp &# & alone"), QStringLiteral("&bogus; &amp &# & alone")},
        {"hidden contents", QStringLiteral("<script>a('<p>x</p>')</script><STYLE>p{}</STYLE>shown<title>t</title>"),
         QStringLiteral("shown")},
        {"a document", QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>Body</body></html>"),
         QStringLiteral("Body")},
        {"comments", QStringLiteral("<!-- <p>hidden</p> -->shown<!-- never closed <p>x</p>"), QStringLiteral("shown")},
        {"quoted values may hold >", QStringLiteral("<a title=\"a>b\" href='c>d'>link</a>"), QStringLiteral("link")},
        {"a < that starts no tag", QStringLiteral("1 < 2 and 3 <4 <"), QStringLiteral("1 < 2 and 3 <4 <")},
        {"a tag cut off", QStringLiteral("text<p class=\"x"), QStringLiteral("text")},
        {"a hidden element never closed", QStringLiteral("a<script>b"), QStringLiteral("a")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Traces: &#67 without ';' is still read as C, while &amp without ';' stays as written.
        // &#1114112 is 0x110000, one past the last code point; it gives U+FFFD, as do &#0, the
        // surrogate &#xD800 and an overlong number. Four <br> in a row leave a single empty line.
        EXPECT_EQ(HtmlToText(c.html), c.text);
    }
    // It stops once it has more than asked for.
    EXPECT_EQ(HtmlToText(QStringLiteral("<p>aaaa</p><p>bbbb</p>"), 3), QStringLiteral("aaaa"));
    EXPECT_EQ(HtmlToText(QStringLiteral("<p>aaaa</p><p>bbbb</p>"), 5), QStringLiteral("aaaa\nbbbb"));
}

TEST(PreviewFileUrl, EscapesWhatAPathMayHold)
{
    EXPECT_EQ(FilePathToUrl(QStringLiteral("/tmp/Ann Lee/x.html")), QStringLiteral("file:///tmp/Ann%20Lee/x.html"));
    // "#" and "%" would otherwise end the path or name another file.
    EXPECT_EQ(FilePathToUrl(QStringLiteral("/run/a#b/50%.html")), QStringLiteral("file:///run/a%23b/50%25.html"));
    const QString odd = QStringLiteral("/tmp/é ?#%/p.html");
    // Turning the URL back with QUrl::toLocalFile must give the same path, so blanks, '?', '#',
    // '%' and a non-ASCII letter all survive the round trip.
    EXPECT_EQ(QUrl(FilePathToUrl(odd)).toLocalFile(), odd);
}

TEST(PreviewExcerpt, CutsLongLinesAndLongTextsVisibly)
{
    const QChar e(0x2026);
    EXPECT_EQ(PreviewExcerpt(QStringLiteral("ab\ncd"), 100, 10), QStringLiteral("ab\ncd"));
    // The third argument bounds each line: "abcdef" is cut to 3 characters plus an ellipsis, while
    // the line's own CR LF and the next line stay.
    EXPECT_EQ(PreviewExcerpt(QStringLiteral("abcdef\r\nxy"), 100, 3), QStringLiteral("abc") + e + QStringLiteral("\r\nxy"));
    // The second argument bounds the whole text: it is cut at 4, and the ellipsis follows on a
    // line of its own.
    EXPECT_EQ(PreviewExcerpt(QStringLiteral("abcdef"), 4, 10), QStringLiteral("abcd\n") + e);
    // A character outside the BMP is never cut in two.
    const QString smile = QStringLiteral("\U0001F600");
    // The smile takes two UTF-16 units, at positions 1 and 2, so a cut at 2 would split it. The
    // excerpt stops after "a" instead, both for the whole-text limit here and for the line limit
    // below.
    EXPECT_EQ(PreviewExcerpt(QStringLiteral("a") + smile + QStringLiteral("b"), 2, 10), QStringLiteral("a\n") + e);
    EXPECT_EQ(PreviewExcerpt(QStringLiteral("a") + smile + QStringLiteral("b"), 100, 2), QStringLiteral("a") + e);
}

TEST(PreviewRequests, OnlyTheDocumentAndDataUris)
{
    // The document the view shows; among file URLs, only this one, with or without a fragment, is
    // allowed.
    const QUrl doc(QStringLiteral("file:///run/user/1/Stashwell/snipdesk_html_preview_5.html"));
    struct Case {
        const char *url;
        bool allowed;
    } cases[] = {
        {"file:///run/user/1/Stashwell/snipdesk_html_preview_5.html", true},
        {"file:///run/user/1/Stashwell/snipdesk_html_preview_5.html#top", true},
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"DATA:text/plain,x", true},
        {"file:///run/user/1/Stashwell/snipdesk_html_preview_4.html", false},
        {"file:///home/ann/.ssh/id_rsa", false},
        {"http://127.0.0.1:8080/pixel.png", false},
        {"https://tracker.example/p.gif", false},
        {"ftp://example.com/x", false},
        {"about:blank", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Allowed are the document's own URL, whatever its fragment, and data: URIs, with the
        // scheme in any case. Another preview file, other local files, http, https, ftp and
        // about:blank are refused.
        EXPECT_EQ(platform::isAllowedPreviewRequest(QUrl(QString::fromLatin1(c.url)), doc), c.allowed);
    }
    // Before any document only data: URIs pass.
    EXPECT_FALSE(platform::isAllowedPreviewRequest(QUrl(QStringLiteral("file:///x")), QUrl()));
}

} // namespace
