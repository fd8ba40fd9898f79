#pragma once

// Synthesised keys on Wayland, through a virtual keyboard of our own
// (zwp_virtual_keyboard_v1) on a connection of its own. On sway its keys
// carry only the modifiers it presses itself: what the user holds on the
// real keyboard does not mix in.
//
// A Wayland client can neither read the keyboard's state nor see other
// programs' windows, so the questions about them have no answer here: no key
// is held, there is no foreground window, and nothing is done to a window.

#include "platform/desktop_input.h"

#include <QByteArray>

#include <memory>

namespace platform {

class WaylandInput : public DesktopInput {
public:
    // Connects to the compositor (empty: $WAYLAND_DISPLAY, which may be a
    // socket's absolute path) and, where it offers the protocol, creates the
    // virtual keyboard with a US keyboard's map.
    explicit WaylandInput(const QByteArray &displayName = {});
    ~WaylandInput() override;
    WaylandInput(const WaylandInput &) = delete;
    WaylandInput &operator=(const WaylandInput &) = delete;

    // False when there was no compositor to connect to, or it has gone or
    // closed the connection since; nothing is sent then.
    bool isConnected() const;
    // Connected, and the compositor took the virtual keyboard and its map.
    bool offersVirtualKeyboard() const;

    // Always false: the keyboard's state is the compositor's alone.
    bool isKeyHeld(quint32 virtualKey) override;
    // Where the compositor offers the virtual keyboard.
    bool sendsKeys() override { return offersVirtualKeyboard(); }
    // Answers once the compositor has handled the keys, or after a bounded
    // wait when it does not answer. A newly made keyboard loses the keys
    // sent in its first moments, so the first call after the constructor may
    // wait out what is left of that settling time.
    void sendInput(const QList<KeyInput> &inputs) override;
    WindowHandle foregroundWindow() override;
    bool isWindow(WindowHandle window) override;
    bool isWindowVisible(WindowHandle window) override;
    bool isIconic(WindowHandle window) override;
    WindowHandle windowAbove(WindowHandle window) override;
    void restoreWindow(WindowHandle window) override;
    void bringToFront(WindowHandle window) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
