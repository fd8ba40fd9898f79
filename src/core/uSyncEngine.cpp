/*
 * Keeps the shared categories in step through a folder that a file synchroniser copies between
 * machines, with the settings kept in the [sync] section of an ini file. TSyncEngine runs a round
 * every RoundMs, or 50 ms after a watched directory changes. A round first writes the open
 * category's journal to this machine's outbox as records, then applies other machines' records in
 * slices of about SliceMs. The new files are decoded on a worker thread before any of them is
 * applied. Records for a shared category that is not open go to a second data file, which is kept
 * between slices and closed once everything is applied. Deletions and clearings, whether made here
 * or received, then prune Set records from this machine's own outbox segments.
 */
#include "uSyncEngine.h"

#include "uData.h"
#include "uHistory.h"
#include "uSqlite.h"
#include "uSyncCategory.h"
#include "uUtils.h"

#include "translation.h"

#include "platform/error.h"
#include "platform/ini_file.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>

namespace {

// All three keys, folder, categories and device, live in this one ini section.
const QString Section = QStringLiteral("sync");

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Category names match without regard to case everywhere here, so "Work" in the settings and
// "work" in a record are one category.
bool SameCategory(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

QString DefaultSyncDeviceName()
{
    // Only the first label of the host name is kept, so "box.home" gives "box". Any character
    // other than a letter, digit, dot, underscore or dash then becomes "-", so "My PC" gives
    // "My-PC".
    QString name = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("-"));
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    // The result is cut to 64 characters. If it still fails IsSyncDeviceName, for example because
    // nothing was left after the leading characters were stripped, the fixed name "machine" is
    // used.
    return IsSyncDeviceName(name.left(64)) ? name.left(64) : QStringLiteral("machine");
}

TSyncSettings ReadSyncSettings(const QString &SettingsIniPath)
{
    const platform::IniFile ini(SettingsIniPath);
    TSyncSettings s;
    s.Folder = ini.readString(Section, QStringLiteral("folder"), QString()).trimmed();
    // Entries are trimmed and empty ones dropped, so " Work, ,Default " reads as ["Work",
    // "Default"].
    for (const QString &name : ini.readString(Section, QStringLiteral("categories"), QString()).split(QLatin1Char(',')))
        if (!name.trimmed().isEmpty())
            s.Categories.append(name.trimmed());
    s.Device = ini.readString(Section, QStringLiteral("device"), QString()).trimmed();
    // An unset or blank device name falls back to the host-derived one, so the returned settings
    // always carry a device name.
    if (s.Device.isEmpty())
        s.Device = DefaultSyncDeviceName();
    return s;
}

void WriteSyncSettings(const QString &SettingsIniPath, const TSyncSettings &Settings)
{
    platform::IniFile ini(SettingsIniPath);
    ini.writeString(Section, QStringLiteral("folder"), Settings.Folder);
    // The names are joined with bare commas. ReadSyncSettings trims and splits them again, so
    // names without surrounding spaces read back the same.
    ini.writeString(Section, QStringLiteral("categories"), Settings.Categories.join(QLatin1Char(',')));
    ini.writeString(Section, QStringLiteral("device"), Settings.Device);
    ini.save();
}

TSyncEngine::TSyncEngine(THistory &History, const QString &DataDir, QObject *Parent)
    : QObject(Parent), FHistory(History), FDataDir(DataDir)
{
    FTimer = new QTimer(this);
    FTimer->setInterval(RoundMs);
    // A file the synchroniser puts into an outbox is applied at once, not
    // at the next round.
    FWatcher = new QFileSystemWatcher(this);
    // Each change in a watched directory only asks for a round soon. Soon collapses a burst of
    // changes into one round.
    connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { Soon(); });
    connect(FTimer, &QTimer::timeout, this, [this] { RoundAndGoOn(); });
}

TSyncEngine::~TSyncEngine()
{
    // The decode thread is joined first, so nothing writes into the job any longer. Invalidating
    // FClockSaved lifts the one-second limit, so SaveClock writes the last stamp if it moved since
    // the last save.
    EndDecode();
    FClockSaved.invalidate();
    SaveClock();
    FLocalOnly.reset();
    CloseOther();
}

bool TSyncEngine::Shares(const QString &Category) const
{
    // While sharing is off there is no folder, and no category counts as shared, whatever the list
    // holds.
    if (!FFolder)
        return false;
    for (const QString &c : FSettings.Categories)
        if (SameCategory(c, Category))
            return true;
    return false;
}

