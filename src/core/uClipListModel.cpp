#include "uClipListModel.h"
#include "uClipListModel_p.h"

#include "uClipSearch.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uMarkupText.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

using namespace cliplist;

namespace {

// Characters of the words of a clip's markup read for its caption where they
// are not kept yet: a summary takes 200 of them, past leading blanks.
constexpr qsizetype CaptionMarkupChars = 4096;

// Whether a kind's summary is made from the clip's text: an image's and a
// file list's are not.
bool SummarisesText(qint32 Kind)
{
    return Kind != ckImage && Kind != ckFiles;
}

} // namespace

QString CaptionOfRow(TdmData &Data, qint64 Id, const TSqliteQuery &Row, int First)
{
    const QString view = Row.field(First + 2).asTextView();
    const qint32 kind = qint32(Row.field(First).asInt64());
    const QString title = Row.field(First + 1).asText();
    // A title or a kind that the summary does not take from the text needs
    // no words of the markup.
    if (SummarisesText(kind) && TrimBlanks(title).isEmpty()
        && TakesTextFromMarkup(view, Row.field(First + 3).asTextView(), Row.field(First + 4).asTextView())) {
        const QString words = Data.MarkupText(Id, CaptionMarkupChars).Text;
        return ClipCaption(Row.field(First + 6).asInt64(), title, kind, words.left(LongTextChars), QString(), QString(),
                           Row.field(First + 5).asText());
    }
    // The summary is made from the text's beginning, copied out of the row
    // (a caption may share the text it was cut from).
    const QString text(view.constData(), qMin(view.size(), LongTextChars));
    return ClipCaption(Row.field(First + 6).asInt64(), title, kind, text, Row.field(First + 3).asText(),
                       Row.field(First + 4).asText(), Row.field(First + 5).asText());
}

QString ClipSummaryOfRow(TdmData &Data, const TSqliteQuery &Row)
{
    const QString text = Row.field("text").asText(), html = Row.field("html").asText(), rtf = Row.field("rtf").asText();
    const qint32 kind = qint32(Row.field("kind").asInt64());
    if (SummarisesText(kind) && TakesTextFromMarkup(text, html, rtf))
        return MakeClipSummary(kind, Data.MarkupText(Row.field("id").asInt64(), CaptionMarkupChars).Text, QString(),
                               QString(), Row.field("files").asText());
    return MakeClipSummary(kind, text, html, rtf, Row.field("files").asText());
}

QString ClipCaption(qint64 Pinned, const QString &Title, qint32 Kind, const QString &Text, const QString &Html,
                    const QString &Rtf, const QString &Files)
{
    QString caption = TrimBlanks(Title);
    if (caption.isEmpty())
        caption = MakeClipSummary(Kind, Text, Html, Rtf, Files);
    if (Pinned == 1)
        caption = PinnedCaptionPrefix + caption;
    return caption;
}

qint64 CreatedKeyOf(const QString &DateTime)
{
    if (DateTime.isEmpty())
        return -1;
    qint64 key = 0;
    for (const QChar c : DateTime)
        if (c.isDigit())
            key = key * 10 + c.digitValue();
    return key;
}

bool DisplayBefore(const TDisplayKey &a, const TDisplayKey &b)
{
    if (a.Pinned != b.Pinned)
        return a.Pinned > b.Pinned;
    if (a.SortIndexNull != b.SortIndexNull)
        return a.SortIndexNull;
    if (a.SortIndex != b.SortIndex)
        return a.SortIndex < b.SortIndex;
    if (a.CreatedKey != b.CreatedKey) {
        if (a.CreatedKey < 0 || b.CreatedKey < 0)
            return b.CreatedKey < 0;
        return a.CreatedKey > b.CreatedKey;
    }
    return a.Id > b.Id;
}



TClipListModel::TClipListModel(TdmData &Data, QObject *Parent) : QAbstractTableModel(Parent), FData(Data) {}

TClipListModel::~TClipListModel() = default;

int TClipListModel::rowCount(const QModelIndex &Parent) const
{
    if (Parent.isValid())
        return 0;
    return int(FFiltered ? FShown.size() : FOrder.size() + FCountedUnread);
}

int TClipListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : 2;
}

qint64 TClipListModel::IdAt(int Index) const
{
    if (!FFiltered && Index >= FOrder.size() && Index < rowCount()) {
        // A row counted before its id was read (the scroll bar dragged down
        // at start): the order is read whole now, once.
        try {
            const_cast<TClipListModel *>(this)->CompleteOrder();
        } catch (const platform::Error &e) {
            ReadFailed(e.message());
        }
    }
    const QVector<qint64> &rows = FFiltered ? FShown : FOrder;
    return Index >= 0 && Index < rows.size() ? rows[Index] : 0;
}

