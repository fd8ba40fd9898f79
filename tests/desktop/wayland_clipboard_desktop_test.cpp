// Other programs copy on a headless sway (wl-copy, and a data-control peer
// for the odd and hostile ones), and the watcher over the Wayland reader
// turns each copy into exactly one clip; the program's own clips go onto the
// Wayland clipboard, and a content outlives its owner unless it is concealed.

#include "desktop_support.h"
#include "platform/dib.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/wayland/wayland_clipboard_desktop.h"
#include "test_support.h"
#include "uClipWatcher.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QFileInfo>
#include <QMutex>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

class WaylandCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket = qgetenv("STASHWELL_TEST_WAYLAND_DISPLAY");
        if (socket.isEmpty())
            GTEST_SKIP() << "no headless sway (STASHWELL_TEST_WAYLAND_DISPLAY is unset): the Wayland tests skip";
        // For the peers: wl-copy, wl-paste and the data-control peer.
        qputenv("WAYLAND_DISPLAY", socket);
        ASSERT_TRUE(dir.isValid());
        build(DefaultMaxFormatBytes);
        ASSERT_TRUE(desktop->offersDataControl());
    }

    void TearDown() override
    {
        delete watcher;
        watcher = nullptr;
        peer.reset();
        qunsetenv("WAYLAND_DISPLAY");
    }

    void build(qint64 maxFormatBytes)
    {
        delete watcher;
        clipboard.reset();
        desktop = std::make_unique<WaylandClipboardDesktop>(socket, maxFormatBytes);
        clipboard = std::make_unique<QtClipboard>(QGuiApplication::clipboard(), desktop.get());
        watcher = new TClipWatcher(&owner, *clipboard);
        watcher->FOnNewClip = [this](const TCapturedClip &c) { events.append(c); };
        watcher->FOnTooLarge = [this](const QString &form, qint64 size) { tooLarge.append({form, size}); };
    }

    QString file(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("payload%1").arg(++serial));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    // Another program takes the clipboard and keeps serving it. The one
    // before ends first, and the content it leaves is taken over before the
    // next copy: a takeover cannot wait for a copy made at the same moment.
    void start(const QString &program, const QStringList &args)
    {
        if (peer && peer->running()) {
            const quint64 before = desktop->currentOwner();
            peer->stop();
            EXPECT_TRUE(testsupport::waitUntil([&] { return desktop->currentOwner() != before; }, 10000));
            // Through the compositor and back: the takeover, if any, is done.
            desktoptest::runTool(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        }
        peer = std::make_unique<desktoptest::Peer>(program, args);
    }

    // wl-copy serves one type, in the foreground so that it can be ended.
    void wlCopy(const QString &type, const QByteArray &bytes)
    {
        start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec wl-copy --foreground --type \"$0\" < \"$1\""),
                                     type, file(bytes)});
    }

    // The data-control peer serves several types, or misbehaves.
    void offerMany(const QList<std::pair<QString, QByteArray>> &formats, const QStringList &options = {})
    {
        QStringList args = options;
        for (const auto &[type, bytes] : formats)
            args.append(type + QLatin1Char('=') + file(bytes));
        start(QStringLiteral(WAYLAND_OFFER_PEER), args);
        ASSERT_TRUE(peer->waitForLine("ready")) << options.join(' ').toStdString() << ": " << peer->whyNot();
    }

    bool recorded(const QString &text) const
    {
        return std::any_of(events.begin(), events.end(), [&](const TCapturedClip &e) { return e.Text == text; });
    }

    // What another program pastes; no value when the clipboard is empty.
    static std::optional<QByteArray> pasted(const QString &type = QStringLiteral("text/plain"))
    {
        const desktoptest::Finished f =
            desktoptest::runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
        return f.exitCode == 0 ? std::optional<QByteArray>(f.out) : std::nullopt;
    }

    QByteArray socket;
    QTemporaryDir dir;
    std::unique_ptr<WaylandClipboardDesktop> desktop;
    std::unique_ptr<QtClipboard> clipboard;
    QObject owner;
    TClipWatcher *watcher = nullptr;
    QList<TCapturedClip> events;
    QList<std::pair<QString, qint64>> tooLarge;
    std::unique_ptr<desktoptest::Peer> peer;
    int serial = 0;
};

