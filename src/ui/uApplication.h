#pragma once

// The application object of the program and its look.

#include <QApplication>
#include <QMessageBox>

class QTimer;

// Shows what escapes an event handler in an error box, with the error's own
// text, and goes on with the next event.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *Receiver, QEvent *Event) override;
};

// A caret stops blinking, shown, once the user has left the program alone
// for a while, as GTK's carets do, and blinks again at the next key or click:
// each blink repaints the window, which keeps an idle program from sleeping.
// Applies to every window of the application while it lives.
class TCaretRest : public QObject {
public:
    explicit TCaretRest(int RestMs);
    ~TCaretRest() override;
    bool Resting() const { return FResting; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void Wake();

    QTimer *FTimer;
    int FFlashTime;
    bool FResting = false;
};

// A light theme in blue tones on Qt's Fusion style; without Fusion the
// default appearance stays.
void ApplyVisualStyle(QApplication &app);

// Ends the run the way closing the main window ends it, from outside the
// window (a termination signal): every open dialog is cancelled first, so
// that no question counts as answered, then the event loops end. A dialog
// that cannot go at once (a download under way) is asked again shortly and
// is expected to see RunEnding() and go by itself; the loops are left
// running until it has. Start-up code that runs before the main loop asks
// RunEnding() before each step that would wait for the user.
void EndRun();
// Whether EndRun has been called.
bool RunEnding();

// An error box with OK; while the run ends, when nobody is left to answer
// it, a line on stderr instead.
void ReportError(QWidget *Parent, const QString &Text);
// A box with OK that does not hold its caller: it opens and the caller goes
// on, with clips arriving meanwhile; it goes when answered.
void OpenNotice(QWidget *Parent, QMessageBox::Icon Icon, const QString &Text);

// Registers the icons of the ui library's resources, which a static library
// does not do by itself. Every window that shows one calls it.
void InitUiResources();
