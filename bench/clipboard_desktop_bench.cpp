// Another program's copy until the main window has stored it and shows its
// row, on the real X11 clipboard: through the desktop's own reader (XFixes,
// one owner, deadlines, each content kept for a takeover) and through the
// toolkit's clipboard, on an empty history and on 100,000 clips; and how
// long a takeover takes once the copying program has quit.
// Each copy is a new xclip process; the time runs from its start. And the
// memory a huge text costs: the program's peak while another program's
// copy of N bytes is read, stored and listed, over its size before.
// On Wayland, the same through the data-control reader on a headless sway,
// each copy a new wl-copy: with STASHWELL_TEST_WAYLAND_DISPLAY set to its
// socket (scripts/lib/common.sh's start_private_sway), else those runs skip.
// Run on a display (scripts/test starts one): DISPLAY=:n build/bin/clipboard_desktop_bench

#include "platform/qt/qt_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_web_view.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "platform/simulated/simulated_value_store.h"
#include "platform/wayland/wayland_clipboard_desktop.h"
#include "platform/x11/x11_clipboard_desktop.h"
#include "clip_fixture.h"
#include "uData.h"
#include "uMain.h"
#include "uSettings.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace bench;


QTemporaryDir *gWork = nullptr;

// The main window over the real clipboard (through the desktop's reader when
// one is given), shown; closed as the program closes it.
struct TShownWindow {
    explicit TShownWindow(platform::ClipboardDesktop *desktop) : clipboard(QGuiApplication::clipboard(), desktop)
    {
        frmMain = std::make_unique<TfrmMain>(dm, TMainServices{clipboard, values, hotkeys, input, input, webViews});
        frmSettings = std::make_unique<TfrmSettings>(frmMain.get(), frmMain.get());
        frmMain->SetSettingsForm(frmSettings.get());
        frmMain->show();
        waitFor([&] { return frmMain->isVisible(); });
    }
    ~TShownWindow()
    {
        frmMain->SetSettingsForm(nullptr);
        frmSettings.reset();
        frmMain.reset();
    }
    platform::QtClipboard clipboard;
    platform::SimulatedValueStore values;
    platform::SimulatedHotkeys hotkeys;
    platform::SimulatedDesktop input;
    platform::SimulatedWebViews webViews;
    TdmData dm;
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<TfrmSettings> frmSettings;
};

