#include "x11_clipboard_desktop.h"

#include "platform/clipboard_targets.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_selection_owner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

#include <atomic>
#include <climits>

namespace platform {

namespace {

// A hostile owner may list any number of targets; beyond this they are not
// looked at.
constexpr long MaxTargets = 1024;
constexpr int PropertyCount = 8;
// When an owner has not answered a request after this long, it is asked
// again (at most MaxNudges times) before the first deadline.
constexpr int NudgeMs = 150;
constexpr int MaxNudges = 3;
// Room reserved at once for an INCR answer, whatever it announces.
constexpr qint64 MaxReservedBytes = 16LL * 1024 * 1024;
constexpr int TransferCheckMs = 2000;

// The windows of one X client: the server gives each connection a range of
// ids for what it creates.
struct IdRange {
    XID base = 0;
    XID mask = 0;
    bool contains(XID id) const { return mask != 0 && (id & ~mask) == base; }
};

// The toolkit's own connection: its clipboard window is the program's.
IdRange toolkitIds()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_setup_t *setup = xcb_get_setup(connection);
    return {setup->resource_id_base, setup->resource_id_mask};
}

std::optional<QString> decodeCompoundText(Display *display, Atom encoding, const QByteArray &bytes)
{
    if (!display)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    XTextProperty property;
    property.value = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData()));
    property.encoding = encoding;
    property.format = 8;
    property.nitems = static_cast<unsigned long>(bytes.size());
    char **list = nullptr;
    int count = 0;
    // A positive answer counts characters that had no UTF-8 form; the rest
    // of the text is still good.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < 0 || !list)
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

const char *programName()
{
    static const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    return name.constData();
}

using Events = ClipboardDesktop::Events;
using Report = std::function<void(std::function<void(const Events &)>)>;

// What the reader's thread and the watching thread share.
struct Shared {
    std::atomic<bool> takeOver{false};
    IdRange toolkit;
    qint64 maxFormatBytes = DefaultMaxFormatBytes;
    // Runs a step with the events on the watching thread.
    Report report;
};

// Reads other programs' contents and takes them over, on its own thread and
// connection.
class ClipboardReader : public QObject {
public:
    ClipboardReader(const QByteArray &displayName, Shared &shared) : m_shared(shared)
    {
        display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
        if (!display)
            return;
        int errorBase = 0;
        if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
            XCloseDisplay(display);
            display = nullptr;
            return;
        }
        // The X server going away ends the program through its main thread;
        // this thread only stops listening.
        x11::surviveBrokenConnection(display, [this] { broken = true; });
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        incr = XInternAtom(display, "INCR", False);
        compoundText = XInternAtom(display, "COMPOUND_TEXT", False);
        for (int i = 0; i < PropertyCount; ++i)
            properties[i] = XInternAtom(display, QByteArray("STASHWELL_CLIPBOARD_").append(char('0' + i)).constData(), False);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        owner = XGetSelectionOwner(display, clipboard);
        XFlush(display);
        selectionOwner = std::make_unique<x11::SelectionOwner>(display, window, clipboard);

        nudge.setSingleShot(true);
        connect(&nudge, &QTimer::timeout, this, [this] {
            // The answer may be waiting already (a busy machine runs the
            // timer late): asked again after it, the question would go to
            // whoever owns the clipboard by then.
            readEvents();
            if (!nudge.isActive())
                askAgain();
        });
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [this] { overdue(); });
        transferCheck.setSingleShot(true);
        connect(&transferCheck, &QTimer::timeout, this, [this] {
            if (!broken && selectionOwner->dropStalledTransfers())
                transferCheck.start(TransferCheckMs);
        });
        notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

    ~ClipboardReader() override
    {
        notifier.reset();
        selectionOwner.reset();
        if (display && !broken) {
            XDestroyWindow(display, window);
            x11::surviveBrokenConnection(display, {});
            XCloseDisplay(display);
        }
    }

    bool isConnected() const { return display != nullptr; }

    void forget(quint64 serial)
    {
        if (kept.content.reading == serial)
            kept = Kept();
    }

