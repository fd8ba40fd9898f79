#pragma once

// A reader of Rich Text Format: turns the bytes that word processors, mail
// programs and editors put on the clipboard into a QTextDocument. It covers
// what real programs write (fonts and code pages, colours, character and
// paragraph formats, Unicode escapes, tables, list labels, hyperlinks, PNG and
// JPEG pictures) and skips what it does not know. The bytes come from any
// program: nothing in them is trusted. Groups of any depth are read without
// recursion, numbers are clamped, and what the document holds stays within a
// small multiple of the input; a very long document is read up to its first
// 100,000 paragraphs or 4 million characters.
//
// Whatever the bytes, the document costs Qt's layout time in proportion to
// its size: paragraphs, unbroken runs of characters, tabs at tab stops,
// table cells and pictures are bounded, and the document is read no further
// than a bound on its laid-out height (Qt's layout never ends past 8 million
// pixels).

#include <QByteArray>
#include <QString>

#include <functional>

class QTextDocument;

namespace rtf {

struct ReadResult {
    // The bytes started as RTF ("{\rtf") and something was read into the
    // document; the document may still be empty of text (a picture alone).
    bool loaded = false;
    // Characters of text written into the document (list labels and table
    // cell breaks included).
    qsizetype characters = 0;
};

struct ReadOptions {
    // A font the RTF names is followed by this family (when given), which
    // the text is drawn with where the machine lacks the named one.
    QString fallbackFamily;
    // The width the document is laid out at, in its pixels; 0 when not
    // known, and a narrow one is assumed.
    qreal layoutWidth = 0;
    // Asked now and then; once it says true, the document is no longer
    // wanted and the reading stops where it is.
    std::function<bool()> abandoned;
};

// Replaces the document's content with what the RTF bytes hold.
ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const ReadOptions &options);
ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const QString &fallbackFamily = QString());

} // namespace rtf
