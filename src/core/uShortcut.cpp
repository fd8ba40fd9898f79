/*
 * Converts between the 16-bit shortcut code, its display text, Qt key codes and the register form
 * (MOD_ flags plus virtual key). One table, namedKeys, serves both directions: it is looked up by
 * vk for names and by qtKey for Qt keys. Digits, letters, function keys and numpad digits are not
 * in the table; their codes are worked out from ranges.
 */
#include "uShortcut.h"

#include "platform/hotkeys.h"

#include <Qt>

namespace {

// One table row: the virtual key, its display name, and the Qt key that produces it, or 0 when
// there is none.
struct NamedKey {
    int vk;
    const char *name;
    int qtKey;
};

// Keys with names of their own, and the Qt keys that produce them.
const NamedKey namedKeys[] = {
    {0x08, "BkSp", Qt::Key_Backspace}, {0x09, "Tab", Qt::Key_Tab},       {0x0D, "Enter", Qt::Key_Return},
    {0x1B, "Esc", Qt::Key_Escape},     {0x20, "Space", Qt::Key_Space},   {0x21, "PgUp", Qt::Key_PageUp},
    {0x22, "PgDn", Qt::Key_PageDown},  {0x23, "End", Qt::Key_End},       {0x24, "Home", Qt::Key_Home},
    {0x25, "Left", Qt::Key_Left},      {0x26, "Up", Qt::Key_Up},         {0x27, "Right", Qt::Key_Right},
    {0x28, "Down", Qt::Key_Down},      {0x2D, "Ins", Qt::Key_Insert},    {0x2E, "Del", Qt::Key_Delete},
    {0x13, "Pause", Qt::Key_Pause},    {0x2C, "PrtSc", Qt::Key_Print},   {0x90, "NumLock", Qt::Key_NumLock},
    {0x91, "ScrLk", Qt::Key_ScrollLock}, {0x6A, "Num *", 0},             {0x6B, "Num +", 0},
    {0x6D, "Num -", 0},                {0x6E, "Num Del", 0},             {0x6F, "Num /", 0},
    {0xBA, ";", Qt::Key_Semicolon},    {0xBB, "=", Qt::Key_Equal},       {0xBC, ",", Qt::Key_Comma},
    {0xBD, "-", Qt::Key_Minus},        {0xBE, ".", Qt::Key_Period},      {0xBF, "/", Qt::Key_Slash},
    {0xC0, "`", Qt::Key_QuoteLeft},    {0xDB, "[", Qt::Key_BracketLeft}, {0xDC, "\\", Qt::Key_Backslash},
    {0xDD, "]", Qt::Key_BracketRight}, {0xDE, "'", Qt::Key_Apostrophe},  {0x0D, "Enter", Qt::Key_Enter},
};

} // namespace

QString VirtualKeyName(int VirtualKey)
{
    if (VirtualKey <= 0)
        return {};
    // The codes of digits and capital letters are their ASCII codes, so 0x41 is "A".
    if ((VirtualKey >= '0' && VirtualKey <= '9') || (VirtualKey >= 'A' && VirtualKey <= 'Z'))
        return QString(QChar(VirtualKey));
    // 0x74 gives "F5"; the range ends at 0x87, "F24".
    if (VirtualKey >= 0x70 && VirtualKey <= 0x87)
        return QStringLiteral("F%1").arg(VirtualKey - 0x6F);
    // 0x67 gives "Num 7".
    if (VirtualKey >= 0x60 && VirtualKey <= 0x69)
        return QStringLiteral("Num %1").arg(VirtualKey - 0x60);
    // The first match wins, so the second Enter row at the end of the table never changes the
    // name.
    for (const NamedKey &k : namedKeys)
        if (k.vk == VirtualKey)
            return QString::fromLatin1(k.name);
    // An unlisted key such as 0xA5 gives "#A5": two digits, zero-padded, and toUpper touches only
    // the hex letters.
    return QStringLiteral("#%1").arg(VirtualKey, 2, 16, QLatin1Char('0')).toUpper();
}

QString ShortcutModifierPrefix(quint16 Shortcut)
{
    QString s;
    if (Shortcut & scShift)
        s += QStringLiteral("Shift+");
    if (Shortcut & scCtrl)
        s += QStringLiteral("Ctrl+");
    if (Shortcut & scAlt)
        s += QStringLiteral("Alt+");
    return s;
}

