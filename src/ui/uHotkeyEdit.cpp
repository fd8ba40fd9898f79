#include "uHotkeyEdit.h"

#include "uShortcut.h"

#include "platform/x11/x11_keys.h"

#include <QKeyEvent>

THotkeyEdit::THotkeyEdit(QWidget *Parent) : QLineEdit(Parent)
{
    setReadOnly(true); // text comes from key presses only
    setContextMenuPolicy(Qt::NoContextMenu);
}

void THotkeyEdit::SetHotKey(quint16 Code)
{
    FHotKey = Code & 0xFF ? Code : 0;
    setText(ShortcutToText(FHotKey));
}

void THotkeyEdit::keyPressEvent(QKeyEvent *Event)
{
    const int key = Event->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    const Qt::KeyboardModifiers mods = Event->modifiers();
    // Enter and Esc alone belong to the dialog: OK and Cancel.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
        && (mods & ~Qt::KeypadModifier) == Qt::NoModifier) {
        Event->ignore();
        return;
    }
    quint16 code = 0;
    if (mods & Qt::ShiftModifier)
        code |= scShift;
    if (mods & Qt::ControlModifier)
        code |= scCtrl;
    if (mods & Qt::AltModifier)
        code |= scAlt;
    int vk = QtKeyToVirtualKey(key);
    // Shift turns keys into others ("!" for 1, ":" for ;); the key is what
    // counts: the one the keyboard's layout has there, or on a US keyboard.
    if (mods & Qt::ShiftModifier) {
        if (const quint32 unshifted = platform::x11::unshiftedVirtualKeyOfKeycode(Event->nativeScanCode()))
            vk = int(unshifted);
        else if (const int us = UsShiftedKeyToVirtualKey(key))
            vk = us;
        else if (vk == 0 && Event->nativeVirtualKey() >= 'a' && Event->nativeVirtualKey() <= 'z')
            vk = int(Event->nativeVirtualKey() - 'a' + 'A');
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && code == 0) {
        SetHotKey(0);
    } else if (vk == 0) {
        // A modifier alone shows what is held so far.
        setText(ShortcutModifierPrefix(code));
        Event->accept();
        return;
    } else if (FRequireModifier && (code & (scCtrl | scAlt | scShift)) == 0) {
        SetHotKey(0);
    } else {
        SetHotKey(quint16(code | vk));
    }
    Event->accept();
    if (OnChange)
        OnChange();
}

void THotkeyEdit::keyReleaseEvent(QKeyEvent *Event)
{
    // Modifiers let go without a key: the field shows its hotkey again.
    Qt::KeyboardModifiers held = Event->modifiers();
    if (Event->key() == Qt::Key_Shift)
        held &= ~Qt::ShiftModifier;
    else if (Event->key() == Qt::Key_Control)
        held &= ~Qt::ControlModifier;
    else if (Event->key() == Qt::Key_Alt)
        held &= ~Qt::AltModifier;
    if (!(held & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) && text() != ShortcutToText(FHotKey))
        setText(ShortcutToText(FHotKey));
    QLineEdit::keyReleaseEvent(Event);
}
