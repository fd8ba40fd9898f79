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
// Whatever the bytes, laying the document out and drawing it costs time in
// proportion to the input's size. Qt's layout is quadratic in the tabs of a
// paragraph and in its longest run without a break opportunity, costly per
// table cell and per mark stacked on a letter, and never ends for a
// paragraph or a table millions of pixels tall: so the tabs of a paragraph,
// the runs without a break, the marks on a letter, the height a paragraph
// or a table may take, the cells and the pictures are bounded.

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
    // The reading went to the document's end: it did not stop at the bounds
    // on paragraphs and characters, nor because it was abandoned.
    bool whole = false;
};

struct ReadOptions {
    // A font the RTF names is followed by this family (when given), which
    // the text is drawn with where the machine lacks the named one.
    QString fallbackFamily;
    // Asked now and then; once it answers true, the document is no longer
    // wanted and the reading stops where it is.
    std::function<bool()> abandoned;
};

// Replaces the document's content with what the RTF bytes hold.
ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const ReadOptions &options);
ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const QString &fallbackFamily = QString());

} // namespace rtf
