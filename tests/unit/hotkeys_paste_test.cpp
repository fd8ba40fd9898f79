// The hotkey manager and the keyboard side of the paste, over the simulated
// hotkeys and desktop, and the keys that paste in a window of each class.

#include "platform/simulated/simulated_desktop.h"
#include "platform/simulated/simulated_hotkeys.h"
#include "test_support.h"
#include "uHotkeys.h"
#include "uPaste.h"
#include "uPasteKeys.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace platform;

namespace {

// Tests the hotkey manager and the paste routines against the simulated hotkeys and desktop, and
// the choice and reading of paste keys. The HotkeyManager fixture gives a THotkeyManager a
// SimulatedHotkeys to register with, and records every id its FOnHotkey handler receives. Tests
// then compare the system's registration list, the manager's ids and combos, and the order of
// delivered presses. Each paste case builds a fresh SimulatedDesktop with windows, a foreground
// window and held keys, calls SendCtrlV or PasteToWindow, and checks the recorded actions, the
// input batches and the window that had focus. The PasteKeys tests cover choosing keys by window
// class and user rules, parsing key names, and reading rules with their problems from a settings
// file.
constexpr quint32 VK_A = 0x41;
constexpr quint32 VK_B = 0x42;
constexpr quint32 VK_K = 0x4B;
constexpr quint32 VK_V = 0x56;
constexpr quint32 VK_INSERT = 0x2D;

// A plain copy of one registration's fields, so that whole lists can be compared with EXPECT_EQ
// through the defaulted operator==, which compares id, modifiers and key.
struct Registered {
    int id;
    quint32 modifiers;
    quint32 virtualKey;
    friend bool operator==(const Registered &, const Registered &) = default;
};

// Copies the registrations in the order the simulated system keeps them, so the expected vectors
// below depend on that order.
std::vector<Registered> registrations(const SimulatedHotkeys &hotkeys)
{
    std::vector<Registered> out;
    for (const auto &r : hotkeys.registrations())
        out.push_back({r.id, r.modifiers, r.virtualKey});
    return out;
}

class HotkeyManager : public ::testing::Test {
protected:
    SimulatedHotkeys system;
    QObject owner;
    // The manager is parented to owner, so the fixture's teardown deletes it unless a test has
    // already deleted it, as the destruction test does.
    THotkeyManager *manager = new THotkeyManager(&owner, system);
    QList<int> pressed;

