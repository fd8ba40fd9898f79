#include "uClipHotkeys.h"

#include "uData.h"
#include "uHistory.h"
#include "uHotkeys.h"
#include "uPasteScheduler.h"
#include "uShortcut.h"
#include "uSqlite.h"
#include "uUtils.h"

#include "platform/hotkeys.h"
#include "translation.h"

#include <QHash>
#include <QSet>

using namespace platform;

int ClipIdToHotkeyId(qint64 ClipId)
{
    return int(ClipId + ClipHotkeyIdBase);
}

qint64 HotkeyIdToClipId(int HotkeyId)
{
    return HotkeyId >= ClipHotkeyIdBase ? qint64(HotkeyId) - ClipHotkeyIdBase : 0;
}

TClipHotkeys::TClipHotkeys(THistory &History, GlobalHotkeys &Hotkeys)
    : FHistory(History), FAvailable(Hotkeys.available())
{
    FHotkeys = new THotkeyManager(&History, Hotkeys);
    FHotkeys->FOnHotkey = [this](QObject *Sender, int HotkeyId) { HandleHotkey(Sender, HotkeyId); };
}

bool TClipHotkeys::MinimizeRestoreCombo(int &Modifiers, int &VirtualKey) const
{
    const THistory::TOptions &options = FHistory.Options();
    if (!options.MinimizeRestoreHotkey)
        return false;
    ShortcutToHotkey(options.MinimizeRestoreShortcut, Modifiers, VirtualKey);
    return true;
}

QString TClipHotkeys::CompositorKeysText(const QString &Command)
{
    return TranslateText(QStringLiteral("This desktop lets no program take a key for itself. Bind a key in your compositor's settings to run this command instead:"))
        + QStringLiteral("\n\n%1\n\n(sway, i3: bindsym <keys> exec %1; Hyprland: bind = <keys>, exec, %1)").arg(Command);
}

void TClipHotkeys::RegisterMinimizeRestoreHotkey()
{
    if (!FHotkeys || !FAvailable)
        return;
    FHotkeys->RegisterHotkey(PasteNewestHotkeyId, int(MOD_CONTROL), int(VK_OEM_3));
    FHotkeys->UnregisterHotkey(MinimizeRestoreHotkeyId);
    int m = 0;
    int k = 0;
    if (!MinimizeRestoreCombo(m, k) || m == 0 || k == 0) {
        FWarnedCombo.clear();
        return;
    }
    if (FHotkeys->RegisterHotkey(MinimizeRestoreHotkeyId, m, k))
        FWarnedCombo.clear();
    else
        WarnMinimizeRestoreRefused(m, k);
}

void TClipHotkeys::WarnMinimizeRestoreRefused(int Modifiers, int VirtualKey)
{
    // Every list refresh tries again; while another program holds the
    // combination one warning is enough.
    const QString combo = HotkeyComboText(Modifiers, VirtualKey);
    if (combo == FWarnedCombo)
        return;
    FWarnedCombo = combo;
    if (OnWarn)
        OnWarn(TranslateText(QStringLiteral("Unable to register the minimize/restore hotkey because it is "
                                            "already used by another application.")));
}

