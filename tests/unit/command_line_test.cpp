// The command line as the program reads it before Qt starts, and whether the
// display it would open is there.

#include "command_line.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {

TEST(CommandLine, ReadsHelpVersionAndQtsOptions)
{
    using A = TCommandLine;
    struct Case {
        QStringList args;
        TCommandLine::TAction action;
        const char *problem = "";
        const char *platform = "";
        const char *display = "";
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const TCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.Action, c.action);
        EXPECT_EQ(parsed.Problem, QString::fromUtf8(c.problem));
        EXPECT_EQ(parsed.Platform, QString::fromUtf8(c.platform));
        EXPECT_EQ(parsed.Display, QString::fromUtf8(c.display));
    }
}

TEST(CommandLine, UsageNamesTheProgramAndBothOptions)
{
    const QString usage = UsageText();
    EXPECT_TRUE(usage.startsWith(QLatin1String("Usage: stashwell "))) << usage.toStdString();
    EXPECT_TRUE(usage.contains(QLatin1String("--help")));
    EXPECT_TRUE(usage.contains(QLatin1String("--version")));
    EXPECT_TRUE(usage.endsWith(u'\n'));
}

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
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("platform '") + c.platform + "' DISPLAY '" + c.display + "' WAYLAND_DISPLAY '" +
                     c.wayland + "'");
        probed.clear();
        EXPECT_EQ(DisplayProblem(QString::fromUtf8(c.platform), QString::fromUtf8(c.display),
                                 QString::fromUtf8(c.wayland), probe),
                  QString::fromUtf8(c.problem));
        EXPECT_EQ(probed, c.probed);
    }
}

} // namespace