void TSyncEngine::Configure(const TSyncSettings &Settings)
{
    // Nothing is done when the settings are unchanged and the folder's presence already matches
    // whether they are enabled. Otherwise every part of the previous setup is torn down before the
    // new one is built.
    if (Settings == FSettings && (FFolder != nullptr) == Settings.Enabled())
        return;
    FSettings = Settings;
    FTimer->stop();
    EndDecode();
    // Segments that are buffered but not yet passed to FFolder->Applied are dropped along with the
    // reading position.
    FIncoming.clear();
    FSegment = FRecord = 0;
    CloseOther();
    FOpen.reset();
    FFolder.reset();
    FLastProblem.clear();
    // Every watched directory is removed here; the first round under the new settings adds those
    // of the new folder.
    if (!FWatcher->directories().isEmpty())
        FWatcher->removePaths(FWatcher->directories());
    if (!Settings.Enabled())
        return;
    FFolder = std::make_unique<TSyncFolder>(Settings.Folder, Settings.Device, JoinPath(FDataDir, QStringLiteral("sync-state.json")));
    // The clock is built from this device's mark and then moved up to the saved value before
    // CategoryOpened can collect anything. The order keeps new stamps from falling below stamps
    // already issued.
    FClock = std::make_unique<TSyncClock>(SyncDeviceMark(Settings.Device));
    LoadClock();
    CategoryOpened();
    FTimer->start();
}

void TSyncEngine::LoadClock()
{
    QFile f(JoinPath(FDataDir, QStringLiteral("sync-clock")));
    if (f.open(QIODevice::ReadOnly))
        FClock->Restore(QString::fromLatin1(f.read(32)).trimmed().toULongLong());
}

void TSyncEngine::SaveClock()
{
    // Kept once it moved, at most once a second: a restart must not stamp
    // below what was stamped or seen.
    if (!FClock || FClock->Last() == FSavedClock || (FClockSaved.isValid() && FClockSaved.elapsed() < 1000))
        return;
    FClockSaved.start();
    FSavedClock = FClock->Last();
    // QSaveFile replaces the file only on commit, so an interruption leaves either the old value
    // or the new one.
    QSaveFile f(JoinPath(FDataDir, QStringLiteral("sync-clock")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(FClock->Last()) + '\n');
        f.commit();
    }
}

void TSyncEngine::CategoryOpened()
{
    // The previous sync object and the local-only hook are dropped first. Without this, the hook
    // could still refer to a TSyncCategory of a file that is no longer open.
    FOpen.reset();
    TdmData &data = FHistory.Data();
    data.OnLocalOnly = {};
    if (!FFolder || !data.FDConnection.isOpen())
        return;
    // A category that is not shared has its journal detached from the open file, through a
    // temporary TSyncJournal on the same connection.
    if (!Shares(FHistory.OpenCategory())) {
        TSyncJournal(data.FDConnection).Detach();
        return;
    }
    FOpen = std::make_unique<TSyncCategory>(data, FHistory.OpenCategory(), FSettings.Device);
    try {
        // If attaching throws, the problem is reported once and the open category stays unshared
        // until it is opened again.
        FOpen->Attach();
    } catch (const platform::Error &e) {
        Tell(e.message());
        FOpen.reset();
        return;
    }
    // Data calls this hook with true when it starts removing clips here only, and with false when
    // it is done. Holding a TQuiet on the journal for that span keeps those removals out of the
    // notes.
    data.OnLocalOnly = [this](bool Begin) {
        if (Begin && FOpen)
            FLocalOnly = std::make_unique<TSyncJournal::TQuiet>(FOpen->Journal());
        else
            FLocalOnly.reset();
    };
}

void TSyncEngine::BeforeClearAll()
{
    // The clearing is written to the journal as side work of the data module.
    if (FOpen)
        FHistory.Data().AsSideWork([this] { FOpen->Journal().NoteClear(); });
}

void TSyncEngine::Tell(const QString &Text)
{
    // A message that equals the last one reported is not repeated until a different one has been
    // reported in between.
    if (Text.isEmpty() || Text == FLastProblem)
        return;
    FLastProblem = Text;
    qWarning("Stashwell: %s", qPrintable(Text));
    if (OnProblem)
        OnProblem(Text);
}

