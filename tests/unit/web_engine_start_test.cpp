/*
 * Tests the helpers that prepare the web engine's start. They read the sandbox switches out of a
 * flags string, say why the engine could not start given the environment and the machine, build a
 * flags string with a host-resolver lock appended, and set that string in
 * QTWEBENGINE_CHROMIUM_FLAGS only for the lifetime of a WebEngineStartFlags object. Each fixture
 * saves the environment variables it touches and restores them in TearDown.
 */
#include "platform/web_engine_start.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

using namespace platform;

namespace {

struct SwitchCase {
    const char *flags;
    bool noSandbox;
    bool noNamespaceSandbox;
};

class SandboxSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SandboxSwitches, AreReadAsTheEngineReadsThem)
{
    const SwitchCase &c = GetParam();
    const WebEngineSandboxSwitches s = webEngineSandboxSwitches(QString::fromUtf8(c.flags));
    EXPECT_EQ(s.noSandbox, c.noSandbox);
    EXPECT_EQ(s.noNamespaceSandbox, c.noNamespaceSandbox);
}

// These cases show that one or two leading dashes are accepted, a value after '=' is ignored, and
// quotes around a whole argument are removed. Matching is case-sensitive and by exact name, so
// three dashes, a longer name, or no dash at all do not count. A tab does not separate, which
// makes "--disable-gpu\t--no-sandbox" a single argument.
INSTANTIATE_TEST_SUITE_P(
    Flags, SandboxSwitches,
    ::testing::Values(SwitchCase{"", false, false}, SwitchCase{"--no-sandbox", true, false},
                      SwitchCase{"-no-sandbox", true, false}, SwitchCase{"--no-sandbox=0", true, false},
                      SwitchCase{"--disable-gpu  --no-sandbox", true, false},
                      SwitchCase{"--disable-namespace-sandbox", false, true},
                      SwitchCase{"\"--no-sandbox\"", true, false},
                      // Inside a quoted value it is no switch of its own.
                      SwitchCase{"--user-agent=\"x --no-sandbox\"", false, false},
                      SwitchCase{"--user-agent=\"x y\" --no-sandbox", true, false},
                      // After "--" come arguments, not switches.
                      SwitchCase{"-- --no-sandbox", false, false},
                      SwitchCase{"--NO-SANDBOX", false, false}, SwitchCase{"---no-sandbox", false, false},
                      SwitchCase{"--no-sandboxes", false, false}, SwitchCase{"no-sandbox", false, false},
                      // Only spaces separate; blanks around an argument are trimmed.
                      SwitchCase{"\t--no-sandbox\n", true, false},
                      SwitchCase{"--disable-gpu\t--no-sandbox", false, false}));

class StartProblem : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDisable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        // Whether each variable was set is kept apart from its value, so an empty value can be
        // told from an unset variable.
        hadDisable = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
        savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        hadFlags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
        // Both variables start unset, so the user checks and the machine checks decide the result.
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    void TearDown() override
    {
        // Only values that existed before SetUp are put back.
        if (hadDisable)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedDisable);
        if (hadFlags)
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
    }
    QByteArray savedDisable, savedFlags;
    bool hadDisable = false, hadFlags = false;
};

TEST_F(StartProblem, FollowsTheSwitchesTheUserAndTheMachine)
{
    // The sandbox switched off, by either variable: nothing against a start.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "0");
    EXPECT_EQ(webEngineStartProblem(), QString());
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    EXPECT_EQ(webEngineStartProblem(), QString());
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");

    // With the sandbox on, root never, and an ordinary user where a user
    // namespace can be made inside another one, as unshare(1) finds out.
    if (::geteuid() == 0) {
        EXPECT_EQ(webEngineStartProblem(),
                  QStringLiteral("This program runs as root, and the web engine's sandbox does not start as root."));
        return;
    }
    QProcess nested;
    // Tries to make a user namespace inside another one; a normal exit with code 0 means the
    // machine allows it.
    nested.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-current-user"),
                                             QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("true")});
    // The probe must finish within 10 seconds, or the test stops here.
    ASSERT_TRUE(nested.waitForFinished(10000));
    const bool namespaces = nested.exitStatus() == QProcess::NormalExit && nested.exitCode() == 0;
    EXPECT_EQ(webEngineStartProblem(),
              namespaces ? QString()
                         : QStringLiteral("This system does not let programs make user namespaces, which the web "
                                          "engine's sandbox needs."));
    // This message is expected whether or not namespaces are available.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-namespace-sandbox");
    EXPECT_EQ(webEngineStartProblem(),
              QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS turns off the web engine's namespace sandbox, and it has no "
                             "other sandbox here."));
}

