#pragma once

// The files of an outbox: each a segment of one machine's records, written
// whole under a temporary name and then renamed, never changed afterwards.
//
//   {"stashwell-sync":1,"device":"laptop","instance":"<32 hex>","segment":"7","written":"<ms>"}
//   {"op":"set","cat":"Default Category","clip":"laptop:42","t":"<stamp>","title":"...",...}
//   ...
//   {"end":N,"sha256":"<64 hex: the SHA-256 of every byte before this line>"}
//
// A line each, in UTF-8 JSON; bytes (raw HTML, RTF, images) in Base64;
// stamps, counts and places as decimal strings, which JSON's numbers cannot
// hold exactly. Everything in it comes from another machine: it is read as
// outside input, with bounded sizes and every field checked.

#include "uSyncRecord.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <stdexcept>

inline constexpr int SyncFormatVersion = 1;
// A segment is cut after this many bytes of records; a single record (a
// clip's content) may be larger, up to the record bound.
inline constexpr qint64 SyncSegmentTargetBytes = 32 * 1024 * 1024;
inline constexpr qint64 MaxSyncRecordBytes = qint64(384) * 1024 * 1024;
inline constexpr qint64 MaxSyncSegmentBytes = qint64(1024) * 1024 * 1024;
inline constexpr qsizetype MaxSyncTextChars = 256 * 1024 * 1024;
inline constexpr qsizetype MaxSyncTitleChars = 64 * 1024;
inline constexpr qsizetype MaxSyncCategoryChars = 255;
inline constexpr qsizetype MaxSyncUptoDevices = 4096;

struct TSyncSegment {
    QString Device;
    QString Instance; // 32 hex digits, new for each installation's outbox
    quint64 Segment = 0;
    qint64 WrittenMs = 0; // the writer's clock when it wrote the file
    QVector<TSyncRecord> Records;
};

class TSyncFileError : public std::runtime_error {
public:
    enum TKind {
        Incomplete, // cut short or changed: Syncthing may still be writing it
        Damaged,    // whole, but not what this program writes
        Newer,      // written by a newer version of the format
    };
    TSyncFileError(TKind Kind, const QString &Why) : std::runtime_error(Why.toStdString()), Kind(Kind), Why(Why) {}
    TKind Kind;
    QString Why;
};

QByteArray EncodeSyncSegment(const TSyncSegment &Segment);
// The bytes of one record's line, without its line end.
QByteArray EncodeSyncRecord(const TSyncRecord &Record);
// Throws TSyncFileError.
TSyncSegment DecodeSyncSegment(const QByteArray &Bytes);

// Category names as the history accepts them: 1 to 255 characters, none a
// control character, a slash or a backslash, not "." or "..".
bool IsSyncCategoryName(const QString &Name);
