#pragma once

// The folder a file synchroniser (Syncthing) shares between a user's
// machines, as this machine uses it: an outbox of its own to write, named
// after the device, and the others' outboxes to read. Nothing is ever
// written by two machines, so the synchroniser never sees a conflict.
//
//   <folder>/<device>/instance            the writing installation's id
//   <folder>/<device>/<12 digits>.swsync  its segments (uSyncFile.h), 0600
//
// A segment is written under a temporary name, flushed and renamed, so a
// reader here never sees a part of it; one that arrives cut short from
// another machine is read once it is whole. The folder itself is never
// made: where it is missing (a drive not mounted), nothing is written into
// the mount point, and the changes wait.

#include "uSyncFile.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class TSyncFolder {
public:
    // StateFile: where this machine keeps its instance id and which of the
    // others' segments it has applied (in its own data folder, not shared).
    TSyncFolder(const QString &Folder, const QString &Device, const QString &StateFile);

    // Checks the folder and makes this device's outbox; answers why it
    // cannot be used, in a sentence for the user, or empty. Refused: a
    // missing folder, a file, a folder of another user or one that others
    // may write into, and an outbox another installation writes as this
    // device's name.
    QString Open();
    QString Folder() const { return FFolder; }
    QString OutboxPath() const;

    // --- This machine's outbox ---
    // Appends the records as new segments (cut at SyncSegmentTargetBytes).
    // Throws platform::Error when the disk does not take them; nothing
    // half-written is left.
    void Write(const QVector<TSyncRecord> &Records, qint64 NowMs);
    // Every segment of the outbox, read back (for compaction).
    QMap<quint64, QVector<TSyncRecord>> OwnSegments() const;
    // Writes the segment anew with these records (fewer: those of deleted
    // clips taken out), or removes it when none are left.
    void Rewrite(quint64 Segment, const QVector<TSyncRecord> &Records, qint64 NowMs);

    // --- The others' outboxes ---
    struct TIncoming {
        QString Device;
        quint64 Segment = 0;
        QByteArray Digest; // of the file, to note once it is applied
        QVector<TSyncRecord> Records;
    };
    // The segments of other machines that are new or changed since they
    // were applied, in order of device and segment; a segment that cannot
    // be read yet or at all is left out and said in Problems (once for a
    // damaged or newer file, and for one cut short only after it has stayed
    // so for IncompleteGraceMs).
    QVector<TIncoming> ReadNew(QStringList &Problems, qint64 NowMs);
    // The same in three steps, so that the decoding, the costly one, can be
    // done away from the window's thread: the new files' bytes; each
    // decoded (any thread); and what to say of one that cannot be read.
    struct TRaw {
        QString Device, Path;
        quint64 Segment = 0;
        QByteArray Digest, Bytes;
        qint64 ModifiedMs = 0;
    };
    QVector<TRaw> ReadNewBytes(QStringList &Problems);
    static std::optional<TIncoming> Decode(const TRaw &Raw, TSyncFileError *Error);
    QString Unreadable(const TRaw &Raw, const TSyncFileError &Error, qint64 NowMs);
    // The segment was applied: it is not read again unless it changes.
    void Applied(const TIncoming &Segment);
    static constexpr qint64 IncompleteGraceMs = 60 * 1000;

private:
    QString SegmentPath(const QString &Device, quint64 Segment) const;
    void SaveState() const;
    void WriteFileAtomically(const QString &Path, const QByteArray &Bytes) const;
    quint64 NextSegment() const;

    QString FFolder, FDevice, FStateFile, FInstance;
    // Device -> segment -> digest applied.
    QHash<QString, QMap<quint64, QByteArray>> FApplied;
    // Files already said to be unreadable, with their digest.
    QHash<QString, QByteArray> FSaid;
};
