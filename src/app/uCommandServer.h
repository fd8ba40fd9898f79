#pragma once

// The running program's side of the instance socket: it reads the show
// request of a later start and the commands of the command line, hands each
// command to the executor, and writes its answer back.
//
// Only processes of the user that runs the program are heard: the socket
// lives in a folder of the user's alone, and besides, each connection's peer
// is asked for its user id before anything of it is read. Requests are taken
// one at a time, in the order they came: the next one is read only once the
// one before has been answered, so the executor never has two at once. All
// of it runs on the event loop, without ever waiting there.

#include "uCommandProtocol.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTimer;

using TCommandDone = std::function<void(TCommandReply)>;
// Carries out a command and calls Done with the answer, at once or later
// (a paste that waits for a timer), on the server's thread; the next command
// waits for it. Only the first call counts. Done may be called after the
// client went away, or the server did: the answer is dropped then. An error
// the executor raises before it answers is the answer, with status 1.
using TCommandExecutor = std::function<void(const TCommandRequest &Request, TCommandDone Done)>;

struct TCommandLimits {
    // The largest Input of a request (the capture's size cap); a request
    // that announces more is refused before anything more is read.
    qint64 MaxInputBytes = 128LL * 1024 * 1024;
    // A client that sends nothing for this long while its request is being
    // read, or reads nothing of its answer for this long, is dropped.
    int IdleTimeoutMs = 5000;
    // Connections held at once: the one served, those waiting their turn and
    // those whose answer is still going out. More are closed at once.
    int MaxClients = 32;
};

class TCommandServer : public QObject {
public:
    // Serves the connections Listening accepts from now on.
    explicit TCommandServer(QLocalServer *Listening, QObject *Parent = nullptr);
    ~TCommandServer() override;

    // Read when used, so they may be set or changed at any time.
    TCommandLimits FLimits;
    // A later start of the program asks to be shown.
    std::function<void()> FOnShowRequest;
    // Without one, a command is answered with status 1 and says so.
    TCommandExecutor FExecutor;

private:
    void Accept();
    void Gone(QLocalSocket *Socket);
    void ServeNext();
    void ReadTurn();
    void EndReading();
    void Execute(TCommandRequest Request);
    void Answer(QLocalSocket *Socket, const TCommandReply &Reply);
    void TurnDone();

    QLocalServer *FListening;
    // Every connection held: waiting, served, or with its answer going out.
    qsizetype FClients = 0;
    std::deque<QPointer<QLocalSocket>> FWaiting;
    // The client whose request is being read or carried out; null when it
    // went away during its command.
    QPointer<QLocalSocket> FTurn;
    // A turn runs from its first read to its answer.
    bool FBusy = false;
    bool FReading = false;
    QMetaObject::Connection FReadConnection;
    QByteArray FBuffer;
    QTimer *FIdle;
    // Counts the turns, so that an answer for a turn that is over is known.
    quint64 FTurnNumber = 0;
};