private:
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
        // How often the current target was asked again after a deadline.
        int attempts = 0;
        bool incr = false;
        QString type;
        QByteArray buffer;
        qint64 announced = 0;
        bool concealed = false;
        // Since the owner last answered anything of this reading.
        QElapsedTimer sinceAnswer;
        ClipboardSnapshot snapshot;
    };

    struct Kept {
        Window owner = None;
        ClipboardSnapshot content;
    };

    bool ownedHere(Window w) const { return w == window || m_shared.toolkit.contains(w); }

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
        while (display && !broken && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase + XFixesSelectionNotify) {
                ownerChanged(reinterpret_cast<const XFixesSelectionNotifyEvent &>(event));
            } else if (selectionOwner->handle(event)) {
                if (event.type == SelectionRequest && !transferCheck.isActive())
                    transferCheck.start(TransferCheckMs);
            } else if (event.type == SelectionNotify && event.xselection.requestor == window) {
                answered(event.xselection);
            } else if (event.type == PropertyNotify && event.xproperty.window == window) {
                pieceArrived(event.xproperty);
            }
        }
        if (broken) {
            // Nothing more will come: the connection's socket would wake
            // the thread for ever.
            notifier.reset();
            stop();
            transferCheck.stop();
        }
    }

    void ownerChanged(const XFixesSelectionNotifyEvent &e)
    {
        if (e.selection != clipboard)
            return;
        if (e.subtype == XFixesSetSelectionOwnerNotify) {
            owner = e.owner;
            stop();
            // A content is only taken over from the owner it came from.
            kept = Kept();
            if (owner == None)
                m_shared.report([](const Events &ev) {
                    if (ev.emptied)
                        ev.emptied();
                });
            else if (!ownedHere(owner))
                start(owner, e.selection_timestamp);
            return;
        }
        // A window destroyed or a client gone: the report names no owner; it
        // is the one known before.
        const Window gone = owner;
        owner = None;
        stop();
        if (gone == None)
            return;
        if (kept.owner == gone && m_shared.takeOver) {
            const Kept content = std::exchange(kept, Kept());
            // As of the moment the owner went: a program that took the
            // clipboard since keeps it, however late this comes.
            const auto claim = selectionOwner->claimIfUnowned(
                offersForTakeover(content.content,
                                  [this](const QByteArray &b) { return decodeCompoundText(display, compoundText, b); }),
                e.timestamp);
            // Taken over, or another program has it (its report follows):
            // either way the clipboard is not empty.
            if (claim != x11::SelectionOwner::Claim::Refused)
                return;
        }
        kept = Kept();
        m_shared.report([gone](const Events &ev) {
            if (ev.ownerVanished)
                ev.ownerVanished(gone);
        });
    }

    void stop()
    {
        reading = Reading();
        deadline.stop();
        nudge.stop();
    }

    void giveUp()
    {
        stop();
        m_shared.report([](const Events &ev) {
            if (ev.readGivenUp)
                ev.readGivenUp();
        });
    }

    // A form past the cap: nothing of the copy is kept, and the owner's
    // answer is left where it is (it gives up by itself).
    void refuse(qint64 size)
    {
        const QString target = reading.target;
        qWarning("%s: a copy was not recorded: its %s has %lld bytes, more than the %lld taken", programName(),
                 qPrintable(target), size, m_shared.maxFormatBytes);
        stop();
        m_shared.report([target, size](const Events &ev) {
            if (ev.tooLarge)
                ev.tooLarge(target, size);
        });
    }

    void request(const QString &target, Atom targetAtom)
    {
        reading.target = target;
        reading.targetAtom = targetAtom;
        reading.asked.clear();
        reading.attempts = 0;
        ask();
    }

    // Asks for the current target afresh, into a property not used lately.
    void ask()
    {
        reading.property = properties[nextProperty++ % PropertyCount];
        reading.asked.append(reading.property);
        reading.nudges = 0;
        reading.incr = false;
        reading.buffer = QByteArray();
        reading.type.clear();
        reading.announced = 0;
        XDeleteProperty(display, window, reading.property);
        XConvertSelection(display, clipboard, reading.targetAtom, reading.property, window, reading.time);
        XFlush(display);
        const int first = reading.listingTargets ? X11ClipboardDesktop::TargetsDeadlineMs
                                                 : X11ClipboardDesktop::AnswerDeadlineMs;
        deadline.start(qMin(first << qMin(reading.attempts, 8), X11ClipboardDesktop::LongestWaitMs));
        if (reading.attempts == 0)
            nudge.start(NudgeMs);
    }

    // Some owners lose a request that follows another one closely (xclip
    // does, now and then): asked again, into another property, they answer.
    void askAgain()
    {
        if (!reading.active || broken || reading.incr || reading.nudges >= MaxNudges)
            return;
        ++reading.nudges;
        reading.property = properties[nextProperty++ % PropertyCount];
        reading.asked.append(reading.property);
        XDeleteProperty(display, window, reading.property);
        XConvertSelection(display, clipboard, reading.targetAtom, reading.property, window, reading.time);
        XFlush(display);
        nudge.start(NudgeMs);
    }

    // A deadline passed without an answer, or in the middle of an INCR one.
    // A busy machine can keep a live owner from answering for seconds: as
    // long as it holds the clipboard, it is asked again.
    void overdue()
    {
        if (!reading.active || broken)
            return;
        // An answer or a change of owner may be waiting behind the timer.
        readEvents();
        if (!reading.active || deadline.isActive())
            return;
        if (XGetSelectionOwner(display, clipboard) != reading.owner) {
            giveUp();
            return;
        }
        if (reading.sinceAnswer.elapsed() >= X11ClipboardDesktop::SilentMs) {
            qWarning("%s: a copy was not recorded: the program that made it (window 0x%lx) did not answer for %d s",
                     programName(), reading.owner, X11ClipboardDesktop::SilentMs / 1000);
            giveUp();
            return;
        }
        ++reading.attempts;
        ask();
    }

    void start(Window from, Time time)
    {
        reading.active = true;
        reading.owner = from;
        reading.time = time;
        reading.listingTargets = true;
        reading.snapshot = ClipboardSnapshot();
        reading.snapshot.owner = from;
        reading.snapshot.reading = ++readings;
        reading.sinceAnswer.start();
        request(QStringLiteral("TARGETS"), targets);
    }

    // The size of a property of the window, in bytes; -1 when it is not there.
    qint64 propertySize(Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                              &count, &after, &data);
        if (data)
            XFree(data);
        return status == Success && type != None ? qint64(after) : -1;
    }

    // Reads (up to maxLongs 32-bit units) and deletes the property; false
    // when it is not there.
    bool takeProperty(Atom property, Atom &type, int &format, QByteArray &bytes, long maxLongs = LONG_MAX / 4)
    {
        unsigned char *data = nullptr;
        unsigned long count = 0, after = 0;
        // Read, then deleted by a request of its own: deleting within the
        // read loses a piece of an INCR answer now and then (seen with xclip).
        if (XGetWindowProperty(display, window, property, 0, maxLongs, False, AnyPropertyType, &type, &format, &count,
                               &after, &data)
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
        if (!reading.active || e.selection != clipboard)
            return;
        // Any answer, even a late one to an earlier question, says that the
        // owner is alive.
        reading.sinceAnswer.restart();
        if (reading.incr || e.target != reading.targetAtom)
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
        if (!reading.listingTargets) {
            const qint64 size = propertySize(e.property);
            if (size > m_shared.maxFormatBytes) {
                XDeleteProperty(display, window, e.property);
                refuse(size);
                return;
            }
        }
        Atom type = None;
        int format = 0;
        QByteArray bytes;
        if (!takeProperty(e.property, type, format, bytes, reading.listingTargets ? MaxTargets : LONG_MAX / 4)) {
            reading.listingTargets ? giveUp() : next();
            return;
        }
        if (type == incr) {
            // The answer comes in pieces; deleting the property (done) asks
            // for the first one.
            reading.announced = bytes.size() >= 4 ? qint64(*reinterpret_cast<const quint32 *>(bytes.constData())) : 0;
            if (reading.announced > m_shared.maxFormatBytes) {
                refuse(reading.announced);
                return;
            }
            reading.incr = true;
            reading.buffer.reserve(qsizetype(qMin(reading.announced, MaxReservedBytes)));
            deadline.start(X11ClipboardDesktop::AnswerDeadlineMs);
            return;
        }
        reading.type = nameOf(type);
        finishAnswer(bytes, format);
    }

    void pieceArrived(const XPropertyEvent &e)
    {
        if (!reading.active || !reading.incr || e.atom != reading.property || e.state != PropertyNewValue)
            return;
        reading.sinceAnswer.restart();
        const qint64 size = propertySize(e.atom);
        if (size > 0 && reading.buffer.size() + size > m_shared.maxFormatBytes) {
            refuse(reading.buffer.size() + size);
            return;
        }
        Atom type = None;
        int format = 0;
        QByteArray piece;
        if (!takeProperty(e.atom, type, format, piece))
            return;
        if (reading.type.isEmpty())
            reading.type = nameOf(type);
        if (!piece.isEmpty()) {
            reading.buffer += piece;
            // Slow but steady is fine: each piece starts the wait anew.
            deadline.start(X11ClipboardDesktop::AnswerDeadlineMs);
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
            })) {
            reading.concealed = true;
            reading.queue.clear();
        }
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
        request(target, intern(target));
    }

    void finish()
    {
        // Reports come in the order the server made them: another owner's
        // taking of the clipboard is reported before any answer given after
        // it, and stops the reading. So a reading that gets here heard one
        // owner only, even if another has taken the clipboard since.
        const bool same = reading.owner == owner;
        const bool concealed = reading.concealed;
        ClipboardSnapshot snapshot = std::move(reading.snapshot);
        stop();
        if (!same) {
            giveUp();
            return;
        }
        // Kept until the program says otherwise: the owner may go before the
        // program has even looked at the content.
        if (!concealed)
            kept = Kept{snapshot.owner, snapshot};
        m_shared.report([snapshot = std::move(snapshot)](const Events &ev) {
            if (ev.contentRead)
                ev.contentRead(snapshot);
        });
    }

    Shared &m_shared;
    Display *display = nullptr;
    // The X server went away.
    bool broken = false;
    Window window = None;
    Atom clipboard = None, targets = None, incr = None, compoundText = None;
    Atom properties[PropertyCount] = {};
    int nextProperty = 0;
    quint64 readings = 0;
    int eventBase = 0;
    Window owner = None; // as the last report had it
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer deadline;
    QTimer nudge;
    QTimer transferCheck;
    QHash<Atom, QString> names;
    Reading reading;
    Kept kept;
    std::unique_ptr<x11::SelectionOwner> selectionOwner;
};

