// The preview pane with the real web engine on the X display with openbox:
// an HTML clip that another program copied is drawn in the pane, and the
// locked-down view runs none of its scripts, fetches nothing from the
// network or from other local files, and does not follow its links. What
// the view draws is read back from the X server. And the real program where
// the engine cannot start: it shows HTML without it and goes on.

#include "desktop_support.h"
#include "program_fixture.h"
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
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWindow>

#include <memory>

#include <unistd.h>

using namespace platform;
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

// How many pixels of the picture are close to the colour.
int pixelsOf(const QImage &image, const QColor &color)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) < 24 && qAbs(c.green() - color.green()) < 24
                && qAbs(c.blue() - color.blue()) < 24)
                ++n;
        }
    return n;
}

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
        webViews.prepareWindow(frmMain.get());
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
    QtWebViews webViews;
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
class ProgramPreviewDesktop : public desktoptest::ProgramDesktop {
protected:
    // A page the web engine draws as a green picture (a data: URI) over its
    // words; without the engine the words are shown as text, and never the
    // picture.
    void copyPage(const QString &words = QStringLiteral("page"))
    {
        QImage green(60, 60, QImage::Format_RGB32);
        green.fill(QColor(0, 255, 0));
        const QString file = writeFile(
            QStringLiteral("page.html"),
            "<img src=\"data:image/png;base64," + testsupport::encodeImage(green, "PNG").toBase64() + "\">"
            "<p>" + words.toUtf8() + "</p>");
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), QStringLiteral("text/html"), file})
                      .exitCode,
                  0);
    }

    // The program's window as the X server shows it.
    static QImage windowOnScreen(const QString &window)
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }

    // Waits for the box that says why HTML goes without the engine (titled
    // with the program's name alone), and answers it.
    bool noticeAnswered()
    {
        QString box;
        if (!testsupport::waitUntil(
                [&] {
                    box = visibleWindow(QStringLiteral("^Stashwell$"));
                    return !box.isEmpty() || program->state() == QProcess::NotRunning;
                },
                desktoptest::ProgramTimeoutMs)
            || box.isEmpty())
            return false;
        activate(box);
        pressKey(QStringLiteral("Return"));
        return testsupport::waitUntil([] { return visibleWindow(QStringLiteral("^Stashwell$")).isEmpty(); });
    }

    // A copy after that is recorded.
    void goesOnRecording(int clips)
    {
        const QString file = writeFile(QStringLiteral("later.txt"), "copied later");
        ASSERT_EQ(runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), file})
                      .exitCode,
                  0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount() == clips; }, desktoptest::ProgramTimeoutMs))
            << rowCount();
    }
};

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

TEST_F(ProgramPreviewDesktop, AnEngineThatEndedTheProgramIsLeftOutOfTheNextRunOnly)
{
    // The engine's start ends the program (it cannot find its helper
    // process), past every check of its conditions.
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    const QProcessEnvironment healthy = env;
    env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), work.filePath(QStringLiteral("missing/QtWebEngineProcess")));
    const QString marker = dataDir + QStringLiteral("/.web-engine-starting");
    ASSERT_FALSE(startProgram().isEmpty());
    copyPage(QStringLiteral("first"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return program->state() == QProcess::NotRunning; },
                                       desktoptest::ProgramTimeoutMs));
    EXPECT_EQ(program->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(QFile::exists(marker));

    // The next run shows that clip, the newest, without the engine, says
    // why, and goes on.
    env = healthy;
    const QString second = startProgram();
    ASSERT_FALSE(second.isEmpty());
    ASSERT_TRUE(noticeAnswered());
    EXPECT_FALSE(QFile::exists(marker));
    const int before = rowCount();
    copyPage(QStringLiteral("second"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount() == before + 1; }, desktoptest::ProgramTimeoutMs));
    EXPECT_EQ(pixelsOf(windowOnScreen(second), QColor(0, 255, 0)), 0);
    closeProgram(second);

    // The run after that starts the engine again for the newest page, and
    // it draws the picture.
    const QString third = startProgram();
    ASSERT_FALSE(third.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pixelsOf(windowOnScreen(third), QColor(0, 255, 0)) > 1000; },
                                       30000))
        << "the engine did not draw the page";
    EXPECT_TRUE(visibleWindow(QStringLiteral("^Stashwell$")).isEmpty());
    closeProgram(third);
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
