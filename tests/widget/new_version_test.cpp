// The version check and the new-version dialog against a real HTTPS server
// on 127.0.0.1; the shell is simulated, so "handing the package to the
// installer" and "opening the home page" are recorded, never done.

#include "https_test_server.h"
#include "test_support.h"

#include "platform/qt/qt_http_client.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_value_store.h"
#include "translation.h"
#include "uNewVersionCheck.h"
#include "uUtils.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using testsupport::HttpsTestServer;
using Answer = HttpsTestServer::Answer;

namespace {

const QString Outdated = QStringLiteral(
    "This version of the software is out of date. You must download the current version 2.5 to continue using the "
    "software.");
const QString Failed = QStringLiteral("Failed to download update. Please download manually on website.");
const QString Unverified = QStringLiteral(
    "The downloaded update cannot be verified (its SHA-256 checksum is missing or does not match), so it was deleted "
    "and not started.");

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class NewVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MustExitAfterDialog = false;
        DownloadCancelRequested = false;
        NewVersionMessage.clear();
        PublishedPackage = {};
        server.answer("/download/version/stashwell-changes.html", "A\r\n\r\nB\r\n  \r\n");
        QFile::remove(installerPath());
    }

    // As on a Debian system, whatever system the test runs on.
    TUpdateServices services(const QString &root) { return {http, shell, root, QStringLiteral("deb")}; }
    TUpdateServices services(const HttpsTestServer &s) { return services(s.url()); }
    bool check(const QByteArray &versionFile)
    {
        server.answer("/download/version/stashwell-version.html", versionFile);
        return CheckForNewVersion(services(server));
    }
    // A version file of a newer version that names the package at route
    // with the digest of bytes.
    QByteArray publishing(const QByteArray &route, const QByteArray &bytes, const QByteArray &firstLine = "25/24")
    {
        return firstLine + "\r\ndeb=" + server.url(QString::fromLatin1(route)).toUtf8() + "\r\ndeb-sha256=" + sha256Hex(bytes) + "\r\n";
    }
    static QString installerPath()
    {
        return JoinPath(PrivateTempDir(), QStringLiteral("stashwell-update.deb"));
    }

    HttpsTestServer server;
    platform::QtHttpClients http{HttpsTestServer::authority()};
    platform::SimulatedDesktop shell;
};

TEST_F(NewVersionTest, ComparesThePublishedNumbersWithTheRunningVersion)
{
    // The change log as the message is expected to show it, with CRLF line ends and the blank-only
    // third line kept under the "What's new:" heading.
    const QString whatsNew = QStringLiteral("\r\n\r\nWhat's new:\r\nA\r\nB\r\n  \r\n");
    struct Case {
        const char *file;
        bool shown, forced;
        // message is compared as an exact string, and it stays empty whenever nothing is shown.
        QString message;
    } cases[] = {
        {"25/24\r\n", true, false, QStringLiteral("The new version 2.5 is available") + whatsNew},
        {"25/25", true, true, Outdated + whatsNew},
        {"103/20\nignored\n", true, false, QStringLiteral("The new version 10.3 is available") + whatsNew},
        {"\xEF\xBB\xBF"
         "25/24",
         true, false, QStringLiteral("The new version 2.5 is available") + whatsNew},
        {"24/24", false, false, {}},
        {"23/20", false, false, {}},
        {"2.5/2.4", false, false, {}},
        {"25", false, false, {}},
        {"25/ 24", false, false, {}},
        {"0x19/24", false, false, {}},
        {"", false, false, {}},
    };
    // The rejected cases show that only two plain decimal integers joined by one slash are read: a
    // dot, a missing slash, a blank after the slash, a 0x prefix or an empty file all show
    // nothing.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        // gtest runs SetUp once per test, so each case calls it again to clear the globals that
        // the check writes.
        SetUp();
        // The server keeps requests across cases, so it is cleared to inspect only this case's
        // requests.
        server.requests.clear();
        // By these cases the running version sits at 24. For example, 25/24 offers 2.5 and 25/25
        // forces an exit, while 24/24 and 23/20 show nothing. 103/20 shows the first number
        // divided by ten, 10.3.
        EXPECT_EQ(check(k.file), k.shown);
        EXPECT_EQ(MustExitAfterDialog, k.forced);
        EXPECT_EQ(NewVersionMessage, k.message);
        // Nothing but the two files is asked for, and as the program always introduces itself.
        QStringList lines;
        for (const QByteArray &r : server.requests) {
            // Keeps only the request line, the text up to the first CRLF.
            lines.append(QString::fromLatin1(r.left(r.indexOf("\r\n"))));
            // Every request, for the version file and the changes file alike, must carry this
            // exact User-Agent header.
            EXPECT_TRUE(r.contains("\r\nUser-Agent: Mozilla/4.0 (compatible; MyApp)\r\n"));
        }
        const QString versionRequest = QStringLiteral("GET /download/version/stashwell-version.html HTTP/1.1");
        const QString changesRequest = QStringLiteral("GET /download/version/stashwell-changes.html HTTP/1.1");
        // The changes file is fetched for every nonempty version file, including ones that show
        // nothing, such as "24/24" or "0x19/24". Only the empty file stops after one request.
        EXPECT_EQ(lines, QString(k.file).isEmpty() ? QStringList{versionRequest}
                                                   : QStringList({versionRequest, changesRequest}));
    }
}

