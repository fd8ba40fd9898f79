#pragma once

// The clipboard's owners on X11, through the XFixes extension on a
// connection of its own: each change of CLIPBOARD's owner comes with its
// reason (a new owner, the owner's window destroyed, the owner's client
// gone). COMPOUND_TEXT is decoded with Xlib.

#include "platform/clipboard_desktop.h"

#include <QByteArray>

#include <memory>

namespace platform {

class X11ClipboardDesktop : public ClipboardDesktop {
public:
    // Connects to the display (empty: $DISPLAY). Without a display or XFixes
    // no owner is ever known and nothing is decoded.
    explicit X11ClipboardDesktop(const QByteArray &displayName = {});
    ~X11ClipboardDesktop() override;
    X11ClipboardDesktop(const X11ClipboardDesktop &) = delete;
    X11ClipboardDesktop &operator=(const X11ClipboardDesktop &) = delete;

    quint64 currentOwner() override;
    quint64 vanishedOwner() override;
    std::optional<QString> compoundText(const QByteArray &bytes) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
