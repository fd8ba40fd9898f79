#include "x11_clipboard_desktop.h"

#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace platform {

struct X11ClipboardDesktop::Private {
    Display *display = nullptr;
    Atom clipboard = None;
    Atom compoundText = None;
    int eventBase = 0;
    // The owner as the last report had it, and the one that last went away
    // (0 once a new owner came).
    Window owner = None;
    Window vanished = None;
    std::unique_ptr<QSocketNotifier> notifier;

    void readEvents()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != eventBase + XFixesSelectionNotify)
                continue;
            const auto &e = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
            if (e.selection != clipboard)
                continue;
            if (e.subtype == XFixesSetSelectionOwnerNotify) {
                owner = e.owner;
                vanished = None;
            } else {
                // The report of a window destroyed or a client gone names no
                // owner: it is the one known before.
                vanished = owner;
                owner = None;
            }
        }
    }
};

X11ClipboardDesktop::X11ClipboardDesktop(const QByteArray &displayName) : d(std::make_unique<Private>())
{
    d->display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!d->display)
        return;
    int errorBase = 0;
    if (!XFixesQueryExtension(d->display, &d->eventBase, &errorBase)) {
        XCloseDisplay(d->display);
        d->display = nullptr;
        return;
    }
    d->clipboard = XInternAtom(d->display, "CLIPBOARD", False);
    d->compoundText = XInternAtom(d->display, "COMPOUND_TEXT", False);
    XFixesSelectSelectionInput(d->display, DefaultRootWindow(d->display), d->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    d->owner = XGetSelectionOwner(d->display, d->clipboard);
    XFlush(d->display);
    d->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d->display), QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [this] { d->readEvents(); });
}

X11ClipboardDesktop::~X11ClipboardDesktop()
{
    d->notifier.reset();
    if (d->display)
        XCloseDisplay(d->display);
}

quint64 X11ClipboardDesktop::currentOwner()
{
    if (!d->display)
        return 0;
    return XGetSelectionOwner(d->display, d->clipboard);
}

quint64 X11ClipboardDesktop::vanishedOwner()
{
    if (!d->display)
        return 0;
    // Whatever the server reported before this call is in the queue after
    // the round trip.
    XSync(d->display, False);
    d->readEvents();
    if (XGetSelectionOwner(d->display, d->clipboard) != None)
        return 0;
    return d->vanished;
}

std::optional<QString> X11ClipboardDesktop::compoundText(const QByteArray &bytes)
{
    if (!d->display || bytes.isEmpty())
        return std::nullopt;
    XTextProperty property;
    property.value = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData()));
    property.encoding = d->compoundText;
    property.format = 8;
    property.nitems = static_cast<unsigned long>(bytes.size());
    char **list = nullptr;
    int count = 0;
    // A positive answer counts characters that had no UTF-8 form; the rest
    // of the text is still good.
    if (Xutf8TextPropertyToTextList(d->display, &property, &list, &count) < 0 || !list)
        return std::nullopt;
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += QChar(0); // the property's NUL separators
        text += QString::fromUtf8(list[i]);
    }
    XFreeStringList(list);
    return text;
}

} // namespace platform