TEST_F(WaylandCapture, EveryKindCopiedWithWlCopyGivesOneClip)
{
    QImage img(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            img.setPixel(x, y, qRgb(30 * x, 40 * y, 200));
    const QByteArray png = testsupport::encodeImage(img, "PNG");
    const QByteArray bmp = testsupport::encodeImage(img, "BMP");
    const QString fileA = dir.filePath(QStringLiteral("report one.txt"));
    QFile(fileA).open(QIODevice::WriteOnly);
    const QByteArray uriList = QUrl::fromLocalFile(fileA).toEncoded() + "\r\n";

    struct Case {
        const char *type;
        QByteArray bytes;
        qint32 kind;
        std::function<void(const TCapturedClip &)> check;
    };
    const QList<Case> cases = {
        // wl-copy offers a text as text/plain, text/plain;charset=utf-8,
        // UTF8_STRING, STRING and TEXT.
        {"text/plain", QStringLiteral("Hello from wl-copy \u00E9\u4E16").toUtf8(), ckText,
         [](const TCapturedClip &c) { EXPECT_EQ(c.Text, QStringLiteral("Hello from wl-copy \u00E9\u4E16")); }},
        {"text/html", "<b>bold</b> words", ckHtml, [](const TCapturedClip &c) { EXPECT_TRUE(c.HasHtml); }},
        {"image/png", png, ckImage, [&](const TCapturedClip &c) { EXPECT_EQ(c.PngBytes, png); }},
        {"image/bmp", bmp, ckImage,
         [&](const TCapturedClip &c) {
             EXPECT_EQ(c.ImageRawBytes, bmpFileToDib(bmp));
             EXPECT_EQ(QImage::fromData(c.PngBytes, "PNG").convertToFormat(QImage::Format_RGB32), img);
         }},
        {"text/uri-list", uriList, ckFiles,
         [&](const TCapturedClip &c) { EXPECT_EQ(c.FilesText, fileA + QStringLiteral("\r\n")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        events.clear();
        wlCopy(QString::fromLatin1(c.type), c.bytes);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }, 10000));
        EXPECT_EQ(events[0].Kind, c.kind);
        c.check(events[0]);
    }

    // Copies follow each other as fast as a script makes them: each one is
    // a clip, in order.
    events.clear();
    for (const char *text : {"first", "second", "third"})
        ASSERT_EQ(desktoptest::runTool(QStringLiteral("wl-copy"), {QString::fromLatin1(text)}).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("third")); }, 10000));
    QStringList order;
    for (const TCapturedClip &e : events)
        order.append(e.Text);
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
}

TEST_F(WaylandCapture, TheProgramsOwnClipGoesOntoTheClipboardAndIsNotRecordedAgain)
{
    // As the program gives a clip back: its own update is not a copy.
    watcher->IgnoreNextUpdate();
    ASSERT_TRUE(clipboard->open(watcher));
    ASSERT_TRUE(clipboard->empty());
    ASSERT_TRUE(clipboard->setUnicodeText(QStringLiteral("given back \u00FC")));
    ASSERT_TRUE(clipboard->setData(clipboard->registerFormat(QStringLiteral("HTML Format")),
                                   QByteArray("<i>given back</i>")));
    clipboard->close();
    ASSERT_TRUE(testsupport::waitUntil([] { return pasted() == QStringLiteral("given back \u00FC").toUtf8(); }, 10000));
    EXPECT_EQ(pasted(QStringLiteral("text/html")), QByteArray("<i>given back</i>"));
    EXPECT_EQ(clipboard->contentOwner(), watcher);

    // The next copy is the first one recorded: the program's own was not.
    wlCopy(QStringLiteral("text/plain"), "after");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }, 10000));
    EXPECT_EQ(events[0].Text, QStringLiteral("after"));
    EXPECT_EQ(clipboard->contentOwner(), nullptr);

    // Given up: nothing can be pasted.
    ASSERT_TRUE(clipboard->open(watcher));
    ASSERT_TRUE(clipboard->empty());
    clipboard->close();
    EXPECT_TRUE(testsupport::waitUntil([] { return !pasted(); }, 10000));
}

