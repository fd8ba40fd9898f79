// The built program's command line: --help and --version answer without a
// display, anything else is refused, and a missing or unreachable display is
// said in one line. None of these leaves anything in the home folder. A
// command reaches the running program, without a display either.

#include "test_support.h"
#include "uCommandServer.h"
#include "uSingleInstance.h"
#include "uUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// One run of the program. It holds the arguments and the extra environment the run gets, and the
// exit code the run must end with after a normal exit. It also holds what standard output and
// standard error must hold, compared through matches().
struct Case {
    const char *name;
    QStringList args;
    QList<std::pair<const char *, const char *>> env; // set on top of a display-less environment
    int status;
    const char *out; // exactly, or its start when it ends with "..."
    const char *err;
};

// Compares the whole output, unless the expectation ends in three dots. In that case the dots are
// dropped and only the start must agree: "ab..." accepts "abc" and "ab" but not "a". An empty
// expectation demands empty output, since "" does not end in dots.
bool matches(const QByteArray &actual, const char *expected)
{
    const QByteArray e(expected);
    return e.endsWith("...") ? actual.startsWith(e.chopped(3)) : actual == e;
}

// Each case runs the program in a fresh, empty home with no display variables. It then checks that
// the run ended normally, and checks the exit code, both streams and that the home is still empty.
TEST(ProgramCommandLine, AnswersBeforeAnyDisplayOrFile)
{
    // Nothing may listen there for the unreachable display's case.
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X999")));
    // The help text is matched by its start only. The two version cases require the same answer
    // with and without DISPLAY. The last case sets DISPLAY to :998 but expects :999 in the
    // message, so the -display option must win over the variable.
    const Case cases[] = {
        {"help", {"--help"}, {}, 0,
         "Usage: stashwell [--help | --version | --hidden]\n"
         "       stashwell COMMAND [ARGUMENTS]\n"
         "Stashwell keeps a history of what you copy and gives it back to the clipboard or pastes it.\n...",
         ""},
        {"version", {"--version"}, {}, 0, "Stashwell 2.4\n", ""},
        {"version, whatever the display", {"--version"}, {{"DISPLAY", ":999"}}, 0, "Stashwell 2.4\n", ""},
        {"unknown option", {"--bogus"}, {}, 2, "", "stashwell: unknown option '--bogus'; try 'stashwell --help'\n"},
        {"a file", {"notes.txt"}, {}, 2, "", "stashwell: unexpected argument 'notes.txt'; try 'stashwell --help'\n"},
        {"a command's wrong use", {"get", "0"}, {}, 2, "",
         "stashwell: get: ID '0' is not a whole number above 0; try 'stashwell --help'\n"},
        {"no display", {}, {}, 1, "", "Stashwell: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        {"no display for X11", {}, {{"QT_QPA_PLATFORM", "xcb"}}, 1, "",
         "Stashwell: cannot open the display: DISPLAY is not set\n"},
        {"unreachable display", {}, {{"DISPLAY", ":999"}}, 1, "",
         "Stashwell: cannot open the display: cannot connect to the X server at :999\n"},
        {"unreachable display by option", {"-display", ":999"}, {{"DISPLAY", ":998"}}, 1, "",
         "Stashwell: cannot open the display: cannot connect to the X server at :999\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new empty folder for each case, so nothing one case leaves behind can cause or hide a
        // failure in the next.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Stripped so the test machine's own display never reaches the program; cases add back
        // only what they name.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        // With these unset, folders that follow the XDG rules fall back under HOME, so anything
        // the program makes lands in the temporary home the walk below inspects.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        // Applied last, so a case's variables take effect over the removals above.
        for (const auto &[name, value] : c.env)
            env.insert(QString::fromLatin1(name), QString::fromLatin1(value));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(STASHWELL_PROGRAM), c.args);
        // A run that hangs fails here after sixty seconds instead of blocking the suite.
        ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        const QByteArray out = program.readAllStandardOutput(), err = program.readAllStandardError();
        EXPECT_TRUE(matches(out, c.out)) << "standard output: " << out.toStdString();
        EXPECT_TRUE(matches(err, c.err)) << "standard error: " << err.toStdString();
        // No data folder, settings, lock or cache was made.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        // The walk includes hidden entries and subfolders; the failure message names the first
        // entry found.
        EXPECT_FALSE(it.hasNext()) << "left behind: " << (it.hasNext() ? it.next().toStdString() : "");
    }
}

