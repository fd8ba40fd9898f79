/*
 * Builds the clip list's rows from the database and keeps them in display order. ClipCaption and
 * CreatedKeyOf derive a row's caption and time key, and DisplayBefore is the single ordering that
 * sorting and insertion use. TClipRowCache keeps every stored row and, while only this program has
 * written to the file, patches them from TdmData's change notes instead of reading all rows again;
 * TRowReader turns a query row into a TStoredClipRow with upper-cased copies for filtering.
 * TClipListModel shows rows as a two-column table of caption and hotkey text, replaced whole by
 * SetRows or a row at a time by ReplaceRows.
 */
#include "uClipListModel.h"

#include "uClipboardUtils.h"
#include "uData.h"
#include "uUtils.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <vector>

QString ClipCaption(qint64 Pinned, const QString &Title, qint32 Kind, const QString &Text, const QString &Html,
                    const QString &Rtf, const QString &Files)
{
    // A title of only blanks counts as none, and the summary of the content is used.
    QString caption = TrimBlanks(Title);
    if (caption.isEmpty())
        caption = MakeClipSummary(Kind, Text, Html, Rtf, Files);
    // Only a Pinned value of exactly 1 gets the prefix.
    if (Pinned == 1)
        caption = QStringLiteral("\U0001F4CC ") + caption;
    return caption;
}


qint64 CreatedKeyOf(const QString &DateTime)
{
    // Empty stands for a NULL time; -1 sorts it after every real time in DisplayBefore.
    if (DateTime.isEmpty())
        return -1;
    qint64 key = 0;
    // Non-digits are skipped, so a YYYY-MM-DD HH:MM:SS text becomes its 14 digits as one number
    // and a later time gives a larger key.
    for (const QChar c : DateTime)
        if (c.isDigit())
            key = key * 10 + c.digitValue();
    return key;
}

bool DisplayBefore(const TDisplayKey &a, const TDisplayKey &b)
{
    // The higher Pinned value comes first.
    if (a.Pinned != b.Pinned)
        return a.Pinned > b.Pinned;
    // A NULL sort_index comes before any set one.
    if (a.SortIndexNull != b.SortIndexNull)
        return a.SortIndexNull;
    if (a.SortIndex != b.SortIndex)
        return a.SortIndex < b.SortIndex;
    if (a.CreatedKey != b.CreatedKey) {
        // A missing time (-1) goes after any real one: a=-1, b=5 returns false; a=5, b=-1 returns
        // true.
        if (a.CreatedKey < 0 || b.CreatedKey < 0)
            return b.CreatedKey < 0;
        return a.CreatedKey > b.CreatedKey;
    }
    // Equal in everything else, the higher id comes first, so rows with different ids never tie.
    return a.Id > b.Id;
}

namespace {

class TRowReader {
public:
    // Each column's index is looked up once per query, so Read fetches by position for every row.
    explicit TRowReader(const TSqliteQuery &q)
        : q(q), id(q.columnIndex("id")), kind(q.columnIndex("kind")), title(q.columnIndex("title")),
          text(q.columnIndex("text")), html(q.columnIndex("html")), rtf(q.columnIndex("rtf")),
          files(q.columnIndex("files")), pinned(q.columnIndex("pinned")), hotkey(q.columnIndex("hotkey_text")),
          sortIndex(q.columnIndex("sort_index")), dt(q.columnIndex("dt"))
    {
    }

