// The HTTP client against a real HTTPS server on 127.0.0.1: what it fetches,
// and everything a hostile or broken server or network can do to it.

#include "https_test_server.h"
#include "test_support.h"

#include "platform/error.h"
#include "platform/qt/qt_http_client.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>

using testsupport::HttpsTestServer;
using Answer = HttpsTestServer::Answer;

namespace {

// Tests the Qt HTTP client against a local HttpsTestServer, one server per test, whose answers are
// set per path and which records requests and connections. The fixture's client() makes a client
// that trusts the test server's authority, with a fixed user agent, at most 10 redirects and a
// read time-out of 10000. Each test sets up answers, fetches into memory, a device or a downloaded
// file, and then checks the body, the reported headers, the errors caught by testsupport::errorOf,
// and what reached the server. Aborted is the exception a progress handler throws, and the tests
// expect it to come out of get and download unchanged. The tests cover framing, redirects, refused
// servers, error statuses, size limits, time-outs and deadlines, and how downloads replace and
// clean up files.
struct Aborted {};

class HttpClientTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::HttpClient> client()
    {
        auto c = platform::QtHttpClients(HttpsTestServer::authority()).create();
        c->setUserAgent(QStringLiteral("Mozilla/4.0 (compatible; MyApp)"));
        c->setMaxRedirects(10);
        c->setReadTimeout(10000);
        return c;
    }
    HttpsTestServer server;
};

TEST_F(HttpClientTest, FetchesIntoMemoryWithTheUserAgentAndKeepsTheConnection)
{
    // The 7-byte body "25/24\r\n" is matched by a Content-Length of 7 and no transfer encoding.
    server.answer("/v", "25/24\r\n");
    auto c = client();
    EXPECT_EQ(c->get(server.url(QStringLiteral("/v"))), QByteArray("25/24\r\n"));
    EXPECT_EQ(c->responseContentLength(), 7);
    EXPECT_EQ(c->responseTransferEncoding(), QString());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(server.requests[0].startsWith("GET /v HTTP/1.1\r\n"));
    EXPECT_TRUE(server.requests[0].contains("\r\nUser-Agent: Mozilla/4.0 (compatible; MyApp)\r\n"));
    EXPECT_FALSE(server.requests[0].toLower().contains("cookie"));
    EXPECT_TRUE(server.requests[0].contains("\r\nAccept-Language: *\r\n")) << "the request tells the user's languages";

    // After a length-framed answer the connection stays open, so the second fetch reuses it and
    // the server counts just one connection.
    EXPECT_TRUE(c->connected());
    EXPECT_EQ(c->get(server.url(QStringLiteral("/v"))), QByteArray("25/24\r\n"));
    EXPECT_EQ(server.connections, 1) << "the second fetch did not reuse the connection";
    c->disconnect();
    EXPECT_FALSE(c->connected());
}

TEST_F(HttpClientTest, ReadsEveryFramingAndReportsItsHeaders)
{
    // The empty line inside the body must survive every framing intact.
    const QByteArray body = "line one\r\n\r\nline three, long enough for several chunks\r\n";
    struct Case {
        Answer::Framing framing;
        qint64 length;
        QString encoding;
        bool connectedAfter;
    } cases[] = {
        {Answer::Framing::Length, body.size(), QString(), true},
        {Answer::Framing::Chunked, -1, QStringLiteral("chunked"), true},
        {Answer::Framing::Close, -1, QString(), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.framing));
        HttpsTestServer s;
        s.answer("/f", Answer{.body = body, .framing = k.framing});
        auto c = client();
        QList<qint64> progress;
        c->setProgressHandler([&](qint64 n) { progress.append(n); });
        EXPECT_EQ(c->get(s.url(QStringLiteral("/f"))), body);
        EXPECT_EQ(c->responseContentLength(), k.length);
        EXPECT_EQ(c->responseTransferEncoding(), k.encoding);
        EXPECT_EQ(c->connected(), k.connectedAfter);
        // The progress handler receives running byte totals that never go down and end at the
        // body's full size.
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), body.size());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST_F(HttpClientTest, WritesIntoAFileAndAProgressHandlerCanAbort)
{
    QTemporaryDir dir;
    // 200000 bytes are sent 4096 at a time, 5 apart, so the progress handler runs many times
    // before the end.
    server.answer("/big", Answer{.body = QByteArray(200000, 'b'), .paceBytes = 4096, .paceMs = 5});
    auto c = client();
    {
        QFile file(dir.filePath(QStringLiteral("whole")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        c->get(server.url(QStringLiteral("/big")), file);
    }
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("whole"))).size(), 200000);

    // The handler's own exception comes out of the fetch, which stops there.
    QBuffer part;
    part.open(QIODevice::WriteOnly);
    // The handler throws at the first total of 20000 or more, so the buffer holds at least that
    // much but never the whole body.
    c->setProgressHandler([](qint64 n) {
        if (n >= 20000)
            throw Aborted{};
    });
    EXPECT_THROW(c->get(server.url(QStringLiteral("/big")), part), Aborted);
    EXPECT_GE(part.size(), 20000);
    EXPECT_LT(part.size(), 200000);
}

