// The preview pane with the real web engine on the X display with openbox:
// an HTML clip that another program copied is drawn in the pane, and the
// locked-down view runs none of its scripts, fetches nothing from the
// network or from other local files, and does not follow its links. What
// the view draws is read back from the X server. Pages that are costly to
// draw are stopped within the engine's bounds, while the window answers,
// and so is a page whose renderer ends; the next clip is shown. And the
// real program where the engine cannot start: it shows HTML without it and
// goes on; with a page that would never be drawn, it shows the next clip
// and ends on a signal at once.

#include "desktop_support.h"
#include "preview_fixture.h"
#include "program_fixture.h"
#include "platform/process_tree.h"
#include "platform/qt/desktop_shell.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_web_view.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "platform/simulated/simulated_value_store.h"
#include "test_support.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uMain.h"
#include "uPreviewPane.h"
#include "uSettings.h"
#include "uUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

using namespace platform;
using desktoptest::pixelsOf;
using desktoptest::ProgramPreviewDesktop;
using desktoptest::runTool;

namespace {

// Counts whatever connects to it: the view must never.
class RequestTrap : public QTcpServer {
public:
    RequestTrap()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                s->close();
                s->deleteLater();
            }
        });
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(QLatin1String(path));
    }
    int connections = 0;
};

QByteArray pngBytes(const QColor &color, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    return testsupport::encodeImage(image, "PNG");
}

// Boxes nested depth deep, each blurred: the engine's compositor draws each
// blur into the one around it.
QByteArray blurredNest(int depth, const QByteArray &text = "x")
{
    return QByteArray("<div style=\"filter:blur(30px);padding:1px\">").repeated(depth) + text
        + QByteArray("</div>").repeated(depth);
}

// The CPU time this process and everything it started have used.
qint64 cpuMsOfTree(pid_t root)
{
    return processUsage(processTree(root)).cpuMs;
}

// What the engine costs while a test waits: the largest resident size of
// this process and everything it started, and the longest time the window's
// thread did not answer a 20 ms timer.
class EngineCosts : public QObject {
public:
    EngineCosts()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, this, [this] {
            longestStallMs = qMax(longestStallMs, m_sinceBeat.restart());
            if (++m_beats % 3 == 0)
                peakBytes = qMax(peakBytes, processUsage(processTree(::getpid())).residentBytes);
        });
        m_sinceBeat.start();
        m_beat.start(20);
    }
    qint64 peakBytes = 0;
    qint64 longestStallMs = 0;

private:
    QTimer m_beat;
    QElapsedTimer m_sinceBeat;
    int m_beats = 0;
};

// What a clip that is no page any more looks like: the note, then its text.
constexpr char StoppedNote[] = "This clip could not be shown as a page: the web engine stopped while drawing it.";

class PreviewDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::onXDisplay());
        ASSERT_TRUE(dataHome.isValid() && files.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        webViews.onRefused = [this](const QUrl &url) { refused.append(url); };
        frmMain = std::make_unique<TfrmMain>(dm, TMainServices{clipboard, values, hotkeys, desktop, shell, webViews});
        frmSettings = std::make_unique<TfrmSettings>(frmMain.get(), frmMain.get());
        frmMain->SetSettingsForm(frmSettings.get());
        frmMain->FSelectionCopyHintShown = true;
        frmMain->resize(560, 760);
        frmMain->show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->windowHandle()->isExposed(); }));
    }

    void TearDown() override
    {
        if (frmMain) {
            frmMain->SetSettingsForm(nullptr);
            frmSettings.reset();
            frmMain.reset();
        }
    }

    // Another program copies bytes of a type (markup as a browser's "HTML
    // Format", RTF as a word processor's), and the window lists them.
    void copyAs(const QString &type, const QByteArray &bytes)
    {
        const QString file = files.filePath(QStringLiteral("copy"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const int before = frmMain->ListModel()->rowCount();
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), type, file})
                      .exitCode,
                  0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->ListModel()->rowCount() == before + 1; }, 10000));
    }

    // The pane as the X server shows it.
    QImage paneOnScreen()
    {
        QWidget *pane = frmMain->pnlPreview;
        const QPoint at = pane->mapTo(frmMain.get(), QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(frmMain->winId(), at.x(), at.y(), pane->width(), pane->height())
            .toImage();
    }

    bool showsStoppedNote() const
    {
        const QPlainTextEdit *text = frmMain->Preview()->memoPreview;
        return text->isVisible() && text->toPlainText().startsWith(QLatin1String(StoppedNote));
    }

    QStringList previewFiles()
    {
        return QDir(PrivateTempDir()).entryList({QStringLiteral("snipdesk_html_preview_*.html")}, QDir::Files);
    }

    QTemporaryDir dataHome, files;
    testsupport::MessageBoxAnswerer okToEverything{QMessageBox::Ok};
    QtClipboard clipboard{QGuiApplication::clipboard()};
    SimulatedValueStore values;
    SimulatedHotkeys hotkeys;
    SimulatedDesktop desktop;
    DesktopShell shell;
    QtWebViews webViews{QStringLiteral(STASHWELL_PROGRAM)};
    // What the view refused, as it refused it.
    QList<QUrl> refused;
    TdmData dm;
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<TfrmSettings> frmSettings;
};

