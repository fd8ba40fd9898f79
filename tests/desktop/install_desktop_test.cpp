// The build installed into a temporary prefix as `cmake --install` does:
// exactly the program, its web engine's module, its translations and its
// desktop files land there, the desktop files pass the freedesktop
// validators, and the program started from its desktop entry finds its
// translations in the installed data folder and its engine's module in the
// installed library folder.

#include "desktop_support.h"
#include "program_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

using namespace desktoptest;

namespace {

const QString AppId = QStringLiteral("app.stashwell.Stashwell");
const QString DesktopEntry = QStringLiteral("share/applications/app.stashwell.Stashwell.desktop");
const QString Metainfo = QStringLiteral("share/metainfo/app.stashwell.Stashwell.metainfo.xml");
const QString Icon = QStringLiteral("share/icons/hicolor/scalable/apps/app.stashwell.Stashwell.svg");

class InstalledProgram : public ProgramDesktop {
protected:
    void SetUp() override
    {
        ProgramDesktop::SetUp();
        ASSERT_TRUE(prefix.isValid());
        const Finished f = runTool(QStringLiteral(CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(STASHWELL_BUILD_DIR),
                                                                   QStringLiteral("--prefix"), prefix.path()});
        ASSERT_EQ(f.exitCode, 0) << f.out.toStdString() << f.err.toStdString();
        // As a German desktop session starts it.
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    }

    QString installed(const QString &relative) const { return QDir(prefix.path()).filePath(relative); }

    // The program named by the desktop entry's Exec line, resolved as a
    // launcher would against the prefix's bin; its arguments must be none.
    QString execProgram() const
    {
        QFile file(installed(DesktopEntry));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no desktop entry";
            return {};
        }
        QStringList exec;
        for (const QByteArray &line : testsupport::nonEmptyLines(file.readAll())) {
            if (line.startsWith("Exec="))
                exec = QString::fromUtf8(line.mid(5)).split(u' ', Qt::SkipEmptyParts);
        }
        if (exec.size() != 1) {
            ADD_FAILURE() << "Exec is not one program without arguments: " << exec.join(u' ').toStdString();
            return {};
        }
        return QFileInfo(exec.first()).isAbsolute() ? exec.first() : installed(QStringLiteral("bin/") + exec.first());
    }

    // The box the program shows when it finds no translations, titled with
    // its name alone; empty when there is none.
    static QString translationBox() { return visibleWindow(QStringLiteral("^Stashwell$")); }

    QTemporaryDir prefix;
};

TEST_F(InstalledProgram, PutsTheProgramItsEngineItsTranslationsAndItsDesktopFilesAndNothingElse)
{
    QStringList files;
    QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(prefix.path()).relativeFilePath(it.next()));
    files.sort();
    QStringList expected{QStringLiteral("bin/stashwell"), QStringLiteral("lib/stashwell/libstashwell-web.so"),
                         QStringLiteral("share/stashwell/transl.dt"), DesktopEntry, Icon, Metainfo};
    expected.sort();
    EXPECT_EQ(files, expected);

    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/stashwell"))).isExecutable());
    EXPECT_EQ(QFileInfo(installed(QStringLiteral("share/stashwell/transl.dt"))).size(),
              QFileInfo(QStringLiteral(STASHWELL_BUILD_DIR "/bin/transl.dt")).size());
    const QImage icon(installed(Icon));
    EXPECT_FALSE(icon.isNull()) << "the icon is no picture";
}

TEST_F(InstalledProgram, DesktopFilesPassTheValidators)
{
    // A broken copy of each must fail, so that a pass means something.
    const auto broken = [&](const QString &relative, const QByteArray &from, const QByteArray &to) {
        QFile file(installed(relative));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.contains(from)) << from.toStdString();
        bytes.replace(from, to);
        return writeFile(QFileInfo(relative).fileName(), bytes);
    };
    struct Case {
        const char *name;
        QString tool;
        QStringList args;
        QString file;
        bool passes;
    } cases[] = {
        {"desktop entry", QStringLiteral("desktop-file-validate"), {}, installed(DesktopEntry), true},
        {"metainfo", QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net")},
         installed(Metainfo), true},
        {"desktop entry without a type", QStringLiteral("desktop-file-validate"), {},
         broken(DesktopEntry, "Type=Application", "Type=Program"), false},
        {"metainfo without a summary", QStringLiteral("appstreamcli"),
         {QStringLiteral("validate"), QStringLiteral("--no-net")}, broken(Metainfo, "<summary>", "<sumary>"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Finished f = runTool(c.tool, c.args + QStringList{c.file});
        EXPECT_EQ(f.exitCode == 0, c.passes) << f.out.toStdString() << f.err.toStdString();
    }
}

TEST_F(InstalledProgram, StartsFromItsDesktopEntryWithItsTranslations)
{
    programPath = execProgram();
    ASSERT_EQ(programPath, installed(QStringLiteral("bin/stashwell")));
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(translationBox().isEmpty()) << "a box appeared beside the main window";

    // A copied page is drawn by the engine (a green picture), whose module
    // the program's process found in the installed tree.
    QImage green(60, 60, QImage::Format_RGB32);
    green.fill(QColor(0, 255, 0));
    const QString page = writeFile(QStringLiteral("page.html"), "<img src=\"data:image/png;base64,"
                                       + testsupport::encodeImage(green, "PNG").toBase64() + "\">");
    ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QStringLiteral("text/html"), page})
                  .exitCode,
              0);
    const auto greenPixels = [&] {
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                n += shown.pixelColor(x, y) == QColor(0, 255, 0);
        return n;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return greenPixels() > 1000; }, 30000)) << "the engine did not draw the page";
    closeProgram(window);
    EXPECT_FALSE(programOutput().contains(QLatin1String("translation file"))) << programOutput().toStdString();
    EXPECT_FALSE(programOutput().contains(QLatin1String("module"))) << programOutput().toStdString();
}

// What the test above looks for does show when the translations are missing:
// the same program, copied without the rest of the tree.
TEST_F(InstalledProgram, SaysSoWhenTheTranslationsAreMissing)
{
    ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("bin")));
    programPath = work.filePath(QStringLiteral("bin/stashwell"));
    ASSERT_TRUE(QFile::copy(installed(QStringLiteral("bin/stashwell")), programPath));
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(env);
    program->start(programPath, {});
    ASSERT_TRUE(program->waitForStarted(ProcessTimeoutMs));
    QString box;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(box = translationBox()).isEmpty(); }, ProgramTimeoutMs))
        << "no box; program output: " << programOutput().toStdString();
    EXPECT_TRUE(programOutput().contains(QStringLiteral("Cannot find translation file:") + work.path() +
                                         QStringLiteral("/bin/transl.dt")));
    // The program records while the box waits for an answer.
    startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-i"), writeFile(QStringLiteral("clip"), "copied meanwhile")});
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(dbPath) && rowCount() == 1; }, ProgramTimeoutMs))
        << "the copy was not recorded while the box was open";
    EXPECT_EQ(translationBox(), box);
    // Once it is answered, the program goes on in English and ends as usual.
    activate(box);
    pressKey(QStringLiteral("Return"));
    QString window;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(window = visibleWindow(QStringLiteral("^Stashwell 2\\.4$"))).isEmpty(); },
                                       ProgramTimeoutMs));
    EXPECT_TRUE(testsupport::waitUntil([&] { return translationBox().isEmpty(); }, ProgramTimeoutMs));
    closeProgram(window);
}

} // namespace
