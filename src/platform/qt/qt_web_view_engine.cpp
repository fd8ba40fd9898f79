// The web engine's process (qt_web_view_host.h): the module that only that
// process loads, and the one part of the program that links the engine.

#include "qt_web_view_host.h"

#include "../web_engine_start.h"
#include "../web_view.h"

#include <QApplication>
#include <QMenu>
#include <QQuickWidget>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWindow>

#include <cerrno>
#include <unistd.h>

namespace platform::webviewhost {

namespace {

// What is told of a refused URL at most: enough to tell one from another,
// and short enough for the answer to reach the pipe in one piece from any
// thread (PIPE_BUF).
constexpr qsizetype MaxReportedUrl = 2048;

const QUrl &blankUrl()
{
    static const QUrl url(QStringLiteral("about:blank"));
    return url;
}

class Host;

class PreviewInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    PreviewInterceptor(QObject *parent, Host &host)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_host(host)
    {
    }
    QUrl document;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    Host &m_host;
};

class PreviewPage : public QWebEnginePage {
public:
    PreviewPage(QWebEngineProfile *profile, const PreviewInterceptor &interceptor, Host &host)
        : QWebEnginePage(profile)
        , m_interceptor(interceptor)
        , m_host(host)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    // What a page says on its console is its own text: it goes nowhere.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

private:
    const PreviewInterceptor &m_interceptor;
    Host &m_host;
};

class Host : public QObject {
public:
    explicit Host(int answers)
        : m_answers(answers)
    {
        // The window is made for composited drawing before it exists: made
        // plain, Qt would make it again under a new id when the view comes,
        // out of the parent it was put in.
        m_window = new QWidget;
        auto *marker = new QQuickWidget(m_window);
        marker->setAttribute(Qt::WA_DontShowOnScreen);
        marker->hide();
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_window->winId();

        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        createEngine();
    }

    void answer(const QByteArray &line)
    {
        QByteArray bytes = line + '\n';
        const char *at = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_answers, at, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(0); // the view is gone
            at += n;
            left -= n;
        }
    }

    void refused(const QUrl &url) { answer("refused " + url.toEncoded().left(MaxReportedUrl)); }

private:
    void createEngine()
    {
        {
            // The engine reads its switches as its first profile is made.
            const WebEngineStartFlags lockedDown;
            m_profile = new QWebEngineProfile(this); // no storage name: off the record
        }
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        m_interceptor = new PreviewInterceptor(m_profile, *this);
        m_profile->setUrlRequestInterceptor(m_interceptor);
        connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                [](QWebEngineDownloadRequest *download) { download->cancel(); });

        m_page = new PreviewPage(m_profile, *m_interceptor, *this);
        QWebEngineSettings *s = m_page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        // The list keeps the keyboard while the user walks it.
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

        m_view = new QWebEngineView(m_window);
        m_view->setPage(m_page);
        m_view->setFocusPolicy(Qt::ClickFocus);
        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_view, &QWidget::customContextMenuRequested, m_view, [this](const QPoint &at) {
            QMenu menu(m_view);
            menu.addAction(m_page->action(QWebEnginePage::Copy));
            menu.addAction(m_page->action(QWebEnginePage::SelectAll));
            menu.exec(m_view->mapToGlobal(at));
        });
        m_window->layout()->addWidget(m_view);

        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (!m_ready) {
                // The engine is there when its renderer has shown an empty page.
                m_ready = true;
                answer(ok ? "ready" : "failed");
                return;
            }
            if (m_loaded == m_navigation)
                return;
            m_loaded = m_navigation;
            answer("loaded " + QByteArray::number(m_loaded));
        });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    if (status != QWebEnginePage::NormalTerminationStatus)
                        answer("gone");
                });
        m_page->load(blankUrl());
    }

    void readCommands()
    {
        char buffer[4096];
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The view has let go. The engine's teardown can wait on its
            // drawing thread without end; nothing of it needs keeping.
            ::_exit(0);
        }
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            command(line.split(' '));
        }
    }

    void command(const QList<QByteArray> &words)
    {
        const QByteArray &name = words.first();
        if (name == "embed" && words.size() == 2) {
            if (QWindow *parent = QWindow::fromWinId(WId(words[1].toULongLong())))
                m_window->windowHandle()->setParent(parent);
        } else if (name == "size" && words.size() == 3) {
            m_window->setGeometry(0, 0, words[1].toInt(), words[2].toInt());
        } else if (name == "show") {
            m_window->show();
        } else if (name == "hide") {
            m_window->hide();
        } else if (name == "load" && words.size() == 3) {
            m_navigation = words[1].toLongLong();
            const QUrl url = QUrl::fromEncoded(words[2]);
            m_interceptor->document = url.adjusted(QUrl::RemoveFragment);
            m_page->load(url);
        }
    }

    const int m_answers;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_pending;
    QWidget *m_window = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    PreviewInterceptor *m_interceptor = nullptr;
    PreviewPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    bool m_ready = false;
    qint64 m_navigation = 0;
    qint64 m_loaded = 0;
};

void PreviewInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (isAllowedPreviewRequest(info.requestUrl(), document))
        return;
    info.block(true);
    m_host.refused(info.requestUrl());
}

bool PreviewPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    const bool allowed = [&] {
        // A click on a link does nothing; the pane shows the clip, not the web.
        if (type == NavigationTypeLinkClicked)
            return false;
        if (isMainFrame)
            return url == blankUrl() || url.adjusted(QUrl::RemoveFragment) == m_interceptor.document;
        return isAllowedPreviewRequest(url, m_interceptor.document);
    }();
    if (!allowed)
        m_host.refused(url);
    return allowed;
}

} // namespace

} // namespace platform::webviewhost

// The module's entry (ModuleEntry): the engine process's application, once
// the loader has set the process up and put the answers on a descriptor of
// their own.
extern "C" Q_DECL_EXPORT int stashwellWebViewHostV1(int argc, char **argv, int answers)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::webviewhost::Host host(answers);
    return app.exec();
}
