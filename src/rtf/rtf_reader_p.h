#pragma once

// The reader's state and its handlers, shared by rtf_reader.cpp (groups,
// text and the document) and rtf_words.cpp (what each control word does).

#include "rtf_reader.h"
#include "rtf_tokenizer.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextImageFormat>

#include <map>
#include <memory>
#include <vector>

class QTextDocument;

namespace rtf::internal {

// Deeper groups are read for their braces only: real documents stay far
// below, and a hostile one cannot make the state stack grow without end.
inline constexpr int MaxDepth = 512;
// A table keeps at most this many cells; later rows of a larger one go on as
// text lines, so that a few bytes per row cannot make a huge table.
inline constexpr int MaxTableCells = 20000;
inline constexpr int MaxTableColumns = 64;
// A document is read up to this many paragraphs or characters: far more
// than any preview shows, and each paragraph costs the document a hundred
// bytes or so.
inline constexpr int MaxParagraphs = 100000;
inline constexpr qsizetype MaxCharacters = 4'000'000;
// Pictures are shown at most this wide: the preview never shows more.
inline constexpr int MaxPictureWidth = 1600;
inline constexpr qint64 MaxPicturePixels = 40'000'000;

enum class Destination {
    Text,       // the document's text
    FontTable,
    ColorTable,
    Skip,       // read for braces only
    Picture,
    FieldInstruction,
};

struct CharState {
    bool bold = false, italic = false, strike = false, hidden = false;
    QTextCharFormat::UnderlineStyle underline = QTextCharFormat::NoUnderline;
    int font = -1;
    int halfPoints = 24;
    int foreground = 0, background = 0; // colour table indexes; 0 is automatic
    int vertical = 0;                    // 1 superscript, 2 subscript
    QString link;                        // a hyperlink's target
    bool operator==(const CharState &) const = default;
};

struct ParaState {
    Qt::Alignment align = Qt::AlignLeft;
    int leftTwips = 0, rightTwips = 0, firstTwips = 0;
    int beforeTwips = 0, afterTwips = 0;
    int lineSpacing = 0; // \sl: twips, negative for "exactly"
    bool lineMultiple = false;
    bool inTable = false;
    QList<int> tabStops; // twips from the left margin
    bool operator==(const ParaState &) const = default;
};

struct PictureState {
    QByteArray format; // "png", "jpg", or empty for kinds not shown
    QByteArray bytes;
    int goalWidth = 0, goalHeight = 0; // twips
    int scaleX = 100, scaleY = 100;
    int pixelWidth = 0, pixelHeight = 0;
    int hexHalf = -1; // a first hex digit waiting for its second
};

struct Group {
    Destination destination = Destination::Text;
    CharState ch;
    ParaState para;
    int unicodeSkip = 1; // \uc
    int field = -1;      // the field whose instruction or result this is
    bool fieldResult = false;
};

struct Font {
    QString name;
    int codePage = 0; // 0: the document's
};

// What a table cell holds until the table is made.
struct CellRun {
    enum Kind { Text, Paragraph, Image } kind = Text;
    QString text;
    QTextCharFormat ch;
    QTextBlockFormat block;
    QTextImageFormat image;
};

struct PendingTable {
    QList<QList<QList<CellRun>>> rows; // rows, their cells, each cell's runs
};


class Reader {
public:
    Reader(const QByteArray &bytes, QTextDocument &document, const QString &fallbackFamily)
        : m_tokens(bytes), m_document(document), m_cursor(&document), m_fallbackFamily(fallbackFamily)
    {
    }

    ReadResult read();

private:
    Group &top() { return m_groups.back(); }
    void handleWord(const Token &t);
    void handleSymbol(char symbol);
    void handleText(const Token &t);
    void handleByte(quint8 byte);
    void openGroup();
    void closeGroup();

    // Bytes in the current code page wait here, so that the two bytes of an
    // East Asian character are decoded together.
    void flushBytes();
    void emitText(const QString &text);
    void emitParagraph();
    bool full() const { return m_paragraphs >= MaxParagraphs || m_characters >= MaxCharacters; }
    void emitCellEnd();
    void emitRowEnd();
    void leaveTable();
    void enterTableCellIfNeeded();
    // The cell that takes what is written now, or null outside a table.
    QList<CellRun> *currentCell();
    void finishPicture(const PictureState &picture);
    void finishFontEntry();
    QTextCharFormat charFormat() const;
    QTextBlockFormat blockFormat() const;
    int currentCodePage() const;
    bool consumeSkip(); // one character of a \u's fallback skipped

    Tokenizer m_tokens;
    QTextDocument &m_document;
    QTextCursor m_cursor;
    const QString m_fallbackFamily;
    std::vector<Group> m_groups;
    int m_ignoredDepth = 0; // groups past MaxDepth

    int m_documentCodePage = 1252;
    int m_defaultFont = -1;
    QHash<int, Font> m_fonts;
    int m_fontEntry = -1;
    QByteArray m_fontName;
    QList<QColor> m_colors; // index 0 is automatic
    QColor m_colorEntry;
    bool m_colorEntrySet = false;

    QByteArray m_pendingBytes;
    int m_pendingCodePage = 0;
    // Opening a decoder costs more than a run of text.
    std::map<int, std::unique_ptr<QStringDecoder>> m_decoders;
    int m_skipChars = 0;

    std::unique_ptr<PictureState> m_picture;
    int m_pictureDepth = -1;
    QList<QString> m_fieldInstructions;

    // A table is gathered whole and made in one step when it ends: growing
    // a QTextTable row by row costs time in proportion to its size each time.
    std::unique_ptr<PendingTable> m_table;
    qsizetype m_tableCells = 0; // the cells the input wrote
    int m_tableColumns = 0;     // the widest row's
    bool m_rowEnded = false;
    bool m_cellEnded = false;
    bool m_tableFull = false;
    int m_rowCellDefs = 0;

    qsizetype m_characters = 0;
    int m_paragraphs = 0;
    bool m_blockHasContent = false;

    mutable CharState m_charFormatOf;
    mutable QTextCharFormat m_charFormat;
    mutable bool m_charFormatValid = false;
    mutable ParaState m_blockFormatOf;
    mutable QTextBlockFormat m_blockFormat;
    mutable bool m_blockFormatValid = false;
    int m_pictures = 0;
};

} // namespace rtf::internal
