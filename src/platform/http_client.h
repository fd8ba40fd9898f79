#pragma once

// A blocking HTTP client for the version check and the update download. A
// fetch blocks its caller but keeps the interface alive: window messages
// are processed while it waits, so a dialog paints and its buttons work.
//
// Only HTTPS is spoken, with the peer's certificate and host name verified;
// a redirection to any other scheme is refused. Every failure (no network,
// a refused certificate, a time-out, a status other than 2xx, an answer over
// the size limit, an error raised by the progress handler) ends the fetch
// with an exception: platform::Error for the client's own, or whatever the
// progress handler threw.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

namespace platform {

class HttpClient {
public:
    // Called with the number of body bytes received so far, as they arrive
    // and a few times a second while none do. Throwing from it aborts the
    // fetch, and the fetch rethrows what it threw.
    using ProgressHandler = std::function<void(qint64 bytesSoFar)>;

    virtual ~HttpClient() = default;

    virtual void setUserAgent(const QString &agent) = 0;
    // How many redirections a fetch follows; beyond that, or with 0, a
    // redirection is an error.
    virtual void setMaxRedirects(int count) = 0;
    // The longest wait for the next bytes (connecting included); 0: none.
    virtual void setReadTimeout(int ms) = 0;
    // When every fetch of this client must have ended, whatever it does
    // meanwhile; QDeadlineTimer::Forever by default.
    virtual void setDeadline(QDeadlineTimer deadline) = 0;
    // The largest body a fetch accepts: a declared length over it is refused
    // at once, and a body that grows past it is cut off with an error.
    virtual void setMaxSize(qint64 bytes) = 0;
    virtual void setProgressHandler(ProgressHandler handler) = 0;

    // Fetches the URL and writes the body to sink (open for writing). Only
    // the final answer's body is written.
    virtual void get(const QString &url, QIODevice &sink) = 0;
    // Fetches the URL into memory.
    QByteArray get(const QString &url);
    // Fetches the URL into a new file at path that only the user can read
    // and write, in place of any file there. A fetch that fails or is
    // refused, however (the progress handler's exception included), leaves
    // no file at path, and no part of an earlier one.
    void download(const QString &url, const QString &path);

    // Of the current or last answer: the declared Content-Length (-1 when
    // none) and the Transfer-Encoding header as sent (empty when none).
    virtual qint64 responseContentLength() const = 0;
    virtual QString responseTransferEncoding() const = 0;

    // Whether a connection to the server is held open for the next fetch,
    // and closing it.
    virtual bool connected() const = 0;
    virtual void disconnect() = 0;
};

// Makes the clients; chosen once by the program entry.
class HttpClients {
public:
    virtual ~HttpClients() = default;
    virtual std::unique_ptr<HttpClient> create() = 0;
};

} // namespace platform
