#pragma once

// What happens to each new clip: it is stored in the open category (with
// the automatic removal of old clips), or, while the store cannot take it (a
// full disk, a lock another program holds, a database that would not open),
// kept in memory in its order and stored as soon as the store can again. The
// user is told once when clips start to wait and once when they are stored;
// a notice says so for as long as they wait (the window shows it above the
// list).

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class TdmData;
struct TCapturedClip;

class TClipArrival : public QObject {
public:
    TClipArrival(QObject *Parent, TdmData &Data);
    ~TClipArrival() override;

    // Clips were stored: the views show them (called in a later turn of
    // the event loop for a copy, so that a burst is shown once).
    std::function<void()> OnStored;
    // Something to tell the user in a box; Problem for a warning.
    std::function<void(const QString &Text, bool Problem)> OnTell;
    // The notice changed (NoticeText).
    std::function<void()> OnNoticeChanged;
    // What the user should see while clips are not stored; empty when
    // they are.
    QString NoticeText() const { return FNoticeText; }

    // The automatic removal of old clips, as the settings say.
    void SetRetention(bool Enabled, int KeepLast);
    // settings.ini, for the size cap told when a copy is too large.
    void SetSettingsFile(const QString &File) { FSettingsFile = File; }

    void HandleNewClip(const TCapturedClip &Clip);

    // Stores the waiting clips, oldest first, as far as the store takes
    // them; answers whether none is left waiting. A long queue is stored in
    // portions of about PortionMs between the window's events.
    bool StoreWaitingClips();

    // Why the store cannot be written, when it was never opened (the
    // database of the default category would not open at start-up); empty
    // when it is open.
    void SetStoreProblem(const QString &Problem);

    int WaitingClips() const { return FWaiting.size(); }
    // The tries to store waiting clips that failed since clips began to wait.
    int FailedTries() const { return FFailedTries; }

    // Another program's copy was not read because a form of it is larger
    // than a clip may hold; the user is told the first time in a run.
    void CopyTooLarge(const QString &Form, qint64 Size);

    // Clips waiting at most, and their bytes at most; a clip beyond either
    // is lost and counted.
    static constexpr int MaxWaitingClips = 1000;
    static constexpr qint64 MaxWaitingBytes = 512LL * 1024 * 1024;
    static constexpr int RetryMs = 2000;
    static constexpr int PortionMs = 50;

private:
    void Store(const TCapturedClip &Clip);
    void Wait(const TCapturedClip &Clip, const QString &Problem, bool ATell = true);
    void UpdateNotice();
    void Tell(const QString &Text, bool Problem);
    void Stored();

    TdmData &FData;
    QString FNoticeText;
    QString FSettingsFile;
    bool FRetention = false;
    int FKeepLast = 0;
    QList<TCapturedClip> FWaiting;
    qint64 FWaitingBytes = 0;
    int FLost = 0;
    int FFailedTries = 0;
    QString FProblem;
    QString FStoreProblem;
    bool FToldProblem = false;
    bool FToldTooLarge = false;
    QTimer *FRetry = nullptr;
    bool FRefreshPosted = false;
};
