#pragma once

// The version check at start-up and the new-version dialog, from which the
// package for this system is downloaded and handed to the desktop's package
// installer.
//
// The check goes over HTTPS to one server: the build's default, or the
// address in settings.ini ([update] server; empty turns the check off). The
// check as a whole has a deadline, so an unreachable or stalling server
// holds start-up for at most CheckDeadlineMs. The version file names the
// package of each kind of system with its SHA-256 (uVersionFile.h); the
// package is downloaded over HTTPS too and handed on only when its digest is
// the published one. Where the file names no package for this system, Update
// Now opens the server's home page instead.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include "uVersionFile.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace platform {
class HttpClient;
class HttpClients;
class Shell;
} // namespace platform

// The kind of package that installs on this system, as the version file
// names it: "deb" on a Debian-family system on amd64 (the architecture the
// published package is built for), else empty: no package fits.
QString ThisSystemPackageKind();

// What the check and the dialog reach the world through.
struct TUpdateServices {
    platform::HttpClients &Http;
    platform::Shell &Shell;
    QString Server; // "https://host[:port]" without a trailing slash; empty: no check
    QString PackageKind = ThisSystemPackageKind();
};

inline constexpr const char *UpdateUserAgent = "Mozilla/4.0 (compatible; MyApp)";
inline constexpr const char *VersionFilePath = "/download/version/stashwell-version.html";
inline constexpr const char *ChangeLogFilePath = "/download/version/stashwell-changes.html";
// The downloaded package's name in the private runtime folder.
inline constexpr const char *DownloadedPackageName = "stashwell-update.deb";
// Start-up waits for the check at most this long (connection and both files).
inline constexpr int CheckDeadlineMs = 2500;
inline constexpr int CheckReadTimeoutMs = 10000;
// The version file and the change log are small; the package is capped too.
inline constexpr qint64 MaxVersionFileBytes = 64 * 1024;
inline constexpr qint64 MaxInstallerBytes = qint64(512) * 1024 * 1024;

// The server of settings.ini's [update] server when the key is there, else
// the build's default.
QString UpdateServerAddress(const QString &settingsIniPath);
// The server's home page, opened when a download fails; empty when the
// server is not an HTTPS address.
QString UpdateHomePage(const QString &server);

// State of the check and the dialog, for the whole run.
extern bool MustExitAfterDialog;
extern bool DownloadCancelRequested;
extern QString NewVersionMessage;
// The package the version file published for this system; its Url is empty
// when it published none (or refused its lines).
extern TPublishedPackage PublishedPackage;

// True when the dialog must be shown; NewVersionMessage and, for a forced
// update, MustExitAfterDialog are then set. Any failure answers false.
bool CheckForNewVersion(const TUpdateServices &Services);

class TfrmNewVersion : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewVersion(const TUpdateServices &Services, QWidget *Parent = nullptr);
    ~TfrmNewVersion() override;

    // The verdict: 1 goes on with start-up, 0 ends the program.
    int Tag = 1;

    QLabel *VirtualImage1 = nullptr;
    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *btUpdateNow = nullptr;
    QPushButton *btCancel = nullptr;

    void FormShow();
    void FormClose();
    void btUpdateNowClick();
    void btCancelClick();
    // The download's progress handler; throws to abort it.
    void UpdateDownloadWork(qint64 BytesSoFar);

    bool Downloading() const { return FHttp != nullptr; }

    void done(int Result) override;

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void PlaceButtons();
    // Throws unless the file's SHA-256 is the published one; a file that
    // fails is deleted.
    void VerifyDownloadedPackage(const QString &Path);
    // Downloads, checks and hands on the published package; throws on any
    // failure.
    void DownloadAndInstallPackage();

    TUpdateServices FServices;
    platform::HttpClient *FHttp = nullptr; // during the download
};
