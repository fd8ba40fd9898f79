#include "uPasteKeys.h"

#include "platform/ini_file.h"

#include <QDir>
#include <QSet>

using namespace platform;

namespace {

constexpr quint32 VK_V = 0x56;
constexpr quint32 VK_INSERT = 0x2D;

const QString Section = QStringLiteral("paste");

} // namespace

QList<KeyInput> PasteKeyInputs(TPasteKeys Keys)
{
    switch (Keys) {
    case TPasteKeys::CtrlShiftV:
        return {{VK_CONTROL, false}, {VK_SHIFT, false}, {VK_V, false}, {VK_V, true}, {VK_SHIFT, true}, {VK_CONTROL, true}};
    case TPasteKeys::ShiftInsert:
        return {{VK_SHIFT, false}, {VK_INSERT, false}, {VK_INSERT, true}, {VK_SHIFT, true}};
    case TPasteKeys::CtrlV:
        break;
    }
    return {{VK_CONTROL, false}, {VK_V, false}, {VK_V, true}, {VK_CONTROL, true}};
}

bool PasteKeysReadPrimary(TPasteKeys Keys)
{
    return Keys == TPasteKeys::ShiftInsert;
}

QString PasteKeysName(TPasteKeys Keys)
{
    switch (Keys) {
    case TPasteKeys::CtrlShiftV:
        return QStringLiteral("ctrl+shift+v");
    case TPasteKeys::ShiftInsert:
        return QStringLiteral("shift+insert");
    case TPasteKeys::CtrlV:
        break;
    }
    return QStringLiteral("ctrl+v");
}

std::optional<TPasteKeys> PasteKeysFromName(const QString &Name)
{
    QStringList parts;
    for (const QString &part : Name.split(QLatin1Char('+')))
        parts.append(part.trimmed().toLower());
    if (parts.size() < 2 || parts.contains(QString()))
        return std::nullopt;
    const QString key = parts.takeLast();
    const QSet<QString> modifiers(parts.cbegin(), parts.cend());
    if (modifiers.size() != parts.size())
        return std::nullopt;
    const QSet<QString> ctrl{QStringLiteral("ctrl")};
    const QSet<QString> shift{QStringLiteral("shift")};
    const QSet<QString> ctrlShift{QStringLiteral("ctrl"), QStringLiteral("shift")};
    if (key == QLatin1String("v") && modifiers == ctrl)
        return TPasteKeys::CtrlV;
    if (key == QLatin1String("v") && modifiers == ctrlShift)
        return TPasteKeys::CtrlShiftV;
    if (key == QLatin1String("insert") && modifiers == shift)
        return TPasteKeys::ShiftInsert;
    return std::nullopt;
}

const QList<TPasteKeyRule> &BuiltinPasteKeyRules()
{
    // Each terminal's default keys, as its own documentation says them and
    // a run of it on X11 showed them.
    static const QList<TPasteKeyRule> rules = {
        // xterm(1), "Default Key Bindings": Shift+Insert inserts SELECT, which
        // is PRIMARY unless selectToClipboard is set; Ctrl+Shift+V is not bound.
        // Its class is XTerm, or UXTerm and KOI8RXTerm; the instance stays xterm.
        {QStringLiteral("xterm"), TPasteKeys::ShiftInsert},
        // urxvt(1), "Pasting": Shift-Insert inserts PRIMARY; the clipboard
        // needs Ctrl+Meta+V, which a keyboard without Meta cannot type.
        {QStringLiteral("urxvt"), TPasteKeys::ShiftInsert},
        // Ctrl+Shift+V pastes the clipboard.
        {QStringLiteral("gnome-terminal"), TPasteKeys::CtrlShiftV}, // its settings schema, key "paste"
        {QStringLiteral("tilix"), TPasteKeys::CtrlShiftV},          // its settings schema, "terminal-paste"
        {QStringLiteral("terminator"), TPasteKeys::CtrlShiftV},     // terminator_config(5), "paste"
        {QStringLiteral("konsole"), TPasteKeys::CtrlShiftV},        // its handbook, Edit > Paste
        {QStringLiteral("kitty"), TPasteKeys::CtrlShiftV},          // kitty.conf(5), paste_from_clipboard
        {QStringLiteral("alacritty"), TPasteKeys::CtrlShiftV},      // its example configuration, Paste
        {QStringLiteral("st-256color"), TPasteKeys::CtrlShiftV},    // st(1); its class is its TERM
        // Their documents say little; a run of each showed it.
        {QStringLiteral("sakura"), TPasteKeys::CtrlShiftV},
        {QStringLiteral("lxterminal"), TPasteKeys::CtrlShiftV},
        {QStringLiteral("xfce4-terminal"), TPasteKeys::CtrlShiftV},
    };
    return rules;
}

QList<TPasteKeyRule> ReadPasteKeyRules(const QString &SettingsFile, QStringList *Problems)
{
    QList<TPasteKeyRule> rules;
    if (SettingsFile.isEmpty())
        return rules;
    const IniFile ini(SettingsFile);
    const QString shown = QDir::toNativeSeparators(SettingsFile);
    const auto tell = [&](const QString &Text) {
        if (Problems)
            Problems->append(Text);
    };
    QSet<QString> named;
    for (const IniFile::SectionLine &line : ini.sectionLines(Section)) {
        if (!line.isKey) {
            tell(QStringLiteral("The line \"%1\" in [%2] of %3 is not \"window class = keys\"; it is ignored.")
                     .arg(line.name, Section, shown));
            continue;
        }
        const std::optional<TPasteKeys> keys = PasteKeysFromName(line.value);
        if (!keys) {
            tell(QStringLiteral("[%1] %2=%3 in %4: the keys are ctrl+v, ctrl+shift+v or shift+insert; the line is "
                                "ignored.")
                     .arg(Section, line.name, line.value, shown));
            continue;
        }
        const QString folded = line.name.toCaseFolded();
        if (named.contains(folded)) {
            tell(QStringLiteral("[%1] %2 in %3 is named again; the first line counts.").arg(Section, line.name, shown));
            continue;
        }
        named.insert(folded);
        rules.append({line.name, *keys});
    }
    return rules;
}

namespace {

// Folded as the settings' reader folds names when it finds one named again.
const TPasteKeyRule *FindRule(const QList<TPasteKeyRule> &Rules, const WindowClass &Class)
{
    const QString instance = Class.instance.toCaseFolded();
    const QString className = Class.className.toCaseFolded();
    for (const TPasteKeyRule &rule : Rules) {
        const QString folded = rule.WindowClass.toCaseFolded();
        if ((!instance.isEmpty() && folded == instance) || (!className.isEmpty() && folded == className))
            return &rule;
    }
    return nullptr;
}

} // namespace

TPasteKeys PasteKeysForWindow(const WindowClass &Class, const QList<TPasteKeyRule> &UserRules)
{
    if (const TPasteKeyRule *rule = FindRule(UserRules, Class))
        return rule->Keys;
    if (const TPasteKeyRule *rule = FindRule(BuiltinPasteKeyRules(), Class))
        return rule->Keys;
    return TPasteKeys::CtrlV;
}
