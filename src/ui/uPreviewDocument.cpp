#include "uPreviewDocument.h"

#include "uSqlite.h"
#include "uClipboardUtils.h"

#include "platform/cf_html.h"
#include "platform/clipboard.h"

#include <QSet>
#include <QUrl>

#include <limits>
#include <optional>

int CountTextLines(const QString &Text)
{
    return Text.isEmpty() ? 0 : 1 + int(Text.count(QLatin1Char('\n')));
}

int CountFileItems(const QString &Text)
{
    int items = 0;
    qsizetype start = 0;
    const qsizetype n = Text.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && Text[end] != QLatin1Char('\r') && Text[end] != QLatin1Char('\n'))
            ++end;
        if (!TrimBlanks(Text.mid(start, end - start)).isEmpty())
            ++items;
        if (end >= n)
            break;
        start = end + (Text[end] == QLatin1Char('\r') && end + 1 < n && Text[end + 1] == QLatin1Char('\n') ? 2 : 1);
    }
    return items;
}

QByteArray ReadBlobBytes(const TSqliteField &Field)
{
    return Field.isNull() ? QByteArray() : Field.asBytes();
}

int ReadCfHtmlHeaderValue(const QString &Text, const QString &Key)
{
    const qsizetype at = Text.indexOf(Key + QLatin1Char(':'));
    if (at < 0)
        return -1;
    qsizetype i = at + Key.size() + 1;
    const qsizetype n = Text.size();
    while (i < n && !(Text[i] >= QLatin1Char('0') && Text[i] <= QLatin1Char('9')))
        ++i;
    qint64 value = 0;
    int digits = 0;
    while (i < n && digits < 10 && Text[i] >= QLatin1Char('0') && Text[i] <= QLatin1Char('9')) {
        value = value * 10 + (Text[i].unicode() - '0');
        ++digits;
        ++i;
    }
    if (digits == 0 || value > std::numeric_limits<int>::max())
        return -1;
    return int(value);
}

namespace {

// The bytes between the header's offsets, decoded; nothing when the offsets
// do not fit the data.
std::optional<QString> fragmentBetweenOffsets(const QByteArray &Bytes, const QString &Decoded,
                                              QString (*Decode)(const QByteArray &))
{
    const int start = ReadCfHtmlHeaderValue(Decoded, QStringLiteral("StartHTML"));
    const int end = ReadCfHtmlHeaderValue(Decoded, QStringLiteral("EndHTML"));
    if (start >= 0 && start < end && end <= Bytes.size())
        return Decode(Bytes.mid(start, end - start));
    return std::nullopt;
}

QString decodeUtf8(const QByteArray &Bytes)
{
    return QString::fromUtf8(Bytes);
}

} // namespace

QString ExtractCfHtmlFragment(const QByteArray &Bytes)
{
    if (Bytes.isEmpty())
        return {};
    // The header comes before the markup: only its start is decoded to read
    // it, as the capture does, so that a clip of 50 MB is not decoded twice.
    const QByteArray header = Bytes.left(platform::CfHtmlHeaderBytes);
    if (auto fragment = fragmentBetweenOffsets(Bytes, decodeUtf8(header), decodeUtf8))
        return *fragment;
    if (auto fragment = fragmentBetweenOffsets(Bytes, platform::ansiToUnicode(header), platform::ansiToUnicode))
        return *fragment;
    return platform::ansiToUnicode(Bytes);
}

namespace {

bool StartsAt(const QString &Text, qsizetype At, QLatin1String What)
{
    return QStringView(Text).sliced(At).startsWith(What);
}

// Where the doctype that starts a document (in lower case) ends; 0 when it
// has none. Blanks, comments and "<?...>" may come before a doctype and
// leave it one; anything else makes it text, and the page quirky anyway. A
// comment ends at the first "-->" (the one of "<!-->" too) or "--!>" after
// its "<!--"; a doctype at its first '>', whatever it holds, a quoted
// identifier included; either without an end takes all that follows.
qsizetype EndOfLeadingDoctype(const QString &Lower)
{
    qsizetype i = 0;
    for (;;) {
        while (i < Lower.size() && QStringView(u" \t\n\f\r").contains(Lower[i]))
            ++i;
        if (StartsAt(Lower, i, QLatin1String("<!doctype")))
            return Lower.indexOf(QLatin1Char('>'), i) + 1;
        qsizetype next = 0;
        if (StartsAt(Lower, i, QLatin1String("<!--"))) {
            // Each '>' is looked at once: a search for either ending to the
            // end of the text would be quadratic over many comments.
            for (qsizetype end = i + 4; next == 0; ++end) {
                end = Lower.indexOf(QLatin1Char('>'), end);
                if (end < 0)
                    return 0;
                if ((Lower[end - 1] == QLatin1Char('-') && Lower[end - 2] == QLatin1Char('-'))
                    || (end >= i + 7 && Lower[end - 1] == QLatin1Char('!') && Lower[end - 2] == QLatin1Char('-')
                        && Lower[end - 3] == QLatin1Char('-')))
                    next = end + 1;
            }
        } else if (StartsAt(Lower, i, QLatin1String("<!")) || StartsAt(Lower, i, QLatin1String("<?"))) {
            next = Lower.indexOf(QLatin1Char('>'), i) + 1;
        }
        if (next == 0)
            return 0;
        i = next;
    }
}

} // namespace

