#pragma once

// The program's icon in the desktop's tray (a StatusNotifierItem where a
// host for one runs, else the XEmbed tray): a left click shows or hides the
// window; its menu has the ten newest clips (choosing one copies it),
// recording on or off, Show, Settings and Quit. What each does is the
// window's business, given as functions.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QAction;
class QMenu;
class QSystemTrayIcon;

class TTray : public QObject {
public:
    struct TActions {
        // The newest clips, newest first: id and caption.
        std::function<QList<std::pair<qint64, QString>>(int Count)> NewestClips;
        std::function<void(qint64 Id)> CopyClip;
        std::function<bool()> Recording;
        std::function<void(bool On)> SetRecording;
        // A left click; a double click shows.
        std::function<void()> ShowOrHide;
        std::function<void()> Show;
        std::function<void()> OpenSettings;
        std::function<void()> Quit;
    };

    static constexpr int MenuClips = 10;
    // A caption longer than this is cut, with an ellipsis.
    static constexpr int CaptionChars = 60;

    TTray(TActions Actions, QObject *Parent = nullptr);
    ~TTray() override;

    // Shown where a tray exists; answers whether it is shown.
    bool Show();
    bool IsShown() const;
    void TranslateInterface();

    QSystemTrayIcon *Icon() const { return FIcon; }
    QMenu *Menu() const { return FMenu; }
    // The menu as it is before it opens: the clips read anew.
    void RefreshMenu();

private:
    TActions FActions;
    QSystemTrayIcon *FIcon = nullptr;
    QMenu *FMenu = nullptr;
    QAction *FRecording = nullptr;
    QAction *FShow = nullptr;
    QAction *FSettings = nullptr;
    QAction *FQuit = nullptr;
    QList<QAction *> FClipActions;
};
