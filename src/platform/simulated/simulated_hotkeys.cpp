/*
 * Records hotkey registrations and refuses them the way a desktop would, by combination and by
 * (window, id) pair. A test marks combinations as taken by other programs, then calls press, which
 * looks up the live registration for the combination and posts a HotkeyEvent to its window. The
 * lookup in find compares packed combinations, so registrations and presses match whether or not
 * they carry MOD_NOREPEAT.
 */
#include "simulated_hotkeys.h"

#include <QCoreApplication>

namespace platform {

// Puts the virtual key in the high 16 bits and the modifiers, with MOD_NOREPEAT cleared, in the
// low 16 bits, so a combination gives the same value with or without the no-repeat bit.
quint32 SimulatedHotkeys::combo(quint32 modifiers, quint32 virtualKey)
{
    return (virtualKey << 16) | (modifiers & ~MOD_NOREPEAT & 0xFFFF);
}

bool SimulatedHotkeys::registerHotKey(QObject *window, int id, quint32 modifiers, quint32 virtualKey)
{
    // Counted before any check, so refused attempts count too.
    ++m_registerCalls;
    if (m_unavailable || !window || virtualKey == 0 || virtualKey > 0xFF || m_missingKeys.contains(virtualKey))
        return false;
    // The combination may not be held by another program or by any registration of this one, for
    // whatever window or id.
    if (m_takenByOthers.contains(combo(modifiers, virtualKey)) || find(modifiers, virtualKey))
        return false;
    // One window cannot use the same id twice, even for another key.
    for (const Registration &r : m_registrations)
        if (r.window == window && r.id == id)
            return false;
    m_registrations.append({window, id, modifiers, virtualKey});
    return true;
}

bool SimulatedHotkeys::unregisterHotKey(QObject *window, int id)
{
    for (qsizetype i = 0; i < m_registrations.size(); ++i) {
        if (m_registrations[i].window == window && m_registrations[i].id == id) {
            m_registrations.removeAt(i);
            return true;
        }
    }
    return false;
}

void SimulatedHotkeys::setTakenByOtherProgram(quint32 modifiers, quint32 virtualKey, bool taken)
{
    const quint32 c = combo(modifiers, virtualKey);
    // Removing before appending keeps at most one entry per combination, so one release undoes any
    // number of takes.
    m_takenByOthers.removeAll(c);
    if (taken)
        m_takenByOthers.append(c);
}

const SimulatedHotkeys::Registration *SimulatedHotkeys::find(quint32 modifiers, quint32 virtualKey) const
{
    const quint32 c = combo(modifiers, virtualKey);
    for (const Registration &r : m_registrations)
        if (r.window && combo(r.modifiers, r.virtualKey) == c)
            return &r;
    return nullptr;
}

bool SimulatedHotkeys::press(quint32 modifiers, quint32 virtualKey)
{
    const Registration *r = find(modifiers, virtualKey);
    if (!r)
        return false;
    // As the desktop reports it: the registered modifiers, no-repeat bit included.
    QCoreApplication::postEvent(r->window.data(), new HotkeyEvent(r->id, (r->modifiers & 0xFFFF) | (virtualKey << 16)));
    return true;
}

} // namespace platform
