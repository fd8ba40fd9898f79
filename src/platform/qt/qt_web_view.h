#pragma once

// The desktop's web view: QtWebEngine on an off-the-record profile, locked
// down for documents that come from the clipboard. JavaScript, plugins,
// storage and every request but the shown file and data: URIs are off, and
// links do not navigate. The engine (profile, page, view and its renderer
// process) is made at the first request, never before.

#include "../web_view.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace platform {

class QtWebViews : public WebViewFactory {
public:
    // startMarker names a file that stands while an engine starts (empty:
    // none is kept). The engine can end the process in ways no check
    // foresees; a marker left by such an end makes the next run go without
    // the engine, and the run after that try it again.
    explicit QtWebViews(QString startMarker = QString());

    // The marker of a start that ended the process, or the conditions of
    // the engine's sandbox (see web_engine_start.h); found out once.
    QString engineProblem() override;
    std::unique_ptr<WebView> createWebView(QWidget *parent) override;

    // Readies a top-level window, before it is first shown, for the web view
    // it may hold later. The engine draws through OpenGL, and Qt recreates a
    // window that was made for plain drawing when such a child arrives: the
    // window would vanish and come back under a new id, losing its place
    // with the window manager and with whoever tracks it.
    void prepareWindow(QWidget *window);

    // Told of every request and navigation the views refuse, as they
    // refuse it (on this thread): what a page tried, for whoever watches.
    std::function<void(const QUrl &)> onRefused;

private:
    QString m_startMarker;
    std::optional<QString> m_problem;
};

} // namespace platform
