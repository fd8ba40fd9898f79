// The preview pane on a real display, with the real web engine: from a
// selection change by the Down key to the pane showing a text clip, a
// 4000 x 3000 PNG and an HTML clip (the engine already there); the engine's
// first start and the memory it brings (this process and the engine's own);
// and how long a 50 MB text and a 20 MB HTML clip (shown as its text) hold
// the window.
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
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <vector>

using namespace bench;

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
    qint64 text = 0, image = 0, html = 0, html2 = 0, hugeText = 0, hugeHtml = 0;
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

void BM_HugeHtml20MB(benchmark::State &state)
{
    TProgram *p = program(state);
    if (p)
        huge(state, &TFixture::hugeHtml, [p] { return p->textPaints.paints; });
}
BENCHMARK(BM_HugeHtml20MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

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

