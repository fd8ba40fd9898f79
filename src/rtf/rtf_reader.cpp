#include "rtf_reader.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace rtf {

namespace {

// Deeper groups are read for their braces only: real documents stay far
// below, and a hostile one cannot make the state stack grow without end.
constexpr int MaxDepth = 512;
// A table keeps at most this many cells; later rows of a larger one go on as
// text lines, so that a few bytes per row cannot make a huge table.
constexpr int MaxTableCells = 20000;
constexpr int MaxTableColumns = 64;
// A document is read up to this many paragraphs or characters: far more
// than any preview shows, and each paragraph costs the document a hundred
// bytes or so.
constexpr int MaxParagraphs = 100000;
constexpr qsizetype MaxCharacters = 4'000'000;
// Pictures wider than this are decoded smaller: the preview never shows more.
constexpr int MaxPictureWidth = 1600;
constexpr qint64 MaxPicturePixels = 40'000'000;

// ---------------------------------------------------------------- tokens

enum class TokenKind { GroupOpen, GroupClose, Word, Symbol, HexByte, Text, End };

struct Token {
    TokenKind kind = TokenKind::End;
    QByteArray word;      // control word, without the backslash
    bool hasParam = false;
    int param = 0;
    char symbol = 0;      // control symbol
    quint8 byte = 0;      // \'hh
    qsizetype textBegin = 0, textEnd = 0; // Text: bytes [begin, end)
};

class Tokenizer {
public:
    explicit Tokenizer(const QByteArray &bytes) : m_data(bytes.constData()), m_size(bytes.size()) {}

    qsizetype position() const { return m_pos; }
    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    void skip(qsizetype n) { m_pos = qMin(m_size, m_pos + qMax<qsizetype>(0, n)); }
    void rewind(qsizetype position) { m_pos = qBound<qsizetype>(0, position, m_size); }

