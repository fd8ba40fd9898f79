#include "uClipListModel.h"
#include "uClipListModel_p.h"

#include "uClipSearch.h"
#include "uData.h"
#include "uMarkupText.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <limits>

// The filter's side of the list: which clips match, decided only as far as
// the list shows them, from the index or by reading the clips.

using namespace cliplist;

void TClipListModel::SaveFilterState()
{
    if (!FFiltered || !FValid)
        return;
    std::erase_if(FKeptStates, [&](const auto &k) { return k->Filter == FFilter; });
    auto k = std::make_unique<TFilterState>();
    k->Filter = FFilter;
    k->UpperFilter = FUpperFilter;
    k->OrderVersion = FStateVersion;
    k->Shown = std::move(FShown);
    k->Decided = FDecided;
    k->UseIndex = FUseIndex;
    k->IndexBelow = FIndexBelow;
    k->IndexChunk = FIndexChunk;
    k->IndexSpan = FIndexSpan;
    k->Hits = std::move(FHits);
    k->FarHits = std::move(FFarHits);
    FKeptStates.insert(FKeptStates.begin(), std::move(k));
    if (FKeptStates.size() > KeptFilterStates)
        FKeptStates.pop_back();
}

bool TClipListModel::RestoreFilterState(const QString &Filter)
{
    const auto it = std::find_if(FKeptStates.begin(), FKeptStates.end(), [&](const auto &k) {
        // Decided by reading while the index was away: the index answers now.
        return k->Filter == Filter && k->OrderVersion == FOrderVersion && k->UseIndex == FUseIndex;
    });
    if (it == FKeptStates.end())
        return false;
    TFilterState &k = **it;
    FShown = std::move(k.Shown);
    FDecided = k.Decided;
    FUseIndex = k.UseIndex;
    FIndexBelow = k.IndexBelow;
    FIndexChunk = k.IndexChunk;
    FIndexSpan = k.IndexSpan;
    FHits = std::move(k.Hits);
    FFarHits = std::move(k.FarHits);
    FKeptStates.erase(it);
    return true;
}

void TClipListModel::StartFilter(const QString &Filter)
{
    if (FScanTimer)
        FScanTimer->stop();
    SaveFilterState();
    FFilter = Filter;
    FUpperFilter = LocaleUpper(QLocale(), Filter);
    FFiltered = !Filter.isEmpty();
    FShown.clear();
    FDecided = 0;
    FWanted = FirstRows;
    FReach = 0;
    FCandidates.clear();
    FNarrowTo = 0;
    FHits.clear();
    FFarHits.clear();
    FIndexBelow = TClipSearch::Unbounded;
    FIndexChunk = FirstIndexChunk;
    FIndexSpan = 0;
    FStateVersion = FOrderVersion;
    if (!FFiltered)
        return;
    // A filter decides among all the clips: the order is read whole first
    // (only a filter typed in the moment after a start finds it unread).
    if (FOrderTimer)
        FOrderTimer->stop();
    while (!FOrderComplete && FValid)
        ReadOrder(std::numeric_limits<qsizetype>::max());
    FCountedUnread = 0; // the filtered rows are counted as they are decided
    FData.CatchUpSearch();
    FUseIndex = FData.Search().CanAnswer(FUpperFilter);
    if (RestoreFilterState(Filter))
        return;
    if (!FUseIndex)
        Narrow();
    Scan(FirstScanMs, true);
}

void TClipListModel::Narrow()
{
    // A clip whose text, upper-cased, holds this filter holds every part of
    // it: typing on from a filter that matched little reads little.
    const TFilterState *from = nullptr;
    for (const auto &k : FKeptStates)
        if (k->OrderVersion == FOrderVersion && k->Decided > 0 && FUpperFilter.contains(k->UpperFilter)
            && (!from || k->Decided > from->Decided))
            from = k.get();
    if (!from)
        return;
    FCandidates = QSet<qint64>(from->Shown.cbegin(), from->Shown.cend());
    FNarrowTo = from->Decided;
}

void TClipListModel::SetHit(qint64 Id, bool Hit)
{
    if (Id >= 0 && size_t(Id) < FHits.size())
        FHits[size_t(Id)] = Hit;
    else if (Hit)
        FFarHits.insert(Id);
    else
        FFarHits.remove(Id);
}

