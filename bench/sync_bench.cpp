// Sharing the history, measured on the real program on the display:
// another machine's 10,000 new clips waiting in the shared folder are
// applied while the window is pinged (_NET_WM_PING every 20 ms) for its
// longest stop; and the time to apply them all.
//
// The other machine's outbox is written here with the program's own writer
// (uSyncFolder), as Syncthing would have delivered it.

#include "bench_support.h"
#include "uSyncFolder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "window_pinger.h"

using namespace bench;

namespace {

// The new clips another machine ("desk") made, in its outbox.
void WriteOtherMachinesClips(const QString &folder, int count)
{
    TSyncFolder desk(folder, QStringLiteral("desk"), QDir(folder).filePath(QStringLiteral("../desk-state.json")));
    desk.Open();
    TSyncClock clock(SyncDeviceMark(QStringLiteral("desk")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVector<TSyncRecord> records;
    for (int i = 1; i <= count; ++i) {
        TSyncRecord r;
        r.Category = QStringLiteral("Default Category");
        r.Clip = SyncClipId(QStringLiteral("desk"), quint64(i));
        r.Stamp = clock.Now(now);
        TSyncContent c;
        c.Kind = 1;
        c.Text = QStringLiteral("clip %1 copied on the desk, with some words to index").arg(i);
        c.CreatedAt = QStringLiteral("2026-12-14T10:00:00");
        r.Content = c;
        r.Order = qint64(r.Stamp);
        records.append(r);
    }
    desk.Write(records, now);
}

int ClipCount(const QString &db)
{
    QProcess q;
    q.start(QStringLiteral("sqlite3"), {db, QStringLiteral("SELECT count(*) FROM items")});
    q.waitForFinished(5000);
    return q.readAllStandardOutput().trimmed().toInt();
}

void BM_ApplyAnotherMachinesClips(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        const QDir root(home.path());
        for (const char *sub : {"data/Stashwell", "config", "runtime", "Sync"})
            root.mkpath(QString::fromLatin1(sub));
        for (const char *sub : {"runtime", "Sync"})
            QFile::setPermissions(root.filePath(QString::fromLatin1(sub)),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        WriteOtherMachinesClips(root.filePath(QStringLiteral("Sync")), count);
        // Started with sharing off, so that the window is up before the
        // sharing begins; then switched on, as the settings dialog does.
        QFile ini(root.filePath(QStringLiteral("data/Stashwell/settings.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[update]\r\nserver=\r\n[ui]\r\nSelectionCopyHintShown=1\r\n[sync]\r\nfolder=" + root.filePath(QStringLiteral("Sync")).toUtf8()
                  + "\r\ncategories=Default Category\r\ndevice=laptop\r\n");
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(STASHWELL_PROGRAM), {});
        Display *display = XOpenDisplay(nullptr);
        Window window = 0;
        waitFor([&] {
            window = managedWindowNamed(display, "Stashwell 2.4");
            return window != 0;
        });
        if (!window) {
            state.SkipWithError("the program's window did not come");
            break;
        }
        auto pinger = std::make_unique<TWindowPinger>(window);
        QElapsedTimer clock;
        clock.start();
        const QString db = root.filePath(QStringLiteral("data/Stashwell/Default Category.db"));
        const bool all = waitFor([&] { return ClipCount(db) >= count; }, 600000);
        const double applyMs = elapsedMs(clock);
        const double longest = pinger->longestMs();
        pinger.reset();
        XCloseDisplay(display);
        program.kill();
        program.waitForFinished(5000);
        if (!all) {
            state.SkipWithError("not every clip was applied");
            break;
        }
        state.SetIterationTime(applyMs / 1000.0);
        state.counters["apply_s"] = applyMs / 1000.0;
        state.counters["per_change_ms"] = applyMs / count;
        state.counters["longest_stop_ms"] = longest;
    }
}
BENCHMARK(BM_ApplyAnotherMachinesClips)->Arg(1)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
