/*
 * Fetches HTTPS addresses into a byte array, a file or any device, following redirections by hand.
 * get loops over fetchOnce: it checks each target is HTTPS and counts redirections against the
 * limit. fetchOnce runs one request in a local event loop and streams the body to the sink,
 * bounded by size, idle time and deadline, with a progress handler. A failure raised inside the
 * loop's handlers is kept as one exception and rethrown after the loop ends. Each answer's length,
 * transfer encoding and whether its connection stays open are kept for the accessors.
 */
#include "qt_http_client.h"

#include "../error.h"
#include "../file_ops.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace platform {

QByteArray HttpClient::get(const QString &url)
{
    QByteArray bytes;
    // The buffer collects what the device-based get writes into bytes, so on failure the exception
    // leaves with nothing returned.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    get(url, buffer);
    return bytes;
}

void HttpClient::download(const QString &url, const QString &path)
{
    // A file that cannot be removed shows as the new one's failure to be made.
    removeFile(path);
    QFile file(path);
    // NewOnly makes the open fail if the path still exists, as when the removal above failed; the
    // file is readable and writable by its owner only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    try {
        get(url, file);
        // A write error still held in Qt's buffer shows here, with the path, instead of being lost
        // in close.
        if (!file.flush())
            throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        file.close();
    } catch (...) {
        file.close();
        removeFile(path);
        throw;
    }
}

namespace {

// Whether the address may be fetched at all: HTTPS to a named host.
void requireHttps(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw Error(QStringLiteral("Only HTTPS addresses are fetched, not \"%1\".")
                        .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
}

// Never more than this waits unread in a reply: past it Qt stops reading
// the socket until the body is taken.
constexpr qint64 ReplyBufferBytes = 256 * 1024;
constexpr int ProgressTickMs = 250;

} // namespace

QtHttpClient::QtHttpClient(QList<QSslCertificate> extraAuthorities)
    : m_extraAuthorities(std::move(extraAuthorities))
{
    // Redirections come back to get, which checks each target's scheme and counts them.
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // fetchOnce owns each reply through a unique_ptr, so the manager must not delete it too.
    m_manager.setAutoDeleteReplies(false);
    m_manager.setStrictTransportSecurityEnabled(false);
}

QtHttpClient::~QtHttpClient() = default;

void QtHttpClient::disconnect()
{
    // The next fetch opens a new connection instead of reusing a cached one.
    m_manager.clearConnectionCache();
    m_connected = false;
}

void QtHttpClient::get(const QString &address, QIODevice &sink)
{
    QUrl url(address, QUrl::StrictMode);
    // With m_maxRedirects 3, redirections 1 to 3 are followed and the fourth throws; with 0, the
    // first throws and names its target.
    for (int redirects = 0;; ++redirects) {
        requireHttps(url);
        const QUrl next = fetchOnce(url, sink);
        if (next.isEmpty())
            return;
        if (redirects >= m_maxRedirects)
            throw Error(m_maxRedirects == 0
                            ? QStringLiteral("The server redirected to \"%1\".").arg(next.toDisplayString())
                            : QStringLiteral("The server redirected more than %1 times.").arg(m_maxRedirects));
        // next is already resolved against url; requireHttps at the loop's top checks its host.
        if (next.scheme() != QLatin1String("https"))
            throw Error(QStringLiteral("A redirection to \"%1\" was refused: only HTTPS is used.")
                            .arg(next.toDisplayString(QUrl::RemoveUserInfo)));
        url = next;
    }
}

QUrl QtHttpClient::fetchOnce(const QUrl &url, QIODevice &sink)
{
    // Reset first, so the accessors describe this request even when it fails before any header.
    m_contentLength = -1;
    m_transferEncoding.clear();
    // Once the deadline timer has fired, every later fetch, a redirection's too, fails at once
    // until setDeadline is called again.
    if (m_deadlinePassed || m_deadline.hasExpired())
        throw Error(QStringLiteral("The server took too long to answer."));

    QNetworkRequest request(url);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toUtf8());
    // Bytes as sent: a compressed answer is not inflated past the size limit.
    request.setRawHeader("Accept-Encoding", "identity");
    // Qt would tell the user's languages otherwise.
    request.setRawHeader("Accept-Language", "*");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    if (!m_extraAuthorities.isEmpty())
        tls.addCaCertificates(m_extraAuthorities);
    request.setSslConfiguration(tls);

