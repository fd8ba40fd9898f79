#pragma once

// Web views for tests: each view is a plain widget that records the engine
// requests and the navigations; the test decides when an engine request
// completes and with which code, and whether the engine can start at all.

#include "../web_view.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace platform {

class SimulatedWebViews;

class SimulatedWebView : public WebView {
public:
    SimulatedWebView(SimulatedWebViews &factory, QWidget *parent);
    ~SimulatedWebView() override;

    QWidget *widget() override { return m_widget; }
    void createEngine() override { ++m_engineRequests; }
    bool engineCreated() const override { return m_created; }
    void navigate(const QString &fileUrl) override;

    // Completes the engine request: a code of 0 or more creates the engine.
    void completeEngine(int result);
    // The document shown could not be drawn (see onPageStopped).
    void stopPage();
    int engineRequests() const { return m_engineRequests; }
    const QStringList &navigations() const { return m_navigations; }

private:
    SimulatedWebViews &m_factory;
    QPointer<QWidget> m_widget;
    int m_engineRequests = 0;
    bool m_created = false;
    QStringList m_navigations;
};

class SimulatedWebViews : public WebViewFactory {
public:
    QString engineProblem() override
    {
        ++m_problemQueries;
        return m_problem;
    }
    std::unique_ptr<WebView> createWebView(QWidget *parent) override;

    // The answer of engineProblem: an engine that cannot start (empty: it can).
    void setEngineProblem(const QString &problem) { m_problem = problem; }
    int engineProblemQueries() const { return m_problemQueries; }

    // Every view made, in order; a view destroyed since is left as null.
    const QList<SimulatedWebView *> &views() const { return m_views; }
    SimulatedWebView *last() const { return m_views.isEmpty() ? nullptr : m_views.last(); }

private:
    friend class SimulatedWebView;
    QList<SimulatedWebView *> m_views;
    QString m_problem;
    int m_problemQueries = 0;
};

} // namespace platform