TEST_F(NewVersionTest, ReadsThePackageOfThisSystemAndRefusesBadPackageLinesAlone)
{
    // The digest of the literal bytes "package". Nothing is downloaded in this test, so the digest
    // only has to be well formed.
    const QByteArray digest = sha256Hex("package");
    const QByteArray url = "https://example.org/pool/stashwell_2.5_amd64.deb";
    const QByteArray lines = "\r\ndeb=" + url + "\r\ndeb-sha256=" + digest;
    struct Case {
        const char *why;
        QByteArray file;
        QString url;      // the deb package offered; none when empty
        QString refusal;  // the start of the stderr line's reason; none when empty
    } cases[] = {
        {"both lines", "25/24" + lines, QString::fromLatin1(url), {}},
        {"after the installer's digest, upper case, blanks",
         "25/24\nsha256=" + digest + "\n deb = " + url + " \nDEB-SHA256=" + digest.toUpper(), QString::fromLatin1(url), {}},
        {"no package lines", "25/24\r\nsha256=" + digest, {}, {}},
        {"another kind's package only", "25/24\r\nrpm=" + url + "\r\nrpm-sha256=" + digest, {}, {}},
        {"an http address", "25/24\r\ndeb=http://example.org/s.deb\r\ndeb-sha256=" + digest, {}, QStringLiteral("its address")},
        {"a file address", "25/24\r\ndeb=file:///tmp/s.deb\r\ndeb-sha256=" + digest, {}, QStringLiteral("its address")},
        {"a malformed address", "25/24\r\ndeb=https://exa mple.org/s.deb\r\ndeb-sha256=" + digest, {}, QStringLiteral("its address")},
        {"a digest of 63 digits", "25/24\r\ndeb=" + url + "\r\ndeb-sha256=" + digest.left(63), {}, QStringLiteral("its SHA-256")},
        {"a digest that is not hex", "25/24\r\ndeb=" + url + "\r\ndeb-sha256=" + digest.left(63) + "g", {}, QStringLiteral("its SHA-256")},
        {"no digest", "25/24\r\ndeb=" + url, {}, QStringLiteral("the file gives no deb-sha256=")},
        {"a digest alone", "25/24\r\ndeb-sha256=" + digest, {}, QStringLiteral("the file gives its SHA-256 but no deb=")},
        {"no equals sign", "25/24\r\ndeb " + url + "\r\ndeb-sha256=" + digest, {}, QStringLiteral("the line")},
        {"two different addresses", "25/24" + lines + "\r\ndeb=" + url + "2", {}, QStringLiteral("deb is named twice")},
        {"the same address twice", "25/24" + lines + "\r\ndeb=" + url, QString::fromLatin1(url), {}},
    };
    // Each case serves a version file offering 2.5 and inspects the package the check kept and the
    // stderr line it wrote.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        SetUp();
        // Collects what the check writes to stderr during this case.
        testsupport::MessageCapture said;
        // A bad package line never makes the check fail; the version is still offered, only the
        // package is dropped.
        EXPECT_TRUE(check(k.file)) << "a package line stopped the check";
        EXPECT_EQ(PublishedPackage.Url, k.url);
        // The digest is kept only together with an accepted URL, and it is kept in lower case even
        // when the file gives it in upper case.
        EXPECT_EQ(PublishedPackage.Sha256, k.url.isEmpty() ? QString() : QString::fromLatin1(digest));
        // Each refusal is one line with this fixed prefix followed by its reason. For example, a
        // 63-digit digest gives "...is not offered: its SHA-256".
        const QString expected = QStringLiteral("Stashwell: the version file's deb package is not offered: ") + k.refusal;
        // With no refusal expected, no "not offered" line may appear at all, including when the
        // file names no deb package.
        if (k.refusal.isEmpty())
            EXPECT_FALSE(said.text().contains(QLatin1String("not offered"))) << said.text().toStdString();
        else
            EXPECT_TRUE(said.text().contains(expected)) << said.text().toStdString();
    }
    // On a system no package fits, a published one is not offered.
    SetUp();
    // services() is bypassed here because its fourth field, the package kind of this system, must
    // be empty for this case.
    server.answer("/download/version/stashwell-version.html", "25/24" + lines);
    EXPECT_TRUE(CheckForNewVersion({http, shell, server.url(), QString()}));
    EXPECT_TRUE(PublishedPackage.Url.isEmpty());
}

