#pragma once

// What the desktop tells about the clipboard beyond its content: who owns
// it, whether the last owner went away (its window destroyed or its program
// ended) rather than giving it up, and text encodings the toolkit does not
// read.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

class ClipboardDesktop {
public:
    virtual ~ClipboardDesktop() = default;

    // The window that owns the clipboard now; 0 when none.
    virtual quint64 currentOwner() = 0;

    // When the clipboard has no owner because its owner went away: that
    // owner. 0 when the clipboard has an owner, or was given up on purpose.
    // Takes into account everything the desktop reported up to the call.
    virtual quint64 vanishedOwner() = 0;

    // Text in X11's COMPOUND_TEXT encoding; no value when it cannot be read.
    virtual std::optional<QString> compoundText(const QByteArray &bytes) = 0;
};

} // namespace platform
