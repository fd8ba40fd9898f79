#pragma once

// Owning an X selection with a fixed content and answering other programs'
// requests for it: TARGETS, TIMESTAMP and each target's bytes, large ones in
// INCR pieces, several programs at a time. Used on one thread, with one
// display connection and a window of its own.

#include "platform/clipboard_targets.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

struct _XDisplay;
union _XEvent;

namespace platform::x11 {

// Xlib's own types, without its header (whose macros clash with Qt's).
using Display = _XDisplay;
using XEvent = _XEvent;
using Window = unsigned long;
using Atom = unsigned long;
using Time = unsigned long;

class SelectionOwner {
public:
    using Target = OfferedTarget;

    SelectionOwner(Display *display, Window window, Atom selection);
    SelectionOwner(const SelectionOwner &) = delete;
    SelectionOwner &operator=(const SelectionOwner &) = delete;

    enum class Claim { Claimed, OwnedByAnother, Refused };
    // Takes the selection with this content, as of time, but only while
    // nobody owns it: the check and the claim are one step for the server
    // (no other program's request comes between them), and a claim older
    // than another program's is refused by the server too.
    Claim claimIfUnowned(QList<Target> content, Time time);

    bool owns() const { return m_owning; }

    // Handles an event of the display when it is the owner's business
    // (requests, the loss of the selection, a requestor taking an INCR
    // piece); answers whether it was.
    bool handle(const XEvent &event);

    // Pieces of INCR answers that a requestor has not taken for this long
    // are dropped with their answer.
    static constexpr int TransferIdleMs = 10000;
    // Drops the stalled answers; answers whether any is still going.
    bool dropStalledTransfers();

private:
    struct Transfer {
        Window requestor = 0;
        Atom property = 0;
        Atom type = 0;
        QByteArray bytes;
        qsizetype sent = 0;
        bool finished = false;
        QElapsedTimer idle;
    };

    // Both for a SelectionRequest event.
    void answer(const XEvent &event);
    bool put(const XEvent &event, Atom property);
    void nextPiece(Transfer &transfer);
    void forgetRequestor(Window requestor);
    Atom intern(const QString &name);

    Display *m_display;
    Window m_window;
    Atom m_selection;
    Atom m_targets, m_timestamp, m_incr, m_multiple;
    qsizetype m_pieceBytes;
    bool m_owning = false;
    Time m_since = 0;
    QList<Target> m_content;
    QList<Transfer> m_transfers;
};

} // namespace platform::x11
