// The general error handler: what an event handler throws is shown in an
// error box with the error's own text, and the program goes on.

#include "uApplication.h"
#include "uUtils.h"

#include "platform/error.h"
#include "test_support.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    return std::make_unique<TApplication>(argc, argv);
}

namespace {

// Runs its action on every posted event it receives.
class ThrowingReceiver : public QObject {
public:
    std::function<void()> action;
    int handled = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++handled;
        action();
        return true;
    }
};

struct ErrorCase {
    const char *name;
    std::function<void()> raise;
    QString shown;
};

TEST(ApplicationErrorHandler, ShowsTheErrorsOwnTextAndGoesOn)
{
    ASSERT_NE(dynamic_cast<TApplication *>(QCoreApplication::instance()), nullptr);
    const ErrorCase cases[] = {
        {"program error", [] { throw platform::Error(QStringLiteral("Cannot open \"x.db\": ünïcode")); },
         QStringLiteral("Cannot open \"x.db\": ünïcode")},
        {"standard exception", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageBoxAnswerer answerer(QMessageBox::Ok);
        QString title;
        ThrowingReceiver receiver;
        receiver.action = c.raise;
        // The box is modal: read its title while it is open.
        QTimer peek;
        QObject::connect(&peek, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                title = box->windowTitle();
        });
        peek.start(1);

        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !answerer.texts.isEmpty(); }));
        EXPECT_EQ(answerer.texts, QStringList{c.shown});
        EXPECT_EQ(title, QString::fromLatin1(ApplicationTitle));

        // The next event is delivered as usual.
        receiver.action = [] {};
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.handled == 2; }));
        testsupport::drainEvents();
        EXPECT_EQ(answerer.texts.size(), 1);
    }
}

} // namespace

namespace {

// Counts the paintings of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

TEST(CaretRest, ACaretLeftAloneStopsBlinkingAndBlinksAgainAtTheNextKey)
{
    QStyleHints *hints = QGuiApplication::styleHints();
    hints->setCursorFlashTime(200);
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return edit.hasFocus(); }));
    PaintCounter counter(&edit);
    {
        TCaretRest rest(600);
        // It blinks: each half period repaints the caret.
        ASSERT_TRUE(testsupport::waitUntil([&] { return counter.paints >= 3; }));
        // Left alone, it rests shown: no blinking left to run.
        ASSERT_TRUE(testsupport::waitUntil([&] { return rest.Resting(); }));
        EXPECT_EQ(hints->cursorFlashTime(), 0);
        // A key wakes it, and it blinks as before.
        QTest::keyClick(&edit, Qt::Key_A);
        EXPECT_FALSE(rest.Resting());
        EXPECT_EQ(hints->cursorFlashTime(), 200);
        EXPECT_EQ(edit.text(), QStringLiteral("a"));
        const int before = counter.paints;
        EXPECT_TRUE(testsupport::waitUntil([&] { return counter.paints >= before + 3; }));
        // Until it is left alone again.
        ASSERT_TRUE(testsupport::waitUntil([&] { return rest.Resting(); }));
        EXPECT_EQ(hints->cursorFlashTime(), 0);
    }
    // Gone, it leaves the blinking as it found it.
    EXPECT_EQ(hints->cursorFlashTime(), 200);
}
