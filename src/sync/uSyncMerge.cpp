/*
 * Carries out the fold rules declared in the header. FoldSyncRecord applies one Set or Delete to a
 * clip's registers. TSyncHistory::Apply runs it for every record and turns a Clear into deletions
 * of the covered clips in its category. Clearings are kept per category as each device's greatest
 * count, so a clip that arrives after its clearing is deleted on arrival. Shown filters and sorts
 * the clips with SyncShownBefore.
 */
#include "uSyncMerge.h"

#include <algorithm>

TSyncRecord SyncDeletion(const QString &Category, const QString &Clip, TSyncStamp Stamp)
{
    TSyncRecord r;
    r.Op = TSyncRecord::Delete;
    r.Category = Category;
    r.Clip = Clip;
    r.Stamp = Stamp;
    return r;
}

TSyncChange FoldSyncRecord(TSyncClipState &Clip, const TSyncRecord &Record, const QString &Device)
{
    TSyncChange change;
    // A deleted clip absorbs every later record, so its deletion holds whatever the order of
    // arrival. Clear records are handled by TSyncHistory::Apply.
    if (Clip.Deleted || Record.Op == TSyncRecord::Clear)
        return change;
    // The first record fixes the clip's category.
    if (Clip.Category.isEmpty())
        Clip.Category = Record.Category;
    else if (Clip.Category != Record.Category)
        return change;
    if (Record.Op == TSyncRecord::Delete) {
        // The content goes with the clip: nothing of it is kept.
        Clip = TSyncClipState{};
        // The category is kept after the reset, so the deleted clip stays filed under it for
        // Apply's clearing checks.
        Clip.Category = Record.Category;
        Clip.Deleted = true;
        change.Deleted = true;
        return change;
    }
    // Every register is offered the same version and keeps the greatest (stamp, device), so
    // replaying a record changes nothing. At an equal stamp the device name decides: stamp 5 from
    // "a" loses to stamp 5 from "b".
    const TSyncVersion w{Record.Stamp, Device};
    if (Record.Content)
        change.Content = Clip.Content.Offer(*Record.Content, w);
    if (Record.Title)
        change.Title = Clip.Title.Offer(*Record.Title, w);
    if (Record.Pinned)
        change.Pinned = Clip.Pinned.Offer(*Record.Pinned, w);
    if (Record.Order)
        change.Order = Clip.Order.Offer(*Record.Order, w);
    if (Record.Hotkey)
        change.Hotkey = Clip.Hotkey.Offer(*Record.Hotkey, w);
    return change;
}

bool SyncClearCovers(const QMap<QString, quint64> &Upto, const QString &ClipId)
{
    QString device;
    quint64 count = 0;
    // A clip id that does not parse as device and count is never covered.
    if (!ParseSyncClipId(ClipId, &device, &count))
        return false;
    const auto it = Upto.constFind(device);
    // Covered when the clip's count is at most the cleared count for its device. Upto {laptop: 42}
    // covers a clip parsed as laptop, 42, but not laptop, 43, nor any clip of a device absent from
    // the map.
    return it != Upto.constEnd() && count <= it.value();
}

void MergeSyncClear(QMap<QString, quint64> &Into, const QMap<QString, quint64> &Upto)
{
    for (auto it = Upto.cbegin(); it != Upto.cend(); ++it) {
        // operator[] inserts 0 for a new device, so the max takes the incoming count: {a:3} merged
        // with {a:5, b:2} gives {a:5, b:2}.
        quint64 &held = Into[it.key()];
        held = std::max(held, it.value());
    }
}

bool SyncShownBefore(const QString &IdA, const TSyncClipState &A, const QString &IdB, const TSyncClipState &B)
{
    // Pinned clips come first, then the greater Order. Ties fall back to the id compared as a
    // string, descending, so "pc:9" comes before "pc:10".
    if (A.Pinned.Value != B.Pinned.Value)
        return A.Pinned.Value;
    if (A.Order.Value != B.Order.Value)
        return A.Order.Value > B.Order.Value;
    return IdA > IdB;
}

QStringList TSyncHistory::Apply(const TSyncRecord &Record, const QString &Device)
{
    QStringList changed;
    if (Record.Op == TSyncRecord::Clear) {
        // The stored clearing grows first, so clips present now and clips arriving later are
        // judged by the same merged counts.
        QMap<QString, quint64> &cleared = FCleared[Record.Category];
        MergeSyncClear(cleared, Record.Upto);
        for (auto it = FClips.begin(); it != FClips.end(); ++it) {
            if (it->Category != Record.Category || it->Deleted || !SyncClearCovers(cleared, it.key()))
                continue;
            // Each covered clip gets a deletion carrying the clearing's stamp; deleted clips and
            // clips of other categories are skipped.
            FoldSyncRecord(*it, SyncDeletion(Record.Category, it.key(), Record.Stamp), Device);
            changed.append(it.key());
        }
        return changed;
    }
    // operator[] creates an empty state for an unseen clip, so a record of any kind starts
    // tracking it.
    TSyncClipState &clip = FClips[Record.Clip];
    TSyncChange change = FoldSyncRecord(clip, Record, Device);
    // A clip a clearing of its category covers ends when it comes.
    if (!clip.Deleted && SyncClearCovers(FCleared.value(clip.Category), Record.Clip)) {
        FoldSyncRecord(clip, SyncDeletion(clip.Category, Record.Clip, Record.Stamp), Device);
        change.Deleted = true;
    }
    // Any is true only if a register accepted its value or the clip was deleted, so a replayed or
    // older record reports no change.
    if (change.Any())
        changed.append(Record.Clip);
    return changed;
}

QStringList TSyncHistory::Shown(const QString &Category) const
{
    QStringList ids;
    for (auto it = FClips.cbegin(); it != FClips.cend(); ++it)
        if (it->Category == Category && it->Shown())
            ids.append(it.key());
    std::sort(ids.begin(), ids.end(), [this](const QString &a, const QString &b) {
        // On the const hash operator[] only reads, and every id came from FClips, so each lookup
        // finds its clip.
        return SyncShownBefore(a, FClips[a], b, FClips[b]);
    });
    return ids;
}
