#include "uApplication.h"

#include "uUtils.h"

#include "platform/error.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTimer>

#include <cstdio>

namespace {

bool endRequested = false;
// How soon a dialog that could not be closed is asked again.
constexpr int EndRetryMs = 50;

} // namespace

bool TApplication::notify(QObject *Receiver, QEvent *Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const platform::Error &e) {
        ReportError(QApplication::activeWindow(), e.message());
    } catch (const std::exception &e) {
        ReportError(QApplication::activeWindow(), QString::fromLocal8Bit(e.what()));
    }
    return false;
}

TCaretRest::TCaretRest(int RestMs)
    : FTimer(new QTimer(this))
    , FFlashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    FTimer->setSingleShot(true);
    FTimer->setInterval(RestMs);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FResting = true;
        // No flashing: the carets are drawn shown, and no timer is left.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    });
    qApp->installEventFilter(this);
    FTimer->start();
}

TCaretRest::~TCaretRest()
{
    if (FResting)
        QGuiApplication::styleHints()->setCursorFlashTime(FFlashTime);
}

bool TCaretRest::eventFilter(QObject *Watched, QEvent *Event)
{
    switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        Wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(Watched, Event);
}

void TCaretRest::Wake()
{
    FTimer->start();
    if (!FResting)
        return;
    FResting = false;
    QGuiApplication::styleHints()->setCursorFlashTime(FFlashTime);
}

void ApplyVisualStyle(QApplication &app)
{
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return;
    app.setStyle(fusion);
    QPalette p = fusion->standardPalette();
    p.setColor(QPalette::Window, QColor(0xE6, 0xF0, 0xFA));
    p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    p.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF6, 0xFC));
    p.setColor(QPalette::Button, QColor(0xDC, 0xEA, 0xF7));
    p.setColor(QPalette::Highlight, QColor(0x3A, 0x7B, 0xC8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
    app.setPalette(p);
}

void EndRun()
{
    endRequested = true;
    // Innermost first.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        // A message box is answered with Esc, which picks its Cancel or No;
        // a bare reject would answer no button at all, which a caller may
        // take for "not Cancel".
        if (qobject_cast<QMessageBox *>(modal)) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(modal, &escape);
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) {
            // Ending the loops now would cut short what the dialog waits
            // for (a download would return half a file as if it were whole).
            QTimer::singleShot(EndRetryMs, qApp, [] { EndRun(); });
            return;
        }
    }
    QCoreApplication::exit(0);
}

bool RunEnding()
{
    return endRequested;
}

void ReportError(QWidget *Parent, const QString &Text)
{
    if (endRequested) {
        std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(Text));
        return;
    }
    QMessageBox::critical(Parent, QString::fromLatin1(ApplicationTitle), Text);
}

void OpenNotice(QWidget *Parent, QMessageBox::Icon Icon, const QString &Text)
{
    auto *box = new QMessageBox(Icon, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok, Parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void InitUiResources()
{
    Q_INIT_RESOURCE(resources);
}
