#include "uPreviewDocument.h"

#include "uSqlite.h"
#include "uClipboardUtils.h"

#include "platform/cf_html.h"
#include "platform/clipboard.h"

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
