// The real program, measured from outside as a user-side benchmark would:
// build/bin/stashwell started on its own with a home of its own, over a
// category database of 0 (an empty history), 1,000 and 100,000 clips of a
// long history's mix (and 1,000,000 with STASHWELL_BENCH_MILLION=1).
//
// What the screen shows is told by the XDamage extension on the program's
// top-level windows; keys go through XTest; the window's answers by
// _NET_WM_PING; CPU time, memory and writes come from /proc.
// A repaint (repaint_ms, shown_ms, gone_ms) is the last damage before the
// first 300 ms without any once the window has drawn after the action;
// settled_ms runs until neither damage nor the program's CPU for 300 ms;
// cpu_ms is the program's CPU (all its threads) until settled.
// - Startup: exec to the list painted, warm: the median of the 2nd to 4th
//   start.
// - Memory: VmRSS and PSS of the program, and of the processes it started,
//   once the list is shown and quiet, before any preview (after_delete:
//   once a row has been shown and deleted); the libraries it has mapped.
//   PSS shares pages with every other process that maps the same files.
// - Idle: CPU over 20 s (STASHWELL_BENCH_IDLE_S) with the filter focused,
//   and what the window redrew meanwhile.
// - Filter: one key at a time, each once the one before has settled.
// - Delete: a row selected, the Delete key; longest_stop_ms the longest
//   wait for a ping answer (sent every 20 ms), written_MB what the process
//   wrote until settled.
// - Copies: 200 texts copied 20 ms apart with xclip, automatic removal off
//   and on (keep as many unpinned clips as there are); kept: how many of the
//   200 the category holds when the program is quiet again.
// - Disk: the file and the filter index's share, by SQLite's dbstat.
// - IndexRebuild: an index of an earlier version made anew and the old one
//   taken away, in the background; longest_stop_ms as for Delete.
// The quiet window of 300 ms, longer than the list's typing pause (work the
// program does once typing pauses is counted), is never part of a figure. Every wait has a
// deadline that grows with the history.
//
// Run on a display with a window manager:
//   source scripts/lib/common.sh; start_private_display; build/bin/program_bench; stop_private_display
// STASHWELL_BENCH_SIZES=10000,... measures those sizes instead.
// STASHWELL_BENCH_FIXTURE_DIR=<dir> keeps the written databases there
// (<dir>/100k<STASHWELL_BENCH_FIXTURE_TAG>.db, ...) and later runs start
// from copies of them.

#include "platform/process_tree.h"
#include "bench_support.h"
#include "clip_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "window_pinger.h" // Xlib's macros: after every Qt header

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using namespace bench;

constexpr double QuietMs = 300;
constexpr int StartsMeasured = 3;
constexpr int Copies = 200;
constexpr int CopyGapMs = 20;
const QByteArray CopyPrefix = "stashwell-bench-copy ";

double nowMs()
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count())
        / 1000.0;
}

// A deadline that grows with the history: a deletion at a million clips
// has taken over a minute.
int limitMsFor(int rows)
{
    return 30000 + rows / 2;
}

QByteArray readProcFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// utime + stime of /proc/<pid>/stat, of every thread the process has had.
double statCpuMs(pid_t pid)
{
    const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // After the name: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    if (f.size() < 13)
        return -1;
    static const double tickMs = 1000.0 / double(sysconf(_SC_CLK_TCK));
    return double(f[11].toLongLong() + f[12].toLongLong()) * tickMs;
}

// The time on a CPU of the threads alive now, to the nanosecond: a few
// milliseconds of a keystroke are below the 10 ms ticks of stat.
double schedCpuMs(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ns = 0;
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ns += readProcFile(tasks.filePath(tid + QStringLiteral("/schedstat"))).split(' ').value(0).toDouble();
    return ns / 1e6;
}

// The CPU time of a process over an interval: the precise count of its
// threads, unless a thread that ended meanwhile took more than the ticks' error.
class TCpuMark {
public:
    explicit TCpuMark(pid_t pid)
        : m_pid(pid), m_stat(statCpuMs(pid)), m_sched(schedCpuMs(pid))
    {
    }
    double elapsedCpuMs() const
    {
        const double stat = statCpuMs(m_pid) - m_stat;
        const double sched = schedCpuMs(m_pid) - m_sched;
        return stat - sched > 20 ? stat : sched;
    }

private:
    pid_t m_pid;
    double m_stat, m_sched;
};

struct TMemory {
    double rssMb = 0, pssMb = 0;
};

