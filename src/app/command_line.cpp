/*
 * Reads the program's arguments into a TCommandLine. ParseCommandLine hands everything after a
 * known command name to ParseCommand; otherwise its own loop accepts --help, --version, --hidden
 * and the Qt options in QtOptions, keeping only the -platform and -display values. Both parsers
 * refuse by resetting the whole result and setting Problem, so a refusal carries none of the
 * fields already read. UsageText builds the help from CommandSyntaxes and CommandFormats.
 * DisplayProblem works on strings and a probe callback alone, so it can decide without opening a
 * display.
 */
#include "command_line.h"

#include <algorithm>
#include <array>

namespace {

// Name is written without dashes; TakesValue says whether a value follows, either after '=' or as
// the next argument.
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

// Linear, case-sensitive search. Name must already be stripped of its dashes and of any "=value";
// the result is nullptr when nothing matches.
const TQtOption *FindQtOption(const QString &Name)
{
    for (const TQtOption &option : QtOptions) {
        if (Name == QLatin1String(option.Name))
            return &option;
    }
    return nullptr;
}

// A count as the command line writes it: decimal digits alone, no sign or
// blank, within 64 bits.
bool ReadCount(const QString &Text, qint64 *Count)
{
    // The digit check comes first, so a sign or a blank is refused whatever toLongLong would
    // accept. A value past the 64-bit range, such as "9223372036854775808", passes the digit check
    // but leaves ok false.
    if (Text.isEmpty() || std::any_of(Text.begin(), Text.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
        return false;
    bool ok = false;
    *Count = Text.toLongLong(&ok, 10);
    return ok;
}

// The arguments after a command's name: its own options, then as many
// arguments as it takes.
TCommandLine ParseCommand(const TCommandSyntax &Syntax, const QStringList &Args)
{
    TCommandLine result;
    result.Action = TCommandLine::Command;
    TCommandRequest &request = result.Request;
    request.Command = QString::fromLatin1(Syntax.Name);
    const QString &name = request.Command;
    // Assigning {} first drops a Command, Json, Category or Limit already set, so a refused line
    // carries only Action and Problem.
    const auto refuse = [&](const QString &problem) {
        result = {};
        result.Action = TCommandLine::Refuse;
        result.Problem = problem;
        return result;
    };
    QStringList positional, given;
    // After "--" every argument is positional, even "--help" or "--json".
    bool options = true;
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &arg = Args[i];
        if (options && arg == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && (arg == QLatin1String("--help") || arg == QLatin1String("-h"))) {
            result = {};
            result.Action = TCommandLine::ShowHelp;
            return result;
        }
        // A negative number is an argument, so that it is refused as an ID
        // and taken as a TEXT.
        if (!options || !arg.startsWith(u'-') || arg.size() == 1 || arg[1].isDigit()) {
            // Reached for "-", "-5", any argument without a leading dash, and everything after
            // "--"; "-x" and "--x" go on to be read as options.
            positional.append(arg);
            continue;
        }
        QString option = arg, value;
        bool hasValue = false;
        // Only the two-dash form splits at '='. "-x=1" stays whole and is refused as an unknown
        // option.
        if (const qsizetype eq = arg.indexOf(u'='); eq >= 0 && arg.startsWith(QLatin1String("--"))) {
            option = arg.left(eq);
            value = arg.mid(eq + 1);
            hasValue = true;
        }
        // Whether an option is known depends on the command's syntax. For example, --limit on a
        // command without Lists is refused here as unknown.
        const bool known = (option == QLatin1String("--category") && Syntax.TakesCategory)
            || ((option == QLatin1String("--limit") || option == QLatin1String("--json")) && Syntax.Lists)
            || (option == QLatin1String("--format") && Syntax.Formats);
        if (!known)
            return refuse(QStringLiteral("%1: unknown option '%2'").arg(name, arg));
        // given holds the option without its value, so "--limit=3 --limit 4" is refused as given
        // twice.
        if (given.contains(option))
            return refuse(QStringLiteral("%1: option '%2' is given twice").arg(name, option));
        given.append(option);
        if (option == QLatin1String("--json")) {
            if (hasValue)
                return refuse(QStringLiteral("%1: option '--json' takes no value").arg(name));
            request.Json = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= Args.size())
                return refuse(QStringLiteral("%1: option '%2' needs a value").arg(name, option));
            // The next argument is taken as the value even when it starts with a dash, so
            // "--category -x" names the category "-x".
            value = Args[++i];
        }
        if (option == QLatin1String("--category")) {
            if (value.isEmpty())
                return refuse(QStringLiteral("%1: option '--category' needs a name").arg(name));
            request.Category = value;
        } else if (option == QLatin1String("--limit")) {
            if (!ReadCount(value, &request.Limit))
                return refuse(QStringLiteral("%1: --limit '%2' is not a whole number of 0 or more").arg(name, value));
        } else {
            // Only the exact strings CommandFormats lists are accepted; the refusal message lists
            // them, separated by commas.
            const QStringList formats = CommandFormats(Syntax);
            if (!formats.contains(value))
                return refuse(QStringLiteral("%1: --format '%2' is not one of %3")
                                  .arg(name, value, formats.join(QLatin1String(", "))));
            request.Format = value;
        }
    }
    // TakesText or NeedsId require exactly one positional argument; MayHaveId allows zero or one;
    // any other syntax allows none. With MayHaveId and the arguments "4 5", most is 1 and "5" is
    // named as unexpected.
    const qsizetype needed = Syntax.TakesText || Syntax.Id == TCommandSyntax::NeedsId ? 1 : 0;
    const qsizetype most = Syntax.Id == TCommandSyntax::MayHaveId ? 1 : needed;
    if (positional.size() > most)
        return refuse(QStringLiteral("%1: unexpected argument '%2'").arg(name, positional[most]));
    if (positional.size() < needed)
        return refuse(QStringLiteral("%1: missing %2").arg(name, QLatin1String(Syntax.TakesText ? "TEXT" : "ID")));
    if (Syntax.TakesText) {
        request.Text = positional.first();
    } else if (!positional.isEmpty()) {
        // "0" fails the above-0 check, and "-3", which reached here as a positional argument,
        // fails ReadCount.
        if (!ReadCount(positional.first(), &request.Id) || request.Id == 0)
            return refuse(QStringLiteral("%1: ID '%2' is not a whole number above 0").arg(name, positional.first()));
    }
    // What the program would refuse in the request, refused here already.
    if (const QString problem = CommandRequestProblem(request); !problem.isEmpty())
        return refuse(problem);
    return result;
}

// The commands that take an option, for --help.
QString TakenBy(bool (*Takes)(const TCommandSyntax &))
{
    // Keeps the order CommandSyntaxes gives and joins the names with ", "; the result is empty
    // when no command takes the option.
    QStringList names;
    for (const TCommandSyntax &syntax : CommandSyntaxes()) {
        if (Takes(syntax))
            names.append(QLatin1String(syntax.Name));
    }
    return names.join(QLatin1String(", "));
}

} // namespace