// The reader's thread: the reader is made, runs and ends on it.
class ReaderThread : public QThread {
public:
    ReaderThread(const QByteArray &displayName, Shared &shared) : m_displayName(displayName), m_shared(shared) {}

    // Starts the thread; answers its reader once it is ready (null when it
    // could not connect).
    ClipboardReader *begin()
    {
        start();
        m_ready.acquire();
        return m_reader;
    }

protected:
    void run() override
    {
        ClipboardReader reader(m_displayName, m_shared);
        m_reader = reader.isConnected() ? &reader : nullptr;
        m_ready.release();
        if (m_reader)
            exec();
    }

private:
    QByteArray m_displayName;
    Shared &m_shared;
    QSemaphore m_ready;
    ClipboardReader *m_reader = nullptr;
};

} // namespace

struct X11ClipboardDesktop::Private {
    QByteArray displayName;
    // This thread's connection: who owns the clipboard now, COMPOUND_TEXT.
    Display *display = nullptr;
    Atom clipboard = None;
    Atom compoundText = None;
    Shared shared;
    Events events;
    // Reports from the reader run through it, on this thread.
    QObject context;
    std::unique_ptr<ReaderThread> thread;
    ClipboardReader *reader = nullptr;
};

X11ClipboardDesktop::X11ClipboardDesktop(const QByteArray &displayName, qint64 maxFormatBytes)
    : d(std::make_unique<Private>())
{
    d->displayName = displayName;
    d->shared.maxFormatBytes = maxFormatBytes;
    d->display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!d->display)
        return;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(d->display, &eventBase, &errorBase)) {
        XCloseDisplay(d->display);
        d->display = nullptr;
        return;
    }
    d->clipboard = XInternAtom(d->display, "CLIPBOARD", False);
    d->compoundText = XInternAtom(d->display, "COMPOUND_TEXT", False);
    d->shared.toolkit = toolkitIds();
    d->shared.report = [p = d.get()](std::function<void(const Events &)> step) {
        QMetaObject::invokeMethod(&p->context, [p, step = std::move(step)] { step(p->events); }, Qt::QueuedConnection);
    };
}

