#include "uData.h"

#include "uSqlite.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

// The write-ahead log: folded into the file beside the window, and cut
// after deletions so that nothing of a deleted clip stays readable in it.

namespace {

// Folds the log into the file (Mode PASSIVE), and cuts it (TRUNCATE), not
// waiting for any lock; answers whether it was folded whole. A busy or
// locked file answers no: later.
bool FoldLog(TSqliteConnection &C, const char *Mode)
{
    TSqliteQuery q(C, QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(QLatin1String(Mode)));
    try {
        q.open();
    } catch (const TSqliteError &) {
        return false;
    }
    // busy, frames in the log, frames folded in
    return q.eof() || (q.field(0).asInt64() == 0 && q.field(1).asInt64() == q.field(2).asInt64());
}

// The same on a connection of its own, from another thread; a file deleted
// meanwhile is not made anew.
bool FoldLog(const QString &Path, const char *Mode)
{
    try {
        TSqliteConnection c;
        c.open(Path, TSqliteConnection::TOpenMode::Existing);
        c.setBusyTimeout(0);
        return FoldLog(c, Mode);
    } catch (const platform::Error &) {
        return false;
    }
}

} // namespace

bool TdmData::FoldLogInBackground()
{
    // Folding the log in syncs the file: in the commit that filled the log,
    // on the window's thread, that sync held the window up to 1 s on a busy
    // disk. Here it waits for nobody: a writer goes on meanwhile, and one
    // that finds the log folded whole starts it over.
    if (!FDConnection.isOpen())
        return false;
    if (FFolding && FFolding->load())
        return true;
    // A log folded once is not folded again before a commit adds to it (a
    // fold that failed is tried again then too).
    const qint64 frames = FDConnection.logFrames();
    if (frames < FoldLogFrames || frames == FFoldedFrames)
        return false;
    FFoldedFrames = frames;
    const QString path = FDConnection.path();
    auto folding = std::make_shared<std::atomic<bool>>(true);
    FFolding = folding;
    QThreadPool::globalInstance()->start([folding, path] {
        // Busy or gone: the next change asks again.
        FoldLog(path, "PASSIVE");
        *folding = false;
    });
    return true;
}

void TdmData::ScrubAfterPause()
{
    // The automatic removal's scrub: once the copies pause, and in a thread
    // (folding the log in and cutting it syncs the file, which after every
    // copy of a burst held the window up to a quarter of a second). Until
    // then the removed clips wait in the log, as behind a reader.
    const QString path = FDConnection.path();
    if (!FScrubsWaiting.contains(path))
        FScrubsWaiting.append(path);
    if (!FCutTimer) {
        FCutTimer = new QTimer(this);
        FCutTimer->setSingleShot(true);
        connect(FCutTimer, &QTimer::timeout, this, [this] { CutLogInBackground(); });
    }
    FCutTimer->start(SearchPauseMs);
}

void TdmData::CutLogInBackground()
{
    if (!FDConnection.isOpen()) {
        RetryScrubs();
        return;
    }
    if (FFolding && FFolding->load()) {
        FCutTimer->start(FoldWaitMs);
        return;
    }
    const QString path = FDConnection.path();
    auto folding = std::make_shared<std::atomic<bool>>(true);
    FFolding = folding;
    QThreadPool::globalInstance()->start([this, folding, path] {
        const bool cut = FoldLog(path, "TRUNCATE");
        // Told before the job ends: a closing file waits for the end, and
        // what is told to it once it is gone is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, path, cut] {
                if (cut)
                    FScrubsWaiting.removeAll(path);
                // Not cut (a reader, a change meanwhile): tried again as
                // after any deletion.
                if (!FScrubsWaiting.isEmpty() && (!FScrubTimer || !FScrubTimer->isActive()))
                    RetryScrubs();
            },
            Qt::QueuedConnection);
        *folding = false;
    });
}

void TdmData::EndFold()
{
    // A closed file is held by no connection of the program's: other
    // programs may take it at once. A fold waits for nobody, so it is short.
    while (FFolding && FFolding->load())
        QThread::msleep(1);
    FFolding.reset();
}

void TdmData::ScrubDeletedContent()
{
    if (FBatch) {
        FBatchScrub = true;
        return;
    }
    // A fold running in its thread would keep the log from being cut now.
    EndFold();
    const QString path = FDConnection.path();
    if (!FScrubsWaiting.contains(path))
        FScrubsWaiting.append(path);
    RetryScrubs();
}

bool TdmData::ScrubFile(const QString &Path)
{
    // Secure deletion zeroes the freed cells in the database, but the
    // write-ahead log still holds earlier images of those pages, and the
    // database file too until the log is folded in: fold it in and cut the
    // log to nothing. A reader in another process holds both; it is not
    // waited for here (the retries wait), so the user is not kept waiting.
    const bool open = FDConnection.isOpen() && FDConnection.path() == Path;
    TSqliteConnection own;
    TSqliteConnection &c = open ? FDConnection : own;
    if (!open) {
        if (!QFileInfo::exists(Path))
            return true; // deleted with its log, nothing left to scrub
        own.open(Path);
    }
    c.setBusyTimeout(0);
    auto restore = qScopeGuard([&] {
        if (open)
            c.setBusyTimeout(BusyTimeoutMs);
    });
    return FoldLog(c, "TRUNCATE");
}

bool TdmData::RetryScrubs()
{
    FScrubsWaiting.removeIf([this](const QString &path) {
        try {
            return ScrubFile(path);
        } catch (const platform::Error &) {
            return false;
        }
    });
    if (FScrubsWaiting.isEmpty()) {
        if (FScrubTimer)
            FScrubTimer->stop();
        return true;
    }
    if (!FScrubTimer) {
        FScrubTimer = new QTimer(this);
        FScrubTimer->setSingleShot(true);
        connect(FScrubTimer, &QTimer::timeout, this, [this] { RetryScrubs(); });
    }
    FScrubTimer->start(ScrubRetryMs);
    return false;
}
