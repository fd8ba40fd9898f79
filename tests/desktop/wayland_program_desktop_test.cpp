// The program itself as a native client of a headless sway: it records
// copies made while another window has the focus, gives a clip back without
// recording it again, and pastes into a Wayland window when a key bound in
// the compositor runs `stashwell paste`. sway runs as an unprivileged user
// (it refuses root), so the program and the commands its key bindings run
// are that user's too; the peers (wl-copy, wl-paste, wtype, the window) are
// this test's own clients of the same socket.

#include "desktop_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace desktoptest;

namespace {

constexpr uid_t Nobody = 65534;

class WaylandProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket = qgetenv("STASHWELL_TEST_WAYLAND_DISPLAY");
        if (socket.isEmpty())
            GTEST_SKIP() << "no headless sway (STASHWELL_TEST_WAYLAND_DISPLAY is unset): the Wayland tests skip";
        runtimeDir = QFileInfo(QString::fromLocal8Bit(socket)).path();
        qputenv("WAYLAND_DISPLAY", socket);
        ASSERT_TRUE(dir.isValid());
        // The program, beside its translations, where sway's user reaches it.
        const QString bin = dir.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(dir.filePath(QStringLiteral("data/Stashwell")))
                    && QDir().mkpath(dir.filePath(QStringLiteral("home"))));
        program = bin + QStringLiteral("/stashwell");
        ASSERT_TRUE(QFile::copy(QStringLiteral(STASHWELL_PROGRAM), program));
        ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral(STASHWELL_PROGRAM)).path() + QStringLiteral("/transl.dt"),
                                bin + QStringLiteral("/transl.dt")));
        QFile ini(dir.filePath(QStringLiteral("data/Stashwell/settings.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[update]\r\nserver=\r\n");
        ini.close();
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        if (::geteuid() == 0)
            for (const char *sub : {"data", "data/Stashwell", "data/Stashwell/settings.ini", "home"})
                ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(QString::fromLatin1(sub))).constData(), Nobody, Nobody), 0);

        // Copies go to the window of another program, which has the focus.
        target = std::make_unique<Peer>(QStringLiteral("env"),
                                        QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland"),
                                                    QStringLiteral("XDG_RUNTIME_DIR=") + dir.filePath(QStringLiteral("peer-run")),
                                                    QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Wayland target")});
        QDir().mkpath(dir.filePath(QStringLiteral("peer-run")));
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("peer-run"))).constData(), 0700);

        ASSERT_TRUE(target->waitForLine("WINID ")) << target->whyNot();

        // Once it answers, its window steps aside: the focus goes back.
        stashwell = std::make_unique<Peer>(QStringLiteral("sh"), asSwayUser({program}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return command({QStringLiteral("hide")}).exitCode == 0; }, 20000))
            << command({QStringLiteral("hide")}).err.toStdString();
    }

    void TearDown() override
    {
        stashwell.reset();
        target.reset();
        qunsetenv("WAYLAND_DISPLAY");
    }

    // A command line run as sway's user, with the program's folders: what a
    // key binding of the compositor runs.
    QString commandLine(const QStringList &args) const
    {
        QString line = QStringLiteral("env -i PATH=/usr/bin:/bin HOME=%1 XDG_DATA_HOME=%2 XDG_RUNTIME_DIR=%3 WAYLAND_DISPLAY=%4")
                           .arg(dir.filePath(QStringLiteral("home")), dir.filePath(QStringLiteral("data")), runtimeDir,
                                QString::fromLocal8Bit(socket));
        for (const QString &a : args)
            line += QStringLiteral(" '") + a + QLatin1Char('\'');
        return line;
    }

    QStringList asSwayUser(const QStringList &args) const
    {
        QString line = commandLine(args);
        if (::geteuid() == 0)
            line = QStringLiteral("exec setpriv --reuid=65534 --regid=65534 --clear-groups ") + line;
        else
            line = QStringLiteral("exec ") + line;
        return {QStringLiteral("-c"), line};
    }

    Finished command(const QStringList &args) const
    {
        return runTool(QStringLiteral("sh"), asSwayUser(QStringList{program} + args));
    }

    QByteArray list() const { return command({QStringLiteral("list")}).out; }

    static std::optional<QByteArray> pasted()
    {
        const Finished f = runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        return f.exitCode == 0 ? std::optional<QByteArray>(f.out) : std::nullopt;
    }

    QByteArray socket;
    QString runtimeDir;
    QTemporaryDir dir;
    QString program;
    std::unique_ptr<Peer> stashwell;
    std::unique_ptr<Peer> target;
};

