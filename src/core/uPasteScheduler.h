#pragma once

// The paste into another program's window: the clip is already on the
// clipboard; the program's window (when it has one) steps aside, and 150 ms
// later the target is brought to the front and gets Ctrl+V, or the keys that
// paste in its program (a terminal's; uPasteKeys.h), or, for a file list and
// a file manager's folder window, a copy of the files.

#include "uPasteKeys.h"

#include "platform/desktop_input.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QTimer;

namespace platform {
class Clipboard;
class Shell;
}

class TPasteScheduler : public QObject {
public:
    TPasteScheduler(QObject *Parent, platform::Clipboard &Clipboard, platform::DesktopInput &Input,
                    platform::Shell &Shell);

    // The program's window, for a front end that has one.
    struct TWindow {
        // As the desktop names it; 0 when it has none.
        std::function<platform::WindowHandle()> Handle;
        // Minimises it when it is shown.
        std::function<void()> StepAside;
        // Whether it has the keyboard focus, for a desktop that does not
        // say which window has it.
        std::function<bool()> HasFocus;
    };
    void SetWindow(TWindow Window) { FWindow = std::move(Window); }
    // settings.ini, whose "[paste]" section names the keys for window
    // classes; it is read at each paste, a bad line told once on stderr.
    void SetSettingsFile(const QString &File) { FSettingsFile = File; }

    // Arms the paste into Target (0: the foreground window when it fires),
    // minimising the main window first when asked. A second call before it
    // fires replaces the target and starts the interval again.
    void StartPendingPaste(platform::WindowHandle Target, bool MinimizeFirst);
    // The timer's tick: the paste itself.
    void PasteTimerTimer();
    // Where a hotkey's paste goes: the foreground window, or when that is the
    // main window, the nearest visible, not minimised window above it; 0 when
    // there is none.
    platform::WindowHandle FindPasteTarget();

    // The keys that paste into the window (Ctrl+V for 0 or a gone one).
    TPasteKeys PasteKeysOf(platform::WindowHandle Target);

    QString ExplorerFolderOfWindow(platform::WindowHandle Wnd);
    bool CopyFilesToFolder(const QStringList &Paths, const QString &Folder);
    // Each non-blank path followed by a NUL, then one more NUL.
    static QString JoinPathsForShell(const QStringList &Paths);

    // Whether a paste can type the keys at all; where it cannot, the clip
    // waits on the clipboard for the user's own Ctrl+V.
    bool CanType() const { return FInput.sendsKeys(); }
    // What the user is told then (in English for the command line).
    static QString PasteByHandText(bool Translated = true);

    // The main window as the desktop names it; 0 when there is none.
    platform::WindowHandle MainWindowHandle() const;
    bool MainWindowInFront() const;

    QTimer *FPasteTimer = nullptr;
    platform::WindowHandle FPendingPasteTarget = 0;

private:
    TWindow FWindow;
    QString FSettingsFile;
    platform::Clipboard &FClipboard;
    platform::DesktopInput &FInput;
    platform::Shell &FShell;
};
