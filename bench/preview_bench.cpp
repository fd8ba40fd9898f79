// The preview pane on a real display, with the real web engine: from a
// selection change by the Down key to the pane showing a text clip, a
// 4000 x 3000 PNG and an HTML clip (the engine already there); the engine's
// first start and the memory it brings (this process and the engine's own);
// and how long a 50 MB text (in lines, and on one line) and a 20 MB HTML
// clip (shown as its text) hold the window. And the real program (the
// executable, on its own) given hostile pages (BM_Hostile): what the engine's processes hold at most, the
// CPU time of the program's own process, the longest time its window takes
// to answer, how soon the next page is drawn, and how soon a SIGTERM given
// while the engine works at such a page ends it.
// Selecting copies the clip to the real clipboard, as in the program.
// call_ms is the time the key press holds the interface thread; the other
// figures run until the pane has drawn the clip (text, picture) or the page
// has loaded (HTML). stall_ms is the longest gap of a 5 ms heartbeat during
// the second after the key press.
// Run on a display (scripts/test starts one): DISPLAY=:n build/bin/preview_bench

#include "platform/qt/qt_clipboard.h"
#include "platform/process_tree.h"
#include "platform/qt/qt_web_view.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "platform/simulated/simulated_value_store.h"
#include "platform/x11/x11_clipboard_desktop.h"
#include "platform/cf_html.h"
#include "bench_support.h"
#include "uApplication.h"
#include "uClipListView.h"
#include "uData.h"
#include "uMain.h"
#include "uPreviewPane.h"
#include "uSettings.h"
#include "uSqlite.h"
#include "uUtils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "window_pinger.h" // Xlib's macros: after every Qt header
// Qt's event types of those names.
#undef KeyPress
#undef KeyRelease

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>

using namespace bench;
using namespace platform;

namespace {

// The longest gap between the beats of a 5 ms timer: what the user feels as
// a frozen window.
class THeartbeat : public QObject {
public:
    THeartbeat()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
            longestMs = qMax(longestMs, elapsedMs(FLast));
            FLast.start();
        });
    }
    void start()
    {
        longestMs = 0;
        FLast.start();
        FTimer.start(5);
    }
    double stop()
    {
        FTimer.stop();
        return qMax(longestMs, elapsedMs(FLast));
    }
    double longestMs = 0;

private:
    QTimer FTimer;
    QElapsedTimer FLast;
};

// A picture that compresses as a screenshot does: gradients, blocks, lines.
QByteArray largePng()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(30, 80, 160));
    g.setColorAt(1, QColor(240, 200, 90));
    p.fillRect(image.rect(), g);
    QRandomGenerator rng(12);
    for (int i = 0; i < 400; ++i) {
        p.fillRect(rng.bounded(3900), rng.bounded(2900), 20 + rng.bounded(300), 10 + rng.bounded(200),
                   QColor::fromRgb(rng.generate()));
        p.drawLine(rng.bounded(4000), rng.bounded(3000), rng.bounded(4000), rng.bounded(3000));
    }
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString linesOfText(qsizetype chars)
{
    const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog; 0123456789 \u00e9\u00e8 \u4e2d\u6587\r\n");
    QString text;
    text.reserve(chars + line.size());
    while (text.size() < chars)
        text += line;
    text.truncate(chars);
    return text;
}

// One line without blanks, as a minified JSON document is.
QString minifiedJson(qsizetype chars)
{
    QString text;
    text.reserve(chars + 64);
    text += QLatin1Char('[');
    for (int i = 0; text.size() < chars; ++i)
        text += QStringLiteral("{\"id\":%1,\"name\":\"item %1\",\"tags\":[\"a\",\"b\"]},").arg(i);
    text.truncate(chars);
    return text;
}

