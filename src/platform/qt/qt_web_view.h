#pragma once

// The desktop's web view: QtWebEngine on an off-the-record profile, locked
// down for documents that come from the clipboard. JavaScript, plugins,
// storage and every request but the shown file and data: URIs are off, and
// links do not navigate. The engine (profile, page, view and its renderer
// process) is made at the first request, never before.

#include "../web_view.h"

namespace platform {

class QtWebViews : public WebViewFactory {
public:
    std::unique_ptr<WebView> createWebView(QWidget *parent) override;
};

} // namespace platform
