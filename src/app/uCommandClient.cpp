/*
 * Carries a command of the command line to the running program over its local socket and passes
 * the answer on, or falls back to the offline runner. RunCommand checks the command, reads the
 * input of a command that takes one (bounded by the capture cap), and hands the request to
 * SendCommand. SendCommand connects, writes the encoded request in pieces, reads the reply head
 * until ReadReplyHead stops asking for more, and then streams exactly the head's OutBytes to the
 * sink. Only after the head is decoded is any output passed on, so the sink never sees the head's
 * own bytes.
 */
#include "uCommandClient.h"

#include "uClipboardUtils.h"
#include "uSingleInstance.h"
#include "uUtils.h"

#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A large input goes out in pieces, without a second copy in the socket.
constexpr qint64 WritePieceBytes = 1024 * 1024;

// Every failure carries exit status 1.
TCommandSent Failure(const QString &Why)
{
    return {TCommandSent::Failed, 1, Why};
}

// Why the answer stopped: the program went away, or kept silent.
TCommandSent Silence(const QLocalSocket &Socket, bool Started)
{
    // A socket still connected after the wait means the program kept silent; otherwise it closed.
    // Started tells whether the answer's head had already arrived when it stopped.
    if (Socket.state() == QLocalSocket::ConnectedState)
        return Failure(QStringLiteral("Stashwell did not answer"));
    return Failure(Started ? QStringLiteral("Stashwell closed the connection before it finished answering")
                           : QStringLiteral("Stashwell closed the connection without answering"));
}

// Waits for more of the answer; false when none comes.
bool AwaitAnswer(QLocalSocket &Socket, int IdleMs)
{
    // Buffered bytes are used without waiting. The second check covers a wait that fails because
    // the connection closed after its last bytes had come.
    return Socket.bytesAvailable() > 0 || Socket.waitForReadyRead(IdleMs) || Socket.bytesAvailable() > 0;
}

// Reads all of In, or no value when it holds more than Max bytes.
std::optional<QByteArray> ReadAtMost(FILE *In, qint64 Max, QString *Problem)
{
    QByteArray bytes;
    char piece[65536];
    for (;;) {
        const size_t n = std::fread(piece, 1, sizeof piece, In);
        if (n > 0) {
            // The size is checked before appending, so the buffer never grows past Max. With Max
            // 10 MiB, an input of 10 MiB plus 1 byte gives no value.
            if (bytes.size() + qint64(n) > Max)
                return std::nullopt;
            bytes.append(piece, qsizetype(n));
        }
        // A short read means end of file or an error; ferror tells them apart, and the bytes read
        // so far are returned in both cases.
        if (n < sizeof piece) {
            if (std::ferror(In))
                *Problem = QString::fromLocal8Bit(std::strerror(errno));
            return bytes;
        }
    }
}

} // namespace

TCommandSent SendCommand(const QString &SocketPath, const TCommandRequest &Request, const TOutputSink &Out,
                         const TCommandClientTimeouts &Timeouts)
{
    QLocalSocket socket;
    socket.connectToServer(SocketPath);
    // ConnectionRefused counts as not running, so a stale socket file leads to the offline path
    // rather than an error.
    if (!socket.waitForConnected(Timeouts.ConnectMs)) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError: // a socket left by a program that ended
            return {TCommandSent::NotRunning, 1, QStringLiteral("Stashwell is not running")};
        case QLocalSocket::SocketTimeoutError:
            return Failure(QStringLiteral("Stashwell did not answer"));
        default:
            return Failure(QStringLiteral("cannot reach Stashwell through %1: %2").arg(SocketPath, socket.errorString()));
        }
    }

    // A program that refuses the request answers and closes before it has
    // all of it: its answer is read all the same.
    const QByteArray request = EncodeRequest(Request);
    for (qint64 sent = 0; sent < request.size() && socket.state() == QLocalSocket::ConnectedState;) {
        // At most WritePieceBytes are handed to Qt at a time. The inner loop drains the buffer
        // before the next piece, so no more than 1 MiB of the request is held twice.
        const qint64 written = socket.write(request.constData() + sent, std::min(WritePieceBytes, request.size() - sent));
        if (written < 0)
            break;
        sent += written;
        while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
            if (!socket.waitForBytesWritten(Timeouts.IdleMs)) {
                // A timeout with no answer waiting is silence. A closed connection or an answer
                // already waiting breaks out instead, to read what the program said.
                if (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
                    return Failure(QStringLiteral("Stashwell did not answer"));
                break;
            }
        }
    }

    QByteArray head;
    TReplyHead reply;
    for (;;) {
        reply = ReadReplyHead(head);
        if (reply.Kind != TReplyHead::NeedMore)
            break;
        if (!AwaitAnswer(socket, Timeouts.IdleMs))
            return Silence(socket, false);
        // The head is built up across reads. Its last read may carry output bytes as well.
        head += socket.readAll();
    }
    if (reply.Kind == TReplyHead::Refused)
        return Failure(QStringLiteral("Stashwell's answer cannot be read: ") + reply.Problem);

    qint64 left = reply.OutBytes;
    // The bytes read past the head are output. With a 20-byte head, 100 bytes read and OutBytes
    // 50, 80 bytes are early, and only the first 50 go to Out.
    const QByteArrayView early = QByteArrayView(head).sliced(reply.HeadBytes);
    if (!early.isEmpty()) {
        const QByteArrayView piece = early.first(std::min(left, early.size()));
        Out(piece);
        left -= piece.size();
    }
    while (left > 0) {
        if (!AwaitAnswer(socket, Timeouts.IdleMs))
            return Silence(socket, true);
        // No more than has come: read() sets aside all it is asked for.
        const QByteArray piece = socket.read(std::min(left, socket.bytesAvailable()));
        Out(piece);
        left -= piece.size();
    }
    return {TCommandSent::Answered, reply.Status, reply.Error};
}