QByteArray htmlPage(qsizetype bytes)
{
    QByteArray markup = "<h1 style=\"color:#c00\">Quarterly figures</h1><table border=1>";
    for (int row = 0; markup.size() < bytes; ++row)
        markup += "<tr><td><b>Row " + QByteArray::number(row)
            + "</b></td><td style=\"background:#eef\">caf\xc3\xa9 &amp; cr\xc3\xa8me</td><td><i>"
            + QByteArray::number(row * 37) + "</i></td></tr>";
    markup += "</table>";
    return platform::buildCfHtml(markup);
}

struct TFixture {
    qint64 text = 0, image = 0, html = 0, html2 = 0, hugeText = 0, hugeLine = 0, hugeHtml = 0;
};

// Each clip of interest gets a short text clip added after it, which the list
// shows just above it: the Down key from there selects it.
TFixture buildFixture(TdmData &dm)
{
    dm.ConnectDatabase(dm.DefaultDBPath());
    dm.InitDatabase();
    int filler = 0;
    auto add = [&](qint32 kind, const QString &text, const QByteArray &htmlRaw, const QByteArray &png) {
        dm.AddClip(kind, text, htmlRaw.isEmpty() ? QString() : QString::fromUtf8(htmlRaw.left(4096)), htmlRaw, {}, {},
                   {}, png, {}, {}, false);
        const qint64 id = dm.FDConnection.lastInsertRowId();
        dm.AddClip(1, QStringLiteral("filler %1").arg(++filler), {}, {}, {}, {}, {}, {}, {}, {}, false);
        return id;
    };
    TFixture f;
    const QByteArray page = htmlPage(20 * 1024);
    f.hugeHtml = add(2, QString(), htmlPage(20 * 1024 * 1024), {});
    f.hugeText = add(1, linesOfText(50 * 1024 * 1024), {}, {});
    f.hugeLine = add(1, minifiedJson(50 * 1024 * 1024), {}, {});
    f.html2 = add(2, QStringLiteral("figures"), page, {});
    f.html = add(2, QStringLiteral("figures"), htmlPage(24 * 1024), {});
    f.image = add(3, QString(), {}, largePng());
    f.text = add(1, linesOfText(2000), {}, {});
    return f;
}

// The program's parts as main() puts them together, on the real display.
struct TProgram {
    std::unique_ptr<platform::X11ClipboardDesktop> clipboardDesktop =
        std::make_unique<platform::X11ClipboardDesktop>();
    platform::QtClipboard clipboard{QGuiApplication::clipboard(), clipboardDesktop.get()};
    platform::SimulatedValueStore values;
    platform::SimulatedHotkeys hotkeys;
    platform::SimulatedDesktop input;
    platform::QtWebViews webViews{QStringLiteral(STASHWELL_PROGRAM)};
    TdmData dm;
    TFixture clips;
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<TfrmSettings> frmSettings;
    TPaintCounter textPaints, imagePaints;
    // The documents the engine has loaded.
    int pageLoads = 0;

    bool start()
    {
        clips = buildFixture(dm);
        frmMain = std::make_unique<TfrmMain>(dm, TMainServices{clipboard, values, hotkeys, input, input, webViews});
        frmSettings = std::make_unique<TfrmSettings>(frmMain.get(), frmMain.get());
        frmMain->SetSettingsForm(frmSettings.get());
        frmMain->FSelectionCopyHintShown = true;
        frmMain->resize(700, 900);
        webViews.onLoaded = [this] { ++pageLoads; };
        frmMain->show();
        pane().memoPreview->viewport()->installEventFilter(&textPaints);
        pane().imgPreview->installEventFilter(&imagePaints);
        return waitFor([this] { return frmMain->windowHandle() && frmMain->windowHandle()->isExposed(); });
    }

    TPreviewPane &pane() { return *frmMain->Preview(); }

    // Selects the row above the clip, lets everything settle, then presses
    // Down; answers the time the press held the interface thread.
    double pressDownTo(qint64 id)
    {
        const int row = frmMain->ListModel()->RowOfId(id);
        frmMain->SelectClipById(frmMain->ListModel()->Row(row - 1).Id);
        waitFor([] { return false; }, 150);
        frmMain->lvItems->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(frmMain->lvItems, &press);
        const double ms = elapsedMs(t);
        QApplication::sendEvent(frmMain->lvItems, &release);
        return ms;
    }

