#pragma once

// The desktop's web view: QtWebEngine in a process of its own (see
// qt_web_view_host.h), whose window is embedded in the view's place on X11.
//
// Qt starts Chromium's GPU service, and with it the compositor that draws
// every frame, inside the process that uses the engine, whatever switches
// it is given. A page that is costly to draw (a deep nest of blurred boxes)
// would hold that thread for minutes and grow that process by gigabytes,
// and the program would wait for it at its end. In a process of its own,
// all of that is bounded and stopped from outside, and nothing of the
// program waits for it.
//
// The engine's process shows documents from the clipboard locked down:
// JavaScript, plugins, storage and every request but the shown file and
// data: URIs are off, links do not navigate, the page's console messages
// are dropped, and the profile is off the record. It starts at the first
// request, never before. It is watched from a thread of its own, so that the
// bounds hold whatever the window's thread is doing, and stopped (it and
// every process it started, killed) when
//   - its processes hold more than 1 GiB together;
//   - a document has cost it 5 s of CPU and it still works at it (the time
//     to lay a document out and draw it, in CPU time, which a busy machine
//     does not stretch; a page that keeps moving cheaply is left alone);
//   - its page's renderer, or the process itself, ends.
// The view then says so through onPageStopped, and the next document is
// shown by a new engine process. A document that is shown while the engine
// has been at work for a second or more is not queued behind that work: the
// engine is stopped without a word and a new one shows it; so is such an
// engine when the view is hidden. A stop that comes while the
// engine was already at work when the document was sent is blamed on the
// document before: a new engine shows this one, without a word.

#include "../web_view.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace platform {

class QtWebViews : public WebViewFactory {
public:
    // hostProgram is this program's executable: started with the engine
    // process's environment, it runs as one.
    explicit QtWebViews(QString hostProgram);

    // The conditions of the engine's sandbox (see web_engine_start.h), and
    // an X11 display to embed its window in; found out once.
    QString engineProblem() override;
    std::unique_ptr<WebView> createWebView(QWidget *parent) override;

    // Told of every request and navigation the views refuse (on this
    // thread, as the engine's process says it): what a page tried, for
    // whoever watches.
    std::function<void(const QUrl &)> onRefused;
    // Told when a view's engine has loaded a document it was sent.
    std::function<void()> onLoaded;

private:
    QString m_hostProgram;
    std::optional<QString> m_problem;
};

} // namespace platform
