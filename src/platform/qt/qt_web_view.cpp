#include "qt_web_view.h"

#include "../file_ops.h"
#include "../web_engine_start.h"

#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace platform {

namespace {

// The code a failed engine start reports (the system's "unspecified failure").
constexpr int EngineFailed = int(0x80004005u);

const QUrl &blankUrl()
{
    static const QUrl url(QStringLiteral("about:blank"));
    return url;
}

class PreviewInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    PreviewInterceptor(QObject *parent, const std::function<void(const QUrl &)> &refused)
        : QWebEngineUrlRequestInterceptor(parent)
        , refused(refused)
    {
    }
    QUrl document;
    const std::function<void(const QUrl &)> &refused;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (isAllowedPreviewRequest(info.requestUrl(), document))
            return;
        info.block(true);
        if (refused)
            refused(info.requestUrl());
    }
};

class PreviewPage : public QWebEnginePage {
public:
    PreviewPage(QWebEngineProfile *profile, const PreviewInterceptor &interceptor)
        : QWebEnginePage(profile)
        , m_interceptor(interceptor)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const bool allowed = [&] {
            // A click on a link does nothing; the pane shows the clip, not the web.
            if (type == NavigationTypeLinkClicked)
                return false;
            if (isMainFrame)
                return url == blankUrl() || url.adjusted(QUrl::RemoveFragment) == m_interceptor.document;
            return isAllowedPreviewRequest(url, m_interceptor.document);
        }();
        if (!allowed && m_interceptor.refused)
            m_interceptor.refused(url);
        return allowed;
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    const PreviewInterceptor &m_interceptor;
};

class QtWebView : public WebView {
public:
    QtWebView(QWidget *parent, const QString &startMarker, const std::function<void(const QUrl &)> &refused)
        : m_widget(new QWidget(parent))
        , m_startMarker(startMarker)
        , m_refused(refused)
    {
        m_widget->hide();
        auto *layout = new QVBoxLayout(m_widget);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    ~QtWebView() override
    {
        dropEngine();
        delete m_widget.data();
        // A start still on its way did not end the process.
        setStarting(false);
    }

    QWidget *widget() override { return m_widget; }

    void createEngine() override
    {
        if (m_requested || !m_widget)
            return;
        m_requested = true;
        dropEngine();

        // Where the engine cannot start it may end the process right here.
        setStarting(true);
        {
            // The engine reads its switches as its first profile is made.
            const WebEngineStartFlags lockedDown;
            m_profile = new QWebEngineProfile(); // no storage name: off the record
        }
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        m_interceptor = new PreviewInterceptor(m_profile, m_refused);
        m_profile->setUrlRequestInterceptor(m_interceptor);
        QObject::connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                         [](QWebEngineDownloadRequest *download) { download->cancel(); });

        m_page = new PreviewPage(m_profile, *m_interceptor);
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

        m_view = new QWebEngineView(m_widget);
        m_view->setPage(m_page);
        m_view->setFocusPolicy(Qt::ClickFocus);
        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(m_view, &QWidget::customContextMenuRequested, m_view, [this](const QPoint &at) {
            QMenu menu(m_view);
            menu.addAction(m_page->action(QWebEnginePage::Copy));
            menu.addAction(m_page->action(QWebEnginePage::SelectAll));
            menu.exec(m_view->mapToGlobal(at));
        });
        m_widget->layout()->addWidget(m_view);

        // The engine is there when its renderer has shown an empty page.
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page, [this](bool ok) {
            if (!m_created && m_requested)
                finishCreation(ok);
        });
        QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_page,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             if (status == QWebEnginePage::NormalTerminationStatus)
                                 return;
                             if (!m_created) {
                                 finishCreation(false);
                             } else {
                                 // A crashed renderer shows nothing until the
                                 // engine is asked for again.
                                 m_created = false;
                                 m_requested = false;
                             }
                         });
        m_page->load(blankUrl());
    }

    bool engineCreated() const override { return m_created; }

    void navigate(const QString &fileUrl) override
    {
        if (!m_created)
            return;
        m_interceptor->document = QUrl(fileUrl).adjusted(QUrl::RemoveFragment);
        m_page->load(QUrl(fileUrl));
    }

private:
    void finishCreation(bool ok)
    {
        setStarting(false);
        m_created = ok;
        if (!ok)
            m_requested = false; // the next request starts over
        if (onEngineCreated)
            onEngineCreated(ok ? 0 : EngineFailed);
    }

    // The page goes before its profile, as the engine requires.
    void dropEngine()
    {
        m_created = false;
        delete m_view.data();
        delete m_page.data();
        delete m_profile.data();
    }

    void setStarting(bool starting)
    {
        if (m_startMarker.isEmpty() || starting == m_starting)
            return;
        m_starting = starting;
        if (starting)
            createPrivateFile(m_startMarker);
        else
            removeFile(m_startMarker);
    }

    QPointer<QWidget> m_widget;
    const QString m_startMarker;
    const std::function<void(const QUrl &)> &m_refused;
    bool m_starting = false;
    QPointer<QWebEngineView> m_view;
    QPointer<QWebEnginePage> m_page;
    QPointer<QWebEngineProfile> m_profile;
    PreviewInterceptor *m_interceptor = nullptr;
    bool m_requested = false;
    bool m_created = false;
};

} // namespace

QtWebViews::QtWebViews(QString startMarker)
    : m_startMarker(std::move(startMarker))
{
}

QString QtWebViews::engineProblem()
{
    if (!m_problem) {
        if (!m_startMarker.isEmpty() && QFileInfo::exists(m_startMarker)) {
            removeFile(m_startMarker);
            m_problem = QStringLiteral("The web engine ended the program the last time it started; it is tried "
                                       "again at the next start.");
        } else {
            m_problem = webEngineStartProblem();
        }
    }
    return *m_problem;
}

std::unique_ptr<WebView> QtWebViews::createWebView(QWidget *parent)
{
    return std::make_unique<QtWebView>(parent, m_startMarker, onRefused);
}

void QtWebViews::prepareWindow(QWidget *window)
{
    // A hidden, empty Quick widget makes Qt create the window for composited
    // drawing; it loads nothing and never draws.
    auto *marker = new QQuickWidget(window);
    marker->setObjectName(QStringLiteral("webViewWindowMarker"));
    marker->setAttribute(Qt::WA_DontShowOnScreen);
    marker->hide();
}

} // namespace platform