int RunCommand(const TCommandLine &CommandLine, const QString &DataDir, const QString &RuntimeDir,
               const TOfflineRunner &Offline, FILE *In, FILE *Out, FILE *Err, const TCommandClientTimeouts &Timeouts)
{
    // Each error line is flushed at once, so it appears in order with output already written.
    const auto say = [Err](const QString &Line) {
        std::fprintf(Err, "stashwell: %s\n", Line.toLocal8Bit().constData());
        std::fflush(Err);
    };
    const auto print = [Out](QByteArrayView Piece) { std::fwrite(Piece.data(), 1, size_t(Piece.size()), Out); };

    TCommandRequest request = CommandLine.Request;
    const TCommandSyntax *syntax = FindCommandSyntax(request.Command);
    // An unknown command exits with 2, the usage status, before any input is read.
    if (!syntax) {
        say(QStringLiteral("unknown command '%1'").arg(request.Command));
        return 2;
    }
    if (syntax->ReadsInput) {
        const QString settings = JoinPath(DataDir, QStringLiteral("settings.ini"));
        const qint64 cap = MaxClipFormatBytes(settings);
        QString problem;
        std::optional<QByteArray> input = ReadAtMost(In, cap, &problem);
        if (!input) {
            // The limit is shown in whole MiB by integer division, so a cap under 1 MiB reads as
            // 0.
            say(QStringLiteral("standard input holds more than %1 MiB, the most a clip may have ([capture] "
                               "maxformatmib in %2); nothing was added")
                    .arg(cap / (1024 * 1024))
                    .arg(settings));
            return 1;
        }
        if (!problem.isEmpty()) {
            say(QStringLiteral("cannot read standard input: %1; nothing was added").arg(problem));
            return 1;
        }
        if (input->isEmpty()) {
            say(QStringLiteral("standard input is empty: nothing to add"));
            return 1;
        }
        request.Input = std::move(*input);
    }

    // Starting as NotRunning lets an empty RuntimeDir skip the socket and go straight to the
    // offline runner.
    TCommandSent sent{TCommandSent::NotRunning, 1, {}};
    if (!RuntimeDir.isEmpty())
        sent = SendCommand(TSingleInstance::SocketPath(DataDir, RuntimeDir), request, print, Timeouts);
    switch (sent.Outcome) {
    case TCommandSent::Answered:
        break;
    case TCommandSent::Failed:
        // Out is flushed before the error line, so any partial output comes first.
        std::fflush(Out);
        say(sent.Error);
        return 1;
    case TCommandSent::NotRunning:
        // A runner that gives no value, or no runner at all, means the command needs the program.
        if (const std::optional<TCommandReply> reply = Offline ? Offline(request) : std::nullopt) {
            print(reply->Out);
            sent = {TCommandSent::Answered, reply->Status, reply->Error};
            break;
        }
        say(QStringLiteral("Stashwell is not running"));
        return 1;
    }
    std::fflush(Out);
    // An answered command can still carry an error line, for example the paste-by-hand notice, and
    // that line does not change its status.
    if (!sent.Error.isEmpty())
        say(sent.Error);
    return sent.Status;
}