void BM_CopyToStored(benchmark::State &state)
{
    // 0: the toolkit's clipboard; 1: the X11 reader; 2: the Wayland reader.
    const int reader = int(state.range(0));
    const bool withDesktop = reader != 0;
    const int history = int(state.range(1));
    const QByteArray sway = qgetenv("STASHWELL_TEST_WAYLAND_DISPLAY");
    if (reader == 2 && sway.isEmpty()) {
        state.SkipWithError("no headless sway: STASHWELL_TEST_WAYLAND_DISPLAY is unset");
        return;
    }
    QTemporaryDir data(gWork->filePath(QStringLiteral("data-XXXXXX")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    if (history > 0) {
        TdmData fixture;
        fixture.ConnectDatabase(fixture.DefaultDBPath());
        fixture.InitDatabase();
        fillClips(fixture, history, 1024, quint32(history));
        fixture.CloseDatabase();
    }
    std::unique_ptr<platform::ClipboardDesktop> desktop;
    if (reader == 1)
        desktop = std::make_unique<platform::X11ClipboardDesktop>();
    else if (reader == 2)
        desktop = std::make_unique<platform::WaylandClipboardDesktop>(sway);
    TShownWindow window(desktop.get());
    TfrmMain *frmMain = window.frmMain.get();

    std::vector<double> stored, takeovers;
    int serial = 0;
    std::unique_ptr<QProcess> owner;
    for (auto _ : state) {
        const QString file = gWork->filePath(QStringLiteral("copy%1").arg(++serial));
        {
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("copy number %1 of the benchmark").arg(serial).toUtf8());
        }
        const int before = frmMain->ListModel()->rowCount();
        auto next = std::make_unique<QProcess>();
        QElapsedTimer t;
        t.start();
        if (reader == 2) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(sway));
            next->setProcessEnvironment(env);
            next->setStandardInputFile(file);
            next->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
        } else {
            next->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard"), QStringLiteral("-i"), file});
        }
        if (!waitFor([&] { return frmMain->ListModel()->rowCount() > before; })) {
            state.SkipWithError("the copy was not stored");
            break;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        stored.push_back(ms);
        // The one before has lost the clipboard and quits.
        if (owner)
            owner->waitForFinished(WaitLimitMs);
        owner = std::move(next);

        // Every fifth copy, the copying program quits: how long until the
        // clipboard is the program's.
        if (withDesktop && serial % 5 == 0) {
            const quint64 copier = desktop->currentOwner();
            QElapsedTimer k;
            k.start();
            owner->kill();
            owner->waitForFinished(WaitLimitMs);
            // The reading thread takes it: nobody else copies.
            if (waitFor([&] { return desktop->currentOwner() != 0 && desktop->currentOwner() != copier; }))
                takeovers.push_back(k.nsecsElapsed() / 1e6);
            owner.reset();
        }
    }
    if (owner) {
        owner->kill();
        owner->waitForFinished(WaitLimitMs);
    }
    state.counters["median_ms"] = median(stored);
    if (!takeovers.empty())
        state.counters["takeover_median_ms"] = median(takeovers);
}
// Without and with the desktop's reader and takeover (X11, Wayland), on an
// empty history and on one of 100,000 clips.
BENCHMARK(BM_CopyToStored)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 200 distinct copies made by another program 20 ms apart, as a script or
// a quick user makes them: how many the program kept, and whether in order.
// On an empty history and on a long one (STASHWELL_BENCH_CLIPS, 100,000 by
// default, with the mix and the kept fixture of the list benchmarks).
void BM_CopyBurst(benchmark::State &state)
{
    const int history = int(state.range(0));
    constexpr int Copies = 200;
    QTemporaryDir data(gWork->filePath(QStringLiteral("data-XXXXXX")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    if (history > 0 && !prepareFixture(TdmData().DefaultDBPath(), history, 2 * 1024, quint32(history), 10 * 1024)) {
        state.SkipWithError("no fixture");
        return;
    }
    platform::X11ClipboardDesktop desktop;
    TShownWindow window(&desktop);
    drainEvents();
    int kept = 0;
    bool inOrder = true;
    for (auto _ : state) {
        const qint64 before = window.dm.NewestClipId();
        // The copies come from a shell of their own, each by a new xclip
        // that takes the clipboard from the one before.
        QProcess burst;
        burst.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("i=1; while [ $i -le %1 ]; do printf 'burst copy %05d' $i | xclip -selection clipboard -i; "
                                    "sleep 0.02; i=$((i+1)); done")
                         .arg(Copies)});
        QElapsedTimer t;
        t.start();
        waitFor([&] { return burst.state() == QProcess::NotRunning; }, 60000);
        // The last copies settle.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        TSqliteQuery q(window.dm.FDConnection,
                       QStringLiteral("SELECT text FROM items WHERE id > ? AND text LIKE 'burst copy %' ORDER BY id"));
        int last = 0;
        for (q.bindInt64(1, before).open(); !q.eof(); q.next()) {
            const int n = q.field(0).asText().mid(11).toInt();
            inOrder = inOrder && n > last;
            last = n;
            ++kept;
        }
    }
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("pkill -x xclip || true")});
    state.counters["kept"] = kept;
    state.counters["of"] = Copies;
    state.counters["in_order"] = inOrder ? 1 : 0;
}
BENCHMARK(BM_CopyBurst)
    ->Arg(0)
    ->Arg(qEnvironmentVariableIsSet("STASHWELL_BENCH_CLIPS") ? qEnvironmentVariableIntValue("STASHWELL_BENCH_CLIPS") : 100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The resident size, or its peak since the last reset, in bytes.
qint64 residentBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void BM_HugeCopyPeak(benchmark::State &state)
{
    const qint64 n = state.range(0) * 1024 * 1024;
    QTemporaryDir data(gWork->filePath(QStringLiteral("data-XXXXXX")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    platform::X11ClipboardDesktop desktop;
    TShownWindow window(&desktop);
    TfrmMain *frmMain = window.frmMain.get();
    const QString file = gWork->filePath(QStringLiteral("huge"));
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        const QByteArray block(1024 * 1024, 'h');
        for (qint64 i = 0; i < n / block.size(); ++i)
            f.write(block);
    }
    double over = 0;
    for (auto _ : state) {
        // The peak is counted from here on.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 before = residentBytes("VmRSS:");
        QProcess owner;
        owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-i"), file});
        if (!waitFor([&] { return frmMain->ListModel()->rowCount() > 0; })) {
            state.SkipWithError("the copy was not stored");
            break;
        }
        over = double(residentBytes("VmHWM:") - before) / double(n);
        owner.kill();
        owner.waitForFinished(WaitLimitMs);
    }
    state.counters["peak_over_N"] = over;
}
BENCHMARK(BM_HugeCopyPeak)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "clipboard_desktop_bench needs an X display\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir work;
    gWork = &work;
    qputenv("HOME", QFile::encodeName(work.path()));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