TMemory memoryOf(pid_t pid)
{
    TMemory m;
    m.rssMb = procStatusMb("VmRSS", QString::number(pid));
    for (const QByteArray &line : readProcFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n'))
        if (line.startsWith("Pss:"))
            m.pssMb = line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return m;
}

// A field of /proc/<pid>/io; -1 when it cannot be read.
qint64 ioBytes(pid_t pid, const QByteArray &field)
{
    for (const QByteArray &line : readProcFile(QStringLiteral("/proc/%1/io").arg(pid)).split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    return -1;
}

qint64 writtenBytes(pid_t pid)
{
    return ioBytes(pid, "write_bytes");
}

// What the process moved to and from the disk: a window blocked on a file
// may use no CPU.
qint64 diskBytes(pid_t pid)
{
    return ioBytes(pid, "read_bytes") + ioBytes(pid, "write_bytes");
}

int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

// This benchmark's own connection to the display: new top-level windows are
// given a damage watch as they are created, before they can draw, so that a
// start-up's first paint is seen.
class TScreen {
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        XSetErrorHandler(ignoreXErrors);
        int error = 0;
        if (!XDamageQueryExtension(m_display, &m_damageEvent, &error) || !XTestQueryExtension(m_display, &error, &error, &error, &error))
            return false;
        if (!XFixesQueryExtension(m_display, &m_fixesEvent, &error))
            return false;
        m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
        // Qt answers a ping to the root window for StructureNotify.
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask | StructureNotifyMask);
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        XFlush(m_display);
        return true;
    }
    ~TScreen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    struct TDamage {
        double firstMs = 0, lastMs = 0;
        int count = 0;
        double pixels = 0;
    };

    // Reads what the server sent; waits for it at most waitMs.
    void pump(int waitMs = 0)
    {
        if (!XPending(m_display) && waitMs > 0) {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, waitMs);
        }
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            // A new window may reuse the id of one destroyed before.
            if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(m_display)) {
                m_owners.erase(event.xcreatewindow.window);
                XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportRawRectangles);
            }
            else if (event.type == ClientMessage && event.xclient.message_type == m_protocols
                     && Atom(event.xclient.data.l[0]) == m_ping)
                m_pingAnswered = std::max(m_pingAnswered, long(event.xclient.data.l[1]));
            else if (event.type == m_fixesEvent + XFixesSelectionNotify)
                ++m_clipboardOwnerChanges;
            else if (event.type == m_damageEvent + XDamageNotify) {
                const double at = nowMs();
                const auto &d = reinterpret_cast<const XDamageNotifyEvent &>(event);
                const pid_t owner = ownerOf(d.drawable);
                if (!owner)
                    continue;
                TDamage &seen = m_damage[owner];
                seen.lastMs = at;
                seen.pixels += double(d.area.width) * double(d.area.height);
                if (!seen.count++)
                    seen.firstMs = at;
            }
        }
    }

    // Asks the window whether it answers; see answered().
    long ping(Window w)
    {
        bench::sendWindowPing(m_display, w, m_protocols, m_ping, ++m_pingStamp);
        return m_pingStamp;
    }
    bool answered(long stamp) const { return m_pingAnswered >= stamp; }

    // How often the clipboard has been taken, by anyone.
    int clipboardOwnerChanges() const { return m_clipboardOwnerChanges; }

    // What the top-level windows of a process drew: Qt may replace a
    // window by another (when a widget first needs OpenGL).
    TDamage damageOf(pid_t pid) const
    {
        const auto it = m_damage.find(pid);
        return it == m_damage.end() ? TDamage{} : it->second;
    }

    // The mapped client window of the process, or 0.
    Window windowOf(pid_t pid)
    {
        const Atom clientList = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
        const Atom wmPid = XInternAtom(m_display, "_NET_WM_PID", False);
        const std::vector<unsigned long> windows = property(DefaultRootWindow(m_display), clientList, XA_WINDOW);
        for (unsigned long w : windows) {
            const std::vector<unsigned long> owner = property(w, wmPid, XA_CARDINAL);
            XWindowAttributes a;
            if (!owner.empty() && pid_t(owner[0]) == pid && XGetWindowAttributes(m_display, w, &a)
                && a.map_state == IsViewable)
                return w;
        }
        return 0;
    }

    void key(KeySym sym, bool withControl = false)
    {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        if (withControl)
            XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (withControl)
            XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XFlush(m_display);
    }

