#include "wayland_clipboard_desktop.h"

#include "platform/clipboard_targets.h"

#include "platform/wayland/wayland_pipe_transfer.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <wayland-client.h>

#include <atomic>
#include <csignal>
#include <list>
#include <map>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

// A hostile source may offer any number of types; beyond this they are not
// looked at.
constexpr qsizetype MaxTargets = 1024;
constexpr qsizetype PipeChunk = 64 * 1024;
// How long a large form's reading waits before it is taken as whole.
constexpr int SettleMs = 50;
// The program's own sources are numbered apart from other programs' offers.
constexpr quint64 OwnSourceBit = quint64(1) << 63;

const char *programName()
{
    static const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    return name.constData();
}

// The type every source of this process offers besides its content, so that
// its own selection is never read back as another program's copy.
QByteArray ownMarkPrefix()
{
    static const QByteArray prefix = "application/x-stashwell-source-" + QByteArray::number(qint64(::getpid())) + '-';
    return prefix;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

using Events = ClipboardDesktop::Events;
using Report = std::function<void(std::function<void(const Events &)>)>;

// What the reader's thread and the program's thread share.
struct Shared {
    QByteArray displayName;
    qint64 maxFormatBytes = DefaultMaxFormatBytes;
    std::atomic<bool> watching{false};
    std::atomic<bool> takeOver{false};
    // Who owns the clipboard now: an offer's number, a source of the
    // program's own (OwnSourceBit set), or 0.
    std::atomic<quint64> owner{0};
    std::atomic<quint64> ownSources{0};
    Report report;
};

class Reader;

// A content of the compositor's: the types it comes in.
struct Offer {
    zwlr_data_control_offer_v1 *proxy = nullptr;
    quint64 id = 0;
    QStringList types;
    // The program's own source, when it is one.
    quint64 ownSource = 0;
};

// A content of the program's on the clipboard, served while it is there.
struct Source {
    Reader *reader = nullptr;
    zwlr_data_control_source_v1 *proxy = nullptr;
    QList<OfferedTarget> offers;
};

// Reads other programs' contents and serves the program's, on its own
// thread and connection.
class Reader : public QObject {
public:
    explicit Reader(Shared &shared) : m_shared(shared)
    {
        m_silence.setSingleShot(true);
        connect(&m_silence, &QTimer::timeout, this, [this] { silent(); });
        m_start.setSingleShot(true);
        m_start.setInterval(0);
        connect(&m_start, &QTimer::timeout, this, [this] {
            if (m_current && !m_current->ownSource && !m_reading.active)
                startReading(m_current);
        });
        m_reconnect.setInterval(WaylandClipboardDesktop::ReconnectMs);
        connect(&m_reconnect, &QTimer::timeout, this, [this] {
            if (connectToCompositor()) {
                m_reconnect.stop();
                qWarning("%s: the Wayland compositor is back: copies are recorded again", programName());
            }
        });
        m_connected = connectToCompositor();
    }

    ~Reader() override { disconnectFromCompositor(); }

    bool isConnected() const { return m_connected; }
    bool offersDataControl() const { return m_device != nullptr; }

    void forget(quint64 reading)
    {
        if (m_kept && m_kept->reading == reading)
            m_kept.reset();
    }

    // Puts the program's content on the clipboard, or gives it up.
    void serve(const QList<OfferedTarget> &offers, quint64 id)
    {
        if (!m_device)
            return;
        if (offers.isEmpty()) {
            m_shared.owner = 0;
            if (!m_current) {
                // Nothing to give up: said at once, as the program expects.
                m_shared.report([](const Events &ev) {
                    if (ev.emptied)
                        ev.emptied();
                });
                return;
            }
            m_expectEmptied = true;
            zwlr_data_control_device_v1_set_selection(m_device, nullptr);
            flush();
            return;
        }
        auto source = std::make_unique<Source>();
        source->reader = this;
        source->proxy = zwlr_data_control_manager_v1_create_data_source(m_manager);
        QStringList offered;
        for (const OfferedTarget &o : offers) {
            if (o.target.isEmpty() || offered.contains(o.target))
                continue;
            offered.append(o.target);
            source->offers.append(o);
            zwlr_data_control_source_v1_offer(source->proxy, o.target.toUtf8().constData());
        }
        zwlr_data_control_source_v1_offer(source->proxy, (ownMarkPrefix() + QByteArray::number(id & ~OwnSourceBit)).constData());
        zwlr_data_control_source_v1_add_listener(source->proxy, &SourceListener, source.get());
        zwlr_data_control_device_v1_set_selection(m_device, source->proxy);
        m_sources.push_back(std::move(source));
        m_shared.owner = id;
        flush();
    }

private:
    struct Reading {
        bool active = false;
        Offer *offer = nullptr;
        QStringList queue;
        QString target;
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray buffer;
        bool concealed = false;
        wl_callback *sync = nullptr;
        int syncs = 0;
        // The largest form read, and whether the wait for a large one's
        // source to be seen alive is over.
        qsizetype longest = 0;
        bool settled = false;
        ClipboardSnapshot snapshot;
    };

    bool connectToCompositor()
    {
        m_display = wl_display_connect(m_shared.displayName.isEmpty() ? nullptr : m_shared.displayName.constData());
        if (!m_display)
            return false;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &RegistryListener, this);
        if (wl_display_roundtrip(m_display) < 0) {
            disconnectFromCompositor();
            return false;
        }
        if (m_manager && m_seat) {
            m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
            zwlr_data_control_device_v1_add_listener(m_device, &DeviceListener, this);
            // The content there now is known, not read: it was copied before.
            wl_display_roundtrip(m_display);
        }
        m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { dispatch(); });
        return wl_display_get_error(m_display) == 0;
    }

    void disconnectFromCompositor()
    {
        stopReading();
        m_start.stop();
        m_notifier.reset();
        m_writable.reset();
        m_kept.reset();
        m_current = nullptr;
        for (auto &[proxy, offer] : m_offers)
            zwlr_data_control_offer_v1_destroy(proxy);
        m_offers.clear();
        for (auto &source : m_sources)
            zwlr_data_control_source_v1_destroy(source->proxy);
        m_sources.clear();
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager)
            zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        m_device = nullptr;
        m_manager = nullptr;
        m_seat = nullptr;
        m_registry = nullptr;
        if (m_display)
            wl_display_disconnect(m_display);
        m_display = nullptr;
        m_shared.owner = 0;
    }

    void flush()
    {
        if (!m_display || wl_display_flush(m_display) >= 0)
            return;
        if (errno != EAGAIN)
            return lost();
        // The compositor is busy sending: the rest goes once it reads again.
        if (!m_writable) {
            m_writable = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Write);
            connect(m_writable.get(), &QSocketNotifier::activated, this, [this] {
                m_writable->setEnabled(false);
                flush();
            });
        }
        m_writable->setEnabled(true);
    }

    // Reads and handles what the compositor sent, without ever waiting.
    void dispatch()
    {
        if (!m_display)
            return;
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0)
                return lost();
        }
        wl_display_flush(m_display);
        pollfd p{wl_display_get_fd(m_display), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            if (wl_display_read_events(m_display) < 0)
                return lost();
        } else {
            wl_display_cancel_read(m_display);
        }
        if (wl_display_dispatch_pending(m_display) < 0 || wl_display_get_error(m_display) != 0)
            return lost();
        flush();
    }

    // The compositor went away: it is looked for again until it is back.
    void lost()
    {
        if (!m_display)
            return;
        qWarning("%s: the connection to the Wayland compositor was lost: copies are not recorded until it is back",
                 programName());
        disconnectFromCompositor();
        m_reconnect.start();
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<Reader *>(data);
        if (!self->m_seat && qstrcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!self->m_manager && qstrcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && version >= 1)
            self->m_manager = static_cast<zwlr_data_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    static constexpr wl_registry_listener RegistryListener = {global, globalRemove};

    static void dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *proxy)
    {
        auto *self = static_cast<Reader *>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        offer->id = ++self->m_offerCount;
        zwlr_data_control_offer_v1_add_listener(proxy, &OfferListener, offer.get());
        self->m_offers[proxy] = std::move(offer);
    }

    static void offerType(void *data, zwlr_data_control_offer_v1 *, const char *mimeType)
    {
        auto *offer = static_cast<Offer *>(data);
        const QString type = QString::fromUtf8(mimeType);
        if (const QByteArray prefix = ownMarkPrefix(); qstrncmp(mimeType, prefix.constData(), prefix.size()) == 0)
            offer->ownSource = OwnSourceBit | QByteArray(mimeType + prefix.size()).toULongLong();
        else if (offer->types.size() < MaxTargets && !offer->types.contains(type))
            offer->types.append(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener OfferListener = {offerType};

    static void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *proxy)
    {
        static_cast<Reader *>(data)->selectionChanged(proxy);
    }

    static void finished(void *data, zwlr_data_control_device_v1 *device)
    {
        auto *self = static_cast<Reader *>(data);
        qWarning("%s: the Wayland compositor withdrew the clipboard of its seat: copies are no longer recorded",
                 programName());
        self->stopReading();
        zwlr_data_control_device_v1_destroy(device);
        self->m_device = nullptr;
    }

    static void primarySelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *proxy)
    {
        // Only bound in the version without it; an offer is still let go.
        auto *self = static_cast<Reader *>(data);
        if (proxy && (!self->m_current || self->m_current->proxy != proxy)) {
            zwlr_data_control_offer_v1_destroy(proxy);
            self->m_offers.erase(proxy);
        }
    }
    static constexpr zwlr_data_control_device_v1_listener DeviceListener = {dataOffer, selection, finished,
                                                                            primarySelection};

    static void send(void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd)
    {
        auto *source = static_cast<Source *>(data);
        const QString type = QString::fromUtf8(mimeType);
        for (const OfferedTarget &o : std::as_const(source->offers)) {
            if (o.target == type) {
                new wayland::Transfer(source->reader, fd, o.bytes ? o.bytes() : QByteArray(),
                                     WaylandClipboardDesktop::SilentMs);
                return;
            }
        }
        ::close(fd);
    }

    static void cancelled(void *data, zwlr_data_control_source_v1 *proxy)
    {
        auto *source = static_cast<Source *>(data);
        Reader *self = source->reader;
        zwlr_data_control_source_v1_destroy(proxy);
        self->m_sources.remove_if([source](const std::unique_ptr<Source> &s) { return s.get() == source; });
    }
    static constexpr zwlr_data_control_source_v1_listener SourceListener = {send, cancelled};

    static void syncDone(void *data, wl_callback *callback, uint32_t)
    {
        auto *self = static_cast<Reader *>(data);
        wl_callback_destroy(callback);
        if (self->m_reading.sync == callback) {
            self->m_reading.sync = nullptr;
            if (++self->m_reading.syncs < 2)
                self->askSync();
            else if (self->m_reading.longest > PipeChunk && !self->m_reading.settled)
                self->settle();
            else
                self->finish();
        }
    }
    static constexpr wl_callback_listener SyncListener = {syncDone};

    void selectionChanged(zwlr_data_control_offer_v1 *proxy)
    {
        Offer *offer = nullptr;
        if (proxy) {
            if (auto it = m_offers.find(proxy); it != m_offers.end())
                offer = it->second.get();
        }
        // Whatever was being read is of an earlier content, and every offer
        // but this one is done with.
        stopReading();
        for (auto it = m_offers.begin(); it != m_offers.end();) {
            if (it->second.get() == offer) {
                ++it;
                continue;
            }
            zwlr_data_control_offer_v1_destroy(it->first);
            it = m_offers.erase(it);
        }
        m_current = offer;
        if (!offer) {
            emptied();
            return;
        }
        m_expectEmptied = false;
        // A content is only served again for the owner it came from.
        m_kept.reset();
        if (offer->ownSource) {
            m_shared.owner = offer->ownSource;
            return;
        }
        m_shared.owner = offer->id;
        // Read once the events that came with it are handled: of a selection
        // flipping faster than it can be read, only the last is asked for.
        if (m_shared.watching)
            m_start.start();
    }

    // The clipboard is empty: given up by the program, or its owner went.
    void emptied()
    {
        const quint64 gone = m_shared.owner;
        m_shared.owner = 0;
        if (std::exchange(m_expectEmptied, false)) {
            m_kept.reset();
            m_shared.report([](const Events &ev) {
                if (ev.emptied)
                    ev.emptied();
            });
            return;
        }
        // Unlike X11's, the protocol has no way to take the clipboard only
        // if nobody has meanwhile: a copy made within the same moment as its
        // predecessor's owner quit can still lose to this.
        const std::optional<ClipboardSnapshot> kept = std::exchange(m_kept, std::nullopt);
        if (kept && m_shared.takeOver) {
            serve(offersForTakeover(*kept, [](const QByteArray &) { return std::nullopt; }),
                  OwnSourceBit | ++m_shared.ownSources);
            return;
        }
        m_shared.report([gone](const Events &ev) {
            if (ev.ownerVanished)
                ev.ownerVanished(gone);
        });
    }

    void startReading(Offer *offer)
    {
        m_reading.active = true;
        m_reading.offer = offer;
        m_reading.snapshot.owner = offer->id;
        m_reading.snapshot.reading = ++m_readings;
        m_reading.snapshot.targets = offer->types;
        m_reading.queue = targetsToRead(offer->types);
        next();
    }

    void stopReading()
    {
        m_reading.notifier.reset();
        closeFd(m_reading.fd);
        if (m_reading.sync)
            wl_callback_destroy(m_reading.sync);
        m_reading = Reading();
        m_silence.stop();
    }

    // A form that took more than one pipe's worth may have ended because
    // its source died while sending; on sway the report of that can lag
    // behind the compositor's answers. Asked again once the compositor has
    // had time to report it.
    void settle()
    {
        m_reading.settled = true;
        m_reading.syncs = 0;
        const quint64 reading = m_reading.snapshot.reading;
        QTimer::singleShot(SettleMs, this, [this, reading] {
            if (m_reading.active && m_reading.snapshot.reading == reading)
                askSync();
        });
    }

    void askSync()
    {
        m_reading.sync = wl_display_sync(m_display);
        wl_callback_add_listener(m_reading.sync, &SyncListener, this);
        flush();
    }

    void next()
    {
        if (m_reading.queue.isEmpty()) {
            // Read whole, unless its source died while it sent. The source's
            // end of the pipe closed with its connection; the compositor may
            // answer the first question in the same turn in which it sees
            // that connection go, and reports it before it answers a second.
            askSync();
            return;
        }
        m_reading.target = m_reading.queue.takeFirst();
        m_reading.buffer = QByteArray();
        int fds[2];
        // Only this end waits for nothing: the source writes as it likes.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            qWarning("%s: a copy was not recorded: no pipe to read it through (%s)", programName(), strerror(errno));
            return giveUp();
        }
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        zwlr_data_control_offer_v1_receive(m_reading.offer->proxy, m_reading.target.toUtf8().constData(), fds[1]);
        ::close(fds[1]);
        m_reading.fd = fds[0];
        m_reading.notifier = std::make_unique<QSocketNotifier>(m_reading.fd, QSocketNotifier::Read);
        connect(m_reading.notifier.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
        m_silence.start(WaylandClipboardDesktop::SilentMs);
        flush();
    }

    void readPipe()
    {
        char chunk[PipeChunk];
        for (;;) {
            const ssize_t n = ::read(m_reading.fd, chunk, sizeof chunk);
            if (n > 0) {
                if (m_reading.buffer.size() + n > m_shared.maxFormatBytes)
                    return refuse(m_reading.buffer.size() + n);
                m_reading.buffer.append(chunk, n);
                m_silence.start(WaylandClipboardDesktop::SilentMs);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            break; // the end of the form (or of its source)
        }
        m_reading.notifier.reset();
        closeFd(m_reading.fd);
        m_silence.stop();
        m_reading.longest = qMax(m_reading.longest, m_reading.buffer.size());
        m_reading.snapshot.items.append({m_reading.target, m_reading.target, std::exchange(m_reading.buffer, {})});
        // A concealed content is read no further.
        if (isConcealed(m_reading.snapshot.targets, [this](const QString &t) -> std::optional<QByteArray> {
                if (const auto *i = m_reading.snapshot.item(t))
                    return i->bytes;
                return std::nullopt;
            })) {
            m_reading.concealed = true;
            m_reading.queue.clear();
        }
        next();
    }

    void silent()
    {
        if (!m_reading.active)
            return;
        qWarning("%s: a copy was not recorded: the program that made it sent nothing of its %s for %d s", programName(),
                 qPrintable(m_reading.target), WaylandClipboardDesktop::SilentMs / 1000);
        giveUp();
    }

    void giveUp()
    {
        stopReading();
        m_shared.report([](const Events &ev) {
            if (ev.readGivenUp)
                ev.readGivenUp();
        });
    }

    // A form past the cap: nothing of the copy is kept.
    void refuse(qint64 size)
    {
        const QString target = m_reading.target;
        qWarning("%s: a copy was not recorded: its %s has more than the %lld bytes taken", programName(),
                 qPrintable(target), m_shared.maxFormatBytes);
        stopReading();
        m_shared.report([target, size](const Events &ev) {
            if (ev.tooLarge)
                ev.tooLarge(target, size);
        });
    }

    void finish()
    {
        const bool concealed = m_reading.concealed;
        ClipboardSnapshot snapshot = std::move(m_reading.snapshot);
        stopReading();
        // Kept until the program says otherwise: the owner may go before the
        // program has even looked at the content.
        if (!concealed)
            m_kept = snapshot;
        m_shared.report([snapshot = std::move(snapshot)](const Events &ev) {
            if (ev.contentRead)
                ev.contentRead(snapshot);
        });
    }

    Shared &m_shared;
    bool m_connected = false;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_reconnect;
    QTimer m_silence;
    QTimer m_start;
    // Waits until the compositor takes what could not be sent at once.
    std::unique_ptr<QSocketNotifier> m_writable;
    std::map<zwlr_data_control_offer_v1 *, std::unique_ptr<Offer>> m_offers;
    Offer *m_current = nullptr;
    std::list<std::unique_ptr<Source>> m_sources;
    quint64 m_offerCount = 0;
    quint64 m_readings = 0;
    bool m_expectEmptied = false;
    Reading m_reading;
    std::optional<ClipboardSnapshot> m_kept;
};