TEST_F(WaylandCapture, TheClipboardOutlivesItsOwnerButNotAConcealedCopy)
{
    wlCopy(QStringLiteral("text/plain"), "outlives wl-copy");
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("outlives wl-copy")); }, 10000));
    peer->stop();
    EXPECT_TRUE(testsupport::waitUntil([] { return pasted() == QByteArray("outlives wl-copy"); }, 10000));
    EXPECT_EQ(events.size(), 1);

    // A password manager's copy: neither recorded nor kept once it goes.
    offerMany({{QStringLiteral("text/plain;charset=utf-8"), "hunter2"},
               {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    ASSERT_TRUE(testsupport::waitUntil([&] { return pasted(utf8) == QByteArray("hunter2"); }, 10000));
    peer->stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !pasted(utf8); }, 10000));
    EXPECT_EQ(events.size(), 1);

    // Nothing is kept while nothing is recorded.
    wlCopy(QStringLiteral("text/plain"), "not recording");
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("not recording")); }, 10000));
    delete watcher;
    watcher = nullptr;
    peer->stop();
    EXPECT_TRUE(testsupport::waitUntil([] { return !pasted(); }, 10000));
}

TEST_F(WaylandCapture, HostileSourcesStopNothingAndGiveWholeClipsOrNone)
{
    // Thousands of types: the text is still found and read. (Past about
    // 4,500, sway 1.7 drops every client it sends the list to.)
    offerMany({{QStringLiteral("text/plain;charset=utf-8"), "among many types"}}, {QStringLiteral("--types"), QStringLiteral("4000")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("among many types")); }, 10000));

    // A source that never sends: the next copy is recorded all the same.
    offerMany({{QStringLiteral("text/plain;charset=utf-8"), "never sent"}}, {QStringLiteral("--stall")});
    wlCopy(QStringLiteral("text/plain"), "after the stalled one");
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("after the stalled one")); }, 10000));
    EXPECT_FALSE(recorded(QStringLiteral("never sent")));

    // A source that dies in the middle of sending: no torn clip.
    const QByteArray big(200 * 1024, 'd');
    // (It may die before it can say that it is the clipboard.)
    start(QStringLiteral(WAYLAND_OFFER_PEER), {QStringLiteral("--die-after"), QStringLiteral("70000"),
                                               QStringLiteral("text/plain;charset=utf-8=") + file(big)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !peer->running(); }, 10000));
    wlCopy(QStringLiteral("text/plain"), "after the dead one");
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("after the dead one")); }, 10000));
    for (const TCapturedClip &e : events)
        EXPECT_FALSE(e.Text.startsWith(QLatin1Char('d')) && e.Text.size() != big.size()) << e.Text.size();

    // A selection that flips a thousand times: the last copy is recorded.
    offerMany({{QStringLiteral("text/plain;charset=utf-8"), "the last of the flips"}}, {QStringLiteral("--flip"), QStringLiteral("1000")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(QStringLiteral("the last of the flips")); }, 10000));

    // A form without end: refused at the cap, nothing of it kept.
    build(1024 * 1024);
    offerMany({{QStringLiteral("text/plain;charset=utf-8"), "unused"}}, {QStringLiteral("--endless")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !tooLarge.isEmpty(); }, 10000));
    EXPECT_EQ(tooLarge[0].first, QStringLiteral("text/plain;charset=utf-8"));
    EXPECT_GT(tooLarge[0].second, 1024 * 1024);
    EXPECT_FALSE(recorded(QStringLiteral("unused")));
}

