/*
 * Helpers shared by the tests. They wait on the event loop, read fixtures, make and encode test
 * images and split text into lines. Small QObjects answer modal dialogs from 5 ms timers, count
 * clipboard update events and measure stalls of the event loop. MessageCapture routes Qt log
 * messages into a process-wide list for as long as it lives.
 */
#include "test_support.h"

#include "platform/clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

namespace testsupport {

// Polls while processing events in slices of at most 10 ms with 2 ms sleeps; after the deadline it
// checks once more, so a condition met during the last slice still counts.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Queues a callback behind the events already posted, then waits until it has run and no modal
// widget is open.
bool settle(int timeoutMs)
{
    bool reached = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return reached && !QApplication::activeModalWidget(); }, timeoutMs);
}

QString fixturePath(const QString &name)
{
    // STASHWELL_FIXTURES_DIR is a string literal, joined with "/" at compile time.
    return QStringLiteral(STASHWELL_FIXTURES_DIR "/") + name;
}

QByteArray readFixture(const QString &name)
{
    QFile f(fixturePath(name));
    // A missing or unreadable fixture yields empty bytes rather than a failure.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QImage gradientImage(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(x * 40 % 256, y * 60 % 256, (x + y) * 30 % 256));
    return img;
}

QByteArray encodeImage(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return bytes;
}

QList<QByteArray> nonEmptyLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    // Strips a trailing CR so CR LF and LF text split alike; blank lines are dropped.
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

::testing::AssertionResult onXDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return ::testing::AssertionFailure() << "desktop tests need an X display (scripts/test starts one)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return ::testing::AssertionFailure() << "desktop tests need the xcb platform";
    return ::testing::AssertionSuccess();
}

QByteArray utf16z(const QString &text)
{
    return platform::utf16WithNul(text);
}

bool UpdateCounter::event(QEvent *e)
{
    if (e->type() == platform::ClipboardUpdateEvent) {
        // Counts and consumes the clipboard update event; every other event goes to QObject.
        ++updates;
        return true;
    }
    return QObject::event(e);
}

LoopWatch::LoopWatch()
{
    m_since.start();
    startTimer(10);
}

void LoopWatch::timerEvent(QTimerEvent *)
{
    // Each 10 ms tick measures the time since the previous tick; the longest gap shows how long
    // the loop was blocked.
    m_longest = qMax(m_longest, m_since.restart());
}

MessageBoxAnswerer::MessageBoxAnswerer(int button) : m_button(button)
{
    startTimer(5);
}

void MessageBoxAnswerer::timerEvent(QTimerEvent *)
{
    // Acts only on a visible modal message box. It records the text, lets beforeAnswer inspect the
    // box, then clicks the button given as a StandardButton value, or rejects the box if it lacks
    // that button.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts.append(box->text());
    if (beforeAnswer)
        beforeAnswer(*box);
    if (QAbstractButton *b = box->button(QMessageBox::StandardButton(m_button)))
        b->click();
    else
        box->reject();
}

InputDialogAnswerer::InputDialogAnswerer()
{
    startTimer(5);
}

void InputDialogAnswerer::timerEvent(QTimerEvent *)
{
    auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    seen.append({dialog->windowTitle(), dialog->labelText(), dialog->textValue()});
    // With an answer set, the dialog is filled and accepted; without one, it is cancelled. Its
    // title, label and prefilled text are recorded first either way.
    if (m_answer) {
        dialog->setTextValue(*m_answer);
        dialog->accept();
    } else {
        dialog->reject();
    }
}

} // namespace testsupport

namespace testsupport {

namespace {
// Kept at file scope because the installed handler is a captureless lambda that cannot reach the
// object; the mutex guards against messages logged from other threads.
QMutex gCapturedMutex;
QStringList gCaptured;
QtMessageHandler gPreviousHandler = nullptr;
} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker lock(&gCapturedMutex);
    gCaptured.clear();
    // Messages are not passed on to the previous handler while a capture is active; each new
    // capture clears the list.
    gPreviousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        QMutexLocker lock(&gCapturedMutex);
        gCaptured.append(m);
    });
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(gPreviousHandler);
}

QString MessageCapture::text() const
{
    QMutexLocker lock(&gCapturedMutex);
    return gCaptured.join(QLatin1Char('\n'));
}

} // namespace testsupport
