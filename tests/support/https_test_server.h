#pragma once

// A real HTTPS server on 127.0.0.1 for the tests of the update check. It
// serves canned answers by path, in the ways a hostile or broken server
// answers: chunked, without a length, paced a few bytes at a time, never,
// or without end. Its certificates (tests/fixtures/tls) come from the
// tests' own authority, which only the tests trust.
//
// It runs on the thread that makes it: a client blocking in its local event
// loop on the same thread still gets its answers.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QTcpServer>

class QSslSocket;

namespace testsupport {

class HttpsTestServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers; // besides the framing ones
        QByteArray body;
        enum class Framing {
            Length,     // Content-Length
            Chunked,    // Transfer-Encoding: chunked, no length
            Close,      // no length: the body ends when the connection closes
            Endless,    // x bytes for ever, with declaredLength when >= 0
            Silent,     // the request is read and never answered
        } framing = Framing::Length;
        qint64 declaredLength = -1;
        // Sends the whole answer, head included, this many bytes at a time
        // with this pause between; 0: at once.
        int paceBytes = 0;
        int paceMs = 0;
    };
    enum class Identity {
        Server,    // 127.0.0.1, signed by the tests' authority
        WrongHost, // signed by the authority, for another host
        Stranger,  // 127.0.0.1, signed by an authority nobody trusts
        PlainHttp, // no TLS at all
    };

    explicit HttpsTestServer(Identity identity = Identity::Server);
    ~HttpsTestServer() override;

    // The authority that signed the server's certificate.
    static QList<QSslCertificate> authority();
    static QString authorityFile();

    void answer(const QByteArray &path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    void answer(const QByteArray &path, const QByteArray &body) { answer(path, Answer{.body = body}); }
    // "https://127.0.0.1:<port>" (or http for PlainHttp) followed by path.
    QString url(const QString &path = {}) const;

    // Each request as it arrived: the request line and headers, CR LF each.
    QList<QByteArray> requests;
    // How many connections were accepted.
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void onReadable(Connection &c);
    void respond(Connection &c, const QByteArray &path);
    void pump(Connection &c, bool tick = false);

    Identity m_identity;
    QHash<QByteArray, Answer> m_answers;
    QList<Connection *> m_connections;
};

} // namespace testsupport