TEST_F(PreviewDesktop, ACopiedPageIsDrawnWithoutItsScriptsRequestsOrLinks)
{
    RequestTrap trap;
    ASSERT_TRUE(trap.isListening());
    {
        // The trap answers whoever does connect.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, trap.serverPort());
        ASSERT_TRUE(probe.waitForConnected(2000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return trap.connections == 1; }));
        trap.connections = 0;
    }
    // A picture in a file beside the page, which the page must not reach.
    const QString yellowFile = files.filePath(QStringLiteral("yellow.png"));
    {
        QFile f(yellowFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(QColor(255, 255, 0), 120));
    }
    const QByteArray blueData = "data:image/png;base64," + pngBytes(QColor(0, 0, 255), 60).toBase64();
    const QByteArray markup =
        "<div style=\"background:#ff0000;width:300px;height:50px\"></div>"
        "<a id=\"l\" href=\"" + trap.url("link").toUtf8() + "\" style=\"display:block;width:300px;height:30px;"
        "background:#ff00ff\">link</a>"
        "<img src=\"" + blueData + "\">"
        "<img src=\"" + QUrl::fromLocalFile(yellowFile).toEncoded() + "\" width=\"60\" height=\"60\">"
        "<script>document.body.style.background='#00ff00';"
        "new Image().src='" + trap.url("script").toUtf8() + "';</script>"
        "<img src=\"" + trap.url("pixel.png").toUtf8() + "\">"
        "<link rel=\"stylesheet\" href=\"" + trap.url("style.css").toUtf8() + "\">"
        "<div style=\"height:20px;background-image:url(" + trap.url("bg.png").toUtf8() + ")\"></div>"
        "<iframe src=\"" + trap.url("frame").toUtf8() + "\" width=50 height=20></iframe>";
    const WId window = frmMain->winId();
    copyAs(QStringLiteral("text/html"), markup);
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    ASSERT_EQ(frmMain->Preview()->Details().left(4), QStringLiteral("HTML"));

    // The engine starts at this first document, and draws it.
    QImage shot;
    const bool drawn = testsupport::waitUntil(
        [&] {
            shot = paneOnScreen();
            return pixelsOf(shot, Qt::red) > 300 * 40 && pixelsOf(shot, Qt::blue) > 50 * 50;
        },
        30000);
    ASSERT_TRUE(drawn) << "the document was not drawn";
    // The window the user sees is the one that was there before the engine.
    EXPECT_EQ(frmMain->winId(), window);
    // The frame, the page's last element, is refused as the page is read:
    // by then every request before it was made (the engine refuses the
    // others itself, without a word), and none reached the trap.
    EXPECT_TRUE(testsupport::waitUntil([&] { return refused.contains(QUrl(trap.url("frame"))); }, 30000))
        << "the frame was not refused: " << QUrl::toStringList(refused).join(' ').toStdString();
    shot = paneOnScreen();
    EXPECT_EQ(pixelsOf(shot, Qt::green), 0) << "the script ran";
    EXPECT_EQ(pixelsOf(shot, QColor(255, 255, 0)), 0) << "another local file was read";
    EXPECT_EQ(trap.connections, 0) << "the page reached the network";

    // The document's file is the user's alone while it is shown.
    ASSERT_EQ(previewFiles().size(), 1);
    const QString file = JoinPath(PrivateTempDir(), previewFiles().first());
    EXPECT_EQ(QFileInfo(file).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // A click on the link goes nowhere: the pane keeps the clip.
    const QPoint pane = frmMain->pnlPreview->mapToGlobal(QPoint(0, 0));
    int linkY = -1;
    for (int y = 0; y < shot.height() && linkY < 0; ++y)
        if (pixelsOf(shot.copy(150, y, 1, 1), QColor(255, 0, 255)) == 1)
            linkY = y;
    ASSERT_GE(linkY, 0) << "the link is not on the screen";
    ASSERT_EQ(runTool(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(pane.x() + 150), QString::number(pane.y() + linkY + 5),
                       QStringLiteral("click"), QStringLiteral("1")})
                  .exitCode,
              0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return refused.contains(QUrl(trap.url("link"))); }, 30000))
        << "the click reached no refusal";
    EXPECT_EQ(trap.connections, 0) << "the link was followed";
    EXPECT_GT(pixelsOf(paneOnScreen(), Qt::red), 300 * 40) << "the pane left the clip";

    // The file goes with the window.
    frmMain->SetSettingsForm(nullptr);
    frmSettings.reset();
    frmMain.reset();
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(PreviewDesktop, ABlurredNestIsStoppedWithinTheEnginesMemoryWhileTheWindowAnswers)
{
    // 200 nested blurs grew the engine's processes past 4 GB in 14 s.
    constexpr qint64 MemoryBound = qint64(1536) << 20;
    EngineCosts costs;
    copyAs(QStringLiteral("text/html"), blurredNest(200));
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    const bool stopped = testsupport::waitUntil([&] { return showsStoppedNote() || costs.peakBytes > MemoryBound; },
                                                60000);
    if (costs.peakBytes > MemoryBound) {
        // An engine that draws in this process would go on growing until
        // the machine has no memory left, and its end would wait for it.
        std::fprintf(stderr, "FAILED: the engine's processes reached %lld MB\n", costs.peakBytes >> 20);
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(stopped) << "the page was neither drawn nor stopped";
    EXPECT_LT(costs.longestStallMs, 1000);
    std::printf("engine's processes at most %lld MB; the window's longest stall %lld ms\n", costs.peakBytes >> 20,
                costs.longestStallMs);
    EXPECT_TRUE(previewFiles().isEmpty()) << "the stopped page's file stayed";
}

TEST_F(PreviewDesktop, APageWhoseRendererEndsIsSaidAndTheNextClipIsShown)
{
    copyAs(QStringLiteral("text/html"), "<div style=\"background:#ff0000;width:300px;height:60px\"></div>");
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pixelsOf(paneOnScreen(), Qt::red) > 300 * 50; }, 30000))
        << "the first page was not drawn";

    // The renderer is the one the engine's zygote forked.
    const auto parentOf = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        return pid_t(line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    };
    const auto isZygote = [](pid_t pid) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=zygote");
    };
    QList<pid_t> renderers;
    for (const pid_t pid : processTree(::getpid()))
        if (isZygote(pid) && isZygote(parentOf(pid)))
            renderers.append(pid);
    ASSERT_EQ(renderers.size(), 1);
    ASSERT_EQ(::kill(renderers.first(), SIGKILL), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return showsStoppedNote(); }, 30000))
        << "the pane says nothing; it shows: "
        << frmMain->Preview()->memoPreview->toPlainText().left(200).toStdString();

    copyAs(QStringLiteral("text/html"), "<div style=\"background:#0000ff;width:300px;height:60px\"></div>");
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(paneOnScreen(), Qt::blue) > 300 * 50; }, 30000))
        << "the next page was not drawn";
}

