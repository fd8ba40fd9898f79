#include "uData.h"

#include "uSqlite.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

// Giving free pages back: in small steps while the program is idle, and, for
// a file of an earlier version, one rewrite on a connection of its own.

namespace {

// PRAGMA auto_vacuum's answer for a file that gives free pages back only when asked.
constexpr qint64 IncrementalVacuum = 2;

qint64 AutoVacuum(TSqliteConnection &C)
{
    // The pragma answers what the connection last read from the file's
    // header; another connection's rewrite is seen once it reads again.
    QueryScalar(C, QStringLiteral("PRAGMA schema_version"));
    return QueryScalar(C, QStringLiteral("PRAGMA auto_vacuum"));
}

} // namespace

bool TdmData::ConversionPending()
{
    return FDConnection.isOpen() && AutoVacuum(FDConnection) == 0;
}

void TdmData::ScheduleCompaction(int DelayMs)
{
    if (!FCompactTimer) {
        FCompactTimer = new QTimer(this);
        FCompactTimer->setSingleShot(true);
        connect(FCompactTimer, &QTimer::timeout, this, [this] { CompactionWork(); });
    }
    if (!FCompactTimer->isActive())
        FCompactTimer->start(DelayMs);
}

void TdmData::CompactionWork()
{
    if (!FDConnection.isOpen() || FConversion)
        return;
    // Only in a pause of the program's own writes and of the index's work.
    const qint64 quiet = FLastChange.isValid() ? FLastChange.elapsed() : CompactPauseMs;
    if (quiet < CompactPauseMs || FSearch.HasWork()) {
        FCompactTimer->start(quiet < CompactPauseMs ? int(CompactPauseMs - quiet) : CompactPauseMs);
        return;
    }
    try {
        if (ConversionPending()) {
            const qint64 wait = FConversionNotBefore - QDateTime::currentMSecsSinceEpoch();
            if (wait > 0)
                FCompactTimer->start(int(qMin<qint64>(wait, ConversionRetryMs)));
            else
                StartConversion();
            return;
        }
        // Steps wait for a long log to be folded in, as the index's work does.
        if (FoldLogInBackground() || CompactStep())
            FCompactTimer->start(CompactGapMs);
    } catch (const platform::Error &) {
        // Another process holds the file, or the disk is full: later.
        FCompactTimer->start(CompactPauseMs);
    }
}

bool TdmData::CompactStep(bool AnyShare)
{
    if (AutoVacuum(FDConnection) != IncrementalVacuum) {
        FCompacting = false;
        return false;
    }
    const qint64 free = QueryScalar(FDConnection, QStringLiteral("PRAGMA freelist_count"));
    if (!FCompacting && !AnyShare) {
        const qint64 pages = QueryScalar(FDConnection, QStringLiteral("PRAGMA page_count"));
        if (free < CompactMinFreePages || double(free) < CompactFreeShare * double(pages))
            return false;
        FCompacting = true;
    }
    if (free == 0) {
        FCompacting = false;
        return false;
    }
    // A lock another process holds is not waited for: the step comes later.
    // A step needs no sync of its own: one lost to a power cut moved no
    // clip, and the next clip's commit syncs it with itself.
    FDConnection.setBusyTimeout(0);
    FDConnection.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    auto restore = qScopeGuard([this] {
        FDConnection.setBusyTimeout(BusyTimeoutMs);
        try {
            FDConnection.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        } catch (const TSqliteError &) {
        }
    });
    QElapsedTimer step;
    step.start();
    FDConnection.exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(FCompactPages));
    // Steps of a few milliseconds, whatever the disk and the pages cost.
    const qint64 took = step.elapsed();
    if (took < 2)
        FCompactPages = qMin(FCompactPages * 2, 4096);
    else if (took > 6)
        FCompactPages = qMax(FCompactPages / 2, 8);
    if (QueryScalar(FDConnection, QStringLiteral("PRAGMA freelist_count")) > 0)
        return true;
    FCompacting = false;
    return false;
}

void TdmData::StartConversion()
{
    if (FConversion || !ConversionPending())
        return;
    auto job = std::make_shared<TConversionJob>();
    FConversion = job;
    FConversionThread = std::thread([this, job, path = FDConnection.path()] {
        job->Converted = ConvertFile(
            path, [job] { return job->Stop.load() && !job->Committed.load(); }, &job->Error, &job->Committed);
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                if (FConversion == job)
                    EndConversion(false);
            },
            Qt::QueuedConnection);
    });
}

void TdmData::StopConversion()
{
    // Once the rewrite is in, its thread only folds the log in, which
    // keeps no write of the window waiting.
    if (Converting())
        EndConversion(true);
}

void TdmData::EndConversion(bool Stop)
{
    if (!FConversion)
        return;
    if (Stop)
        FConversion->Stop = true;
    FConversionThread.join();
    const std::shared_ptr<TConversionJob> job = std::move(FConversion);
    FConversion.reset();
    // One the window's own writes stopped comes at the next idle moment; a
    // failed one (read-only, locked, a full disk) after a while.
    FConversionNotBefore = job->Converted || job->Stop ? 0 : QDateTime::currentMSecsSinceEpoch() + ConversionRetryMs;
    if (FDConnection.isOpen()) {
        ScheduleSearchWork();
        ScheduleCompaction(job->Converted || job->Stop ? CompactPauseMs : ConversionRetryMs);
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (StoreFreed && !FConversion)
                StoreFreed();
        },
        Qt::QueuedConnection);
}

bool TdmData::ConvertFile(const QString &APath, const std::function<bool()> &Stop, QString *Error,
                          std::atomic<bool> *Committed)
{
    try {
        TSqliteConnection c;
        // Stopped within a write wherever it is: the window waits for that.
        c.open(APath, TSqliteConnection::TOpenMode::Stoppable);
        // A passing lock is waited for briefly; a longer one means later.
        c.setBusyTimeout(250);
        c.exec(QString::fromLatin1(ConnectionSettings));
        // The log is folded in after the commit, not inside it (below).
        c.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
        c.stopWhen(Stop);
        // Rewritten whole in one transaction: a crash at any moment leaves
        // the file as it was before or as it is after.
        c.exec(QString::fromLatin1(CreateAgeIndex));
        c.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;"));
        if (Committed)
            *Committed = true;
        // The whole file went through the log: it is folded in here, else
        // the window's next commit would do it. Without the writers' lock:
        // the window writes meanwhile; the next scrub cuts the log.
        try {
            c.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        } catch (const TSqliteError &) {
        }
        return AutoVacuum(c) == IncrementalVacuum;
    } catch (const platform::Error &e) {
        if (Error)
            *Error = e.message();
        return false;
    }
}

bool TdmData::FinishCompaction()
{
    if (!FDConnection.isOpen())
        return false;
    EndConversion(false);
    if (ConversionPending()) {
        StartConversion();
        EndConversion(false);
        if (ConversionPending())
            return false;
    }
    FCompacting = true;
    try {
        while (CompactStep()) {
        }
    } catch (const platform::Error &) {
        return false;
    }
    return true;
}
