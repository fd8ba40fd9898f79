// The program entry: the command line and the display, the application, its
// look, title and icon, the interface language, then the data module, the
// main window and the settings dialog; recording starts before anything
// waits for the user (a box, the new-version dialog), so that nothing copied
// meanwhile is lost.

#include "command_line.h"
#include "uApplication.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uDesktopBackends.h"
#include "uClipListView.h"
#include "uCommandClient.h"
#include "uCommandExec.h"
#include "uCommandServer.h"
#include "uMain.h"
#include "uNewVersionCheck.h"
#include "uSettings.h"
#include "uHistory.h"
#include "uHistoryQuery.h"
#include "uSingleInstance.h"
#include "uTray.h"
#include "uUtils.h"

#include "platform/error.h"
#include "platform/qt/desktop_shell.h"
#include "platform/qt/ini_value_store.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/qt/qt_web_view.h"
#include "platform/qt/qt_web_view_host.h"
#include "platform/system_language.h"
#include "platform/termination_signals.h"
#include "platform/x11/x11_display_probe.h"
#include "translation.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QSslCertificate>
#include <QTimer>
#include <QTableView>

#include <cstdio>
#include <ctime>

#include <memory>

namespace {

// Authorities trusted beside the system's trust store: none. Only the build
// that the desktop tests run against their own HTTPS server trusts theirs;
// the program built for users has no way to trust anything more.
QList<QSslCertificate> ExtraAuthorities()
{
#ifdef STASHWELL_TEST_AUTHORITY
    QFile file(qEnvironmentVariable("STASHWELL_TEST_AUTHORITY"));
    if (file.open(QIODevice::ReadOnly))
        return QSslCertificate::fromDevice(&file);
#endif
    return {};
}

// The freedesktop name of the program: its desktop entry, icon and metainfo.
constexpr const char *AppId = "app.stashwell.Stashwell";

// A caret left alone this long stops blinking; GTK's do after 10 s.
constexpr int CaretRestMs = 10000;

// A run asked to end has this long to end by itself before the window state
// it last had is saved and the process stops waiting: a logout is over in a
// second.
constexpr int EndGraceMs = 800;

// A command of the command line, for the running program or, when none
// runs, for the files: no window and no display.
int RunCommandLine(int argc, char **argv, const TCommandLine &CommandLine)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QString dataDir, runtimeDir;
    try {
        dataDir = AppDataDir();
    } catch (const platform::Error &e) {
        std::fprintf(stderr, "stashwell: %s\n", qPrintable(e.message()));
        return 1;
    }
    try {
        runtimeDir = PrivateTempDir();
    } catch (const platform::Error &) {
        // No program can be reached then: the files answer what they can.
    }
    const TOfflineRunner offline = [&dataDir](const TCommandRequest &Request) {
        return ExecuteCommandWithoutProgram(Request, dataDir);
    };
    return RunCommand(CommandLine, dataDir, runtimeDir, offline, stdin, stdout, stderr);
}

// Answers the command line and checks the display before Qt is started; an
// exit status when the run ends here, -1 when it goes on.
int Preflight(int argc, char **argv, TCommandLine &commandLine)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    commandLine = ParseCommandLine(args);
    switch (commandLine.Action) {
    case TCommandLine::ShowHelp:
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    case TCommandLine::ShowVersion:
        std::printf("%s %s\n", ApplicationTitle, AppVersionText);
        return 0;
    case TCommandLine::Refuse:
        std::fprintf(stderr, "stashwell: %s; try 'stashwell --help'\n", qPrintable(commandLine.Problem));
        return 2;
    case TCommandLine::Command:
        return RunCommandLine(argc, argv, commandLine);
    case TCommandLine::Run:
        break;
    }
    const QString platformName =
        commandLine.Platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : commandLine.Platform;
    const QString display = commandLine.Display.isEmpty() ? qEnvironmentVariable("DISPLAY") : commandLine.Display;
    const QString problem = DisplayProblem(platformName, display, qEnvironmentVariable("WAYLAND_DISPLAY"),
                                           platform::x11DisplayReachable);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s: cannot open the display: %s\n", ApplicationTitle, qPrintable(problem));
        return 1;
    }
    return -1;
}

// With STASHWELL_STARTUP_TRACE set, the start-up's steps are said on
// standard error with the system's monotonic clock, which a measuring script
// compares with its own from before the exec; the last is the list's first
// painting.
class TStartupTrace : public QObject {
public:
    static void Mark(const char *Step)
    {
        static const bool on = qEnvironmentVariableIsSet("STASHWELL_STARTUP_TRACE");
        if (!on)
            return;
        // With the window's thread's own CPU time: a loaded machine
        // stretches the one, not the other.
        timespec now, cpu;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        std::fprintf(stderr, "startup: %.3f ms %s (cpu %.1f ms)\n", double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6,
                     Step, double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6);
    }