TEST_F(PreviewDesktop, ADocumentTooLargeForTheEngineIsShownAsItsTextWithANote)
{
    // A table of 2 MB: a 50 MB one took the engine past 5 GB.
    QByteArray table = "<table>";
    for (int row = 0; table.size() < (2 << 20); ++row)
        table += "<tr><td>row " + QByteArray::number(row) + "</td><td>cell</td></tr>";
    table += "</table>";
    copyAs(QStringLiteral("text/html"), table);
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    const QPlainTextEdit *text = frmMain->Preview()->memoPreview;
    EXPECT_TRUE(testsupport::waitUntil([&] { return text->isVisible(); }, 30000)) << "the pane shows no text";
    const QString shown = text->toPlainText();
    EXPECT_TRUE(shown.startsWith(QLatin1String("This clip is too large to be shown as a page (")))
        << shown.left(200).toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("; at most 1048576). Its text follows.\n\nrow 0\tcell\nrow 1\tcell\n")))
        << shown.left(200).toStdString();
    EXPECT_FALSE(frmMain->Preview()->FEdgeBrowser) << "the engine was started for it";
    EXPECT_TRUE(previewFiles().isEmpty());
}

TEST_F(PreviewDesktop, AWordProcessorsRtfIsShownAsItLooks)
{
    // RTF as LibreOffice Writer wrote it: its red run and its yellow
    // highlight come out on the screen.
    QFile rtf(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/styled.rtf"));
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    copyAs(QStringLiteral("text/rtf"), rtf.readAll());
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    ASSERT_EQ(frmMain->Preview()->Details().left(3), QStringLiteral("RTF"));
    // Thin red letters, smoothed at their edges: reddish pixels count.
    const auto reddish = [](const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        return n;
    };
    QImage shot;
    const bool drawn = testsupport::waitUntil(
        [&] {
            shot = paneOnScreen();
            return reddish(shot) > 20 && pixelsOf(shot, QColor(255, 255, 0)) > 500;
        },
        30000);
    EXPECT_TRUE(drawn) << "red " << reddish(shot) << ", yellow " << pixelsOf(shot, QColor(255, 255, 0));
}

// The real program, started by the test.
TEST_F(ProgramPreviewDesktop, AsRootWithTheSandboxOnHtmlIsShownWithoutTheEngine)
{
    // Root, or root of a user namespace of its own, which Chromium takes
    // for root all the same.
    if (::geteuid() != 0) {
        if (runTool(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                                QStringLiteral("true")})
                .exitCode
            != 0)
            GTEST_SKIP() << "neither root nor a user namespace to be root in";
        programPath = writeFile(QStringLiteral("as-root.sh"),
                                "#!/bin/sh\nexec unshare --user --map-root-user '" STASHWELL_PROGRAM "'\n");
        ASSERT_TRUE(QFile::setPermissions(programPath, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // The scripts switch the sandbox off for root; the program must manage
    // with it on.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copyPage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, desktoptest::ProgramTimeoutMs));

    // The newest clip is selected and shown, as text; why without the engine
    // is said.
    ASSERT_TRUE(noticeAnswered()) << "no notice; the program " << (program->state() == QProcess::Running
                                                                        ? "runs"
                                                                        : "ended");
    EXPECT_EQ(pixelsOf(windowOnScreen(window), QColor(0, 255, 0)), 0) << "the page's picture was drawn";
    goesOnRecording(2);
    EXPECT_EQ(program->state(), QProcess::Running);
    closeProgram(window);
}

TEST_F(ProgramPreviewDesktop, AnEngineThatCannotStartLeavesHtmlAsTextAndTheProgramRunning)
{
    // The engine cannot start (it cannot find its helper program), past
    // every check of its conditions.
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    const QProcessEnvironment healthy = env;
    env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), work.filePath(QStringLiteral("missing/QtWebEngineProcess")));
    const QString first = startProgram();
    ASSERT_FALSE(first.isEmpty());
    copyPage(QStringLiteral("first"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, desktoptest::ProgramTimeoutMs));

    // The clip is shown as text, why is said, and the program goes on.
    ASSERT_TRUE(noticeAnswered()) << "no notice; the program " << (program->state() == QProcess::Running
                                                                        ? "runs"
                                                                        : "ended");
    EXPECT_EQ(pixelsOf(windowOnScreen(first), QColor(0, 255, 0)), 0) << "the page's picture was drawn";
    goesOnRecording(2);
    copyPage(QStringLiteral("second"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount() == 3; }, desktoptest::ProgramTimeoutMs));
    EXPECT_EQ(program->state(), QProcess::Running);
    closeProgram(first);

    // The next run starts the engine again for the newest page, and it
    // draws the picture.
    env = healthy;
    const QString second = startProgram();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(second), QColor(0, 255, 0)) > 1000; },
                                       30000))
        << "the engine did not draw the page";
    EXPECT_TRUE(visibleWindow(QStringLiteral("^Stashwell$")).isEmpty());
    closeProgram(second);
}

