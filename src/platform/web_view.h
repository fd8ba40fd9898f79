#pragma once

// An embedded view of HTML documents, for the preview of HTML clips.
// Clips come from anywhere, so the desktop's view runs no script, loads
// nothing from the network and no file but the one it was sent to.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace platform {

class WebView {
public:
    virtual ~WebView() = default;

    // The widget to lay out, show, hide and raise.
    virtual QWidget *widget() = 0;

    // Asks for the engine behind the view; the answer comes later through
    // onEngineCreated, on the same thread, with 0 or a positive code for
    // success and a negative code for failure. Asking again while the engine
    // is on its way, or once it exists, asks nothing new.
    virtual void createEngine() = 0;
    virtual bool engineCreated() const = 0;

    // Shows the document of a local file URL; nothing while there is no
    // engine. Once the engine was created, a document after a stopped one
    // (see onPageStopped) is shown as usual; an engine that cannot be had
    // again is said through onEngineCreated with a failure code.
    virtual void navigate(const QString &fileUrl) = 0;

    std::function<void(int result)> onEngineCreated;
    // The document last navigated to cannot be shown: its drawing went past
    // the engine's bounds (memory, time) and was stopped, or the engine's
    // process for it ended. The view shows nothing of it. Said on the same
    // thread, only while the view is shown.
    std::function<void()> onPageStopped;
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;

    // Why the engine cannot be used in this run, in a sentence for the user
    // (English, a key for the translation); empty when nothing is known
    // against it. Asked before the first view is made, because an engine
    // that cannot start may end the whole process instead of failing. The
    // answer stays the same for the run.
    virtual QString engineProblem() = 0;

    // A hidden view, a child of parent.
    virtual std::unique_ptr<WebView> createWebView(QWidget *parent) = 0;
};

// Whether a locked-down view may load url while it shows document (a file
// URL): only the document itself, whatever its fragment, and data: URIs.
bool isAllowedPreviewRequest(const QUrl &url, const QUrl &document);

} // namespace platform
