// Main-window costs over a 100,000-clip "Default Category.db": start-up to a
// shown window, the list rebuild after a new clip and without a change, a
// filter keystroke, another program's copy until its row is in the list, and
// the resident memory of the running window.
// Run: build/bin/ui_bench (offscreen unless QT_QPA_PLATFORM says otherwise;
// STASHWELL_BENCH_CLIPS=N for N clips of a long history's mix; HOME and
// XDG_DATA_HOME point into a temporary directory so the real home is untouched).
// The database is written once per run, before the first window opens, and
// every window of the run opens that same file.

#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_web_view.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "platform/simulated/simulated_value_store.h"
#include "uClipboardUtils.h"
#include "clip_fixture.h"
#include "uApplication.h"
#include "uClipListView.h"
#include "uData.h"
#include "uMain.h"
#include "uSettings.h"
#include "uUtils.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace bench;

// 100,000 clips with 20 KB images, or with STASHWELL_BENCH_CLIPS set, that
// many with small images (2 KB) and 1% HTML pages of 10 KB, the mix of a
// long history; with 20 KB images a million clips would take 4 GB.
const int FixtureRows = qEnvironmentVariableIsSet("STASHWELL_BENCH_CLIPS")
    ? qEnvironmentVariableIntValue("STASHWELL_BENCH_CLIPS")
    : 100000;
const bool ScaleMix = qEnvironmentVariableIsSet("STASHWELL_BENCH_CLIPS");
const qsizetype ImageBytes = ScaleMix ? 2 * 1024 : 20 * 1024;
const qsizetype LargeHtmlBytes = ScaleMix ? 10 * 1024 : 0;
QString gDbPath;

// Writes the database the window opens, through the program's own schema.
bool buildFixture()
{
    gDbPath = TdmData().DefaultDBPath();
    return prepareFixture(gDbPath, FixtureRows, ImageBytes, quint32(FixtureRows), LargeHtmlBytes);
}

// The program's parts as main() puts them together, over the simulated desktop.
struct TProgram {
    platform::SimulatedClipboard cb;
    platform::SimulatedValueStore values;
    platform::SimulatedHotkeys hotkeys;
    platform::SimulatedDesktop desktop;
    platform::SimulatedWebViews webViews;
    TdmData dm;
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<TfrmSettings> frmSettings;
    TPaintCounter listPaints;

