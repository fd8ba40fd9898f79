#include "uDesktopBackends.h"

#include "platform/wayland/wayland_clipboard_desktop.h"
#include "platform/wayland/wayland_input.h"
#include "platform/x11/x11_clipboard_desktop.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_input.h"

#include "translation.h"

#include <QGuiApplication>

namespace {

// A desktop where no program can take a key for itself: every registration
// is refused.
class TNoHotkeys : public platform::GlobalHotkeys {
public:
    bool registerHotKey(QObject *, int, quint32, quint32) override { return false; }
    bool unregisterHotKey(QObject *, int) override { return false; }
    bool available() const override { return false; }
};

} // namespace

void PreferWaylandWindow()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
}

TDesktopBackends MakeDesktopBackends(qint64 MaxFormatBytes)
{
    TDesktopBackends out;
    const bool waylandWindow = QGuiApplication::platformName() == QLatin1String("wayland");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        auto wayland = std::make_unique<platform::WaylandClipboardDesktop>(QByteArray(), MaxFormatBytes);
        if (wayland->offersDataControl()) {
            out.Kind = TDesktopBackends::Wayland;
            out.ClipboardDesktop = std::move(wayland);
        } else if (waylandWindow) {
            out.Kind = TDesktopBackends::WaylandWithoutDataControl;
            out.Problem = TranslateText(QStringLiteral("This Wayland desktop does not let a clipboard manager watch the clipboard: copies are recorded only while the Stashwell window has the focus. sway, Hyprland, KDE Plasma and an X11 session work fully."));
        }
    }
    if (out.Kind == TDesktopBackends::X11)
        out.ClipboardDesktop = std::make_unique<platform::X11ClipboardDesktop>(QByteArray(), MaxFormatBytes);
    if (out.Kind == TDesktopBackends::X11 && !waylandWindow) {
        // Without an X display the hotkeys are refused and no key is sent.
        out.Hotkeys = std::make_unique<platform::X11Hotkeys>();
        out.Input = std::make_unique<platform::X11Input>();
    } else {
        // A Wayland client cannot take keys for itself: the compositor's own
        // key bindings run the command line instead. Keys are typed through
        // the virtual keyboard where the compositor offers one.
        out.Hotkeys = std::make_unique<TNoHotkeys>();
        out.Input = std::make_unique<platform::WaylandInput>();
    }
    return out;
}
