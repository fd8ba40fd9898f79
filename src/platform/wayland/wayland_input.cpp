#include "platform/wayland/wayland_input.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// Keys sent in a new keyboard's first moments can be lost: where the seat had
// no keyboard before, a window takes keys only once it has bound the new one.
// On sway every key sent within 10 ms was often lost; the rest leaves room
// for a busy machine.
constexpr int kSettleMs = 150;

// The longest a call waits for the compositor to take or answer requests;
// one that stalls longer is given up on for this call, not for good.
constexpr int kAnswerWaitMs = 500;

// The compositor compiles the map; the names are those of a US keyboard on
// evdev, the codes our key events carry.
constexpr char kKeymap[] =
    "xkb_keymap {\n"
    "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
    "  xkb_types { include \"complete\" };\n"
    "  xkb_compat { include \"complete\" };\n"
    "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
    "};\n";

// The real modifiers of that map.
constexpr quint32 kShiftMask = 1;
constexpr quint32 kControlMask = 4;
constexpr quint32 kMod1Mask = 8; // Alt
constexpr quint32 kMod4Mask = 64; // Super

struct KeyEntry {
    quint32 virtualKey;
    quint32 evdevCode;
};

// The keys that type the same on every US map whatever the lock keys say.
// Lock keys and the keypad's digits are left out: this keyboard has no lock
// state of its own to make them do what the caller means.
constexpr KeyEntry kKeys[] = {
    {0x08, KEY_BACKSPACE},
    {0x09, KEY_TAB},
    {0x0D, KEY_ENTER},
    {0x10, KEY_LEFTSHIFT},
    {0x11, KEY_LEFTCTRL},
    {0x12, KEY_LEFTALT},
    {0x13, KEY_PAUSE},
    {0x1B, KEY_ESC},
    {0x20, KEY_SPACE},
    {0x21, KEY_PAGEUP},
    {0x22, KEY_PAGEDOWN},
    {0x23, KEY_END},
    {0x24, KEY_HOME},
    {0x25, KEY_LEFT},
    {0x26, KEY_UP},
    {0x27, KEY_RIGHT},
    {0x28, KEY_DOWN},
    {0x2C, KEY_SYSRQ},
    {0x2D, KEY_INSERT},
    {0x2E, KEY_DELETE},
    {0x30, KEY_0},
    {0x31, KEY_1},
    {0x32, KEY_2},
    {0x33, KEY_3},
    {0x34, KEY_4},
    {0x35, KEY_5},
    {0x36, KEY_6},
    {0x37, KEY_7},
    {0x38, KEY_8},
    {0x39, KEY_9},
    {0x41, KEY_A},
    {0x42, KEY_B},
    {0x43, KEY_C},
    {0x44, KEY_D},
    {0x45, KEY_E},
    {0x46, KEY_F},
    {0x47, KEY_G},
    {0x48, KEY_H},
    {0x49, KEY_I},
    {0x4A, KEY_J},
    {0x4B, KEY_K},
    {0x4C, KEY_L},
    {0x4D, KEY_M},
    {0x4E, KEY_N},
    {0x4F, KEY_O},
    {0x50, KEY_P},
    {0x51, KEY_Q},
    {0x52, KEY_R},
    {0x53, KEY_S},
    {0x54, KEY_T},
    {0x55, KEY_U},
    {0x56, KEY_V},
    {0x57, KEY_W},
    {0x58, KEY_X},
    {0x59, KEY_Y},
    {0x5A, KEY_Z},
    {0x5B, KEY_LEFTMETA},
    {0x5C, KEY_RIGHTMETA},
    {0x5D, KEY_COMPOSE},
    {0x6A, KEY_KPASTERISK},
    {0x6B, KEY_KPPLUS},
    {0x6D, KEY_KPMINUS},
    {0x6F, KEY_KPSLASH},
    {0x70, KEY_F1},
    {0x71, KEY_F2},
    {0x72, KEY_F3},
    {0x73, KEY_F4},
    {0x74, KEY_F5},
    {0x75, KEY_F6},
    {0x76, KEY_F7},
    {0x77, KEY_F8},
    {0x78, KEY_F9},
    {0x79, KEY_F10},
    {0x7A, KEY_F11},
    {0x7B, KEY_F12},
    {0xA0, KEY_LEFTSHIFT},
    {0xA1, KEY_RIGHTSHIFT},
    {0xA2, KEY_LEFTCTRL},
    {0xA3, KEY_RIGHTCTRL},
    {0xA4, KEY_LEFTALT},
    {0xA5, KEY_RIGHTALT},
    {0xBA, KEY_SEMICOLON},
    {0xBB, KEY_EQUAL},
    {0xBC, KEY_COMMA},
    {0xBD, KEY_MINUS},
    {0xBE, KEY_DOT},
    {0xBF, KEY_SLASH},
    {0xC0, KEY_GRAVE},
    {0xDB, KEY_LEFTBRACE},
    {0xDC, KEY_BACKSLASH},
    {0xDD, KEY_RIGHTBRACE},
    {0xDE, KEY_APOSTROPHE},
    {0xE2, KEY_102ND},
};

