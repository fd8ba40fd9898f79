// Clip store costs: insertion under the connection settings and a few
// journal/synchronous alternatives, the whole-list reads, retention, the
// newest-clip lookup, deletion and the compaction that follows it, the
// rewrite of an earlier version's file, the check of the filter's index at
// open, and the index over a long history: its answers for a screenful and
// more, and its work after a deletion.
// Run: build/bin/store_bench (QT_QPA_PLATFORM=offscreen is set here; HOME and
// XDG_DATA_HOME point into a temporary directory so the real home is untouched).
// The long-history benchmarks (1,000 / 100,000 / 1,000,000 clips, the mix of
// ui_bench's long history) start from a copy of a database kept across runs
// in $STASHWELL_BENCH_FIXTURE_DIR (default: written anew each run) as
// <size>-compact.db, made from <size>-main.db there when there is one.

#include "clip_fixture.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "platform/cf_html.h"
#include "uUtils.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace {

// Every database of the run lives below this directory.
QString gRoot;

constexpr qsizetype BigImageBytes = 200 * 1024;
// 20 KB instead of 200 KB for the list fixtures: with 200 KB blobs the
// 100,000-clip file would be about 2 GB (10,000 image clips, PNG + raw).
constexpr qsizetype ListImageBytes = 20 * 1024;

double fileMb(const QString &db)
{
    return double(QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size()) / (1024 * 1024);
}

// A fresh, initialised database in its own temporary directory.
struct TempStore {
    QTemporaryDir dir{gRoot + QStringLiteral("/db-XXXXXX")};
    QString path = dir.filePath(QStringLiteral("clips.db"));
    TdmData dm;

    explicit TempStore(bool open = true)
    {
        if (!open)
            return;
        dm.ConnectDatabase(path);
        dm.InitDatabase();
    }
};

// List fixtures are built once per size and only read afterwards.
std::map<int, std::unique_ptr<TempStore>> gFixtures;

TdmData &listFixture(int rows)
{
    auto &slot = gFixtures[rows];
    if (!slot) {
        slot = std::make_unique<TempStore>();
        fillClips(slot->dm, rows, ListImageBytes, quint32(rows));
    }
    return slot->dm;
}

// A long history as ui_bench writes it (2 KB images, 1% 10 KB pages), copied
// into a fresh directory: from the kept file of that size when there is one.
struct LongHistory : TempStore {
    explicit LongHistory(int rows) : TempStore(false)
    {
        const QString dirName = qEnvironmentVariable("STASHWELL_BENCH_FIXTURE_DIR");
        const QString size = rows >= 1000000 ? QStringLiteral("%1m").arg(rows / 1000000)
                                             : QStringLiteral("%1k").arg(rows / 1000);
        const QString kept = dirName.isEmpty() ? QString() : dirName + QLatin1Char('/') + size + QStringLiteral("-compact.db");
        const QString earlier = dirName.isEmpty() ? QString() : dirName + QLatin1Char('/') + size + QStringLiteral("-main.db");
        if (!kept.isEmpty() && !QFile::exists(kept) && QFile::exists(earlier)) {
            // The earlier version's file of that size, rewritten once as the
            // program does at its first idle moment.
            const QString part = kept + QStringLiteral(".part");
            QFile::remove(part);
            QFile::copy(earlier, part);
            QElapsedTimer t;
            t.start();
            QString error;
            if (TdmData::ConvertFile(part, [] { return false; }, &error))
                QFile::rename(part, kept);
            std::fprintf(stderr, "fixture: %s rewritten in %.1f s %s\n", qPrintable(earlier), t.elapsed() / 1000.0,
                         qPrintable(error));
        }
        if (!kept.isEmpty())
            qputenv("STASHWELL_BENCH_FIXTURE", kept.toLocal8Bit());
        prepareFixture(path, rows, 2 * 1024, quint32(rows), 10 * 1024);
        qunsetenv("STASHWELL_BENCH_FIXTURE");
        dm.ConnectDatabase(path);
        dm.InitDatabase();
        dm.FinishSearchWork();
    }
};

qint64 scalar(TdmData &dm, const QString &sql)
{
    TSqliteQuery q(dm.FDConnection, sql);
    q.open();
    return q.eof() ? 0 : q.field(0).asInt64();
}

// CPU time of the whole process, in milliseconds (the index's and the
// rewrite's threads included).
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// --- Insertion ---