    void SetUp() override
    {
        // Checks that each press comes from this manager, and keeps the ids in the order they are
        // delivered.
        manager->FOnHotkey = [this](QObject *sender, int id) {
            EXPECT_EQ(sender, manager);
            pressed.append(id);
        };
    }
};

TEST_F(HotkeyManager, ReplacingAndRefusingCombinations)
{
    // A new combination for an id replaces the old one.
    ASSERT_TRUE(manager->RegisterHotkey(5, MOD_CONTROL, VK_A));
    ASSERT_TRUE(manager->RegisterHotkey(5, MOD_CONTROL | MOD_ALT, VK_B));
    // The manager adds MOD_NOREPEAT to what it hands the system. Registering id 5 a second time
    // leaves one entry, holding only the newer combination.
    EXPECT_EQ(registrations(system), (std::vector<Registered>{{5, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_B}}));
    EXPECT_EQ(manager->RegisteredIds(), QList<int>{5});
    // The combo keeps the key in the upper 16 bits and the modifiers as they were given, without
    // the no-repeat bit: Ctrl+Alt+B gives (0x42 << 16) | (MOD_CONTROL | MOD_ALT).
    EXPECT_EQ(manager->HotkeyCombos().value(5), (VK_B << 16) | (MOD_CONTROL | MOD_ALT));
    // The replaced Ctrl+A is no longer registered, so the system does not accept a press of it.
    EXPECT_FALSE(system.press(MOD_CONTROL, VK_A));

    // Key 0: refused, and the id keeps what it had.
    EXPECT_FALSE(manager->RegisterHotkey(5, MOD_CONTROL, 0));
    EXPECT_EQ(registrations(system).size(), 1u);
    EXPECT_EQ(manager->RegisteredIds(), QList<int>{5});

    // A refused replacement leaves neither the old nor the new one.
    system.setTakenByOtherProgram(MOD_SHIFT, VK_K);
    // The system refuses Shift+K because another program holds it. The earlier Ctrl+Alt+B has
    // already been released, so id 5 is left with nothing at all.
    EXPECT_FALSE(manager->RegisterHotkey(5, MOD_SHIFT, VK_K));
    EXPECT_TRUE(registrations(system).empty());
    EXPECT_TRUE(manager->RegisteredIds().isEmpty());
    EXPECT_TRUE(manager->HotkeyCombos().isEmpty());

    // A combination the manager already holds under another id is refused too.
    ASSERT_TRUE(manager->RegisterHotkey(7, MOD_CONTROL, VK_A));
    // Ctrl+A is already held under id 7, so id 8 gets nothing and id 7 stays the only id.
    EXPECT_FALSE(manager->RegisterHotkey(8, MOD_CONTROL, VK_A));
    EXPECT_EQ(manager->RegisteredIds(), QList<int>{7});
}

TEST_F(HotkeyManager, UnregisterAllAndDestructionReleaseEverything)
{
    // The defaults are id 1 on Ctrl+Shift+0x5A and id 2 on Ctrl+0xC0.
    manager->RegisterDefaults();
    EXPECT_EQ(registrations(system), (std::vector<Registered>{{1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 0x5A},
                                                             {2, MOD_CONTROL | MOD_NOREPEAT, 0xC0}}));
    manager->UnregisterAll();
    ASSERT_TRUE(registrations(system).empty());

    ASSERT_TRUE(manager->RegisterHotkey(2, MOD_CONTROL, 0xC0));
    ASSERT_TRUE(manager->RegisterHotkey(1, MOD_CONTROL | MOD_SHIFT, 0x5A));
    ASSERT_TRUE(manager->RegisterHotkey(1005, MOD_ALT, VK_K));
    // Ids are listed in the order they were registered, not sorted.
    EXPECT_EQ(manager->RegisteredIds(), (QList<int>{2, 1, 1005}));
    manager->UnregisterAll();
    EXPECT_TRUE(registrations(system).empty());
    EXPECT_TRUE(manager->RegisteredIds().isEmpty());
    EXPECT_TRUE(manager->HotkeyCombos().isEmpty());

    // Unregistering one id leaves the others.
    ASSERT_TRUE(manager->RegisterHotkey(3, MOD_ALT, VK_A));
    ASSERT_TRUE(manager->RegisterHotkey(4, MOD_ALT, VK_B));
    manager->UnregisterHotkey(3);
    EXPECT_EQ(registrations(system), (std::vector<Registered>{{4, MOD_ALT | MOD_NOREPEAT, VK_B}}));

    // Destroying the manager releases every combination it still holds with the system.
    delete manager;
    EXPECT_TRUE(registrations(system).empty());
}

TEST_F(HotkeyManager, PressesMapToTheirIds)
{
    ASSERT_TRUE(manager->RegisterHotkey(1005, MOD_CONTROL | MOD_ALT, VK_K));
    ASSERT_TRUE(manager->RegisterHotkey(2, MOD_CONTROL, 0xC0));
    // The desktop reports the press with the no-repeat bit among the modifiers.
    ASSERT_TRUE(system.press(MOD_CONTROL | MOD_ALT, VK_K));
    ASSERT_TRUE(system.press(MOD_CONTROL, 0xC0));
    // Presses reach the handler through events, so the test waits for both, and they arrive in the
    // order they were pressed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed, (QList<int>{1005, 2}));

    // A combination the manager does not know keeps the id the desktop sent.
    QCoreApplication::postEvent(manager->Wnd(), new HotkeyEvent(77, (MOD_SHIFT | MOD_NOREPEAT) | (VK_V << 16)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return pressed.size() == 3; }));
    EXPECT_EQ(pressed.last(), 77);

    // No handler assigned: a press is dropped quietly.
    manager->FOnHotkey = nullptr;
    ASSERT_TRUE(system.press(MOD_CONTROL, 0xC0));
    // Lets the press be processed, so an unchanged count shows that it was dropped and not just
    // delayed.
    testsupport::drainEvents();
    EXPECT_EQ(pressed.size(), 3);
}

