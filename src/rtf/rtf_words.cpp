#include "rtf_reader_p.h"
#include "rtf_code_pages.h"

#include <QSet>

namespace rtf::internal {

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
    // A new colour table drops earlier colours. The entry starts black with m_colorEntrySet false
    // until a red, green or blue word is seen.
    if (w == "colortbl") {
        g.destination = Destination::ColorTable;
        m_colors.clear();
        m_colorEntry = QColor(0, 0, 0);
        m_colorEntrySet = false;
        return;
    }
    // Bytes pending as text are flushed before the picture begins. m_pictureDepth records how many
    // groups are open, this one included.
    if (w == "pict") {
        flushBytes();
        g.destination = Destination::Picture;
        m_picture = std::make_unique<PictureState>();
        m_pictureDepth = int(m_groups.size());
        return;
    }
    // The group keeps the index of its field's instruction slot. Past 100000 fields it gets -1 and
    // no slot, so a later \fldrslt sets no link.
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
    // If the field's instruction starts with HYPERLINK in any case, the result's text gets a link.
    // From `HYPERLINK "page.html" \o "Tip"` the text between the first two quotes gives page.html.
    // Without a quote pair the first blank-separated word is used, and an empty target becomes
    // "#".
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
    // A group already marked Skip stays skipped; otherwise these contents are read as text.
    if (w == "shppict" || w == "pntext" || w == "listtext" || w == "shprslt") {
        // Content readers show: a picture, a list label, a shape's fallback.
        if (g.destination != Destination::Skip)
            g.destination = Destination::Text;
        return;
    }
    // A listed destination turns the group's destination to Skip, so its later words stop at the
    // Skip test below.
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
            // The N bytes are taken straight from the raw buffer after the word, capped to what is
            // left: \bin500 with 200 bytes remaining takes 200, and the tokenizer ends up at the
            // end.
            const qsizetype n = qMin<qsizetype>(qMax(0, param), m_tokens.size() - m_tokens.position());
            if (!pic.format.isEmpty())
                pic.bytes.append(m_tokens.data() + m_tokens.position(), n);
            m_tokens.skip(n);
        }
        return;
    }

    // Font and colour tables.
    if (g.destination == Destination::FontTable) {
        // \fN ends the open entry and starts a fresh Font under N, replacing any earlier font with
        // that number. \fcharset and \cpg apply only once an entry is open, and whichever of them
        // comes last wins.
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
        // Components are clamped, so \red300 gives 255. Other words leave the entry as it is.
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
    // The tokenizer caps the skip at the end of input.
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
    // Pending bytes are flushed first, so earlier text comes before this character.
    if (const auto it = specials.constFind(w); it != specials.constEnd()) {
        flushBytes();
        emitText(QString(QChar(*it)));
        return;
    }
    if (w == "par" || w == "sect" || w == "page") {
        emitParagraph();
        return;
    }
    // A line break inside the paragraph, as U+2028.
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
    // A toggle is on without a number or with any nonzero one: \b and \b2 turn it on, \b0 turns it
    // off.
    const bool on = !t.hasParam || param != 0;
    // \plain resets every character format but keeps a link from an enclosing field result and
    // selects the document's default font.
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
        // \fs without a number means 24 half-points (12 pt); otherwise the value is clamped to
        // 1..3200, so \fs0 gives 1.
        c.halfPoints = t.hasParam ? qBound(1, param, 3200) : 24;
    } else if (w == "cf") {
        c.foreground = qMax(0, param);
    } else if (w == "cb" || w == "highlight" || w == "chcbpat") {
        c.background = qMax(0, param);
    } else if (w == "super") {
        // vertical is 0 for none, 1 for raised and 2 for lowered, so \super0 clears a subscript as
        // well.
        c.vertical = on ? 1 : 0;
    } else if (w == "sub") {
        c.vertical = on ? 2 : 0;
    } else if (w == "nosupersub") {
        c.vertical = 0;
    } else if (w == "up") {
        // Raised by half-points, as LibreOffice writes superscript.
        c.vertical = (!t.hasParam || param > 0) ? 1 : 0;
    } else if (w == "dn") {
        // \dn0 or a negative \dn gives no lowering.
        c.vertical = (!t.hasParam || param > 0) ? 2 : 0;
    }

    // Paragraphs.
    ParaState &p = g.para;
    if (w == "pard") {
        // \pard resets alignment, indents, spacing, inTable and tab stops, but not the row's cell
        // count.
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
        // Twips are stored as given, negative values included.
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
        // At most 32 tab stops are kept per paragraph; later ones are dropped.
        if (p.tabStops.size() < 32)
            p.tabStops.append(param);
    } else if (w == "trowd") {
        // \trowd starts a row's cell count at 0, and each \cellx adds one, up to MaxTableColumns.
        m_rowCellDefs = 0;
    } else if (w == "cellx") {
        m_rowCellDefs = qMin(m_rowCellDefs + 1, MaxTableColumns);
    }
}

} // namespace rtf::internal