// The reader's thread: the reader is made, runs and ends on it.
class ReaderThread : public QThread {
public:
    explicit ReaderThread(Shared &shared) : m_shared(shared) {}

    // Starts the thread; answers its reader once it has tried to connect
    // (null when it could not).
    Reader *begin()
    {
        start();
        m_ready.acquire();
        return m_reader;
    }

protected:
    void run() override
    {
        Reader reader(m_shared);
        m_reader = reader.isConnected() ? &reader : nullptr;
        m_ready.release();
        if (m_reader)
            exec();
    }

private:
    Shared &m_shared;
    QSemaphore m_ready;
    Reader *m_reader = nullptr;
};

} // namespace

struct WaylandClipboardDesktop::Private {
    Shared shared;
    Events events;
    bool dataControl = false;
    // Reports from the reader run through it, on this thread.
    QObject context;
    std::unique_ptr<ReaderThread> thread;
    Reader *reader = nullptr;
};

WaylandClipboardDesktop::WaylandClipboardDesktop(const QByteArray &displayName, qint64 maxFormatBytes)
    : d(std::make_unique<Private>())
{
    // A program that stops reading what it asked for must not end this one.
    std::signal(SIGPIPE, SIG_IGN);
    d->shared.displayName = displayName;
    d->shared.maxFormatBytes = maxFormatBytes;
    d->shared.report = [p = d.get()](std::function<void(const Events &)> step) {
        QMetaObject::invokeMethod(&p->context, [p, step = std::move(step)] { step(p->events); }, Qt::QueuedConnection);
    };
    d->thread = std::make_unique<ReaderThread>(d->shared);
    d->reader = d->thread->begin();
    if (d->reader) {
        Reader *reader = d->reader;
        QMetaObject::invokeMethod(reader, [reader, p = d.get()] { p->dataControl = reader->offersDataControl(); },
                                  Qt::BlockingQueuedConnection);
    }
}

