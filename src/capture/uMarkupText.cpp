/*
 * Turns HTML and RTF markup into plain text, stopping early once enough characters are produced
 * and reporting through Whole whether all of the input was read. HtmlToText is a single forward
 * scan that decodes character references, folds runs of blanks, drops tags, comments, declarations
 * and hidden elements, and puts line breaks at block elements and tabs between table cells.
 * HtmlPlainText and RtfPlainText cap the input size before converting; RTF goes through the rtf
 * reader into a QTextDocument. ClipMarkupText prefers the HTML of a clip, stripping the CF_HTML
 * header first, and falls back to RTF only when the HTML shows no visible character.
 */
#include "uMarkupText.h"

#include "platform/cf_html.h"
#include "rtf_reader.h"

#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

namespace {

// These are HTML's own blank characters; other Unicode spaces such as U+00A0 count as text, so a
// decoded &nbsp; is kept and not folded into the neighbouring blanks.
bool IsHtmlBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

// ASCII only, so "<é" does not start a tag and its '<' is kept as text.
bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsAsciiAlnum(QChar c)
{
    return IsAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Elements whose start or end breaks the line.
bool BreaksLine(const QString &Tag)
{
    // Built once on first use; the names are lower case because HtmlToText lowers each tag name
    // before asking.
    static const QSet<QString> tags{
        QStringLiteral("address"), QStringLiteral("article"),    QStringLiteral("aside"),  QStringLiteral("blockquote"),
        QStringLiteral("br"),      QStringLiteral("caption"),    QStringLiteral("dd"),     QStringLiteral("div"),
        QStringLiteral("dl"),      QStringLiteral("dt"),         QStringLiteral("figure"), QStringLiteral("footer"),
        QStringLiteral("form"),    QStringLiteral("h1"),         QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("h4"),      QStringLiteral("h5"),         QStringLiteral("h6"),     QStringLiteral("header"),
        QStringLiteral("hr"),      QStringLiteral("li"),         QStringLiteral("main"),   QStringLiteral("nav"),
        QStringLiteral("ol"),      QStringLiteral("p"),          QStringLiteral("pre"),    QStringLiteral("section"),
        QStringLiteral("table"),   QStringLiteral("tr"),         QStringLiteral("ul")};
    return tags.contains(Tag);
}

// Elements whose contents are not text to show.
bool HidesContents(const QString &Tag)
{
    // For these tags everything up to the matching closing tag is skipped, not just the tag
    // itself.
    return Tag == QLatin1String("script") || Tag == QLatin1String("style") || Tag == QLatin1String("title")
        || Tag == QLatin1String("head");
}

// The named character references of HTML 4, sorted by name (case counts).
struct TEntityName {
    const char *name;
    char32_t code;
};
// The order is plain byte order, with upper case before lower case ("AElig" before "Aacute"),
// because the lower_bound search in DecodeCharacterReference depends on it; a new entry must keep
// that order.
const TEntityName EntityNames[] = {
    {"AElig", 0xC6}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Alpha", 0x391}, {"Aring", 0xC5},
    {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Beta", 0x392}, {"Ccedil", 0xC7}, {"Chi", 0x3A7}, {"Dagger", 0x2021},
    {"Delta", 0x394}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA}, {"Egrave", 0xC8}, {"Epsilon", 0x395},
    {"Eta", 0x397}, {"Euml", 0xCB}, {"Gamma", 0x393}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC},
    {"Iota", 0x399}, {"Iuml", 0xCF}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Ntilde", 0xD1},
    {"Nu", 0x39D}, {"OElig", 0x152}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Omega", 0x3A9},
    {"Omicron", 0x39F}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Phi", 0x3A6}, {"Pi", 0x3A0},
    {"Prime", 0x2033}, {"Psi", 0x3A8}, {"Rho", 0x3A1}, {"Scaron", 0x160}, {"Sigma", 0x3A3}, {"THORN", 0xDE},
    {"Tau", 0x3A4}, {"Theta", 0x398}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Ugrave", 0xD9}, {"Upsilon", 0x3A5},
    {"Uuml", 0xDC}, {"Xi", 0x39E}, {"Yacute", 0xDD}, {"Yuml", 0x178}, {"Zeta", 0x396}, {"aacute", 0xE1},
    {"acirc", 0xE2}, {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"alefsym", 0x2135}, {"alpha", 0x3B1},
    {"amp", 0x26}, {"and", 0x2227}, {"ang", 0x2220}, {"aring", 0xE5}, {"asymp", 0x2248}, {"atilde", 0xE3},
    {"auml", 0xE4}, {"bdquo", 0x201E}, {"beta", 0x3B2}, {"brvbar", 0xA6}, {"bull", 0x2022}, {"cap", 0x2229},
    {"ccedil", 0xE7}, {"cedil", 0xB8}, {"cent", 0xA2}, {"chi", 0x3C7}, {"circ", 0x2C6}, {"clubs", 0x2663},
    {"cong", 0x2245}, {"copy", 0xA9}, {"crarr", 0x21B5}, {"cup", 0x222A}, {"curren", 0xA4}, {"dArr", 0x21D3},
    {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"delta", 0x3B4}, {"diams", 0x2666}, {"divide", 0xF7},
    {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8}, {"empty", 0x2205}, {"emsp", 0x2003}, {"ensp", 0x2002},
    {"epsilon", 0x3B5}, {"equiv", 0x2261}, {"eta", 0x3B7}, {"eth", 0xF0}, {"euml", 0xEB}, {"euro", 0x20AC},
    {"exist", 0x2203}, {"fnof", 0x192}, {"forall", 0x2200}, {"frac12", 0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE},
    {"frasl", 0x2044}, {"gamma", 0x3B3}, {"ge", 0x2265}, {"gt", 0x3E}, {"hArr", 0x21D4}, {"harr", 0x2194},
    {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1}, {"igrave", 0xEC},
    {"image", 0x2111}, {"infin", 0x221E}, {"int", 0x222B}, {"iota", 0x3B9}, {"iquest", 0xBF}, {"isin", 0x2208},
    {"iuml", 0xEF}, {"kappa", 0x3BA}, {"lArr", 0x21D0}, {"lambda", 0x3BB}, {"lang", 0x2329}, {"laquo", 0xAB},
    {"larr", 0x2190}, {"lceil", 0x2308}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lfloor", 0x230A}, {"lowast", 0x2217},
    {"loz", 0x25CA}, {"lrm", 0x200E}, {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", 0x3C}, {"macr", 0xAF},
    {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"minus", 0x2212}, {"mu", 0x3BC}, {"nabla", 0x2207},
    {"nbsp", 0xA0}, {"ndash", 0x2013}, {"ne", 0x2260}, {"ni", 0x220B}, {"not", 0xAC}, {"notin", 0x2209},
    {"nsub", 0x2284}, {"ntilde", 0xF1}, {"nu", 0x3BD}, {"oacute", 0xF3}, {"ocirc", 0xF4}, {"oelig", 0x153},
    {"ograve", 0xF2}, {"oline", 0x203E}, {"omega", 0x3C9}, {"omicron", 0x3BF}, {"oplus", 0x2295}, {"or", 0x2228},
    {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"otimes", 0x2297}, {"ouml", 0xF6},
    {"para", 0xB6}, {"part", 0x2202}, {"permil", 0x2030}, {"perp", 0x22A5}, {"phi", 0x3C6}, {"pi", 0x3C0},
    {"piv", 0x3D6}, {"plusmn", 0xB1}, {"pound", 0xA3}, {"prime", 0x2032}, {"prod", 0x220F}, {"prop", 0x221D},
    {"psi", 0x3C8}, {"quot", 0x22}, {"rArr", 0x21D2}, {"radic", 0x221A}, {"rang", 0x232A}, {"raquo", 0xBB},
    {"rarr", 0x2192}, {"rceil", 0x2309}, {"rdquo", 0x201D}, {"real", 0x211C}, {"reg", 0xAE}, {"rfloor", 0x230B},
    {"rho", 0x3C1}, {"rlm", 0x200F}, {"rsaquo", 0x203A}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"scaron", 0x161},
    {"sdot", 0x22C5}, {"sect", 0xA7}, {"shy", 0xAD}, {"sigma", 0x3C3}, {"sigmaf", 0x3C2}, {"sim", 0x223C},
    {"spades", 0x2660}, {"sub", 0x2282}, {"sube", 0x2286}, {"sum", 0x2211}, {"sup", 0x2283}, {"sup1", 0xB9},
    {"sup2", 0xB2}, {"sup3", 0xB3}, {"supe", 0x2287}, {"szlig", 0xDF}, {"tau", 0x3C4}, {"there4", 0x2234},
    {"theta", 0x3B8}, {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE}, {"tilde", 0x2DC}, {"times", 0xD7},
    {"trade", 0x2122}, {"uArr", 0x21D1}, {"uacute", 0xFA}, {"uarr", 0x2191}, {"ucirc", 0xFB}, {"ugrave", 0xF9},
    {"uml", 0xA8}, {"upsih", 0x3D2}, {"upsilon", 0x3C5}, {"uuml", 0xFC}, {"weierp", 0x2118}, {"xi", 0x3BE},
    {"yacute", 0xFD}, {"yen", 0xA5}, {"yuml", 0xFF}, {"zeta", 0x3B6}, {"zwj", 0x200D}, {"zwnj", 0x200C}
};
// Caps the scan for a name: a run of letters and digits longer than this is given up after a few
// characters instead of being read to its end.
constexpr qsizetype LongestEntityName = 8;

// The character reference at Html[At] ('&') decoded into Out, or false;
// Length is what it takes of Html.
bool DecodeCharacterReference(const QString &Html, qsizetype At, qsizetype &Length, QString &Out)
{
    // Numeric form: "&#233;" gives U+00E9 with Length 6, and "&#xE9" works without the ';'. "&#"
    // or "&#x" with no digits is not a reference.
    const qsizetype n = Html.size();
    qsizetype i = At + 1;
    if (i < n && Html[i] == QLatin1Char('#')) {
        ++i;
        const bool hex = i < n && (Html[i] == QLatin1Char('x') || Html[i] == QLatin1Char('X'));
        if (hex)
            ++i;
        const auto digit = [hex](QChar ch) -> int {
            const char16_t u = ch.unicode();
            if (u >= u'0' && u <= u'9')
                return u - u'0';
            if (hex && u >= u'a' && u <= u'f')
                return u - u'a' + 10;
            if (hex && u >= u'A' && u <= u'F')
                return u - u'A' + 10;
            return -1;
        };
        const qsizetype digitsFrom = i;
        char32_t code = 0;
        bool tooBig = false;
        // Once the value passes U+10FFFF it stops growing, so a long run like "&#99999999999;"
        // cannot overflow; the digits are still consumed.
        for (int d; i < n && (d = digit(Html[i])) >= 0; ++i) {
            if (!tooBig)
                code = code * (hex ? 16 : 10) + char32_t(d);
            tooBig = tooBig || code > 0x10FFFF;
        }
        if (i == digitsFrom)
            return false;
        if (i < n && Html[i] == QLatin1Char(';'))
            ++i;
        Length = i - At;
        // Zero, surrogate halves and values past U+10FFFF become U+FFFD, so Out always holds one
        // valid code point.
        if (tooBig || code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        Out = QString::fromUcs4(&code, 1);
        return true;
    }
    // The common names are tried first, each including its ';', so Length is the name plus one for
    // the '&' ("&amp;" gives 5). "&amp" without ';' falls through to the table search, fails
    // there, and its '&' is kept as text.
    static const struct {
        QLatin1String name;
        char16_t text;
    } named[] = {{QLatin1String("amp;"), u'&'},  {QLatin1String("lt;"), u'<'},    {QLatin1String("gt;"), u'>'},
                 {QLatin1String("quot;"), u'"'}, {QLatin1String("apos;"), u'\''}, {QLatin1String("nbsp;"), u'\u00A0'}};
    for (const auto &entity : named) {
        if (QStringView(Html).sliced(i).startsWith(entity.name)) {
            Length = entity.name.size() + 1;
            Out = QChar(entity.text);
            return true;
        }
    }
    // The other names of HTML 4 (eacute, euro, hellip, ...), with their ';'.
    qsizetype end = i;
    // Only a name that ends in ';' within reach is looked up; "&copy" without ';' is left as text.
    while (end < n && end - i <= LongestEntityName && IsAsciiAlnum(Html[end]))
        ++end;
    if (end == i || end >= n || Html[end] != QLatin1Char(';'))
        return false;
    const QByteArray name = QStringView(Html).sliced(i, end - i).toLatin1();
    // The comparator answers whether a table entry sorts before the key, so found is the first
    // entry not less than the name.
    const auto *found = std::lower_bound(std::begin(EntityNames), std::end(EntityNames), name,
                                         [](const TEntityName &e, const QByteArray &k) { return k.compare(e.name) > 0; });
    // The match must be exact, case included: "&Eacute;" and "&eacute;" give different characters,
    // and "&EACUTE;" gives none.
    if (found == std::end(EntityNames) || name != found->name)
        return false;
    // Length covers the '&', the name and the ';': "&hellip;" gives 8.
    Length = end + 1 - At;
    Out = QString::fromUcs4(&found->code, 1);
    return true;
}

} // namespace

// Output grows by whole runs and the scan stops only once the output is longer than MaxChars, so
// the result can exceed MaxChars by part of a run; *Whole then tells the caller the input was not
// all read.
QString HtmlToText(const QString &Html, qsizetype MaxChars, bool *Whole)
{
    const qsizetype n = Html.size();
    QString out;
    out.reserve(qMin(n, MaxChars + 1));
    bool blank = false; // a run of blanks waits to become one space
    int pre = 0;        // within pre elements blanks are kept as they are
    // A pending blank becomes one space only between two pieces of text on the same line: never at
    // the start, after a line break or after a cell tab. "a \n\t b" gives "a b".
    const auto text = [&](QStringView t) {
        if (blank && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')) && !out.endsWith(QLatin1Char('\t')))
            out += QLatin1Char(' ');
        blank = false;
        out += t;
    };
    const auto trimEnd = [&] {
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
    };
    QString decoded;
    qsizetype i = 0;
    while (i < n && out.size() <= MaxChars) {
        const QChar c = Html[i];
        if (c == QLatin1Char('&')) {
            qsizetype length = 1;
            // When no reference is recognised, only the '&' is taken as text and the characters
            // after it are scanned normally.
            if (DecodeCharacterReference(Html, i, length, decoded)) {
                text(decoded);
                i += length;
            } else {
                text(QStringView(&Html.constData()[i], 1));
                ++i;
            }
            continue;
        }
        if (IsHtmlBlank(c)) {
            // Inside pre, CR is dropped so that CR LF leaves a single line break; every other
            // blank is kept as written.
            if (pre > 0 && c != QLatin1Char('\r'))
                text(QStringView(&Html.constData()[i], 1));
            else if (pre == 0)
                blank = true;
            ++i;
            continue;
        }
        if (c != QLatin1Char('<')) {
            // Up to the next character that means something, at once.
            qsizetype end = i + 1;
            while (end < n && Html[end] != QLatin1Char('<') && Html[end] != QLatin1Char('&') && !IsHtmlBlank(Html[end]))
                ++end;
            text(QStringView(Html).sliced(i, end - i));
            i = end;
            continue;
        }
        // A comment is skipped through its "-->"; one that is never closed hides the rest of the
        // input.
        if (QStringView(Html).sliced(i).startsWith(QLatin1String("<!--"))) {
            const qsizetype end = Html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        qsizetype k = i + 1;
        const bool closing = k < n && Html[k] == QLatin1Char('/');
        if (closing)
            ++k;
        // "<!DOCTYPE ...>" and "<?xml ...?>" are skipped as whole tags and produce nothing.
        const bool declaration = !closing && k < n && (Html[k] == QLatin1Char('!') || Html[k] == QLatin1Char('?'));
        // "a < b" or "<3" start no tag, so their '<' stays in the text.
        if (!declaration && !(k < n && IsAsciiLetter(Html[k]))) {
            text(QStringView(&Html.constData()[i], 1)); // a '<' that starts no tag is text
            ++i;
            continue;
        }
        const qsizetype nameFrom = k;
        while (k < n && IsAsciiAlnum(Html[k]))
            ++k;
        const QString tag = Html.mid(nameFrom, k - nameFrom).toLower();
        // The tag ends at the first '>' outside a quoted value.
        QChar quote;
        // A quote opens only right after '=', so in <a title="x>y"> the '>' inside the value does
        // not end the tag, while an apostrophe elsewhere does not start quoting.
        while (k < n && (Html[k] != QLatin1Char('>') || !quote.isNull())) {
            if (!quote.isNull()) {
                if (Html[k] == quote)
                    quote = QChar();
            } else if ((Html[k] == QLatin1Char('"') || Html[k] == QLatin1Char('\''))
                       && Html[k - 1] == QLatin1Char('=')) {
                quote = Html[k];
            }
            ++k;
        }
        // A tag with no closing '>' takes the rest of the input.
        i = k < n ? k + 1 : n;
        if (declaration)
            continue;
        // The closing tag is looked for without regard to case, then its '>'; if either is
        // missing, the rest of the input is dropped.
        if (!closing && HidesContents(tag)) {
            const qsizetype end = Html.indexOf(QLatin1String("</") + tag, i, Qt::CaseInsensitive);
            const qsizetype close = end < 0 ? -1 : Html.indexOf(QLatin1Char('>'), end);
            i = close < 0 ? n : close + 1;
            continue;
        }
        // Nesting is counted so that blanks stay literal until the outermost pre closes; a stray
        // closing tag cannot push the count below zero.
        if (tag == QLatin1String("pre"))
            pre = qMax(0, pre + (closing ? -1 : 1));
        // Traced: "<p>a</p><p>b</p>" gives "a\nb", and "a<br><br><br>b" gives "a\n\nb", since a
        // third br finds two line breaks already in place.
        if (BreaksLine(tag)) {
            blank = false;
            trimEnd();
            // A block starts on a line of its own; line breaks of their own
            // leave one empty line at most.
            if (!out.isEmpty()
                && (tag == QLatin1String("br") ? !out.endsWith(QLatin1String("\n\n")) : !out.endsWith(QLatin1Char('\n'))))
                out += QLatin1Char('\n');
        } else if (!closing && (tag == QLatin1String("td") || tag == QLatin1String("th"))) {
            // The cells of a row are set apart by tabs.
            blank = false;
            // "<tr><td>x<td>y" gives "x\ty"; the first cell of a row follows a line break and gets
            // no tab.
            trimEnd();
            if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\t');
        }
    }
    if (Whole)
        *Whole = i >= n;
    // Blanks, breaks and tabs left at the end by closing blocks are removed, so "<p>a</p>" gives
    // just "a".
    while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\t')))
        out.chop(1);
    return out;
}

// Enough of zero or less means no early stop beyond the MaxMarkupHtmlChars cap. Whole is false
// when the input was longer than the cap or the scan stopped early.
TMarkupText HtmlPlainText(const QString &Html, qsizetype Enough)
{
    TMarkupText out;
    bool whole = true;
    out.Text = Html.size() > MaxMarkupHtmlChars
        ? HtmlToText(Html.left(MaxMarkupHtmlChars), Enough > 0 ? Enough : MaxMarkupHtmlChars, &whole)
        : HtmlToText(Html, Enough > 0 ? Enough : MaxMarkupHtmlChars, &whole);
    out.Whole = whole && Html.size() <= MaxMarkupHtmlChars;
    return out;
}

TMarkupText RtfPlainText(const QByteArray &Rtf, qsizetype Enough)
{
    TMarkupText out;
    QByteArray rtf = Rtf;
    if (rtf.size() > MaxMarkupRtfBytes) {
        // Keeps only the first MaxMarkupRtfBytes bytes without copying them; Rtf outlives this
        // call's use of rtf.
        rtf = QByteArray::fromRawData(Rtf.constData(), MaxMarkupRtfBytes);
        out.Whole = false;
    }
    QTextDocument document;
    rtf::ReadOptions options;
    if (Enough > 0)
        options.abandoned = [&] { return document.characterCount() > Enough; };
    const rtf::ReadResult read = rtf::readRtf(rtf, document, options);
    if (!read.whole)
        out.Whole = false;
    // When the reader could not load the RTF, Text stays empty, with Whole as already set.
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
        // cfHtmlMarkup takes the markup out of the CF_HTML payload; an empty answer means the
        // bytes are used as bare markup.
        QByteArray markup = platform::cfHtmlMarkup(HtmlBytes);
        if (markup.isEmpty())
            markup = HtmlBytes;
        // Only the bytes that can make the characters read are decoded: a
        // character of UTF-16 takes at most three bytes of UTF-8.
        const bool cut = markup.size() > 3 * MaxMarkupHtmlChars;
        if (cut)
            markup.truncate(3 * MaxMarkupHtmlChars);
        // The bytes are read as UTF-8, which the CF_HTML clipboard format uses.
        TMarkupText html = HtmlPlainText(QString::fromUtf8(markup), Enough);
        html.Whole = html.Whole && !cut;
        // HTML whose text holds only blanks, such as a lone picture, does not count as showing
        // anything, and the RTF is used instead when there is some.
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
    // With neither HTML nor RTF the result is a default TMarkupText.
    return {};
}

bool TakesTextFromMarkup(QStringView Text, QStringView Html, QStringView Rtf)
{
    // True only when there is no plain text and there is some markup: Text "" with Html "<b>x</b>"
    // gives true, while any non-empty Text gives false whatever the markup.
    return Text.isEmpty() && (!Html.isEmpty() || !Rtf.isEmpty());
}