// The shared objects a process has mapped that belong to the web engine, or
// to drawing through OpenGL: Qt Quick, the GL driver and the compiler it
// brings. (The GL dispatch libraries that Qt's GUI library links are not
// among them: they do nothing until something asks for a GL context.)
QStringList engineOrGlMappings(pid_t pid)
{
    static const QRegularExpression engineOrGl(QStringLiteral(
        "libQt6WebEngine|libQt6Quick|libQt6Qml|libQt6OpenGL|libLLVM|_dri\\.so|libgallium|libGLX_mesa|glx-integration|"
        "libstashwell-web"));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps for %1)").arg(pid)};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.contains(engineOrGl) && !found.contains(path))
            found.append(path);
    }
    return found;
}

TEST_F(ProgramPreviewDesktop, TheProgramMapsNoEngineNorGlUntilAPageNeedsThemAndThenOnlyInTheEnginesProcess)
{
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    const pid_t pid = pid_t(program->processId());
    // The window shown, the filter's caret blinking.
    EXPECT_EQ(engineOrGlMappings(pid), QStringList());
    EXPECT_EQ(processTree(pid).size(), 1) << "a process was started before any page";

    copyPage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(window), QColor(0, 255, 0)) > 1000; },
                                       30000))
        << "the engine did not draw the page";
    EXPECT_EQ(engineOrGlMappings(pid), QStringList());
    const QList<pid_t> engine = processTree(pid).mid(1);
    ASSERT_FALSE(engine.isEmpty());
    EXPECT_TRUE(engineOrGlMappings(engine.first()).join(u' ').contains(QLatin1String("libstashwell-web.so")))
        << engineOrGlMappings(engine.first()).join(u' ').toStdString();
    closeProgram(window);
}

