// The command line as the program reads it before Qt starts, and whether the
// display it would open is there.

#include "command_line.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace {

// Each case lists arguments and the expected action, problem, platform, display and hidden flag;
// fields a case leaves out default to empty text and false, so a case naming only an action also
// checks that nothing else was read. For {"-platform", "--help"} the result is Run with Platform
// "--help": the value is taken by -platform before it could be read as a request for help.
TEST(CommandLine, ReadsHelpVersionAndQtsOptions)
{
    using A = TCommandLine;
    struct Case {
        QStringList args;
        TCommandLine::TAction action;
        // An empty problem means the arguments were accepted; only the Refuse cases name one, and
        // it must match word for word.
        const char *problem = "";
        const char *platform = "";
        const char *display = "";
        // True only for --hidden given bare; "--hidden=1" is refused as an unknown option, not as
        // a value given to a flag.
        bool hidden = false;
    } cases[] = {
        {{}, A::Run},
        {{"--help"}, A::ShowHelp},
        {{"-h"}, A::ShowHelp},
        {{"--version"}, A::ShowVersion},
        // The first of the two decides, and nothing after it is looked at.
        {{"--version", "--help"}, A::ShowVersion},
        {{"--help", "--bogus"}, A::ShowHelp},
        // Qt's own options pass, with their values in any of Qt's forms.
        {{"-platform", "offscreen"}, A::Run, "", "offscreen"},
        {{"--platform=minimal"}, A::Run, "", "minimal"},
        {{"-display", ":5", "-style", "fusion"}, A::Run, "", "", ":5"},
        {{"-session", "1234abc_5", "-reverse"}, A::Run},
        {{"-style=fusion", "--version"}, A::ShowVersion},
        // A value is never taken for an option.
        {{"-platform", "--help"}, A::Run, "", "--help"},
        // Everything else is refused.
        {{"--bogus"}, A::Refuse, "unknown option '--bogus'"},
        {{"-v"}, A::Refuse, "unknown option '-v'"},
        {{"notes.txt"}, A::Refuse, "unexpected argument 'notes.txt'"},
        {{"-"}, A::Refuse, "unexpected argument '-'"},
        {{""}, A::Refuse, "unexpected argument ''"},
        {{"-platform"}, A::Refuse, "option '-platform' needs a value"},
        {{"-reverse=yes"}, A::Refuse, "option '-reverse=yes' takes no value"},
        {{"-platform", "xcb", "%U"}, A::Refuse, "unexpected argument '%U'"},
        // Started with the session: without its window, Qt's options beside.
        {{"--hidden"}, A::Run, "", "", "", true},
        {{"-platform", "xcb", "--hidden"}, A::Run, "", "xcb", "", true},
        {{"--hidden=1"}, A::Refuse, "unknown option '--hidden=1'"},
    };
    // All five fields are compared for every case, and the trace shows the arguments joined by
    // spaces, so a failure names both the field and the argument list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const TCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.Action, c.action);
        EXPECT_EQ(parsed.Problem, QString::fromUtf8(c.problem));
        EXPECT_EQ(parsed.Platform, QString::fromUtf8(c.platform));
        EXPECT_EQ(parsed.Display, QString::fromUtf8(c.display));
        EXPECT_EQ(parsed.Hidden, c.hidden);
    }
}

// A request as the command line should make it: the command and what differs
// from the defaults.
TCommandRequest request(const char *command, std::function<void(TCommandRequest &)> fill = {})
{
    // Starts from a default TCommandRequest, so the expected request differs from the default only
    // in Command and in what fill sets; with no fill, as for "paste" or "search" with an empty
    // text, every other field must stay at its default.
    TCommandRequest r;
    r.Command = QString::fromLatin1(command);
    if (fill)
        fill(r);
    return r;
}