QString ShortcutToText(quint16 Shortcut)
{
    // Only the low byte is the key; the modifier bits sit above it. 0x605A gives "Shift+Ctrl+Z".
    const int vk = Shortcut & 0xFF;
    if (vk == 0)
        return {};
    return ShortcutModifierPrefix(Shortcut) + VirtualKeyName(vk);
}

int QtKeyToVirtualKey(int QtKey)
{
    if ((QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) || (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z))
        return QtKey; // Qt's codes for these are their ASCII codes, as the virtual keys are
    // Key_F5 gives 0x70 + 4 = 0x74.
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
        return 0x70 + (QtKey - Qt::Key_F1);
    // The tilde shares the backtick's key, so it maps to that key's code.
    if (QtKey == Qt::Key_AsciiTilde)
        return 0xC0;
    // Rows with qtKey 0 (the numpad operators) are skipped, so a QtKey of 0 never matches them.
    // Both Key_Return and Key_Enter reach 0x0D.
    for (const NamedKey &k : namedKeys)
        if (k.qtKey != 0 && k.qtKey == QtKey)
            return k.vk;
    return 0;
}

int UsShiftedKeyToVirtualKey(int QtKey)
{
    static const struct {
        int qtKey;
        int vk;
    } shifted[] = {
        {Qt::Key_Exclam, '1'},      {Qt::Key_At, '2'},           {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},     {Qt::Key_AsciiCircum, '6'},  {Qt::Key_Ampersand, '7'},  {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'},   {Qt::Key_ParenRight, '0'},   {Qt::Key_Underscore, 0xBD}, {Qt::Key_Plus, 0xBB},
        {Qt::Key_BraceLeft, 0xDB},  {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Bar, 0xDC},        {Qt::Key_Colon, 0xBA},
        {Qt::Key_QuoteDbl, 0xDE},   {Qt::Key_Less, 0xBC},        {Qt::Key_Greater, 0xBE},   {Qt::Key_Question, 0xBF},
    };
    // A linear scan of the shifted characters; anything not listed gives 0.
    for (const auto &k : shifted)
        if (k.qtKey == QtKey)
            return k.vk;
    return 0;
}

void ShortcutToHotkey(quint16 Shortcut, int &Modifiers, int &VirtualKey)
{
    // Reset first, so no bits from the caller's earlier value remain.
    Modifiers = 0;
    if (Shortcut & scCtrl)
        Modifiers |= int(platform::MOD_CONTROL);
    if (Shortcut & scAlt)
        Modifiers |= int(platform::MOD_ALT);
    if (Shortcut & scShift)
        Modifiers |= int(platform::MOD_SHIFT);
    // The modifier bits are dropped; only the low byte is the key.
    VirtualKey = Shortcut & 0xFF;
}

quint16 HotkeyToShortcut(int Modifiers, int VirtualKey)
{
    // Masking keeps a key above 0xFF from setting modifier bits. For Ctrl and Shift flags with
    // 0x5A the result is 0x605A.
    quint16 s = quint16(VirtualKey & 0xFF);
    if (Modifiers & int(platform::MOD_CONTROL))
        s |= scCtrl;
    if (Modifiers & int(platform::MOD_ALT))
        s |= scAlt;
    if (Modifiers & int(platform::MOD_SHIFT))
        s |= scShift;
    return s;
}

void ConvertOlderHotkeyForm(int &Modifiers, int &VirtualKey)
{
    // Keys of 0xFF or less are already in the current form.
    if (VirtualKey <= 0xFF)
        return;
    // Copied before ShortcutToHotkey overwrites VirtualKey through its reference. For 0x605A the
    // key becomes 0x5A and the derived flags are Ctrl and Shift.
    const quint16 shortcut = quint16(VirtualKey);
    int derived = 0;
    ShortcutToHotkey(shortcut, derived, VirtualKey);
    // Stored modifiers win over those taken from the old code.
    if (Modifiers == 0)
        Modifiers = derived;
}

QString HotkeyComboText(int Modifiers, int VirtualKey)
{
    // Modifiers 0 with key 65 give "0:65"; two combinations match only when their texts are equal.
    return QStringLiteral("%1:%2").arg(Modifiers).arg(VirtualKey);
}