private:
    // _NET_WM_PID, which Qt sets before it maps a window.
    pid_t ownerOf(Window w)
    {
        const auto known = m_owners.find(w);
        if (known != m_owners.end())
            return known->second;
        const std::vector<unsigned long> owner = property(w, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL);
        if (owner.empty())
            return 0;
        return m_owners[w] = pid_t(owner[0]);
    }

    std::vector<unsigned long> property(Window w, Atom name, Atom type)
    {
        Atom actual;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(m_display, w, name, 0, 4096, False, type, &actual, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            const auto *values = reinterpret_cast<const unsigned long *>(data);
            out.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return out;
    }

    Display *m_display = nullptr;
    int m_damageEvent = 0;
    int m_fixesEvent = 0;
    int m_clipboardOwnerChanges = 0;
    Atom m_protocols = 0, m_ping = 0;
    // Stamps far from the pinger's own, which answers to its own connection.
    long m_pingStamp = 1L << 30, m_pingAnswered = 0;
    std::map<Window, pid_t> m_owners;
    std::map<pid_t, TDamage> m_damage;
};

TScreen gScreen;

// What an action left on the screen and on the CPU, counted from its start.
struct TSettled {
    bool ok = false;
    // The first damage seen after the start.
    double firstMs = 0;
    // The last damage before the first quiet window without any.
    double repaintMs = 0;
    // The last damage or CPU use before a quiet window without either.
    double settledMs = 0;
    // The program's CPU from the start until settled.
    double cpuMs = 0;
    int damages = 0;
};

QString programPath()
{
    return QStringLiteral(STASHWELL_PROGRAM);
}

// The program with a home of its own; the category database is put there
// before it starts.
class TProgram {
public:
    explicit TProgram(const QString &home, int rows)
        : m_home(home), m_rows(rows)
    {
    }
    ~TProgram() { stop(); }

    QString dataDir() const { return m_home + QStringLiteral("/data/Stashwell"); }
    QString dbPath() const { return dataDir() + QStringLiteral("/Default Category.db"); }

    void writeSettings(int keepLast)
    {
        QFile ini(dataDir() + QStringLiteral("/settings.ini"));
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        ini.write("[update]\r\nserver=\r\n[ui]\r\nSelectionCopyHintShown=1\r\n");
        if (keepLast > 0)
            ini.write("[settings]\r\nAutomaticallyRemoveOldClips=1\r\nKeepOnlyLastClips=" + QByteArray::number(keepLast)
                      + "\r\n");
    }

    // Starts the program and waits for its list on the screen; answers
    // how long that took, or an error.
    TSettled start(QString *error, bool untilAtRest = true)
    {
        const QDir root(m_home);
        for (const char *sub : {"data/Stashwell", "config", "cache", "runtime"})
            root.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        gScreen.pump();
        const double t0 = nowMs();
        m_process->start(programPath(), {});
        if (!m_process->waitForStarted(10000)) {
            *error = QStringLiteral("the program did not start: ") + m_process->errorString();
            return {};
        }
        m_pid = pid_t(m_process->processId());
        const TCpuMark cpu(m_pid);
        if (!waitFor(
                [&] {
                    gScreen.pump(2);
                    m_window = gScreen.windowOf(m_pid);
                    return m_window || m_process->state() == QProcess::NotRunning;
                },
                limitMsFor(m_rows))
            || !m_window) {
            *error = QStringLiteral("no window; the program said: ") + QString::fromLocal8Bit(m_process->readAll());
            return {};
        }
        if (!untilAtRest) {
            TSettled shown;
            shown.ok = true;
            return shown;
        }
        TSettled s = settle(t0, cpu, true);
        if (!s.ok)
            *error = QStringLiteral("the window did not come to rest");
        return s;
    }