TEST_F(HttpClientTest, FollowsRedirectionsOnlyToHttpsAndOnlySoMany)
{
    HttpsTestServer plain(HttpsTestServer::Identity::PlainHttp);
    plain.answer("/v", "25/24");
    const auto redirect = [](const QString &to) {
        return Answer{.status = 302, .reason = "Found", .headers = {{"Location", to.toUtf8()}}};
    };
    server.answer("/v", "25/24");
    server.answer("/moved", redirect(QStringLiteral("/v")));
    server.answer("/to-http", redirect(plain.url(QStringLiteral("/v"))));
    server.answer("/to-file", redirect(QStringLiteral("file:///etc/passwd")));
    server.answer("/loop", redirect(QStringLiteral("/loop")));

    auto c = client();
    EXPECT_EQ(c->get(server.url(QStringLiteral("/moved"))), QByteArray("25/24"));

    for (const char *path : {"/to-http", "/to-file"}) {
        const QString error = testsupport::errorOf([&] { c->get(server.url(QString::fromLatin1(path))); });
        EXPECT_TRUE(error.contains(QStringLiteral("only HTTPS"))) << error.toStdString();
    }
    EXPECT_EQ(plain.connections, 0);

    server.requests.clear();
    // /loop redirects to itself. The first request plus 10 followed redirections makes 11
    // requests, and the next redirection is the error.
    const QString loop = testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/loop"))); });
    EXPECT_TRUE(loop.contains(QStringLiteral("more than 10"))) << loop.toStdString();
    EXPECT_EQ(server.requests.size(), 11);

    // The download's client follows none.
    c->setMaxRedirects(0);
    // With a limit of 0, even a single redirection is an error.
    EXPECT_FALSE(testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/moved"))); }).isEmpty());
}

TEST_F(HttpClientTest, RefusesPlainHttpAndCertificatesNotForThisServer)
{
    struct Case {
        HttpsTestServer::Identity identity;
        const char *why;
    } cases[] = {
        {HttpsTestServer::Identity::PlainHttp, "plain HTTP"},
        {HttpsTestServer::Identity::WrongHost, "a certificate for another host"},
        {HttpsTestServer::Identity::Stranger, "a certificate from an unknown authority"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        HttpsTestServer s(k.identity);
        s.answer("/v", "25/24");
        auto c = client();
        const QString error = testsupport::errorOf([&] { c->get(s.url(QStringLiteral("/v"))); });
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(s.requests.isEmpty()) << "the request reached the server";
    }
    // Without the tests' authority, the system's trust store alone does not
    // know the test server either.
    auto untrusting = platform::QtHttpClients().create();
    server.answer("/v", "25/24");
    EXPECT_FALSE(testsupport::errorOf([&] { untrusting->get(server.url(QStringLiteral("/v"))); }).isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(HttpClientTest, AnErrorStatusIsAnErrorAndItsBodyIsNotKept)
{
    // A 404 answer with a body: the error names the status, and none of the body reaches the sink.
    server.answer("/gone", Answer{.status = 404, .reason = "Not Found", .body = "<html>not here</html>"});
    auto c = client();
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const QString error = testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/gone")), sink); });
    EXPECT_TRUE(error.contains(QStringLiteral("404"))) << error.toStdString();
    EXPECT_EQ(sink.size(), 0);
}

TEST_F(HttpClientTest, AnAnswerOverTheLimitIsCutOff)
{
    // 64 * 1024 = 65536, the number the error message reports.
    const qint64 limit = 64 * 1024;
    // One answer declares a length of 1 GiB; the other has no length at all. Both are cut off at
    // the limit, and the sink never holds more than the limit.
    server.answer("/declared", Answer{.framing = Answer::Framing::Endless, .declaredLength = qint64(1) << 30});
    server.answer("/endless", Answer{.framing = Answer::Framing::Endless});
    for (const char *path : {"/declared", "/endless"}) {
        SCOPED_TRACE(path);
        auto c = client();
        c->setMaxSize(limit);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const QString error = testsupport::errorOf([&] { c->get(server.url(QString::fromLatin1(path)), sink); });
        EXPECT_TRUE(error.contains(QStringLiteral("larger than 65536"))) << error.toStdString();
        EXPECT_LE(sink.size(), limit);
    }
}

TEST_F(HttpClientTest, ASilentOrTricklingServerEndsAtTheTimeOutOrTheDeadline)
{
    server.answer("/silent", Answer{.framing = Answer::Framing::Silent});
    // One byte every 200 means 100 bytes take about 20000, far past the 700 deadline, while the
    // gaps stay well under the read time-out.
    server.answer("/trickle", Answer{.body = QByteArray(100, 't'), .paceBytes = 1, .paceMs = 200});

    // No byte at all: the read time-out.
    auto c = client();
    c->setReadTimeout(300);
    QString error = testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/silent"))); });
    EXPECT_TRUE(error.contains(QStringLiteral("sent nothing"))) << error.toStdString();

    // A byte now and then never lets the read time-out fire: the deadline
    // ends it, and every later fetch of the client at once.
    c = client();
    c->setReadTimeout(10000);
    QElapsedTimer clock;
    clock.start();
    c->setDeadline(QDeadlineTimer(700));
    error = testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/trickle"))); });
    EXPECT_TRUE(error.contains(QStringLiteral("took too long"))) << error.toStdString();
    EXPECT_LT(clock.elapsed(), 5000) << "the deadline did not end the fetch";
    // Once the deadline has passed, a later fetch fails without sending anything, so the request
    // count stays the same.
    const qsizetype before = server.requests.size();
    EXPECT_FALSE(testsupport::errorOf([&] { c->get(server.url(QStringLiteral("/silent"))); }).isEmpty());
    EXPECT_EQ(server.requests.size(), before);
}

TEST_F(HttpClientTest, DownloadsIntoAFileOfTheUsersOwnInPlaceOfAnEarlierOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("installer"));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(300000, 'e'));
        // The earlier file is longer than the download and readable by others. The result holds
        // exactly the downloaded bytes, with owner-only permissions.
        earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    server.answer("/big", Answer{.body = QByteArray(200000, 'b'), .paceBytes = 4096, .paceMs = 5});
    client()->download(server.url(QStringLiteral("/big")), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(200000, 'b'));
    EXPECT_EQ(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                      | QFileDevice::WriteUser);
}

TEST_F(HttpClientTest, ADownloadThatFailsOrIsRefusedLeavesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("installer"));
    server.answer("/whole", QByteArray(1000, 'w'));
    server.answer("/moved", Answer{.status = 302, .reason = "Found", .headers = {{"Location", "/whole"}}});
    server.answer("/gone", Answer{.status = 404, .reason = "Not Found", .body = "<html>not here</html>"});
    server.answer("/declared", Answer{.framing = Answer::Framing::Endless, .declaredLength = qint64(1) << 30});
    server.answer("/endless", Answer{.framing = Answer::Framing::Endless});
    server.answer("/slow", Answer{.body = QByteArray(60000, 's'), .paceBytes = 4096, .paceMs = 5});
    struct Case {
        const char *path;
        const char *why;
        bool abort;
    } cases[] = {
        {"/moved", "a redirection, which the download follows none of", false},
        {"/gone", "an error status", false},
        {"/declared", "a declared length over the limit", false},
        {"/endless", "a body that grows past the limit", false},
        {"/slow", "the progress handler's abort", true},
    };
    // Before each case an earlier file is written. No case may leave a file behind, whether the
    // earlier one or a partial one.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        {
            QFile earlier(path);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier download");
        }
        auto c = client();
        // A limit of 0 redirects and 64 KiB of body for every case.
        c->setMaxRedirects(0);
        c->setMaxSize(64 * 1024);
        bool fileWhileFetching = false;
        c->setProgressHandler([&](qint64 n) {
            // Notes whether the file existed at any progress call, to show that the download
            // writes to the target path while the answer arrives.
            fileWhileFetching = fileWhileFetching || QFile::exists(path);
            if (k.abort && n >= 20000)
                throw Aborted{};
        });
        bool aborted = false;
        QString error;
        try {
            c->download(server.url(QString::fromLatin1(k.path)), path);
        } catch (const platform::Error &e) {
            error = e.message();
        } catch (const Aborted &) {
            aborted = true;
        }
        EXPECT_EQ(aborted, k.abort);
        // Failures arrive as platform::Error with a message. The abort arrives as Aborted, with no
        // message.
        EXPECT_EQ(error.isEmpty(), k.abort) << error.toStdString();
        if (k.abort) {
            EXPECT_TRUE(fileWhileFetching) << "the file was not there while the answer came";
        }
        EXPECT_FALSE(QFileInfo::exists(path)) << "the download left a file";
    }

    // Where the file cannot be made, that is the error, and nothing is made.
    const QString nowhere = dir.filePath(QStringLiteral("missing/installer"));
    const QString error =
        testsupport::errorOf([&] { client()->download(server.url(QStringLiteral("/whole")), nowhere); });
    // The error starts with the path that could not be created, followed by ": ".
    EXPECT_TRUE(error.startsWith(nowhere + QStringLiteral(": "))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

} // namespace