bool TSyncEngine::Round()
{
    if (!FFolder)
        return true;
    // The folder is checked, and the outboxes to watch looked for, when a
    // round begins anew, not again for each slice of applying.
    if (FIncoming.isEmpty() && !FDecodeJob) {
        const QString problem = FFolder->Open();
        if (!problem.isEmpty()) {
            Tell(problem);
            return true;
        }
        QStringList watch{FFolder->Folder()};
        // The folder itself is watched so that a new machine's directory is noticed. Each
        // subdirectory with a valid device name other than this machine's is watched as an outbox.
        for (const QString &d : QDir(FFolder->Folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (d != FSettings.Device && IsSyncDeviceName(d))
                watch.append(FFolder->Folder() + QLatin1Char('/') + d);
        for (const QString &w : watch)
            if (!FWatcher->directories().contains(w))
                FWatcher->addPath(w);
    }
    // One timestamp serves the whole round, both for publishing and for the clock-ahead check.
    const qint64 now = NowMs();
    FOpenChanged = false;
    bool done = true;
    try {
        Publish(now);
        // Only Receive decides whether the round is done. If Publish throws, Receive is skipped
        // and done stays true.
        done = Receive(now);
    } catch (const platform::Error &e) {
        Tell(e.message());
    }
    SaveClock();
    // The other category's file survives a round that stops short, so the next slice reuses it
    // instead of reopening it.
    if (done)
        CloseOther();
    // FOpenChanged is set only by SyncFor handing out the open category's sync. OnChanged
    // therefore fires only when records touched the open category.
    if (FOpenChanged && OnChanged)
        OnChanged();

    return done;
}

void TSyncEngine::EndDecode()
{
    // Joining waits for the worker, and the reset drops the job. Receive copies the pointer before
    // calling this.
    if (FDecodeThread.joinable())
        FDecodeThread.join();
    FDecodeJob.reset();
}

void TSyncEngine::Soon()
{
    // FGoingOn lets at most one follow-up round be queued; further requests while it is pending
    // add nothing.
    if (FFolder && !FGoingOn) {
        FGoingOn = true;
        QTimer::singleShot(50, this, [this] {
            FGoingOn = false;
            RoundAndGoOn();
        });
    }
}

void TSyncEngine::RoundAndGoOn()
{
    // The next slice after the window's other events, until all is applied
    // (while files are decoded, a little later).
    if (!Round() && !FGoingOn) {
        FGoingOn = true;
        // While a decode is running, the next slice comes 10 ms later, so the thread is polled
        // without spinning. Otherwise it comes after the events already waiting.
        QTimer::singleShot(FDecodeJob ? 10 : 0, this, [this] {
            FGoingOn = false;
            RoundAndGoOn();
        });
    }
}

void TSyncEngine::RoundsUntilIdle(int MaxRounds)
{
    for (int i = 0; i < MaxRounds; ++i) {
        // The loop stops only after a complete round with nothing buffered, nothing decoding and
        // no journal note left to publish.
        if (Round() && FIncoming.isEmpty() && !FDecodeJob && (!FOpen || FOpen->Journal().Pending(1).isEmpty()))
            return;
        if (FDecodeJob && !FDecodeJob->Done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool TSyncEngine::Publish(qint64 Now)
{
    if (!FOpen)
        return true;
    QElapsedTimer slice;
    slice.start();
    TdmData &data = FHistory.Data();
    // Each pass collects up to the default 1000 notes, writes them to the outbox and marks them
    // published. The loop ends when a collection comes back empty or the slice's time is spent.
    for (;;) {
        qint64 last = 0;
        QVector<TSyncRecord> records;
        // Collecting runs in a data batch. On any exception the batch is aborted and the error is
        // passed on to Round.
        data.BeginBatch();
        try {
            records = FOpen->Collect(*FClock, Now, last);
            data.EndBatch();
        } catch (...) {
            data.AbortBatch();
            throw;
        }
        // Published is still called when no records came out, so notes that yield no record are
        // passed over rather than collected again.
        if (records.isEmpty()) {
            FOpen->Published(last);
            return true;
        }
        try {
            FFolder->Write(records, Now);
        } catch (const platform::Error &e) {
            // A full disk, a folder gone: the notes stay, and are written later.
            Tell(e.message() + QStringLiteral("\n\n") + TranslateText(QStringLiteral("The changes made here wait, and are shared once the sync folder takes them.")));
            return false;
        }
        // Notes are marked published only after the outbox write has succeeded, so a failed write
        // leaves them to be collected in a later round.
        FOpen->Published(last);
        QSet<QString> deleted;
        // Deleted clip ids are gathered, and each clearing is encoded as "clear:<device>:<count>",
        // the form CompactOutbox parses.
        for (const TSyncRecord &r : records)
            if (r.Op == TSyncRecord::Delete)
                deleted.insert(r.Clip);
            else if (r.Op == TSyncRecord::Clear)
                for (auto it = r.Upto.cbegin(); it != r.Upto.cend(); ++it)
                    deleted.insert(QStringLiteral("clear:") + it.key() + QLatin1Char(':') + QString::number(it.value()));
        if (!deleted.isEmpty())
            CompactOutbox(deleted, Now);
        // The budget is checked only after a whole batch, so a slice can overrun SliceMs by one
        // batch.
        if (slice.elapsed() > SliceMs)
            return false;
    }
}

void TSyncEngine::CloseOther()
{
    FOtherSync.reset();
    FOther.reset();
}

TSyncCategory *TSyncEngine::SyncFor(const QString &Category, TdmData **Data)
{
    // The open category uses the window's own data, so changes reach the list directly.
    if (FOpen && SameCategory(Category, FHistory.OpenCategory())) {
        *Data = &FHistory.Data();
        FOpenChanged = true;
        return FOpen.get();
    }
    // Only one other file is open at a time. A record for a third category closes the current one
    // and opens the new one. An exception from Attach reaches Receive's catch.
    if (!FOther || !SameCategory(FOther->CategoryName(), Category)) {
        CloseOther();
        FOther = std::make_unique<TdmData>();
        FOther->ChangeDatabase(Category);
        FOtherSync = std::make_unique<TSyncCategory>(*FOther, Category, FSettings.Device);
        FOtherSync->Attach();
    }
    *Data = FOther.get();
    return FOtherSync.get();
}

bool TSyncEngine::Receive(qint64 Now)
{
    // With nothing buffered there are two cases: a decode job exists and its results are taken
    // once it is done, or there is none and new bytes are read and handed to a new job.
    if (FIncoming.isEmpty()) {
        // Decoding a file (JSON, Base64) costs more than a slice: it is done
        // in a thread, and applied once it is.
        if (FDecodeJob) {
            if (!FDecodeJob->Done)
                return false;
            // The job is copied because EndDecode resets FDecodeJob.
            const std::shared_ptr<TDecodeJob> job = FDecodeJob;
            EndDecode();
            // Raws, Decoded and Errors share indices, because the worker appends one Decoded and
            // one Errors entry per raw. A file that failed to decode is reported through
            // FFolder->Unreadable.
            for (qsizetype i = 0; i < job->Raws.size(); ++i) {
                if (job->Decoded[i])
                    FIncoming.append(std::move(*job->Decoded[i]));
                else
                    Tell(FFolder->Unreadable(job->Raws[i], job->Errors[i], Now));
            }
            FSegment = FRecord = 0;
        } else {
            QStringList problems;
            auto job = std::make_shared<TDecodeJob>();
            job->Raws = FFolder->ReadNewBytes(problems);
            for (const QString &p : problems)
                Tell(p);
            if (job->Raws.isEmpty())
                return true;
            FDecodeJob = job;
            // The worker captures only the shared job. The main thread reads Decoded and Errors
            // only after Done is true and the thread has been joined.
            FDecodeThread = std::thread([job] {
                for (const TSyncFolder::TRaw &raw : job->Raws) {
                    // Damaged is the error reported if Decode leaves the error unchanged.
                    TSyncFileError error(TSyncFileError::Damaged, QString());
                    job->Decoded.append(TSyncFolder::Decode(raw, &error));
                    job->Errors.append(error);
                }
                job->Done = true;
            });
            return false;
        }
    }
    QElapsedTimer slice;
    slice.start();
    // Each slice is one transaction in each file it touches.
    TdmData *batch = nullptr;
    // A slice's commit waits for no disk; the segment's last one does,
    // before the segment is noted as applied.
    const auto endBatch = [&batch](bool Durable) {
        if (batch)
            batch->EndBatch(Durable);
        batch = nullptr;
    };
    try {
        while (FSegment < FIncoming.size()) {
            const TSyncFolder::TIncoming &segment = FIncoming[FSegment];
            while (FRecord < segment.Records.size()) {
                const TSyncRecord &r = segment.Records[FRecord++];
                // Every record's stamp is witnessed, even when its category is not shared here, so
                // that later stamps from this machine come after everything it has seen.
                FClock->Witness(r.Stamp);
                const qint64 ahead = syncstamp::Milliseconds(r.Stamp) - Now;
                // Anything more than 10 minutes ahead is reported once per device for the engine's
                // lifetime. For example, 7,200,000 ms ahead is shown as "2.0" hours.
                if (ahead > 10 * 60 * 1000 && !FClockSaid.contains(segment.Device)) {
                    FClockSaid.insert(segment.Device);
                    Tell(FillFormat(TranslateText(QStringLiteral("The clock of \"%s\" is %s hours ahead of this machine's. Its changes are kept, and changes made here after them still count as later; set its date and time right.")),
                                    {segment.Device, QString::number(double(ahead) / 3600000.0, 'f', 1)}));
                }
                QString category;
                // The category takes its spelling from the settings, which is the name used to
                // open its file.
                for (const QString &c : FSettings.Categories)
                    if (SameCategory(c, r.Category))
                        category = c;
                if (category.isEmpty())
                    continue; // not shared here
                TdmData *data = nullptr;
                TSyncCategory *sync = SyncFor(category, &data);
                // When a record targets a different file, the current batch is committed durably
                // and a new batch begins on the other file.
                if (data != batch) {
                    endBatch(true);
                    data->BeginBatch();
                    batch = data;
                }
                QStringList deleted;
                sync->Apply(
                    r, segment.Device,
                    [data](qint32 Mods, qint32 Vk, qint64 Except) {
                        // The hotkey check queries the items table of the record's own category
                        // file.
                        TSqliteQuery q(data->FDConnection, QStringLiteral("SELECT 1 FROM items WHERE hotkey_mods=:m AND "
                                                                          "hotkey_vk=:v AND id<>:i LIMIT 1"));
                        q.bindInt64(":m", Mods).bindInt64(":v", Vk).bindInt64(":i", Except).open();
                        return !q.eof();
                    },
                    &deleted);
                for (const QString &gid : deleted)
                    FDeletedHere.insert(gid);
                // When the slice runs out, its batch is committed without waiting for the disk.
                // FSegment and FRecord keep the place, so the next round resumes at the following
                // record.
                if (slice.elapsed() > SliceMs) {
                    endBatch(false);
                    return false;
                }
            }
            // A finished segment is committed durably before FFolder->Applied is told, so a
            // segment is never marked applied before its changes are stored.
            endBatch(true);
            FFolder->Applied(segment);
            ++FSegment;
            FRecord = 0;
        }
        endBatch(true);
    } catch (...) {
        // Undone: the segment is read again from its start, which applies
        // what it holds once more to the same effect.
        if (batch)
            batch->AbortBatch();
        FIncoming.clear();
        FSegment = FRecord = 0;
        throw;
    }
    FIncoming.clear();
    FSegment = 0;
    // Clips deleted by applied records leave this machine's outbox too, once the whole buffer is
    // applied.
    if (!FDeletedHere.isEmpty()) {
        CompactOutbox(FDeletedHere, Now);
        FDeletedHere.clear();
    }
    return true;
}

void TSyncEngine::CompactOutbox(const QSet<QString> &Deleted, qint64 Now)
{
    // Clearings are given as "clear:<device>:<count>": every clip of that
    // device up to the count.
    QMap<QString, quint64> cleared;
    // For each device the largest count is kept, so "clear:a:5" and "clear:a:9" give a→9. The
    // device is the text between the first two colons, and the count is everything after the
    // second colon.
    for (const QString &d : Deleted)
        if (d.startsWith(QLatin1String("clear:")))
            cleared[d.section(QLatin1Char(':'), 1, 1)] =
                std::max(cleared.value(d.section(QLatin1Char(':'), 1, 1)), d.section(QLatin1Char(':'), 2).toULongLong());
    const auto segments = FFolder->OwnSegments();
    for (auto it = segments.cbegin(); it != segments.cend(); ++it) {
        QVector<TSyncRecord> kept;
        // Only Set records are dropped, either because their clip is deleted or because a clearing
        // covers it. Delete and Clear records stay, so the other machines still receive them.
        for (const TSyncRecord &r : it.value())
            if (r.Op != TSyncRecord::Set || (!Deleted.contains(r.Clip) && !SyncClearCovers(cleared, r.Clip)))
                kept.append(r);
        // Only segments that lost a record are rewritten.
        if (kept.size() != it.value().size())
            FFolder->Rewrite(it.key(), kept, Now);
    }
}