void TClipListModel::FetchTexts(int Row) const
{
    const QVector<qint64> &rows = FFiltered ? FShown : FOrder;
    QVector<qint64> ids;
    for (qsizetype i = qMax(0, Row - PageBefore); i < qMin(rows.size(), qsizetype(Row) + PageAfter); ++i)
        if (!FTexts.contains(rows[i]))
            ids.append(rows[i]);
    if (ids.isEmpty() || !FData.FDConnection.isOpen())
        return;
    if (FTexts.size() + ids.size() > KeptTexts)
        FTexts.clear();
    try {
        TSqliteQuery q(FData.FDConnection,
                       QStringLiteral("SELECT id, %1, hotkey_text FROM items WHERE id IN (%2)")
                           .arg(QLatin1String(CaptionColumns), IdList(ids, 0, ids.size())));
        for (q.open(); !q.eof(); q.next())
            FTexts.insert(q.field(0).asInt64(), {CaptionOfRow(FData, q.field(0).asInt64(), q, 1), q.field(8).asText()});
        FReadFailureShown = false;
    } catch (const platform::Error &e) {
        // The rows show empty, not asked for again at every paint.
        for (qint64 id : ids)
            if (!FTexts.contains(id))
                FUnread.insert(id);
        ReadFailed(e.message());
    }
    for (qint64 id : ids)
        if (!FTexts.contains(id))
            FTexts.insert(id, {});
}

void TClipListModel::ReadFailed(const QString &Message) const
{
    if (FReadFailureShown)
        return;
    FReadFailureShown = true;
    // Painting cannot take an error: it is raised from the event loop, where
    // the program's general handler shows it.
    QMetaObject::invokeMethod(
        const_cast<TClipListModel *>(this), [Message] { throw platform::Error(Message); }, Qt::QueuedConnection);
}

TClipListModel::TRow TClipListModel::Row(int Index) const
{
    const qint64 id = IdAt(Index);
    if (id == 0)
        return {};
    if (!FTexts.contains(id))
        FetchTexts(Index);
    const TTexts t = FTexts.value(id);
    return {id, t.Caption, t.HotkeyText};
}

QVariant TClipListModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= rowCount())
        return {};
    if (Role == Qt::DisplayRole) {
        const TRow r = Row(Index.row());
        return Index.column() == 0 ? r.Caption : r.HotkeyText;
    }
    if (Role == Qt::TextAlignmentRole && Index.column() == 1)
        return int(Qt::AlignCenter);
    if (Role == Qt::UserRole)
        return IdAt(Index.row());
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

void TClipListModel::SetHeaders(const QString &Title, const QString &Hotkey)
{
    FTitleHeader = Title;
    FHotkeyHeader = Hotkey;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
    // The summaries ("[Image]", "[Files] ...") are in the interface's
    // language too: the rows are captioned again as they are painted.
    FTexts.clear();
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 1), {Qt::DisplayRole});
}

int TClipListModel::RowOfId(qint64 Id) const
{
    const QVector<qint64> &rows = FFiltered ? FShown : FOrder;
    const auto it = std::find(rows.cbegin(), rows.cend(), Id);
    return it == rows.cend() ? -1 : int(it - rows.cbegin());
}

int TClipListModel::FindRow(qint64 Id)
{
    if (!FFiltered)
        return LocateRow(Id);
    if (const int row = RowOfId(Id); row >= 0 || !Filtering())
        return row;
    const qsizetype at = FOrder.indexOf(Id, FDecided);
    if (at < 0)
        return -1;
    FReach = qMax(FReach, at + 1);
    ScanAndAnnounce(INT_MAX);
    return RowOfId(Id);
}

void TClipListModel::Reach(qint64 Id)
{
    if (!Filtering())
        return;
    const qsizetype at = FOrder.indexOf(Id, FDecided);
    if (at < 0)
        return;
    FReach = qMax(FReach, at + 1);
    if (!FScanTimer || !FScanTimer->isActive())
        ScanInBackground(TypingPauseMs);
}