bool TClipListModel::IsHit(qint64 Id) const
{
    return Id >= 0 && size_t(Id) < FHits.size() ? bool(FHits[size_t(Id)]) : FFarHits.contains(Id);
}

void TClipListModel::ReadIndexChunk()
{
    // The index gives the matches newest first; every clip at or above the
    // lowest id it gave is decided by it.
    const auto ids = FData.Search().Match(FUpperFilter, FIndexBelow, FIndexChunk);
    if (!ids) {
        FUseIndex = false; // it failed and is made again; reading decides
        return;
    }
    if (FHits.empty() && !ids->isEmpty() && ids->first() < qint64(64) * 1024 * 1024)
        FHits.resize(size_t(ids->first()) + 1);
    for (qint64 id : *ids)
        SetHit(id, true);
    const qint64 below = ids->size() < FIndexChunk ? std::numeric_limits<qint64>::min() : ids->last();
    FIndexSpan = FIndexBelow == TClipSearch::Unbounded || below == std::numeric_limits<qint64>::min()
        ? qMax<qint64>(1, FIndexSpan)
        : FIndexBelow - below;
    FIndexBelow = below;
    FIndexChunk = qMin(FIndexChunk * 4, LastIndexChunk);
}

bool TClipListModel::Filtering() const
{
    return FFiltered && FDecided < FOrder.size();
}

bool TClipListModel::Reading() const
{
    return Filtering() && (FShown.size() < FWanted || FDecided < FReach);
}

bool TClipListModel::canFetchMore(const QModelIndex &Parent) const
{
    return !Parent.isValid() && (Filtering() || (!FFiltered && !FOrderComplete && FValid));
}

void TClipListModel::fetchMore(const QModelIndex &Parent)
{
    if (!Parent.isValid() && !FFiltered && !FOrderComplete) {
        // The view reached the last id read: the rest of the order follows
        // in its pieces, the next one now.
        if (FBusy > 0)
            return;
        try {
            if (ReadMoreOrder(LaterOrderRows) && !FOrderComplete)
                ReadOrderInBackground();
        } catch (const platform::Error &e) {
            ReadFailed(e.message());
        }
        return;
    }
    if (Parent.isValid() || !Filtering())
        return;
    // The view asks whenever its last row shows: what was asked already is
    // being read, or waits for the typing to pause.
    if (Reading()) {
        if (!FScanTimer || !FScanTimer->isActive())
            ScanInBackground(0);
        return;
    }
    FWanted = FShown.size() + MoreRows;
    if (FBusy > 0) {
        ScanInBackground(0);
        return;
    }
    try {
        ScanAndAnnounce(LaterScanMs);
    } catch (const platform::Error &e) {
        // The view that asked cannot take an error: it is raised from the
        // event loop, where the program's general handler shows it.
        QMetaObject::invokeMethod(
            this, [Message = e.message()] { throw platform::Error(Message); }, Qt::QueuedConnection);
        return;
    }
    if (Reading())
        ScanInBackground(0);
}

QVector<qint64> TClipListModel::MatchingOf(const QVector<qint64> &Ids)
{
    // The rule the index answers, applied to the clips as stored: any of the
    // four texts, upper-cased by the locale's rules, contains the filter.
    QSet<qint64> matching;
    const QLocale locale;
    TSqliteQuery q(FData.FDConnection,
                   QStringLiteral("SELECT id, title, text, html, rtf, files, hotkey_text FROM items WHERE id IN (%1)")
                       .arg(IdList(Ids, 0, Ids.size())));
    for (q.open(); !q.eof(); q.next()) {
        const qint64 id = q.field(0).asInt64();
        const QString title = q.field(1).asTextView(), text = q.field(2).asTextView();
        if (TakesTextFromMarkup(text, q.field(3).asTextView(), q.field(4).asTextView())) {
            if (ClipSearchTextsContain(locale, title, FData.MarkupText(id).Text, QString(), QString(),
                                       q.field(5).asTextView(), q.field(6).asTextView(), FUpperFilter))
                matching.insert(id);
            continue;
        }
        // A huge text is searched in pieces rather than upper-cased whole.
        const bool longText = text.size() > LongTextChars;
        const TClipSearchTexts t = ClipSearchTexts(locale, title, longText ? QString() : text, q.field(3).asTextView(),
                                                   q.field(4).asTextView(), q.field(5).asTextView(),
                                                   q.field(6).asTextView());
        bool match = ClipSearchTextsContain(longText ? TClipSearchTexts{{}, t.Html, t.Rtf, t.FilesAndHotkey} : t,
                                            FUpperFilter);
        if (!match && longText)
            match = FData.ClipTextContains(id, title + QLatin1Char(' '), FUpperFilter);
        if (match)
            matching.insert(id);
    }
    QVector<qint64> out;
    for (qint64 id : Ids)
        if (matching.contains(id))
            out.append(id);
    return out;
}

