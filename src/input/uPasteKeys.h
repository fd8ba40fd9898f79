#pragma once

// Which keys paste in a window. Most programs paste the clipboard with
// Ctrl+V, but a terminal hands Ctrl+V to the program running in it and
// pastes with Ctrl+Shift+V, or with Shift+Insert from the primary selection.
// The window's class (WM_CLASS on X11) names the program: a table here knows
// the common terminals, and the "[paste]" section of settings.ini may name
// the keys for any class:
//
//   [paste]
//   xterm = shift+insert
//   Emacs = ctrl+v

#include "platform/desktop_input.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class TPasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

// The key events that type the keys, in order.
QList<platform::KeyInput> PasteKeyInputs(TPasteKeys Keys);

// Whether the clip must be on the primary selection as well: Shift+Insert
// pastes from it in every terminal that takes the key.
bool PasteKeysReadPrimary(TPasteKeys Keys);

// The keys as settings.ini writes them: "ctrl+v", "ctrl+shift+v",
// "shift+insert". Reading ignores letter case, blanks and the order of the
// modifiers; no value for anything else.
QString PasteKeysName(TPasteKeys Keys);
std::optional<TPasteKeys> PasteKeysFromName(const QString &Name);

// The keys for the windows of one class (an instance or a class name).
struct TPasteKeyRule {
    QString WindowClass;
    TPasteKeys Keys = TPasteKeys::CtrlV;
    friend bool operator==(const TPasteKeyRule &, const TPasteKeyRule &) = default;
};

// What the program knows without being told.
const QList<TPasteKeyRule> &BuiltinPasteKeyRules();

// The "[paste]" section of the settings file, a rule a line in file order.
// A line that is not "class = keys" with keys as PasteKeysFromName reads
// them, or that names a class again, is left out and said in Problems, one
// line each.
QList<TPasteKeyRule> ReadPasteKeyRules(const QString &SettingsFile, QStringList *Problems = nullptr);

// The keys for a window: the first of the user's rules whose class is the
// window's instance or class name (letter case ignored), else the first
// built-in one, else Ctrl+V (also for a window whose class is not known).
TPasteKeys PasteKeysForWindow(const platform::WindowClass &Class, const QList<TPasteKeyRule> &UserRules);