TCommandLine ParseCommandLine(const QStringList &Args)
{
    // A command is recognised only as the first argument, so "--hidden list" goes to the loop
    // below, where "list" is refused as unexpected.
    if (!Args.isEmpty()) {
        if (const TCommandSyntax *syntax = FindCommandSyntax(Args.first()))
            return ParseCommand(*syntax, Args.mid(1));
    }
    TCommandLine result;
    const auto refuse = [&](const QString &problem) {
        result = {};
        result.Action = TCommandLine::Refuse;
        result.Problem = problem;
        return result;
    };
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &arg = Args[i];
        // Arguments are judged left to right, so "--help --bogus" shows help while "--bogus
        // --help" is refused.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.Action = TCommandLine::ShowHelp;
            return result;
        }
        if (arg == QLatin1String("--version")) {
            result.Action = TCommandLine::ShowVersion;
            return result;
        }
        if (arg == QLatin1String("--hidden")) {
            result.Hidden = true;
            continue;
        }
        // Qt takes its options with one dash or two, and a value either as
        // the next argument or after '='.
        if (!arg.startsWith(u'-') || arg.size() < 2)
            return refuse(QStringLiteral("unexpected argument '%1'").arg(arg));
        // One or two dashes are stripped, so "-platform" and "--platform" are the same option;
        // "---x" leaves "-x", which is unknown.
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
        // Only these two values are kept; when one is given twice, the later value wins. The other
        // value-taking options are checked and then left to Qt.
        if (name == QLatin1String("platform"))
            result.Platform = value;
        else if (name == QLatin1String("display"))
            result.Display = value;
    }
    return result;
}

