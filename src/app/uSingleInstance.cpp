/*
 * Keeps one running program per data directory. Start tries the lock: when another program holds
 * it, AskToShow connects to that program's socket and sends a show request; otherwise Listen opens
 * the socket and hands its connections to a TCommandServer. Both sides get the socket's path from
 * the same two folders through SocketPath, so a later start finds the first one's socket with
 * nothing else shared. No failure here stops a start: it is left in FProblem as a sentence for the
 * user.
 */
#include "uSingleInstance.h"

#include "uClipboardUtils.h"
#include "uCommandServer.h"
#include "uUtils.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

constexpr char SocketPrefix[] = "instance-";
constexpr int SocketKeyChars = 16;
// The name is 9 characters of prefix and 16 of key, 25 bytes in all; the build stops if that ever
// outgrows PrivateTempNameMaxBytes.
static_assert(sizeof SocketPrefix - 1 + SocketKeyChars <= PrivateTempNameMaxBytes);
// How long a later start keeps trying while the first one is still starting.
constexpr int ReachTimeoutMs = 3000;

} // namespace

TSingleInstance::TSingleInstance(const QString &DataDir, const QString &RuntimeDir, QObject *Parent)
    : QObject(Parent), FDataDir(DataDir), FRuntimeDir(RuntimeDir)
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::LockPath(const QString &DataDir)
{
    return JoinPath(DataDir, QStringLiteral(".stashwell.lock"));
}

QString TSingleInstance::SocketPath(const QString &DataDir, const QString &RuntimeDir)
{
    // One socket per data directory, however the directory is reached.
    const QString canonical = QDir(DataDir).canonicalPath();
    // A directory that does not exist has no canonical path, so its path is hashed as given. Only
    // the first 16 of the 40 hex digits of the SHA-1 are kept.
    const QByteArray key = QCryptographicHash::hash((canonical.isEmpty() ? DataDir : canonical).toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex()
                               .left(SocketKeyChars);
    return JoinPath(RuntimeDir, QString::fromLatin1(SocketPrefix) + QString::fromLatin1(key));
}

TSingleInstance::TStart TSingleInstance::Start(bool ShowOther)
{
    const QString lock = LockPath(FDataDir);
    switch (FLock.tryLock(lock)) {
    case platform::InstanceLock::HeldByAnother:
        if (ShowOther)
            AskToShow();
        else
            FReached = true;
        return AnotherRuns;
    case platform::InstanceLock::Failed:
        FProblem = QStringLiteral("Cannot lock %1 (%2); another start would not notice this one.")
                       .arg(QDir::toNativeSeparators(lock), FLock.errorText());
        break;
    case platform::InstanceLock::Locked:
        break;
    }
    // A lock that failed still listens, so this start takes commands even though a later start
    // would not notice it.
    Listen();
    return First;
}

void TSingleInstance::Listen()
{
    if (FRuntimeDir.isEmpty()) {
        if (FProblem.isEmpty())
            FProblem = QStringLiteral("There is no private runtime folder; a later start cannot show this window.");
        return;
    }
    const QString path = SocketPath(FDataDir, FRuntimeDir);
    // The lock is ours: whatever has the socket's name is left from a
    // program that ended (a socket, or anything else put there).
    QLocalServer::removeServer(path);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(path)) {
        FProblem = QStringLiteral("Cannot listen on %1 (%2); a later start cannot show this window.")
                       .arg(QDir::toNativeSeparators(path), FServer->errorString());
        delete FServer;
        FServer = nullptr;
        return;
    }
    FCommands = new TCommandServer(FServer, this);
    FCommands->FLimits.MaxInputBytes = MaxClipFormatBytes(JoinPath(FDataDir, QStringLiteral("settings.ini")));
    // The lambda reads FOnShowRequest only when a request comes, so it may be set after Start.
    FCommands->FOnShowRequest = [this] {
        if (FOnShowRequest)
            FOnShowRequest();
    };
}

void TSingleInstance::AskToShow()
{
    if (!QFileInfo(FRuntimeDir).isDir()) {
        FProblem = QStringLiteral("There is no private runtime folder to reach the running program through.");
        return;
    }
    const QString path = SocketPath(FDataDir, FRuntimeDir);
    // Each round waits up to 500 ms to connect and 1000 ms to write, then 50 ms before the next.
    // Where a connect fails at once, as before the first start listens, rounds follow about every
    // 50 ms until the 3 s are spent.
    const QDeadlineTimer deadline(ReachTimeoutMs);
    QString error;
    // The first start may hold the lock a moment before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(EncodeShowRequest());
            // Reached means the request's bytes were written, not that the running program acted
            // on them.
            FReached = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (FReached)
                return;
        }
        error = socket.errorString();
        QThread::msleep(50);
    }
    FProblem = QStringLiteral("Cannot reach the running program through %1 (%2).")
                   .arg(QDir::toNativeSeparators(path), error);
}
