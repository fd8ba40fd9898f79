// The real program against a real HTTPS server on 127.0.0.1 that publishes
// a newer version: the new-version dialog comes before anything else, Skip
// leads on to the main window, and Exit on a forced update ends the program
// before it has made a main window or touched a database.

#include "https_test_server.h"
#include "program_fixture.h"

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
    static void clickCancelButton(const QString &dialog)
    {
        activate(dialog);
        EXPECT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QStringLiteral("351"),
                           QStringLiteral("140"), QStringLiteral("click"), QStringLiteral("1")})
                      .exitCode,
                  0);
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
    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settingsBefore = ini.readAll();
    ini.close();

    const QString dialog = startToDialog();
    ASSERT_FALSE(dialog.isEmpty());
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
    EXPECT_FALSE(QFile::exists(dbPath)) << "a database was made";
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), settingsBefore) << "the settings were written";
}

} // namespace
