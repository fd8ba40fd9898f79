#pragma once

// The clipboard on X11 through a connection of the program's own. XFixes
// reports each change of CLIPBOARD's owner with its reason. Another
// program's content is read asynchronously: its TARGETS once, then each
// wanted target once, every request carrying the time the owner took the
// clipboard (so that a later owner refuses it), large answers in INCR
// pieces; a reading whose owner was replaced or went away, or that runs past
// its deadline, is given up. COMPOUND_TEXT is decoded with Xlib.

#include "platform/clipboard_desktop.h"

#include <QByteArray>

#include <memory>

namespace platform {

class X11ClipboardDesktop : public ClipboardDesktop {
public:
    // Connects to the display (empty: $DISPLAY). Without a display or XFixes
    // nothing is ever reported, no owner is known and nothing is decoded.
    explicit X11ClipboardDesktop(const QByteArray &displayName = {});
    ~X11ClipboardDesktop() override;
    X11ClipboardDesktop(const X11ClipboardDesktop &) = delete;
    X11ClipboardDesktop &operator=(const X11ClipboardDesktop &) = delete;

    bool isConnected() const;

    void watch(Events events, std::function<bool(quint64 owner)> isOwn) override;
    quint64 currentOwner() override;
    std::optional<QString> compoundText(const QByteArray &bytes) override;

    // Deadlines of a reading, in milliseconds: for the target list, for
    // each answer and each INCR piece, and the time a whole answer may take
    // beyond that per MiB it announced.
    static constexpr int TargetsDeadlineMs = 1000;
    static constexpr int AnswerDeadlineMs = 1000;
    static constexpr int MsPerMiB = 250;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