// A sway of the test's own, run as the unprivileged user where the test is
// root (sway refuses root), in a runtime folder that keeps its socket's name
// from one start to the next.
class PrivateSway {
public:
    explicit PrivateSway(const QString &dir) : m_dir(dir)
    {
        QDir().mkpath(m_dir + QStringLiteral("/run"));
        QFile config(m_dir + QStringLiteral("/config"));
        if (config.open(QIODevice::WriteOnly))
            config.write("xwayland disable\n");
        // sway's user reaches its folder through the test's own.
        ::chmod(QFile::encodeName(QFileInfo(m_dir).path()).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir).constData(), 0755);
        ::chmod(QFile::encodeName(m_dir + QStringLiteral("/run")).constData(), 0700);
        if (::geteuid() == 0)
            EXPECT_EQ(::chown(QFile::encodeName(m_dir + QStringLiteral("/run")).constData(), 65534, 65534), 0);
    }
    ~PrivateSway() { stop(); }

    // Its socket, once it has made one; empty before.
    QString socket() const
    {
        const QFileInfoList found = QDir(m_dir + QStringLiteral("/run"))
                                        .entryInfoList({QStringLiteral("wayland-?")}, QDir::System, QDir::Name);
        return found.isEmpty() ? QString() : found.first().filePath();
    }

    bool start()
    {
        QStringList args;
        if (::geteuid() == 0)
            args << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                 << QStringLiteral("--clear-groups");
        args << QStringLiteral("env") << QStringLiteral("-i") << QStringLiteral("PATH=/usr/bin:/bin")
             << QStringLiteral("XDG_RUNTIME_DIR=") + m_dir + QStringLiteral("/run")
             << QStringLiteral("HOME=") + m_dir + QStringLiteral("/run") << QStringLiteral("WLR_BACKENDS=headless")
             << QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1") << QStringLiteral("WLR_RENDERER=pixman")
             << QStringLiteral("sway") << QStringLiteral("-c") << m_dir + QStringLiteral("/config");
        m_process.start(args.takeFirst(), args);
        return testsupport::waitUntil([&] { return !socket().isEmpty(); }, 10000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QString m_dir;
    QProcess m_process;
};


TEST_F(WaylandCapture, ACompositorThatGoesAwayIsSaidAndFoundAgain)
{
    PrivateSway sway(dir.filePath(QStringLiteral("sway")));
    ASSERT_TRUE(sway.start());
    testsupport::MessageCapture messages;
    const auto said = [&messages](const QString &part) { return messages.said(part); };
    QStringList read;
    {
        WaylandClipboardDesktop own(QFile::encodeName(sway.socket()));
        ClipboardDesktop::Events events;
        events.contentRead = [&](const ClipboardSnapshot &s) {
            if (const auto *i = s.item(QStringLiteral("text/plain;charset=utf-8")))
                read.append(QString::fromUtf8(i->bytes));
        };
        own.watch(events);
        const auto copy = [&](const QString &text) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.socket());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("wl-copy"), {text});
            return p.waitForFinished(10000) && p.exitCode() == 0;
        };
        ASSERT_TRUE(copy(QStringLiteral("before")));
        EXPECT_TRUE(testsupport::waitUntil([&] { return read.contains(QStringLiteral("before")); }, 10000));

        sway.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return said(QStringLiteral("connection to the Wayland compositor was lost")); }, 10000));
        ASSERT_TRUE(sway.start());
        EXPECT_TRUE(testsupport::waitUntil([&] { return said(QStringLiteral("compositor is back")); }, 10000));
        ASSERT_TRUE(copy(QStringLiteral("after")));
        EXPECT_TRUE(testsupport::waitUntil([&] { return read.contains(QStringLiteral("after")); }, 10000));
    }
}

} // namespace
