#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C in a terminal) turned
// into a call on the event loop, so that the program can end the way closing
// its window ends it. Nothing but a byte written to a pipe happens inside
// the signal handler.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
public:
    // From now on, each of the three signals calls onSignal (with the
    // signal's number) from the event loop; until this object is destroyed.
    explicit TerminationSignals(std::function<void(int)> onSignal, QObject *parent = nullptr);
    ~TerminationSignals() override;

    // A bound on the end: from the first signal on, the process has graceMs
    // to end by itself. When it has not (its thread blocked, or a library
    // waiting in its teardown), lastResort runs on a thread of its own and
    // the process ends at once with status 0. The bound outlives this
    // object: it holds until the process is gone, so lastResort may be
    // called from any thread at any moment after the signal, also while the
    // rest of the program is being destroyed. Set once; later calls are
    // ignored.
    void setLastResort(int graceMs, std::function<void()> lastResort);

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
