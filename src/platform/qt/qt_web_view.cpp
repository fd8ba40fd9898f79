#include "qt_web_view.h"

#include "qt_web_view_host.h"

#include "../process_tree.h"
#include "../web_engine_start.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <unistd.h>
#include <cstdio>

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
// How often the processes' memory and time are read: 200 nested blurred
// boxes grow them by 1.4 GB a second. Which processes there are is read
// every tenth time (a process has a file for each of its threads to read).
constexpr int WatchIntervalMs = 50;
constexpr int TreeEveryWatches = 10;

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
        m_watch.setInterval(WatchIntervalMs);
        QObject::connect(&m_watch, &QTimer::timeout, &m_watch, [this] { watch(); });
        m_clock.start();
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
    void startHost()
    {
        fprintf(stderr, "%lld void startHost() nav %lld\n", m_clock.elapsed(), m_navigation);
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
        m_startedAt = m_clock.elapsed();
        m_samples.clear();
        m_busySince = -1;
        m_tree.clear();
        m_watches = 0;
        m_host->start(m_hostProgram, {});
        send("embed " + QByteArray::number(quint64(m_surface->winId())));
        sendSize();
        if (m_widget->isVisible())
            send("show");
        m_watch.start();
    }

    // Kills the engine's processes, says nothing and waits for nothing: the
    // process object goes when its end is known.
    void stopHost()
    {
        fprintf(stderr, "%lld void stopHost() nav %lld\n", m_clock.elapsed(), m_navigation);
        m_watch.stop();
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
        if (m_host)
            m_host->write(line + '\n');
    }

    void sendSize()
    {
        send("size " + QByteArray::number(m_widget->width()) + ' ' + QByteArray::number(m_widget->height()));
    }

    void sendLoad()
    {
        fprintf(stderr, "%lld void sendLoad() nav %lld\n", m_clock.elapsed(), m_navigation);
        m_loadSent = true;
        m_loadSentAt = m_clock.elapsed();
        send("load " + QByteArray::number(m_navigation) + ' ' + m_document.toEncoded());
    }

    void readAnswers()
    {
        while (m_host && m_host->canReadLine()) {
            const QByteArray l = m_host->readLine().trimmed(); fprintf(stderr, "answer %s\n", l.left(60).constData());
            const QList<QByteArray> words = l.split(' ');
            const QByteArray &name = words.first();
            if (name == "ready" && !m_ready) {
                m_ready = true;
                // The start's own work is not the pages'.
                m_samples.clear();
                m_busySince = -1;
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
                stopPage();
            }
        }
    }

    void hostEnded()
    {
        if (!m_ready)
            startFailed();
        else
            stopPage();
    }

    void startFailed()
    {
        stopHost();
        m_created = false;
        if (onEngineCreated)
            onEngineCreated(EngineFailed);
    }

    // A bound was passed while the engine is busy since before the document
    // shown was sent: that document is shown by a new engine, without a
    // word. Otherwise it is the document that cannot be shown.
    void stopPageOrEarlier()
    {
        fprintf(stderr, "%lld void stopPageOrEarlier() nav %lld\n", m_clock.elapsed(), m_navigation);
        if (m_loadSent && m_busySince >= 0 && m_busySince < m_loadSentAt) {
            stopHost();
            startHost();
        } else {
            stopPage();
        }
    }

    // The document shown could not be drawn within bounds.
    void stopPage()
    {
        fprintf(stderr, "%lld void stopPage() nav %lld\n", m_clock.elapsed(), m_navigation);
        const bool shown = m_loadSent && m_widget->isVisible();
        stopHost();
        if (shown && onPageStopped)
            onPageStopped();
    }

    void hidden()
    {
        fprintf(stderr, "%lld void hidden() nav %lld\n", m_clock.elapsed(), m_navigation);
        send("hide");
        // A page left while it is still being drawn is not drawn for nobody.
        if (stuck())
            stopHost();
    }

    // The engine has been busy for longer than a document takes.
    bool stuck() const { return m_host && m_busySince >= 0 && m_clock.elapsed() - m_busySince >= AbandonBusyMs; }

    // Follows whether the engine is busy, and since when, at what CPU time.
    void followBusy()
    {
        const Sample &first = m_samples.first(), &last = m_samples.last();
        if (last.atMs - first.atMs < BusyWindowMs)
            return;
        if ((last.cpuMs - first.cpuMs) * 4 < last.atMs - first.atMs) {
            m_busySince = -1;
        } else if (m_busySince < 0) {
            m_busySince = first.atMs;
            m_busySinceCpuMs = first.cpuMs;
        }
    }

    void watch()
    {
        if (!m_host)
            return;
        if (m_watches++ % TreeEveryWatches == 0)
            m_tree = processTree(pid_t(m_host->processId()));
        const ProcessUsage usage = processUsage(m_tree);
        const qint64 now = m_clock.elapsed();
        m_samples.append({now, usage.cpuMs});
        while (m_samples.size() > 2 && now - m_samples[1].atMs >= BusyWindowMs)
            m_samples.removeFirst();

        if (!m_ready) {
            if (usage.residentBytes > MemoryLimitBytes || now - m_startedAt > StartWallMs)
                startFailed();
            return;
        }
        followBusy();
        if (getenv("DBGW")) fprintf(stderr, "watch %lld ms cpu %lld rss %lld MB busySince %lld tree %d\n", now, usage.cpuMs, usage.residentBytes>>20, m_busySince, int(m_tree.size()));
        // The time a document may take to be laid out and drawn, counted
        // in the engine's CPU time, which a busy machine does not stretch.
        // A page that keeps moving cheaply is left alone.
        if (usage.residentBytes > MemoryLimitBytes
            || (m_busySince >= 0 && usage.cpuMs - m_busySinceCpuMs > BusyCpuLimitMs))
            stopPageOrEarlier();
    }

    struct Sample {
        qint64 atMs;
        qint64 cpuMs;
    };

    QPointer<QWidget> m_widget;
    QWindow *m_surface = nullptr;
    const QtWebViews &m_views;
    const QString m_hostProgram;
    QProcess *m_host = nullptr;
    QTimer m_watch;
    QElapsedTimer m_clock;
    // The engine's processes, and the CPU time they had used over the last
    // half second.
    QList<pid_t> m_tree;
    int m_watches = 0;
    QList<Sample> m_samples;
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
    // The current process was sent the document, and when.
    bool m_loadSent = false;
    qint64 m_loadSentAt = 0;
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
