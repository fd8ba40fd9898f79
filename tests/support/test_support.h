#pragma once

// Small helpers shared by the tests.

#include "platform/error.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[';
    for (const QString &s : l)
        *os << '"' << s.toStdString() << "\" ";
    *os << ']';
}

class QMessageBox;

namespace testsupport {

// Runs the event loop until the condition holds or the deadline passes;
// answers whether it held. Asynchronous results are awaited with this, never
// with fixed sleeps.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// Processes the events that are already queued (posted events included).
void drainEvents();

// Runs the events queued until now and waits until no modal window is open:
// afterwards every box that those events opened has been answered (by a
// MessageBoxAnswerer) and is in its texts. Answers false at the deadline.
bool settle(int timeoutMs = 5000);

// The text of the program error that running f raises; empty when none.
template <typename F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const platform::Error &e) {
        return e.message();
    }
    return QString();
}

// Path of a file in tests/fixtures.
QString fixturePath(const QString &name);
QByteArray readFixture(const QString &name);

// A small image whose pixels all differ, and an image encoded in a format
// Qt writes ("PNG", "BMP").
QImage gradientImage(int width, int height);
QByteArray encodeImage(const QImage &image, const char *format);

// The lines of a text a program printed, CR LF or LF, empty ones left out.
QList<QByteArray> nonEmptyLines(const QByteArray &bytes);

// Whether the tests run on a real X display (scripts/test starts one).
::testing::AssertionResult onXDisplay();

// Text as the clipboard holds CF_UNICODETEXT: UTF-16 with a closing NUL unit.
QByteArray utf16z(const QString &text);

// Counts the clipboard updates posted to it. Added as a listener after
// another one, it sees each update after that one has handled it.
class UpdateCounter : public QObject {
public:
    int updates = 0;

protected:
    bool event(QEvent *e) override;
};

// The longest time the event loop went without running a 10 ms timer while
// it lived: how long the window could not answer.
class LoopWatch : public QObject {
public:
    LoopWatch();
    qint64 longestMs() const { return m_longest; }

protected:
    void timerEvent(QTimerEvent *) override;

private:
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Keeps every Qt message (qInfo, qWarning, ...) of any thread said while it
// lives, in place of printing it; one at a time.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;
    // All said so far, a line each.
    QString text() const;
    bool said(const QString &part) const { return text().contains(part); }
};

// Answers every message box that opens while it lives, with the given
// button, and keeps the texts it saw.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(int button);
    QStringList texts;
    // The button the next boxes get.
    void setButton(int button) { m_button = button; }
    // Looks at each box, and at the program around it, before it is answered.
    std::function<void(QMessageBox &)> beforeAnswer;

protected:
    void timerEvent(QTimerEvent *) override;

private:
    int m_button;
};

// Answers every input dialog that opens while it lives: types the answer
// and presses OK, or presses Cancel when there is no answer. Keeps what each
// dialog showed.
class InputDialogAnswerer : public QObject {
public:
    struct Seen {
        QString title, prompt, proposed;
    };
    InputDialogAnswerer();
    // The answer the next dialogs get; no value means Cancel.
    void setAnswer(std::optional<QString> answer) { m_answer = std::move(answer); }
    QList<Seen> seen;

protected:
    void timerEvent(QTimerEvent *) override;

private:
    std::optional<QString> m_answer;
};

} // namespace testsupport
