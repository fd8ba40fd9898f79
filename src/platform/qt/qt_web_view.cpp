#include "qt_web_view.h"

#include "qt_web_view_host.h"

#include "../process_tree.h"
#include "../web_engine_start.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>

#include <unistd.h>

namespace platform {

namespace {

// The code a failed engine start reports (the system's "unspecified failure").
constexpr int EngineFailed = int(0x80004005u);

// The bounds of the engine's processes; see the header.
constexpr qint64 MemoryLimitBytes = qint64(1) << 30;
constexpr qint64 BusyCpuLimitMs = 5000;
constexpr qint64 AbandonBusyMs = 1000;
// Busy: the engine used a quarter of a core or more over the last half
// second. A document's load and drawing make it busy for a moment.
constexpr qint64 BusyWindowMs = 500;
// A start that has not shown its empty page by then has failed.
constexpr qint64 StartWallMs = 60000;

// Calls a function with each event of a widget.
class EventWatch : public QObject {
public:
    EventWatch(QObject *watched, std::function<void(QEvent::Type)> onEvent)
        : QObject(watched)
        , m_onEvent(std::move(onEvent))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_onEvent(event->type());
        return false;
    }

private:
    std::function<void(QEvent::Type)> m_onEvent;
};

class QtWebView : public WebView {
public:
    QtWebView(QWidget *parent, const QtWebViews &views, QString hostProgram)
        : m_widget(new QWidget(parent))
        , m_views(views)
        , m_hostProgram(std::move(hostProgram))
    {
        m_widget->hide();
        auto *layout = new QVBoxLayout(m_widget);
        layout->setContentsMargins(0, 0, 0, 0);
        // The engine's window becomes a child of this one.
        m_surface = new QWindow;
        layout->addWidget(QWidget::createWindowContainer(m_surface, m_widget));
        new EventWatch(m_widget, [this](QEvent::Type type) {
            if (type == QEvent::Show)
                send("show");
            else if (type == QEvent::Hide)
                hidden();
            else if (type == QEvent::Resize)
                sendSize();
        });
    }

    ~QtWebView() override
    {
        stopHost();
        delete m_widget.data();
    }

    QWidget *widget() override { return m_widget; }

    void createEngine() override
    {
        if (!m_created && !m_host && m_widget)
            startHost();
    }

    bool engineCreated() const override { return m_created; }

    void navigate(const QString &fileUrl) override
    {
        if (!m_created)
            return;
        if (stuck())
            stopHost();
        m_document = QUrl(fileUrl);
        ++m_navigation;
        if (!m_host)
            startHost(); // shows the document once it is ready
        else if (m_ready)
            sendLoad();
    }

private:
    using Sample = ProcessTreeWatch::Sample;