    ~TProgram()
    {
        if (frmMain) {
            frmMain->SetSettingsForm(nullptr);
            frmSettings.reset();
            frmMain.reset();
        }
    }
};

std::unique_ptr<TProgram> gProgram;

TProgram *program(benchmark::State &state)
{
    if (!gProgram) {
        gProgram = std::make_unique<TProgram>();
        if (!gProgram->start()) {
            gProgram.reset();
            state.SkipWithError("the window did not show");
            return nullptr;
        }
    }
    return gProgram.get();
}

// The resident memory of the engine's processes: everything this process started.
double childrenRssMb()
{
    const pid_t self = pid_t(QCoreApplication::applicationPid());
    double total = 0;
    for (const pid_t pid : platform::processTree(self))
        if (pid != self)
            total += procStatusMb("VmRSS", QString::number(pid));
    return total;
}

// Walks to a clip with the Down key, timing the press and the clip's arrival
// on the screen; shown() says when it is there.
void selectRepeatedly(benchmark::State &state, qint64 TFixture::*clip, const std::function<int()> &marker,
                      const std::function<bool()> &ready = [] { return true; })
{
    TProgram *p = program(state);
    if (!p)
        return;
    std::vector<double> calls, shown, stalls;
    THeartbeat heartbeat;
    for (auto _ : state) {
        const int before = marker();
        heartbeat.start();
        QElapsedTimer t;
        t.start();
        calls.push_back(p->pressDownTo(p->clips.*clip));
        // From the press: pressDownTo's own settling comes before its clock.
        const double settle = elapsedMs(t) - calls.back();
        if (!waitFor([&] { return marker() > before && ready(); })) {
            state.SkipWithError("the clip did not reach the pane");
            break;
        }
        shown.push_back(elapsedMs(t) - settle);
        state.SetIterationTime(shown.back() / 1000.0);
        stalls.push_back(heartbeat.stop());
    }
    state.counters["call_ms"] = median(calls);
    state.counters["shown_median_ms"] = median(shown);
    state.counters["shown_p90_ms"] = percentile(shown, 0.9);
    state.counters["shown_max_ms"] = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
}