// Each argument list must give the Command action with exactly the expected request; the parser's
// problem text is printed if the action differs, to show why it refused.
TEST(CommandLine, ReadsEachCommandsGoodForms)
{
    using R = TCommandRequest;
    const struct {
        QStringList args;
        TCommandRequest request;
    } cases[] = {
        {{"list"}, request("list")},
        {{"list", "--category", "Work", "--limit", "5", "--json"}, request("list", [](R &r) {
             r.Category = QStringLiteral("Work");
             r.Limit = 5;
             r.Json = true;
         })},
        {{"list", "--category=Old notes", "--limit=0"}, request("list", [](R &r) {
             // With "=" the value is everything after it, the space in "Old notes" included, and a
             // limit of 0 is accepted, while an ID of 0 is refused in the next test.
             r.Category = QStringLiteral("Old notes");
             r.Limit = 0;
         })},
        {{"list", "--limit", "007"}, request("list", [](R &r) { r.Limit = 7; })},
        // A value is taken as it is, whatever it looks like.
        {{"list", "--category", "--json"}, request("list", [](R &r) { r.Category = QStringLiteral("--json"); })},
        {{"search", "caf\u00e9"}, request("search", [](R &r) { r.Text = QStringLiteral("caf\u00e9"); })},
        {{"search", ""}, request("search")},
        {{"search", "a b", "--category", "Work"}, request("search", [](R &r) {
             r.Text = QStringLiteral("a b");
             r.Category = QStringLiteral("Work");
         })},
        {{"search", "--limit", "3", "--", "--json"}, request("search", [](R &r) {
             // Options before "--" are still read; the argument after it is the TEXT even though
             // it looks like an option.
             r.Text = QStringLiteral("--json");
             r.Limit = 3;
         })},
        {{"search", "-5"}, request("search", [](R &r) { r.Text = QStringLiteral("-5"); })},
        {{"search", "-"}, request("search", [](R &r) { r.Text = QStringLiteral("-"); })},
        {{"get", "5"}, request("get", [](R &r) { r.Id = 5; })},
        {{"get", "5", "--format", "html", "--category", "Notes"}, request("get", [](R &r) {
             // Options may follow the ID; --category is allowed for get, unlike --limit and
             // --json.
             r.Id = 5;
             r.Format = QStringLiteral("html");
             r.Category = QStringLiteral("Notes");
         })},
        {{"get", "--format=files", "9"}, request("get", [](R &r) {
             // The ID may also come after an option given in its "=" form.
             r.Id = 9;
             r.Format = QStringLiteral("files");
         })},
        {{"copy", "1"}, request("copy", [](R &r) { r.Id = 1; })},
        {{"paste"}, request("paste")},
        {{"paste", "12"}, request("paste", [](R &r) { r.Id = 12; })},
        {{"add"}, request("add")},
        {{"add", "--format", "image"}, request("add", [](R &r) { r.Format = QStringLiteral("image"); })},
        {{"delete", "9223372036854775807"}, request("delete", [](R &r) { r.Id = 9223372036854775807LL; })},
        {{"pin", "3"}, request("pin", [](R &r) { r.Id = 3; })},
        {{"unpin", "3"}, request("unpin", [](R &r) { r.Id = 3; })},
        {{"show"}, request("show")},
        {{"hide"}, request("hide")},
        {{"toggle"}, request("toggle")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const TCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.Action, TCommandLine::Command) << parsed.Problem.toStdString();
        // The requests are compared with ==, and the message spells out each field of the parsed
        // request, so a mismatch shows which one went wrong.
        EXPECT_TRUE(parsed.Request == c.request)
            << "command " << parsed.Request.Command.toStdString() << " id " << parsed.Request.Id << " text '"
            << parsed.Request.Text.toStdString() << "' category '" << parsed.Request.Category.toStdString()
            << "' limit " << parsed.Request.Limit << " json " << parsed.Request.Json << " format '"
            << parsed.Request.Format.toStdString() << "'";
    }
}

