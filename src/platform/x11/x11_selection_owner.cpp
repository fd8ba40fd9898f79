#include "x11_selection_owner.h"

#include "platform/x11/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace platform::x11 {

SelectionOwner::SelectionOwner(Display *display, Window window, Atom selection)
    : m_display(display), m_window(window), m_selection(selection)
{
    m_targets = XInternAtom(display, "TARGETS", False);
    m_timestamp = XInternAtom(display, "TIMESTAMP", False);
    m_incr = XInternAtom(display, "INCR", False);
    m_multiple = XInternAtom(display, "MULTIPLE", False);
    // What fits in one request with room for its header; larger answers go
    // in pieces of this size.
    const long maxRequestBytes = XMaxRequestSize(display) * 4;
    m_pieceBytes = qsizetype(qBound(4096L, maxRequestBytes - 100, 256L * 1024));
}

Atom SelectionOwner::intern(const QString &name)
{
    return XInternAtom(m_display, name.toLatin1().constData(), False);
}

SelectionOwner::Claim SelectionOwner::claimIfUnowned(QList<Target> content, Time time)
{
    Claim result = Claim::OwnedByAnother;
    {
        ErrorTrap trap(m_display);
        // While the server is grabbed it handles this connection alone: no
        // other program can take the selection between the look and the claim.
        XGrabServer(m_display);
        if (XGetSelectionOwner(m_display, m_selection) == None) {
            XSetSelectionOwner(m_display, m_selection, m_window, time);
            result = XGetSelectionOwner(m_display, m_selection) == m_window ? Claim::Claimed : Claim::Refused;
        }
        XUngrabServer(m_display);
        trap.sync();
    }
    if (result == Claim::Claimed) {
        m_owning = true;
        m_since = time;
        m_content = std::move(content);
    }
    return result;
}

bool SelectionOwner::handle(const XEvent &event)
{
    switch (event.type) {
    case SelectionRequest:
        if (event.xselectionrequest.owner != m_window || event.xselectionrequest.selection != m_selection)
            return false;
        answer(event);
        return true;
    case SelectionClear:
        if (event.xselectionclear.window != m_window || event.xselectionclear.selection != m_selection)
            return false;
        // Answers under way are finished; no new ones are given.
        m_owning = false;
        m_content.clear();
        return true;
    case PropertyNotify: {
        const XPropertyEvent &e = event.xproperty;
        if (e.state != PropertyDelete)
            return false;
        for (Transfer &t : m_transfers) {
            if (t.requestor == e.window && t.property == e.atom) {
                nextPiece(t);
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

void SelectionOwner::answer(const XEvent &event)
{
    const XSelectionRequestEvent &request = event.xselectionrequest;
    // Old clients name no property: the target's name is the property then.
    const Atom property = request.property != None ? request.property : request.target;
    bool given = false;
    {
        ErrorTrap trap(m_display);
        // A request meant for an earlier owner is not this content's to answer.
        const bool current = m_owning && (request.time == CurrentTime || request.time >= m_since);
        given = current && put(event, property);
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = m_display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = given ? property : None;
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        // A requestor that went away meanwhile is no error of ours.
        if (trap.sync() != 0 && given)
            forgetRequestor(request.requestor);
    }
}

bool SelectionOwner::put(const XEvent &event, Atom property)
{
    const XSelectionRequestEvent &request = event.xselectionrequest;
    if (request.target == m_targets) {
        QList<Atom> atoms = {m_targets, m_timestamp};
        for (const Target &t : std::as_const(m_content))
            atoms.append(intern(t.target));
        QList<long> longs;
        for (Atom a : atoms)
            longs.append(long(a));
        XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(longs.constData()), int(longs.size()));
        return true;
    }
    if (request.target == m_timestamp) {
        const long since = long(m_since);
        XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&since), 1);
        return true;
    }
    if (request.target == m_multiple)
        return false;
    for (const Target &t : std::as_const(m_content)) {
        if (intern(t.target) != request.target)
            continue;
        const Atom type = intern(t.type.isEmpty() ? t.target : t.type);
        const QByteArray bytes = t.bytes ? t.bytes() : QByteArray();
        if (bytes.size() <= m_pieceBytes) {
            XChangeProperty(m_display, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
            return true;
        }
        // In pieces: the requestor deletes the property to ask for the next
        // one, so its property changes are watched before it can act.
        XSelectInput(m_display, request.requestor, PropertyChangeMask);
        const long size = long(qMin<qsizetype>(bytes.size(), LONG_MAX));
        XChangeProperty(m_display, request.requestor, property, m_incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&size), 1);
        Transfer transfer;
        transfer.requestor = request.requestor;
        transfer.property = property;
        transfer.type = type;
        transfer.bytes = bytes;
        transfer.idle.start();
        // A requestor that asks again into the same property starts afresh.
        m_transfers.removeIf([&](const Transfer &o) { return o.requestor == request.requestor && o.property == property; });
        m_transfers.append(std::move(transfer));
        return true;
    }
    return false;
}

void SelectionOwner::nextPiece(Transfer &transfer)
{
    const Window requestor = transfer.requestor;
    const Atom property = transfer.property;
    int error = 0;
    {
        ErrorTrap trap(m_display);
        const qsizetype size = qMin(m_pieceBytes, transfer.bytes.size() - transfer.sent);
        // The last piece is an empty one.
        transfer.finished = size == 0;
        XChangeProperty(m_display, requestor, property, transfer.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(transfer.bytes.constData() + transfer.sent), int(size));
        transfer.sent += size;
        transfer.idle.restart();
        error = trap.sync();
    }
    if (error != 0 || transfer.finished) {
        m_transfers.removeIf([&](const Transfer &t) { return t.requestor == requestor && t.property == property; });
        if (error != 0)
            forgetRequestor(requestor);
        else if (std::none_of(m_transfers.cbegin(), m_transfers.cend(),
                              [&](const Transfer &t) { return t.requestor == requestor; })) {
            ErrorTrap trap(m_display);
            XSelectInput(m_display, requestor, NoEventMask);
        }
    }
}

void SelectionOwner::forgetRequestor(Window requestor)
{
    m_transfers.removeIf([&](const Transfer &t) { return t.requestor == requestor; });
}

bool SelectionOwner::dropStalledTransfers()
{
    QList<Window> dropped;
    m_transfers.removeIf([&](const Transfer &t) {
        if (t.idle.elapsed() < TransferIdleMs)
            return false;
        dropped.append(t.requestor);
        return true;
    });
    for (Window w : std::as_const(dropped)) {
        if (std::none_of(m_transfers.cbegin(), m_transfers.cend(), [&](const Transfer &t) { return t.requestor == w; })) {
            ErrorTrap trap(m_display);
            XSelectInput(m_display, w, NoEventMask);
        }
    }
    return !m_transfers.isEmpty();
}

} // namespace platform::x11