void BM_SelectText(benchmark::State &state)
{
    TProgram *p = program(state);
    if (!p)
        return;
    selectRepeatedly(state, &TFixture::text, [p] { return p->textPaints.paints; },
                     [p] { return p->pane().memoPreview->isVisible(); });
}
BENCHMARK(BM_SelectText)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_SelectImage(benchmark::State &state)
{
    TProgram *p = program(state);
    if (!p)
        return;
    selectRepeatedly(state, &TFixture::image, [p] { return p->imagePaints.paints; },
                     [p] { return !p->pane().imgPreview->Image().isNull(); });
    // What decoding the picture alone costs: the floor of the time to it.
    TSqliteQuery q(p->dm.FDConnection, QStringLiteral("SELECT image FROM items WHERE id=:id"));
    q.bindInt64(":id", p->clips.image).open();
    const QByteArray png = q.field(0).asBytes();
    QElapsedTimer t;
    t.start();
    const QImage decoded = QImage::fromData(png, "PNG");
    state.counters["decode_only_ms"] = elapsedMs(t);
    state.counters["png_MB"] = double(png.size()) / (1024 * 1024);
    if (decoded.size() != QSize(4000, 3000))
        state.SkipWithError("the fixture's picture does not decode");
}
BENCHMARK(BM_SelectImage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// The first HTML clip starts the engine: the time until its page has loaded,
// and the memory before and after.
void BM_FirstHtmlStartsTheEngine(benchmark::State &state)
{
    TProgram *p = program(state);
    if (!p)
        return;
    for (auto _ : state) {
        if (p->pane().FEdgeBrowser) {
            state.SkipWithError("the engine was started before the first HTML clip");
            break;
        }
        waitFor([] { return false; }, 500);
        const double selfBefore = procStatusMb("VmRSS"), childrenBefore = childrenRssMb();
        THeartbeat heartbeat;
        heartbeat.start();
        QElapsedTimer t;
        t.start();
        const double call = p->pressDownTo(p->clips.html);
        const double settle = elapsedMs(t) - call;
        if (!waitFor([&] { return p->pageLoads >= 1; }, 60000)) {
            state.SkipWithError("the page did not load");
            break;
        }
        const double loaded = elapsedMs(t) - settle;
        state.SetIterationTime(loaded / 1000.0);
        state.counters["stall_ms"] = heartbeat.stop();
        waitFor([] { return false; }, 1000);
        state.counters["call_ms"] = call;
        state.counters["loaded_ms"] = loaded;
        state.counters["rss_before_MB"] = selfBefore;
        state.counters["rss_after_MB"] = procStatusMb("VmRSS");
        state.counters["engine_processes_before_MB"] = childrenBefore;
        state.counters["engine_processes_after_MB"] = childrenRssMb();
    }
}
BENCHMARK(BM_FirstHtmlStartsTheEngine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_SelectHtml(benchmark::State &state)
{
    TProgram *p = program(state);
    if (!p)
        return;
    if (!p->pane().FEdgeBrowser || !p->pane().FEdgeBrowser->engineCreated()) {
        state.SkipWithError("no engine: run BM_FirstHtmlStartsTheEngine first");
        return;
    }
    selectRepeatedly(state, &TFixture::html2, [p] { return p->pageLoads; });
}
BENCHMARK(BM_SelectHtml)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// A clip too large to show whole: the press, the longest freeze in the
// second that follows, and the time until it is shown.
void huge(benchmark::State &state, qint64 TFixture::*clip, const std::function<int()> &marker)
{
    TProgram *p = program(state);
    if (!p)
        return;
    for (auto _ : state) {
        const int before = marker();
        THeartbeat heartbeat;
        heartbeat.start();
        QElapsedTimer t;
        t.start();
        const double call = p->pressDownTo(p->clips.*clip);
        const double settle = elapsedMs(t) - call;
        if (!waitFor([&] { return marker() > before; }, 60000)) {
            state.SkipWithError("the clip did not reach the pane");
            break;
        }
        const double shown = elapsedMs(t) - settle;
        waitFor([&] { return elapsedMs(t) - settle > 1000; });
        state.SetIterationTime(shown / 1000.0);
        state.counters["call_ms"] = call;
        state.counters["shown_ms"] = shown;
        state.counters["stall_ms"] = heartbeat.stop();
        state.counters["rss_MB"] = procStatusMb("VmRSS");
    }
}

void BM_HugeText50MB(benchmark::State &state)
{
    TProgram *p = program(state);
    if (p)
        huge(state, &TFixture::hugeText, [p] { return p->textPaints.paints; });
}
BENCHMARK(BM_HugeText50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// 50 MB on one line: the preview lays out the beginning of the line.
void BM_HugeLine50MB(benchmark::State &state)
{
    TProgram *p = program(state);
    if (p)
        huge(state, &TFixture::hugeLine, [p] { return p->textPaints.paints; });
}
BENCHMARK(BM_HugeLine50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_HugeHtml20MB(benchmark::State &state)
{
    TProgram *p = program(state);
    if (p)
        huge(state, &TFixture::hugeHtml, [p] { return p->textPaints.paints; });
}
BENCHMARK(BM_HugeHtml20MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// --- The real program given hostile pages ---

// Boxes nested depth deep, each blurred: the engine's compositor draws each
// blur into the one around it.
QByteArray blurredNest(int depth, const QByteArray &text)
{
    return QByteArray("<div style=\"filter:blur(30px);padding:1px\">").repeated(depth) + text
        + QByteArray("</div>").repeated(depth);
}

QByteArray tableOf(qsizetype bytes, const QByteArray &text)
{
    QByteArray table = "<table>";
    table.reserve(bytes + 100);
    for (int row = 0; table.size() < bytes; ++row)
        table += "<tr><td>" + text + ' ' + QByteArray::number(row) + "</td><td>cell</td><td>"
            + QByteArray::number(row * 7) + "</td></tr>";
    return table + "</table>";
}

// The most that a process's descendants hold together, read every 20 ms.
class TDescendantsPeak {
public:
    explicit TDescendantsPeak(pid_t root)
        : m_thread([this, root] {
            while (!m_stop) {
                const QList<pid_t> tree = processTree(root);
                const ProcessUsage usage = processUsage(tree.mid(1));
                m_peakBytes = std::max(m_peakBytes.load(), usage.residentBytes);
                m_cpuMs = usage.cpuMs;
                m_count = int(tree.size()) - 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~TDescendantsPeak()
    {
        m_stop = true;
        m_thread.join();
    }
    double peakMb() const { return double(m_peakBytes.load()) / (1 << 20); }
    // Of the descendants alive at the last reading.
    qint64 cpuMs() const { return m_cpuMs; }
    int count() const { return m_count; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peakBytes{0};
    std::atomic<qint64> m_cpuMs{0};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

// The program, started on its own with a home of its own.
class TRealProgram {
public:
    TRealProgram()
    {
        const QDir root(m_home.path());
        for (const char *sub : {"data/Stashwell", "config", "runtime", "copies"})
            root.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile ini(root.filePath(QStringLiteral("data/Stashwell/settings.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[update]\r\nserver=\r\n[ui]\r\nSelectionCopyHintShown=1\r\n");
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(STASHWELL_PROGRAM), {});
        m_display = XOpenDisplay(nullptr);
        waitFor([this] {
            m_window = managedWindowNamed("Stashwell 2.4");
            return m_window || m_process.state() == QProcess::NotRunning;
        });
    }
    ~TRealProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    Window window() const { return m_window; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    QProcess &process() { return m_process; }
    qint64 ownCpuMs() const { return processUsage({pid()}).cpuMs; }

    // Another program copies the markup as a browser does.
    bool copyHtml(const QByteArray &markup)
    {
        const QString file = QDir(m_home.path()).filePath(QStringLiteral("copies/%1.html").arg(++m_copies));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(markup) != markup.size())
            return false;
        f.close();
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), QStringLiteral("text/html"), file});
        return waitFor([&] { return xclip.state() == QProcess::NotRunning; }) && xclip.exitCode() == 0;
    }

    // The user selects the newest clip.
    void selectNewest()
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_window)});
        xdotool({QStringLiteral("key"), QStringLiteral("Down")});
        xdotool({QStringLiteral("key"), QStringLiteral("Home")});
    }

    int pixelsOf(const QColor &color) const
    {
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(WId(m_window)).toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == color;
        return n;
    }

private:
    Window managedWindowNamed(const char *name) const
    {
        const Atom clientList = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), clientList, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data)
                != Success
            || !data)
            return 0;
        Window found = 0;
        const auto *windows = reinterpret_cast<const Window *>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char *title = nullptr;
            if (XFetchName(m_display, windows[i], &title) && title) {
                if (qstrcmp(title, name) == 0)
                    found = windows[i];
                XFree(title);
            }
        }
        XFree(data);
        return found;
    }

    static void xdotool(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        waitFor([&] { return p.state() == QProcess::NotRunning; });
    }

    QTemporaryDir m_home;
    QProcess m_process;
    Display *m_display = nullptr;
    Window m_window = 0;
    int m_copies = 0;
};