// Every refusal must give Refuse, the exact problem prefixed by the command's name, and a default
// request, so nothing read before the fault is left in it. Numbers are strict: a leading space or
// a plus sign is refused, and twenty digits, beyond the 64-bit range where 9223372036854775807 was
// still accepted for delete, are refused too.
TEST(CommandLine, RefusesEachCommandsWrongUse)
{
    const struct {
        QStringList args;
        const char *problem;
    } cases[] = {
        {{"list", "extra"}, "list: unexpected argument 'extra'"},
        {{"list", "--format", "text"}, "list: unknown option '--format'"},
        {{"list", "-j"}, "list: unknown option '-j'"},
        {{"list", "--limit"}, "list: option '--limit' needs a value"},
        {{"list", "--limit", "-1"}, "list: --limit '-1' is not a whole number of 0 or more"},
        {{"list", "--limit", "x"}, "list: --limit 'x' is not a whole number of 0 or more"},
        {{"list", "--limit", " 5"}, "list: --limit ' 5' is not a whole number of 0 or more"},
        {{"list", "--limit", "99999999999999999999"}, "list: --limit '99999999999999999999' is not a whole number of 0 or more"},
        {{"list", "--limit", "1", "--limit", "2"}, "list: option '--limit' is given twice"},
        {{"list", "--json", "--json"}, "list: option '--json' is given twice"},
        {{"list", "--json=yes"}, "list: option '--json' takes no value"},
        {{"list", "--category", ""}, "list: option '--category' needs a name"},
        {{"list", "--category="}, "list: option '--category' needs a name"},
        {{"search"}, "search: missing TEXT"},
        {{"search", "--json"}, "search: missing TEXT"},
        {{"search", "a", "b"}, "search: unexpected argument 'b'"},
        {{"search", QString(MaxCommandFieldBytes + 1, u'a')}, "search: the text is longer than 65536 bytes"},
        {{"get"}, "get: missing ID"},
        {{"get", "0"}, "get: ID '0' is not a whole number above 0"},
        {{"get", "-5"}, "get: ID '-5' is not a whole number above 0"},
        {{"get", "+5"}, "get: ID '+5' is not a whole number above 0"},
        {{"get", "5x"}, "get: ID '5x' is not a whole number above 0"},
        {{"get", "99999999999999999999"}, "get: ID '99999999999999999999' is not a whole number above 0"},
        {{"get", "1", "2"}, "get: unexpected argument '2'"},
        {{"get", "5", "--format", "pdf"}, "get: --format 'pdf' is not one of text, html, rtf, image, files"},
        {{"get", "5", "--format", "HTML"}, "get: --format 'HTML' is not one of text, html, rtf, image, files"},
        {{"get", "5", "--limit", "2"}, "get: unknown option '--limit'"},
        {{"get", "5", "--json"}, "get: unknown option '--json'"},
        {{"copy", "5", "--category", "Work"}, "copy: unknown option '--category'"},
        {{"copy", "--", "-1"}, "copy: ID '-1' is not a whole number above 0"},
        {{"paste", "1", "2"}, "paste: unexpected argument '2'"},
        {{"paste", "x"}, "paste: ID 'x' is not a whole number above 0"},
        {{"paste", "0"}, "paste: ID '0' is not a whole number above 0"},
        {{"add", "--format", "files"}, "add: --format 'files' is not one of text, html, rtf, image"},
        {{"add", "notes.txt"}, "add: unexpected argument 'notes.txt'"},
        {{"delete"}, "delete: missing ID"},
        {{"pin", "-platform", "xcb", "1"}, "pin: unknown option '-platform'"},
        {{"show", "now"}, "show: unexpected argument 'now'"},
        {{"toggle", "--json"}, "toggle: unknown option '--json'"},
        // A command is the first argument, in lower case.
        {{"List"}, "unexpected argument 'List'"},
        {{"-platform", "offscreen", "list"}, "unexpected argument 'list'"},
    };
    for (const auto &c : cases) {
        // The trace is cut to 80 characters because one case passes a text of MaxCommandFieldBytes
        // + 1 letters, which the problem reports as longer than 65536 bytes.
        SCOPED_TRACE(c.args.join(u' ').left(80).toStdString());
        const TCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.Action, TCommandLine::Refuse);
        EXPECT_EQ(parsed.Problem, QString::fromUtf8(c.problem));
        EXPECT_TRUE(parsed.Request == TCommandRequest());
    }
    // Help asked anywhere among a command's options is help.
    for (const QStringList &args : {QStringList{"list", "--help"}, QStringList{"get", "5", "-h"}})
        EXPECT_EQ(ParseCommandLine(args).Action, TCommandLine::ShowHelp);
    // After "--" even "--help" is the search text, so the action stays Command rather than help.
    EXPECT_EQ(ParseCommandLine({"search", "--", "--help"}).Action, TCommandLine::Command);
}

