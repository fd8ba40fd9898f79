// The Debian package as a user gets it: installed with apt on this machine,
// the installed program started by an ordinary user on the X display (its
// window shows, a copy is recorded, an HTML clip is previewed with the
// engine's sandbox on), and removed with apt, leaving none of its files.
//
// It installs into /usr, so it runs only where scripts/test built the
// package and says so (STASHWELL_TEST_PACKAGE, the .deb's path), as root,
// and never over a stashwell package that was there before.

#include "preview_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace desktoptest;

namespace {

constexpr int AptTimeoutMs = 300000;
const QString Nobody = QStringLiteral("65534");

Finished apt(const QStringList &args)
{
    return runTool(QStringLiteral("env"),
                   QStringList{QStringLiteral("DEBIAN_FRONTEND=noninteractive"), QStringLiteral("apt-get"), QStringLiteral("-y"),
                               QStringLiteral("-q")}
                       + args,
                   AptTimeoutMs);
}

bool installed()
{
    return runTool(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("stashwell")})
        .out.startsWith("install ok installed");
}

class InstalledPackage : public ProgramPreviewDesktop {
protected:
    void SetUp() override
    {
        package = qEnvironmentVariable("STASHWELL_TEST_PACKAGE");
        if (package.isEmpty())
            GTEST_SKIP() << "no package to install: scripts/test builds and tests it in CI, or with "
                            "STASHWELL_PACKAGE_TEST=1";
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing a package needs root";
        ASSERT_TRUE(QFileInfo(package).isFile()) << package.toStdString();
        ASSERT_FALSE(installed()) << "a stashwell package is installed on this machine already; this test does not "
                                     "replace it (apt-get remove stashwell, then run it again)";
        ProgramPreviewDesktop::SetUp();
        // The program as an ordinary user, with the engine's sandbox as
        // the package leaves it: on.
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        programPath = writeFile(QStringLiteral("as-user.sh"),
                                "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/stashwell \"$@\"\n");
        ASSERT_TRUE(QFile::setPermissions(programPath, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ASSERT_EQ(runTool(QStringLiteral("chown"), {QStringLiteral("-R"), Nobody + QLatin1Char(':') + Nobody, home.path()}).exitCode, 0);
    }

    void TearDown() override
    {
        ProgramPreviewDesktop::TearDown();
        // Whatever failed, the machine is left without the package.
        if (!package.isEmpty() && ::geteuid() == 0 && weInstalled && installed())
            apt({QStringLiteral("remove"), QStringLiteral("stashwell")});
    }

    // The package's paths, as "/usr/bin/stashwell"; folders end with "/".
    QStringList packagePaths() const
    {
        const Finished f = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), package});
        QStringList paths;
        for (const QByteArray &line : testsupport::nonEmptyLines(f.out)) {
            const QString path = QString::fromUtf8(line.mid(line.indexOf(" ./") + 2));
            if (path != QLatin1String("/"))
                paths.append(path);
        }
        return paths;
    }

    QString package;
    bool weInstalled = false;
};

TEST_F(InstalledPackage, InstallsRunsForAUserWithTheEnginesSandboxAndRemovesWithoutATrace)
{
    const QStringList paths = packagePaths();
    ASSERT_TRUE(paths.contains(QStringLiteral("/usr/bin/stashwell"))) << paths.join(u' ').toStdString();
    QStringList foldersBefore;
    for (const QString &path : paths)
        if (path.endsWith(QLatin1Char('/')) && QFileInfo::exists(path))
            foldersBefore.append(path);

    const Finished installing = apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), package});
    weInstalled = true;
    ASSERT_EQ(installing.exitCode, 0) << installing.out.toStdString() << installing.err.toStdString();
    ASSERT_TRUE(installed());
    for (const QString &path : paths)
        EXPECT_TRUE(QFileInfo::exists(path)) << "not installed: " << path.toStdString();

    // Whether this machine lets an ordinary user make the user namespace
    // the engine's sandbox needs; where it does not, the program must show
    // HTML without the engine and say why, never turn the sandbox off.
    const bool sandboxPossible = runTool(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                                     QStringLiteral("--clear-groups"), QStringLiteral("unshare"),
                                                                     QStringLiteral("--user"), QStringLiteral("true")})
                                     .exitCode
                                 == 0;
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copyPage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs)) << "the copy was not recorded";
    if (sandboxPossible) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(window), QColor(0, 255, 0)) > 1000; }, 30000))
            << "the engine did not draw the page; " << programOutput().toStdString();
        EXPECT_TRUE(visibleWindow(QStringLiteral("^Stashwell$")).isEmpty()) << "a notice came";
    } else {
        ASSERT_TRUE(noticeAnswered()) << "no notice of the engine's sandbox";
        EXPECT_EQ(pixelsOf(windowOnScreen(window), QColor(0, 255, 0)), 0) << "the page's picture was drawn";
    }
    goesOnRecording(2);
    closeProgram(window);

    const Finished removing = apt({QStringLiteral("remove"), QStringLiteral("stashwell")});
    ASSERT_EQ(removing.exitCode, 0) << removing.out.toStdString() << removing.err.toStdString();
    EXPECT_FALSE(installed());
    for (const QString &path : paths) {
        if (foldersBefore.contains(path))
            continue;
        EXPECT_FALSE(QFileInfo::exists(path)) << "left behind: " << path.toStdString();
    }
}

} // namespace
