/*
 * Carries out a paste into another window a fixed delay after it is armed. StartPendingPaste
 * records the target, lets the main window step aside when asked and restarts a single-shot timer,
 * whose tick runs PasteTimerTimer. That tick settles the target, copies a clipboard file list into
 * the target's folder when the shell names one, and otherwise picks the window's paste keys from
 * the settings file and sends them. The main window is reached only through the TWindow callbacks,
 * and the Clipboard, DesktopInput and Shell references are held for the scheduler's whole life.
 */
#include "uPasteScheduler.h"

#include "uClipboardUtils.h"
#include "uPaste.h"
#include "uUtils.h"
#include "translation.h"

#include "platform/clipboard.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

using namespace platform;

TPasteScheduler::TPasteScheduler(QObject *Parent, Clipboard &Clipboard, DesktopInput &Input, Shell &Shell)
    : QObject(Parent), FClipboard(Clipboard), FInput(Input), FShell(Shell)
{
    // A child of this object, so it is deleted with the scheduler and its lambda can never run on
    // a destroyed object.
    FPasteTimer = new QTimer(this);
    FPasteTimer->setSingleShot(true);
    FPasteTimer->setInterval(150);
    // The delay is part of what the user waits for: no coarse slack on top.
    FPasteTimer->setTimerType(Qt::PreciseTimer);
    connect(FPasteTimer, &QTimer::timeout, this, [this] { PasteTimerTimer(); });
}

WindowHandle TPasteScheduler::MainWindowHandle() const
{
    // An empty Handle callback means a front end with no window: 0.
    return FWindow.Handle ? FWindow.Handle() : 0;
}

void TPasteScheduler::StartPendingPaste(WindowHandle Target, bool MinimizeFirst)
{
    FPendingPasteTarget = Target;
    // Stopping first makes a second call restart the full interval instead of keeping the earlier
    // countdown.
    FPasteTimer->stop();
    // Stepping aside runs before the timer starts, so the interval counts from after the minimise.
    if (MinimizeFirst && FWindow.StepAside)
        FWindow.StepAside();
    FPasteTimer->start();
}

void TPasteScheduler::PasteTimerTimer()
{
    // Harmless on a timeout; it also cancels a pending tick when this is called directly.
    FPasteTimer->stop();
    WindowHandle target = FPendingPasteTarget;
    // Cleared so that a later tick with no new target falls back to the foreground window.
    FPendingPasteTarget = 0;
    // The stored window may have closed during the wait.
    if (target == 0 || !FInput.isWindow(target))
        target = FInput.foregroundWindow();

    const QString fileList = ReadClipboardFileList(FClipboard, this);
    if (!TrimBlanks(fileList).isEmpty()) {
        const QStringList paths = SplitNonEmptyLines(fileList);
        // Only a successful copy ends the paste; a window with no folder or a failed copy falls
        // through to the keys.
        if (!paths.isEmpty()) {
            const QString folder = ExplorerFolderOfWindow(target);
            if (!folder.isEmpty() && CopyFilesToFolder(paths, folder))
                return;
        }
    }
    const TPasteKeys keys = PasteKeysOf(target);
    // A terminal's Shift+Insert pastes the primary selection, not the
    // clipboard: the clip goes there too, at the cost of what the user had
    // selected last.
    if (PasteKeysReadPrimary(keys)) {
        const QString text = ReadClipboardText(FClipboard);
        if (!text.isEmpty())
            FClipboard.setPrimarySelectionText(text);
    }
    // The target can still be 0 when nothing is in front; the keys then go to whatever has the
    // input.
    if (target != 0 && FInput.isWindow(target))
        PasteToWindow(FInput, target, keys);
    else
        SendPasteKeys(FInput, keys);
}

TPasteKeys TPasteScheduler::PasteKeysOf(WindowHandle Target)
{
    // Ctrl+V without reading the settings file at all.
    if (Target == 0 || !FInput.isWindow(Target))
        return TPasteKeys::CtrlV;
    const WindowClass windowClass = FInput.windowClass(Target);
    if (windowClass.isEmpty())
        return TPasteKeys::CtrlV;
    QStringList problems;
    // Read at every paste, so edits to the file take effect at the next paste without a restart.
    const QList<TPasteKeyRule> rules = ReadPasteKeyRules(FSettingsFile, &problems);
    for (const QString &problem : problems)
        SayOnceOnStderr(problem);
    return PasteKeysForWindow(windowClass, rules);
}

QString TPasteScheduler::PasteByHandText(bool Translated)
{
    return Translated ? TranslateText(QStringLiteral("The clip is on the clipboard: press Ctrl+V to paste it. This desktop lets no program type into another one."))
                      : QStringLiteral("The clip is on the clipboard: press Ctrl+V to paste it. This desktop lets no program type into another one.");
}

bool TPasteScheduler::MainWindowInFront() const
{
    const WindowHandle main = MainWindowHandle();
    const WindowHandle foreground = FInput.foregroundWindow();
    // Only when the desktop names no foreground window does the HasFocus callback decide; without
    // that callback the answer is false.
    if (foreground == 0 && FWindow.HasFocus)
        return FWindow.HasFocus();
    return main != 0 && foreground == main;
}

WindowHandle TPasteScheduler::FindPasteTarget()
{
    const WindowHandle main = MainWindowHandle();
    const WindowHandle foreground = FInput.foregroundWindow();
    // When there is no main window, or something else is in front, that window is the target, even
    // when it is 0.
    if (main == 0 || foreground != main)
        return foreground;
    // Walks up the stack from the main window and takes the first window that is visible and not
    // minimised.
    for (WindowHandle w = FInput.windowAbove(main); w != 0; w = FInput.windowAbove(w))
        if (FInput.isWindowVisible(w) && !FInput.isIconic(w))
            return w;
    return 0;
}

QString TPasteScheduler::ExplorerFolderOfWindow(WindowHandle Wnd)
{
    if (Wnd == 0 || !FInput.isWindow(Wnd))
        return {};
    return FShell.folderOfWindow(Wnd);
}

bool TPasteScheduler::CopyFilesToFolder(const QStringList &Paths, const QString &Folder)
{
    // An empty list, a blank folder or a path that is not a directory copies nothing.
    if (Paths.isEmpty() || TrimBlanks(Folder).isEmpty() || !QFileInfo(Folder).isDir())
        return false;
    QString destination = Folder;
    if (!destination.endsWith(QLatin1Char('/')) && !destination.endsWith(QDir::separator()))
        destination += QDir::separator();
    // The destination is terminated like the source list: a NUL, then one more.
    destination += QChar(0);
    destination += QChar(0);
    bool aborted = false;
    // Success needs both a zero result and no abort reported through the out flag.
    return FShell.copyFiles(JoinPathsForShell(Paths), destination, aborted) == 0 && !aborted;
}

QString TPasteScheduler::JoinPathsForShell(const QStringList &Paths)
{
    QString joined;
    // For {"a", " ", "b"} this gives "a\0b\0\0"; a list of blanks gives only "\0".
    for (const QString &p : Paths) {
        if (TrimBlanks(p).isEmpty())
            continue;
        joined += p;
        joined += QChar(0);
    }
    joined += QChar(0);
    return joined;
}