    // SIGTERM, as a session's end gives it; the program shuts down as usual.
    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(m_pid, SIGTERM);
        if (!waitFor([&] { return m_process->state() == QProcess::NotRunning; }, limitMsFor(m_rows))) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        m_window = 0;
    }

    // Waits until the window has had no damage for a quiet window, and then
    // until neither damage nor the program's CPU (at most 5 ms) nor its disk
    // for one, after which the window answers a ping.
    // Damage counts from `since`, CPU from the mark; a window that has not
    // drawn yet (a start) has to draw first.
    TSettled settle(double since, const TCpuMark &cpu, bool drawnFirst = false)
    {
        TSettled s;
        const TScreen::TDamage before = gScreen.damageOf(m_pid);
        const int beforeCount = since > 0 && before.lastMs < since ? before.count : 0;
        double lastDamage = std::max(before.lastMs, since);
        bool repainted = false;
        // The CPU is watched from now: a start is found a while after its exec.
        double quietFrom = std::max(lastDamage, nowMs());
        double cpuAtQuietFrom = schedCpuMs(m_pid);
        qint64 diskAtQuietFrom = diskBytes(m_pid);
        long ping = 0;
        const bool ok = waitFor(
            [&] {
                gScreen.pump(2);
                const TScreen::TDamage d = gScreen.damageOf(m_pid);
                const double now = nowMs();
                if (d.lastMs > lastDamage) {
                    if (lastDamage <= since)
                        s.firstMs = d.lastMs - since;
                    lastDamage = d.lastMs;
                    if (d.lastMs > quietFrom) {
                        quietFrom = d.lastMs;
                        cpuAtQuietFrom = schedCpuMs(m_pid);
                        diskAtQuietFrom = diskBytes(m_pid);
                        ping = 0;
                    }
                }
                // The first pause after the window has drawn: a window
                // that stops answering draws nothing meanwhile.
                if (!repainted && d.lastMs > since && now - lastDamage >= QuietMs) {
                    repainted = true;
                    s.repaintMs = lastDamage - since;
                }
                if (now - quietFrom < QuietMs)
                    return false;
                const double used = schedCpuMs(m_pid);
                const qint64 disk = diskBytes(m_pid);
                // Nothing drawn at all is an answer only where the window
                // had drawn before (a key that changes nothing).
                if (used - cpuAtQuietFrom <= 5 && disk == diskAtQuietFrom
                    && (repainted || (!drawnFirst && d.lastMs <= since))) {
                    if (!ping)
                        ping = gScreen.ping(window());
                    if (!gScreen.answered(ping))
                        return false;
                    s.damages = d.count - beforeCount;
                    return true;
                }
                quietFrom = now;
                cpuAtQuietFrom = used;
                diskAtQuietFrom = disk;
                ping = 0;
                return false;
            },
            limitMsFor(m_rows));
        s.ok = ok && m_process && m_process->state() == QProcess::Running;
        // The quiet that ended it is not part of the figure.
        s.settledMs = quietFrom - since;
        s.cpuMs = cpu.elapsedCpuMs();
        return s;
    }

    // A key to the window, and its effect.
    TSettled press(KeySym sym, bool withControl = false)
    {
        gScreen.pump();
        const TCpuMark cpu(m_pid);
        const double t0 = nowMs();
        gScreen.key(sym, withControl);
        return settle(t0, cpu);
    }

    bool activate()
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window())});
        return waitFor([&] { return p.state() == QProcess::NotRunning; }) && p.exitCode() == 0;
    }

    // The filter focused and empty, the program at rest.
    bool clearFilter()
    {
        if (!activate())
            return false;
        press(XK_Escape);
        press(XK_a, true);
        return press(XK_BackSpace).ok;
    }

    pid_t pid() const { return m_pid; }
    // The window as it is now: Qt may have replaced it.
    Window window()
    {
        if (const Window w = gScreen.windowOf(m_pid))
            m_window = w;
        return m_window;
    }
    int rows() const { return m_rows; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    QString output() { return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString(); }

private:
    QString m_home;
    int m_rows;
    std::unique_ptr<QProcess> m_process;
    pid_t m_pid = 0;
    Window m_window = 0;
};

// sqlite3 beside the running program: the first value of the query's answer.
QByteArray sqlite(const QString &db, const QString &sql, int limitMs = 120000, bool write = false)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), write ? QStringList{db, sql} : QStringList{QStringLiteral("-readonly"), db, sql});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, limitMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.readAllStandardOutput().trimmed();
}

// Each history's home, its database written once; the program that the
// benchmarks of a size share once started.
struct THistory {
    int rows = 0;
    QTemporaryDir home;
    bool prepared = false;
    std::unique_ptr<TProgram> program;
};

std::map<int, std::unique_ptr<THistory>> gHistories;

QString sizeName(int rows)
{
    return rows >= 1000000 ? QStringLiteral("%1m").arg(rows / 1000000)
         : rows >= 1000    ? QStringLiteral("%1k").arg(rows / 1000)
                           : QString::number(rows);
}

THistory *history(int rows, benchmark::State &state)
{
    std::unique_ptr<THistory> &h = gHistories[rows];
    if (!h) {
        h = std::make_unique<THistory>();
        h->rows = rows;
    }
    if (!h->prepared) {
        h->prepared = true;
        h->program = std::make_unique<TProgram>(h->home.path(), rows);
        QDir().mkpath(h->program->dataDir());
        if (rows > 0) {
            const QString keptDir = qEnvironmentVariable("STASHWELL_BENCH_FIXTURE_DIR");
            if (!keptDir.isEmpty()) {
                QDir().mkpath(keptDir);
                qputenv("STASHWELL_BENCH_FIXTURE",
                        QFile::encodeName(QDir(keptDir).filePath(sizeName(rows) + qEnvironmentVariable("STASHWELL_BENCH_FIXTURE_TAG")
                                                                 + QStringLiteral(".db"))));
            }
            else
                qunsetenv("STASHWELL_BENCH_FIXTURE");
            // The mix of a long history: 2 KB images, 1% HTML pages of 10 KB.
            if (!prepareFixture(h->program->dbPath(), rows, 2 * 1024, quint32(rows), 10 * 1024)) {
                state.SkipWithError("the database could not be written");
                return nullptr;
            }
        }
        h->program->writeSettings(0);
    }
    return h.get();
}

