#pragma once

// One piece of the program's content on its way through a pipe to another
// program, written as the pipe takes it, on the thread that made it.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::wayland {

// One piece of the program's content on its way through a pipe to the
// program that asked for it. A reader that takes nothing for silentMs is
// left; one that closes its end ends it.
class Transfer : public QObject {
public:
    static constexpr qsizetype PipeChunk = 64 * 1024;

    Transfer(QObject *parent, int fd, QByteArray bytes, int silentMs)
        : QObject(parent), m_fd(fd), m_bytes(std::move(bytes)), m_silentMs(silentMs)
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_silence.setSingleShot(true);
        connect(&m_silence, &QTimer::timeout, this, [this] { end(); });
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { write(); });
        m_silence.start(m_silentMs);
        write();
    }
    ~Transfer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    void write()
    {
        while (m_fd >= 0 && m_written < m_bytes.size()) {
            const ssize_t n = ::write(m_fd, m_bytes.constData() + m_written, size_t(qMin(PipeChunk, m_bytes.size() - m_written)));
            if (n > 0) {
                m_written += n;
                m_silence.start(m_silentMs);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                break; // the reader went away
            }
        }
        end();
    }

    void end()
    {
        m_notifier->setEnabled(false);
        m_silence.stop();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        deleteLater();
    }

    int m_fd;
    QByteArray m_bytes;
    qsizetype m_written = 0;
    int m_silentMs;
    QSocketNotifier *m_notifier;
    QTimer m_silence;
};

} // namespace platform::wayland