    Token next()
    {
        Token t;
        // Line breaks of the file are not text.
        while (m_pos < m_size && (m_data[m_pos] == '\r' || m_data[m_pos] == '\n'))
            ++m_pos;
        if (m_pos >= m_size)
            return t;
        const char c = m_data[m_pos];
        if (c == '{') {
            ++m_pos;
            t.kind = TokenKind::GroupOpen;
            return t;
        }
        if (c == '}') {
            ++m_pos;
            t.kind = TokenKind::GroupClose;
            return t;
        }
        if (c == '\\') {
            ++m_pos;
            if (m_pos >= m_size) {
                t.kind = TokenKind::End;
                return t;
            }
            const char d = m_data[m_pos];
            if (isLetter(d)) {
                const qsizetype start = m_pos;
                while (m_pos < m_size && isLetter(m_data[m_pos]) && m_pos - start < 32)
                    ++m_pos;
                // A longer word is not one RTF knows: its letters are dropped.
                while (m_pos < m_size && isLetter(m_data[m_pos]))
                    ++m_pos;
                t.word = QByteArray(m_data + start, qMin<qsizetype>(m_pos - start, 32));
                t.kind = TokenKind::Word;
                bool negative = false;
                if (m_pos < m_size && m_data[m_pos] == '-' && m_pos + 1 < m_size && isDigit(m_data[m_pos + 1])) {
                    negative = true;
                    ++m_pos;
                }
                if (m_pos < m_size && isDigit(m_data[m_pos])) {
                    qint64 v = 0;
                    while (m_pos < m_size && isDigit(m_data[m_pos])) {
                        if (v < std::numeric_limits<int>::max())
                            v = v * 10 + (m_data[m_pos] - '0');
                        ++m_pos;
                    }
                    v = qMin<qint64>(v, std::numeric_limits<int>::max());
                    t.hasParam = true;
                    t.param = int(negative ? -v : v);
                }
                // One space ends the word and belongs to it.
                if (m_pos < m_size && m_data[m_pos] == ' ')
                    ++m_pos;
                return t;
            }
            if (d == '\'') {
                ++m_pos;
                int value = 0, digits = 0;
                while (digits < 2 && m_pos < m_size && hexValue(m_data[m_pos]) >= 0) {
                    value = value * 16 + hexValue(m_data[m_pos]);
                    ++m_pos;
                    ++digits;
                }
                if (digits == 0) {
                    t.kind = TokenKind::Symbol;
                    t.symbol = '\'';
                    return t;
                }
                t.kind = TokenKind::HexByte;
                t.byte = quint8(value);
                return t;
            }
            // \r and \n after a backslash are a paragraph mark.
            ++m_pos;
            t.kind = TokenKind::Symbol;
            t.symbol = d;
            return t;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_size) {
            const char e = m_data[m_pos];
            if (e == '{' || e == '}' || e == '\\' || e == '\r' || e == '\n')
                break;
            ++m_pos;
        }
        t.kind = TokenKind::Text;
        t.textBegin = start;
        t.textEnd = m_pos;
        return t;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// ---------------------------------------------------------------- state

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

int codePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

const char *codecName(int codePage)
{
    switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    default: return "windows-1252";
    }
}

// ---------------------------------------------------------------- reader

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

int Reader::currentCodePage() const
{
    const Group &g = m_groups.back();
    if (g.ch.font >= 0) {
        const auto it = m_fonts.constFind(g.ch.font);
        if (it != m_fonts.constEnd() && it->codePage != 0)
            return it->codePage;
    }
    return m_documentCodePage;
}

QTextCharFormat Reader::charFormat() const
{
    // Runs mostly share their format: it is made again only when it changed.
    const CharState &c = m_groups.back().ch;
    if (m_charFormatValid && c == m_charFormatOf)
        return m_charFormat;
    m_charFormatOf = c;
    m_charFormatValid = true;
    QTextCharFormat &f = m_charFormat;
    f = QTextCharFormat();
    if (c.bold)
        f.setFontWeight(QFont::Bold);
    if (c.italic)
        f.setFontItalic(true);
    if (c.strike)
        f.setFontStrikeOut(true);
    if (c.underline != QTextCharFormat::NoUnderline)
        f.setUnderlineStyle(c.underline);
    if (c.font >= 0) {
        const auto it = m_fonts.constFind(c.font);
        if (it != m_fonts.constEnd() && !it->name.isEmpty())
            f.setFontFamilies(m_fallbackFamily.isEmpty() ? QStringList{it->name}
                                                         : QStringList{it->name, m_fallbackFamily});
    }
    f.setFontPointSize(qBound(1, c.halfPoints, 3200) / 2.0);
    if (c.foreground > 0 && c.foreground < m_colors.size() && m_colors[c.foreground].isValid())
        f.setForeground(m_colors[c.foreground]);
    if (c.background > 0 && c.background < m_colors.size() && m_colors[c.background].isValid())
        f.setBackground(m_colors[c.background]);
    if (c.vertical == 1)
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (c.vertical == 2)
        f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (!c.link.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(c.link);
        f.setFontUnderline(true);
        if (c.foreground == 0)
            f.setForeground(QColor(0x05, 0x63, 0xC1));
    }
    return f;
}

QTextBlockFormat Reader::blockFormat() const
{
    const ParaState &p = m_groups.back().para;
    if (m_blockFormatValid && p == m_blockFormatOf)
        return m_blockFormat;
    m_blockFormatOf = p;
    m_blockFormatValid = true;
    QTextBlockFormat &f = m_blockFormat;
    f = QTextBlockFormat();
    f.setAlignment(p.align);
    // Twips to points: the document lays out in points at 72 per inch.
    f.setLeftMargin(qBound(0, p.leftTwips, 20 * 1440) / 20.0);
    f.setRightMargin(qBound(0, p.rightTwips, 20 * 1440) / 20.0);
    f.setTextIndent(qBound(-20 * 1440, p.firstTwips, 20 * 1440) / 20.0);
    f.setTopMargin(qBound(0, p.beforeTwips, 1440 * 4) / 20.0);
    f.setBottomMargin(qBound(0, p.afterTwips, 1440 * 4) / 20.0);
    if (!p.tabStops.isEmpty()) {
        QList<QTextOption::Tab> tabs;
        for (const int twips : p.tabStops)
            tabs.append(QTextOption::Tab(qBound(0, twips, 20 * 1440) / 20.0, QTextOption::LeftTab));
        f.setTabPositions(tabs);
    }
    if (p.lineSpacing != 0) {
        if (p.lineMultiple)
            f.setLineHeight(qBound(50, int(qAbs(qint64(p.lineSpacing)) * 100 / 240), 400),
                            QTextBlockFormat::ProportionalHeight);
        else if (p.lineSpacing < 0)
            f.setLineHeight(qMin(1440 * 2, -qMax(p.lineSpacing, -1440 * 2)) / 20.0, QTextBlockFormat::FixedHeight);
        else
            f.setLineHeight(qMin(p.lineSpacing, 1440 * 2) / 20.0, QTextBlockFormat::MinimumHeight);
    }
    return f;
}

void Reader::flushBytes()
{
    if (m_pendingBytes.isEmpty())
        return;
    // Plain ASCII is the same in every code page RTF names.
    bool ascii = true;
    for (const char b : std::as_const(m_pendingBytes))
        if (quint8(b) >= 0x80) {
            ascii = false;
            break;
        }
    QString text;
    if (ascii) {
        text = QString::fromLatin1(m_pendingBytes);
    } else {
        auto it = m_decoders.find(m_pendingCodePage);
        if (it == m_decoders.end())
            it = m_decoders.emplace(m_pendingCodePage, std::make_unique<QStringDecoder>(
                                                           codecName(m_pendingCodePage), QStringDecoder::Flag::Stateless)).first;
        QStringDecoder &decoder = *it->second;
        text = decoder.isValid() ? decoder.decode(m_pendingBytes) : QString::fromLatin1(m_pendingBytes);
    }
    m_pendingBytes.clear();
    emitText(text);
}

bool Reader::consumeSkip()
{
    if (m_skipChars <= 0)
        return false;
    --m_skipChars;
    return true;
}

// The cells a table may have: its rows padded to its widest row cost a cell
// each, so they stay within twice the cells the input wrote (each written
// with a few bytes), and within the overall bound.
static qsizetype TableCellLimit(qsizetype writtenCells)
{
    return qMin<qsizetype>(MaxTableCells, 2 * writtenCells + 2);
}

void Reader::enterTableCellIfNeeded()
{
    if (!top().para.inTable) {
        leaveTable();
        m_tableFull = false;
        return;
    }
    if (m_tableFull)
        return;
    if (!m_table) {
        m_table = std::make_unique<PendingTable>();
        m_table->rows.append(QList<QList<CellRun>>(1));
        m_tableCells = 1;
        m_tableColumns = 1;
        m_rowEnded = false;
        m_cellEnded = false;
        return;
    }
    if (m_rowEnded) {
        m_rowEnded = false;
        m_cellEnded = false;
        if ((m_table->rows.size() + 1) * m_tableColumns > TableCellLimit(m_tableCells + 1)) {
            // Past the bound, rows go on as lines of text after the table.
            leaveTable();
            m_tableFull = true;
            return;
        }
        m_table->rows.append(QList<QList<CellRun>>(1));
        ++m_tableCells;
        return;
    }
    if (m_cellEnded) {
        // The next cell starts with the content that follows a cell's end.
        m_cellEnded = false;
        QList<QList<CellRun>> &row = m_table->rows.last();
        const qsizetype columns = qMax<qsizetype>(m_tableColumns, row.size() + 1);
        if (columns > MaxTableColumns || m_table->rows.size() * columns > TableCellLimit(m_tableCells + 1)) {
            // A cell that would widen the table past its bound joins the
            // one before, after a tab.
            CellRun tab;
            tab.text = QStringLiteral("\t");
            tab.ch = charFormat();
            tab.block = blockFormat();
            row.last().append(tab);
            return;
        }
        row.append(QList<CellRun>());
        ++m_tableCells;
        m_tableColumns = int(columns);
    }
}

QList<CellRun> *Reader::currentCell()
{
    if (!m_table || m_tableFull)
        return nullptr;
    return &m_table->rows.last().last();
}

void Reader::leaveTable()
{
    if (!m_table)
        return;
    const std::unique_ptr<PendingTable> table = std::move(m_table);
    m_rowEnded = false;
    m_cellEnded = false;
    int columns = 1;
    for (const auto &row : std::as_const(table->rows))
        columns = qMax(columns, int(row.size()));
    QTextTableFormat format;
    format.setBorder(1);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
    QTextTable *made = m_cursor.insertTable(int(table->rows.size()), columns, format);
    for (int r = 0; r < table->rows.size(); ++r) {
        const QList<QList<CellRun>> &row = table->rows[r];
        for (int c = 0; c < row.size(); ++c) {
            QTextCursor cell = made->cellAt(r, c).firstCursorPosition();
            bool blockStarted = false;
            for (const CellRun &run : row[c]) {
                if (!blockStarted) {
                    cell.setBlockFormat(run.block);
                    blockStarted = true;
                }
                switch (run.kind) {
                case CellRun::Text:
                    cell.insertText(run.text, run.ch);
                    break;
                case CellRun::Paragraph:
                    cell.setBlockFormat(run.block);
                    cell.insertBlock(run.block, run.ch);
                    blockStarted = false;
                    break;
                case CellRun::Image:
                    cell.insertImage(run.image);
                    break;
                }
            }
        }
    }
    m_cursor = made->lastCursorPosition();
    m_cursor.movePosition(QTextCursor::NextBlock);
    m_tableCells = 0;
    m_blockHasContent = false;
}

void Reader::emitText(const QString &text)
{
    if (text.isEmpty() || top().ch.hidden)
        return;
    enterTableCellIfNeeded();
    m_characters += text.size();
    if (QList<CellRun> *cell = currentCell()) {
        if (!cell->isEmpty() && cell->last().kind == CellRun::Text && cell->last().ch == charFormat()) {
            cell->last().text += text;
        } else {
            CellRun run;
            run.text = text;
            run.ch = charFormat();
            run.block = blockFormat();
            cell->append(run);
        }
        return;
    }
    if (!m_blockHasContent) {
        m_cursor.setBlockFormat(blockFormat());
        m_blockHasContent = true;
    }
    m_cursor.insertText(text, charFormat());
}

void Reader::emitParagraph()
{
    flushBytes();
    enterTableCellIfNeeded();
    ++m_characters;
    ++m_paragraphs;
    if (QList<CellRun> *cell = currentCell()) {
        CellRun run;
        run.kind = CellRun::Paragraph;
        run.ch = charFormat();
        run.block = blockFormat();
        cell->append(run);
        return;
    }
    m_cursor.setBlockFormat(blockFormat());
    m_cursor.insertBlock(blockFormat(), charFormat());
    // The next paragraph takes the formats in force when its text comes.
    m_blockHasContent = false;
}

void Reader::emitCellEnd()
{
    flushBytes();
    if (m_tableFull || !top().para.inTable) {
        // Cells outside a table we keep: their texts apart by a tab.
        emitText(QStringLiteral("\t"));
        return;
    }
    enterTableCellIfNeeded();
    if (!currentCell())
        return;
    m_cellEnded = true;
    ++m_characters;
}

void Reader::emitRowEnd()
{
    flushBytes();
    if (m_tableFull) {
        emitParagraph();
        return;
    }
    if (m_table) {
        m_rowEnded = true;
        m_cellEnded = false;
    }
}

void Reader::finishFontEntry()
{
    if (m_fontEntry < 0)
        return;
    m_charFormatValid = false; // a run may name this font already
    Font &f = m_fonts[m_fontEntry];
    QByteArray name = m_fontName.trimmed();
    if (name.endsWith(';'))
        name.chop(1);
    f.name = QString::fromLatin1(name.trimmed());
    m_fontName.clear();
    m_fontEntry = -1;
}

void Reader::finishPicture(const PictureState &picture)
{
    if (picture.format.isEmpty() || picture.bytes.isEmpty())
        return;
    QBuffer buffer;
    buffer.setData(picture.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, picture.format);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // A few compressed bytes can claim a picture of gigabytes.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > MaxPicturePixels)
        return;
    // The size the document asks for: the goal in twips, scaled, at 96 dpi;
    // else the picture's own.
    double width = size.width(), height = size.height();
    if (picture.goalWidth > 0 && picture.goalHeight > 0) {
        width = picture.goalWidth / 15.0 * qBound(1, picture.scaleX, 1000) / 100.0;
        height = picture.goalHeight / 15.0 * qBound(1, picture.scaleY, 1000) / 100.0;
    } else if (width > MaxPictureWidth) {
        height = height * MaxPictureWidth / width;
        width = MaxPictureWidth;
    }
    width = qBound(1.0, width, double(MaxPictureWidth));
    height = qBound(1.0, height, double(MaxPictureWidth) * 8);
    const QUrl name(QStringLiteral("rtfpicture://%1").arg(++m_pictures));
    // Kept as its bytes: the document decodes a picture only when it is
    // drawn, and most pictures of a long document never are.
    m_document.addResource(QTextDocument::ImageResource, name, picture.bytes);
    QTextImageFormat format;
    format.setName(name.toString());
    format.setWidth(width);
    format.setHeight(height);
    enterTableCellIfNeeded();
    ++m_characters;
    if (QList<CellRun> *cell = currentCell()) {
        CellRun run;
        run.kind = CellRun::Image;
        run.image = format;
        run.block = blockFormat();
        cell->append(run);
        return;
    }
    m_cursor.insertImage(format);
    m_blockHasContent = true;
}

void Reader::openGroup()
{
    flushBytes();
    m_skipChars = 0;
    if (m_ignoredDepth > 0 || int(m_groups.size()) >= MaxDepth) {
        ++m_ignoredDepth;
        return;
    }
    m_groups.push_back(m_groups.back());
    top().fieldResult = false;
}

void Reader::closeGroup()
{
    flushBytes();
    m_skipChars = 0;
    if (m_ignoredDepth > 0) {
        --m_ignoredDepth;
        return;
    }
    if (m_groups.size() <= 1)
        return; // an extra closing brace
    const Group closing = m_groups.back();
    m_groups.pop_back();
    if (closing.destination == Destination::FontTable)
        finishFontEntry();
    if (m_picture && int(m_groups.size()) < m_pictureDepth) {
        const std::unique_ptr<PictureState> picture = std::move(m_picture);
        m_pictureDepth = -1;
        if (top().destination != Destination::Skip)
            finishPicture(*picture);
    }
}

void Reader::handleByte(quint8 byte)
{
    if (consumeSkip())
        return;
    switch (top().destination) {
    case Destination::Text: {
        const int codePage = currentCodePage();
        if (!m_pendingBytes.isEmpty() && codePage != m_pendingCodePage)
            flushBytes();
        m_pendingCodePage = codePage;
        m_pendingBytes.append(char(byte));
        break;
    }
    case Destination::FontTable:
        m_fontName.append(char(byte));
        break;
    case Destination::FieldInstruction:
        if (top().field >= 0 && top().field < m_fieldInstructions.size())
            m_fieldInstructions[top().field].append(QChar(byte));
        break;
    default:
        break;
    }
}

void Reader::handleText(const Token &t)
{
    qsizetype begin = t.textBegin;
    const qsizetype end = t.textEnd;
    while (begin < end && m_skipChars > 0) {
        --m_skipChars;
        ++begin;
    }
    if (begin >= end)
        return;
    const char *p = m_tokens.data() + begin;
    const qsizetype n = end - begin;
    switch (top().destination) {
    case Destination::Text: {
        const int codePage = currentCodePage();
        if (!m_pendingBytes.isEmpty() && codePage != m_pendingCodePage)
            flushBytes();
        m_pendingCodePage = codePage;
        m_pendingBytes.append(p, n);
        break;
    }
    case Destination::FontTable: {
        m_fontName.append(p, n);
        if (m_fontName.contains(';') && m_fontEntry >= 0) {
            // Entries without groups of their own end at their semicolon.
            const int at = m_fontName.indexOf(';');
            const QByteArray rest = m_fontName.mid(at + 1);
            m_fontName.truncate(at);
            finishFontEntry();
            m_fontName = rest;
        }
        if (m_fontName.size() > 256)
            m_fontName.truncate(256);
        break;
    }
    case Destination::ColorTable:
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] != ';')
                continue;
            if (m_colors.size() < 4096)
                m_colors.append(m_colorEntrySet ? m_colorEntry : QColor());
            m_charFormatValid = false;
            m_colorEntry = QColor(0, 0, 0);
            m_colorEntrySet = false;
        }
        break;
    case Destination::Picture:
        if (m_picture && !m_picture->format.isEmpty()) {
            PictureState &pic = *m_picture;
            for (qsizetype i = 0; i < n; ++i) {
                const int v = Tokenizer::hexValue(p[i]);
                if (v < 0)
                    continue;
                if (pic.hexHalf < 0) {
                    pic.hexHalf = v;
                } else {
                    pic.bytes.append(char(pic.hexHalf * 16 + v));
                    pic.hexHalf = -1;
                }
            }
        }
        break;
    case Destination::FieldInstruction:
        if (top().field >= 0 && top().field < m_fieldInstructions.size()
            && m_fieldInstructions[top().field].size() < 4096)
            m_fieldInstructions[top().field].append(QString::fromLatin1(p, qMin<qsizetype>(n, 4096)));
        break;
    default:
        break;
    }
}

