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

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
