#pragma once

// Keeping the shared categories of this machine's history in step with the
// user's other machines, through a folder a file synchroniser shares
// between them (uSyncFolder.h). Each round publishes what changed here in
// the open category (its journal) and applies what the other machines
// wrote, in slices, so that the window never waits long for it.
//
// settings.ini:
//   [sync]
//   folder=/home/me/Sync/Stashwell     (absolute; empty: sharing is off)
//   categories=Default Category,Work   (the categories to share)
//   device=laptop                      (this machine's name; the host name)

#include "uSyncFolder.h"
#include "uSyncJournal.h"
#include "uSyncRecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TdmData;
class THistory;
class TSyncCategory;
class QTimer;
class QFileSystemWatcher;

struct TSyncSettings {
    QString Folder;
    QStringList Categories;
    QString Device;
    bool Enabled() const { return !Folder.trimmed().isEmpty() && !Categories.isEmpty(); }
    bool operator==(const TSyncSettings &) const = default;
};

// [sync] of settings.ini, the device's name defaulting to the host name
// (what of it can name a device).
TSyncSettings ReadSyncSettings(const QString &SettingsIniPath);
void WriteSyncSettings(const QString &SettingsIniPath, const TSyncSettings &Settings);
QString DefaultSyncDeviceName();

class TSyncEngine : public QObject {
public:
    TSyncEngine(THistory &History, const QString &DataDir, QObject *Parent = nullptr);
    ~TSyncEngine() override;

    // Starts sharing as the settings say, or stops it. A round runs every
    // RoundMs (and soon after a change here).
    void Configure(const TSyncSettings &Settings);
    const TSyncSettings &Settings() const { return FSettings; }
    bool Shares(const QString &Category) const;

    // One round now: publish, then apply within the time budget; answers
    // whether everything there was has been applied.
    bool Round();
    // A round, and the next ones soon after while it stops short.
    void RoundAndGoOn();
    // A round soon (a change was made here).
    void Soon();
    // Rounds until nothing is left to apply or publish (tests).
    void RoundsUntilIdle(int MaxRounds = 100000);

    // The open category was opened again (attach its journal), or is about
    // to be cleared (one record for the clearing, not one per clip).
    void CategoryOpened();
    void BeforeClearAll();

    // Something for the user, said once until it changes.
    std::function<void(const QString &)> OnProblem;
    // Clips of the open category changed by another machine.
    std::function<void()> OnChanged;

    static constexpr int RoundMs = 1000;
    // A slice of applying holds the window at most this long.
    static constexpr int SliceMs = 20;

private:
    void Tell(const QString &Text);
    bool Publish(qint64 Now);
    bool Receive(qint64 Now);
    // The category's data: the open one's, or a file opened for the slice.
    // The shared category's sync, on the open file or on one opened for the round.
    TSyncCategory *SyncFor(const QString &Category, TdmData **Data);
    void CloseOther();
    void CompactOutbox(const QSet<QString> &Deleted, qint64 Now);
    void LoadClock();
    void SaveClock();

    THistory &FHistory;
    QString FDataDir;
    TSyncSettings FSettings;
    std::unique_ptr<TSyncFolder> FFolder;
    std::unique_ptr<TSyncClock> FClock;
    std::unique_ptr<TSyncCategory> FOpen; // the open category's, when shared
    QTimer *FTimer = nullptr;
    QFileSystemWatcher *FWatcher = nullptr;
    QString FLastProblem;
    QSet<QString> FClockSaid;
    // The new files of the other machines, decoded in a thread of its own.
    struct TDecodeJob {
        QVector<TSyncFolder::TRaw> Raws;
        QVector<std::optional<TSyncFolder::TIncoming>> Decoded;
        QVector<TSyncFileError> Errors;
        std::atomic<bool> Done{false};
    };
    std::shared_ptr<TDecodeJob> FDecodeJob;
    std::thread FDecodeThread;
    void EndDecode();
    // The incoming segments being applied, and how far.
    QVector<TSyncFolder::TIncoming> FIncoming;
    qsizetype FSegment = 0, FRecord = 0;
    QSet<QString> FDeletedHere;
    // A category's file other than the open one, for the round.
    std::unique_ptr<TdmData> FOther;
    std::unique_ptr<TSyncCategory> FOtherSync;
    // Held while the open category's old clips are removed here.
    std::unique_ptr<TSyncJournal::TQuiet> FLocalOnly;
    bool FOpenChanged = false;
    bool FGoingOn = false;
    TSyncStamp FSavedClock = 0;
    QElapsedTimer FClockSaved;
};
