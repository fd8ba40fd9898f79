#pragma once

// What machines that share a history tell each other: records of changes to
// clips, each stamped by a hybrid logical clock, written by one machine into
// its own outbox and read by the others (uSyncFile.h), and folded into one
// state that every machine reaches alike (uSyncMerge.h).
//
// A clip's identity is global: the name of the machine that first stored it
// and that machine's count, "laptop:42". Its content, title, pin, place and
// hotkey are registers of their own: the write with the greatest stamp
// (then device name) wins each. A deletion wins over everything, for good.
// Clear All deletes, in its category, every clip whose count its machine had
// seen from each other machine, so that a copy it did not know of stays.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// A hybrid logical clock stamp: milliseconds since the epoch above bit 20, a
// counter in bits 8 to 19 for changes within one millisecond, and in the low
// 8 bits a mark of the device, so that two machines' stamps rarely tie. The
// order of writes is (stamp, device) and never ties.
using TSyncStamp = quint64;

namespace syncstamp {
inline constexpr int MillisecondShift = 20;
inline constexpr quint64 CounterMask = 0xFFF00;
inline constexpr TSyncStamp Max = (quint64(1) << 62) - 1;
inline qint64 Milliseconds(TSyncStamp s) { return qint64(s >> MillisecondShift); }
} // namespace syncstamp

// A machine's hybrid logical clock. Now() is never below a stamp seen
// (Witness), so a change made after reading another machine's comes after
// it even when this clock is behind; it never goes backwards.
class TSyncClock {
public:
    explicit TSyncClock(quint8 DeviceMark) : FMark(DeviceMark) {}
    TSyncStamp Now(qint64 WallMs);
    void Witness(TSyncStamp Seen);
    TSyncStamp Last() const { return FLast; }
    void Restore(TSyncStamp Last) { FLast = std::max(FLast, Last); }

private:
    quint8 FMark;
    TSyncStamp FLast = 0;
};

// The device's mark: the low 8 bits of a stamp.
quint8 SyncDeviceMark(const QString &Device);

struct TSyncContent {
    qint32 Kind = 0;
    QString Text, Html, Rtf, Files, ImageRawFormat, CreatedAt;
    QByteArray HtmlRaw, RtfRaw, Image, ImageRaw;
    bool operator==(const TSyncContent &) const = default;
};

struct TSyncHotkey {
    qint32 Modifiers = 0, VirtualKey = 0; // 0, 0: none
    QString Text;
    bool operator==(const TSyncHotkey &) const = default;
};

struct TSyncRecord {
    enum TOp { Set, Delete, Clear };
    TOp Op = Set;
    QString Category;
    QString Clip; // "device:count"; empty for Clear
    TSyncStamp Stamp = 0;
    // Set: the registers it writes.
    std::optional<TSyncContent> Content;
    std::optional<QString> Title;
    std::optional<bool> Pinned;
    std::optional<qint64> Order; // greater is higher in the list
    std::optional<TSyncHotkey> Hotkey;
    // Clear: for each device, the greatest count the clearing machine had.
    QMap<QString, quint64> Upto;
    bool operator==(const TSyncRecord &) const = default;
};

// Device names: 1 to 64 of letters, digits, '.', '_' and '-', beginning
// with a letter or digit. A clip id is such a name, ':' and a count from 1.
bool IsSyncDeviceName(const QString &Name);
bool ParseSyncClipId(const QString &Id, QString *Device = nullptr, quint64 *Count = nullptr);
QString SyncClipId(const QString &Device, quint64 Count);