    const std::unique_ptr<QNetworkReply> reply(m_manager.get(request));
    reply->setReadBufferSize(ReplyBufferBytes);
    QEventLoop loop;
    std::exception_ptr failure;
    int status = 0;
    qint64 received = 0;
    bool draining = false;
    // Only the first failure is kept; the abort and any later error are dropped. Aborting ends the
    // reply, and quit leaves the loop.
    const auto fail = [&](std::exception_ptr e) {
        if (!failure)
            failure = std::move(e);
        reply->abort();
        loop.quit();
    };
    const auto failWith = [&](const QString &message) { fail(std::make_exception_ptr(Error(message))); };

    QTimer readTimer;
    readTimer.setSingleShot(true);
    QObject::connect(&readTimer, &QTimer::timeout, &loop, [&] {
        failWith(QStringLiteral("The server sent nothing for %1 seconds.").arg(m_readTimeoutMs / 1000.0));
    });
    const auto heardFromServer = [&] {
        if (m_readTimeoutMs > 0)
            readTimer.start(m_readTimeoutMs);
    };
    // Started before anything arrives, so a server that never answers also times out; a zero
    // timeout never starts it.
    heardFromServer();
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadlineTimer, &QTimer::timeout, &loop, [&] {
        m_deadlinePassed = true;
        failWith(QStringLiteral("The server took too long to answer."));
    });
    if (!m_deadline.isForever())
        deadlineTimer.start(std::max<qint64>(0, m_deadline.remainingTime()));

    const auto success = [&] { return status >= 200 && status < 300; };
    // Takes what has arrived. Not re-entered: a progress handler that
    // processes events may see more arrive, which waits for the next call.
    const auto drain = [&] {
        // Re-entry, or a failure already kept, returns at once; bytes left unread are taken by a
        // later readyRead or by the call after the loop.
        if (draining || failure)
            return;
        draining = true;
        while (!failure && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(ReplyBufferBytes);
            // Unkept bodies are still read, so the reply's bounded buffer empties and the answer
            // can end.
            if (!success())
                continue; // an error page or a redirection's body: not kept
            // Written as a subtraction so it cannot overflow when m_maxSize is the largest qint64.
            // With m_maxSize 1000, received 900 and a chunk of 200, 200 > 100 fails before
            // anything is written.
            if (chunk.size() > m_maxSize - received) {
                failWith(QStringLiteral("The answer is larger than %1 bytes.").arg(m_maxSize));
                break;
            }
            if (sink.write(chunk) != chunk.size()) {
                failWith(QStringLiteral("The answer cannot be written: %1").arg(sink.errorString()));
                break;
            }
            received += chunk.size();
            if (m_progress) {
                try {
                    m_progress(received);
                } catch (...) {
                    fail(std::current_exception());
                }
            }
        }
        draining = false;
    };

    // The handler also hears while nothing arrives, so that it can abort a
    // fetch that stalls.
    QTimer progressTimer;
    // The same guard as drain, so the handler is never re-entered, and a handler called from drain
    // is not called again from here.
    QObject::connect(&progressTimer, &QTimer::timeout, &loop, [&] {
        if (draining || failure)
            return;
        draining = true;
        try {
            m_progress(received);
        } catch (...) {
            fail(std::current_exception());
        }
        draining = false;
    });
    if (m_progress)
        progressTimer.start(ProgressTickMs);

    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        heardFromServer();
        // Known before the body arrives, so drain can tell whether to keep it.
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        m_contentLength = length.isValid() ? length.toLongLong() : -1;
        m_transferEncoding = QString::fromLatin1(reply->rawHeader("Transfer-Encoding"));
        m_connected = reply->rawHeader("Connection").toLower() != "close";
        // A declared length over the limit fails before any body is read; a chunked answer is
        // caught by drain instead.
        if (success() && m_contentLength > m_maxSize)
            failWith(QStringLiteral("The answer is larger than %1 bytes.").arg(m_maxSize));
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        heardFromServer();
        drain();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, heardFromServer);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An answer that has already finished would never emit finished again, and the loop would not
    // end.
    if (!reply->isFinished())
        loop.exec();
    // Takes bytes that arrived with the end of the reply, after the loop has quit.
    drain();
    if (failure) {
        m_connected = false;
        std::rethrow_exception(failure);
    }

    // Read again because metaDataChanged may never have fired, as when the request failed before
    // any header.
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) {
        // A relative Location is resolved against the current address. A 3xx without a usable
        // Location falls through and fails as a non-2xx answer.
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")), QUrl::StrictMode);
        if (location.isValid() && !location.isEmpty())
            return url.resolved(location);
    }
    if (reply->error() != QNetworkReply::NoError || !success()) {
        m_connected = false;
        if (status > 0)
            throw Error(QStringLiteral("The server answered %1 %2.")
                            .arg(status)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        throw Error(reply->errorString());
    }
    // An empty URL tells get that the body has been written and no redirection follows.
    return {};
}

} // namespace platform