    void startHost()
    {
        m_host = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(webviewhost::EnvironmentVariable), QString::number(::getpid()));
        m_host->setProcessEnvironment(environment);
        m_host->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(m_host, &QProcess::readyReadStandardOutput, m_widget, [this] { readAnswers(); });
        QObject::connect(m_host, &QProcess::finished, m_widget, [this] { hostEnded(); });
        QObject::connect(m_host, &QProcess::errorOccurred, m_widget, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                hostEnded();
        });
        m_ready = false;
        m_loadSent = false;
        m_startedAt = ProcessTreeWatch::nowMs();
        followFrom(m_startedAt);
        m_host->start(m_hostProgram, {});
        if (!m_host || m_host->processId() <= 0)
            return; // said through errorOccurred
        m_watch = std::make_unique<ProcessTreeWatch>(pid_t(m_host->processId()), MemoryLimitBytes,
                                                     [this](const Sample &sample) { sampled(sample); });
        send("embed " + QByteArray::number(quint64(m_surface->winId())));
        sendSize();
        if (m_widget->isVisible())
            send("show");
    }

    // Kills the engine's processes, says nothing and waits for nothing: the
    // process object goes when its end is known.
    void stopHost()
    {
        m_watch.reset();
        m_ready = false;
        m_loadSent = false;
        if (!m_host)
            return;
        QProcess *host = m_host;
        m_host = nullptr;
        host->disconnect();
        if (host->state() == QProcess::NotRunning) {
            host->deleteLater();
            return;
        }
        killProcessTree(pid_t(host->processId()));
        QObject::connect(host, &QProcess::finished, host, &QObject::deleteLater);
    }

    void send(const QByteArray &line)
    {
        if (!m_host)
            return;
        m_host->write(line + '\n');
        if (m_watch)
            m_watch->poke();
    }

    void sendSize()
    {
        send("size " + QByteArray::number(m_widget->width()) + ' ' + QByteArray::number(m_widget->height()));
    }

    void sendLoad()
    {
        m_loadSent = true;
        m_loadSentBusy = m_busySince >= 0;
        send("load " + QByteArray::number(m_navigation) + ' ' + m_document.toEncoded());
    }

    void readAnswers()
    {
        while (m_host && m_host->canReadLine()) {
            const QList<QByteArray> words = m_host->readLine().trimmed().split(' ');
            const QByteArray &name = words.first();
            if (name == "ready" && !m_ready) {
                m_ready = true;
                // The start's own work is not the pages'.
                followFrom(ProcessTreeWatch::nowMs());
                if (!m_created) {
                    m_created = true;
                    if (onEngineCreated)
                        onEngineCreated(0);
                } else if (m_navigation > 0) {
                    sendLoad();
                }
            } else if (name == "failed") {
                startFailed();
            } else if (name == "loaded") {
                if (m_views.onLoaded)
                    m_views.onLoaded();
            } else if (name == "refused" && words.size() == 2) {
                if (m_views.onRefused)
                    m_views.onRefused(QUrl::fromEncoded(words[1]));
            } else if (name == "gone") {
                stopPageOrEarlier();
            }
        }
    }

    void hostEnded()
    {
        if (!m_ready)
            startFailed();
        else
            stopPageOrEarlier();
    }

    void startFailed()
    {
        stopHost();
        m_created = false;
        if (onEngineCreated)
            onEngineCreated(EngineFailed);
    }

    // The engine passed a bound or ended. When it was already busy as the
    // document shown was sent, the one before is to blame: a new engine
    // shows this one, without a word. Otherwise it is this document that
    // cannot be shown.
    void stopPageOrEarlier()
    {
        if (m_loadSent && m_loadSentBusy) {
            stopHost();
            startHost();
        } else {
            stopPage();
        }
    }

    void stopPage()
    {
        const bool shown = m_loadSent && m_widget->isVisible();
        stopHost();
        if (shown && onPageStopped)
            onPageStopped();
    }

    void hidden()
    {
        send("hide");
        // A page left while it is still being drawn is not drawn for nobody.
        if (stuck())
            stopHost();
    }

    // The engine has been busy for longer than a document takes.
    bool stuck() const
    {
        return m_host && m_busySince >= 0 && ProcessTreeWatch::nowMs() - m_busySince >= AbandonBusyMs;
    }

    // Readings taken before then are not counted.
    void followFrom(qint64 atMs)
    {
        m_samplesFrom = atMs;
        m_samples.clear();
        m_busySince = -1;
    }

    void sampled(const Sample &sample)
    {
        if (!m_host || sample.atMs < m_samplesFrom)
            return;
        m_samples.append(sample);
        while (m_samples.size() > 2 && sample.atMs - m_samples[1].atMs >= BusyWindowMs)
            m_samples.removeFirst();
        if (!m_ready) {
            if (sample.atMs - m_startedAt > StartWallMs)
                startFailed();
            return;
        }
        // Whether the engine is busy, and since when, at what CPU time.
        const Sample &first = m_samples.first();
        if (sample.atMs - first.atMs >= BusyWindowMs) {
            if ((sample.usage.cpuMs - first.usage.cpuMs) * 4 < sample.atMs - first.atMs) {
                m_busySince = -1;
            } else if (m_busySince < 0) {
                m_busySince = first.atMs;
                m_busySinceCpuMs = first.usage.cpuMs;
            }
        }
        // The time a document may take to be laid out and drawn, counted in
        // the engine's CPU time, which a busy machine does not stretch. A
        // page that keeps moving cheaply is left alone. Memory is bounded by
        // the watch itself.
        if (m_busySince >= 0 && sample.usage.cpuMs - m_busySinceCpuMs > BusyCpuLimitMs)
            stopPageOrEarlier();
    }

    QPointer<QWidget> m_widget;
    QWindow *m_surface = nullptr;
    const QtWebViews &m_views;
    const QString m_hostProgram;
    QProcess *m_host = nullptr;
    std::unique_ptr<ProcessTreeWatch> m_watch;
    // The readings of the last half second, from m_samplesFrom on.
    QList<Sample> m_samples;
    qint64 m_samplesFrom = 0;
    // When the engine's current spell of work began, and at what CPU time;
    // -1 while it is idle.
    qint64 m_busySince = -1;
    qint64 m_busySinceCpuMs = 0;
    qint64 m_startedAt = 0;
    // The engine was created once (and has not failed since): documents
    // are shown, by a new engine process after a stopped one.
    bool m_created = false;
    // The current engine process has shown its empty page.
    bool m_ready = false;
    QUrl m_document;
    // Documents are numbered as they are asked for.
    qint64 m_navigation = 0;
    // The current process was sent the document, and was busy then.
    bool m_loadSent = false;
    bool m_loadSentBusy = false;
};

} // namespace

QtWebViews::QtWebViews(QString hostProgram)
    : m_hostProgram(std::move(hostProgram))
{
}

QString QtWebViews::engineProblem()
{
    if (!m_problem) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            m_problem = QStringLiteral("The web engine's pages can be shown only on an X11 display.");
        else
            m_problem = webEngineStartProblem();
    }
    return *m_problem;
}

std::unique_ptr<WebView> QtWebViews::createWebView(QWidget *parent)
{
    return std::make_unique<QtWebView>(parent, *this, m_hostProgram);
}

} // namespace platform