TEST_F(NewVersionTest, AnyFailureOfTheCheckShowsNothingAndStartUpGoesOnWithinTheBound)
{
    // Stranger presents a certificate the clients do not accept, and PlainHttp speaks unencrypted
    // HTTP.
    HttpsTestServer stranger(HttpsTestServer::Identity::Stranger);
    HttpsTestServer plain(HttpsTestServer::Identity::PlainHttp);
    // Both serve the forcing "25/25", so a wrongly accepted answer would show up as
    // MustExitAfterDialog or a message.
    for (HttpsTestServer *s : {&stranger, &plain}) {
        s->answer("/download/version/stashwell-version.html", "25/25");
        s->answer("/download/version/stashwell-changes.html", "A");
    }
    // Silent accepts the connection and never sends anything.
    server.answer("/silent/download/version/stashwell-version.html", Answer{.framing = Answer::Framing::Silent});
    // 101 bytes paced at one per second would take far longer than the deadline, so only the
    // check's time bound can end this case.
    server.answer("/trickle/download/version/stashwell-version.html",
                  Answer{.body = "25/25\r\n" + QByteArray(100, ' '), .paceBytes = 1, .paceMs = 1000});
    // An endless body announced as 1 << 30 bytes, that is 1 GiB, through its declared length.
    server.answer("/huge/download/version/stashwell-version.html",
                  Answer{.framing = Answer::Framing::Endless, .declaredLength = qint64(1) << 30});
    server.answer("/endless/download/version/stashwell-version.html", Answer{.framing = Answer::Framing::Endless});
    server.answer("/to-http/download/version/stashwell-version.html",
                  Answer{.status = 301, .headers = {{"Location", plain.url(QStringLiteral("/")).toUtf8()}}});
    // No changes route is served, so the changes fetch fails even though the version file forces
    // an exit.
    server.answer("/no-changes/download/version/stashwell-version.html", "25/25");

    struct Case {
        const char *why;
        QString server;
    } cases[] = {
        {"a certificate of an unknown authority", stranger.url()},
        {"plain HTTP", plain.url()},
        {"a redirection to plain HTTP", server.url(QStringLiteral("/to-http"))},
        {"a server that never answers", server.url(QStringLiteral("/silent"))},
        {"a server that sends a byte a second", server.url(QStringLiteral("/trickle"))},
        {"a declared length of 1 GB", server.url(QStringLiteral("/huge"))},
        {"an endless answer", server.url(QStringLiteral("/endless"))},
        {"a missing change log", server.url(QStringLiteral("/no-changes"))},
        {"nobody listening", QStringLiteral("https://127.0.0.1:9")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        SetUp();
        QElapsedTimer clock;
        clock.start();
        // Each failure must yield false, with no message and no forced exit, as checked below.
        EXPECT_FALSE(CheckForNewVersion(services(k.server)));
        // One second of slack over CheckDeadlineMs allows for scheduling on a busy machine.
        EXPECT_LT(clock.elapsed(), CheckDeadlineMs + 1000) << "the check held start-up past its deadline";
        EXPECT_FALSE(MustExitAfterDialog);
        EXPECT_TRUE(NewVersionMessage.isEmpty());
    }
    // The plain server is named both directly and as a redirect target; zero connections means
    // plain http was refused before connecting.
    EXPECT_EQ(plain.connections, 0);
    // The unknown certificate must end the exchange before any request is sent.
    EXPECT_TRUE(stranger.requests.isEmpty());

    // An empty server address turns the check off: nothing is asked.
    server.requests.clear();
    // An empty root turns the check off, so it returns false without asking the server anything.
    EXPECT_FALSE(CheckForNewVersion(services(QString())));
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(NewVersionTest, TheDialogShowsTheMessageAndItsButtonsGiveTheVerdict)
{
    struct Case {
        const char *file;
        const char *cancelCaption;
        // The way this case dismisses the dialog: the Cancel button, the close box or reject().
        std::function<void(TfrmNewVersion &)> close;
        // The expected Tag, which depends only on the version file: 1 when the update was offered,
        // 0 when it is forced, however the dialog was closed.
        int tag;
    } cases[] = {
        {"25/24", "Skip", [](TfrmNewVersion &d) { d.btCancel->click(); }, 1},
        {"25/24", "Skip", [](TfrmNewVersion &d) { d.close(); }, 1},
        {"25/25", "Exit", [](TfrmNewVersion &d) { d.btCancel->click(); }, 0},
        {"25/25", "Exit", [](TfrmNewVersion &d) { d.close(); }, 0},
        {"25/25", "Exit", [](TfrmNewVersion &d) { d.reject(); }, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        SetUp();
        // ASSERT ends the test here, because the dialog needs the message that a successful check
        // leaves.
        ASSERT_TRUE(check(k.file));
        // The dialog reads NewVersionMessage, which the check just set.
        TfrmNewVersion dialog(services(server));
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" Stashwell"));
        EXPECT_EQ(dialog.size(), QSize(397, 164));
        EXPECT_EQ(dialog.btUpdateNow->text(), QStringLiteral("Update Now"));
        EXPECT_EQ(dialog.btCancel->text(), QString::fromLatin1(k.cancelCaption));
        // The label shows the message with each CRLF turned into LF.
        EXPECT_EQ(dialog.Label1->text(), QString(NewVersionMessage).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // The progress bar stays hidden until a download starts.
        EXPECT_FALSE(dialog.ProgressBar1->isVisible());
        k.close(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.Tag, k.tag);
    }
    // No way of closing the dialog starts a file or opens a page.
    EXPECT_TRUE(shell.actions().isEmpty());

    // A change log longer than the label is cut off: the dialog keeps its size.
    SetUp();
    // 200 lines, far taller than the label can show.
    server.answer("/download/version/stashwell-changes.html", QByteArray("a change\r\n").repeated(200));
    ASSERT_TRUE(check("25/24"));
    TfrmNewVersion dialog(services(server));
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(397, 164));
    // The label keeps its fixed box, while heightForWidth shows that the text would need more
    // height at that width.
    EXPECT_EQ(dialog.Label1->size(), QSize(289, 83));
    EXPECT_GT(dialog.Label1->heightForWidth(289), 83);
}

TEST_F(NewVersionTest, InGermanEveryCaptionIsTranslatedAndFitsItsButton)
{
    platform::SimulatedValueStore store;
    // Loads the German texts that the checks below expect.
    LoadTranslation(store, 0x07, QStringLiteral(TRANSL_DT));
    for (const char *file : {"25/24", "25/25"}) {
        SCOPED_TRACE(file);
        SetUp();
        ASSERT_TRUE(check(file));
        // The change log heading is translated along with the rest of the message.
        EXPECT_TRUE(NewVersionMessage.contains(QStringLiteral("Neuerungen:"))) << NewVersionMessage.toStdString();
        TfrmNewVersion dialog(services(server));
        dialog.show();
        EXPECT_EQ(dialog.btUpdateNow->text(), QStringLiteral("Jetzt aktualisieren"));
        for (QPushButton *b : {dialog.btUpdateNow, dialog.btCancel}) {
            // A button narrower than its size hint would cut off the longer German caption.
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            EXPECT_LE(b->geometry().right(), dialog.width() - 1);
        }
        // The buttons must not overlap: Update Now ends left of where Cancel begins.
        EXPECT_LT(dialog.btUpdateNow->geometry().right(), dialog.btCancel->geometry().left());
        dialog.reject();
    }
    // The verification failure text has a German translation too.
    EXPECT_NE(TranslateText(Unverified), Unverified);
    // Loads a translation again after the checks, so that the German one loaded above does not
    // stay for the tests that follow.
    LoadTranslation(store, 0x09, QStringLiteral(TRANSL_DT));
}

// Runs Update Now on a shown dialog; answers the failure box, if one comes,
// and keeps its texts.
struct Download {
    // Texts of the message boxes that the answerer closed with OK, in order.
    QStringList boxTexts;
    // Every value the progress bar took, in order.
    QList<int> barValues;
    // -1 until the dialog's Tag is read after the click.
    int tag = -1;
};
// Results are read straight after the click, so the click is expected to run the whole download
// and close the dialog. duringDownload runs from a 20 ms timer, and only while the dialog reports
// Downloading.
Download updateNow(TfrmNewVersion &dialog, const std::function<void()> &duringDownload = {})
{
    Download d;
    // Answers each message box with OK for as long as it lives, and records the box texts.
    testsupport::MessageBoxAnswerer answerer(QMessageBox::Ok);
    QObject::connect(dialog.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { d.barValues.append(v); });
    QTimer tick;
    if (duringDownload) {
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (dialog.Downloading())
                duringDownload();
        });
        tick.start(20);
    }
    // The dialog is shown first, so that the visibility check after the click proves the dialog
    // closed itself.
    dialog.show();
    dialog.btUpdateNow->click();
    d.boxTexts = answerer.texts;
    d.tag = dialog.Tag;
    EXPECT_FALSE(dialog.isVisible()) << "the dialog stayed open after Update Now";
    return d;
}