std::optional<TDisplayKey> TClipListModel::KeyOf(qint64 Id)
{
    if (!FKeyQuery || FOpenCount != FData.FDConnection.openCount())
        FKeyQuery = std::make_unique<TSqliteQuery>(
            FData.FDConnection,
            QStringLiteral("SELECT pinned, sort_index, datetime(created_at) FROM items WHERE id=?"));
    FKeyQuery->reset();
    FKeyQuery->bindInt64(1, Id).open();
    std::optional<TDisplayKey> k;
    if (!FKeyQuery->eof()) {
        k.emplace();
        k->Id = Id;
        k->Pinned = FKeyQuery->field(0).asInt64();
        k->SortIndexNull = FKeyQuery->field(1).isNull();
        k->SortIndex = FKeyQuery->field(1).asInt64();
        k->CreatedKey = CreatedKeyOf(FKeyQuery->field(2).asText());
    }
    FKeyQuery->reset();
    return k;
}

qsizetype TClipListModel::InsertionPoint(const QVector<qint64> &Ids, const TDisplayKey &Key)
{
    // A binary search that reads the key of each clip it looks at: a few
    // dozen point reads, whatever the length of the history.
    qsizetype lo = 0, hi = Ids.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (DisplayBefore(Key, KeyOf(Ids[mid]).value_or(TDisplayKey{Ids[mid]})))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void TClipListModel::Reload()
{
    FOrder.clear();
    FTexts.clear();
    FKeyQuery.reset();
    ++FOrderVersion;
    TSqliteConnection &c = FData.FDConnection;
    FOpenCount = c.openCount();
    FDataVersion = c.dataVersion();
    FTotalChanges = c.totalChanges();
    FValid = true;
    FOrderComplete = false;
    FOrderResume.reset();
    FCountedUnread = 0;
    // The clips beyond the first part are counted with it, on the same
    // snapshot: the view has all its rows, and its scroll bar its size, at
    // once, while their ids are read between the window's events.
    const bool own = !c.inTransaction();
    if (own)
        c.exec(QStringLiteral("BEGIN"));
    try {
        ReadOrder(FirstOrderRows);
        if (!FOrderComplete)
            FCountedUnread = qMax<qint64>(0, QueryScalar(c, QStringLiteral("SELECT count(*) FROM items")) - FOrder.size());
        if (own)
            c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        FCountedUnread = 0;
        if (own)
            c.rollback();
        throw;
    }
    FReadFailureShown = false;
    if (!FOrderComplete)
        ReadOrderInBackground();
}

bool TClipListModel::ReadOrder(qsizetype Rows)
{
    TSqliteConnection &c = FData.FDConnection;
    // The rest is read only from the file the first ids came from.
    if (FOrderResume) {
        const auto notes = FData.ChangesSince(FTotalChanges);
        if (c.openCount() != FOpenCount || c.dataVersion() != FDataVersion || !notes || !notes->isEmpty()) {
            FValid = false;
            return false;
        }
        FTotalChanges = c.totalChanges();
    }
    // The index gives the order of pinned and sort_index; clips that tie
    // there are put in order by the rest of the key. The reading stops
    // between two such runs, and goes on after the last one read: first
    // within its pinned group, then in the groups below it.
    QStringList queries;
    const QString columns = QStringLiteral("SELECT id, pinned, sort_index FROM items ");
    if (!FOrderResume) {
        queries << columns + QStringLiteral("ORDER BY pinned DESC, sort_index ASC");
    } else {
        queries << columns
                + (FOrderResume->SortIndexNull ? QStringLiteral("WHERE pinned = :p AND sort_index IS NOT NULL ")
                                               : QStringLiteral("WHERE pinned = :p AND sort_index > :s "))
                + QStringLiteral("ORDER BY sort_index ASC");
        queries << columns + QStringLiteral("WHERE pinned < :p ORDER BY pinned DESC, sort_index ASC");
    }
    const qsizetype start = FOrder.size();
    qint64 runPinned = 0, runSort = 0;
    bool runSortNull = false, inRun = false;
    qsizetype runStart = FOrder.size();
    const auto closeRun = [&] {
        if (FOrder.size() - runStart < 2)
            return;
        QVector<TDisplayKey> keys;
        for (qsizetype i = runStart; i < FOrder.size(); ++i)
            keys.append(KeyOf(FOrder[i]).value_or(TDisplayKey{FOrder[i]}));
        std::sort(keys.begin(), keys.end(), DisplayBefore);
        for (qsizetype i = 0; i < keys.size(); ++i)
            FOrder[runStart + i] = keys[i].Id;
    };
    for (const QString &sql : std::as_const(queries)) {
        TSqliteQuery q(c, sql);
        if (FOrderResume) {
            q.bindInt64(":p", FOrderResume->Pinned);
            if (!FOrderResume->SortIndexNull && sql.contains(QLatin1String(":s")))
                q.bindInt64(":s", FOrderResume->SortIndex);
        }
        for (q.open(); !q.eof(); q.next()) {
            const qint64 pinned = q.field(1).asInt64(), sort = q.field(2).asInt64();
            const bool sortNull = q.field(2).isNull();
            if (!inRun || pinned != runPinned || sortNull != runSortNull || sort != runSort) {
                closeRun();
                if (FOrder.size() - start >= Rows) {
                    FOrderResume = TDisplayKey{0, runPinned, runSort, runSortNull};
                    return true;
                }
                runStart = FOrder.size();
                runPinned = pinned;
                runSort = sort;
                runSortNull = sortNull;
                inRun = true;
            }
            FOrder.append(q.field(0).asInt64());
        }
    }
    closeRun();
    FOrderComplete = true;
    FOrderResume.reset();
    return true;
}

bool TClipListModel::ReadMoreOrder(qsizetype Rows)
{
    if (FOrderComplete || !FValid)
        return false;
    const qsizetype before = FOrder.size();
    ++FBusy;
    const auto busy = qScopeGuard([this] { --FBusy; });
    try {
        if (!ReadOrder(Rows))
            return false;
    } catch (...) {
        // The ids read so far stay; the next refresh reads them again.
        FValid = false;
        FOrderComplete = true;
        OrderRead(before);
        throw;
    }
    OrderRead(before);
    return true;
}

void TClipListModel::OrderRead(qsizetype Before)
{
    if (FFiltered)
        return;
    // Rows the view counted already only get their ids.
    const qsizetype filled = qMin(FOrder.size() - Before, FCountedUnread);
    FCountedUnread -= filled;
    AnnounceAppended(FOrder, Before + filled);
    if (FOrderComplete && FCountedUnread > 0) {
        // Fewer ids than counted: the reading stopped on an error. The view
        // loses the rows left, outside whatever it is doing now.
        FValid = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (FCountedUnread == 0)
                    return;
                beginResetModel();
                FCountedUnread = 0;
                endResetModel();
            },
            Qt::QueuedConnection);
    }
}