// Each fragment starts with a newline and two spaces and pads the name to one column, so every
// command and option must begin its own line with its description aligned; --format appears twice
// because get also offers files and add does not. The usage must also start with the program's
// name and end with a newline.
TEST(CommandLine, UsageNamesTheProgramItsOptionsAndEveryCommand)
{
    const QString usage = UsageText();
    EXPECT_TRUE(usage.startsWith(QLatin1String("Usage: stashwell "))) << usage.toStdString();
    EXPECT_TRUE(usage.contains(QLatin1String("--help")));
    EXPECT_TRUE(usage.contains(QLatin1String("--version")));
    EXPECT_TRUE(usage.endsWith(u'\n'));
    for (const char *line : {"\n  list                 lists the clips in the list's order",
                             "\n  search TEXT          lists the clips the filter finds",
                             "\n  get ID               ", "\n  copy ID              ", "\n  paste [ID]           ",
                             "\n  add                  adds a clip read from standard input", "\n  delete ID            ",
                             "\n  pin ID               ", "\n  unpin ID             ", "\n  show                 ",
                             "\n  hide                 ", "\n  toggle               ",
                             "\n  --category NAME      list, search, get: ",
                             "\n  --limit N            list, search: ", "\n  --json               list, search: ",
                             "\n  --format FORMAT      get: text, html, rtf, image, files",
                             "\n  --format FORMAT      add: text, html, rtf, image"})
        EXPECT_TRUE(usage.contains(QString::fromUtf8(line))) << line;
}

// The probe lets only ":0" answer, records each display it is asked for, and writes its reason
// into why, which DisplayProblem must return as the problem. Each case checks both the problem and
// the list of names probed, so it also proves when X is not asked at all.
TEST(DisplayProblem, NamesWhatIsMissingOrUnreachable)
{
    // ":0" answers, every other X display does not.
    QStringList probed;
    const TDisplayProbe probe = [&](const QString &name, QString *why) {
        probed.append(name);
        if (name == QLatin1String(":0"))
            return true;
        *why = QStringLiteral("no server at ") + name;
        return false;
    };
    // platform is Qt's platform text, which may name several platforms joined by ';' and add
    // options after ':'; display and wayland are the values of DISPLAY and WAYLAND_DISPLAY.
    struct Case {
        const char *platform, *display, *wayland;
        const char *problem;
        QStringList probed;
    } cases[] = {
        {"", ":0", "", "", {":0"}},
        {"", ":9", "", "no server at :9", {":9"}},
        {"", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set", {}},
        {"xcb", "", "", "DISPLAY is not set", {}},
        {"xcb", ":9", "wayland-0", "no server at :9", {":9"}},
        // A Wayland display serves when Qt may choose it, and X is not asked.
        {"", ":9", "wayland-0", "", {}},
        {"", "", "wayland-0", "", {}},
        {"wayland;xcb", ":9", "wayland-0", "", {}},
        {"wayland", "", "", "WAYLAND_DISPLAY is not set", {}},
        {"wayland-egl", ":0", "", "WAYLAND_DISPLAY is not set", {}},
        {"wayland;xcb", ":0", "", "", {":0"}},
        {"xcb:nograb", ":0", "", "", {":0"}},
        // Platforms that need no display server are Qt's business.
        {"offscreen", "", "", "", {}},
        {"minimal", ":9", "", "", {}},
        {"xcb;offscreen", "", "", "", {}},
        {"vnc:size=800x600", "", "", "", {}},
    };
    // For "wayland;xcb" with DISPLAY ":0" and no WAYLAND_DISPLAY, Wayland cannot serve, so ":0" is
    // probed and answers; "wayland-egl" alone with ":0" is refused without any probe, since only
    // Wayland may serve it.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("platform '") + c.platform + "' DISPLAY '" + c.display + "' WAYLAND_DISPLAY '" +
                     c.wayland + "'");
        // Cleared before each case so the comparison sees only the names this case probed.
        probed.clear();
        EXPECT_EQ(DisplayProblem(QString::fromUtf8(c.platform), QString::fromUtf8(c.display),
                                 QString::fromUtf8(c.wayland), probe),
                  QString::fromUtf8(c.problem));
        EXPECT_EQ(probed, c.probed);
    }
}

} // namespace
