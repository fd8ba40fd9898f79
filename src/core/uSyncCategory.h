#pragma once

// One shared category's file and the records of the sharing: this machine's
// changes in it collected from its journal as records, and other machines'
// records applied to it through the data module's own operations, so that
// the list, the filter's index and the scrub of deleted content follow as
// for a change made here.
//
// Beside the clips, the file holds each shared clip's global id and the
// state of its registers (sync_state), and the counts of the clearings
// applied (sync_meta). A clip whose content has not come yet is a state
// without a clip; a deleted clip's state stays, without content, so that
// nothing brings it back.

#include "uSyncJournal.h"
#include "uSyncMerge.h"

#include <QString>
#include <QVector>

#include <functional>

class TdmData;

class TSyncCategory {
public:
    TSyncCategory(TdmData &Data, const QString &Category, const QString &Device);

    // Makes the tables and the journal's triggers; after every opening.
    void Attach();
    TSyncJournal &Journal() { return FJournal; }

    // This machine's changes since the last publication, as records stamped
    // by Clock, at most Limit notes of the journal; LastSeq is the last
    // note they cover. Clips made before the category was shared are
    // published first, oldest first.
    QVector<TSyncRecord> Collect(TSyncClock &Clock, qint64 NowMs, qint64 &LastSeq, int Limit = 1000);
    // The records were written to the outbox.
    void Published(qint64 LastSeq);

    // Whether a combination is held by a clip of this category other than
    // the one given.
    using THotkeyTaken = std::function<bool(qint32 Modifiers, qint32 VirtualKey, qint64 ExceptId)>;
    // Applies another machine's record; answers the ids of the clips it
    // deleted (their content is to leave this machine's outbox too), and
    // whether anything changed.
    bool Apply(const TSyncRecord &Record, const QString &FromDevice, const THotkeyTaken &HotkeyTaken,
               QStringList *Deleted = nullptr);

    // The clip's global id, empty when it has none (yet).
    QString GlobalId(qint64 Id);
    // The local id of a global one, 0 when the clip is not here.
    qint64 LocalId(const QString &GlobalId);

private:
    struct TState {
        QString Gid;
        qint64 Id = 0;
        TSyncClipState Clip;
    };
    bool Load(const QString &Gid, TState &State);
    bool LoadById(qint64 Id, TState &State);
    void Save(const TState &State);
    QString Meta(const QString &Key) const;
    void SetMeta(const QString &Key, const QString &Value);
    // The records of a clip of this machine, whole, stamped now.
    TSyncRecord WholeClip(qint64 Id, TState &State, TSyncStamp Stamp, bool IsNew);
    // A clip made here before a crash in the middle of applying, that has
    // no global id yet: the one with this content and creation time.
    qint64 FindOrphan(const TSyncContent &Content);
    QMap<QString, quint64> Cleared() const;

    TdmData &FData;
    QString FCategory, FDevice;
    TSyncJournal FJournal;
    bool FSharedAll = false;
};