TEST_F(ProgramPreviewDesktop, WithoutItsEngineModuleHtmlIsShownAsTextAndWhyIsSaid)
{
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    struct Case {
        const char *name;
        QByteArray module; // beside the program; none when empty
        const char *said;
    } cases[] = {
        {"missing", {}, "its module is missing"},
        {"not a library", "not a shared object", "its module cannot be loaded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The program and its translations in a folder of their own, the
        // module as the case has it.
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        programPath = bin.filePath(QStringLiteral("stashwell"));
        const QString builtDir = QFileInfo(QStringLiteral(STASHWELL_PROGRAM)).absolutePath();
        ASSERT_TRUE(QFile::copy(QStringLiteral(STASHWELL_PROGRAM), programPath));
        ASSERT_TRUE(QFile::copy(builtDir + QStringLiteral("/transl.dt"), bin.filePath(QStringLiteral("transl.dt"))));
        if (!c.module.isEmpty()) {
            QFile module(bin.filePath(QStringLiteral("libstashwell-web.so")));
            ASSERT_TRUE(module.open(QIODevice::WriteOnly));
            module.write(c.module);
        }
        QFile::remove(dbPath);
        const QString window = startProgram();
        ASSERT_FALSE(window.isEmpty());
        copyPage(QString::fromLatin1(c.name));
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, desktoptest::ProgramTimeoutMs));
        ASSERT_TRUE(noticeAnswered()) << "no notice; the program "
                                      << (program->state() == QProcess::Running ? "runs" : "ended");
        EXPECT_EQ(pixelsOf(windowOnScreen(window), QColor(0, 255, 0)), 0) << "the page's picture was drawn";
        goesOnRecording(2);
        closeProgram(window);
        EXPECT_TRUE(programOutput().contains(QLatin1String(c.said))) << programOutput().toStdString();
    }
}

TEST_F(ProgramPreviewDesktop, APageThatIsNeverDrawnHoldsNeitherTheNextClipNorTheEnd)
{
    // 2,000 nested blurs held the compositor for minutes, and the end of
    // the run waited for it.
    const auto copyNest = [&](const QByteArray &text) {
        const QString nest = writeFile(QStringLiteral("nest-%1.html").arg(QLatin1String(text)), blurredNest(2000, text));
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), QStringLiteral("text/html"), nest})
                      .exitCode,
                  0);
    };
    // The engine works at a nest: the program's processes use a second more
    // of CPU than at their least from now on (a new engine may take over
    // from the one before, and the old one's time goes with it).
    const auto cpuOfProgram = [&] { return cpuMsOfTree(pid_t(program->processId())); };
    const auto engineWorks = [&] {
        qint64 least = cpuOfProgram();
        return testsupport::waitUntil(
            [&] {
                const qint64 now = cpuOfProgram();
                least = std::min(least, now);
                return now - least > 1000;
            },
            desktoptest::ProgramTimeoutMs);
    };
    // The user selects the newest clip; the tip about selecting is known.
    const auto selectNewest = [&](const QString &window) {
        activate(window);
        pressKey(QStringLiteral("Down"));
        pressKey(QStringLiteral("Home"));
    };
    {
        QFile ini(iniPath);
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[ui]\r\nSelectionCopyHintShown=1\r\n");
    }
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copyNest("x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, desktoptest::ProgramTimeoutMs));
    ASSERT_TRUE(engineWorks()) << "the nest costs nothing";

    // Another page is copied while the nest is shown (the list shows the
    // nest again), and then selected: it comes at once, not after the nest.
    copyPage();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 2; }, desktoptest::ProgramTimeoutMs));
    ASSERT_TRUE(engineWorks()) << "the nest is not drawn as the next page is selected";
    QElapsedTimer shown;
    shown.start();
    selectNewest(window);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(window), QColor(0, 255, 0)) > 1000; },
                                       10000))
        << "the next page was not drawn";
    std::printf("the next page was drawn %lld ms after it was selected\n", shown.elapsed());

    // A logout while the engine draws another nest.
    copyNest("y");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 3; }, desktoptest::ProgramTimeoutMs));
    selectNewest(window);
    ASSERT_TRUE(engineWorks()) << "the nest costs nothing";
    const QList<pid_t> engine = processTree(pid_t(program->processId())).mid(1);
    QElapsedTimer ending;
    ending.start();
    ASSERT_EQ(::kill(pid_t(program->processId()), SIGTERM), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return program->state() == QProcess::NotRunning; },
                                       desktoptest::ProgramTimeoutMs));
    std::printf("the program ended %lld ms after SIGTERM\n", ending.elapsed());
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    // It ended by itself, not by its last resort.
    EXPECT_FALSE(programOutput().contains(QStringLiteral("ended without waiting"))) << programOutput().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(engine.begin(), engine.end(), [](pid_t pid) { return ::kill(pid, 0) != 0; });
    })) << "the engine's processes outlived the program";
}

