// The program in a real XEmbed tray (trayer): its icon shows and hides the
// window, its menu copies one of the newest clips, closing the window hides
// it there, and the menu's Quit ends the program.

#include "program_fixture.h"

#include <QRegularExpression>

#include <optional>

namespace {

using namespace desktoptest;

class TrayDesktop : public ProgramDesktop {
protected:
    void TearDown() override
    {
        ProgramDesktop::TearDown();
        tray.reset();
    }

    // Where the program's icon sits in the tray, on the screen; none until
    // the tray has embedded it.
    static std::optional<QPoint> iconCentre()
    {
        const Finished tree = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        static const QRegularExpression line(
            QStringLiteral(R"re("Stashwell": \("stashwell" "Stashwell"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re"));
        for (const QString &l : QString::fromLocal8Bit(tree.out).split(u'\n')) {
            const QRegularExpressionMatch m = line.match(l);
            // The icon is the program's one small window inside another.
            if (m.hasMatch() && m.captured(1).toInt() <= 64 && m.captured(2).toInt() <= 64 && l.startsWith(QLatin1String("        ")))
                return QPoint(m.captured(3).toInt() + m.captured(1).toInt() / 2, m.captured(4).toInt() + m.captured(2).toInt() / 2);
        }
        return std::nullopt;
    }

    static void clickAt(const QPoint &p, int button)
    {
        // Moved away and back: the tray sees the pointer enter the icon.
        EXPECT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("500"), QStringLiteral("mousemove"),
                           QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"), QString::number(button)})
                      .exitCode,
                  0);
    }

    // Whether the icon's menu is on the screen: a window of the program
    // that the window manager leaves alone, taller than a tooltip.
    static bool menuOpen()
    {
        const Finished f = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                    QStringLiteral("stashwell")});
        static const QRegularExpression height(QStringLiteral(R"re(Height: (\d+))re"));
        for (const QByteArray &id : testsupport::nonEmptyLines(f.out)) {
            const QString info = QString::fromLocal8Bit(
                runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(id)}).out);
            if (info.contains(QLatin1String("Override Redirect State: yes")) && height.match(info).captured(1).toInt() > 60)
                return true;
        }
        return false;
    }

    // Opens the icon's menu with a right click and picks an item with keys.
    void pickFromMenu(const QPoint &icon, const QStringList &keys)
    {
        ASSERT_TRUE(testsupport::waitUntil([] { return !menuOpen(); })) << "a menu is open already";
        clickAt(icon, 3);
        ASSERT_TRUE(testsupport::waitUntil([] { return menuOpen(); })) << "no menu opened";
        for (const QString &k : keys)
            pressKeys(k);
    }

    std::unique_ptr<Peer> tray;
};

TEST_F(TrayDesktop, TheIconShowsHidesCopiesAndQuits)
{
    tray = std::make_unique<Peer>(QStringLiteral("trayer"), QStringList{QStringLiteral("--edge"), QStringLiteral("top"),
                                                                        QStringLiteral("--align"), QStringLiteral("right"),
                                                                        QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                                        QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(testsupport::waitUntil([] {
        return xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")}).exitCode == 0;
    })) << "trayer did not start";
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    std::optional<QPoint> icon;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (icon = iconCentre()).has_value(); })) << "no icon in the tray";

    for (const char *text : {"older clip", "newest clip"}) {
        const int before = rowCount();
        startPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' '%1' | xclip -selection clipboard").arg(QLatin1String(text))});
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() > before; }, ProgramTimeoutMs));
    }

    // A left click hides the window, another brings it back.
    clickAt(*icon, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }));
    clickAt(*icon, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }));

    // The menu lists the newest clips first: the second, chosen, is put on
    // the clipboard in place of the newest.
    const int before = rowCount();
    startPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'something else' | xclip -selection clipboard")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() > before; }, ProgramTimeoutMs));
    pickFromMenu(*icon, {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(testsupport::waitUntil([] { return readClipboard(QStringLiteral("UTF8_STRING")) == "newest clip"; }))
        << readClipboard(QStringLiteral("UTF8_STRING")).toStdString();

    // Closing the window hides it in the tray: the program goes on.
    activate(window);
    pressKeys(QStringLiteral("alt+F4"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }));
    EXPECT_EQ(program->state(), QProcess::Running);
    // And the icon brings it back.
    clickAt(*icon, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }));

    // Quit, the menu's last item, ends it.
    pickFromMenu(*icon, {QStringLiteral("Up"), QStringLiteral("Return")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return program->state() == QProcess::NotRunning; }, ProgramTimeoutMs))
        << "Quit did not end the program";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << programOutput().toStdString();
}

} // namespace
