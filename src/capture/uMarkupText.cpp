#include "uMarkupText.h"

#include "platform/cf_html.h"
#include "rtf_reader.h"

#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

namespace {

// A document that loads nothing: Qt's HTML reader asks its document for
// the pictures an attribute or a style names (a background, say), and a
// plain document reads them from the disk.
class TNothingFetched : public QTextDocument {
public:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsNameChar(QChar c)
{
    return IsAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
        || c == QLatin1Char(':') || c == QLatin1Char('_');
}

bool IsHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

bool NameIn(QStringView Name, std::initializer_list<const char *> Names)
{
    for (const char *n : Names)
        if (Name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Elements whose content is never shown as text.
bool IsHidden(QStringView Name)
{
    return NameIn(Name, {"script", "style", "title", "template"});
}

// Elements that stand on lines of their own.
bool IsBlock(QStringView Name)
{
    if (Name.size() == 2 && (Name[0] == QLatin1Char('h') || Name[0] == QLatin1Char('H')) && Name[1] >= QLatin1Char('1')
        && Name[1] <= QLatin1Char('6'))
        return true;
    return NameIn(Name, {"p",       "div",    "li",         "ul",      "ol",     "dl",      "dt",     "dd",
                         "tr",      "td",     "th",         "table",   "caption", "blockquote", "hr", "address",
                         "article", "aside",  "section",    "header",  "footer", "nav",     "main",   "figure",
                         "figcaption", "center", "details", "summary", "form",   "fieldset", "legend", "dialog",
                         "body",    "html"});
}

// The markup's text laid out as a browser shows it, its character
// references still undecoded (Qt's HTML reader decodes them): white space
// collapsed outside preformatted text, a line break where a block starts or
// ends or a br stands, hidden elements and tags left out. It is read in one
// pass whatever the nesting; Qt's HTML reader, given the markup itself,
// takes time in proportion to the elements times their nesting depth (30,000
// nested elements held it for over a minute), and given a line break as a
// paragraph or a br, some two microseconds for each.
class TMarkupTextWriter {
public:
    TMarkupTextWriter(QStringView Html, qsizetype Enough) : FIn(Html), FEnough(Enough) { FOut.reserve(Html.size() + 16); }

    // Answers whether the whole markup was read.
    bool Run()
    {
        const qsizetype n = FIn.size();
        qsizetype i = 0;
        while (i < n) {
            if (FEnough > 0 && FTextChars >= FEnough)
                return false;
            if (FIn[i] != QLatin1Char('<')) {
                Text(FIn[i]);
                ++i;
                continue;
            }
            i = Tag(i);
        }
        return true;
    }

    // The text as markup for Qt's HTML reader: one preformatted block, so
    // that it keeps the spaces and line breaks as they are.
    QString Result() const { return QStringLiteral("<pre>") + FOut + QStringLiteral("</pre>"); }

private:
    void Text(QChar c)
    {
        if (FPre > 0) {
            if (c == QLatin1Char('\r'))
                return;
            if (c == QLatin1Char('\n')) {
                LineBreak();
                return;
            }
            Write(c);
            return;
        }
        if (IsHtmlSpace(c)) {
            FSpaceOwed = !FLineStart;
            return;
        }
        if (FBreakOwed && !FLineStart)
            LineBreak();
        FBreakOwed = false;
        if (FSpaceOwed && !FLineStart)
            FOut += QLatin1Char(' ');
        Write(c);
    }

    void Write(QChar c)
    {
        if (c == QLatin1Char('<'))
            FOut += QLatin1String("&lt;");
        else
            FOut += c;
        FSpaceOwed = false;
        FLineStart = false;
        ++FTextChars;
    }

    void LineBreak()
    {
        FOut += QChar(QChar::LineSeparator);
        FLineStart = true;
        FSpaceOwed = false;
        FBreakOwed = false;
    }

    // The end of a tag whose name ends at From: past its '>', attribute
    // values in quotes read whole (a '>' in them does not end the tag).
    qsizetype TagEnd(qsizetype From, bool *SelfClosing) const
    {
        const qsizetype n = FIn.size();
        qsizetype i = From;
        while (i < n) {
            const QChar c = FIn[i];
            if (c == QLatin1Char('>')) {
                *SelfClosing = i > From && FIn[i - 1] == QLatin1Char('/');
                return i + 1;
            }
            ++i;
            if (c != QLatin1Char('='))
                continue;
            while (i < n && IsHtmlSpace(FIn[i]))
                ++i;
            if (i < n && (FIn[i] == QLatin1Char('"') || FIn[i] == QLatin1Char('\''))) {
                const qsizetype close = FIn.indexOf(FIn[i], i + 1);
                if (close < 0)
                    return n;
                i = close + 1;
            }
        }
        return n;
    }

    // Reads what starts with '<' at At; answers where reading goes on.
    qsizetype Tag(qsizetype At)
    {
        const qsizetype n = FIn.size();
        if (FIn.mid(At).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = FIn.indexOf(QLatin1String("-->"), At + 4);
            return close < 0 ? n : close + 3;
        }
        if (At + 1 < n && (FIn[At + 1] == QLatin1Char('!') || FIn[At + 1] == QLatin1Char('?'))) {
            const qsizetype close = FIn.indexOf(QLatin1Char('>'), At + 2);
            return close < 0 ? n : close + 1;
        }
        const bool closing = At + 1 < n && FIn[At + 1] == QLatin1Char('/');
        const qsizetype nameStart = At + (closing ? 2 : 1);
        if (nameStart >= n || !IsAsciiLetter(FIn[nameStart])) {
            Text(FIn[At]); // a '<' that starts no tag is text
            return At + 1;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < n && IsNameChar(FIn[nameEnd]))
            ++nameEnd;
        const QStringView name = FIn.mid(nameStart, nameEnd - nameStart);
        bool selfClosing = false;
        qsizetype end = TagEnd(nameEnd, &selfClosing);
        const bool pre = NameIn(name, {"pre", "listing", "xmp", "textarea"});
        if (closing) {
            if (pre && FPre > 0)
                --FPre;
            if (pre || IsBlock(name))
                FBreakOwed = true;
            return end;
        }
        if (IsHidden(name) && !selfClosing) {
            // Its content up to its end tag is not markup: passed over whole.
            const qsizetype close = FIn.indexOf(QString(QStringLiteral("</") + name.toString()), end, Qt::CaseInsensitive);
            return close < 0 ? n : TagEnd(close + 2 + name.size(), &selfClosing);
        }
        if (NameIn(name, {"br"})) {
            if (FBreakOwed && !FLineStart)
                LineBreak();
            LineBreak();
        } else if (pre) {
            FBreakOwed = true;
            if (!selfClosing) {
                if (!FLineStart)
                    LineBreak();
                FBreakOwed = false;
                ++FPre;
                // A line break right after the start tag is not shown.
                if (end < n && FIn[end] == QLatin1Char('\n'))
                    ++end;
                else if (end + 1 < n && FIn[end] == QLatin1Char('\r') && FIn[end + 1] == QLatin1Char('\n'))
                    end += 2;
            }
        } else if (IsBlock(name)) {
            FBreakOwed = true;
        }
        return end;
    }

    QStringView FIn;
    qsizetype FEnough;
    QString FOut;
    qsizetype FTextChars = 0;
    bool FBreakOwed = false; // a block ended or began: the next text goes on a line of its own
    bool FSpaceOwed = false; // spaces came since the last text
    bool FLineStart = true;  // nothing written since the last line break
    int FPre = 0;            // depth of preformatted elements
};

} // namespace

TMarkupText HtmlPlainText(QStringView Html, qsizetype Enough)
{
    TMarkupText out;
    QStringView html = Html;
    if (html.size() > MaxMarkupHtmlChars) {
        html = html.first(MaxMarkupHtmlChars);
        out.Whole = false;
    }
    TMarkupTextWriter flat(html, Enough);
    if (!flat.Run())
        out.Whole = false;
    TNothingFetched resources;
    out.Text = QTextDocumentFragment::fromHtml(flat.Result(), &resources).toPlainText();
    return out;
}

TMarkupText RtfPlainText(const QByteArray &Rtf, qsizetype Enough)
{
    TMarkupText out;
    QByteArray rtf = Rtf;
    if (rtf.size() > MaxMarkupRtfBytes) {
        rtf = QByteArray::fromRawData(Rtf.constData(), MaxMarkupRtfBytes);
        out.Whole = false;
    }
    TNothingFetched document;
    rtf::ReadOptions options;
    if (Enough > 0)
        options.abandoned = [&] { return document.characterCount() > Enough; };
    const rtf::ReadResult read = rtf::readRtf(rtf, document, options);
    if (!read.whole)
        out.Whole = false;
    if (!read.loaded)
        return out;
    QString text = document.toPlainText();
    // Pictures stand in the document as a character of their own, and the
    // reader breaks long runs without a space for the layout.
    text.remove(QChar(QChar::ObjectReplacementCharacter));
    text.remove(QChar(0x200B));
    out.Text = text;
    return out;
}

TMarkupText ClipMarkupText(const QByteArray &HtmlBytes, const QByteArray &RtfBytes, qsizetype Enough)
{
    if (!HtmlBytes.isEmpty()) {
        QByteArray markup = platform::cfHtmlMarkup(HtmlBytes);
        if (markup.isEmpty())
            markup = HtmlBytes;
        // Only the bytes that can make the characters read are decoded: a
        // character of UTF-16 takes at most three bytes of UTF-8.
        const bool cut = markup.size() > 3 * MaxMarkupHtmlChars;
        if (cut)
            markup.truncate(3 * MaxMarkupHtmlChars);
        TMarkupText html = HtmlPlainText(QString::fromUtf8(markup), Enough);
        html.Whole = html.Whole && !cut;
        bool shows = false;
        for (const QChar c : html.Text)
            if (!c.isSpace()) {
                shows = true;
                break;
            }
        if (shows || RtfBytes.isEmpty())
            return html;
    }
    if (!RtfBytes.isEmpty())
        return RtfPlainText(RtfBytes, Enough);
    return {};
}

bool TakesTextFromMarkup(QStringView Text, QStringView Html, QStringView Rtf)
{
    return Text.isEmpty() && (!Html.isEmpty() || !Rtf.isEmpty());
}