    // Text stands for the text column when the query leaves it out.
    TStoredClipRow Read(const QString *Text = nullptr, bool TextTruncated = false) const
    {
        TStoredClipRow r;
        r.Id = q.field(id).asInt64();
        const QString t = q.field(title).asText(), h = q.field(html).asText(), f = q.field(rtf).asText(),
                      fl = q.field(files).asText();
        QString x = Text ? *Text : q.field(text).asText();
        // A text the caller already cut off, or one over LongTextChars, marks the row long, and
        // only then is its title kept in Title.
        if (TextTruncated || x.size() > LongTextChars) {
            r.LongText = true;
            r.Title = t;
        }
        r.HotkeyText = q.field(hotkey).asText();
        r.Pinned = q.field(pinned).asInt64();
        r.SortIndexNull = q.field(sortIndex).isNull();
        r.SortIndex = q.field(sortIndex).asInt64();
        r.CreatedKey = CreatedKeyOf(q.field(dt).asText());
        // The caption is built from the full text read; only the search copy below is cut to
        // LongTextChars.
        r.Caption = ClipCaption(r.Pinned, t, qint32(q.field(kind).asInt64()), x, h, f, fl);
        if (r.LongText)
            x.truncate(LongTextChars);
        // Upper-cased once here, so a filter compares against ready copies instead of converting
        // each row again.
        r.UpperTitleAndText = LocaleUpper(locale, t + QLatin1Char(' ') + x);
        r.UpperHtml = LocaleUpper(locale, h);
        r.UpperRtf = LocaleUpper(locale, f);
        r.UpperFilesAndHotkey = LocaleUpper(locale, fl + QLatin1Char(' ') + r.HotkeyText);
        return r;
    }

private:
    const TSqliteQuery &q;
    const QLocale locale;
    int id, kind, title, text, html, rtf, files, pinned, hotkey, sortIndex, dt;
};

} // namespace

void SortDisplayTies(QVector<TStoredClipRow> &Rows)
{
    // Rows come ordered by pinned and sort_index; sort each run that ties there.
    auto sameGroup = [](const TStoredClipRow &a, const TStoredClipRow &b) {
        // Rows in one group differ only in time and id, the keys the query's order leaves out.
        return a.Pinned == b.Pinned && a.SortIndexNull == b.SortIndexNull && a.SortIndex == b.SortIndex;
    };
    qsizetype start = 0;
    while (start < Rows.size()) {
        qsizetype end = start + 1;
        while (end < Rows.size() && sameGroup(Rows[start], Rows[end]))
            ++end;
        if (end - start > 1)
            std::sort(Rows.begin() + start, Rows.begin() + end, DisplayBefore);
        start = end;
    }
}

bool TClipRowCache::ApplyChanges(TdmData &Data)
{
    // Null means the notes cannot cover the changes since FTotalChanges; the caller then reloads
    // every row.
    const auto notes = Data.ChangesSince(FTotalChanges);
    if (!notes)
        return false;
    QSet<qint64> touched, reread;
    // Later notes win: a clip changed and then removed is not read again, while one removed and
    // then added is.
    for (const auto &n : *notes) {
        touched.insert(n.Id);
        if (n.Kind == TdmData::TChangeNote::Removed)
            reread.remove(n.Id);
        else
            reread.insert(n.Id);
    }
    // Every touched clip's old row goes; those still stored come back from the reads below.
    FRows.removeIf([&](const TStoredClipRow &r) { return touched.contains(r.Id); });
    // While FChanges.Reloaded is false each touched id is recorded as gone first; a successful
    // read below replaces that with the new row.
    if (!FChanges.Reloaded)
        for (qint64 id : std::as_const(touched))
            FChanges.Rows.insert(id, std::nullopt);
    for (qint64 id : std::as_const(reread)) {
        // The text is read as far as the list needs it: a new clip may be huge.
        auto q = Data.QueryListItem(id, false);
        // A clip noted as changed but no longer found stays out of the rows.
        if (q->eof())
            continue;
        bool truncated = false;
        const QString text = Data.ClipTextPrefix(id, LongTextChars, truncated);
        TStoredClipRow row = TRowReader(*q).Read(&text, truncated);
        if (!FChanges.Reloaded)
            FChanges.Rows.insert(id, row);
        // upper_bound with DisplayBefore keeps FRows in display order without sorting again.
        FRows.insert(std::upper_bound(FRows.begin(), FRows.end(), row, DisplayBefore), std::move(row));
    }
    return true;
}