X11ClipboardDesktop::~X11ClipboardDesktop()
{
    if (d->thread) {
        d->thread->quit();
        d->thread->wait();
    }
    if (d->display)
        XCloseDisplay(d->display);
}

bool X11ClipboardDesktop::isConnected() const
{
    return d->display != nullptr;
}

void X11ClipboardDesktop::watch(Events events)
{
    d->events = std::move(events);
    if (!d->display || d->thread)
        return;
    d->thread = std::make_unique<ReaderThread>(d->displayName, d->shared);
    d->reader = d->thread->begin();
}

void X11ClipboardDesktop::setTakeOver(bool on)
{
    d->shared.takeOver = on;
}

void X11ClipboardDesktop::forgetContent(quint64 reading)
{
    if (ClipboardReader *reader = d->reader)
        QMetaObject::invokeMethod(reader, [reader, reading] { reader->forget(reading); }, Qt::QueuedConnection);
}

quint64 X11ClipboardDesktop::currentOwner()
{
    if (!d->display)
        return 0;
    return XGetSelectionOwner(d->display, d->clipboard);
}

std::optional<QString> X11ClipboardDesktop::compoundText(const QByteArray &bytes)
{
    return decodeCompoundText(d->display, d->compoundText, bytes);
}

} // namespace platform
