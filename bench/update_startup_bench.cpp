// What the version check adds to start-up: the real program, from its start
// to its main window managed on the X display, with the check switched off
// and against each kind of server and network. The program is the build that
// trusts the tests' authority, so that a local HTTPS server can answer it.

#include "bench_support.h"
#include "https_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "window_pinger.h"

#include <csignal>
#include <cstdio>

using testsupport::HttpsTestServer;
using Answer = HttpsTestServer::Answer;

namespace {

// Set in main before any benchmark runs; the STARTUP lambdas dereference it only when an iteration
// calls them, not when they are registered.
HttpsTestServer *gServer = nullptr;

// One start of the program against the server in settings.ini; answers
// the milliseconds to its main window.
double timeToMainWindow(Display *display, const QString &server)
{
    // A fresh temporary home for each start, removed when the function returns, so no settings or
    // state carry over between iterations.
    QTemporaryDir home;
    const QDir root(home.path());
    for (const char *sub : {"data/Stashwell", "config", "runtime"})
        root.mkpath(QString::fromLatin1(sub));
    // The XDG base directory rules expect a runtime directory that only its owner may use, that is
    // mode 0700.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile ini(root.filePath(QStringLiteral("data/Stashwell/settings.ini")));
    ini.open(QIODevice::WriteOnly);
    // The check_off case passes an empty QString, which writes the key with nothing after it.
    ini.write("[update]\r\nserver=" + server.toUtf8() + "\r\n");
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    // Forces the X11 platform plugin, so the window appears on the display that managedWindowNamed
    // queries.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("STASHWELL_TEST_AUTHORITY"), HttpsTestServer::authorityFile());
    QProcess program;
    program.setProcessEnvironment(env);
    // The clock starts before start(), so creating the process counts towards the time.
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(STASHWELL_TRUST_PROGRAM), {});
    // The wait also ends if the program exits, so a crashed start reports at once with its stderr
    // instead of being polled for a window that will never come.
    const bool shown = bench::waitFor([&] {
        return bench::managedWindowNamed(display, "Stashwell 2.4") != 0 || program.state() == QProcess::NotRunning;
    });
    // Taken whether or not the window appeared, so a failed start still yields a number.
    const double ms = bench::elapsedMs(clock);
    if (!shown || program.state() == QProcess::NotRunning)
        std::fprintf(stderr, "no main window: %s\n", program.readAllStandardError().constData());
    ::kill(pid_t(program.processId()), SIGTERM);
    program.waitForFinished(10000);
    return ms;
}

// server is a function, so the URL is built per iteration, after main has set gServer.
void BM_StartToMainWindow(benchmark::State &state, QString (*server)())
{
    Display *display = XOpenDisplay(nullptr);
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = timeToMainWindow(display, server());
        times.push_back(ms);
        // With UseManualTime, only the start-to-window time is reported: for example, 850 ms
        // becomes 0.85 s, and setup and shutdown are left out.
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = bench::median(times);
    // Iterations(7) means times holds seven values here.
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    XCloseDisplay(display);
}

// The unary plus turns the captureless lambda into the plain function pointer that
// BM_StartToMainWindow takes.
#define STARTUP(name, server)                                                                                  \
    BENCHMARK_CAPTURE(BM_StartToMainWindow, name, +[]() -> QString { return server; })                         \
        ->Iterations(7)                                                                                        \
        ->UseManualTime()                                                                                      \
        ->Unit(benchmark::kMillisecond)

STARTUP(check_off, QString());
STARTUP(answers_at_once, gServer->url());
STARTUP(nobody_listens, QStringLiteral("https://127.0.0.1:9"));
STARTUP(unknown_host, QStringLiteral("https://update.stashwell.invalid"));
STARTUP(unroutable_address, QStringLiteral("https://10.255.255.1"));
// gServer->url("/silent") prefixes the path, so the program asks for the silent version page that
// main registers.
STARTUP(never_answers, gServer->url(QStringLiteral("/silent")));

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "update_startup_bench needs an X display\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    HttpsTestServer server;
    // These answers serve answers_at_once. Silent framing on the /silent path serves
    // never_answers.
    server.answer("/download/version/stashwell-version.html", "24/24\r\n");
    server.answer("/download/version/stashwell-changes.html", "nothing new\r\n");
    server.answer("/silent/download/version/stashwell-version.html", Answer{.framing = Answer::Framing::Silent});
    // server lives on main's stack until all benchmarks have finished.
    gServer = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