// Until no engine process is left (or none came) and the program has used
// less than 20 ms of CPU over half a second: the page is stopped or shown.
bool settles(TRealProgram &program, const TDescendantsPeak &engine, int limitMs)
{
    QElapsedTimer since;
    since.start();
    qint64 cpu = program.ownCpuMs(), cpuAt = 0;
    return waitFor(
        [&] {
            if (since.elapsed() - cpuAt < 500)
                return false;
            const qint64 now = program.ownCpuMs();
            const bool quiet = now - cpu < 20;
            cpu = now;
            cpuAt = since.elapsed();
            return quiet && engine.count() == 0 && since.elapsed() > 1000;
        },
        limitMs);
}

// One hostile page: copied (the program shows the newest clip by itself),
// until it is stopped or shown; then a plain page copied and selected, until
// it is drawn; then a page of the same kind selected and, once the engine
// works at it, SIGTERM.
void BM_Hostile(benchmark::State &state, QByteArray (*page)(const QByteArray &text))
{
    // The window of the benchmarks above would record the same copies and
    // show the same pages.
    gProgram.reset();
    for (auto _ : state) {
        TRealProgram program;
        if (!program.window()) {
            state.SkipWithError("the program's window did not come");
            break;
        }
        std::unique_ptr<TWindowPinger> pinger = std::make_unique<TWindowPinger>(program.window());
        TDescendantsPeak engine(program.pid());
        waitFor([] { return false; }, 500);
        const qint64 cpuBefore = program.ownCpuMs();
        QElapsedTimer clock;
        clock.start();
        if (!program.copyHtml(page("first"))) {
            state.SkipWithError("xclip failed");
            break;
        }
        if (!settles(program, engine, 120000)) {
            state.SkipWithError("the page was neither stopped nor shown in 2 minutes");
            break;
        }
        const double settledMs = elapsedMs(clock);
        const qint64 programCpuMs = program.ownCpuMs() - cpuBefore;

        program.copyHtml("<div style=\"background:#00ff00;width:400px;height:200px\"></div>");
        waitFor([] { return false; }, 300);
        clock.restart();
        program.selectNewest();
        const bool drawn = waitFor([&] { return program.pixelsOf(QColor(0, 255, 0)) > 10000; }, 30000);
        const double nextMs = elapsedMs(clock);

        program.copyHtml(page("second"));
        waitFor([] { return false; }, 300);
        // The engine works at it: 300 ms of CPU, counted from its least, as
        // a new engine may take over from the one before.
        qint64 engineCpu = engine.cpuMs();
        program.selectNewest();
        waitFor(
            [&] {
                engineCpu = std::min(engineCpu, engine.cpuMs());
                return engine.cpuMs() - engineCpu > 300;
            },
            5000);
        const int engineProcesses = engine.count();
        const double answerMs = pinger->longestMs();
        pinger.reset();
        clock.restart();
        ::kill(program.pid(), SIGTERM);
        const bool ended = waitFor([&] { return program.process().state() == QProcess::NotRunning; }, 30000);
        const double endMs = elapsedMs(clock);
        const bool lastResort = program.process().readAll().contains("ended without waiting");

        state.SetIterationTime(settledMs / 1000.0);
        state.counters["engine_peak_MB"] = engine.peakMb();
        state.counters["program_cpu_ms"] = double(programCpuMs);
        state.counters["settled_ms"] = settledMs;
        state.counters["longest_answer_ms"] = answerMs;
        state.counters["next_page_ms"] = drawn ? nextMs : -1;
        state.counters["engine_processes_at_sigterm"] = engineProcesses;
        state.counters["sigterm_to_exit_ms"] = ended ? endMs : -1;
        state.counters["last_resort"] = lastResort;
    }
}
BENCHMARK_CAPTURE(BM_Hostile, nest200, +[](const QByteArray &text) { return blurredNest(200, text); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Hostile, nest2000, +[](const QByteArray &text) { return blurredNest(2000, text); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Hostile, table50MB, +[](const QByteArray &text) { return tableOf(50 << 20, text); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "preview_bench needs an X display\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
    QApplication app(argc, argv);
    ApplyVisualStyle(app);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    TBoxCloser boxCloser;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gProgram.reset();
    return 0;
}