void Reader::handleSymbol(char symbol)
{
    if (symbol == '*') {
        // The next word names a destination a reader may skip: unless it
        // is one of ours, the group is skipped.
        const qsizetype at = m_tokens.position();
        const Token t = m_tokens.next();
        if (t.kind == TokenKind::Word && (t.word == "fldinst" || t.word == "shppict")) {
            handleWord(t);
            return;
        }
        m_tokens.rewind(at);
        top().destination = Destination::Skip;
        return;
    }
    if (consumeSkip())
        return;
    if (top().destination != Destination::Text) {
        if (top().destination == Destination::FontTable && (symbol == '\\' || symbol == '{' || symbol == '}'))
            m_fontName.append(symbol);
        return;
    }
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        flushBytes();
        emitText(QString(QLatin1Char(symbol)));
        break;
    case '~':
        flushBytes();
        emitText(QString(QChar(0x00A0)));
        break;
    case '_':
        flushBytes();
        emitText(QString(QChar(0x2011)));
        break;
    case '-':
        flushBytes();
        emitText(QString(QChar(0x00AD)));
        break;
    case '\r':
    case '\n':
        emitParagraph();
        break;
    case '\t':
        flushBytes();
        emitText(QStringLiteral("\t"));
        break;
    default:
        break;
    }
}

