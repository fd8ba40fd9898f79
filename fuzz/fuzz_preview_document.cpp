// What the preview pane makes of a stored clip's bytes: the HTML between the
// header's offsets of raw "HTML Format" data (the offsets are the writer's
// word, and may lie), the document the web view gets, the text HTML is shown
// as without the web view, the counts of the details line, and the excerpt
// a long text is shown as.
//
// Input: one byte of limits for the excerpt, then the clip's bytes.

#include "fuzz_support.h"

#include "platform/cf_html.h"
#include "uPreviewDocument.h"
#include "uMarkupText.h"

#include <QCoreApplication>

#include <limits>

namespace {

void checkHeaderValue(const QString &text, const QString &key)
{
    const int value = ReadCfHtmlHeaderValue(text, key);
    FUZZ_CHECK(value >= -1);
    if (value >= 0)
        FUZZ_CHECK(text.contains(key + QLatin1Char(':')));
}

QString asciiLower(QString text)
{
    for (QChar &c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return text;
}

// Before anything of the clip comes the element that turns DNS prefetching
// off: first in the document, or right after a doctype (which the first '>'
// ends) that comments may precede. Around it the clip is whole: wrapped
// into a document, or kept as it was when it is one. The clip may hold the
// element itself, so each place it is found is a candidate.
void checkPrefetchingOffFirst(const QString &document, const QString &trimmed)
{
    static const QString off = QStringLiteral("<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">");
    static const QString wrapperHead = QStringLiteral("<!DOCTYPE html><html><head>");
    if (document.startsWith(wrapperHead + off)) {
        FUZZ_CHECK(document.endsWith(trimmed + QStringLiteral("</body></html>")));
        return;
    }
    FUZZ_CHECK(document.size() == trimmed.size() + off.size());
    bool found = false;
    for (qsizetype at = document.indexOf(off); at >= 0 && !found; at = document.indexOf(off, at + 1)) {
        if (QStringView(document).first(at) != QStringView(trimmed).first(at)
            || QStringView(document).sliced(at + off.size()) != QStringView(trimmed).sliced(at))
            continue;
        const QString before = asciiLower(trimmed.first(at));
        const qsizetype doctype = before.lastIndexOf(QLatin1String("<!doctype"));
        found = before.isEmpty() || (doctype >= 0 && before.indexOf(QLatin1Char('>'), doctype) == before.size() - 1);
    }
    FUZZ_CHECK(found);
}

void checkFragment(const QByteArray &bytes)
{
    const QString fragment = ExtractCfHtmlFragment(bytes);
    if (bytes.isEmpty()) {
        FUZZ_CHECK(fragment.isEmpty());
        return;
    }
    // Offsets of the header, the first kilobyte, that fit the bytes give
    // exactly the bytes between them.
    const QString utf8 = QString::fromUtf8(bytes.left(platform::CfHtmlHeaderBytes));
    const int start = ReadCfHtmlHeaderValue(utf8, QStringLiteral("StartHTML"));
    const int end = ReadCfHtmlHeaderValue(utf8, QStringLiteral("EndHTML"));
    if (start >= 0 && start < end && end <= bytes.size())
        FUZZ_CHECK(fragment == QString::fromUtf8(bytes.mid(start, end - start)));

    // The document holds the fragment without its blanks and control
    // characters at either end.
    qsizetype first = 0, last = fragment.size();
    while (first < last && fragment[first] <= QLatin1Char(' '))
        ++first;
    while (last > first && fragment[last - 1] <= QLatin1Char(' '))
        --last;
    const QString document = WrapHtmlDocument(fragment);
    FUZZ_CHECK(document.isEmpty() == (first == last));
    if (!document.isEmpty())
        checkPrefetchingOffFirst(document, fragment.mid(first, last - first));
}

void checkHtmlText(const QString &html, qsizetype maxChars)
{
    const QString text = HtmlToText(html, maxChars);
    FUZZ_CHECK(text.size() <= html.size());
    // A pair of surrogates is never cut apart.
    if (html.isValidUtf16())
        FUZZ_CHECK(text.isValidUtf16());
    FUZZ_CHECK(!text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char('\n'))
               && !text.endsWith(QLatin1Char('\t')));
    // Asked for less, it gives the beginning of the same text.
    if (maxChars == std::numeric_limits<qsizetype>::max() - 1) {
        const QString shorter = HtmlToText(html, 8);
        FUZZ_CHECK(text.startsWith(shorter.left(8)));
    }
}

void checkCounts(const QString &text)
{
    const int lines = CountTextLines(text);
    FUZZ_CHECK(text.isEmpty() ? lines == 0 : lines == text.count(QLatin1Char('\n')) + 1);
    const int items = CountFileItems(text);
    FUZZ_CHECK(items >= 0 && items <= text.size());
}

void checkExcerpt(const QString &text, qsizetype maxChars, qsizetype maxLineChars)
{
    const QString excerpt = PreviewExcerpt(text, maxChars, maxLineChars);
    // Each line of what is shown stays short: its kept characters and one mark.
    qsizetype line = 0, longest = 0;
    for (const QChar c : excerpt) {
        line = (c == QLatin1Char('\n') || c == QLatin1Char('\r')) ? 0 : line + 1;
        FUZZ_CHECK(line <= maxLineChars + 1);
    }
    FUZZ_CHECK(excerpt.size() <= qMin(text.size(), maxChars) * 2 + 2);
    // A cut never splits a character in two.
    if (text.isValidUtf16())
        FUZZ_CHECK(excerpt.isValidUtf16());
    // A text within both limits is shown as it is.
    line = 0;
    for (const QChar c : text) {
        line = (c == QLatin1Char('\n') || c == QLatin1Char('\r')) ? 0 : line + 1;
        longest = qMax(longest, line);
    }
    if (text.size() <= maxChars && longest <= maxLineChars)
        FUZZ_CHECK(excerpt == text);
}

} // namespace

// The system's 8-bit code page comes from the locale, as in the program.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t limits = data[0];
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);

    checkFragment(bytes);
    const QString text = QString::fromUtf8(bytes);
    for (const QString &key : {QStringLiteral("StartHTML"), QStringLiteral("EndHTML"), QString()})
        checkHeaderValue(text, key);
    checkHtmlText(text, std::numeric_limits<qsizetype>::max() - 1);
    checkHtmlText(text, limits & 0x3F);
    checkCounts(text);
    // Small limits, so that every cut is reached with small inputs.
    checkExcerpt(text, limits & 0x3F, 1 + (limits >> 6) * 3);
    checkExcerpt(text, std::numeric_limits<int>::max(), 1 + (limits & 0x0F));
    return 0;
}
