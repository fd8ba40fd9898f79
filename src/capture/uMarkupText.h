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

struct TMarkupText {
    QString Text;
    // False when only the beginning of the markup was read (it passed one of
    // the bounds below): Text is the text of that beginning.
    bool Whole = true;
    bool operator==(const TMarkupText &) const = default;
};

// HTML past this many characters, and RTF past this many bytes, is not read.
// Either takes some half a second to read at its bound.
inline constexpr qsizetype MaxMarkupHtmlChars = 4 * 1024 * 1024;
inline constexpr qsizetype MaxMarkupRtfBytes = 4 * 1024 * 1024;

// The text an HTML document or fragment shows: the words of its elements,
// blocks (paragraphs, headings, list items, table cells, line breaks) on
// lines of their own, white space as a browser shows it (kept in pre),
// character references decoded; scripts, style sheets, titles, templates,
// comments and pictures leave nothing. Nesting of any depth costs the same
// as flat markup. With Enough, the reading stops once that many characters
// of text are there (enough for a caption).
TMarkupText HtmlPlainText(QStringView Html, qsizetype Enough = 0);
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