// The batch expected for Ctrl+V. True in a KeyInput marks a key release, as in the release lists
// below.
QList<KeyInput> ctrlV()
{
    return {{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}};
}

TEST(Paste, HeldModifiersAreReleasedInOrderBeforeCtrlV)
{
    struct Case {
        const char *name;
        QList<quint32> held;
        bool stuck;
        QList<KeyInput> releases; // empty: no release batch
    };
    // Whatever the order keys were held in, they are released as Alt, Ctrl, Shift, left Win, right
    // Win. For example, holding {RWIN, LWIN, SHIFT, CONTROL, MENU} gives releases MENU, CONTROL,
    // SHIFT, LWIN, RWIN.
    const QList<Case> cases = {
        {"nothing held", {}, false, {}},
        {"Ctrl and Shift from a hotkey", {VK_SHIFT, VK_CONTROL}, false, {{VK_CONTROL, true}, {VK_SHIFT, true}}},
        {"all five", {VK_RWIN, VK_LWIN, VK_SHIFT, VK_CONTROL, VK_MENU}, false,
         {{VK_MENU, true}, {VK_CONTROL, true}, {VK_SHIFT, true}, {VK_LWIN, true}, {VK_RWIN, true}}},
        // The user keeps Alt down: after the wait the paste goes out anyway.
        {"a modifier that stays down", {VK_MENU}, true, {{VK_MENU, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDesktop desktop;
        desktop.addWindow(10);
        desktop.setForeground(10);
        for (quint32 k : c.held)
            desktop.setKeyHeld(k, true, c.stuck);
        SendCtrlV(desktop);
        QList<QList<KeyInput>> batches;
        // Each sentInputs entry is one batch: an optional batch of releases, then the Ctrl+V
        // batch.
        for (const auto &s : desktop.sentInputs())
            batches.append(s.inputs);
        QList<QList<KeyInput>> expected;
        if (!c.releases.isEmpty())
            expected.append(c.releases);
        expected.append(ctrlV());
        EXPECT_EQ(batches, expected);
        // The paste goes to the window that was in the foreground.
        EXPECT_EQ(desktop.sentInputs().last().focus, WindowHandle(10));
    }
}

TEST(Paste, PasteToWindowFocusesTheTargetFirst)
{
    struct Case {
        const char *name;
        WindowHandle target;
        bool iconic;
        QStringList actions;
        WindowHandle focus;
    };
    // A minimised target is restored before it is brought to the front. A zero handle, or one the
    // desktop does not know (99), causes no actions, and the paste goes to the current foreground
    // window, 12.
    const QList<Case> cases = {
        {"a window below", 11, false, {QStringLiteral("front 11")}, 11},
        {"a minimised window", 11, true, {QStringLiteral("restore 11"), QStringLiteral("front 11")}, 11},
        {"no target", 0, false, {}, 12},
        {"a closed window", 99, false, {}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDesktop desktop;
        desktop.addWindow(11, true, c.iconic);
        desktop.addWindow(12);
        desktop.setForeground(12);
        PasteToWindow(desktop, c.target);
        EXPECT_EQ(desktop.actions(), c.actions);
        // Nothing is held, so there is no release batch, only the paste.
        ASSERT_EQ(desktop.sentInputs().size(), 1);
        EXPECT_EQ(desktop.sentInputs()[0].inputs, ctrlV());
        EXPECT_EQ(desktop.sentInputs()[0].focus, c.focus);
    }
}

TEST(Paste, EachKindOfKeysIsTypedWholeAfterTheFocus)
{
    const struct {
        TPasteKeys keys;
        QList<KeyInput> typed;
    } cases[] = {
        {TPasteKeys::CtrlV, {{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}}},
        {TPasteKeys::CtrlShiftV,
         {{VK_CONTROL, false}, {VK_SHIFT, false}, {VK_V, false}, {VK_V, true}, {VK_SHIFT, true}, {VK_CONTROL, true}}},
        {TPasteKeys::ShiftInsert, {{VK_SHIFT, false}, {VK_INSERT, false}, {VK_INSERT, true}, {VK_SHIFT, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(PasteKeysName(c.keys).toStdString());
        SimulatedDesktop desktop;
        desktop.addWindow(11);
        desktop.addWindow(12);
        desktop.setForeground(12);
        // Shift still held from a hotkey is let go first, as for Ctrl+V.
        desktop.setKeyHeld(VK_SHIFT);
        PasteToWindow(desktop, 11, c.keys);
        EXPECT_EQ(desktop.actions(), QStringList{QStringLiteral("front 11")});
        // The Shift release comes as a separate batch first. The ShiftInsert batch then presses
        // Shift again on its own.
        ASSERT_EQ(desktop.sentInputs().size(), 2);
        EXPECT_EQ(desktop.sentInputs()[0].inputs, (QList<KeyInput>{{VK_SHIFT, true}}));
        EXPECT_EQ(desktop.sentInputs()[1].inputs, c.typed);
        EXPECT_EQ(desktop.sentInputs()[1].focus, WindowHandle(11));
    }
}

TEST(PasteKeys, TheWindowsClassChoosesThem)
{
    // With no rules, the built-in table alone decides. The user's names differ in letter case from
    // the window classes, which shows that matching ignores case.
    const QList<TPasteKeyRule> none;
    const QList<TPasteKeyRule> user = {{QStringLiteral("XTERM"), TPasteKeys::CtrlShiftV},
                                       {QStringLiteral("kate"), TPasteKeys::ShiftInsert},
                                       {QStringLiteral("Firefox"), TPasteKeys::CtrlShiftV}};
    const struct {
        const char *name;
        WindowClass windowClass;
        const QList<TPasteKeyRule> &rules;
        TPasteKeys keys;
    } cases[] = {
        {"xterm", {"xterm", "XTerm"}, none, TPasteKeys::ShiftInsert},
        {"xterm -name", {"build", "XTerm"}, none, TPasteKeys::ShiftInsert},
        {"uxterm", {"xterm", "UXTerm"}, none, TPasteKeys::ShiftInsert},
        {"urxvt", {"urxvt", "URxvt"}, none, TPasteKeys::ShiftInsert},
        {"rxvt-unicode", {"rxvt-unicode", "URxvt"}, none, TPasteKeys::ShiftInsert},
        {"sakura", {"sakura", "Sakura"}, none, TPasteKeys::CtrlShiftV},
        {"lxterminal", {"lxterminal", "Lxterminal"}, none, TPasteKeys::CtrlShiftV},
        {"xfce4-terminal", {"xfce4-terminal", "Xfce4-terminal"}, none, TPasteKeys::CtrlShiftV},
        {"gnome-terminal", {"gnome-terminal-server", "Gnome-terminal"}, none, TPasteKeys::CtrlShiftV},
        {"tilix", {"tilix", "Tilix"}, none, TPasteKeys::CtrlShiftV},
        {"terminator", {"terminator", "Terminator"}, none, TPasteKeys::CtrlShiftV},
        {"konsole", {"konsole", "konsole"}, none, TPasteKeys::CtrlShiftV},
        {"kitty", {"kitty", "kitty"}, none, TPasteKeys::CtrlShiftV},
        {"alacritty", {"Alacritty", "Alacritty"}, none, TPasteKeys::CtrlShiftV},
        {"st", {"st-256color", "st-256color"}, none, TPasteKeys::CtrlShiftV},
        {"an editor", {"kate", "kate"}, none, TPasteKeys::CtrlV},
        {"a name that only contains a terminal's", {"xterminal", "Xterminal"}, none, TPasteKeys::CtrlV},
        {"a desktop that does not say", {}, none, TPasteKeys::CtrlV},
        {"the user's rule over the table, letter case aside", {"xterm", "XTerm"}, user, TPasteKeys::CtrlShiftV},
        {"the user's rule for another program", {"kate", "kate"}, user, TPasteKeys::ShiftInsert},
        {"the user's rule by the class name", {"Navigator", "firefox"}, user, TPasteKeys::CtrlShiftV},
        {"no rule of the user's matches", {"sakura", "Sakura"}, user, TPasteKeys::CtrlShiftV},
        {"nothing known of the window", {}, user, TPasteKeys::CtrlV},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasteKeysName(PasteKeysForWindow(c.windowClass, c.rules)), PasteKeysName(c.keys));
    }
}

TEST(PasteKeys, NamesAreReadAsTheSettingsWriteThem)
{
    const struct {
        const char *text;
        std::optional<TPasteKeys> keys;
    } cases[] = {
        {"ctrl+v", TPasteKeys::CtrlV},
        {"ctrl+shift+v", TPasteKeys::CtrlShiftV},
        {"shift+insert", TPasteKeys::ShiftInsert},
        {"Ctrl+Shift+V", TPasteKeys::CtrlShiftV},
        {" shift + ctrl + v ", TPasteKeys::CtrlShiftV},
        {"SHIFT+INSERT", TPasteKeys::ShiftInsert},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"ctrl", std::nullopt},
        {"ctrl+", std::nullopt},
        {"+v", std::nullopt},
        {"ctrl++v", std::nullopt},
        {"ctrl+ctrl+v", std::nullopt},
        {"ctrl+alt+v", std::nullopt},
        {"shift+v", std::nullopt},
        {"ctrl+insert", std::nullopt},
        {"ctrl+shift+insert", std::nullopt},
        {"cmd+v", std::nullopt},
        {"ctrl+v;", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TPasteKeys> read = PasteKeysFromName(QString::fromLatin1(c.text));
        ASSERT_EQ(read.has_value(), c.keys.has_value());
        if (read) {
            EXPECT_EQ(PasteKeysName(*read), PasteKeysName(*c.keys));
        }
    }
    // Names are always written in lower case, with ctrl before shift.
    EXPECT_EQ(PasteKeysName(TPasteKeys::CtrlV), QStringLiteral("ctrl+v"));
    EXPECT_EQ(PasteKeysName(TPasteKeys::CtrlShiftV), QStringLiteral("ctrl+shift+v"));
    EXPECT_EQ(PasteKeysName(TPasteKeys::ShiftInsert), QStringLiteral("shift+insert"));
}

TEST(PasteKeys, TheSettingsSectionGivesTheUsersRulesAndTellsEachBadLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const struct {
        const char *name;
        QByteArray ini;
        QList<TPasteKeyRule> rules;
        QStringList problemsContain; // one a problem, in order
    } cases[] = {
        {"no file", QByteArray(), {}, {}},
        {"no section", "[settings]\r\nxterm=ctrl+v\r\n", {}, {}},
        {"good lines, comments and blanks",
         "[settings]\r\nA=1\r\n[Paste]\r\n; terminals\r\nXTerm = ctrl+shift+v\r\n\r\n# editors\r\n"
         "Emacs=Ctrl+V\r\n[ui]\r\nfoot=shift+insert\r\n",
         {{QStringLiteral("XTerm"), TPasteKeys::CtrlShiftV}, {QStringLiteral("Emacs"), TPasteKeys::CtrlV}},
         {}},
        {"bad lines left out",
         "[paste]\nxterm=ctrl+alt+v\nsakura shift+insert\n=ctrl+v\nkitty=\nkonsole=ctrl+shift+v\nKonsole=ctrl+v\n"
         "urxvt=shift+insert\n",
         {{QStringLiteral("konsole"), TPasteKeys::CtrlShiftV}, {QStringLiteral("urxvt"), TPasteKeys::ShiftInsert}},
         {QStringLiteral("xterm=ctrl+alt+v"), QStringLiteral("\"sakura shift+insert\""), QStringLiteral("\"=ctrl+v\""),
          QStringLiteral("kitty="), QStringLiteral("Konsole in")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps one case's file from leaking into the next, which the "no
        // file" case relies on.
        QFile::remove(file);
        // A null QByteArray means no file is written, unlike the non-null strings in the other
        // cases.
        if (!c.ini.isNull()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        QStringList problems;
        EXPECT_EQ(ReadPasteKeyRules(file, &problems), c.rules);
        // The counts are checked first, so the loop below never indexes past either list.
        ASSERT_EQ(problems.size(), c.problemsContain.size()) << problems.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(problems[i].contains(c.problemsContain[i])) << problems[i].toStdString();
            // Each problem names the settings file and stays on a single line.
            EXPECT_TRUE(problems[i].contains(file)) << problems[i].toStdString();
            EXPECT_FALSE(problems[i].contains(QLatin1Char('\n')));
        }
    }
}

} // namespace
