/*
 * Serves canned HTTP answers over TLS or plain TCP on a loopback port that the system picks. Each
 * accepted socket gets a Connection record. Incoming bytes collect in its input buffer until a
 * blank line ends a request head. respond then builds the status line, headers and body into the
 * output buffer, and pump writes that buffer out: in paced slices on timer ticks, or in bulk while
 * the queued bytes stay under a cap. The server owns every Connection and deletes them only in its
 * destructor.
 */
#include "https_test_server.h"

#include "test_support.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace testsupport {

namespace {

// Cap on the bytes queued in the socket, plain and encrypted together, before pump stops writing.
// This keeps an endless body from growing memory; each bytesWritten signal tops the queue up
// again.
constexpr qint64 InFlightBytes = 256 * 1024;

QByteArray fixture(const char *name)
{
    return readFixture(QStringLiteral("tls/") + QString::fromLatin1(name));
}

} // namespace

struct HttpsTestServer::Connection {
    QTcpSocket *socket = nullptr; // a QSslSocket unless plain
    QByteArray in;
    QByteArray out;
    // Set by Endless framing; pump then makes 'x' filler in blocks of up to 64 KiB instead of
    // taking body bytes.
    bool endless = false;
    qint64 endlessLeft = -1; // bytes still to send of an endless body; -1: no end
    // Set by Close framing: pump disconnects once the whole answer has been written.
    bool closeWhenSent = false;
    int paceBytes = 0;
    // Owned by the connection; it is replaced when a later paced answer arrives and deleted in the
    // destructor.
    QTimer *paceTimer = nullptr;
};

HttpsTestServer::HttpsTestServer(Identity identity) : m_identity(identity)
{
    // Port 0 lets the system choose a free port; url() reads it back through serverPort().
    listen(QHostAddress::LocalHost, 0);
}

HttpsTestServer::~HttpsTestServer()
{
    close();
    for (Connection *c : m_connections) {
        // Signals are cut first so nothing emitted during abort reaches the lambdas that capture c
        // while it is being deleted.
        c->socket->disconnect();
        c->socket->abort();
        delete c->paceTimer;
        delete c->socket;
        delete c;
    }
}

QList<QSslCertificate> HttpsTestServer::authority()
{
    return QSslCertificate::fromData(fixture("ca.pem"));
}

QString HttpsTestServer::authorityFile()
{
    return fixturePath(QStringLiteral("tls/ca.pem"));
}

QString HttpsTestServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_identity == Identity::PlainHttp ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(serverPort())
        .arg(path);
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    ++connections;
    auto *c = new Connection;
    m_connections.append(c);
    if (m_identity == Identity::PlainHttp) {
        c->socket = new QTcpSocket;
        c->socket->setSocketDescriptor(descriptor);
    } else {
        // Picks the certificate and key pair by identity, e.g. WrongHost loads tls/wrong-host.pem
        // and tls/wrong-host.key.
        const char *name = m_identity == Identity::WrongHost ? "wrong-host" : m_identity == Identity::Stranger ? "stranger"
                                                                                                               : "server";
        auto *ssl = new QSslSocket;
        c->socket = ssl;
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(QSslCertificate(fixture(QByteArray(name).append(".pem").constData())));
        ssl->setPrivateKey(QSslKey(fixture(QByteArray(name).append(".key").constData()), QSsl::Ec));
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Encrypted bytes still queued count toward pump's in-flight total, so their draining must
        // also call pump.
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this, c] { pump(*c); });
        ssl->startServerEncryption();
    }
    QObject::connect(c->socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(*c); });
    QObject::connect(c->socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(*c); });
}

void HttpsTestServer::onReadable(Connection &c)
{
    c.in += c.socket->readAll();
    for (;;) {
        // A request head ends at the first empty line. Bodies are not parsed, so any bytes after
        // the head are read as the start of the next head.
        const qsizetype end = c.in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Keeps the last header's CR LF but drops the blank line: "GET / HTTP/1.1\r\nHost:
        // x\r\n\r\n" is stored as "GET / HTTP/1.1\r\nHost: x\r\n".
        const QByteArray head = c.in.left(end + 2);
        c.in.remove(0, end + 4);
        requests.append(head);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // The second word of the request line is the path; if it is missing, value(1) gives an
        // empty array, which is looked up like any other path.
        respond(c, requestLine.value(1));
    }
}

