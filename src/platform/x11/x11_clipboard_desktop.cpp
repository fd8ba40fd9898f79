#include "x11_clipboard_desktop.h"

#include "platform/clipboard_targets.h"
#include "platform/x11/x11_error_trap.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <climits>

namespace platform {

namespace {

// A hostile owner may list any number of targets; beyond this they are not
// looked at.
constexpr unsigned long MaxTargets = 1024;
constexpr int PropertyCount = 8;
// When an owner has not answered a request after this long, it is asked
// again (at most MaxNudges times) until the request's deadline.
constexpr int NudgeMs = 150;
constexpr int MaxNudges = 3;

} // namespace

struct X11ClipboardDesktop::Private {
    Display *display = nullptr;
    Window window = None;
    Atom clipboard = None, targets = None, incr = None, compoundText = None;
    Atom properties[PropertyCount] = {};
    int eventBase = 0;
    Window owner = None; // as the last report had it
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer deadline;
    QTimer nudge;
    Events events;
    std::function<bool(quint64)> isOwn;
    QHash<Atom, QString> names;

    // The reading in progress.
    struct Reading {
        bool active = false;
        Window owner = None;
        Time time = CurrentTime;
        bool listingTargets = true;
        QStringList queue;
        QString target;
        Atom targetAtom = None;
        Atom property = None;
        // Every property the current target was asked into.
        QList<Atom> asked;
        int nudges = 0;
        int nextProperty = 0;
        bool incr = false;
        QString type;
        QByteArray buffer;
        qint64 announced = 0;
        QElapsedTimer answerStarted;
        ClipboardSnapshot snapshot;
    } reading;

    Atom intern(const QString &name)
    {
        const QByteArray n = name.toLatin1();
        return XInternAtom(display, n.constData(), False);
    }

    QString nameOf(Atom atom)
    {
        if (atom == None)
            return {};
        if (auto it = names.constFind(atom); it != names.constEnd())
            return *it;
        x11::ErrorTrap trap(display);
        char *name = XGetAtomName(display, atom);
        QString out = (trap.sync() == 0 && name) ? QString::fromLatin1(name) : QString();
        if (name)
            XFree(name);
        if (!out.isEmpty())
            names.insert(atom, out);
        return out;
    }

    void readEvents()
    {
        while (display && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase + XFixesSelectionNotify)
                ownerChanged(reinterpret_cast<const XFixesSelectionNotifyEvent &>(event));
            else if (event.type == SelectionNotify && event.xselection.requestor == window)
                answered(event.xselection);
            else if (event.type == PropertyNotify && event.xproperty.window == window)
                pieceArrived(event.xproperty);
        }
    }

    void ownerChanged(const XFixesSelectionNotifyEvent &e)
    {
        if (e.selection != clipboard)
            return;
        if (e.subtype == XFixesSetSelectionOwnerNotify) {
            owner = e.owner;
            stop();
            if (owner == None) {
                if (events.emptied)
                    events.emptied();
            } else if (!isOwn || !isOwn(owner)) {
                start(owner, e.selection_timestamp);
            }
            return;
        }
        // A window destroyed or a client gone: the report names no owner; it
        // is the one known before.
        const Window gone = owner;
        owner = None;
        stop();
        if (gone != None && events.ownerVanished)
            events.ownerVanished(gone);
    }

    void stop()
    {
        const int nextProperty = reading.nextProperty;
        reading = Reading();
        reading.nextProperty = nextProperty;
        deadline.stop();
        nudge.stop();
    }

    void giveUp()
    {
        stop();
        if (events.readGivenUp)
            events.readGivenUp();
    }

    void request(const QString &target, Atom targetAtom, int deadlineMs)
    {
        reading.target = target;
        reading.targetAtom = targetAtom;
        reading.property = properties[reading.nextProperty++ % PropertyCount];
        reading.asked = {reading.property};
        reading.nudges = 0;
        reading.incr = false;
        reading.buffer.clear();
        reading.type.clear();
        reading.announced = 0;
        reading.answerStarted.start();
        XDeleteProperty(display, window, reading.property);
        XConvertSelection(display, clipboard, targetAtom, reading.property, window, reading.time);
        XFlush(display);
        deadline.start(deadlineMs);
        nudge.start(NudgeMs);
    }