TEST_F(NewVersionTest, UpdateNowHandsOnThePackageOnlyWhenItsDigestIsThePublishedOne)
{
    // 22 bytes repeated 5000 times gives 110,000 bytes. Sent 8192 bytes every 2 ms, that is about
    // 14 pieces, enough for several bar values.
    const QByteArray package = QByteArray("!<arch>\ndebian-binary ").repeated(5000);
    server.answer("/pool/stashwell_2.5_amd64.deb", Answer{.body = package, .paceBytes = 8192, .paceMs = 2});
    // The server root with its trailing slash; opening this page is the fallback whenever no
    // package is handed on.
    const QString home = server.url(QStringLiteral("/"));
    enum Outcome { HandedOn, Refused, HomePageOnly };
    struct Case {
        const char *why;
        QByteArray versionFile;
        Outcome outcome;
    } cases[] = {
        {"the published digest", publishing("/pool/stashwell_2.5_amd64.deb", package), HandedOn},
        {"another file's digest", publishing("/pool/stashwell_2.5_amd64.deb", "something else"), Refused},
        {"no package for this system", "25/24\r\nsha256=" + sha256Hex(package), HomePageOnly},
        {"an http package line", "25/24\r\ndeb=http://127.0.0.1:9/s.deb\r\ndeb-sha256=" + sha256Hex(package), HomePageOnly},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        SetUp();
        ASSERT_TRUE(check(k.versionFile));
        // The actions recorded so far are counted, so that only this case's actions are compared.
        const qsizetype before = shell.actions().size();
        // Cleared so that the HomePageOnly case can show nothing was requested.
        server.requests.clear();
        TfrmNewVersion dialog(services(server));
        const Download d = updateNow(dialog);
        // Tag is 0 in every outcome.
        EXPECT_EQ(d.tag, 0) << "the program goes on after Update Now";
        const QStringList actions = shell.actions().mid(before);
        switch (k.outcome) {
        case HandedOn: {
            // Handing the package on is recorded as one "start" entry with the installer path.
            EXPECT_EQ(actions, QStringList{QStringLiteral("start ") + installerPath()});
            EXPECT_TRUE(d.boxTexts.isEmpty());
            QFile file(installerPath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), package);
            // The kept installer must not be readable by group or others.
            EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
            ASSERT_FALSE(d.barValues.isEmpty());
            // With a declared length, the last bar value is 100.
            EXPECT_EQ(d.barValues.last(), 100);
            break;
        }
        case Refused:
            EXPECT_EQ(actions, QStringList{QStringLiteral("open ") + home});
            // The box shows Failed, a blank line, and then Unverified.
            EXPECT_EQ(d.boxTexts, QStringList{Failed + QStringLiteral("\n\n") + Unverified});
            EXPECT_FALSE(QFile::exists(installerPath())) << "an unverified package stayed on disk";
            break;
        case HomePageOnly:
            EXPECT_EQ(actions, QStringList{QStringLiteral("open ") + home});
            EXPECT_TRUE(d.boxTexts.isEmpty());
            // The http package line was already refused by the check, so Update Now only opens the
            // home page.
            EXPECT_TRUE(server.requests.isEmpty()) << "something was downloaded";
            EXPECT_FALSE(QFile::exists(installerPath()));
            break;
        }
    }

    // A desktop without a package installer: the checked package stays, and
    // the box says how to install it.
    SetUp();
    // The simulated desktop now reports that it cannot start files.
    shell.setStartsFiles(false);
    ASSERT_TRUE(check(publishing("/pool/stashwell_2.5_amd64.deb", package)));
    TfrmNewVersion dialog(services(server));
    const Download d = updateNow(dialog);
    // The box names the kept file in the apt command line.
    EXPECT_EQ(d.boxTexts, QStringList{QStringLiteral("The update is downloaded and checked, but this desktop has no program "
                                                     "that installs packages. Install it from a terminal with:\n\nsudo apt install ")
                                      + installerPath()});
    EXPECT_TRUE(QFile::exists(installerPath()));
    EXPECT_EQ(d.tag, 0);
}

