#pragma once

// The words of a clip's markup: what a reader of its HTML or RTF sees, as
// plain text. A clip copied as HTML or RTF alone, without a text form, is
// captioned, counted, searched, edited and pasted as text by them; the
// stored markup stays as the clipboard gave it.
//
// The markup comes from other programs and is not trusted: nothing it names
// is fetched or read (no picture, style sheet or other file), and the work
// is bounded, at the price of reading only the beginning of a huge clip.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <limits>

struct TMarkupText {
    QString Text;
    // False when only the beginning of the markup was read (it passed one of
    // the bounds below): Text is the text of that beginning.
    bool Whole = true;
    bool operator==(const TMarkupText &) const = default;
};

// HTML past this many characters, and RTF past this many bytes, is not read.
inline constexpr qsizetype MaxMarkupHtmlChars = 4 * 1024 * 1024;
inline constexpr qsizetype MaxMarkupRtfBytes = 4 * 1024 * 1024;

// The text of an HTML document or fragment, as a browser shows it: tags and
// comments left out, and the contents of script, style, title and head
// elements too; each block (p, div, li, tr, headings, ...) on lines of its
// own, a line break for each br but one empty line at most, a tab before
// each table cell but a row's first; character references decoded (the
// numeric ones and the names of HTML 4; an invalid code point gives U+FFFD);
// each run of blanks one space, but within pre elements; no blanks at the
// end. Nothing the markup names is fetched or read. Never longer than Html,
// and linear in its length whatever the nesting (Qt's rich text takes
// minutes for a few kilobytes of nested tables, and reads the files a page
// names as its background). It stops once it has more than MaxChars
// characters; Whole, when given, tells whether it read Html to its end.
QString HtmlToText(const QString &Html, qsizetype MaxChars = std::numeric_limits<qsizetype>::max() - 1,
                   bool *Whole = nullptr);
// The same within the bound above; with Enough, it stops once that many
// characters of text are there (enough for a caption).
TMarkupText HtmlPlainText(const QString &Html, qsizetype Enough = 0);
// The text of RTF bytes as the RTF reader reads it (within its own bounds:
// 100,000 paragraphs, 4 million characters, groups nested 512 deep read
// for their braces only), pictures left out. With Enough, as above.
TMarkupText RtfPlainText(const QByteArray &Rtf, qsizetype Enough = 0);

// The words of a clip's markup: those of its "HTML Format" bytes (the markup
// between StartHTML and EndHTML, or all the bytes without a valid header),
// or, when they show no text, those of its RTF.
TMarkupText ClipMarkupText(const QByteArray &HtmlBytes, const QByteArray &RtfBytes, qsizetype Enough = 0);

// Whether a clip's text comes from its markup: it has no text, and HTML or
// RTF (their printable renderings, as stored, are not empty).
bool TakesTextFromMarkup(QStringView Text, QStringView Html, QStringView Rtf);
