#pragma once

// The clipboard on a Wayland desktop through the data-control protocol
// (zwlr_data_control_manager_v1), which sway, Hyprland, KDE Plasma and the
// other wlroots compositors offer to clipboard managers: unlike the
// toolkit's clipboard, it sees every change whatever window has the focus,
// and it may set the clipboard without one.
//
// Everything runs on a thread of its own with a connection of its own.
// Each new content is read form by form through pipes (the same targets as
// on X11, read in the same order); a reading stops as soon as another
// content replaces the one read, a form larger than the cap is not read
// whole, and a source that sends nothing for SilentMs is given up. The
// program's own content is served through a data-control source whose
// extra mark type tells its own selection apart. When a content's owner
// goes away the compositor empties the clipboard; the content read last is
// then served again, unless it was not for a history.

#include "platform/clipboard_desktop.h"

#include <QByteArray>

#include <memory>

namespace platform {

class WaylandClipboardDesktop : public ClipboardDesktop {
public:
    // Connects to the compositor (empty: $WAYLAND_DISPLAY, which may be a
    // socket's absolute path). maxFormatBytes caps each form read.
    explicit WaylandClipboardDesktop(const QByteArray &displayName = {},
                                     qint64 maxFormatBytes = DefaultMaxFormatBytes);
    ~WaylandClipboardDesktop() override;
    WaylandClipboardDesktop(const WaylandClipboardDesktop &) = delete;
    WaylandClipboardDesktop &operator=(const WaylandClipboardDesktop &) = delete;

    // The compositor was reached, and it offers the data-control protocol.
    // Without it nothing is ever reported and nothing is served.
    bool isConnected() const;
    bool offersDataControl() const;

    void watch(Events events) override;
    void setTakeOver(bool on) override;
    void forgetContent(quint64 reading) override;
    quint64 currentOwner() override;
    // There is no COMPOUND_TEXT on Wayland.
    std::optional<QString> compoundText(const QByteArray &bytes) override;
    bool servesOwnContent() const override;
    quint64 serve(const QList<OfferedTarget> &offers) override;

    // A source that has sent nothing of the form asked for this long is
    // given up; so is a reader of the program's content that takes nothing.
    static constexpr int SilentMs = 30000;
    // While the compositor is away, it is looked for again this often.
    static constexpr int ReconnectMs = 1000;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
