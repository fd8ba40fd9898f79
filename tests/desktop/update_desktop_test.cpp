// The real program against a real HTTPS server on 127.0.0.1 that publishes
// a newer version: the new-version dialog comes before the main window, and
// the program records while it is open; Skip leads on to the main window,
// and Exit on a forced update ends the program before any main window shows
// or a setting is written. A logout while the dialog asks, or while it
// downloads, ends the program as promptly, and leaves no part of the
// package behind.

#include "https_test_server.h"
#include "program_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>

using namespace desktoptest;
using testsupport::HttpsTestServer;

namespace {

class UpdateDesktop : public ProgramDesktop {
protected:
    void SetUp() override
    {
        ProgramDesktop::SetUp();
        // The program as built for these tests also trusts the tests' authority.
        programPath = QStringLiteral(STASHWELL_TRUST_PROGRAM);
        env.insert(QStringLiteral("STASHWELL_TEST_AUTHORITY"), HttpsTestServer::authorityFile());
        server.answer("/download/version/stashwell-changes.html", "Faster filter\r\nFewer bugs\r\n");
        setUpdateServer(server.url());
    }

    // Starts the program and waits for the new-version dialog; answers its
    // id. No main window may show meanwhile.
    QString startToDialog()
    {
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->start(programPath, {});
        EXPECT_TRUE(program->waitForStarted(ProcessTimeoutMs));
        QString dialog;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                mainWindowSeen |= !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty();
                dialog = visibleWindow(QStringLiteral("^ Stashwell$"));
                return !dialog.isEmpty() || program->state() == QProcess::NotRunning;
            },
            ProgramTimeoutMs))
            << programOutput().toStdString();
        EXPECT_FALSE(dialog.isEmpty()) << "no new-version dialog; " << programOutput().toStdString();
        EXPECT_FALSE(mainWindowSeen) << "a main window came before the new-version dialog";
        return dialog;
    }

    // Clicks the dialog's right button (Skip or Exit) as a user does.
    static void clickCancelButton(const QString &dialog) { clickButton(dialog, 351); }
    // Clicks Update Now, left of it.
    static void clickUpdateButton(const QString &dialog) { clickButton(dialog, 256); }

    static void clickButton(const QString &dialog, int x)
    {
        activate(dialog);
        EXPECT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QString::number(x),
                           QStringLiteral("140"), QStringLiteral("click"), QStringLiteral("1")})
                      .exitCode,
                  0);
    }

    // Another program copies while the dialog is open; the copy is
    // recorded. Answers the number of clips then.
    int copyAndExpectItRecorded(const QByteArray &text)
    {
        const int before = QFile::exists(dbPath) ? rowCount() : 0;
        startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-i"), writeFile(QStringLiteral("clip"), text)});
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(dbPath) && rowCount() == before + 1; }, ProgramTimeoutMs))
            << "the copy was not recorded while the dialog was open";
        return before + 1;
    }

    QByteArray settingsNow() const
    {
        QFile ini(iniPath);
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }

    HttpsTestServer server;
    bool mainWindowSeen = false;
};

TEST_F(UpdateDesktop, SkipOnAnOptionalUpdateLeadsToTheMainWindow)
{
    server.answer("/download/version/stashwell-version.html", "25/24\r\n");
    const QString dialog = startToDialog();
    ASSERT_FALSE(dialog.isEmpty());
    EXPECT_EQ(server.requests.size(), 2);

    clickCancelButton(dialog);
    QString window;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            window = visibleWindow(QStringLiteral("^Stashwell 2\\.4$"));
            return !window.isEmpty() || program->state() == QProcess::NotRunning;
        },
        ProgramTimeoutMs));
    ASSERT_FALSE(window.isEmpty()) << "Skip did not lead to the main window; " << programOutput().toStdString();
    EXPECT_TRUE(visibleWindow(QStringLiteral("^ Stashwell$")).isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(dbPath); }, ProgramTimeoutMs));
    closeProgram(window);
    EXPECT_EQ(server.requests.size(), 2) << "the program asked the server more than the two files";
}

TEST_F(UpdateDesktop, ExitOnAForcedUpdateEndsTheProgramBeforeAnyMainWindow)
{
    server.answer("/download/version/stashwell-version.html", "25/25\r\n");
    const QByteArray settingsBefore = settingsNow();

    const QString dialog = startToDialog();
    ASSERT_FALSE(dialog.isEmpty());
    const int clips = copyAndExpectItRecorded("copied while the dialog asks");
    clickCancelButton(dialog);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            mainWindowSeen |= !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty();
            return program->state() == QProcess::NotRunning;
        },
        ProgramTimeoutMs))
        << "Exit did not end the program";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << programOutput().toStdString();
    EXPECT_FALSE(mainWindowSeen);
    EXPECT_EQ(rowCount(), clips);
    EXPECT_EQ(settingsNow(), settingsBefore) << "the settings were written";
}

TEST_F(UpdateDesktop, ALogoutWhileTheDialogAsksOrDownloadsEndsTheProgramPromptly)
{
    // A logout is over in a second; this bound only tells an end that waits
    // from one that does not.
    constexpr qint64 EndBoundMs = 3000;
    // A package that takes minutes to come, on a system that installs it.
    if (!QFileInfo::exists(QStringLiteral("/var/lib/dpkg/status")))
        GTEST_SKIP() << "not a Debian system: the program offers no package here";
    server.answer("/download/version/stashwell-version.html",
                  "25/24\r\ndeb=" + server.url(QStringLiteral("/pool/s.deb")).toUtf8() + "\r\ndeb-sha256=" + QByteArray(64, 'a'));
    server.answer("/pool/s.deb", {.body = QByteArray(4 * 1024 * 1024, 'x'), .paceBytes = 1024, .paceMs = 100});
    const QByteArray settingsBefore = settingsNow();
    const QString installer = QDir(home.path()).filePath(QStringLiteral("runtime/Stashwell/stashwell-update.deb"));
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "downloading" : "asking");
        const QString dialog = startToDialog();
        ASSERT_FALSE(dialog.isEmpty());
        const int clips = copyAndExpectItRecorded(downloading ? "copied before the download" : "copied while the dialog asks");
        if (downloading) {
            const int asked = server.requests.size();
            clickUpdateButton(dialog);
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return server.requests.size() > asked && server.requests.last().contains("/pool/s.deb"); },
                ProgramTimeoutMs))
                << "the download did not start";
            ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(installer); }, ProgramTimeoutMs))
                << "no installer file while the download runs";
        }

        QElapsedTimer ending;
        ending.start();
        ASSERT_EQ(::kill(pid_t(program->processId()), SIGTERM), 0);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                mainWindowSeen |= !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty();
                return program->state() == QProcess::NotRunning;
            },
            ProgramTimeoutMs))
            << "still running; output: " << programOutput().toStdString();
        EXPECT_LT(ending.elapsed(), EndBoundMs);
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << programOutput().toStdString();
        EXPECT_FALSE(mainWindowSeen);
        EXPECT_EQ(rowCount(), clips);
        EXPECT_EQ(settingsNow(), settingsBefore) << "the settings were written";
        EXPECT_FALSE(QFile::exists(installer)) << "a part of the installer stayed on disk";
    }
}

} // namespace