    // Constructs and shows the window; answers whether it was exposed and
    // its list painted.
    bool start()
    {
        frmMain = std::make_unique<TfrmMain>(dm, TMainServices{cb, values, hotkeys, desktop, desktop, webViews});
        frmSettings = std::make_unique<TfrmSettings>(frmMain.get(), frmMain.get());
        frmMain->SetSettingsForm(frmSettings.get());
        frmMain->lvItems->viewport()->installEventFilter(&listPaints);
        frmMain->show();
        return waitFor([this] {
            const QWindow *w = frmMain->windowHandle();
            return w && w->isExposed() && listPaints.paints > 0;
        });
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

// The window the list benchmarks share: started once, after the start-up
// benchmark, and kept for the rest of the run.
std::unique_ptr<TProgram> gShared;
double gRssBeforeShared = 0;

TProgram *sharedProgram(benchmark::State &state)
{
    if (!gShared) {
        malloc_trim(0);
        gRssBeforeShared = procStatusMb("VmRSS");
        gShared = std::make_unique<TProgram>();
        if (!gShared->start()) {
            gShared.reset();
            state.SkipWithError("the window did not show");
            return nullptr;
        }
        drainEvents();
    }
    gShared->frmMain->edtFilter->clear();
    drainEvents();
    return gShared.get();
}

// Distinct texts for new clips, so that none is a repeat of the last one.
QString newClipText(qint64 serial)
{
    static QRandomGenerator rng(77);
    return QStringLiteral("new clip %1 ").arg(serial) + variedText(rng).left(FixtureTextChars - 20);
}

TCapturedClip textClip(const QString &text)
{
    TCapturedClip c;
    c.Kind = 1;
    c.Text = text;
    c.HasText = true;
    return c;
}

qint64 gSerial = 0;

// --- Start-up ---

// From nothing to a shown window with its list painted: the data module, the
// window (which opens the database and reads the whole list), the settings
// dialog, show() and the first paint. The window is closed after each run.
void BM_StartupToShown(benchmark::State &state)
{
    gShared.reset();
    drainEvents();
    malloc_trim(0);
    const double rssBefore = procStatusMb("VmRSS");
    double rssShown = 0, constructMs = 0, closeMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto p = std::make_unique<TProgram>();
        p->frmMain = std::make_unique<TfrmMain>(p->dm, TMainServices{p->cb, p->values, p->hotkeys, p->desktop, p->desktop, p->webViews});
        p->frmSettings = std::make_unique<TfrmSettings>(p->frmMain.get(), p->frmMain.get());
        p->frmMain->SetSettingsForm(p->frmSettings.get());
        constructMs += elapsedMs(t);
        p->frmMain->lvItems->viewport()->installEventFilter(&p->listPaints);
        p->frmMain->show();
        const bool shown = waitFor([&] {
            const QWindow *w = p->frmMain->windowHandle();
            return w && w->isExposed() && p->listPaints.paints > 0;
        });
        state.SetIterationTime(elapsedMs(t) / 1000.0);
        if (!shown) {
            state.SkipWithError("the window did not show");
            break;
        }
        drainEvents();
        rows = p->frmMain->ListModel()->rowCount();
        rssShown = procStatusMb("VmRSS");
        QElapsedTimer c;
        c.start();
        p.reset();
        drainEvents();
        closeMs += elapsedMs(c);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["rows"] = rows;
    state.counters["construct_ms"] = constructMs / n;
    state.counters["close_ms"] = closeMs / n;
    state.counters["rss_shown_MB"] = rssShown;
    state.counters["rss_growth_MB"] = rssShown - rssBefore;
    state.counters["db_MB"] = double(QFileInfo(gDbPath).size()) / (1024 * 1024);
}
BENCHMARK(BM_StartupToShown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// --- Resident memory of the running window ---

void BM_ResidentMemory(benchmark::State &state)
{
    // A window of its own, so that the figure is the one right after start-up.
    gShared.reset();
    drainEvents();
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(p->frmMain->ListModel()->rowCount());
    malloc_trim(0);
    const double rss = procStatusMb("VmRSS");
    state.counters["rows"] = p->frmMain->ListModel()->rowCount();
    state.counters["VmRSS_MB"] = rss;
    state.counters["window_MB"] = rss - gRssBeforeShared;
    state.counters["VmHWM_MB"] = procStatusMb("VmHWM");
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- List rebuilds ---

// A new clip as the watcher hands it on: stored (with its sync) and the list
// rebuilt. The time is the call; the events that follow it (layout, the
// repaint of the list) are counted apart as events_ms.
void BM_NewClipRebuild(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    double callMs = 0, eventsMs = 0;
    const int rowsBefore = p->frmMain->ListModel()->rowCount();
    for (auto _ : state) {
        state.PauseTiming();
        const TCapturedClip clip = textClip(newClipText(++gSerial));
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        p->frmMain->HandleNewClip(clip);
        const double call = elapsedMs(t);
        drainEvents();
        eventsMs += elapsedMs(t) - call;
        callMs += call;
        state.SetIterationTime(call / 1000.0);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const int rows = p->frmMain->ListModel()->rowCount();
    if (rows != rowsBefore + int(state.iterations()))
        state.SkipWithError("the list did not grow by one row per clip");
    state.counters["rows"] = rows;
    state.counters["call_ms"] = callMs / n;
    state.counters["events_ms"] = eventsMs / n;
}
BENCHMARK(BM_NewClipRebuild)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The same rebuild with nothing changed in the file.
void BM_RefreshUnchanged(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    double callMs = 0, eventsMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        p->frmMain->RefreshClipList();
        const double call = elapsedMs(t);
        drainEvents();
        eventsMs += elapsedMs(t) - call;
        callMs += call;
        state.SetIterationTime(call / 1000.0);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["rows"] = p->frmMain->ListModel()->rowCount();
    state.counters["call_ms"] = callMs / n;
    state.counters["events_ms"] = eventsMs / n;
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// --- Filter keystrokes ---

// The process's CPU time (user and system, every thread) in milliseconds.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs the event loop for Ms milliseconds, sleeping while it has nothing to do.
void runEventsFor(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds, looking every millisecond
// and sleeping in between: the waiting costs no CPU of its own.
bool waitQuietlyFor(const std::function<bool()> &Condition)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Condition() || t.elapsed() > WaitLimitMs)
            loop.quit();
    });
    poll.start(1);
    if (!Condition())
        loop.exec();
    return Condition();
}

// Runs the event loop until the process is quiet: a 400 ms stretch that
// used under 3 ms of CPU (longer than any pause the filter's reading takes
// for typing). Answers the CPU spent before that stretch, from Start.
double cpuUntilQuiet(double Start)
{
    QElapsedTimer limit;
    limit.start();
    for (;;) {
        const double before = cpuMs();
        runEventsFor(400);
        if (cpuMs() - before < 3 || limit.elapsed() > 120000)
            return before - Start;
    }
}

// What a keystroke in the filter costs: the filters are typed into a
// window over the whole history in turn, each after the last one's work
// ended (Backspace included). ms: from the keystroke (setText) to the list's
// next paint; cpu_ms: the process's CPU from the keystroke until it is
// quiet again, whatever reading the filter goes on with meanwhile. Three
// rounds; medians and worst as counters.
void BM_FilterKeystrokeCpu(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    static const QStringList steps = {QStringLiteral("l"),  QStringLiteral("lo"),  QStringLiteral("lorem"),
                                      QStringLiteral("lo"), QStringLiteral("l"),   QString(),
                                      QStringLiteral("z"),  QStringLiteral("zz"),  QStringLiteral("z"),
                                      QString(),            QStringLiteral("zq"), QString()};
    static const char *const names[] = {"l",   "lo", "lorem", "lo_back", "l_back", "clear1",
                                        "z",   "zz", "z_back", "clear2", "zq",     "clear3"};
    std::vector<std::vector<double>> stepMs(steps.size()), stepCpu(steps.size());
    std::vector<double> stepRows(steps.size());
    cpuUntilQuiet(cpuMs());
    qsizetype k = 0;
    for (auto _ : state) {
        const qsizetype s = k++ % steps.size();
        const int paintsBefore = p->listPaints.paints;
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        p->frmMain->edtFilter->setText(steps[s]);
        if (!waitQuietlyFor([&] { return p->listPaints.paints > paintsBefore; })) {
            state.SkipWithError("the list did not repaint");
            break;
        }
        const double ms = elapsedMs(t);
        state.SetIterationTime(ms / 1000.0);
        stepMs[s].push_back(ms);
        stepCpu[s].push_back(cpuUntilQuiet(cpu0));
        stepRows[s] = p->frmMain->ListModel()->rowCount();
    }
    for (qsizetype s = 0; s < steps.size(); ++s) {
        const std::string n = names[s];
        state.counters[n + "_ms"] = median(stepMs[s]);
        state.counters[n + "_cpu_ms"] = median(stepCpu[s]);
        state.counters[n + "_cpu_max_ms"] =
            stepCpu[s].empty() ? 0 : *std::max_element(stepCpu[s].begin(), stepCpu[s].end());
        state.counters[n + "_rows"] = stepRows[s];
    }
    p->frmMain->edtFilter->clear();
    drainEvents();
}
BENCHMARK(BM_FilterKeystrokeCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(36);

// Typing words into the filter and taking them back, a keystroke every
// 150 ms: the time is from the keystroke (setText) to the list's next paint;
// what a filter reads in the background runs between keystrokes, as when
// typing, and cpu_ms is the process's CPU from the keystroke to the next.
// Median and worst per step come as counters, with the rows shown when the
// next keystroke came.
void BM_FilterKeystroke(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    static const QStringList steps = {QStringLiteral("c"),    QStringLiteral("cl"),   QStringLiteral("cli"),
                                      QStringLiteral("clip"), QStringLiteral("clipb"), QStringLiteral("clip"),
                                      QString(),              QStringLiteral("z"),    QStringLiteral("zz"),
                                      QStringLiteral("z"),    QString()};
    static const char *const names[] = {"c", "cl", "cli", "clip", "clipb", "clip_back", "clear", "z", "zz", "z_back",
                                        "clear2"};
    std::vector<std::vector<double>> stepMs(steps.size()), stepCpu(steps.size());
    std::vector<double> stepRows(steps.size());
    qsizetype k = 0;
    for (auto _ : state) {
        const qsizetype s = k++ % steps.size();
        const int paintsBefore = p->listPaints.paints;
        const double cpu0 = cpuMs();
        QElapsedTimer t;
        t.start();
        p->frmMain->edtFilter->setText(steps[s]);
        if (!waitQuietlyFor([&] { return p->listPaints.paints > paintsBefore; })) {
            state.SkipWithError("the list did not repaint");
            break;
        }
        const double ms = elapsedMs(t);
        stepMs[s].push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        runEventsFor(qMax(0, 150 - int(t.elapsed())));
        stepCpu[s].push_back(cpuMs() - cpu0);
        stepRows[s] = p->frmMain->ListModel()->rowCount();
    }
    for (qsizetype s = 0; s < steps.size(); ++s) {
        const std::string n = names[s];
        state.counters[n + "_median_ms"] = median(stepMs[s]);
        state.counters[n + "_max_ms"] = stepMs[s].empty() ? 0 : *std::max_element(stepMs[s].begin(), stepMs[s].end());
        state.counters[n + "_cpu_ms"] = median(stepCpu[s]);
        state.counters[n + "_rows"] = stepRows[s];
    }
    p->frmMain->edtFilter->clear();
    drainEvents();
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(55);

// --- Another program's copy to its row ---

// The other program's copy posts an update to the watcher; the event loop
// runs until the list has the new row (the time), and then until the list
// has painted it (painted_*). 50 copies; the medians come as counters.
void BM_CopyToRowShown(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    std::vector<double> inList, painted;
    for (auto _ : state) {
        const QString text = newClipText(++gSerial);
        const int rowsBefore = p->frmMain->ListModel()->rowCount();
        const int paintsBefore = p->listPaints.paints;
        QElapsedTimer t;
        t.start();
        if (!p->cb.offerText(text)) {
            state.SkipWithError("the clipboard refused the copy");
            break;
        }
        const bool grew = waitFor([&] { return p->frmMain->ListModel()->rowCount() > rowsBefore; });
        const double rowMs = elapsedMs(t);
        const bool shown = grew && waitFor([&] { return p->listPaints.paints > paintsBefore; });
        const double paintMs = elapsedMs(t);
        if (!grew || !shown) {
            state.SkipWithError(grew ? "the list did not repaint" : "the new clip did not reach the list");
            break;
        }
        state.SetIterationTime(rowMs / 1000.0);
        inList.push_back(rowMs);
        painted.push_back(paintMs);
    }
    // The new row must be the first unpinned one.
    const TClipListModel *m = p->frmMain->ListModel();
    int firstUnpinned = 0;
    while (firstUnpinned < m->rowCount() && m->Row(firstUnpinned).Caption.startsWith(QStringLiteral("\U0001F4CC")))
        ++firstUnpinned;
    if (firstUnpinned >= m->rowCount() || !m->Row(firstUnpinned).Caption.startsWith(QStringLiteral("new clip %1 ").arg(gSerial)))
        state.SkipWithError("the last copy is not the first unpinned row");
    state.counters["rows"] = m->rowCount();
    state.counters["median_ms"] = median(inList);
    state.counters["p90_ms"] = percentile(inList, 0.9);
    state.counters["max_ms"] = inList.empty() ? 0 : *std::max_element(inList.begin(), inList.end());
    state.counters["painted_median_ms"] = median(painted);
    state.counters["painted_p90_ms"] = percentile(painted, 0.9);
}
BENCHMARK(BM_CopyToRowShown)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

// --- The list against a full rebuild ---

// Every kind of change the program makes to a long history, each followed by
// a refresh, and the list's clips compared with what a full query gives:
// unfiltered, with a filter the index answers and with one read from the
// clips. "mismatches" must be 0; the time is the whole run.
void BM_ListMatchesFullRebuild(benchmark::State &state)
{
    TProgram *p = sharedProgram(state);
    if (!p)
        return;
    TfrmMain *m = p->frmMain.get();
    TdmData &dm = p->dm;
    const auto listed = [&] {
        m->ListModel()->FinishFilter();
        QVector<qint64> ids;
        for (int i = 0; i < m->ListModel()->rowCount(); ++i)
            ids.append(m->ListModel()->IdAt(i));
        return ids;
    };
    const auto rebuilt = [&](const QString &filter) {
        QString sql = QStringLiteral("SELECT id FROM items");
        if (!filter.isEmpty())
            sql += QStringLiteral(" WHERE (COALESCE(title, '') || ' ' || COALESCE(text, '')) LIKE :f OR html LIKE :f "
                                  "OR rtf LIKE :f OR (COALESCE(files, '') || ' ' || COALESCE(hotkey_text, '')) LIKE :f");
        sql += QStringLiteral(" ORDER BY pinned DESC, sort_index ASC, datetime(created_at) DESC, id DESC");
        TSqliteQuery q(dm.FDConnection, sql);
        if (!filter.isEmpty())
            q.bindText(":f", QLatin1Char('%') + filter + QLatin1Char('%'));
        QVector<qint64> ids;
        for (q.open(); !q.eof(); q.next())
            ids.append(q.field(0).asInt64());
        return ids;
    };
    const QList<std::pair<const char *, std::function<void()>>> steps = {
        {"copies", [&] { for (int i = 0; i < 3; ++i) p->cb.offerText(newClipText(++gSerial)); drainEvents(); }},
        {"pin", [&] { dm.PinItem(dm.NewestClipId(), true); }},
        {"move", [&] { dm.MoveItemDown(m->ListModel()->IdAt(1)); }},
        {"rename", [&] { dm.RenameClip(m->ListModel()->IdAt(2), QStringLiteral("clip renamed")); }},
        {"hotkey", [&] { dm.SetClipHotkey(m->ListModel()->IdAt(3), 2, 0x4B, QStringLiteral("Ctrl+K")); }},
        {"edit", [&] { dm.ReplaceClipWithText(m->ListModel()->IdAt(4), QStringLiteral("an edited clip")); }},
        {"delete", [&] { dm.DeleteItem(m->ListModel()->IdAt(5)); }},
    };
    int mismatches = 0, checks = 0;
    for (auto _ : state) {
        for (const QString &filter : {QString(), QStringLiteral("clip"), QStringLiteral("c")}) {
            m->edtFilter->setText(filter);
            for (const auto &[name, step] : steps) {
                step();
                m->RefreshClipList();
                ++checks;
                if (listed() != rebuilt(filter)) {
                    ++mismatches;
                    std::fprintf(stderr, "mismatch after %s with the filter \"%s\"\n", name, qPrintable(filter));
                }
            }
        }
    }
    m->edtFilter->clear();
    drainEvents();
    state.counters["checks"] = checks;
    state.counters["mismatches"] = mismatches;
    if (mismatches > 0)
        state.SkipWithError("the list differs from a full rebuild");
}
BENCHMARK(BM_ListMatchesFullRebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless told otherwise: QT_QPA_PLATFORM=xcb measures on the
    // X display, where drawing costs what it costs users.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    qputenv("HOME", root.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication app(argc, argv);
    // The look the program itself runs with.
    ApplyVisualStyle(app);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    TBoxCloser boxCloser;

    benchmark::Initialize(&argc, argv);
    if (!buildFixture())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gShared.reset();
    std::fprintf(stderr, "peak resident memory (VmHWM): %.1f MB\n", procStatusMb("VmHWM"));
    return 0;
}