void Reader::handleWord(const Token &t)
{
    const QByteArray &w = t.word;
    const int param = t.param;
    Group &g = top();

    // Destinations.
    if (w == "fonttbl") {
        g.destination = Destination::FontTable;
        return;
    }
    if (w == "colortbl") {
        g.destination = Destination::ColorTable;
        m_colors.clear();
        m_colorEntry = QColor(0, 0, 0);
        m_colorEntrySet = false;
        return;
    }
    if (w == "pict") {
        flushBytes();
        g.destination = Destination::Picture;
        m_picture = std::make_unique<PictureState>();
        m_pictureDepth = int(m_groups.size());
        return;
    }
    if (w == "field") {
        flushBytes();
        g.field = int(m_fieldInstructions.size());
        if (m_fieldInstructions.size() < 100000)
            m_fieldInstructions.append(QString());
        else
            g.field = -1;
        return;
    }
    if (w == "fldinst") {
        g.destination = Destination::FieldInstruction;
        return;
    }
    if (w == "fldrslt") {
        g.destination = Destination::Text;
        g.fieldResult = true;
        if (g.field >= 0 && g.field < m_fieldInstructions.size()) {
            const QString instruction = m_fieldInstructions[g.field].trimmed();
            if (instruction.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) {
                QString target = instruction.mid(9).trimmed();
                const qsizetype q1 = target.indexOf(QLatin1Char('"'));
                const qsizetype q2 = q1 < 0 ? -1 : target.indexOf(QLatin1Char('"'), q1 + 1);
                if (q1 >= 0 && q2 > q1)
                    target = target.mid(q1 + 1, q2 - q1 - 1);
                else
                    target = target.section(QLatin1Char(' '), 0, 0);
                g.ch.link = target.isEmpty() ? QStringLiteral("#") : target;
            }
        }
        return;
    }
    if (w == "shppict" || w == "pntext" || w == "listtext" || w == "shprslt") {
        // Content readers show: a picture, a list label, a shape's fallback.
        if (g.destination != Destination::Skip)
            g.destination = Destination::Text;
        return;
    }
    static const QSet<QByteArray> skipped = {
        "info", "stylesheet", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf",
        "footnote", "annotation", "nonshppict", "pn", "listtable", "listoverridetable", "revtbl", "rsidtbl",
        "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "mmathPr",
        "object", "objdata", "bkmkstart", "bkmkend", "template", "userprops", "xe", "tc", "txe", "atnid",
        "atnauthor", "pgdsctbl", "filetbl", "private", "docvar", "wgrffmtfilter", "fchars", "lchars"};
    if (skipped.contains(w)) {
        g.destination = Destination::Skip;
        return;
    }
    if (g.destination == Destination::Skip)
        return;

    // Picture properties.
    if (g.destination == Destination::Picture && m_picture) {
        PictureState &pic = *m_picture;
        if (w == "pngblip")
            pic.format = "png";
        else if (w == "jpegblip")
            pic.format = "jpg";
        else if (w == "emfblip" || w == "wmetafile" || w == "macpict" || w == "dibitmap" || w == "wbitmap"
                 || w == "pmmetafile")
            pic.format.clear();
        else if (w == "picwgoal")
            pic.goalWidth = qMax(0, param);
        else if (w == "pichgoal")
            pic.goalHeight = qMax(0, param);
        else if (w == "picscalex")
            pic.scaleX = param;
        else if (w == "picscaley")
            pic.scaleY = param;
        else if (w == "bin" && t.hasParam) {
            const qsizetype n = qMin<qsizetype>(qMax(0, param), m_tokens.size() - m_tokens.position());
            if (!pic.format.isEmpty())
                pic.bytes.append(m_tokens.data() + m_tokens.position(), n);
            m_tokens.skip(n);
        }
        return;
    }

    // Font and colour tables.
    if (g.destination == Destination::FontTable) {
        if (w == "f") {
            finishFontEntry();
            m_fontEntry = param;
            m_fonts[param] = Font();
        } else if (w == "fcharset" && m_fontEntry >= 0) {
            m_fonts[m_fontEntry].codePage = codePageOfCharset(param);
        } else if (w == "cpg" && m_fontEntry >= 0 && param > 0) {
            m_fonts[m_fontEntry].codePage = param;
        }
        return;
    }
    if (g.destination == Destination::ColorTable) {
        const int v = qBound(0, param, 255);
        if (w == "red") {
            m_colorEntry.setRed(v);
            m_colorEntrySet = true;
        } else if (w == "green") {
            m_colorEntry.setGreen(v);
            m_colorEntrySet = true;
        } else if (w == "blue") {
            m_colorEntry.setBlue(v);
            m_colorEntrySet = true;
        }
        return;
    }
    if (g.destination == Destination::FieldInstruction)
        return;

    // Document settings.
    if (w == "ansicpg") {
        if (param > 0)
            m_documentCodePage = param;
        return;
    }
    if (w == "deff") {
        m_defaultFont = param;
        return;
    }
    if (w == "bin") {
        // Binary data outside a picture is not text.
        if (t.hasParam)
            m_tokens.skip(qMax(0, param));
        return;
    }
    if (w == "uc") {
        g.unicodeSkip = qBound(0, param, 16);
        return;
    }
    if (w == "u") {
        flushBytes();
        if (consumeSkip())
            return;
        int v = param;
        if (v < 0)
            v += 65536;
        if (v >= 0 && v <= 0xFFFF)
            emitText(QString(QChar(char16_t(v))));
        m_skipChars = g.unicodeSkip;
        return;
    }

    if (consumeSkip())
        return;

    // Characters.
    static const QHash<QByteArray, char16_t> specials = {
        {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
        {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022}, {"emspace", 0x2003},
        {"enspace", 0x2002}, {"qmspace", 0x2005}, {"zwj", 0x200D}, {"zwnj", 0x200C},
        {"ltrmark", 0x200E}, {"rtlmark", 0x200F}, {"tab", 0x0009}};
    if (const auto it = specials.constFind(w); it != specials.constEnd()) {
        flushBytes();
        emitText(QString(QChar(*it)));
        return;
    }
    if (w == "par" || w == "sect" || w == "page") {
        emitParagraph();
        return;
    }
    if (w == "line") {
        flushBytes();
        emitText(QString(QChar(0x2028)));
        return;
    }
    if (w == "cell" || w == "nestcell") {
        emitCellEnd();
        return;
    }
    if (w == "row" || w == "nestrow") {
        emitRowEnd();
        return;
    }

    // Formats: what is written so far keeps the format it had.
    flushBytes();
    CharState &c = g.ch;
    const bool on = !t.hasParam || param != 0;
    if (w == "plain") {
        const QString link = c.link;
        c = CharState();
        c.link = link;
        c.font = m_defaultFont;
    } else if (w == "b") {
        c.bold = on;
    } else if (w == "i") {
        c.italic = on;
    } else if (w == "strike" || w == "striked") {
        c.strike = on;
    } else if (w == "v") {
        c.hidden = on;
    } else if (w == "ul" || w == "ulw") {
        c.underline = on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline;
    } else if (w == "uldb" || w == "ulth") {
        c.underline = on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline;
    } else if (w == "uld" || w == "ulthd") {
        c.underline = on ? QTextCharFormat::DotLine : QTextCharFormat::NoUnderline;
    } else if (w == "uldash" || w == "ulthdash" || w == "uldashd" || w == "uldashdd") {
        c.underline = on ? QTextCharFormat::DashUnderline : QTextCharFormat::NoUnderline;
    } else if (w == "ulwave" || w == "ulhwave" || w == "ululdbwave") {
        c.underline = on ? QTextCharFormat::WaveUnderline : QTextCharFormat::NoUnderline;
    } else if (w == "ulnone") {
        c.underline = QTextCharFormat::NoUnderline;
    } else if (w == "f") {
        c.font = param;
    } else if (w == "fs") {
        c.halfPoints = t.hasParam ? qBound(1, param, 3200) : 24;
    } else if (w == "cf") {
        c.foreground = qMax(0, param);
    } else if (w == "cb" || w == "highlight" || w == "chcbpat") {
        c.background = qMax(0, param);
    } else if (w == "super") {
        c.vertical = on ? 1 : 0;
    } else if (w == "sub") {
        c.vertical = on ? 2 : 0;
    } else if (w == "nosupersub") {
        c.vertical = 0;
    } else if (w == "up") {
        // Raised by half-points, as LibreOffice writes superscript.
        c.vertical = (!t.hasParam || param > 0) ? 1 : 0;
    } else if (w == "dn") {
        c.vertical = (!t.hasParam || param > 0) ? 2 : 0;
    }

    // Paragraphs.
    ParaState &p = g.para;
    if (w == "pard") {
        p = ParaState();
    } else if (w == "ql") {
        p.align = Qt::AlignLeft;
    } else if (w == "qc") {
        p.align = Qt::AlignHCenter;
    } else if (w == "qr") {
        p.align = Qt::AlignRight;
    } else if (w == "qj") {
        p.align = Qt::AlignJustify;
    } else if (w == "li") {
        p.leftTwips = param;
    } else if (w == "ri") {
        p.rightTwips = param;
    } else if (w == "fi") {
        p.firstTwips = param;
    } else if (w == "sb") {
        p.beforeTwips = param;
    } else if (w == "sa") {
        p.afterTwips = param;
    } else if (w == "sl") {
        p.lineSpacing = param;
    } else if (w == "slmult") {
        p.lineMultiple = on;
    } else if (w == "intbl") {
        p.inTable = true;
    } else if (w == "tx" || w == "tb") {
        if (p.tabStops.size() < 32)
            p.tabStops.append(param);
    } else if (w == "trowd") {
        m_rowCellDefs = 0;
    } else if (w == "cellx") {
        m_rowCellDefs = qMin(m_rowCellDefs + 1, MaxTableColumns);
    }
}

ReadResult Reader::read()
{
    ReadResult result;
    m_document.clear();
    // One edit for the whole reading, without an undo history: the
    // document is laid out once, not after each run of text.
    m_document.setUndoRedoEnabled(false);
    QTextCursor edit(&m_document);
    edit.beginEditBlock();
    const auto endEdit = qScopeGuard([&] { edit.endEditBlock(); });
    m_cursor = QTextCursor(&m_document);
    m_groups.reserve(64);
    m_groups.push_back(Group());

    // RTF starts with its group and the \rtf word; anything else is not ours.
    Token first = m_tokens.next();
    if (first.kind != TokenKind::GroupOpen)
        return result;
    const Token second = m_tokens.next();
    if (second.kind != TokenKind::Word || !second.word.startsWith("rtf"))
        return result;
    m_groups.push_back(m_groups.back());

    bool any = false;
    for (Token t = m_tokens.next(); t.kind != TokenKind::End && !full(); t = m_tokens.next()) {
        any = true;
        if (t.kind == TokenKind::GroupOpen) {
            openGroup();
            continue;
        }
        if (t.kind == TokenKind::GroupClose) {
            closeGroup();
            if (m_groups.size() <= 1 && m_ignoredDepth == 0)
                break; // the document's group has ended
            continue;
        }
        if (m_ignoredDepth > 0)
            continue;
        switch (t.kind) {
        case TokenKind::Word:
            if (t.word == "bin" && t.hasParam && top().destination != Destination::Picture) {
                m_tokens.skip(qMax(0, t.param));
                break;
            }
            handleWord(t);
            break;
        case TokenKind::Symbol:
            handleSymbol(t.symbol);
            break;
        case TokenKind::HexByte:
            if (top().destination == Destination::Picture && m_picture && !m_picture->format.isEmpty()) {
                break; // pictures are hex digits, not escapes
            }
            handleByte(t.byte);
            break;
        case TokenKind::Text:
            handleText(t);
            break;
        default:
            break;
        }
    }
    // A document cut short: what was read stays.
    flushBytes();
    if (m_picture) {
        const std::unique_ptr<PictureState> picture = std::move(m_picture);
        finishPicture(*picture);
    }
    leaveTable();
    if (m_blockHasContent || m_characters > 0)
        m_cursor.setBlockFormat(m_cursor.blockFormat());
    result.loaded = any;
    result.characters = m_characters;
    return result;
}

} // namespace

ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const QString &fallbackFamily)
{
    Reader reader(bytes, document, fallbackFamily);
    return reader.read();
}

} // namespace rtf
