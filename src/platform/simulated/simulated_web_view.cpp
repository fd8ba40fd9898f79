/*
 * Each view made by the factory is recorded in the factory's list until it is destroyed;
 * navigations count only once the test has completed the engine request with a code of 0 or more.
 */
#include "simulated_web_view.h"

namespace platform {

SimulatedWebView::SimulatedWebView(SimulatedWebViews &factory, QWidget *parent)
    : m_factory(factory)
    , m_widget(new QWidget(parent))
{
    m_widget->hide();
}

SimulatedWebView::~SimulatedWebView()
{
    // Nulls its slot instead of removing it, so indexes into views() stay valid.
    const qsizetype i = m_factory.m_views.indexOf(this);
    if (i >= 0)
        m_factory.m_views[i] = nullptr;
    // Null when the parent already deleted the widget, and deleting null does nothing.
    delete m_widget.data();
}

void SimulatedWebView::navigate(const QString &fileUrl)
{
    if (m_created)
        m_navigations.append(fileUrl);
}

void SimulatedWebView::completeEngine(int result)
{
    // A negative code leaves the engine uncreated, even after an earlier success.
    m_created = result >= 0;
    if (onEngineCreated)
        onEngineCreated(result);
}

void SimulatedWebView::stopPage()
{
    if (onPageStopped)
        onPageStopped();
}

std::unique_ptr<WebView> SimulatedWebViews::createWebView(QWidget *parent)
{
    auto view = std::make_unique<SimulatedWebView>(*this, parent);
    m_views.append(view.get());
    return view;
}

} // namespace platform
