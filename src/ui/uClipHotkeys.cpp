/*
 * Registers global hotkeys for the program and the clips and acts on them when pressed. A
 * THotkeyManager holds the registrations and routes each press to HandleHotkey, which tells a clip
 * hotkey (ids from ClipHotkeyIdBase up), the minimize/restore hotkey and the fixed paste-newest
 * hotkey apart. RegisterClipHotkeys rebuilds everything: it drops all registrations, registers the
 * program's own hotkeys first, then gives each combination to the first clip by id that claims it,
 * clearing the stored hotkey of any clip that loses. A clip hotkey copies its clip to the
 * clipboard and starts a paste into the target window.
 */
#include "uClipHotkeys.h"

#include "uData.h"
#include "uHotkeyEdit.h"
#include "uHotkeys.h"
#include "uMain.h"
#include "uSettings.h"
#include "uShortcut.h"
#include "uSqlite.h"
#include "uUtils.h"

#include "platform/hotkeys.h"
#include "translation.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSet>

using namespace platform;

int ClipIdToHotkeyId(qint64 ClipId)
{
    // A clip's hotkey id is its clip id plus ClipHotkeyIdBase; e.g. clip 5 gets ClipHotkeyIdBase +
    // 5.
    return int(ClipId + ClipHotkeyIdBase);
}

qint64 HotkeyIdToClipId(int HotkeyId)
{
    // The inverse of ClipIdToHotkeyId; ids below the base are not clip hotkeys and give 0, which
    // callers treat as no clip.
    return HotkeyId >= ClipHotkeyIdBase ? qint64(HotkeyId) - ClipHotkeyIdBase : 0;
}

TClipHotkeys::TClipHotkeys(TfrmMain &Main, TdmData &Data, GlobalHotkeys &Hotkeys)
    : FMain(Main), FData(Data)
{
    FHotkeys = new THotkeyManager(&Main, Hotkeys);
    FHotkeys->FOnHotkey = [this](QObject *Sender, int HotkeyId) { HandleHotkey(Sender, HotkeyId); };
}

bool TClipHotkeys::MinimizeRestoreCombo(int &Modifiers, int &VirtualKey) const
{
    const TfrmSettings *settings = FMain.SettingsForm();
    // No settings form, or the option off: no combination, and the caller registers nothing for
    // it.
    if (!settings || !settings->chUseHotkeyToMinimizeAndRestoreProgram->isChecked())
        return false;
    ShortcutToHotkey(settings->HotKeyToMinimizeAndRestore->HotKey(), Modifiers, VirtualKey);
    return true;
}

void TClipHotkeys::RegisterMinimizeRestoreHotkey()
{
    if (!FHotkeys)
        return;
    // The paste-newest hotkey is registered here as well, so each path that re-registers the
    // minimize/restore hotkey also brings it back.
    FHotkeys->RegisterHotkey(PasteNewestHotkeyId, int(MOD_CONTROL), int(VK_OEM_3));
    // Dropped first so a changed combination replaces the old one; when the new one is empty or
    // refused, none stays registered.
    FHotkeys->UnregisterHotkey(MinimizeRestoreHotkeyId);
    int m = 0;
    int k = 0;
    if (!MinimizeRestoreCombo(m, k) || m == 0 || k == 0) {
        // Forgetting the warned combination lets a later failure of it warn again.
        FWarnedCombo.clear();
        return;
    }
    if (FHotkeys->RegisterHotkey(MinimizeRestoreHotkeyId, m, k)) {
        FWarnedCombo.clear();
        return;
    }
    // Every list rebuild registers again; while another program holds the
    // combination one warning is enough.
    const QString combo = HotkeyComboText(m, k);
    if (combo == FWarnedCombo)
        return;
    FWarnedCombo = combo;
    QMessageBox::warning(&FMain, QString::fromLatin1(ApplicationTitle),
                         TranslateText(QStringLiteral("Unable to register the minimize/restore hotkey because it is "
                                                      "already used by another application.")),
                         QMessageBox::Ok);
}

