#pragma once

// The program's hotkeys: id 1 minimises or restores the main window (from
// the settings), id 2 (Ctrl with the grave-accent key) pastes the newest
// clip, and clip id + 1000 pastes that clip. Every registration is rebuilt
// from the settings and the clips' stored combinations.

#include <QString>

#include <functional>

class QObject;
class THistory;
class THotkeyManager;

namespace platform {
class GlobalHotkeys;
}

inline constexpr int MinimizeRestoreHotkeyId = 1;
inline constexpr int PasteNewestHotkeyId = 2;
inline constexpr int ClipHotkeyIdBase = 1000;

int ClipIdToHotkeyId(qint64 ClipId);
// 0 for ids below 1000.
qint64 HotkeyIdToClipId(int HotkeyId);

class TClipHotkeys {
public:
    TClipHotkeys(THistory &History, platform::GlobalHotkeys &Hotkeys);

    // The minimize/restore hotkey was pressed.
    std::function<void()> OnMinimizeRestore;
    // Another program holds the minimize/restore combination (said once
    // until it changes or registers).
    std::function<void(const QString &Text)> OnWarn;

    void HandleHotkey(QObject *Sender, int HotkeyId);
    // Ids 2 and 1; warns when another program holds the minimize/restore
    // combination, once until the combination changes or registers.
    void RegisterMinimizeRestoreHotkey();
    // Leaves registered exactly what unregistering everything and then
    // registering ids 2 and 1 and the clips' hotkeys would, asking the
    // desktop only for what changed. A clip whose combination is taken (by a
    // clip of lower id, by ids 2 and 1, or by another program) loses it in
    // the database.
    void RegisterClipHotkeys();
    // After the user applies the settings, a refused combination is told again.
    void ForgetMinimizeRestoreWarning() { FWarnedCombo.clear(); }
    // Whether the desktop lets the program take keys at all; where it does
    // not, nothing is registered and nothing is warned about, and the
    // compositor's key bindings run the command line instead.
    bool Available() const { return FAvailable; }
    // What the user is told about binding keys there.
    static QString CompositorKeysText(const QString &Command);

    THotkeyManager *FHotkeys = nullptr;

private:
    // The enabled minimize/restore combination of the settings dialog.
    bool MinimizeRestoreCombo(int &Modifiers, int &VirtualKey) const;
    void WarnMinimizeRestoreRefused(int Modifiers, int VirtualKey);
    void PasteClip(qint64 ClipId);

    THistory &FHistory;
    bool FAvailable = true;
    QString FWarnedCombo; // the refused combination already warned about
};
