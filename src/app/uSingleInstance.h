#pragma once

// One running program per data directory. The first start holds a lock
// in the data directory and listens on a local socket in the private
// runtime folder; a later start finds the lock held, asks the running
// program through the socket to show its window, and ends without touching
// anything else. The system lets go of the lock when a program ends in any
// way, so a killed program never blocks the next start. The same socket
// takes the commands of the command line (see TCommandServer).

#include "platform/instance_lock.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class TCommandServer;

class TSingleInstance : public QObject {
public:
    enum TStart { First, AnotherRuns };

    // RuntimeDir may be empty when there is no private runtime folder: the
    // lock still holds, but no later start can reach this one.
    TSingleInstance(const QString &DataDir, const QString &RuntimeDir, QObject *Parent = nullptr);
    ~TSingleInstance() override;

    // Takes the lock and listens (First), or asks the program that holds it
    // to show its window (AnotherRuns; unless ShowOther is false: a start
    // with the session leaves a running program as it is). A lock that
    // cannot be taken at all (an unwritable data directory) counts as
    // First, with a Problem.
    TStart Start(bool ShowOther = true);

    // Run on the event loop when a later start asks to be shown.
    std::function<void()> FOnShowRequest;

    // After First: what serves the commands of the command line, its
    // executor to be set; null when there is no socket to serve them on.
    // Its largest input is the capture's size cap of DataDir's settings.
    TCommandServer *CommandServer() const { return FCommands; }

    // After AnotherRuns: whether the running program got the request.
    bool Reached() const { return FReached; }
    // What keeps the guarantee or the socket from working, for the user;
    // empty when all is well.
    QString Problem() const { return FProblem; }

    // The socket of the program that uses DataDir.
    static QString SocketPath(const QString &DataDir, const QString &RuntimeDir);
    static QString LockPath(const QString &DataDir);

private:
    void Listen();
    void AskToShow();

    QString FDataDir, FRuntimeDir;
    platform::InstanceLock FLock;
    QLocalServer *FServer = nullptr;
    TCommandServer *FCommands = nullptr;
    bool FReached = false;
    QString FProblem;
};