QString WrapHtmlDocument(const QString &Html)
{
    // The engine heeds the first of these elements, and no later one that
    // turns prefetching back on.
    static const QLatin1String NoDnsPrefetch("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">");
    const QString t = TrimBlanks(Html);
    if (t.isEmpty())
        return {};
    // ASCII letters only: what a tag name can be written with.
    QString lower = t;
    for (QChar &c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    if (lower.contains(QLatin1String("<html"))) {
        // A doctype stays first, or the page would be drawn in quirks mode.
        const qsizetype at = EndOfLeadingDoctype(lower);
        return t.first(at) + NoDnsPrefetch + t.sliced(at);
    }
    return QStringLiteral("<!DOCTYPE html><html><head>") + NoDnsPrefetch
        + QStringLiteral("<meta charset=\"utf-8\"></head><body>") + t + QStringLiteral("</body></html>");
}

namespace {

bool IsHtmlBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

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
    return Tag == QLatin1String("script") || Tag == QLatin1String("style") || Tag == QLatin1String("title")
        || Tag == QLatin1String("head");
}

// The character reference at Html[At] ('&') decoded into Out, or false;
// Length is what it takes of Html.
bool DecodeCharacterReference(const QString &Html, qsizetype At, qsizetype &Length, QString &Out)
{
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
        if (tooBig || code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        Out = QString::fromUcs4(&code, 1);
        return true;
    }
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
    return false;
}

} // namespace

QString HtmlToPreviewText(const QString &Html, qsizetype MaxChars)
{
    const qsizetype n = Html.size();
    QString out;
    out.reserve(qMin(n, MaxChars + 1));
    bool blank = false; // a run of blanks waits to become one space
    int pre = 0;        // within pre elements blanks are kept as they are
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
        if (QStringView(Html).sliced(i).startsWith(QLatin1String("<!--"))) {
            const qsizetype end = Html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        qsizetype k = i + 1;
        const bool closing = k < n && Html[k] == QLatin1Char('/');
        if (closing)
            ++k;
        const bool declaration = !closing && k < n && (Html[k] == QLatin1Char('!') || Html[k] == QLatin1Char('?'));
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
        i = k < n ? k + 1 : n;
        if (declaration)
            continue;
        if (!closing && HidesContents(tag)) {
            const qsizetype end = Html.indexOf(QLatin1String("</") + tag, i, Qt::CaseInsensitive);
            const qsizetype close = end < 0 ? -1 : Html.indexOf(QLatin1Char('>'), end);
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (tag == QLatin1String("pre"))
            pre = qMax(0, pre + (closing ? -1 : 1));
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
            trimEnd();
            if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\t');
        }
    }
    while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\t')))
        out.chop(1);
    return out;
}

QString FilePathToUrl(const QString &Path)
{
    // Every character a URL path cannot hold is escaped, not only spaces: a
    // "#" or "%" in the folder would otherwise name another file.
    return QString::fromLatin1(QUrl::fromLocalFile(Path).toEncoded());
}

QString PreviewExcerpt(const QString &Text, qsizetype MaxChars, qsizetype MaxLineChars)
{
    static const QChar Ellipsis(0x2026);
    qsizetype n = qMin(Text.size(), MaxChars);
    // A cut never splits a character in two.
    if (n < Text.size() && n > 0 && Text[n - 1].isHighSurrogate())
        --n;
    QString out;
    out.reserve(n + 16);
    qsizetype line = 0; // characters of the current line so far
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            line = 0;
            out.append(c);
            continue;
        }
        if (line == MaxLineChars) {
            if (!out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            out.append(Ellipsis);
        }
        if (line++ >= MaxLineChars)
            continue;
        out.append(c);
    }
    if (n < Text.size())
        out.append(QStringLiteral("\n") + Ellipsis);
    return out;
}
