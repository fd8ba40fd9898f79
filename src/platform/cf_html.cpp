/*
 * Builds and reads the clipboard's HTML description. buildCfHtml writes a fixed-width header
 * before the markup and points its offsets at the fragment that fragmentRange picks. parseCfHtml
 * reads the offsets back with headerValue and checks them against the payload. cfHtmlMarkup uses
 * them to cut the markup out. htmlPayloadToUtf8 turns text/html bytes into UTF-8 before either
 * use.
 */
#include "cf_html.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <cstring>

namespace platform {

namespace {

// Only its size is used: each number is padded to ten digits, so the real header has this exact
// length (13 + 22 + 20 + 26 + 24 = 105 bytes), and StartHTML is known before anything is written.
constexpr QByteArrayView headerTemplate =
    "Version:0.9\r\n"
    "StartHTML:0000000000\r\n"
    "EndHTML:0000000000\r\n"
    "StartFragment:0000000000\r\n"
    "EndFragment:0000000000\r\n";

QByteArray tenDigits(qint64 value)
{
    // For example, 105 becomes "0000000105".
    return QByteArray::number(value).rightJustified(10, '0');
}

// Where a tag name (lower-case ASCII, starting with '<') first or last
// occurs in the markup, in any case; -1 when nowhere. The markup is not
// copied in lower case: it may be tens of megabytes.
qsizetype indexOfTag(QByteArrayView markup, QByteArrayView tag, bool last = false)
{
    const char *begin = markup.data();
    const char *end = begin + markup.size();
    const auto at = [&](const char *p) {
        // Compares only while the whole tag fits before the end, so a partial tag at the end of
        // the markup never matches.
        return end - p >= tag.size() && qstrnicmp(p, tag.data(), size_t(tag.size())) == 0;
    };
    if (last) {
        for (qsizetype n = markup.size(); n > 0;) {
            // Searches backward in the first n bytes for the tag's first character. The exact byte
            // can be searched because it is '<', which has no case. After a miss at p, the next
            // search stops before p, so each byte is scanned once.
            const auto *p = static_cast<const char *>(memrchr(begin, tag[0], size_t(n)));
            if (!p)
                break;
            if (at(p))
                return p - begin;
            n = p - begin;
        }
        return -1;
    }
    for (const char *p = begin; p < end; ++p) {
        // Jumps to the next '<'; when it is not the tag, the loop's ++p steps past it.
        p = static_cast<const char *>(memchr(p, tag[0], size_t(end - p)));
        if (!p)
            break;
        if (at(p))
            return p - begin;
    }
    return -1;
}

// Fragment limits inside the markup (relative to its start).
std::pair<qsizetype, qsizetype> fragmentRange(const QByteArray &markup)
{
    const qsizetype startMark = indexOfTag(markup, "<!--startfragment-->");
    const qsizetype endMark = indexOfTag(markup, "<!--endfragment-->");
    if (startMark >= 0 && endMark >= startMark)
        return {startMark + qsizetype(sizeof("<!--StartFragment-->") - 1), endMark};

    const qsizetype body = indexOfTag(markup, "<body");
    if (body >= 0) {
        // The first '>' after "<body" ends the opening tag, attributes included.
        const qsizetype bodyOpenEnd = markup.indexOf('>', body);
        const qsizetype bodyClose = indexOfTag(markup, "</body", true);
        if (bodyOpenEnd >= 0 && bodyClose > bodyOpenEnd)
            return {bodyOpenEnd + 1, bodyClose};
        // Without a closing body tag, the fragment runs to the end of the markup.
        if (bodyOpenEnd >= 0)
            return {bodyOpenEnd + 1, markup.size()};
    }
    return {0, markup.size()};
}

std::optional<qint64> headerValue(const QByteArray &header, QByteArrayView key)
{
    qsizetype pos = 0;
    while (pos < header.size()) {
        qsizetype eol = header.indexOf('\n', pos);
        if (eol < 0)
            eol = header.size();
        const QByteArray line = header.mid(pos, eol - pos).trimmed();
        pos = eol + 1;
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no key, such as an empty line or one starting with ':'.
        if (colon <= 0)
            continue;
        // Keys are compared without regard to ASCII case.
        if (line.left(colon).toLower() != key.toByteArray().toLower())
            continue;
        bool ok = false;
        const qint64 v = line.mid(colon + 1).trimmed().toLongLong(&ok);
        if (ok)
            return v;
        // The first line with the key decides: a value that does not parse gives no value, and
        // later lines are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QByteArray buildCfHtml(const QByteArray &markup)
{
    // Offsets count from the start of the whole payload, so 105 is added to each position in the
    // markup. A fragment at 120..300 gives StartFragment 225 and EndFragment 405.
    const qint64 startHtml = headerTemplate.size();
    const qint64 endHtml = startHtml + markup.size();
    const auto [fragStart, fragEnd] = fragmentRange(markup);

    QByteArray out;
    out.reserve(headerTemplate.size() + markup.size());
    out += "Version:0.9\r\n";
    out += "StartHTML:" + tenDigits(startHtml) + "\r\n";
    out += "EndHTML:" + tenDigits(endHtml) + "\r\n";
    out += "StartFragment:" + tenDigits(startHtml + fragStart) + "\r\n";
    out += "EndFragment:" + tenDigits(startHtml + fragEnd) + "\r\n";
    out += markup;
    return out;
}

std::optional<CfHtmlOffsets> parseCfHtml(const QByteArray &cfHtml)
{
    const QByteArray header = cfHtml.left(CfHtmlHeaderBytes);
    const auto startHtml = headerValue(header, "StartHTML");
    const auto endHtml = headerValue(header, "EndHTML");
    if (!startHtml || !endHtml)
        return std::nullopt;
    // EndHTML may equal the payload size but not exceed it, so the mid in cfHtmlMarkup never runs
    // short.
    if (*startHtml < 0 || *endHtml < *startHtml || *endHtml > cfHtml.size())
        return std::nullopt;

    CfHtmlOffsets offsets;
    offsets.startHtml = *startHtml;
    offsets.endHtml = *endHtml;
    const auto startFrag = headerValue(header, "StartFragment");
    const auto endFrag = headerValue(header, "EndFragment");
    // Both fragment bounds must pass or neither is kept, so a reader never gets one bound without
    // the other.
    if (startFrag && endFrag && *startFrag >= *startHtml && *endFrag >= *startFrag
        && *endFrag <= *endHtml) {
        offsets.startFragment = *startFrag;
        offsets.endFragment = *endFrag;
    }
    return offsets;
}

QByteArray cfHtmlMarkup(const QByteArray &cfHtml)
{
    const auto offsets = parseCfHtml(cfHtml);
    if (!offsets)
        return {};
    return cfHtml.mid(offsets->startHtml, offsets->endHtml - offsets->startHtml);
}

QByteArray htmlPayloadToUtf8(const QByteArray &payload)
{
    QByteArray out;
    // FF FE marks little-endian UTF-16 and FE FF big-endian; the two mark bytes are skipped before
    // decoding.
    if (payload.startsWith("\xFF\xFE") || payload.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(payload.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                     : QStringConverter::Utf16BE,
                                      QStringConverter::Flag::Default);
        const QString text = decoder.decode(QByteArrayView(payload.constData() + 2, payload.size() - 2));
        out = text.toUtf8();
    } else if (payload.startsWith("\xEF\xBB\xBF")) {
        out = payload.mid(3);
    } else {
        out = payload;
    }
    // A UTF-16 terminator also decodes to a zero byte, so every trailing zero is cut, whatever the
    // payload's encoding was.
    while (out.endsWith('\0'))
        out.chop(1);
    return out;
}

} // namespace platform