bool TClipListModel::Matches(qint64 Id)
{
    return !FFiltered || !MatchingOf({Id}).isEmpty();
}

void TClipListModel::Scan(int Ms, bool First)
{
    QElapsedTimer t;
    t.start();
    try {
        while (Reading() && t.elapsed() < Ms) {
            if (!FUseIndex && FDecided < FNarrowTo) {
                QVector<qint64> candidates;
                qsizetype end = FDecided;
                for (; end < FNarrowTo && candidates.size() < ScanBatch && end - FDecided < NarrowBatch; ++end)
                    if (FCandidates.contains(FOrder[end]))
                        candidates.append(FOrder[end]);
                if (!candidates.isEmpty())
                    FShown.append(MatchingOf(candidates));
                FDecided = end;
                continue;
            }
            const QVector<qint64> window = FOrder.mid(FDecided, qMin(ScanBatch, FOrder.size() - FDecided));
            if (!FUseIndex) {
                FShown.append(MatchingOf(window));
                FDecided += window.size();
                continue;
            }
            // Clips the index has not reached yet are read, unless many of
            // them are within its next part. The newest clips come first in
            // both; pinned and moved clips stand apart, and for the first
            // screenful reading them is quicker than reading the index down
            // to them. Later the index is read on, a part at a time.
            QVector<qint64> unknown;
            qsizetype near = 0;
            const qint64 reach = FIndexBelow == TClipSearch::Unbounded ? std::numeric_limits<qint64>::min()
                                                                      : FIndexBelow - 4 * FIndexSpan;
            for (qint64 id : window)
                if (id < FIndexBelow) {
                    unknown.append(id);
                    near += id >= reach || !First;
                }
            if (near > window.size() / 8 && FIndexBelow != std::numeric_limits<qint64>::min()) {
                ReadIndexChunk();
                continue;
            }
            const QVector<qint64> read = MatchingOf(unknown);
            const QSet<qint64> readHits(read.cbegin(), read.cend());
            for (qint64 id : window)
                if (id < FIndexBelow ? readHits.contains(id) : IsHit(id))
                    FShown.append(id);
            FDecided += window.size();
        }
    } catch (...) {
        // What was found stays and the reading ends; the next refresh reads
        // again.
        FDecided = FOrder.size();
        FValid = false;
        throw;
    }
}

void TClipListModel::ScanInBackground(int DelayMs)
{
    if (!FScanTimer) {
        FScanTimer = new QTimer(this);
        FScanTimer->setSingleShot(true);
        connect(FScanTimer, &QTimer::timeout, this, [this] {
            if (!Reading())
                return;
            ScanAndAnnounce(LaterScanMs);
            if (Reading())
                FScanTimer->start(0);
        });
    }
    FScanTimer->start(DelayMs);
}

void TClipListModel::FinishFilter(qsizetype Rows)
{
    if (!Filtering())
        return;
    if (FScanTimer)
        FScanTimer->stop();
    FWanted = Rows;
    ScanAndAnnounce(INT_MAX);
}

void TClipListModel::ScanAndAnnounce(int BudgetMs)
{
    ++FBusy;
    const auto busy = qScopeGuard([this] { --FBusy; });
    const qsizetype before = FShown.size();
    const auto announce = [&] {
        AnnounceAppended(FShown, before);
        if (RowsFound)
            RowsFound();
    };
    try {
        Scan(BudgetMs);
    } catch (...) {
        // What was read is shown; the error goes on to the program's
        // general handler.
        FReadFailureShown = true;
        announce();
        throw;
    }
    announce();
}