QString UsageText()
{
    // The commands section is appended below, one line per entry in CommandSyntaxes.
    QString text = QStringLiteral(
        "Usage: stashwell [--help | --version | --hidden]\n"
        "       stashwell COMMAND [ARGUMENTS]\n"
        "Stashwell keeps a history of what you copy and gives it back to the clipboard or pastes it.\n"
        "\n"
        "  -h, --help   show this help and exit\n"
        "  --version    show the version and exit\n"
        "  --hidden     start without showing the window (it is in the tray)\n"
        "\n"
        "Without options it opens its window, or brings the running one to the front.\n"
        "Qt's standard options (-platform, -display, -style, ...) are passed on to Qt.\n"
        "\n"
        "Commands, carried out by the running Stashwell:\n");
    const auto line = [&](const QString &left, const QString &right) {
        // A field width of -20 left-aligns the left column in 20 characters; a longer entry pushes
        // the right column along instead of being cut.
        text += QStringLiteral("  %1 %2\n").arg(left, -20).arg(right);
    };
    for (const TCommandSyntax &syntax : CommandSyntaxes())
        line(QStringLiteral("%1 %2").arg(QLatin1String(syntax.Name), QLatin1String(syntax.Arguments)).trimmed(),
             QLatin1String(syntax.Summary));
    text += QStringLiteral("\nTheir options:\n");
    line(QStringLiteral("--category NAME"),
         TakenBy([](const TCommandSyntax &s) { return s.TakesCategory; }) + QStringLiteral(": that category, not the open one"));
    line(QStringLiteral("--limit N"), TakenBy([](const TCommandSyntax &s) { return s.Lists; }) + QStringLiteral(": at most N clips"));
    line(QStringLiteral("--json"), TakenBy([](const TCommandSyntax &s) { return s.Lists; })
                                       + QStringLiteral(": JSON with id, caption, kind, pinned, created_at, hotkey, formats"));
    // One --format line for each command with Formats, since each has its own list and its own
    // default.
    for (const TCommandSyntax &syntax : CommandSyntaxes()) {
        if (syntax.Formats)
            line(QStringLiteral("--format FORMAT"), QStringLiteral("%1: %2 (without it: %3)")
                                                       .arg(QLatin1String(syntax.Name),
                                                            CommandFormats(syntax).join(QLatin1String(", ")),
                                                            QLatin1String(syntax.ReadsInput ? "text" : "the clip's first form")));
    }
    text += QStringLiteral(
        "\n"
        "ID is the number list and search print first. list, search and get read the\n"
        "files when Stashwell is not running; the other commands need it running.\n"
        "Exit status: 0 done, 1 a missing clip, category or program, 2 wrong usage.\n");
    return text;
}

QString DisplayProblem(const QString &Platform, const QString &XDisplay, const QString &WaylandDisplay,
                       const TDisplayProbe &Probe)
{
    bool x11 = false, wayland = false;
    // Empty entries from ";;" or a trailing ';' are skipped; an empty list means Qt chooses, so
    // both X11 and Wayland stay possible.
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
    // A usable Wayland display settles the question before X is considered. With platform
    // "wayland" and an empty WAYLAND_DISPLAY, x11 is false, so the next check gives
    // "WAYLAND_DISPLAY is not set".
    if (wayland && !WaylandDisplay.isEmpty())
        return {};
    if (!x11)
        return QStringLiteral("WAYLAND_DISPLAY is not set");
    if (XDisplay.isEmpty())
        return wayland ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set") : QStringLiteral("DISPLAY is not set");
    QString why;
    // Probe runs only when X11 is the remaining choice and DISPLAY is set; an empty reason from
    // the probe falls back to a message naming the display.
    if (!Probe(XDisplay, &why))
        return why.isEmpty() ? QStringLiteral("cannot connect to the X server at ") + XDisplay : why;
    return {};
}