TEST_F(NewVersionTest, WithoutADeclaredLengthTheBarStaysAtZero)
{
    // 19 bytes repeated 3000 times gives 57,000 bytes, sent without a declared length.
    const QByteArray installer = QByteArray("chunk of installer ").repeated(3000);
    // Chunked and Close framing both leave the total size unknown.
    for (Answer::Framing framing : {Answer::Framing::Chunked, Answer::Framing::Close}) {
        SCOPED_TRACE(int(framing));
        SetUp();
        server.answer("/pool/s.deb", Answer{.body = installer, .framing = framing, .paceBytes = 4096, .paceMs = 2});
        ASSERT_TRUE(check(publishing("/pool/s.deb", installer)));
        TfrmNewVersion dialog(services(server));
        const Download d = updateNow(dialog);
        EXPECT_TRUE(d.boxTexts.isEmpty()) << d.boxTexts.join(' ').toStdString();
        // The bar gets a single value, 0, and never moves, since no percentage can be computed
        // without a total.
        EXPECT_EQ(d.barValues, QList<int>{0});
        // The download is still verified and handed on.
        EXPECT_EQ(shell.actions().last(), QStringLiteral("start ") + installerPath());
    }
}

TEST_F(NewVersionTest, AFailedOrRefusedDownloadLeavesNoInstallerBehind)
{
    // What each failure's box says after its first sentence.
    struct Case {
        const char *route;
        Answer installer;
        const char *cause;
    } cases[] = {
        {"/moved", Answer{.status = 302, .reason = "Found", .headers = {{"Location", "/moved/elsewhere.exe"}}},
         "The server redirected to"},
        {"/gone", Answer{.status = 404, .reason = "Not Found", .body = "<html>not here</html>"},
         "The server answered 404"},
        {"/huge", Answer{.framing = Answer::Framing::Endless, .declaredLength = MaxInstallerBytes + 1},
         "The answer is larger than"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.route);
        SetUp();
        // Each case has its own root under its route, so its version, changes and package files do
        // not collide with the other cases.
        const QString root = server.url(QString::fromLatin1(k.route));
        server.answer(QByteArray(k.route) + "/download/version/stashwell-version.html",
                      publishing(QByteArray(k.route) + "/s.deb", "x"));
        server.answer(QByteArray(k.route) + "/download/version/stashwell-changes.html", "A");
        server.answer(QByteArray(k.route) + "/s.deb", k.installer);
        ASSERT_TRUE(CheckForNewVersion(services(root)));
        // An installer an earlier download left goes too.
        {
            // A stale file sits at the installer path before the download starts.
            QFile earlier(installerPath());
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("MZ earlier");
        }
        TfrmNewVersion dialog(services(root));
        const Download d = updateNow(dialog);
        // Exactly one failure box appears.
        ASSERT_EQ(d.boxTexts.size(), 1);
        // The box starts with Failed, a blank line, and this case's cause.
        EXPECT_TRUE(d.boxTexts[0].startsWith(Failed + QStringLiteral("\n\n") + QLatin1String(k.cause)))
            << d.boxTexts[0].toStdString();
        EXPECT_FALSE(QFile::exists(installerPath())) << "a part of an installer stayed on disk";
        EXPECT_EQ(d.tag, 0);
    }
}