    // Some owners lose a request that follows another one closely (xclip
    // does, now and then): asked again, into another property, they answer.
    void askAgain()
    {
        if (!reading.active || reading.incr || reading.nudges >= MaxNudges)
            return;
        ++reading.nudges;
        reading.property = properties[reading.nextProperty++ % PropertyCount];
        reading.asked.append(reading.property);
        XDeleteProperty(display, window, reading.property);
        XConvertSelection(display, clipboard, reading.targetAtom, reading.property, window, reading.time);
        XFlush(display);
        nudge.start(NudgeMs);
    }

    void start(Window from, Time time)
    {
        reading.active = true;
        reading.owner = from;
        reading.time = time;
        reading.listingTargets = true;
        reading.snapshot = ClipboardSnapshot();
        reading.snapshot.owner = from;
        request(QStringLiteral("TARGETS"), targets, TargetsDeadlineMs);
    }

    // Reads and deletes the property; false when it is not there.
    bool takeProperty(Atom property, Atom &type, int &format, QByteArray &bytes)
    {
        unsigned char *data = nullptr;
        unsigned long count = 0, after = 0;
        // Read, then deleted by a request of its own: deleting within the
        // read loses a piece of an INCR answer now and then (seen with xclip).
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format,
                               &count, &after, &data)
                != Success
            || type == None) {
            if (data)
                XFree(data);
            return false;
        }
        XDeleteProperty(display, window, property);
        XFlush(display);
        if (format == 32) {
            // Format 32 comes as longs, whatever their width.
            bytes.resize(qsizetype(count) * 4);
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 v = quint32(reinterpret_cast<const long *>(data)[i]);
                memcpy(bytes.data() + i * 4, &v, 4);
            }
        } else {
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count) * (format == 16 ? 2 : 1));
        }
        XFree(data);
        return true;
    }

    void answered(const XSelectionEvent &e)
    {
        if (!reading.active || reading.incr || e.selection != clipboard || e.target != reading.targetAtom)
            return;
        if (e.property == None) {
            nudge.stop();
            // Refused. Without its target list the content cannot be read.
            if (reading.listingTargets)
                giveUp();
            else
                next();
            return;
        }
        if (!reading.asked.contains(e.property))
            return;
        // Whichever asking is answered first is the one read.
        reading.property = e.property;
        nudge.stop();
        Atom type = None;
        int format = 0;
        QByteArray bytes;
        if (!takeProperty(e.property, type, format, bytes)) {
            reading.listingTargets ? giveUp() : next();
            return;
        }
        if (type == incr) {
            // The answer comes in pieces; deleting the property (done) asks
            // for the first one.
            reading.incr = true;
            reading.announced = bytes.size() >= 4 ? qint64(*reinterpret_cast<const quint32 *>(bytes.constData())) : 0;
            reading.buffer.reserve(qsizetype(qMin<qint64>(reading.announced, 512LL * 1024 * 1024)));
            deadline.start(AnswerDeadlineMs);
            return;
        }
        reading.type = nameOf(type);
        finishAnswer(bytes, format);
    }

    void pieceArrived(const XPropertyEvent &e)
    {
        if (!reading.active || !reading.incr || e.atom != reading.property || e.state != PropertyNewValue)
            return;
        Atom type = None;
        int format = 0;
        QByteArray piece;
        if (!takeProperty(e.atom, type, format, piece))
            return;
        if (reading.type.isEmpty())
            reading.type = nameOf(type);
        if (!piece.isEmpty()) {
            reading.buffer += piece;
            // Slow but steady is fine, up to a bound that grows with the size.
            const qint64 bound = AnswerDeadlineMs
                + qMax<qint64>(reading.announced, reading.buffer.size()) * MsPerMiB / (1024 * 1024);
            if (reading.answerStarted.elapsed() > bound) {
                giveUp();
                return;
            }
            deadline.start(AnswerDeadlineMs);
            return;
        }
        QByteArray whole = std::move(reading.buffer);
        reading.buffer = QByteArray();
        reading.incr = false;
        finishAnswer(whole, format);
    }

    void finishAnswer(const QByteArray &bytes, int format)
    {
        deadline.stop();
        if (reading.listingTargets) {
            reading.listingTargets = false;
            if (format != 32) {
                giveUp();
                return;
            }
            QList<Atom> atoms;
            for (qsizetype i = 0; i + 4 <= bytes.size() && atoms.size() < qsizetype(MaxTargets); i += 4)
                atoms.append(Atom(*reinterpret_cast<const quint32 *>(bytes.constData() + i)));
            nameAll(atoms);
            for (Atom a : atoms) {
                const QString name = names.value(a);
                if (!name.isEmpty() && !reading.snapshot.targets.contains(name))
                    reading.snapshot.targets.append(name);
            }
            reading.queue = targetsToRead(reading.snapshot.targets);
            next();
            return;
        }
        reading.snapshot.items.append({reading.target, reading.type, bytes});
        // A concealed content is read no further.
        if (isConcealed(reading.snapshot.targets, [this](const QString &t) -> std::optional<QByteArray> {
                if (const auto *i = reading.snapshot.item(t))
                    return i->bytes;
                return std::nullopt;
            }))
            reading.queue.clear();
        next();
    }

    // Names unknown atoms with one request, and any that fail one by one.
    void nameAll(const QList<Atom> &atoms)
    {
        QList<Atom> unknown;
        for (Atom a : atoms)
            if (a != None && !names.contains(a) && !unknown.contains(a))
                unknown.append(a);
        if (unknown.isEmpty())
            return;
        QList<char *> out(unknown.size(), nullptr);
        bool ok;
        {
            x11::ErrorTrap trap(display);
            ok = XGetAtomNames(display, unknown.data(), int(unknown.size()), out.data()) != 0;
            ok = trap.sync() == 0 && ok;
        }
        for (qsizetype i = 0; i < unknown.size(); ++i) {
            if (ok && out[i])
                names.insert(unknown[i], QString::fromLatin1(out[i]));
            if (out[i])
                XFree(out[i]);
        }
        if (!ok)
            for (Atom a : unknown)
                nameOf(a);
    }

    void next()
    {
        if (reading.queue.isEmpty()) {
            finish();
            return;
        }
        const QString target = reading.queue.takeFirst();
        request(target, intern(target), AnswerDeadlineMs);
    }

    void finish()
    {
        // Reports come in the order the server made them: another owner's
        // taking of the clipboard is reported before any answer given after
        // it, and stops the reading. So a reading that gets here heard one
        // owner only, even if another has taken the clipboard since.
        const bool same = reading.owner == owner;
        ClipboardSnapshot snapshot = std::move(reading.snapshot);
        stop();
        if (!same) {
            if (events.readGivenUp)
                events.readGivenUp();
            return;
        }
        if (events.contentRead)
            events.contentRead(snapshot);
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
    Display *dpy = d->display;
    d->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    d->targets = XInternAtom(dpy, "TARGETS", False);
    d->incr = XInternAtom(dpy, "INCR", False);
    d->compoundText = XInternAtom(dpy, "COMPOUND_TEXT", False);
    for (int i = 0; i < PropertyCount; ++i)
        d->properties[i] = XInternAtom(dpy, QByteArray("STASHWELL_CLIPBOARD_").append(char('0' + i)).constData(), False);
    d->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, d->window, PropertyChangeMask);
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), d->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    d->owner = XGetSelectionOwner(dpy, d->clipboard);
    XFlush(dpy);
    d->nudge.setSingleShot(true);
    QObject::connect(&d->nudge, &QTimer::timeout, &d->nudge, [this] {
        d->askAgain();
        d->readEvents();
    });
    d->deadline.setSingleShot(true);
    QObject::connect(&d->deadline, &QTimer::timeout, &d->deadline, [this] {
        if (d->reading.active)
            d->giveUp();
    });
    d->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [this] { d->readEvents(); });
}

X11ClipboardDesktop::~X11ClipboardDesktop()
{
    d->notifier.reset();
    if (d->display) {
        XDestroyWindow(d->display, d->window);
        XCloseDisplay(d->display);
    }
}

bool X11ClipboardDesktop::isConnected() const
{
    return d->display != nullptr;
}

void X11ClipboardDesktop::watch(Events events, std::function<bool(quint64)> isOwn)
{
    d->events = std::move(events);
    d->isOwn = std::move(isOwn);
}

quint64 X11ClipboardDesktop::currentOwner()
{
    if (!d->display)
        return 0;
    return XGetSelectionOwner(d->display, d->clipboard);
}

std::optional<QString> X11ClipboardDesktop::compoundText(const QByteArray &bytes)
{
    if (!d->display)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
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
