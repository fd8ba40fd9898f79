/*
 * Types a paste into another program's window. PasteToWindow raises the target window.
 * SendPasteKeys then releases any modifier still held from a hotkey and polls until none is down
 * or the timeout passes. After a short pause it sends the events from PasteKeyInputs as one batch.
 * Every step goes through the DesktopInput passed in, and nothing is kept between calls.
 */
#include "uPaste.h"

#include <QElapsedTimer>
#include <QThread>

using namespace platform;

namespace {

// Room for a key-up for each of the five PasteModifierKeys, with spare; Count carries the total
// across calls.
constexpr int MaxReleaseInputs = 8;

bool AnyModifierHeld(DesktopInput &Input)
{
    for (quint32 key : PasteModifierKeys)
        if (Input.isKeyHeld(key))
            return true;
    return false;
}

} // namespace

void AddKeyUpIfPressed(DesktopInput &Input, quint32 Key, QList<KeyInput> &Inputs, int &Count)
{
    if (Count >= MaxReleaseInputs || !Input.isKeyHeld(Key))
        return;
    Inputs.append({Key, true});
    ++Count;
}

void ReleaseModifierKeys(DesktopInput &Input)
{
    QList<KeyInput> inputs;
    int count = 0;
    for (quint32 key : PasteModifierKeys)
        AddKeyUpIfPressed(Input, key, inputs, count);
    if (count > 0)
        Input.sendInput(inputs);
}

void WaitForModifiersReleased(DesktopInput &Input, int TimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!AnyModifierHeld(Input))
            return;
        // The sleep comes before the timeout check, so once a modifier is seen held there is at
        // least one 10 ms pause, even with TimeoutMs 0.
        QThread::msleep(10);
        if (clock.elapsed() >= TimeoutMs)
            return;
    }
}

void SendPasteKeys(DesktopInput &Input, TPasteKeys Keys)
{
    ReleaseModifierKeys(Input);
    WaitForModifiersReleased(Input, 300);
    QThread::msleep(20);
    Input.sendInput(PasteKeyInputs(Keys));
}

void SendCtrlV(DesktopInput &Input)
{
    SendPasteKeys(Input, TPasteKeys::CtrlV);
}

void PasteToWindow(DesktopInput &Input, WindowHandle Target, TPasteKeys Keys)
{
    // X11 has no per-thread input state to attach to, so the focus change is
    // the whole of the preparation.
    if (Target != 0 && Input.isWindow(Target)) {
        if (Input.isIconic(Target))
            Input.restoreWindow(Target);
        Input.bringToFront(Target);
        QThread::msleep(40);
    }
    SendPasteKeys(Input, Keys);
}