TEST_F(NewVersionTest, AbortEndsTheDownloadWithTheFailureBoxAndTheHomePage)
{
    // Slow enough to be aborted, and a server that stops sending altogether.
    server.answer("/slow/s.deb", Answer{.body = QByteArray(4 << 20, 'i'), .paceBytes = 1024, .paceMs = 10});
    server.answer("/stalled/s.deb", Answer{.framing = Answer::Framing::Silent});
    // The slow route sends 4 MiB at 1024 bytes per 10 ms, about 41 seconds in all; the stalled
    // route sends nothing.
    for (const char *route : {"/slow", "/stalled"}) {
        SCOPED_TRACE(route);
        SetUp();
        const QString root = server.url(QString::fromLatin1(route));
        server.answer(QByteArray(route) + "/download/version/stashwell-version.html",
                      publishing(QByteArray(route) + "/s.deb", "i", "25/25"));
        server.answer(QByteArray(route) + "/download/version/stashwell-changes.html", "A");
        ASSERT_TRUE(CheckForNewVersion(services(root)));
        TfrmNewVersion dialog(services(root));
        QString captionDuring;
        bool installerDuring = false;
        const Download d = updateNow(dialog, [&] {
            // While downloading, the Cancel button reads Abort.
            captionDuring = dialog.btCancel->text();
            installerDuring = QFile::exists(installerPath());
            dialog.close(); // the close box does not end a running download
            EXPECT_TRUE(dialog.isVisible());
            // Update Now cannot be pressed a second time during the download.
            EXPECT_FALSE(dialog.btUpdateNow->isEnabled());
            // Pressing Abort ends the running download.
            dialog.btCancel->click();
        });
        EXPECT_EQ(captionDuring, QStringLiteral("Abort"));
        EXPECT_EQ(d.boxTexts,
                  QStringList{Failed + QStringLiteral("\n\nDownload is cancelled. Please download manually.")});
        // After aborting, the home page under this case's root is opened.
        EXPECT_EQ(shell.actions().last(), QStringLiteral("open ") + root + QLatin1Char('/'));
        EXPECT_EQ(d.tag, 0);
        // The installer file exists while the download runs, and is removed after the abort.
        EXPECT_TRUE(installerDuring) << "no installer file while the download ran";
        EXPECT_FALSE(QFile::exists(installerPath())) << "the aborted download stayed on disk";
    }
}

} // namespace