// The program of the size, started (and at rest) when it is not running.
TProgram *runningProgram(int rows, benchmark::State &state)
{
    THistory *h = history(rows, state);
    if (!h)
        return nullptr;
    if (!h->program->running()) {
        QString error;
        if (!h->program->start(&error).ok) {
            state.SkipWithError(qPrintable(error));
            return nullptr;
        }
    }
    return h->program.get();
}

void BM_Startup(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        THistory *h = history(rows, state);
        if (!h)
            break;
        std::vector<double> shown, settled, cpu;
        double firstMs = 0;
        QString error;
        for (int i = 0; i <= StartsMeasured && error.isEmpty(); ++i) {
            h->program->stop();
            const TSettled s = h->program->start(&error);
            if (!s.ok)
                break;
            if (i == 0) {
                firstMs = s.repaintMs;
                continue;
            }
            shown.push_back(s.repaintMs);
            settled.push_back(s.settledMs);
            cpu.push_back(s.cpuMs);
        }
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        state.SetIterationTime(median(shown) / 1000.0);
        state.counters["shown_ms"] = median(shown);
        state.counters["shown_min_ms"] = *std::min_element(shown.begin(), shown.end());
        state.counters["shown_max_ms"] = *std::max_element(shown.begin(), shown.end());
        state.counters["settled_ms"] = median(settled);
        state.counters["cpu_ms"] = median(cpu);
        state.counters["first_start_ms"] = firstMs;
    }
}

void BM_Memory(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        TProgram *p = runningProgram(rows, state);
        if (!p)
            break;
        const TMemory own = memoryOf(p->pid());
        TMemory children;
        const QList<pid_t> tree = platform::processTree(p->pid());
        for (pid_t child : tree.mid(1)) {
            const TMemory m = memoryOf(child);
            children.rssMb += m.rssMb;
            children.pssMb += m.pssMb;
        }
        state.SetIterationTime(0.001);
        state.counters["rss_MB"] = own.rssMb;
        state.counters["pss_MB"] = own.pssMb;
        state.counters["children"] = double(tree.size() - 1);
        state.counters["children_rss_MB"] = children.rssMb;
        state.counters["children_pss_MB"] = children.pssMb;
        // What the web engine and the software GL driver bring, when loaded.
        const QByteArray maps = readProcFile(QStringLiteral("/proc/%1/maps").arg(p->pid()));
        QSet<QByteArray> libraries;
        for (const QByteArray &line : maps.split('\n')) {
            const qsizetype path = line.indexOf('/');
            if (path >= 0 && line.contains(".so"))
                libraries.insert(line.mid(path));
        }
        const auto loaded = [&](const char *name) {
            return std::any_of(libraries.begin(), libraries.end(), [&](const QByteArray &l) { return l.contains(name); });
        };
        state.counters["libraries"] = double(libraries.size());
        state.counters["webengine_loaded"] = loaded("libQt6WebEngineCore");
        state.counters["llvm_loaded"] = loaded("libLLVM");
    }
}

void BM_Idle(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const int seconds = qEnvironmentVariableIsSet("STASHWELL_BENCH_IDLE_S") ? qEnvironmentVariableIntValue("STASHWELL_BENCH_IDLE_S") : 20;
    for (auto _ : state) {
        TProgram *p = runningProgram(rows, state);
        if (!p || !p->clearFilter()) {
            state.SkipWithError("the filter could not be focused");
            break;
        }
        gScreen.pump();
        const int damagesBefore = gScreen.damageOf(p->pid()).count;
        const double pixelsBefore = gScreen.damageOf(p->pid()).pixels;
        const double cpuBefore = statCpuMs(p->pid());
        const double t0 = nowMs();
        // The idle window is the one wait of fixed length, by design.
        waitFor([&] {
            gScreen.pump(5);
            return false;
        }, seconds * 1000);
        const double wall = nowMs() - t0;
        const double cpu = statCpuMs(p->pid()) - cpuBefore;
        state.SetIterationTime(wall / 1000.0);
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["cpu_ms"] = cpu;
        state.counters["damages_per_s"] = double(gScreen.damageOf(p->pid()).count - damagesBefore) * 1000.0 / wall;
        // A caret's blink redraws a few hundred pixels; a window drawn
        // through OpenGL redraws all of them.
        state.counters["damaged_px_per_s"] = (gScreen.damageOf(p->pid()).pixels - pixelsBefore) * 1000.0 / wall;
    }
}

