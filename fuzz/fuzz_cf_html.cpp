// The "HTML Format" clipboard data of other programs: the header's offsets
// must never point outside the bytes, and markup we wrap must come back as it
// was.

#include "fuzz_support.h"

#include "platform/cf_html.h"

#include <QStringDecoder>

using platform::buildCfHtml;
using platform::cfHtmlMarkup;
using platform::htmlPayloadToUtf8;
using platform::parseCfHtml;

namespace {

void checkParsed(const QByteArray &cfHtml)
{
    const auto offsets = parseCfHtml(cfHtml);
    const QByteArray markup = cfHtmlMarkup(cfHtml);
    if (!offsets) {
        FUZZ_CHECK(markup.isEmpty());
        return;
    }
    FUZZ_CHECK(offsets->startHtml >= 0);
    FUZZ_CHECK(offsets->startHtml <= offsets->endHtml);
    FUZZ_CHECK(offsets->endHtml <= cfHtml.size());
    // Both fragment offsets are there, inside the markup, or neither is.
    FUZZ_CHECK((offsets->startFragment < 0) == (offsets->endFragment < 0));
    if (offsets->startFragment >= 0) {
        FUZZ_CHECK(offsets->startHtml <= offsets->startFragment);
        FUZZ_CHECK(offsets->startFragment <= offsets->endFragment);
        FUZZ_CHECK(offsets->endFragment <= offsets->endHtml);
    } else {
        FUZZ_CHECK(offsets->startFragment == -1 && offsets->endFragment == -1);
    }
    FUZZ_CHECK(markup == cfHtml.mid(offsets->startHtml, offsets->endHtml - offsets->startHtml));
}

void checkRoundTrip(const QByteArray &markup)
{
    const QByteArray built = buildCfHtml(markup);
    FUZZ_CHECK(built.endsWith(markup));
    const auto offsets = parseCfHtml(built);
    FUZZ_CHECK(offsets.has_value());
    FUZZ_CHECK(offsets->endHtml == built.size());
    FUZZ_CHECK(offsets->endHtml - offsets->startHtml == markup.size());
    FUZZ_CHECK(cfHtmlMarkup(built) == markup);
    FUZZ_CHECK(offsets->startFragment >= 0);

    // Between the fragment marks when the markup has both in that order.
    const QByteArray lower = markup.toLower();
    const QByteArray startMark = "<!--startfragment-->";
    const qsizetype start = lower.indexOf(startMark);
    const qsizetype end = lower.indexOf("<!--endfragment-->");
    if (start >= 0 && end > start) {
        FUZZ_CHECK(offsets->startFragment - offsets->startHtml == start + startMark.size());
        FUZZ_CHECK(offsets->endFragment - offsets->startHtml == end);
    } else if (!lower.contains("<body")) {
        FUZZ_CHECK(offsets->startFragment == offsets->startHtml);
        FUZZ_CHECK(offsets->endFragment == offsets->endHtml);
    }

    // One byte short, EndHTML lies outside the bytes.
    if (!markup.isEmpty())
        FUZZ_CHECK(!parseCfHtml(built.chopped(1)).has_value());
}

void checkPayload(const QByteArray &payload)
{
    const QByteArray utf8 = htmlPayloadToUtf8(payload);
    FUZZ_CHECK(!utf8.endsWith('\0'));
    if (payload.startsWith("\xFF\xFE") || payload.startsWith("\xFE\xFF")) {
        // Converted text is valid UTF-8 whatever the UTF-16 was.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder(utf8);
        FUZZ_CHECK(!decoder.hasError());
        Q_UNUSED(decoded);
    } else if (payload.startsWith("\xEF\xBB\xBF")) {
        FUZZ_CHECK(payload.mid(3).startsWith(utf8));
    } else {
        FUZZ_CHECK(payload.startsWith(utf8));
        // Only NULs were cut.
        FUZZ_CHECK(payload.mid(utf8.size()).count('\0') == payload.size() - utf8.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    checkParsed(input);
    checkPayload(input);
    checkRoundTrip(input);
    // What a reader does with a clipboard's text/html: to UTF-8, then the markup.
    checkParsed(htmlPayloadToUtf8(input));
    return 0;
}