TEST_F(ProgramPreviewDesktop, APagesConsoleMessagesAreDropped)
{
    // The engine tells the page's console that this policy is ignored,
    // with the policy's own text.
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copyPage(QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"console-probe-of-the-page\">"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(window), QColor(0, 255, 0)) > 1000; },
                                       30000))
        << "the page was not drawn";
    closeProgram(window);
    EXPECT_FALSE(programOutput().contains(QStringLiteral("console-probe-of-the-page"))) << programOutput().toStdString();
}

// A name server on a loopback address of its own (port 53, as a resolver
// configuration can name no other): it keeps every name it is asked for and
// answers at once that there is no such name.
class NameServer : public QUdpSocket {
public:
    NameServer()
    {
        auto *random = QRandomGenerator::global();
        for (int attempt = 0; attempt < 20 && state() != BoundState; ++attempt)
            bind(QHostAddress((127u << 24) | (random->bounded(1u, 255u) << 16) | (random->bounded(0u, 256u) << 8)
                              | random->bounded(1u, 255u)),
                 53);
        connect(this, &QUdpSocket::readyRead, this, [this] { answer(); });
    }
    bool asked(const QString &name) const { return names.contains(name); }
    // The names asked for, in lower case, as they came.
    QStringList names;

private:
    void answer()
    {
        while (hasPendingDatagrams()) {
            const QNetworkDatagram query = receiveDatagram();
            const QByteArray q = query.data();
            // The header's 12 bytes, then the question: its labels, each
            // after its length, up to an empty one, then its type and class.
            QStringList labels;
            qsizetype i = 12;
            bool whole = false;
            while (i < q.size()) {
                const int length = quint8(q[i++]);
                if (length == 0) {
                    whole = true;
                    break;
                }
                if (length > 63 || i + length > q.size())
                    break;
                labels.append(QString::fromLatin1(q.mid(i, length)).toLower());
                i += length;
            }
            if (!whole || i + 4 > q.size())
                continue;
            names.append(labels.join(QLatin1Char('.')));
            QByteArray reply = q.left(i + 4);
            reply[2] = char(0x80 | (q[2] & 0x79)); // an answer, to the same kind of query
            reply[3] = char(0x83);                 // recursion available; no such name
            reply.replace(4, 8, QByteArray("\0\1\0\0\0\0\0\0", 8)); // the question alone
            writeDatagram(query.makeReply(reply));
        }
    }
};

