#pragma once

// The HTTP client over QtNetwork: each fetch runs a local event loop until
// its answer has ended, so the interface keeps painting meanwhile.

#include "../http_client.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <limits>

class QNetworkReply;
class QUrl;

namespace platform {

class QtHttpClient : public HttpClient {
public:
    // extraAuthorities are trusted beside the system's trust store; the
    // program passes none.
    explicit QtHttpClient(QList<QSslCertificate> extraAuthorities = {});
    ~QtHttpClient() override;

    void setUserAgent(const QString &agent) override { m_userAgent = agent; }
    void setMaxRedirects(int count) override { m_maxRedirects = count; }
    void setReadTimeout(int ms) override { m_readTimeoutMs = ms; }
    void setDeadline(QDeadlineTimer deadline) override
    {
        m_deadline = deadline;
        m_deadlinePassed = false;
    }
    void setMaxSize(qint64 bytes) override { m_maxSize = bytes; }
    void setProgressHandler(ProgressHandler handler) override { m_progress = std::move(handler); }

    using HttpClient::get;
    void get(const QString &url, QIODevice &sink) override;

    qint64 responseContentLength() const override { return m_contentLength; }
    QString responseTransferEncoding() const override { return m_transferEncoding; }
    bool connected() const override { return m_connected; }
    void disconnect() override;

private:
    // One request, no redirection followed; answers the redirection's
    // target, or an empty URL when the body was written to sink.
    QUrl fetchOnce(const QUrl &url, QIODevice &sink);

    QNetworkAccessManager m_manager;
    QList<QSslCertificate> m_extraAuthorities;
    QString m_userAgent;
    int m_maxRedirects = 0;
    int m_readTimeoutMs = 0;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    bool m_deadlinePassed = false; // its timer fired, however early
    qint64 m_maxSize = std::numeric_limits<qint64>::max();
    ProgressHandler m_progress;
    qint64 m_contentLength = -1;
    QString m_transferEncoding;
    bool m_connected = false;
};

class QtHttpClients : public HttpClients {
public:
    explicit QtHttpClients(QList<QSslCertificate> extraAuthorities = {})
        : m_extraAuthorities(std::move(extraAuthorities))
    {
    }
    std::unique_ptr<HttpClient> create() override
    {
        return std::make_unique<QtHttpClient>(m_extraAuthorities);
    }

private:
    QList<QSslCertificate> m_extraAuthorities;
};

} // namespace platform
