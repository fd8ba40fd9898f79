#include "command_line.h"

#include <array>

namespace {

struct TQtOption {
    const char *Name;
    bool TakesValue;
};

// The options QGuiApplication, QApplication and the xcb platform read
// themselves.
constexpr std::array<TQtOption, 21> QtOptions{{
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},   {"qwindowtitle", true},  {"reverse", false},
    {"session", true},    {"style", true},              {"stylesheet", true},    {"widgetcount", false},
    {"display", true},    {"geometry", true},           {"name", true},          {"title", true},
    {"visual", true},     {"cmap", false},              {"nograb", false},       {"dograb", false},
    {"sync", false},
}};

const TQtOption *FindQtOption(const QString &Name)
{
    for (const TQtOption &option : QtOptions) {
        if (Name == QLatin1String(option.Name))
            return &option;
    }
    return nullptr;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList &Args)
{
    TCommandLine result;
    const auto refuse = [&](const QString &problem) {
        result = {};
        result.Action = TCommandLine::Refuse;
        result.Problem = problem;
        return result;
    };
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &arg = Args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.Action = TCommandLine::ShowHelp;
            return result;
        }
        if (arg == QLatin1String("--version")) {
            result.Action = TCommandLine::ShowVersion;
            return result;
        }
        // Qt takes its options with one dash or two, and a value either as
        // the next argument or after '='.
        if (!arg.startsWith(u'-') || arg.size() < 2)
            return refuse(QStringLiteral("unexpected argument '%1'").arg(arg));
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            hasValue = true;
        }
        const TQtOption *option = FindQtOption(name);
        if (!option)
            return refuse(QStringLiteral("unknown option '%1'").arg(arg));
        if (!option->TakesValue) {
            if (hasValue)
                return refuse(QStringLiteral("option '%1' takes no value").arg(arg));
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= Args.size())
                return refuse(QStringLiteral("option '%1' needs a value").arg(arg));
            value = Args[++i];
        }
        if (name == QLatin1String("platform"))
            result.Platform = value;
        else if (name == QLatin1String("display"))
            result.Display = value;
    }
    return result;
}

QString UsageText()
{
    return QStringLiteral(
        "Usage: stashwell [--help | --version]\n"
        "Stashwell keeps a history of what you copy and gives it back to the clipboard or pastes it.\n"
        "\n"
        "  -h, --help   show this help and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "Without options it opens its window, or brings the running one to the front.\n"
        "Qt's standard options (-platform, -display, -style, ...) are passed on to Qt.\n");
}

QString DisplayProblem(const QString &Platform, const QString &XDisplay, const QString &WaylandDisplay,
                       const TDisplayProbe &Probe)
{
    bool x11 = false, wayland = false;
    const QStringList names = Platform.split(u';', Qt::SkipEmptyParts);
    if (names.isEmpty()) {
        x11 = wayland = true;
    } else {
        for (const QString &entry : names) {
            // A platform's own settings follow its name after ':'.
            const QString name = entry.section(u':', 0, 0).trimmed().toLower();
            if (name == QLatin1String("xcb"))
                x11 = true;
            else if (name.startsWith(QLatin1String("wayland")))
                wayland = true;
            else
                return {}; // offscreen, minimal, vnc, eglfs...: none of ours to check
        }
    }
    if (wayland && !WaylandDisplay.isEmpty())
        return {};
    if (!x11)
        return QStringLiteral("WAYLAND_DISPLAY is not set");
    if (XDisplay.isEmpty())
        return wayland ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set") : QStringLiteral("DISPLAY is not set");
    QString why;
    if (!Probe(XDisplay, &why))
        return why.isEmpty() ? QStringLiteral("cannot connect to the X server at ") + XDisplay : why;
    return {};
}
