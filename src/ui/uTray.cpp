#include "uTray.h"

#include "translation.h"
#include "uClipListModel.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// One line of a caption, as a menu shows it: no line breaks or tabs, no
// ampersand taken for a mnemonic, and not wider than a menu should be.
QString MenuCaption(const QString &Caption)
{
    QString text = Caption.simplified();
    if (text.size() > TTray::CaptionChars)
        text = text.left(TTray::CaptionChars - 1) + QChar(0x2026);
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

TTray::TTray(TActions Actions, QObject *Parent) : QObject(Parent), FActions(std::move(Actions))
{
    FMenu = new QMenu();
    FRecording = new QAction(this);
    FRecording->setCheckable(true);
    FShow = new QAction(this);
    FSettings = new QAction(this);
    FQuit = new QAction(this);
    connect(FRecording, &QAction::triggered, this, [this](bool on) {
        if (FActions.SetRecording)
            FActions.SetRecording(on);
    });
    connect(FShow, &QAction::triggered, this, [this] {
        if (FActions.Show)
            FActions.Show();
    });
    connect(FSettings, &QAction::triggered, this, [this] {
        if (FActions.OpenSettings)
            FActions.OpenSettings();
    });
    connect(FQuit, &QAction::triggered, this, [this] {
        if (FActions.Quit)
            FActions.Quit();
    });
    connect(FMenu, &QMenu::aboutToShow, this, [this] { RefreshMenu(); });

    FIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
    FIcon->setToolTip(QStringLiteral("Stashwell"));
    FIcon->setContextMenu(FMenu);
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if (Reason == QSystemTrayIcon::Trigger && FActions.ShowOrHide)
            FActions.ShowOrHide();
        // A double click's first click has already shown or hidden it:
        // whichever, a double click means the window.
        else if (Reason == QSystemTrayIcon::DoubleClick && FActions.Show)
            FActions.Show();
    });
    TranslateInterface();
    RefreshMenu();
}

TTray::~TTray()
{
    delete FMenu;
}

bool TTray::Show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    FIcon->show();
    return true;
}

bool TTray::IsShown() const
{
    return FIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TTray::TranslateInterface()
{
    FRecording->setText(TranslateText(QStringLiteral("Clipboard Recording")));
    FShow->setText(TranslateText(QStringLiteral("Show")));
    FSettings->setText(TranslateText(QStringLiteral("Settings...")));
    FQuit->setText(TranslateText(QStringLiteral("Quit")));
}

void TTray::RefreshMenu()
{
    // In the language in force, which may have changed since.
    TranslateInterface();
    FMenu->clear();
    qDeleteAll(FClipActions);
    FClipActions.clear();
    const QList<std::pair<qint64, QString>> clips =
        FActions.NewestClips ? FActions.NewestClips(MenuClips) : QList<std::pair<qint64, QString>>();
    for (const auto &[id, caption] : clips) {
        // A pinned clip's mark as the list draws it: the pushpin character
        // is a box where no emoji font is installed.
        const bool pinned = caption.startsWith(PinnedCaptionPrefix);
        auto *action = new QAction(MenuCaption(pinned ? caption.mid(PinnedCaptionPrefix.size()) : caption), this);
        if (pinned)
            action->setIcon(QIcon(QStringLiteral(":/icons/pin.svg")));
        connect(action, &QAction::triggered, this, [this, id = id] {
            if (FActions.CopyClip)
                FActions.CopyClip(id);
        });
        FMenu->addAction(action);
        FClipActions.append(action);
    }
    if (!clips.isEmpty())
        FMenu->addSeparator();
    FRecording->setChecked(FActions.Recording && FActions.Recording());
    FMenu->addAction(FRecording);
    FMenu->addAction(FShow);
    FMenu->addAction(FSettings);
    FMenu->addSeparator();
    FMenu->addAction(FQuit);
}
