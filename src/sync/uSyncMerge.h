#pragma once

// The rules by which every machine folds the records of all machines into
// the same clips, whatever order the records come in and however often:
// each register of a clip keeps the write of the greatest (stamp, device);
// a deletion ends the clip for good, whatever comes before or after it; a
// Clear All deletes the clips of its category that its machine had seen
// (by each device's count), so that it also ends one whose content arrives
// only later, and spares a copy made elsewhere that it did not know of.

#include "uSyncRecord.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

struct TSyncVersion {
    TSyncStamp Stamp = 0;
    QString Device;
    bool operator<(const TSyncVersion &O) const
    {
        return Stamp != O.Stamp ? Stamp < O.Stamp : Device.compare(O.Device, Qt::CaseSensitive) < 0;
    }
    bool operator==(const TSyncVersion &) const = default;
};

template <class T>
struct TSyncRegister {
    T Value{};
    TSyncVersion Version;
    bool Set = false;
    // Takes the value when its write comes after the one held.
    bool Offer(const T &V, const TSyncVersion &W)
    {
        if (Set && !(Version < W))
            return false;
        Value = V;
        Version = W;
        Set = true;
        return true;
    }
    bool operator==(const TSyncRegister &) const = default;
};

struct TSyncClipState {
    QString Category;
    TSyncRegister<TSyncContent> Content;
    TSyncRegister<QString> Title;
    TSyncRegister<bool> Pinned;
    TSyncRegister<qint64> Order;
    TSyncRegister<TSyncHotkey> Hotkey;
    bool Deleted = false;
    // A clip is shown once its content has come, until it is deleted.
    bool Shown() const { return Content.Set && !Deleted; }
    bool operator==(const TSyncClipState &) const = default;
};

// What folding one record changed in a clip.
struct TSyncChange {
    bool Content = false, Title = false, Pinned = false, Order = false, Hotkey = false, Deleted = false;
    bool Any() const { return Content || Title || Pinned || Order || Hotkey || Deleted; }
};

// Folds a Set or Delete record that Device wrote into the clip's state. A
// record of another category than the clip's is refused (a clip belongs to
// the category it was made in): nothing changes.
TSyncChange FoldSyncRecord(TSyncClipState &Clip, const TSyncRecord &Record, const QString &Device);

// A deletion record.
TSyncRecord SyncDeletion(const QString &Category, const QString &Clip, TSyncStamp Stamp);

// Whether a Clear All's counts cover the clip.
bool SyncClearCovers(const QMap<QString, quint64> &Upto, const QString &ClipId);
// Two clearings of one category together: each device's greater count.
void MergeSyncClear(QMap<QString, quint64> &Into, const QMap<QString, quint64> &Upto);

// Display order within a category: pinned first, then the greater place,
// then the greater id, so that no two clips tie anywhere.
bool SyncShownBefore(const QString &IdA, const TSyncClipState &A, const QString &IdB, const TSyncClipState &B);

// The whole fold in memory: every clip and clearing that the records have
// named. What a machine's databases hold after applying the same records
// is this, clip by clip.
class TSyncHistory {
public:
    // Answers the clips the record changed (a Clear All may end many).
    QStringList Apply(const TSyncRecord &Record, const QString &Device);
    const QHash<QString, TSyncClipState> &Clips() const { return FClips; }
    const QMap<QString, quint64> Cleared(const QString &Category) const { return FCleared.value(Category); }
    // The shown clips of a category, in display order.
    QStringList Shown(const QString &Category) const;

private:
    QHash<QString, TSyncClipState> FClips;
    QHash<QString, QMap<QString, quint64>> FCleared;
};
