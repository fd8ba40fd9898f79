#pragma once

// What happens to each new clip: it is stored in the open category (with
// the automatic removal of old clips), or, while the store cannot take it (a
// full disk, a lock another program holds, a database that would not open),
// kept in memory in its order and stored as soon as the store can again. The
// user is told once when clips start to wait and once when they are stored;
// a line above the list says so for as long as they wait.

#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class QTimer;
class TdmData;
class TfrmMain;
struct TCapturedClip;

class TClipArrival : public QObject {
public:
    TClipArrival(TfrmMain &Main, TdmData &Data, QLabel &Notice);
    ~TClipArrival() override;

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

    TfrmMain &FMain;
    TdmData &FData;
    QLabel &FNotice;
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