const QVector<TStoredClipRow> &TClipRowCache::Rows(TdmData &Data)
{
    TSqliteConnection &c = Data.FDConnection;
    const quint64 openCount = c.openCount();
    const qint64 dataVersion = c.dataVersion();
    const qint64 totalChanges = c.totalChanges();
    // The copy stands only while the connection was not reopened and its dataVersion is unchanged;
    // otherwise every row is read again.
    if (FValid && openCount == FOpenCount && dataVersion == FDataVersion) {
        // Only this program changed the file: bring the copy up to date with
        // the rows its changes touched.
        if (totalChanges == FTotalChanges || ApplyChanges(Data)) {
            FTotalChanges = totalChanges;
            return FRows;
        }
    }

    // Left invalid during the reload, so an error part way through makes the next call read from
    // the start.
    FValid = false;
    FRows.clear();
    FChanges = {};
    auto q = Data.QueryListItems();
    const TRowReader reader(*q);
    for (; !q->eof(); q->next())
        FRows.append(reader.Read());
    // The query orders only by pinned and sort_index; the ties get the rest of DisplayBefore here.
    SortDisplayTies(FRows);
    FOpenCount = openCount;
    FTotalChanges = totalChanges;
    FDataVersion = dataVersion;
    FValid = true;
    return FRows;
}

TClipListModel::TClipListModel(QObject *Parent) : QAbstractTableModel(Parent) {}

int TClipListModel::rowCount(const QModelIndex &Parent) const
{
    // A flat table: only the root has rows.
    return Parent.isValid() ? 0 : int(FRows.size());
}

int TClipListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : 2;
}

QVariant TClipListModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= FRows.size())
        return {};
    const TRow &r = FRows.at(Index.row());
    if (Role == Qt::DisplayRole)
        return Index.column() == 0 ? r.Caption : r.HotkeyText;
    if (Role == Qt::TextAlignmentRole && Index.column() == 1)
        return int(Qt::AlignCenter);
    // UserRole carries the clip id, so a row can be mapped back to its clip.
    if (Role == Qt::UserRole)
        return r.Id;
    return {};
}

QVariant TClipListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal)
        return {};
    if (Role == Qt::DisplayRole)
        return Section == 0 ? FTitleHeader : FHotkeyHeader;
    if (Role == Qt::TextAlignmentRole && Section == 1)
        return int(Qt::AlignCenter);
    return {};
}

void TClipListModel::SetRows(QVector<TRow> Rows, std::optional<QString> Filter)
{
    beginResetModel();
    FRows = std::move(Rows);
    FRowsFilter = std::move(Filter);
    endResetModel();
}

void TClipListModel::ReplaceRows(const QSet<qint64> &Gone, const QVector<TRow> &Matching)
{
    // A few clips change at a time: a row at a time is cheaper than a reset
    // of every row, for the list and for the view.
    std::vector<qint64> gone(Gone.cbegin(), Gone.cend());
    // Sorted so each row's id can be checked by binary search.
    std::sort(gone.begin(), gone.end());
    qsizetype left = qsizetype(gone.size());
    // Walked from the end so a removal does not shift rows still to visit; stops once every gone
    // id has been found.
    for (qsizetype i = FRows.size() - 1; i >= 0 && left > 0; --i) {
        if (!std::binary_search(gone.begin(), gone.end(), FRows[i].Id))
            continue;
        beginRemoveRows(QModelIndex(), int(i), int(i));
        FRows.removeAt(i);
        endRemoveRows();
        --left;
    }
    for (const TRow &row : Matching) {
        // Each new row is inserted one at a time at the place DisplayBefore gives it, so the rows
        // stay in display order.
        const int at = int(std::upper_bound(FRows.begin(), FRows.end(), row,
                                            [](const TRow &a, const TRow &b) { return DisplayBefore(a, b); })
                           - FRows.begin());
        beginInsertRows(QModelIndex(), at, at);
        FRows.insert(at, row);
        endInsertRows();
    }
}

void TClipListModel::SetHeaders(const QString &Title, const QString &Hotkey)
{
    FTitleHeader = Title;
    FHotkeyHeader = Hotkey;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

int TClipListModel::RowOfId(qint64 Id) const
{
    // A linear scan over the rows shown.
    for (int i = 0; i < FRows.size(); ++i)
        if (FRows[i].Id == Id)
            return i;
    return -1;
}