TEST_F(ProgramPreviewDesktop, NoPageMakesTheProgramLookUpAHostNameOrConnect)
{
    // The program runs with a resolver configuration of its own, which
    // names the test's name server: a private /etc/resolv.conf in a mount
    // namespace of its own, which root alone can make, with the server on
    // port 53.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private /etc/resolv.conf and port 53 need root";
    NameServer dns;
    ASSERT_EQ(dns.state(), QAbstractSocket::BoundState) << dns.errorString().toStdString();
    RequestTrap trap;
    ASSERT_TRUE(trap.isListening());
    const QString resolvConf = writeFile(
        QStringLiteral("resolv.conf"),
        "nameserver " + dns.localAddress().toString().toLatin1() + "\noptions timeout:1 attempts:1\n");
    programPath = writeFile(QStringLiteral("own-resolver.sh"),
                            "#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                            "'mount --bind \"$0\" /etc/resolv.conf && exec \"$1\"' '"
                                + resolvConf.toUtf8() + "' '" STASHWELL_PROGRAM "'\n");
    ASSERT_TRUE(QFile::setPermissions(programPath, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));

    // Names no one else asks for: each page's own, under one mark of this run.
    const QString mark = QString::number(QRandomGenerator::global()->generate64(), 36);
    const auto host = [&](const char *what) -> QString {
        return QLatin1String(what) + QLatin1Char('-') + mark + QStringLiteral(".test");
    };

    // The check sees what the program looks up: its update check, at the
    // start, asks the name server for the update server's name.
    ASSERT_NO_FATAL_FAILURE(setUpdateServer(QStringLiteral("https://") + host("update")));
    {
        QFile ini(iniPath);
        ASSERT_TRUE(ini.open(QIODevice::Append));
        // No tip box at the first selection.
        ini.write("[ui]\r\nSelectionCopyHintShown=1\r\n");
    }
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return dns.asked(host("update")); }, desktoptest::ProgramTimeoutMs))
        << "the update check's name did not reach the name server; it was asked for: "
        << dns.names.join(' ').toStdString();

    // Each page turns the engine's DNS prefetching on and names hosts in
    // every way that makes an engine look them up or connect ahead, then
    // shows a block of its colour.
    const QByteArray trapUrl = QStringLiteral("http://127.0.0.1:%1/").arg(trap.serverPort()).toUtf8();
    const auto hints = [&](const char *prefix) -> QByteArray {
        const auto at = [&](const char *what) -> QByteArray {
            return host((QByteArray(prefix) + what).constData()).toUtf8();
        };
        return "<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">"
               "<a href=\"http://" + at("anchor") + "/\">a</a> <a href=\"https://" + at("secure") + "/x\">b</a> "
               "<a href=\"//" + at("relative") + "/\">c</a>"
               "<link rel=\"dns-prefetch\" href=\"//" + at("dnsprefetch") + "\">"
               "<link rel=\"preconnect\" href=\"http://" + at("preconnect") + "/\">"
               "<link rel=\"preconnect\" href=\"" + trapUrl + "\">"
               "<link rel=\"prefetch\" href=\"http://" + at("prefetch") + "/p\">"
               "<link rel=\"preload\" as=\"image\" href=\"http://" + at("preload") + "/i.png\">"
               "<link rel=\"modulepreload\" href=\"http://" + at("modulepreload") + "/m.js\">"
               "<link rel=\"prerender\" href=\"http://" + at("prerender") + "/\">"
               "<img src=\"http://" + at("image") + "/i.png\" width=\"1\" height=\"1\">"
               "<iframe srcdoc=\"<meta http-equiv='x-dns-prefetch-control' content='on'>"
               "<a href='http://" + at("srcdoc") + "/'>s</a>\" width=\"20\" height=\"20\"></iframe>";
    };
    const auto block = [](const char *colour) -> QByteArray {
        return "<div style=\"background:" + QByteArray(colour) + ";width:300px;height:60px\"></div>";
    };
    struct Page {
        const char *what;
        QByteArray markup;
        QColor colour;
    } pages[] = {
        {"a part of a page", hints("part") + block("#ff0000"), Qt::red},
        {"a whole document",
         "<!DOCTYPE html><html><head>" + hints("doc") + "</head><body>"
             "<a href=\"http://" + host("docbody").toUtf8() + "/\">d</a>" + block("#0000ff") + "</body></html>",
         Qt::blue},
        // Drawn after the others: by then they had every chance.
        {"a plain page", block("#00ff00"), Qt::green},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(page.what);
        const int before = rowCount();
        const QString file = writeFile(QStringLiteral("page.html"), page.markup);
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), QStringLiteral("text/html"), file})
                      .exitCode,
                  0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == before + 1; }, desktoptest::ProgramTimeoutMs));
        // The newest clip, on top of the list, is shown: Down leads from
        // the filter box into the list.
        if (before > 0) {
            activate(window);
            pressKey(QStringLiteral("Down"));
            pressKey(QStringLiteral("Home"));
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(window), page.colour) > 300 * 50; },
                                           30000))
            << "the page was not drawn";
    }

    QStringList looked;
    for (const QString &name : dns.names)
        if (name.contains(mark) && name != host("update"))
            looked.append(name);
    EXPECT_TRUE(looked.isEmpty()) << "the program looked up " << looked.join(' ').toStdString();
    EXPECT_EQ(trap.connections, 0) << "the program connected to the address a page named";
    closeProgram(window);
}

} // namespace
