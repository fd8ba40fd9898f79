#pragma once

// The clipboard on X11 through connections of the program's own. XFixes
// reports each change of CLIPBOARD's owner with its reason. Another
// program's content is read on a thread of its own, so that a busy window
// never makes a copy wait: its TARGETS once, then each wanted target once,
// every request carrying the time the owner took the clipboard (so that a
// later owner refuses it), large answers in INCR pieces. An owner that does
// not answer in time is asked again, less and less often, for as long as it
// holds the clipboard and is not silent altogether; a reading whose owner
// was replaced or went away is given up. A form larger than the cap is not
// read at all. When the owner of a content read goes away, the same thread
// takes the clipboard over and serves the content. COMPOUND_TEXT is decoded
// with Xlib.

#include "platform/clipboard_desktop.h"

#include <QByteArray>

#include <memory>

namespace platform {

class X11ClipboardDesktop : public ClipboardDesktop {
public:
    // Connects to the display (empty: $DISPLAY). Without a display or XFixes
    // nothing is ever reported, no owner is known and nothing is decoded.
    // maxFormatBytes caps the size of each form of a content read.
    explicit X11ClipboardDesktop(const QByteArray &displayName = {}, qint64 maxFormatBytes = DefaultMaxFormatBytes);
    ~X11ClipboardDesktop() override;
    X11ClipboardDesktop(const X11ClipboardDesktop &) = delete;
    X11ClipboardDesktop &operator=(const X11ClipboardDesktop &) = delete;

    bool isConnected() const;

    void watch(Events events) override;
    void setTakeOver(bool on) override;
    void forgetContent(quint64 reading) override;
    quint64 currentOwner() override;
    std::optional<QString> compoundText(const QByteArray &bytes) override;

    // Deadlines of a reading, in milliseconds: for the target list and for
    // each answer or INCR piece at first; each time one passes while the
    // owner still holds the clipboard it is asked again and waited for
    // twice as long, up to the longest wait. An owner that has not
    // answered anything of the reading for SilentMs is given up.
    static constexpr int TargetsDeadlineMs = 1000;
    static constexpr int AnswerDeadlineMs = 1000;
    static constexpr int LongestWaitMs = 8000;
    static constexpr int SilentMs = 30000;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