// The environment of a run without any display.
QProcessEnvironment displayless(QProcessEnvironment env)
{
    // Only the display variables go; HOME and the XDG folders stay, so a command finds the socket
    // the running instance made from the same environment.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

TEST(ProgramCommandLine, CommandsReachTheRunningProgramWithoutADisplay)
{
    // The running program as this test's own environment finds its folders;
    // the command gets the same environment, and must find the same socket.
    const QString data = AppDataDir(), runtime = PrivateTempDir();
    TSingleInstance running(data, runtime);
    // First means no other instance held these folders; otherwise commands would reach some other
    // server and the recorded requests would be missing.
    ASSERT_EQ(running.Start(), TSingleInstance::First);
    QList<TCommandRequest> requests;
    // Records every request and answers at once. A get fails with status 1 and a message naming
    // its ID; any other command succeeds with its name, a tab and "done" on standard output. The
    // expected outputs below follow from this: get 9 gives status 1 and "there is no clip 9"
    // behind the program's "stashwell: " prefix.
    running.CommandServer()->FExecutor = [&](const TCommandRequest &request, TCommandDone done) {
        requests.append(request);
        if (request.Command == QLatin1String("get"))
            done({1, {}, QStringLiteral("there is no clip %1").arg(request.Id)});
        else
            done({0, request.Command.toUtf8() + "\tdone\n", {}});
    };
    // Each case's input goes to the program's standard input, which is then closed.
    const struct {
        QStringList args;
        QByteArray input;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"list", "--json", "--limit", "3"}, {}, 0, "list\tdone\n", ""},
        {{"add"}, QByteArray("binary\0input\xff", 13), 0, "add\tdone\n", ""},
        {{"get", "9"}, {}, 1, "", "stashwell: there is no clip 9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess program;
        program.setProcessEnvironment(displayless(QProcessEnvironment::systemEnvironment()));
        program.start(QStringLiteral(STASHWELL_PROGRAM), c.args);
        // Only the start is awaited, because blocking until the end would stall the server that
        // has to answer on this thread.
        ASSERT_TRUE(program.waitForStarted(10000));
        program.write(c.input);
        // Closing the write side gives the program end of input, so a command reading it all, such
        // as add, can finish reading.
        program.closeWriteChannel();
        // The server answers on this event loop meanwhile.
        ASSERT_TRUE(testsupport::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        EXPECT_EQ(program.readAllStandardOutput(), QByteArray(c.out));
        EXPECT_EQ(program.readAllStandardError(), QByteArray(c.err));
    }
    // One request per case, in order; the checks show the options, the raw input and the ID arrive
    // parsed and intact.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].Limit, 3);
    EXPECT_TRUE(requests[0].Json);
    // The explicit length 13 keeps the embedded zero byte; built from the literal alone, the array
    // would stop before it.
    EXPECT_EQ(requests[1].Input, QByteArray("binary\0input\xff", 13));
    EXPECT_EQ(requests[2].Id, 9);
}

// With no instance running, a copy command must fail with status 1 and one line on standard error,
// writing nothing to standard output.
TEST(ProgramCommandLine, ACommandForTheWindowSaysNoProgramRuns)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = displayless(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("HOME"), home.path());
    // Data and runtime folders inside the fresh home, so no instance started elsewhere can be
    // found.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // private: a QTemporaryDir is 0700
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(STASHWELL_PROGRAM), {QStringLiteral("copy"), QStringLiteral("1")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(program.readAllStandardError(), QByteArray("stashwell: Stashwell is not running\n"));
}

} // namespace