void HttpsTestServer::respond(Connection &c, const QByteArray &path)
{
    // Paths with no registered answer get a 404 with Content-Length framing.
    const Answer a = m_answers.value(path, Answer{.status = 404, .reason = "Not Found", .body = "no such file"});
    // The request is still recorded, but nothing is written and the connection stays open.
    if (a.framing == Answer::Framing::Silent)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason + "\r\n";
    for (const auto &[name, value] : a.headers)
        head += name + ": " + value + "\r\n";
    QByteArray body;
    switch (a.framing) {
    case Answer::Framing::Length:
        head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        body = a.body;
        break;
    case Answer::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        // Splits the body into 7-byte chunks with hex sizes, e.g. a 10-byte body becomes "7\r\n" +
        // 7 bytes + "\r\n3\r\n" + 3 bytes + "\r\n0\r\n\r\n".
        for (qsizetype at = 0; at < a.body.size(); at += 7) {
            const QByteArray piece = a.body.mid(at, 7);
            body += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        body += "0\r\n\r\n";
        break;
    case Answer::Framing::Close:
        head += "Connection: close\r\n";
        body = a.body;
        c.closeWhenSent = true;
        break;
    case Answer::Framing::Endless:
        // With a declared length, pump sends exactly that many bytes and then closes. Without one,
        // the client is told the body ends at close, and pump never runs out.
        if (a.declaredLength >= 0)
            head += "Content-Length: " + QByteArray::number(a.declaredLength) + "\r\n";
        else
            head += "Connection: close\r\n";
        c.endless = true;
        c.endlessLeft = a.declaredLength;
        break;
    case Answer::Framing::Silent:
        break;
    }
    // Appended rather than assigned, so answers to pipelined requests queue in order.
    c.out += head + "\r\n" + body;
    c.paceBytes = a.paceBytes;
    if (a.paceBytes > 0) {
        delete c.paceTimer;
        c.paceTimer = new QTimer;
        c.paceTimer->setInterval(a.paceMs);
        // Captures c by reference; a Connection stays alive until the server's destructor.
        QObject::connect(c.paceTimer, &QTimer::timeout, this, [this, &c] { pump(c, true); });
        c.paceTimer->start();
    }
    pump(c);
}

// Keeps the socket fed: paced, a few bytes per tick; else as much as is
// in flight without piling up memory.
void HttpsTestServer::pump(Connection &c, bool tick)
{
    if (c.socket->state() != QAbstractSocket::ConnectedState)
        return;
    auto *ssl = qobject_cast<QSslSocket *>(c.socket);
    // Nothing is written until the TLS handshake has finished.
    if (ssl && !ssl->isEncrypted())
        return;
    const auto inFlight = [&] { return c.socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
    const auto refill = [&] {
        if (c.out.isEmpty() && c.endless && c.endlessLeft != 0) {
            // An endlessLeft of -1 gives 64 KiB blocks for ever; 100000 left gives 65536, then
            // 34464, then stops at 0.
            const qint64 n = c.endlessLeft < 0 ? 64 * 1024 : std::min<qint64>(c.endlessLeft, 64 * 1024);
            c.out = QByteArray(n, 'x');
            if (c.endlessLeft > 0)
                c.endlessLeft -= n;
        }
    };
    if (c.paceBytes > 0) {
        // While pacing, only timer ticks write, so bytesWritten signals cannot speed the answer
        // up.
        if (!tick)
            return;
        refill();
        c.socket->write(c.out.left(c.paceBytes));
        c.out.remove(0, c.paceBytes);
    } else {
        // Writes until at least 256 KiB is queued; the next bytesWritten or encryptedBytesWritten
        // resumes the loop.
        while (inFlight() < InFlightBytes) {
            refill();
            if (c.out.isEmpty())
                break;
            c.socket->write(c.out);
            c.out.clear();
        }
    }
    // Refills before checking, so an endless body still owed bytes never looks finished.
    refill();
    if (c.out.isEmpty() && !(c.endless && c.endlessLeft != 0)) {
        if (c.paceTimer)
            c.paceTimer->stop();
        // Close and Endless answers end by disconnecting; an Endless answer without a length never
        // gets here.
        if (c.closeWhenSent || c.endless)
            c.socket->disconnectFromHost();
    }
}

} // namespace testsupport