void TClipHotkeys::RegisterClipHotkeys()
{
    if (!FHotkeys || !FAvailable)
        return;
    // What a rebuild from nothing registers, in its order: id 2, id 1 when
    // enabled, then the clips by id.
    struct TWanted {
        int HotkeyId;
        int Modifiers;
        int VirtualKey;
    };
    QList<TWanted> wanted{{PasteNewestHotkeyId, int(MOD_CONTROL), int(VK_OEM_3)}};
    int m = 0;
    int k = 0;
    if (MinimizeRestoreCombo(m, k) && m != 0 && k != 0)
        wanted.append({MinimizeRestoreHotkeyId, m, k});
    else
        FWarnedCombo.clear();
    if (FHistory.Data().FDConnection.isOpen()) {
        // Read first: the loop below writes to the rows it reads. The
        // partial index on the clips with a hotkey keeps this off the table.
        QList<TWanted> clips;
        TSqliteQuery q(FHistory.Data().FDConnection,
                       QStringLiteral("SELECT id, hotkey_mods, hotkey_vk FROM items WHERE hotkey_vk IS NOT NULL AND "
                                      "hotkey_mods IS NOT NULL ORDER BY id"));
        for (q.open(); !q.eof(); q.next())
            clips.append({ClipIdToHotkeyId(q.field("id").asInt64()), int(q.field("hotkey_mods").asInt64()),
                          int(q.field("hotkey_vk").asInt64())});
        for (TWanted c : clips) {
            if (c.VirtualKey >= 256) {
                const quint16 older = quint16(c.VirtualKey);
                ConvertOlderHotkeyForm(c.Modifiers, c.VirtualKey);
                FHistory.Data().SetClipHotkey(HotkeyIdToClipId(c.HotkeyId), c.Modifiers, c.VirtualKey, ShortcutToText(older));
            }
            if (c.Modifiers != 0 && c.VirtualKey != 0)
                wanted.append(c);
        }
    }
    const auto comboOf = [](const TWanted &w) {
        return THotkeyManager::MakeHotkeyCombo(quint32(w.Modifiers), quint32(w.VirtualKey));
    };

    // Only what changed is asked of the desktop: a registration is let go
    // when its id is no longer wanted, wants another combination, or its
    // combination goes to an id before it.
    QHash<quint32, int> firstClaim;
    QHash<int, quint32> wantedCombo;
    for (const TWanted &w : wanted) {
        firstClaim.insert(comboOf(w), firstClaim.value(comboOf(w), w.HotkeyId));
        wantedCombo.insert(w.HotkeyId, comboOf(w));
    }
    const QMap<int, quint32> held = FHotkeys->HotkeyCombos();
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (wantedCombo.value(it.key(), 0) != it.value() || firstClaim.value(it.value()) != it.key())
            FHotkeys->UnregisterHotkey(it.key());

    // Then, in the rebuild's order, whatever is not held yet. The fixed
    // hotkeys claim their combinations even when refused; a clip that finds
    // its combination taken, here or by another program, loses it.
    QSet<quint32> taken;
    for (const TWanted &w : wanted) {
        const quint32 combo = comboOf(w);
        const bool fixed = w.HotkeyId < ClipHotkeyIdBase;
        bool registered = FHotkeys->HotkeyCombos().contains(w.HotkeyId);
        if (!registered && !taken.contains(combo))
            registered = FHotkeys->RegisterHotkey(w.HotkeyId, w.Modifiers, w.VirtualKey);
        if (registered || fixed)
            taken.insert(combo);
        if (!registered && !fixed)
            FHistory.Data().SetClipHotkey(HotkeyIdToClipId(w.HotkeyId), 0, 0, QString());
        if (w.HotkeyId == MinimizeRestoreHotkeyId) {
            if (registered)
                FWarnedCombo.clear();
            else
                WarnMinimizeRestoreRefused(w.Modifiers, w.VirtualKey);
        }
    }
}

void TClipHotkeys::HandleHotkey(QObject *, int HotkeyId)
{
    if (HotkeyId >= ClipHotkeyIdBase) {
        const qint64 clipId = HotkeyIdToClipId(HotkeyId);
        if (clipId != 0)
            PasteClip(clipId);
    } else if (HotkeyId == MinimizeRestoreHotkeyId) {
        if (OnMinimizeRestore)
            OnMinimizeRestore();
    } else if (HotkeyId == PasteNewestHotkeyId) {
        const qint64 clipId = FHistory.NewestClipId();
        if (clipId != 0)
            PasteClip(clipId);
    }
}

void TClipHotkeys::PasteClip(qint64 ClipId)
{
    FHistory.PasteClip(ClipId);
}