// Types the keys into the empty filter one at a time; the last `measured`
// are reported (their largest figures).
void BM_Filter(benchmark::State &state, const char *typed, int measured)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        TProgram *p = runningProgram(rows, state);
        if (!p || !p->clearFilter()) {
            state.SkipWithError("the filter could not be focused");
            break;
        }
        std::vector<TSettled> steps;
        QString text;
        for (const char *c = typed; *c; ++c) {
            const KeySym key = *c == '\b' ? XK_BackSpace : XStringToKeysym(QByteArray(1, *c).constData());
            text = *c == '\b' ? text.chopped(1) : text + QLatin1Char(*c);
            steps.push_back(p->press(key));
            const TSettled &s = steps.back();
            std::fprintf(stderr, "filter \"%s\": first damage %.1f ms, repaint %.1f ms, settled %.1f ms, cpu %.1f ms, %d damages\n",
                         qPrintable(text), s.firstMs, s.repaintMs, s.settledMs, s.cpuMs, s.damages);
            if (!s.ok)
                break;
        }
        if (!steps.back().ok) {
            state.SkipWithError("the window did not come to rest");
            break;
        }
        TSettled worst;
        for (size_t i = steps.size() - size_t(measured); i < steps.size(); ++i) {
            worst.firstMs = std::max(worst.firstMs, steps[i].firstMs);
            worst.repaintMs = std::max(worst.repaintMs, steps[i].repaintMs);
            worst.settledMs = std::max(worst.settledMs, steps[i].settledMs);
            worst.cpuMs = std::max(worst.cpuMs, steps[i].cpuMs);
        }
        state.SetIterationTime(worst.repaintMs / 1000.0);
        state.counters["first_damage_ms"] = worst.firstMs;
        state.counters["repaint_ms"] = worst.repaintMs;
        state.counters["settled_ms"] = worst.settledMs;
        state.counters["cpu_ms"] = worst.cpuMs;
    }
}

int clipCount(const TProgram &p)
{
    bool ok = false;
    const int n = sqlite(p.dbPath(), QStringLiteral("SELECT count(*) FROM items")).toInt(&ok);
    return ok ? n : -1;
}

void BM_Delete(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        TProgram *p = runningProgram(rows, state);
        if (!p || !p->clearFilter()) {
            state.SkipWithError("the filter could not be focused");
            break;
        }
        // The second row selected from the keyboard; selecting it copies it
        // and shows it, which is let come to rest first.
        const Window shown = p->window();
        // Down from the filter goes to the list, Down there selects; a
        // selected row is copied, which tells that it is selected.
        const int copied = gScreen.clipboardOwnerChanges();
        for (int i = 0; i < 4 && gScreen.clipboardOwnerChanges() == copied; ++i)
            p->press(XK_Down);
        if (gScreen.clipboardOwnerChanges() == copied) {
            state.SkipWithError("no row could be selected");
            break;
        }
        // A first preview may have made Qt replace the window, and the
        // new one may not have the focus.
        if (p->window() != shown && !p->activate()) {
            state.SkipWithError("the replaced window could not be activated");
            break;
        }
        const int before = clipCount(*p);
        const qint64 writtenBefore = writtenBytes(p->pid());
        auto pinger = std::make_unique<TWindowPinger>(p->window());
        // The pinger's first answer: it is heard.
        waitFor([&] { return pinger->answers() > 0; }, 5000);
        const TSettled s = p->press(XK_Delete);
        const double stop = pinger->longestMs();
        const int answers = pinger->answers();
        pinger.reset();
        const qint64 written = writtenBytes(p->pid()) - writtenBefore;
        const int after = clipCount(*p);
        if (!s.ok) {
            state.SkipWithError("the window did not come to rest");
            break;
        }
        state.SetIterationTime(s.settledMs / 1000.0);
        state.counters["gone_ms"] = s.repaintMs;
        state.counters["settled_ms"] = s.settledMs;
        state.counters["cpu_ms"] = s.cpuMs;
        state.counters["longest_stop_ms"] = answers > 1 ? stop : -1;
        state.counters["written_MB"] = double(written) / (1 << 20);
        state.counters["removed"] = before - after;
    }
}