    // Marks the end of the widget's first painting.
    static void MarkFirstPaint(QWidget *Widget)
    {
        if (qEnvironmentVariableIsSet("STASHWELL_STARTUP_TRACE"))
            Widget->installEventFilter(new TStartupTrace(Widget));
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint) {
            Watched->removeEventFilter(this);
            Mark("list painting");
            QTimer::singleShot(0, [] { Mark("list painted"); });
        }
        return false;
    }

private:
    using QObject::QObject;
};

// What the tray's icon and menu do, through the window and its settings.
TTray::TActions TrayActions(TfrmMain &Main, TfrmSettings &Settings)
{
    TTray::TActions a;
    a.NewestClips = [&Main](int Count) {
        QList<std::pair<qint64, QString>> out;
        try {
            for (const TClipListing &c : ListClips(Main.History().Data(), QString(), Count))
                out.append({c.Id, c.Caption});
        } catch (const platform::Error &) {
            // A category that cannot be read offers no clips here; the
            // window says why.
        }
        return out;
    };
    a.CopyClip = [&Main](qint64 Id) { Main.History().CopyClipToClipboard(Id); };
    a.Recording = [&Settings] { return Settings.chClipboardMonitoring->isChecked(); };
    a.SetRecording = [&Main, &Settings](bool On) {
        Settings.chClipboardMonitoring->setChecked(On);
        Settings.SaveSettings();
        Main.ApplySettingsFromSettingsForm();
    };
    a.ShowOrHide = [&Main] {
        if (Main.isVisible() && !Main.isMinimized())
            Main.hide();
        else
            Main.RestoreAndActivate();
    };
    a.Show = [&Main] { Main.RestoreAndActivate(); };
    a.OpenSettings = [&Main] {
        Main.RestoreAndActivate();
        Main.btnSettingsClick();
    };
    a.Quit = [] { EndRun(); };
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    TStartupTrace::Mark("main");
    // The web view's engine runs in a process of this program of its own.
    if (qEnvironmentVariableIsSet(platform::webviewhost::EnvironmentVariable))
        return platform::webviewhost::run(argc, argv);
    TCommandLine commandLine;
    if (const int status = Preflight(argc, argv, commandLine); status >= 0)
        return status;

    PreferWaylandWindow();
    TApplication app(argc, argv);
    TStartupTrace::Mark("application");
    TCaretRest caretRest(CaretRestMs);
    ApplyVisualStyle(app);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    // Every window shows the program's icon; the desktop entry's name lets a
    // Wayland compositor match the windows to it.
    InitUiResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(AppId))));
    QGuiApplication::setDesktopFileName(QLatin1String(AppId));

    platform::IniValueStore values;
    // Without its translations the program still works, in English; a broken
    // installation is said, in a box beside the running program.
    // A language it has no translation for is only said on standard error.
    QString languageNote;
    const QString translationProblem = LoadTranslation(values, platform::systemPrimaryLanguageId(),
                                                       TranslationFileName(QCoreApplication::applicationDirPath()),
                                                       &languageNote);
    for (const QString &said : {translationProblem, languageNote}) {
        if (!said.isEmpty())
            std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(said));
    }

    // One program per data directory: a second start shows the running
    // one's window and ends before it touches a database, hotkey or setting.
    QString dataDir, runtimeDir;
    try {
        dataDir = AppDataDir();
    } catch (const platform::Error &e) {
        QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), e.message());
        return 1;
    }
    try {
        runtimeDir = PrivateTempDir();
    } catch (const platform::Error &e) {
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(e.message()));
    }
    TSingleInstance instance(dataDir, runtimeDir);
    if (instance.Start(!commandLine.Hidden) == TSingleInstance::AnotherRuns) {
        if (!instance.Reached()) {
            std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(instance.Problem()));
            QMessageBox::information(nullptr, QString::fromLatin1(ApplicationTitle),
                                     FillFormat(TranslateText(QStringLiteral("%s is already running.")),
                                                {QString::fromLatin1(ApplicationTitle)}));
        }
        return 0;
    }
    if (!instance.Problem().isEmpty())
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(instance.Problem()));

    platform::DesktopShell shell;

    QString captureProblem;
    const qint64 maxFormatBytes = MaxClipFormatBytes(JoinPath(dataDir, QStringLiteral("settings.ini")), &captureProblem);
    if (!captureProblem.isEmpty())
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(captureProblem));
    const TDesktopBackends desktop = MakeDesktopBackends(maxFormatBytes);
    if (!desktop.Problem.isEmpty())
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(desktop.Problem));
    platform::QtClipboard clipboard(QGuiApplication::clipboard(), desktop.ClipboardDesktop.get());
    platform::GlobalHotkeys &hotkeys = *desktop.Hotkeys;
    platform::DesktopInput &input = *desktop.Input;
    // The engine's process is this very executable, also after an update
    // has replaced its file.
    platform::QtWebViews webViews(QStringLiteral("/proc/self/exe"));
    auto dmData = std::make_unique<TdmData>();
    auto frmMain = std::make_unique<TfrmMain>(*dmData, TMainServices{clipboard, values, hotkeys, input, shell, webViews});
    auto frmSettings = std::make_unique<TfrmSettings>(frmMain.get(), frmMain.get());
    frmMain->SetSettingsForm(frmSettings.get());
    frmMain->StartRecording();
    TStartupTrace::Mark("window made");
    TStartupTrace::MarkFirstPaint(frmMain->lvItems->viewport());

    // A logout or kill ends the run as closing the window does, in whatever
    // state it finds the program, and a session manager asking to save gets
    // the window state at once.
    const auto windowState = std::make_shared<TWindowStateKeeper>(JoinPath(dataDir, QStringLiteral("settings.ini")));
    frmMain->KeepStateIn(windowState);
    platform::TerminationSignals terminationSignals([](int) { EndRun(); });
    terminationSignals.setLastResort(EndGraceMs, [windowState] {
        const QString problem = windowState->SaveNow();
        std::fprintf(stderr, "%s: ended without waiting any longer%s%s\n", ApplicationTitle,
                     problem.isEmpty() ? "" : ": ", qPrintable(problem));
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, frmMain.get(), [&] { frmMain->SaveWindowState(); });

    // A newer version comes with its dialog, which may end the run before
    // the window is shown.
    bool goOn = true;
    {
        platform::QtHttpClients http(ExtraAuthorities());
        const TUpdateServices update{http, shell, UpdateServerAddress(JoinPath(dataDir, QStringLiteral("settings.ini")))};
        if (!RunEnding() && CheckForNewVersion(update) && !RunEnding()) {
            TfrmNewVersion frmNewVersion(update);
            frmNewVersion.exec();
            goOn = frmNewVersion.Tag != 0;
        }
    }

    int rc = 0;
    TStartupTrace::Mark("version checked");
    if (goOn && !RunEnding()) {
        instance.FOnShowRequest = [&] { frmMain->RestoreAndActivate(); };
        if (TCommandServer *commands = instance.CommandServer()) {
            const TCommandWindow window{[&] { frmMain->RestoreAndActivate(); }, [&] { frmMain->hide(); },
                                        [&] {
                                            if (frmMain->isVisible() && !frmMain->isMinimized())
                                                frmMain->hide();
                                            else
                                                frmMain->RestoreAndActivate();
                                        }};
            commands->FExecutor = [&, window](const TCommandRequest &Request, TCommandDone Done) {
                CarryOutCommand(frmMain->History(), window, Request, std::move(Done));
            };
        }
        // In the tray where there is one: closing hides the window there.
        TTray tray(TrayActions(*frmMain, *frmSettings));
        const bool inTray = tray.Show();
        frmMain->FHideOnClose = [&] { return tray.IsShown() && frmSettings->chCloseToTray->isChecked(); };
        if (!commandLine.Hidden)
            frmMain->show();
        else if (!inTray)
            std::fprintf(stderr, "%s: started hidden without a tray: 'stashwell show' shows the window\n",
                         ApplicationTitle);
        TStartupTrace::Mark("shown");
        // Said beside the window, which records meanwhile.
        if (!translationProblem.isEmpty())
            OpenNotice(frmMain.get(), QMessageBox::Warning, translationProblem);
        if (!desktop.Problem.isEmpty())
            OpenNotice(frmMain.get(), QMessageBox::Information, desktop.Problem);
        rc = app.exec();
    }

    frmMain->FHideOnClose = nullptr;
    instance.FOnShowRequest = nullptr;
    if (TCommandServer *commands = instance.CommandServer())
        commands->FExecutor = nullptr;
    frmMain->SetSettingsForm(nullptr);
    frmSettings.reset();
    frmMain.reset();
    dmData.reset();
    return rc;
}
