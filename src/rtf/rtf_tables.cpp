#include "rtf_reader_p.h"

#include <QTextTable>

// The reader's tables: rows and cells as the RTF writes them, laid out as
// Qt tables within the document's cell budget.

namespace rtf::internal {

// Its rows padded to its widest row cost a cell each, so they stay within
// twice the cells the input wrote (each written with a few bytes).
qsizetype Reader::tableCellLimit(qsizetype writtenCells) const
{
    return qMin<qsizetype>(MaxTableCells - m_documentCells, 2 * writtenCells + 2);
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
    if (m_table && MaxTableHeight - m_tableHeight <= 0) {
        // Past its height, rows go on as lines of text after the table.
        leaveTable();
        m_tableFull = true;
        return;
    }
    if (!m_table) {
        if (tableCellLimit(1) < 1) {
            m_tableFull = true;
            return;
        }
        m_table = std::make_unique<PendingTable>();
        m_table->rows.append(QList<QList<CellRun>>(1));
        m_tableCells = 1;
        m_tableColumns = 1;
        m_tableHeight = 0;
        m_rowEnded = false;
        m_cellEnded = false;
        startBlock();
        return;
    }
    if (m_rowEnded) {
        m_rowEnded = false;
        m_cellEnded = false;
        if ((m_table->rows.size() + 1) * m_tableColumns > tableCellLimit(m_tableCells + 1)) {
            // Past the bound, rows go on as lines of text after the table.
            leaveTable();
            m_tableFull = true;
            return;
        }
        m_table->rows.append(QList<QList<CellRun>>(1));
        ++m_tableCells;
        startBlock();
        return;
    }
    if (m_cellEnded) {
        // The next cell starts with the content that follows a cell's end.
        m_cellEnded = false;
        QList<QList<CellRun>> &row = m_table->rows.last();
        const qsizetype columns = qMax<qsizetype>(m_tableColumns, row.size() + 1);
        if (columns > MaxTableColumns || m_table->rows.size() * columns > tableCellLimit(m_tableCells + 1)) {
            // A cell that would widen the table past its bound joins the
            // one before, after a tab.
            CellRun tab;
            tab.text = boundedText(QStringLiteral("\t"));
            tab.ch = charFormat();
            tab.block = blockFormat();
            row.last().append(tab);
            spendHeight(lineHeightBound());
            return;
        }
        row.append(QList<CellRun>());
        ++m_tableCells;
        m_tableColumns = int(columns);
        startBlock();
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
    const qsizetype cells = table->rows.size() * columns;
    m_documentCells += cells;
    const bool collapse = m_collapsedCells + cells <= MaxCollapsedCells;
    if (collapse)
        m_collapsedCells += cells;
    QTextTableFormat format;
    format.setBorder(1);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setBorderCollapse(collapse);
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
    startBlock();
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

} // namespace rtf::internal
