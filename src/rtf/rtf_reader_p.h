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
// The cells of all tables together: past the bound, a table's rows go on as
// text lines. Qt lays a table out whole, at some 30 microseconds a cell, and
// more than three times that when the borders of neighbouring cells are
// collapsed into one line: tables past the first 2,000 cells have a border
// of their own around each cell.
inline constexpr qsizetype MaxTableCells = 5000;
inline constexpr qsizetype MaxCollapsedCells = 2000;
inline constexpr int MaxTableColumns = 64;
// A document is read up to this many paragraphs or characters: far more
// than any preview shows, and each paragraph costs the document a hundred
// bytes or so.
inline constexpr int MaxParagraphs = 100000;
inline constexpr qsizetype MaxCharacters = 4'000'000;
// Pictures are shown at most this wide: the preview never shows more. The
// pixels are those of all the document's pictures together, which are
// decoded when drawn.
inline constexpr int MaxPictureWidth = 1600;
inline constexpr qint64 MaxPicturePixels = 40'000'000;
inline constexpr int MaxPictures = 1000;
// Each tab of a paragraph makes Qt measure the rest of the paragraph; later
// tabs are spaces. Real documents use a few per line.
inline constexpr int MaxParagraphTabs = 64;
// Qt looks for the end of a run without a break opportunity at each line it
// breaks in it: a longer run gets a zero-width space, where it may break.
inline constexpr int MaxUnbrokenRun = 500;
// Marks stacked on one character are drawn one over the other, each at a
// cost; real text puts a few on a letter. Later ones are left out.
inline constexpr int MaxMarks = 32;
// What a paragraph, and a table, may take in height at most, in pixels,
// counting a line for each character: Qt lays each out whole, and its
// layout of one past eight million pixels never ends. A longer paragraph
// goes on in the next; a taller table's rows go on as text lines. Ordinary
// text takes a line for some hundred characters, so only hostile input
// comes near.
inline constexpr double MaxBlockHeight = 2'000'000;
inline constexpr double MaxTableHeight = 2'000'000;
// Zero-width space.
inline constexpr char16_t BreakOpportunity = 0x200B;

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
    Reader(const QByteArray &bytes, QTextDocument &document, const ReadOptions &options)
        : m_tokens(bytes), m_document(document), m_cursor(&document), m_fallbackFamily(options.fallbackFamily),
          m_abandoned(options.abandoned)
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
    // The text as it goes into the current paragraph: tabs past the bound
    // made spaces, a break allowed in a long run, marks past the bound
    // left out.
    QString boundedText(const QString &text);
    void emitParagraph();
    // The paragraph's end: its mark, and the next paragraph started.
    void breakParagraph();
    // A paragraph or a cell starts: its bounds start again.
    void startBlock();
    // The most a line of the current formats takes, in pixels; and a
    // paragraph that holds one line, with the space around it.
    double lineHeightBound() const;
    double paragraphHeightBound() const;
    // Height taken by the current paragraph (and table), and the height
    // that both may still take.
    void spendHeight(double pixels);
    double heightRoom() const;
    bool full() const { return m_paragraphs >= MaxParagraphs || m_characters >= MaxCharacters; }
    void emitCellEnd();
    // The cells the current table may hold: within twice the cells the
    // input wrote, and within what the document's tables may still hold.
    qsizetype tableCellLimit(qsizetype writtenCells) const;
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
    const std::function<bool()> m_abandoned;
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
    qsizetype m_documentCells = 0;  // of the tables made
    qsizetype m_collapsedCells = 0; // of those drawn with collapsed borders
    double m_tableHeight = 0;

    // The current paragraph's (or cell's) tabs, the length of its run
    // without a break opportunity, and the height it may take.
    int m_blockTabs = 0;
    int m_unbrokenRun = 0;
    int m_marks = 0; // stacked on the last character
    double m_blockHeight = 0;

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
    qint64 m_picturePixels = 0;
};

} // namespace rtf::internal