void TClipHotkeys::RegisterClipHotkeys()
{
    if (!FHotkeys)
        return;
    FHotkeys->UnregisterAll();
    RegisterMinimizeRestoreHotkey();

    // Combinations the program holds itself; a clip asking for one of them loses its hotkey.
    QSet<QString> taken{HotkeyComboText(int(MOD_CONTROL), int(VK_OEM_3))};
    int m = 0;
    int k = 0;
    if (MinimizeRestoreCombo(m, k) && m != 0 && k != 0)
        taken.insert(HotkeyComboText(m, k));

    // With no open database only the program's own hotkeys are registered.
    if (!FData.FDConnection.isOpen())
        return;
    struct TClipCombo {
        qint64 Id;
        int Modifiers;
        int VirtualKey;
    };
    // Read first: the loop below writes to the rows it reads.
    QList<TClipCombo> clips;
    TSqliteQuery q(FData.FDConnection,
                   QStringLiteral("SELECT id, hotkey_mods, hotkey_vk FROM items WHERE hotkey_vk IS NOT NULL AND "
                                  "hotkey_mods IS NOT NULL ORDER BY id"));
    for (q.open(); !q.eof(); q.next())
        clips.append({q.field("id").asInt64(), int(q.field("hotkey_mods").asInt64()),
                      int(q.field("hotkey_vk").asInt64())});

    for (TClipCombo c : clips) {
        // A key of 256 or more is in the older 16-bit shortcut form: it is converted and saved
        // back with text from the old code, so later rebuilds find the new form.
        if (c.VirtualKey >= 256) {
            const quint16 older = quint16(c.VirtualKey);
            ConvertOlderHotkeyForm(c.Modifiers, c.VirtualKey);
            FData.SetClipHotkey(c.Id, c.Modifiers, c.VirtualKey, ShortcutToText(older));
        }
        if (c.Modifiers == 0 || c.VirtualKey == 0)
            continue;
        const QString combo = HotkeyComboText(c.Modifiers, c.VirtualKey);
        // Rows come ordered by id, so when clips share a combination the lowest id keeps it; a
        // clip that loses, or that the system refuses, has its stored hotkey cleared.
        if (!taken.contains(combo) && FHotkeys->RegisterHotkey(ClipIdToHotkeyId(c.Id), c.Modifiers, c.VirtualKey))
            taken.insert(combo);
        else
            FData.SetClipHotkey(c.Id, 0, 0, QString());
    }
}

void TClipHotkeys::HandleHotkey(QObject *, int HotkeyId)
{
    // Clip hotkeys are checked first, since every clip hotkey id lies at or above the base.
    if (HotkeyId >= ClipHotkeyIdBase) {
        const qint64 clipId = HotkeyIdToClipId(HotkeyId);
        if (clipId != 0)
            PasteClip(clipId);
    } else if (HotkeyId == MinimizeRestoreHotkeyId) {
        if (FMain.isMinimized()) {
            FMain.RestoreAndActivate();
        } else {
            FMain.showMinimized();
        }
    } else if (HotkeyId == PasteNewestHotkeyId) {
        const qint64 clipId = FMain.NewestClipId();
        if (clipId != 0)
            PasteClip(clipId);
    }
}

void TClipHotkeys::PasteClip(qint64 ClipId)
{
    // The target is taken before the clip is copied; when copying fails nothing is pasted.
    const WindowHandle target = FMain.FindPasteTarget();
    if (!FMain.CopyClipToClipboard(ClipId))
        return;
    // No target, or the program's own window, is passed as 0 so the paste goes to the main window.
    const bool toMain = target == 0 || target == WindowHandle(FMain.winId());
    FMain.StartPendingPaste(toMain ? 0 : target, true);
}