// 0 for a key not in the table.
quint32 evdevCodeOf(quint32 virtualKey)
{
    for (const KeyEntry &e : kKeys)
        if (e.virtualKey == virtualKey)
            return e.evdevCode;
    return 0;
}

quint32 modifierMaskOf(quint32 evdevCode)
{
    switch (evdevCode) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return kShiftMask;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return kControlMask;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return kMod1Mask;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return kMod4Mask;
    default:
        return 0;
    }
}

quint32 millisecondsNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint32(quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000);
}

// The map in a sealed memory file, -1 when none could be made.
int keymapFile()
{
    const int fd = memfd_create("stashwell-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // The compositor reads the map as a C string: the NUL goes with it.
    const char *at = kKeymap;
    size_t left = sizeof kKeymap;
    while (left > 0) {
        const ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            close(fd);
            return -1;
        }
        at += written;
        left -= size_t(written);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace

struct WaylandInput::Private {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwp_virtual_keyboard_manager_v1 *manager = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    bool broken = false; // the compositor went away or closed the connection
    QElapsedTimer keyboardAge;
    QList<quint32> pressed; // evdev codes, as we sent them
    quint32 sentModifiers = 0;

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *d = static_cast<Private *>(data);
        if (!d->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            d->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!d->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            d->manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener = {&global, &globalRemove};

    static void syncDone(void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }
    static constexpr wl_callback_listener kSyncListener = {&syncDone};

    bool usable() const { return display && !broken; }

    // Waits until the socket can be read (POLLIN) or written (POLLOUT), or
    // the deadline passes.
    bool waitForSocket(short events, const QDeadlineTimer &deadline)
    {
        pollfd p{wl_display_get_fd(display), events, 0};
        for (;;) {
            const qint64 left = deadline.remainingTime();
            const int ready = poll(&p, 1, left < 0 ? 0 : int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    }

    bool flush(const QDeadlineTimer &deadline)
    {
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                broken = true;
                return false;
            }
            if (!waitForSocket(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // What wl_display_roundtrip does, with a deadline: sends what is queued
    // and reads until the compositor has answered everything before it.
    bool roundtrip()
    {
        if (!usable())
            return false;
        const QDeadlineTimer deadline(kAnswerWaitMs);
        bool done = false;
        wl_callback *sync = wl_display_sync(display);
        wl_callback_add_listener(sync, &kSyncListener, &done);
        while (!done && usable()) {
            if (wl_display_prepare_read(display) != 0) {
                // Failures of reading and dispatching end the connection for good.
                if (wl_display_dispatch_pending(display) < 0)
                    broken = true;
                continue;
            }
            if (!flush(deadline) || !waitForSocket(POLLIN, deadline)) {
                wl_display_cancel_read(display);
                break;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                broken = true;
        }
        wl_callback_destroy(sync);
        if (display && wl_display_get_error(display) != 0)
            broken = true;
        return done && usable();
    }

    void createKeyboard()
    {
        const int fd = keymapFile();
        if (fd < 0)
            return;
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
        // The request takes a copy of the descriptor.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, sizeof kKeymap);
        close(fd);
        keyboardAge.start();
        // A compositor that refuses the keyboard or its map closes the
        // connection: known only once it has answered.
        if (!roundtrip()) {
            zwp_virtual_keyboard_v1_destroy(keyboard);
            keyboard = nullptr;
        }
    }

    void send(quint32 evdevCode, bool down)
    {
        zwp_virtual_keyboard_v1_key(keyboard, millisecondsNow(), evdevCode,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (down) {
            if (!pressed.contains(evdevCode))
                pressed.append(evdevCode);
        } else {
            pressed.removeAll(evdevCode);
        }
        quint32 modifiers = 0;
        for (quint32 code : pressed)
            modifiers |= modifierMaskOf(code);
        if (modifiers != sentModifiers) {
            zwp_virtual_keyboard_v1_modifiers(keyboard, modifiers, 0, 0, 0);
            sentModifiers = modifiers;
        }
    }
};

WaylandInput::WaylandInput(const QByteArray &displayName) : d(std::make_unique<Private>())
{
    const QByteArray name = displayName.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : displayName;
    // libwayland would fall back to "wayland-0"; no display named is no display.
    if (name.isEmpty())
        return;
    d->display = wl_display_connect(name.constData());
    if (!d->display)
        return;
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &Private::kRegistryListener, d.get());
    if (!d->roundtrip()) {
        // A compositor that does not answer at once is taken as none.
        d->broken = true;
        return;
    }
    if (d->seat && d->manager)
        d->createKeyboard();
}

WaylandInput::~WaylandInput()
{
    if (!d->display)
        return;
    if (d->keyboard) {
        if (d->usable()) {
            // Nothing stays down for the focused program.
            while (!d->pressed.isEmpty())
                d->send(d->pressed.constLast(), false);
        }
        zwp_virtual_keyboard_v1_destroy(d->keyboard);
        if (d->usable())
            d->flush(QDeadlineTimer(kAnswerWaitMs));
    }
    if (d->manager)
        zwp_virtual_keyboard_manager_v1_destroy(d->manager);
    if (d->seat)
        wl_seat_destroy(d->seat);
    if (d->registry)
        wl_registry_destroy(d->registry);
    wl_display_disconnect(d->display);
}

bool WaylandInput::isConnected() const
{
    return d->usable();
}

bool WaylandInput::offersVirtualKeyboard() const
{
    return d->usable() && d->keyboard;
}

bool WaylandInput::isKeyHeld(quint32)
{
    return false;
}

void WaylandInput::sendInput(const QList<KeyInput> &inputs)
{
    if (!d->usable() || !d->keyboard)
        return;
    const qint64 settleLeft = kSettleMs - d->keyboardAge.elapsed();
    if (settleLeft > 0)
        QThread::msleep(quint64(settleLeft));
    for (const KeyInput &input : inputs)
        if (const quint32 code = evdevCodeOf(input.virtualKey))
            d->send(code, !input.keyUp);
    d->roundtrip();
}

WindowHandle WaylandInput::foregroundWindow()
{
    return 0;
}

bool WaylandInput::isWindow(WindowHandle)
{
    return false;
}

bool WaylandInput::isWindowVisible(WindowHandle)
{
    return false;
}

bool WaylandInput::isIconic(WindowHandle)
{
    return false;
}

WindowHandle WaylandInput::windowAbove(WindowHandle)
{
    return 0;
}

void WaylandInput::restoreWindow(WindowHandle) {}

void WaylandInput::bringToFront(WindowHandle) {}

} // namespace platform
