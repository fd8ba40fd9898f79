#include "uSyncRecord.h"

#include <QCryptographicHash>
#include <QRegularExpression>

TSyncStamp TSyncClock::Now(qint64 WallMs)
{
    const TSyncStamp wall = (TSyncStamp(std::max<qint64>(WallMs, 0)) << syncstamp::MillisecondShift) | FMark;
    TSyncStamp next;
    if ((wall & ~quint64(0xFFFFF)) > (FLast & ~quint64(0xFFFFF)))
        next = wall;
    else
        // Within the millisecond of the last stamp (or behind it): the
        // counter goes on; past its end, the next millisecond.
        next = ((FLast & ~quint64(0xFF)) + 0x100) | FMark;
    FLast = std::min(next, syncstamp::Max);
    return FLast;
}

void TSyncClock::Witness(TSyncStamp Seen)
{
    FLast = std::max(FLast, std::min(Seen, syncstamp::Max));
}

quint8 SyncDeviceMark(const QString &Device)
{
    return quint8(QCryptographicHash::hash(Device.toUtf8(), QCryptographicHash::Sha256).at(0));
}

bool IsSyncDeviceName(const QString &Name)
{
    // Not beginning with '.': the synchroniser's own folders (.stfolder,
    // .stversions) are no machine's.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
    return name.match(Name).hasMatch();
}

bool ParseSyncClipId(const QString &Id, QString *Device, quint64 *Count)
{
    static const QRegularExpression id(QStringLiteral("^([A-Za-z0-9][A-Za-z0-9._-]{0,63}):([1-9][0-9]{0,17})$"));
    const QRegularExpressionMatch m = id.match(Id);
    if (!m.hasMatch())
        return false;
    if (Device)
        *Device = m.captured(1);
    if (Count)
        *Count = m.captured(2).toULongLong();
    return true;
}

QString SyncClipId(const QString &Device, quint64 Count)
{
    return Device + QLatin1Char(':') + QString::number(Count);
}
