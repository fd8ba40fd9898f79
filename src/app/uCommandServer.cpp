#include "uCommandServer.h"

#include "platform/error.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

#include <algorithm>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the socket's buffer holds of an answer's output at most.
constexpr qsizetype AnswerPieceBytes = 1024 * 1024;

// What Qt reads ahead of a client that is not being served: enough for a
// show request, nothing that adds up over many clients.
constexpr qint64 WaitingReadBytes = 64;
// The most a head takes: a command's magic line and its length.
constexpr qint64 HeadReadBytes = 28;

bool FromThisUser(QLocalSocket *Socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(Socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && size == sizeof peer && peer.uid == ::geteuid();
}

void Drop(QLocalSocket *Socket)
{
    Socket->abort();
    Socket->deleteLater();
}

} // namespace

TCommandServer::TCommandServer(QLocalServer *Listening, QObject *Parent)
    : QObject(Parent), FListening(Listening), FIdle(new QTimer(this))
{
    FIdle->setSingleShot(true);
    connect(FIdle, &QTimer::timeout, this, [this] {
        // Sent nothing, or too little, for too long: the next one's turn.
        QLocalSocket *socket = FTurn;
        EndReading();
        if (socket)
            Drop(socket);
        TurnDone();
    });
    connect(FListening, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TCommandServer::~TCommandServer() = default;

void TCommandServer::Accept()
{
    while (QLocalSocket *socket = FListening->nextPendingConnection()) {
        // Another user's process (the socket's folder keeps them out, but a
        // folder's mode can be changed) is closed without a word: nothing
        // of its request is read, and it learns nothing of this program.
        if (!FromThisUser(socket) || FClients >= FLimits.MaxClients) {
            Drop(socket);
            continue;
        }
        socket->setParent(this);
        socket->setReadBufferSize(WaitingReadBytes);
        ++FClients;
        connect(socket, &QObject::destroyed, this, [this] { --FClients; });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Gone(socket); });
        FWaiting.push_back(socket);
    }
    ServeNext();
}

void TCommandServer::Gone(QLocalSocket *Socket)
{
    if (Socket == FTurn && FReading) {
        ReadTurn(); // what it sent before it went may be a whole request
        return;
    }
    // A waiting client's last bytes (a show request's) wait for its turn.
    if (std::find(FWaiting.begin(), FWaiting.end(), Socket) == FWaiting.end())
        Socket->deleteLater();
}

void TCommandServer::ServeNext()
{
    if (FBusy)
        return;
    while (!FWaiting.empty()) {
        const QPointer<QLocalSocket> socket = FWaiting.front();
        FWaiting.pop_front();
        if (!socket)
            continue;
        FBusy = true;
        FReading = true;
        FTurn = socket;
        ++FTurnNumber;
        FBuffer.clear();
        socket->setReadBufferSize(0);
        FReadConnection = connect(socket, &QIODevice::readyRead, this, [this] { ReadTurn(); });
        FIdle->start(FLimits.IdleTimeoutMs);
        ReadTurn();
        return;
    }
}