struct FlagsCase {
    const char *why;
    const char *user;
    const char *engine;
};

class LockedDownFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(LockedDownFlags, KeepTheUsersArgumentsAndAddTheLockWhereItCounts)
{
    const FlagsCase &c = GetParam();
    EXPECT_EQ(lockedDownWebEngineFlags(QString::fromUtf8(c.user)), QString::fromUtf8(c.engine)) << c.why;
}

// The user's arguments are joined again with single spaces, and a quoted value becomes one quoted
// argument. An unterminated quote runs to the end and is closed. The lock is a single quoted
// argument placed after the user's switches but before "--", even when "--" is quoted with blanks
// around it. The user's own rules stay, and the lock after them wins.
INSTANTIATE_TEST_SUITE_P(
    Flags, LockedDownFlags,
    ::testing::Values(
        FlagsCase{"none", "", "\"--host-resolver-rules=MAP * ~NOTFOUND\""},
        FlagsCase{"the user's, then the lock", "--no-sandbox  --disable-gpu",
                  "--no-sandbox --disable-gpu \"--host-resolver-rules=MAP * ~NOTFOUND\""},
        FlagsCase{"a quoted value stays one argument", "--user-agent=\"x y\" -v",
                  "\"--user-agent=x y\" -v \"--host-resolver-rules=MAP * ~NOTFOUND\""},
        // Appended as text, the lock would fall into the open quote.
        FlagsCase{"an open quote", "--user-agent=\"x y",
                  "\"--user-agent=x y\" \"--host-resolver-rules=MAP * ~NOTFOUND\""},
        FlagsCase{"an empty quoted argument", "\"\" -v", "\"\" -v \"--host-resolver-rules=MAP * ~NOTFOUND\""},
        // After "--" the engine takes no switch.
        FlagsCase{"the end of the switches", "-v -- --x", "-v \"--host-resolver-rules=MAP * ~NOTFOUND\" -- --x"},
        FlagsCase{"the end of the switches, blanks around it", "-v \"\t-- \" --x",
                  "-v \"--host-resolver-rules=MAP * ~NOTFOUND\" \"\t-- \" --x"},
        // The engine takes the last of a switch given twice.
        FlagsCase{"the user's own rules", "--host-resolver-rules=\"MAP a.test 127.0.0.1\"",
                  "\"--host-resolver-rules=MAP a.test 127.0.0.1\" \"--host-resolver-rules=MAP * ~NOTFOUND\""},
        // Only spaces separate.
        FlagsCase{"a tab within an argument", "-a\t-b", "-a\t-b \"--host-resolver-rules=MAP * ~NOTFOUND\""}));

class EnvironmentKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        hadFlags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
        savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    void TearDown() override
    {
        // A variable that was unset before is unset again, so nothing the test sets leaks into
        // later tests.
        if (hadFlags)
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
        else
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    QByteArray savedFlags;
    bool hadFlags = false;
};

TEST_F(EnvironmentKept, TheLockHoldsForTheEnginesStartAloneAndTheUsersValueComesBack)
{
    // A dangling quote at the end: the lock is added as its own quoted argument after
    // "--disable-gpu", and the empty unterminated argument does not appear.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu \"");
    {
        const WebEngineStartFlags start;
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--disable-gpu \"--host-resolver-rules=MAP * ~NOTFOUND\"");
    }
    // The destructor restores the exact original value, dangling quote included.
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--disable-gpu \"");

    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    {
        const WebEngineStartFlags start;
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "\"--host-resolver-rules=MAP * ~NOTFOUND\"");
    }
    // Unset before means unset again afterwards, not set to empty.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));

    // Set but empty is the user's word too: the engine then reads no
    // arguments of the command line.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "");
    { const WebEngineStartFlags start; }
    EXPECT_TRUE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    // After the object ends, the variable is still set and still empty.
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "");
}

} // namespace
