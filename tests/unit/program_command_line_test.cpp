// The built program's command line: --help and --version answer without a
// display, anything else is refused, and a missing or unreachable display is
// said in one line. None of these leaves anything in the home folder.

#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Case {
    const char *name;
    QStringList args;
    QList<std::pair<const char *, const char *>> env; // set on top of a display-less environment
    int status;
    const char *out; // exactly, or its start when it ends with "..."
    const char *err;
};

bool matches(const QByteArray &actual, const char *expected)
{
    const QByteArray e(expected);
    return e.endsWith("...") ? actual.startsWith(e.chopped(3)) : actual == e;
}

TEST(ProgramCommandLine, AnswersBeforeAnyDisplayOrFile)
{
    // Nothing may listen there for the unreachable display's case.
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X999")));
    const Case cases[] = {
        {"help", {"--help"}, {}, 0,
         "Usage: stashwell [--help | --version]\n"
         "Stashwell keeps a history of what you copy and gives it back to the clipboard or pastes it.\n...",
         ""},
        {"version", {"--version"}, {}, 0, "Stashwell 2.4\n", ""},
        {"version, whatever the display", {"--version"}, {{"DISPLAY", ":999"}}, 0, "Stashwell 2.4\n", ""},
        {"unknown option", {"--bogus"}, {}, 2, "", "stashwell: unknown option '--bogus'; try 'stashwell --help'\n"},
        {"a file", {"notes.txt"}, {}, 2, "", "stashwell: unexpected argument 'notes.txt'; try 'stashwell --help'\n"},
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
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        for (const auto &[name, value] : c.env)
            env.insert(QString::fromLatin1(name), QString::fromLatin1(value));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(STASHWELL_PROGRAM), c.args);
        ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        const QByteArray out = program.readAllStandardOutput(), err = program.readAllStandardError();
        EXPECT_TRUE(matches(out, c.out)) << "standard output: " << out.toStdString();
        EXPECT_TRUE(matches(err, c.err)) << "standard error: " << err.toStdString();
        // No data folder, settings, lock or cache was made.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        EXPECT_FALSE(it.hasNext()) << "left behind: " << (it.hasNext() ? it.next().toStdString() : "");
    }
}

} // namespace