void TCommandServer::ReadTurn()
{
    if (!FReading || !FTurn)
        return;
    QLocalSocket *socket = FTurn;
    const qsizetype before = FBuffer.size();
    for (;;) {
        const TRequestHead head = ReadRequestHead(FBuffer, FLimits.MaxInputBytes);
        qint64 wanted = 0;
        switch (head.Kind) {
        case TRequestHead::NeedMore:
            wanted = HeadReadBytes - FBuffer.size();
            break;
        case TRequestHead::Show:
            EndReading();
            socket->disconnectFromServer();
            socket->deleteLater();
            if (FOnShowRequest)
                FOnShowRequest();
            TurnDone();
            return;
        case TRequestHead::Refused:
            EndReading();
            Answer(socket, {1, {}, QStringLiteral("refused a request: ") + head.Problem});
            TurnDone();
            return;
        case TRequestHead::Command:
            wanted = head.HeadBytes + head.BodyBytes - FBuffer.size();
            if (wanted == 0) {
                EndReading();
                QString problem;
                std::optional<TCommandRequest> request =
                    DecodeRequestBody(QByteArrayView(FBuffer).sliced(head.HeadBytes), FLimits.MaxInputBytes, &problem);
                FBuffer = QByteArray();
                if (request) {
                    Execute(std::move(*request));
                } else {
                    Answer(socket, {2, {}, QStringLiteral("refused a request: ") + problem});
                    TurnDone();
                }
                return;
            }
            break;
        }
        // No more than has come: read() sets aside all it is asked for.
        const QByteArray chunk = socket->read(std::min(wanted, socket->bytesAvailable()));
        if (chunk.isEmpty())
            break;
        FBuffer += chunk;
    }
    if (FBuffer.size() > before)
        FIdle->start(FLimits.IdleTimeoutMs);
    if (socket->state() != QLocalSocket::ConnectedState) {
        // Went away in the middle of its request.
        EndReading();
        Drop(socket);
        TurnDone();
    }
}

void TCommandServer::EndReading()
{
    FReading = false;
    FIdle->stop();
    disconnect(FReadConnection);
    if (FTurn)
        FTurn->setReadBufferSize(WaitingReadBytes);
}

void TCommandServer::Execute(TCommandRequest Request)
{
    if (!FExecutor) {
        Answer(FTurn, {1, {}, QStringLiteral("the running Stashwell takes no commands")});
        TurnDone();
        return;
    }
    const QPointer<TCommandServer> self(this);
    const quint64 turn = FTurnNumber;
    // Only the first answer of the turn in progress counts.
    const TCommandDone done = [self, turn](TCommandReply Reply) {
        if (!self || self->FTurnNumber != turn || !self->FBusy)
            return;
        self->Answer(self->FTurn, Reply);
        self->TurnDone();
    };
    // A command that fails is answered with the failure, and the next one
    // is served.
    try {
        FExecutor(Request, done);
    } catch (const platform::Error &e) {
        done({1, {}, e.message()});
    } catch (const std::exception &e) {
        done({1, {}, QString::fromLocal8Bit(e.what())});
    }
}

void TCommandServer::Answer(QLocalSocket *Socket, const TCommandReply &Reply)
{
    if (!Socket)
        return; // went away meanwhile
    if (Socket->state() != QLocalSocket::ConnectedState) {
        Socket->deleteLater();
        return;
    }
    // The answer goes out while the next client is served; a client that
    // stops reading it is dropped.
    auto *idle = new QTimer(Socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, Socket, [Socket] { Drop(Socket); });
    connect(Socket, &QLocalSocket::bytesWritten, idle, [this, idle] { idle->start(FLimits.IdleTimeoutMs); });
    idle->start(FLimits.IdleTimeoutMs);
    Socket->write(EncodeReplyHead(Reply));
    // The output goes into the socket's buffer a piece at a time, as the
    // client takes it: copying a listing of a long history into it at once
    // stopped the window for a tenth of a second and more.
    auto sent = std::make_shared<qsizetype>(0);
    const QByteArray out = Reply.Out;
    const auto feed = [Socket, out, sent] {
        while (*sent < out.size() && Socket->bytesToWrite() < AnswerPieceBytes) {
            const qsizetype n = qMin<qsizetype>(AnswerPieceBytes, out.size() - *sent);
            Socket->write(out.constData() + *sent, n);
            *sent += n;
        }
        if (*sent == out.size()) {
            *sent = out.size() + 1; // once
            Socket->disconnectFromServer();
        }
    };
    connect(Socket, &QLocalSocket::bytesWritten, Socket, feed);
    feed();
}

void TCommandServer::TurnDone()
{
    if (!FBusy)
        return;
    if (FReading)
        EndReading();
    FBusy = false;
    FTurn = nullptr;
    FBuffer = QByteArray();
    // Never within the command's Done: the next request is read from the
    // event loop.
    QTimer::singleShot(0, this, [this] { ServeNext(); });
}