void BM_AddTextClip(benchmark::State &state, const char *journal, const char *sync)
{
    TempStore s;
    if (journal)
        s.dm.FDConnection.exec(QStringLiteral("PRAGMA journal_mode=%1; PRAGMA synchronous=%2;")
                                   .arg(QLatin1String(journal), QLatin1String(sync)));
    {
        // Label with what the connection really runs with.
        TSqliteQuery jm(s.dm.FDConnection, QStringLiteral("PRAGMA journal_mode"));
        TSqliteQuery sy(s.dm.FDConnection, QStringLiteral("PRAGMA synchronous"));
        jm.open();
        sy.open();
        static const char *const levels[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
        state.SetLabel(jm.field(0).asText().toStdString() + "+" + levels[sy.field(0).asInt64() & 3]);
    }
    QRandomGenerator rng(7);
    QStringList texts;
    for (int i = 0; i < 64; ++i)
        texts.append(variedText(rng));
    qsizetype n = 0;
    for (auto _ : state)
        s.dm.AddClip(1, texts[n++ % texts.size()], {}, {}, {}, {}, {}, {}, {}, {}, false);
    state.SetItemsProcessed(state.iterations());
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK_CAPTURE(BM_AddTextClip, program_settings, nullptr, nullptr)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddTextClip, wal_normal, "WAL", "NORMAL")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddTextClip, wal_full, "WAL", "FULL")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddTextClip, delete_full, "DELETE", "FULL")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddTextClip, delete_normal, "DELETE", "NORMAL")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AddTextClip, truncate_full, "TRUNCATE", "FULL")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AddImageClip(benchmark::State &state)
{
    TempStore s;
    QList<QByteArray> pngs, raws;
    for (quint32 i = 0; i < 4; ++i) {
        pngs.append(randomBytes(BigImageBytes, 100 + i));
        raws.append(randomBytes(BigImageBytes, 200 + i));
    }
    const QString format = QStringLiteral("PNG");
    qsizetype n = 0;
    for (auto _ : state) {
        const qsizetype k = n++ % pngs.size();
        s.dm.AddClip(3, {}, {}, {}, {}, {}, {}, pngs[k], raws[k], format, false);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * BigImageBytes * 2);
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK(BM_AddImageClip)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Whole-list reads ---

void BM_QueryItemsAll(benchmark::State &state)
{
    const int rows = int(state.range(0));
    TdmData &dm = listFixture(rows);
    qint64 bytes = 0;
    for (auto _ : state) {
        qint64 ints = 0, sum = 0, count = 0;
        auto q = dm.QueryItems(QString());
        for (; !q->eof(); q->next()) {
            ints += q->field("id").asInt64() + q->field("kind").asInt64() + q->field("pinned").asInt64()
                + q->field("sort_index").asInt64() + q->field("hotkey_mods").asInt64()
                + q->field("hotkey_vk").asInt64();
            sum += 2 * (q->field("text").asText().size() + q->field("html").asText().size()
                        + q->field("rtf").asText().size() + q->field("files").asText().size()
                        + q->field("title").asText().size() + q->field("hotkey_text").asText().size()
                        + q->field("created_at").asText().size() + q->field("image_raw_format").asText().size());
            sum += q->field("image").asBytes().size() + q->field("image_raw").asBytes().size()
                + q->field("html_raw").asBytes().size() + q->field("rtf_raw").asBytes().size();
            ++count;
        }
        benchmark::DoNotOptimize(ints);
        benchmark::DoNotOptimize(sum);
        if (count != rows)
            state.SkipWithError("row count mismatch");
        bytes = sum;
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["db_MB"] = fileMb(dm.FDConnection.path());
    state.counters["read_MB"] = double(bytes) / (1024 * 1024);
}
BENCHMARK(BM_QueryItemsAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- Retention and lookups ---

// One new clip arrives, the oldest unpinned one goes: the steady state of a
// full history.
void BM_RemoveOldKeepLast(benchmark::State &state)
{
    LongHistory s(int(state.range(0)));
    qint32 keep = 0;
    {
        TSqliteQuery q(s.dm.FDConnection, QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned = 0"));
        q.open();
        keep = qint32(q.field(0).asInt64());
    }
    QRandomGenerator rng(9);
    const QString text = variedText(rng);
    double cpu = 0, worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.dm.AddClip(1, text, {}, {}, {}, {}, {}, {}, {}, {}, false);
        state.ResumeTiming();
        const double before = processCpuMs();
        s.dm.RemoveOldUnpinnedClipsKeepLast(keep);
        const double used = processCpuMs() - before;
        cpu += used;
        worst = std::max(worst, used);
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["worst_cpu_ms"] = worst;
    {
        TSqliteQuery q(s.dm.FDConnection, QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned = 0"));
        q.open();
        if (q.field(0).asInt64() != keep)
            state.SkipWithError("retention did not keep the count");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK(BM_RemoveOldKeepLast)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_NewestClipId(benchmark::State &state)
{
    TdmData &dm = listFixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dm.NewestClipId());
    state.counters["db_MB"] = fileMb(dm.FDConnection.path());
}
BENCHMARK(BM_NewestClipId)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- Deletion ---

// One clip deleted as the user deletes it: the window's thread runs the
// deletion and its scrub (the freed pages zeroed, the log cut); the pages
// are given back later, at an idle moment.
void BM_DeleteItem(benchmark::State &state)
{
    LongHistory s(int(state.range(0)));
    state.counters["db_MB_before"] = fileMb(s.path);
    const qint64 newest = s.dm.NewestClipId();
    // Clips spread over the file, each a separate deletion.
    qint64 victim = 1;
    const qint64 stride = std::max<qint64>(1, newest / 40);
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        s.dm.DeleteItem(victim);
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
        victim += stride;
    }
    state.counters["worst_ms"] = worst;
    state.counters["free_pages"] = double(scalar(s.dm, QStringLiteral("PRAGMA freelist_count")));
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK(BM_DeleteItem)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The idle compaction's steps after the oldest fifth of the clips went (as
// a lowered keep count leaves the file): each step is a pause of the
// window's thread between its events.
void BM_CompactionSteps(benchmark::State &state)
{
    LongHistory s(int(state.range(0)));
    s.dm.FDConnection.exec(QStringLiteral("DELETE FROM items WHERE id <= (SELECT MIN(id) FROM items) + %1")
                               .arg(state.range(0) / 5));
    s.dm.FinishSearchWork();
    const qint64 free = scalar(s.dm, QStringLiteral("PRAGMA freelist_count"));
    double worst = 0, total = 0;
    int steps = 0;
    for (auto _ : state) {
        for (bool more = true; more; ++steps) {
            QElapsedTimer t;
            t.start();
            more = s.dm.CompactStep(true);
            const double ms = t.nsecsElapsed() / 1e6;
            worst = std::max(worst, ms);
            total += ms;
        }
    }
    state.counters["free_pages"] = double(free);
    state.counters["steps"] = steps;
    state.counters["worst_step_ms"] = worst;
    state.counters["total_s"] = total / 1000.0;
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK(BM_CompactionSteps)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Clear All: the emptied file shrinks at once.
void BM_ClearAll(benchmark::State &state, bool earlierFile)
{
    LongHistory s(int(state.range(0)));
    if (earlierFile)
        s.dm.FDConnection.exec(QStringLiteral("PRAGMA auto_vacuum=NONE; VACUUM;"));
    state.counters["db_MB_before"] = fileMb(s.path);
    for (auto _ : state)
        s.dm.ClearAllItems();
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK_CAPTURE(BM_ClearAll, incremental, false)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ClearAll, earlier_file, true)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The one-time rewrite of an earlier version's file, in its thread, and
// how long the window waits when its own write stops it midway.
void BM_Conversion(benchmark::State &state)
{
    LongHistory s(int(state.range(0)));
    s.dm.FDConnection.exec(QStringLiteral("DROP INDEX IF EXISTS idx_items_age; PRAGMA auto_vacuum=NONE; VACUUM;"));
    if (!s.dm.ConversionPending())
        state.SkipWithError("not an earlier version's file");
    for (auto _ : state) {
        QString error;
        if (!TdmData::ConvertFile(s.path, [] { return false; }, &error))
            state.SkipWithError(error.toStdString().c_str());
    }
    state.counters["db_MB"] = fileMb(s.path);
    if (s.dm.ConversionPending())
        state.SkipWithError("the file was not rewritten");
}
BENCHMARK(BM_Conversion)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ConversionStopped(benchmark::State &state)
{
    LongHistory s(int(state.range(0)));
    s.dm.FDConnection.exec(QStringLiteral("DROP INDEX IF EXISTS idx_items_age; PRAGMA auto_vacuum=NONE; VACUUM;"));
    double worst = 0;
    int after = 0;
    for (auto _ : state) {
        // The window's write comes at a different moment of the rewrite each time.
        s.dm.StartConversion();
        QThread::msleep(static_cast<unsigned long>(after));
        after += 400;
        QElapsedTimer t;
        t.start();
        s.dm.PinItem(1, true);
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ConversionStopped)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

// --- The filter's index ---

// From opening a category whose index is whole to the index answering: the
// check of the index against the clips runs meanwhile in another thread,
// while the filter reads the clips.
void BM_IndexTrustedAfterOpen(benchmark::State &state)
{
    TempStore s;
    // 1% of the clips 10 KB HTML pages, as in the long-history figures.
    fillClips(s.dm, int(state.range(0)), ListImageBytes, 7, 10 * 1024);
    s.dm.CloseDatabase();
    s.dm.ConnectDatabase(s.path);
    s.dm.InitDatabase();
    s.dm.FinishSearchWork();
    for (auto _ : state) {
        s.dm.CloseDatabase();
        s.dm.ConnectDatabase(s.path);
        s.dm.InitDatabase();
        s.dm.FinishSearchWork();
        if (!s.dm.Search().Ready())
            state.SkipWithError("the index was not trusted");
    }
    state.counters["db_MB"] = fileMb(s.path);
}
BENCHMARK(BM_IndexTrustedAfterOpen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The index made anew, as after an update, over 10,000 clips: text clips,
// or clips copied as RTF or as HTML alone, whose words are read from their
// markup as the index reaches them. The markup is what word processors and
// browsers copy: an RTF of some 3 KB (font, colour and style tables before
// a few lines), an HTML page of some 2 KB.
void BM_IndexBuildOfMarkupClips(benchmark::State &state)
{
    constexpr int Rows = 10000;
    TempStore s;
    QRandomGenerator rng(11);
    QByteArray rtfHead = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (int f = 0; f < 12; ++f)
        rtfHead += "{\\f" + QByteArray::number(f) + "\\fswiss\\fprq2\\fcharset0 Font Family Number " + QByteArray::number(f) + ";}";
    rtfHead += "}{\\colortbl;";
    for (int c = 0; c < 40; ++c)
        rtfHead += "\\red" + QByteArray::number(c * 6) + "\\green" + QByteArray::number(c * 3) + "\\blue128;";
    rtfHead += "}{\\stylesheet";
    for (int st = 0; st < 20; ++st)
        rtfHead += "{\\s" + QByteArray::number(st) + "\\sb120\\sa120\\f1\\fs24 Style number " + QByteArray::number(st) + ";}";
    rtfHead += "}\\pard\\plain\\f1\\fs24 ";
    // Written straight into the table, in one transaction: the index is
    // made afterwards, timed.
    s.dm.FDConnection.exec(QStringLiteral("BEGIN"));
    TSqliteQuery insert(s.dm.FDConnection, QStringLiteral("INSERT INTO items(kind, text, html, html_raw, rtf, rtf_raw, "
                                                          "created_at, pinned, sort_index) VALUES(:kind, :text, :html, "
                                                          ":html_raw, :rtf, :rtf_raw, '2026-01-01T00:00:00', 0, :sort)"));
    for (int i = 0; i < Rows; ++i) {
        const QString text = variedText(rng);
        QByteArray html, rtf;
        if (state.range(0) == 1) {
            rtf = rtfHead + "\\b Heading\\b0\\par " + text.toUtf8() + "\\par}";
        } else if (state.range(0) == 2) {
            html = platform::buildCfHtml(
                "<html><head><style>body { font-family: sans-serif } p { margin: 0 0 1em }</style></head><body>"
                "<!--StartFragment--><div class=\"post\"><h2>Heading</h2><p>" + text.toHtmlEscaped().toUtf8()
                + "</p><p><a href=\"https://example.org/a/long/path?with=query&amp;and=more\">a link</a></p></div>"
                  "<!--EndFragment--></body></html>");
        }
        insert.reset();
        insert.bindInt64(":kind", state.range(0) == 0 ? 1 : state.range(0) == 1 ? 4 : 2)
            .bindText(":text", state.range(0) == 0 ? text : QString())
            .bindText(":html", html.isEmpty() ? QString() : BytesToSafeText(html))
            .bindBlobOrNull(":html_raw", html)
            .bindText(":rtf", rtf.isEmpty() ? QString() : BytesToSafeText(rtf))
            .bindBlobOrNull(":rtf_raw", rtf)
            .bindInt64(":sort", -i)
            .exec();
    }
    s.dm.FDConnection.exec(QStringLiteral("COMMIT"));
    for (auto _ : state) {
        state.PauseTiming();
        s.dm.FinishSearchWork();
        s.dm.FDConnection.exec(QString::fromLatin1(TClipSearch::DropSql));
        s.dm.CloseDatabase();
        s.dm.ConnectDatabase(s.path);
        s.dm.InitDatabase();
        state.ResumeTiming();
        s.dm.FinishSearchWork();
    }
    state.counters["per_clip_us"] = benchmark::Counter(double(Rows), benchmark::Counter::kIsIterationInvariantRate
                                                                       | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 0 ? "text" : state.range(0) == 1 ? "RTF alone" : "HTML alone");
}
BENCHMARK(BM_IndexBuildOfMarkupClips)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- The filter's index over a long history ---

// A long history of STASHWELL_BENCH_CLIPS clips (100,000 unless set), one
// for the run: its clips are deleted as the benchmarks go.
std::unique_ptr<LongHistory> gHistory;

TdmData *history()
{
    if (!gHistory)
        gHistory = std::make_unique<LongHistory>(qEnvironmentVariableIsSet("STASHWELL_BENCH_CLIPS")
                                                     ? qEnvironmentVariableIntValue("STASHWELL_BENCH_CLIPS")
                                                     : 100000);
    return gHistory->dm.Search().Ready() ? &gHistory->dm : nullptr;
}

// The index's answer to a filter: a screenful and a margin (64), the list's
// first part (2,048), or all of it.
void BM_IndexMatch(benchmark::State &state, const char *filter, qint64 limit)
{
    TdmData *dm = history();
    if (!dm) {
        state.SkipWithError("no index");
        return;
    }
    const QString upper = LocaleUpper(QLocale(), QString::fromUtf8(filter));
    qsizetype found = 0;
    for (auto _ : state) {
        const auto ids = dm->Search().Match(upper, TClipSearch::Unbounded, limit);
        if (!ids) {
            state.SkipWithError("the index did not answer");
            return;
        }
        found = ids->size();
    }
    state.counters["found"] = double(found);
}
#define STASHWELL_INDEX_MATCH(name, filter)                                                                        \
    BENCHMARK_CAPTURE(BM_IndexMatch, name##_64, filter, 64)->Unit(benchmark::kMillisecond);                          \
    BENCHMARK_CAPTURE(BM_IndexMatch, name##_2048, filter, 2048)->Unit(benchmark::kMillisecond);                      \
    BENCHMARK_CAPTURE(BM_IndexMatch, name##_all, filter, TClipSearch::Unbounded)->Unit(benchmark::kMillisecond)->Iterations(3)
STASHWELL_INDEX_MATCH(cli, "cli");
STASHWELL_INDEX_MATCH(clip, "clip");
STASHWELL_INDEX_MATCH(clipb, "clipb");
STASHWELL_INDEX_MATCH(lorem, "lorem");
STASHWELL_INDEX_MATCH(the_draft, "the draft");
STASHWELL_INDEX_MATCH(nothing, "zqx");
STASHWELL_INDEX_MATCH(nothing_long, "qzxvw");
#undef STASHWELL_INDEX_MATCH

// The index's work for one deleted clip, from the deletion to the index
// holding nothing of it: catching up and, where it is owed, the merge that
// drops the entries of deleted clips. A clip in the middle of the history,
// or the oldest one as the automatic removal takes it. The counter
// with_scrub_ms is the whole deletion but its compaction: the clip's row,
// the index's work and the scrub of the log.
void BM_IndexWorkAfterDeletion(benchmark::State &state, bool oldest)
{
    TdmData *dm = history();
    if (!dm) {
        state.SkipWithError("no index");
        return;
    }
    qint64 middle = dm->NewestClipId() / 2;
    std::vector<double> withScrub;
    for (auto _ : state) {
        qint64 id = middle--;
        if (oldest) {
            TSqliteQuery q(dm->FDConnection, QStringLiteral("SELECT min(id) FROM items WHERE pinned=0"));
            q.open();
            id = q.field(0).asInt64();
        }
        QElapsedTimer whole;
        whole.start();
        TSqliteQuery del(dm->FDConnection, QStringLiteral("DELETE FROM items WHERE id=?"));
        del.bindInt64(1, id).exec();
        QElapsedTimer t;
        t.start();
        dm->Search().CatchUp();
        dm->Search().PurgeDeleted();
        dm->FinishSearchWork();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        dm->FDConnection.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        withScrub.push_back(double(whole.nsecsElapsed()) / 1e6);
    }
    std::sort(withScrub.begin(), withScrub.end());
    state.counters["with_scrub_ms"] = withScrub.empty() ? 0 : withScrub[withScrub.size() / 2];
}
BENCHMARK_CAPTURE(BM_IndexWorkAfterDeletion, middle, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_IndexWorkAfterDeletion, oldest, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    gRoot = root.path();
    qputenv("HOME", gRoot.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (gRoot + QStringLiteral("/data")).toLocal8Bit());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixtures.clear();
    gHistory.reset();
    return 0;
}