WaylandClipboardDesktop::~WaylandClipboardDesktop()
{
    d->thread->quit();
    d->thread->wait();
}

bool WaylandClipboardDesktop::isConnected() const
{
    return d->reader != nullptr;
}

bool WaylandClipboardDesktop::offersDataControl() const
{
    return d->dataControl;
}

void WaylandClipboardDesktop::watch(Events events)
{
    d->events = std::move(events);
    d->shared.watching = true;
}

void WaylandClipboardDesktop::setTakeOver(bool on)
{
    d->shared.takeOver = on;
}

void WaylandClipboardDesktop::forgetContent(quint64 reading)
{
    if (Reader *reader = d->reader)
        QMetaObject::invokeMethod(reader, [reader, reading] { reader->forget(reading); }, Qt::QueuedConnection);
}

quint64 WaylandClipboardDesktop::currentOwner()
{
    return d->shared.owner;
}

std::optional<QString> WaylandClipboardDesktop::compoundText(const QByteArray &)
{
    return std::nullopt;
}

bool WaylandClipboardDesktop::servesOwnContent() const
{
    return d->dataControl;
}

quint64 WaylandClipboardDesktop::serve(const QList<OfferedTarget> &offers)
{
    Reader *reader = d->reader;
    if (!reader || !d->dataControl)
        return 0;
    const quint64 id = offers.isEmpty() ? 0 : OwnSourceBit | ++d->shared.ownSources;
    // Known at once: the program asks who owns the clipboard right after
    // it wrote.
    d->shared.owner = id;
    QMetaObject::invokeMethod(reader, [reader, offers, id] { reader->serve(offers, id); }, Qt::QueuedConnection);
    return id;
}

} // namespace platform