void TClipListModel::AnnounceAppended(QVector<qint64> &Rows, qsizetype Before)
{
    // The reading appended its rows already; the view learns of them now.
    if (Rows.size() <= Before)
        return;
    const QVector<qint64> added = Rows.mid(Before);
    Rows.resize(Before);
    beginInsertRows(QModelIndex(), int(Before), int(Before + added.size() - 1));
    Rows.append(added);
    endInsertRows();
}

void TClipListModel::CompleteOrder()
{
    while (!FOrderComplete && FValid && ReadMoreOrder(std::numeric_limits<qsizetype>::max())) {
    }
}

void TClipListModel::ReadOrderInBackground()
{
    if (!FOrderTimer) {
        FOrderTimer = new QTimer(this);
        FOrderTimer->setSingleShot(true);
        connect(FOrderTimer, &QTimer::timeout, this, [this] {
            try {
                if (ReadMoreOrder(LaterOrderRows) && !FOrderComplete)
                    FOrderTimer->start(0);
            } catch (const platform::Error &e) {
                ReadFailed(e.message());
            }
        });
    }
    FOrderTimer->start(0);
}

int TClipListModel::LocateRow(qint64 Id)
{
    const int row = RowOfId(Id);
    if (row >= 0 || FFiltered || FOrderComplete)
        return row;
    CompleteOrder();
    return RowOfId(Id);
}

void TClipListModel::Clear()
{
    beginResetModel();
    if (FScanTimer)
        FScanTimer->stop();
    if (FOrderTimer)
        FOrderTimer->stop();
    FOrderComplete = true;
    FOrderResume.reset();
    FCountedUnread = 0;
    FOrder.clear();
    FShown.clear();
    FTexts.clear();
    FKeyQuery.reset();
    FFiltered = false;
    FFilter.clear();
    FValid = false;
    FKeptStates.clear();
    ++FOrderVersion;
    endResetModel();
}

