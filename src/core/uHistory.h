#pragma once

// The clipboard history without a window: the open category, the watching
// of the clipboard and the arrival of its copies, the automatic removal of
// old clips, the clip commands, and what the program puts on the clipboard.
// Every front end (the main window, the command server) works through it,
// so that a command does the same whoever gives it; it tells them when the
// clips changed.

#include "uMarkupText.h"

#include <QObject>
#include <QString>

#include <functional>

class TClipArrival;
class TClipHotkeys;
class TClipWatcher;
class TPasteScheduler;
class TdmData;
class TSqliteQuery;
struct TCapturedClip;

namespace platform {
class Clipboard;
class DesktopInput;
class GlobalHotkeys;
class Shell;
}

// The services of the desktop the history works through.
struct THistoryServices {
    platform::Clipboard &Clipboard;
    platform::DesktopInput &Input;
    platform::Shell &Shell;
    platform::GlobalHotkeys &Hotkeys;
};

// The plain text of a stored clip: the first of text, files and, for a clip
// whose text comes from its markup (TakesTextFromMarkup), the words of its
// markup, that is not empty (the query stands on the clip's row, read with
// every column). Whole is false when the markup was read only in part.
TMarkupText ClipPlainText(TdmData &Data, const TSqliteQuery &Row);
QString GetClipPlainText(TdmData &Data, const TSqliteQuery &Row);
// The same without a copy of a stored text, valid only while the query
// stands on the row (see TSqliteField::asTextView): for looking at a long
// text, not for keeping it.
QString PeekClipPlainText(TdmData &Data, const TSqliteQuery &Row);

class THistory : public QObject {
public:
    THistory(TdmData &Data, THistoryServices Services, QObject *Parent = nullptr);
    ~THistory() override;

    TdmData &Data() const { return FData; }

    // What the settings say about the history.
    struct TOptions {
        bool Recording = true;
        bool AutomaticallyRemoveOldClips = false;
        int KeepOnlyLastClips = 0;
        bool PasteAsPlainText = false;
        QString SettingsFile; // settings.ini, for the size cap and the paste keys
        // The minimize/restore hotkey: whether it is used, and its shortcut.
        bool MinimizeRestoreHotkey = false;
        quint16 MinimizeRestoreShortcut = 0;
    };
    void SetOptions(const TOptions &Options);
    const TOptions &Options() const { return FOptions; }

    // --- The open category ---
    // Opens the default category; answers why it would not open (the
    // program still runs and keeps its copies in memory), empty when it did.
    QString OpenDefaultCategory();
    // A category database was opened: copies that waited for one go into it.
    void CategoryOpened();
    // The category whose database is open (the default one right after
    // the start).
    QString OpenCategory() const;
    // Each opens the category it ends on and tells OnChanged. When a step
    // fails, the category open before (else the default one) is opened
    // again and the error raised (platform::Error, translated).
    void SwitchCategory(const QString &Name);
    // A half made file (a full disk) is taken away again.
    void CreateCategory(const QString &Name);
    // Deletes the category's files; when it is open, the default category
    // is opened first.
    void RemoveCategory(const QString &Name);
    void RenameCategory(const QString &OldName, const QString &NewName);
    // When another program has deleted, moved or replaced the open
    // category's file, opens it again; answers whether it did.
    bool ReopenIfFileMoved();

    // --- Copies ---
    TClipWatcher *Watcher() const { return FWatcher; }
    TClipArrival *Arrival() const { return FArrival; }
    void HandleNewClip(const TCapturedClip &Clip);
    // The line the user sees while copies are not stored; empty when they are.
    QString NotStoredText() const;

    // --- Clip commands; each tells the front ends through OnChanged ---
    qint64 NewestClipId() const;
    bool ClipExists(qint64 Id) const;
    // An empty text clip, newest; its id.
    qint64 AddEmptyTextClip();
    void DeleteClip(qint64 Id);
    void ClearAll();
    // Answers whether the clip exists.
    bool PinClip(qint64 Id, bool Pinned);
    bool IsPinned(qint64 Id) const;
    void MoveClipUp(qint64 Id);
    void MoveClipDown(qint64 Id);
    void RenameClip(qint64 Id, const QString &Name);
    void SetClipHotkey(qint64 Id, int Modifiers, int VirtualKey, const QString &Text);
    // The clip stored as edited, as a text clip.
    void EditClipText(qint64 Id, const QString &Text);

    // --- Pasting and hotkeys ---
    TPasteScheduler *Paste() const { return FPaste; }
    TClipHotkeys *Hotkeys() const { return FHotkeys; }
    // Puts the clip on the clipboard and pastes it into the window the user
    // works in (the one under the program's own window when that is in
    // front); answers whether the clip got there. The program's window
    // steps aside first, as for a hotkey, or (OnlyFromFront) only when it
    // is in front. Where nothing can type, the clip only goes onto the
    // clipboard (TPasteScheduler::CanType).
    bool PasteClip(qint64 Id, bool OnlyFromFront = false);

    // --- The clipboard ---
    // The clip onto the clipboard, as the program's own write (not
    // recorded again); answers whether it got there.
    bool CopyClipToClipboard(qint64 Id);
    // A clip about to be deleted (0: every clip of the category) leaves the
    // clipboard when the program put it there and it is still there.
    void TakeDeletedClipOffClipboard(qint64 Id);

    // The clips changed (a copy stored, a command): the front ends show it.
    std::function<void()> OnChanged;
    // Something for the user in a box; Problem for a warning.
    std::function<void(const QString &Text, bool Problem)> OnTell;
    // NotStoredText changed.
    std::function<void()> OnNotStoredChanged;
    // A category's file was opened (the sharing attaches to it), and the
    // open one is about to be cleared.
    std::function<void()> OnCategoryOpened;
    std::function<void()> OnBeforeClearAll;

private:
    void Changed();
    // After a failed step: opens Preferred, else the default category.
    void Recover(const QString &Preferred);

    TdmData &FData;
    platform::Clipboard &FClipboard;
    TPasteScheduler *FPaste = nullptr;
    TClipHotkeys *FHotkeys = nullptr;
    TOptions FOptions;
    TClipWatcher *FWatcher = nullptr;
    TClipArrival *FArrival = nullptr;
    // The clip the program last put on the clipboard, and its category's file.
    qint64 FClipOnClipboard = 0;
    QString FClipOnClipboardFile;
};