// Another program's copies: xclip in the foreground owns the clipboard
// until the next copy takes it.
void BM_Copies(benchmark::State &state, bool autoRemove)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        THistory *h = history(rows, state);
        if (!h)
            break;
        TProgram &p = *h->program;
        p.stop();
        const int unpinned = sqlite(p.dbPath(), QStringLiteral("SELECT count(*) FROM items WHERE pinned = 0")).toInt();
        p.writeSettings(autoRemove ? unpinned : 0);
        QString error;
        if (!p.start(&error).ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        const QString dir = h->home.path() + QStringLiteral("/copies");
        QDir().mkpath(dir);
        const QString tag = autoRemove ? QStringLiteral("on") : QStringLiteral("off");
        std::vector<QByteArray> files;
        for (int i = 0; i < Copies; ++i) {
            QByteArray text = CopyPrefix + tag.toLatin1() + ' ' + QByteArray::number(i) + ' ';
            while (text.size() < FixtureTextChars)
                text += "lorem ipsum dolor sit amet ";
            files.push_back(QFile::encodeName(dir + QStringLiteral("/%1-%2.txt").arg(tag).arg(i)));
            QFile f(QFile::decodeName(files.back()));
            f.open(QIODevice::WriteOnly);
            f.write(text.left(FixtureTextChars));
        }
        auto pinger = std::make_unique<TWindowPinger>(p.window());
        waitFor([&] { return pinger->answers() > 0; }, 5000);
        std::vector<pid_t> xclips;
        // xclip -quiet tells each request it serves.
        posix_spawn_file_actions_t silent;
        posix_spawn_file_actions_init(&silent);
        posix_spawn_file_actions_addopen(&silent, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&silent, 2, "/dev/null", O_WRONLY, 0);
        const TCpuMark cpu(p.pid());
        const double t0 = nowMs();
        for (int i = 0; i < Copies; ++i) {
            // The one paced wait: copies come 20 ms apart, by design.
            waitFor([&] {
                gScreen.pump(1);
                return nowMs() >= t0 + i * CopyGapMs;
            });
            const char *argv[] = {"xclip", "-quiet", "-selection", "clipboard", "-i", files[i].constData(), nullptr};
            pid_t child = 0;
            if (posix_spawnp(&child, "xclip", &silent, nullptr, const_cast<char **>(argv), environ) == 0)
                xclips.push_back(child);
        }
        posix_spawn_file_actions_destroy(&silent);
        const TSettled s = p.settle(nowMs(), cpu);
        const double stop = pinger->longestMs();
        pinger.reset();
        const int kept = sqlite(p.dbPath(), QStringLiteral("SELECT count(*) FROM items WHERE text LIKE '%1%2 %'")
                                                 .arg(QString::fromLatin1(CopyPrefix), tag))
                             .toInt();
        const int unpinnedAfter = sqlite(p.dbPath(), QStringLiteral("SELECT count(*) FROM items WHERE pinned = 0")).toInt();
        // Each was superseded by the next but the last, which still owns the clipboard.
        for (pid_t child : xclips) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        if (!s.ok) {
            state.SkipWithError("the window did not come to rest");
            break;
        }
        state.SetIterationTime(s.cpuMs / Copies / 1000.0);
        state.counters["cpu_per_copy_ms"] = s.cpuMs / Copies;
        state.counters["kept"] = kept;
        state.counters["unpinned_before"] = unpinned;
        state.counters["unpinned_after"] = unpinnedAfter;
        state.counters["longest_stop_ms"] = stop;
        state.counters["settled_ms"] = s.settledMs;
        p.stop();
        p.writeSettings(0);
    }
}

void BM_Disk(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        THistory *h = history(rows, state);
        if (!h)
            break;
        h->program->stop();
        const QString db = h->program->dbPath();
        const QList<QByteArray> sums = sqlite(db, QStringLiteral("SELECT sum(CASE WHEN name LIKE 'clip_search%' THEN pgsize END), "
                                                                 "sum(pgsize), count(*) FROM dbstat"),
                                              limitMsFor(rows) * 4)
                                           .split('|');
        const double file = double(QFileInfo(db).size());
        const double index = sums.value(0).toDouble();
        const int clips = sqlite(db, QStringLiteral("SELECT count(*) FROM items")).toInt();
        state.SetIterationTime(0.001);
        state.counters["file_MB"] = file / (1 << 20);
        state.counters["wal_MB"] = double(QFileInfo(db + QStringLiteral("-wal")).size()) / (1 << 20);
        state.counters["index_MB"] = index / (1 << 20);
        state.counters["index_pct"] = file > 0 ? 100.0 * index / file : 0;
        state.counters["KB_per_clip"] = clips > 0 ? file / 1024 / clips : 0;
    }
}