void TClipListModel::Refresh(const QString &Filter)
{
    TSqliteConnection &c = FData.FDConnection;
    if (!c.isOpen()) {
        Clear();
        return;
    }
    ++FBusy;
    const auto busy = qScopeGuard([this] { --FBusy; });
    if (!FUnread.isEmpty()) {
        for (qint64 id : std::as_const(FUnread))
            FTexts.remove(id);
        FUnread.clear();
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, 1), {Qt::DisplayRole});
    }
    const bool sameFile = FValid && c.openCount() == FOpenCount;
    const qint64 dataVersion = c.dataVersion();
    if (sameFile && dataVersion != FDataVersion)
        // Another process wrote: the index learns which clips it changed.
        FData.CatchUpSearch();
    // The program's own changes (the index's background work among them)
    // move rows; anything else reads the ids again.
    // Rows move only in a whole order; while it is being read, any change
    // reads it again from the start.
    const bool current = sameFile && dataVersion == FDataVersion
        && (c.totalChanges() == FTotalChanges || (FOrderComplete ? ApplyChanges() : UnchangedClips()));
    if (current && Filter == FFilter) {
        // Rows the program removed may leave the view short of what it shows.
        if (Reading() && (!FScanTimer || !FScanTimer->isActive()))
            ScanInBackground(0);
        return;
    }
    beginResetModel();
    try {
        if (!current) {
            try {
                Reload();
            } catch (...) {
                // The ids read so far are shown, none of them decided by a
                // filter; the next refresh reads them again.
                FValid = false;
                if (FScanTimer)
                    FScanTimer->stop();
                FFilter = Filter;
                FFiltered = !Filter.isEmpty();
                FShown.clear();
                FDecided = FOrder.size();
                throw;
            }
        }
        StartFilter(Filter);
    } catch (...) {
        // Said by the handler the error goes to; the rows painted next
        // would only say it again.
        FReadFailureShown = true;
        endResetModel();
        throw;
    }
    endResetModel();
    if (Reading())
        ScanInBackground(TypingPauseMs);
}

bool TClipListModel::ApplyChanges()
{
    try {
        return MoveChangedRows();
    } catch (...) {
        // The rows moved so far are told to the view; the next refresh reads
        // the ids again.
        FValid = false;
        throw;
    }
}

bool TClipListModel::UnchangedClips()
{
    const auto notes = FData.ChangesSince(FTotalChanges);
    if (!notes || !notes->isEmpty())
        return false;
    FTotalChanges = FData.FDConnection.totalChanges();
    return true;
}

bool TClipListModel::MoveChangedRows()
{
    TSqliteConnection &c = FData.FDConnection;
    const auto notes = FData.ChangesSince(FTotalChanges);
    if (!notes)
        return false;
    QSet<qint64> touched, inserted;
    for (const auto &n : *notes) {
        touched.insert(n.Id);
        if (n.Kind == TdmData::TChangeNote::Inserted)
            inserted.insert(n.Id);
    }
    if (touched.size() > FewChanges)
        return false;
    FTotalChanges = c.totalChanges();
    if (!touched.isEmpty()) {
        // The filter's decisions move with the rows; those kept for other
        // filters no longer hold.
        FStateVersion = ++FOrderVersion;
        if (RowsMoving)
            RowsMoving();
    }
    for (qint64 id : std::as_const(touched)) {
        FTexts.remove(id);
        // A clip inserted since has no row yet (ids are never used again):
        // looking for it would read all the ids for nothing.
        if (inserted.contains(id))
            continue;
        if (const qsizetype at = FShown.indexOf(id); FFiltered && at >= 0) {
            beginRemoveRows(QModelIndex(), int(at), int(at));
            FShown.removeAt(at);
            endRemoveRows();
        }
        if (const qsizetype at = FOrder.indexOf(id); at >= 0) {
            if (!FFiltered)
                beginRemoveRows(QModelIndex(), int(at), int(at));
            FOrder.removeAt(at);
            if (at < FDecided)
                --FDecided;
            if (at < FReach)
                --FReach;
            if (at < FNarrowTo)
                --FNarrowTo;
            if (!FFiltered)
                endRemoveRows();
        }
    }
    for (qint64 id : std::as_const(touched)) {
        const std::optional<TDisplayKey> found = KeyOf(id);
        if (!found)
            continue; // deleted
        const TDisplayKey &key = *found;
        const qsizetype at = InsertionPoint(FOrder, key);
        if (!FFiltered)
            beginInsertRows(QModelIndex(), int(at), int(at));
        FOrder.insert(at, id);
        if (at < FReach)
            ++FReach;
        if (at < FNarrowTo) {
            // Changed since the shorter filter decided it.
            ++FNarrowTo;
            FCandidates.insert(id);
        }
        if (!FFiltered) {
            endInsertRows();
            continue;
        }
        // A clip the reading has not reached yet is left to it; what the
        // index said of it before the change is put right.
        if (at > FDecided) {
            if (FUseIndex && id >= FIndexBelow)
                SetHit(id, Matches(id));
            continue;
        }
        ++FDecided;
        if (!Matches(id))
            continue;
        const qsizetype row = InsertionPoint(FShown, key);
        beginInsertRows(QModelIndex(), int(row), int(row));
        FShown.insert(row, id);
        endInsertRows();
    }
    return true;
}
