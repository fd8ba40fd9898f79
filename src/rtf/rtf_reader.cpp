#include "rtf_reader_p.h"
#include "rtf_code_pages.h"

#include <QBuffer>
#include <QImageReader>
#include <QScopeGuard>
#include <QTextDocument>
#include <QUrl>

namespace rtf {

namespace internal {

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

double Reader::lineHeightBound() const
{
    // Twice the font's size in pixels (points at 96 per inch): a line of
    // any real font takes less. Spacing of lines adds to it, up to the
    // bounds blockFormat() puts on it.
    const ParaState &p = m_groups.back().para;
    const double points = qBound(1, m_groups.back().ch.halfPoints, 3200) / 2.0;
    double line = 2 * points * 96 / 72;
    if (p.lineSpacing != 0) {
        if (p.lineMultiple)
            line *= 4;
        else
            line += qMin<qint64>(qAbs(qint64(p.lineSpacing)), 1440 * 2) / 15.0;
    }
    return line;
}

double Reader::paragraphHeightBound() const
{
    const ParaState &p = m_groups.back().para;
    return lineHeightBound() + (qBound(0, p.beforeTwips, 1440 * 4) + qBound(0, p.afterTwips, 1440 * 4)) / 15.0;
}

void Reader::startBlock()
{
    m_blockTabs = 0;
    m_unbrokenRun = 0;
    m_marks = 0;
    m_blockHeight = 0;
    spendHeight(paragraphHeightBound());
}

void Reader::spendHeight(double pixels)
{
    m_blockHeight += pixels;
    if (currentCell())
        m_tableHeight += pixels;
}

double Reader::heightRoom() const
{
    double room = MaxBlockHeight - m_blockHeight;
    if (m_table && !m_tableFull)
        room = qMin(room, MaxTableHeight - m_tableHeight);
    return room;
}

static bool IsMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

QString Reader::boundedText(const QString &text)
{
    QString out;
    bool changed = false;
    qsizetype copied = 0; // the characters of text already in out
    const auto copyTo = [&](qsizetype end) {
        out.append(QStringView(text).mid(copied, end - copied));
        copied = end;
        changed = true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\t' || c == u' ' || c == QChar::LineSeparator || c == BreakOpportunity || c == 0x3000) {
            m_unbrokenRun = 0;
            m_marks = 0;
            if (c == u'\t' && ++m_blockTabs > MaxParagraphTabs) {
                copyTo(i);
                out.append(QLatin1Char(' '));
                copied = i + 1;
            }
            continue;
        }
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const bool mark = IsMark(pair ? QChar::surrogateToUcs4(c, text[i + 1].unicode()) : char32_t(c));
        if (mark && ++m_marks > MaxMarks) {
            copyTo(i);
            copied = i + units;
            i += units - 1;
            continue;
        }
        if (!mark)
            m_marks = 0;
        m_unbrokenRun += int(units);
        // A mark stays with its character.
        if (m_unbrokenRun > MaxUnbrokenRun && !mark) {
            copyTo(i);
            out.append(QChar(BreakOpportunity));
            m_unbrokenRun = int(units);
        }
        i += units - 1;
    }
    if (!changed)
        return text;
    copyTo(text.size());
    return out;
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

void Reader::emitText(const QString &text)
{
    if (text.isEmpty() || top().ch.hidden)
        return;
    m_characters += text.size();
    const double line = lineHeightBound();
    qsizetype from = 0;
    while (from < text.size()) {
        enterTableCellIfNeeded();
        // A paragraph that would pass its height goes on in the next.
        if (MaxBlockHeight - m_blockHeight < line && m_blockHeight > paragraphHeightBound())
            breakParagraph();
        qsizetype n = qBound<qsizetype>(1, qsizetype(heightRoom() / line), text.size() - from);
        if (n < text.size() - from && text[from + n - 1].isHighSurrogate())
            ++n;
        const QString piece = boundedText(n == text.size() ? text : text.mid(from, n));
        spendHeight(double(n) * line);
        from += n;
        if (QList<CellRun> *cell = currentCell()) {
            if (!cell->isEmpty() && cell->last().kind == CellRun::Text && cell->last().ch == charFormat()) {
                cell->last().text += piece;
            } else {
                CellRun run;
                run.text = piece;
                run.ch = charFormat();
                run.block = blockFormat();
                cell->append(run);
            }
            continue;
        }
        if (!m_blockHasContent) {
            m_cursor.setBlockFormat(blockFormat());
            m_blockHasContent = true;
        }
        m_cursor.insertText(piece, charFormat());
    }
}

void Reader::emitParagraph()
{
    flushBytes();
    enterTableCellIfNeeded();
    ++m_characters;
    breakParagraph();
}

void Reader::breakParagraph()
{
    ++m_paragraphs;
    if (QList<CellRun> *cell = currentCell()) {
        CellRun run;
        run.kind = CellRun::Paragraph;
        run.ch = charFormat();
        run.block = blockFormat();
        cell->append(run);
        startBlock();
        return;
    }
    m_cursor.setBlockFormat(blockFormat());
    m_cursor.insertBlock(blockFormat(), charFormat());
    // The next paragraph takes the formats in force when its text comes.
    m_blockHasContent = false;
    startBlock();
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
    if (m_pictures >= MaxPictures || !size.isValid() || size.isEmpty()
        || qint64(size.width()) * size.height() > MaxPicturePixels - m_picturePixels)
        return;
    m_picturePixels += qint64(size.width()) * size.height();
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
    if (MaxBlockHeight - m_blockHeight < height && m_blockHeight > paragraphHeightBound())
        breakParagraph();
    spendHeight(height);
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

    startBlock();
    bool any = false;
    bool abandoned = false;
    int untilAsked = 0;
    for (Token t = m_tokens.next(); t.kind != TokenKind::End && !full(); t = m_tokens.next()) {
        any = true;
        if (m_abandoned && ++untilAsked == 4096) {
            untilAsked = 0;
            if (m_abandoned()) {
                abandoned = true;
                break;
            }
        }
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
    result.whole = any && !abandoned && !full();
    return result;
}

} // namespace internal

ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const ReadOptions &options)
{
    internal::Reader reader(bytes, document, options);
    return reader.read();
}

ReadResult readRtf(const QByteArray &bytes, QTextDocument &document, const QString &fallbackFamily)
{
    ReadOptions options;
    options.fallbackFamily = fallbackFamily;
    return readRtf(bytes, document, options);
}

} // namespace rtf