TEST_F(WaylandProgram, RecordsWithoutFocusGivesBackAndPastesThroughACompositorKey)
{
    for (const char *text : {"first on wayland", "second on wayland"})
        ASSERT_EQ(runTool(QStringLiteral("wl-copy"), {QString::fromLatin1(text)}).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list() == "2\tsecond on wayland\n1\tfirst on wayland\n"; }, 10000))
        << list().toStdString();

    // Given back: on the clipboard, and not a new clip.
    ASSERT_EQ(command({QStringLiteral("copy"), QStringLiteral("1")}).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([] { return pasted() == QByteArray("first on wayland"); }, 10000));
    EXPECT_EQ(list(), "2\tsecond on wayland\n1\tfirst on wayland\n");

    // A key bound in sway runs `stashwell paste`: the newest clip lands in
    // the focused window, typed through the virtual keyboard.
    const QString ipc = QDir(runtimeDir).entryInfoList({QStringLiteral("sway-ipc.*.sock")}, QDir::System).value(0).filePath();
    ASSERT_FALSE(ipc.isEmpty()) << "no sway IPC socket in " << runtimeDir.toStdString();
    const Finished bound = runTool(QStringLiteral("swaymsg"),
                                   {QStringLiteral("-s"), ipc, QStringLiteral("bindsym Ctrl+Shift+F9 exec ") + commandLine({program, QStringLiteral("paste")})});
    ASSERT_EQ(bound.exitCode, 0) << bound.out.toStdString() << bound.err.toStdString();
    ASSERT_EQ(runTool(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"), QStringLiteral("shift"),
                                               QStringLiteral("-k"), QStringLiteral("F9"), QStringLiteral("-m"), QStringLiteral("shift"),
                                               QStringLiteral("-m"), QStringLiteral("ctrl")})
                  .exitCode,
              0);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        for (const QByteArray &line : target->lines())
            if (line == "TEXT second on wayland")
                return true;
        return false;
    }, 10000)) << "the window holds: " << (target->lines().isEmpty() ? std::string() : target->lines().last().toStdString());
}

// Weston offers no data-control, as GNOME's compositor does not: the
// program says once which desktops work, and keeps running on Qt's clipboard.
TEST(WaylandProgramWithoutDataControl, SaysWhichDesktopsWorkAndRunsOn)
{
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed: the test of a compositor without data-control skips";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString run = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(dir.filePath(QStringLiteral("data/Stashwell"))));
    ::chmod(QFile::encodeName(run).constData(), 0700);
    QFile ini(dir.filePath(QStringLiteral("data/Stashwell/settings.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[update]\r\nserver=\r\n");
    ini.close();

    Peer weston(QStringLiteral("env"), {QStringLiteral("XDG_RUNTIME_DIR=") + run, QStringLiteral("weston"),
                                        QStringLiteral("--backend=headless-backend.so"),
                                        QStringLiteral("--socket=wayland-stashwell"), QStringLiteral("--idle-time=0")});
    const QString socket = run + QStringLiteral("/wayland-stashwell");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(socket); }, 10000)) << "weston did not start";

    const QString env = QStringLiteral("env -u DISPLAY -u QT_QPA_PLATFORM HOME=%1 XDG_DATA_HOME=%2 XDG_RUNTIME_DIR=%3 "
                                       "WAYLAND_DISPLAY=%4 ")
                            .arg(dir.path(), dir.filePath(QStringLiteral("data")), run, socket);
    Peer stashwell(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + env +
                                                                    QStringLiteral(STASHWELL_PROGRAM " 2>&1")});
    ASSERT_TRUE(stashwell.waitForLine("Stashwell: This Wayland desktop does not let a clipboard manager watch the clipboard"))
        << stashwell.whyNot();
    // Running, and answering its command line.
    const Finished shown = runTool(QStringLiteral("sh"), {QStringLiteral("-c"), env + QStringLiteral(STASHWELL_PROGRAM " hide")});
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_EQ(stashwell.count("Stashwell: This Wayland desktop"), 1);
}

} // namespace