// An index of an earlier version, as after an update of the program: the
// program starts over it, makes it anew and takes the old one away, all in
// the background, while the window is pinged.
void BM_IndexRebuild(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        THistory *h = history(rows, state);
        if (!h)
            break;
        TProgram &p = *h->program;
        p.stop();
        sqlite(p.dbPath(), QStringLiteral("UPDATE clip_search_state SET value=3 WHERE name='version'"), 120000, true);
        QString error;
        const double t0 = nowMs();
        if (!p.start(&error, false).ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        const TCpuMark cpu(p.pid());
        auto pinger = std::make_unique<TWindowPinger>(p.window());
        waitFor([&] { return pinger->answers() > 0; }, 5000);
        // Made anew and the old one gone: asked of the file twice a second.
        const QString done = QStringLiteral(
            "SELECT (SELECT value FROM clip_search_state WHERE name='version')=4 "
            "AND (SELECT value FROM clip_search_state WHERE name='built_to')="
            "(SELECT value FROM clip_search_state WHERE name='build_end') "
            "AND NOT EXISTS (SELECT 1 FROM sqlite_master WHERE name GLOB 'clip_search_retired_*')");
        QElapsedTimer asked;
        const bool finished = waitFor(
            [&] {
                if (asked.isValid() && asked.elapsed() < 500)
                    return false;
                asked.start();
                return sqlite(p.dbPath(), done).trimmed() == "1";
            },
            limitMsFor(rows) * 2);
        const double doneMs = nowMs() - t0;
        const double stop = pinger->longestMs();
        const int answers = pinger->answers();
        pinger.reset();
        if (!finished) {
            state.SkipWithError("the index was not made anew in time");
            break;
        }
        state.SetIterationTime(doneMs / 1000.0);
        state.counters["done_s"] = doneMs / 1000.0;
        state.counters["cpu_s"] = cpu.elapsedCpuMs() / 1000.0;
        state.counters["longest_stop_ms"] = answers > 1 ? stop : -1;
    }
}

void registerSize(int rows)
{
    const auto add = [rows](const std::string &name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    };
    add("BM_Startup", BM_Startup);
    add("BM_Memory", BM_Memory);
    add("BM_Idle", BM_Idle);
    if (rows > 0) {
        // One key at a time; \b is Backspace.
        add("BM_Filter/l", [](benchmark::State &s) { BM_Filter(s, "l", 1); });
        add("BM_Filter/lo", [](benchmark::State &s) { BM_Filter(s, "lo", 1); });
        add("BM_Filter/lorem", [](benchmark::State &s) { BM_Filter(s, "lorem", 1); });
        add("BM_Filter/lorem_backspaces_max", [](benchmark::State &s) { BM_Filter(s, "lorem\b\b\b\b\b", 5); });
        add("BM_Filter/zz", [](benchmark::State &s) { BM_Filter(s, "zz", 1); });
        add("BM_Filter/zq", [](benchmark::State &s) { BM_Filter(s, "zq", 1); });
        add("BM_Delete", BM_Delete);
        // A row has been selected and shown in the preview pane, then deleted:
        // what a window that has shown a clip keeps.
        add("BM_Memory/after_delete", BM_Memory);
        add("BM_Idle/after_delete", BM_Idle);
        add("BM_Copies/autoremove_off", [](benchmark::State &s) { BM_Copies(s, false); });
        add("BM_Copies/autoremove_on", [](benchmark::State &s) { BM_Copies(s, true); });
    }
    add("BM_Disk", BM_Disk);
    // Last: it leaves the history's index made anew.
    if (rows > 0)
        add("BM_IndexRebuild", BM_IndexRebuild);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "program_bench needs an X display with a window manager\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!gScreen.open()) {
        std::fprintf(stderr, "program_bench needs the XDamage and XTest extensions\n");
        return 2;
    }
    std::vector<int> sizes = {0, 1000, 100000};
    if (qEnvironmentVariableIntValue("STASHWELL_BENCH_MILLION") == 1)
        sizes.push_back(1000000);
    // Other sizes instead, e.g. STASHWELL_BENCH_SIZES=10000 for a side-by-side run.
    if (const QString only = qEnvironmentVariable("STASHWELL_BENCH_SIZES"); !only.isEmpty()) {
        sizes.clear();
        for (const QString &n : only.split(QLatin1Char(','), Qt::SkipEmptyParts))
            sizes.push_back(n.trimmed().toInt());
    }
    for (int rows : sizes)
        registerSize(rows);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gHistories.clear();
    return 0;
}
