#pragma once

// The version check at start-up and the new-version dialog, from which the
// installer is downloaded and started.
//
// Everything goes over HTTPS to one server: the build's default, or the
// address in settings.ini ([update] server; empty turns the check off). The
// check as a whole has a deadline, so an unreachable or stalling server
// holds start-up for at most CheckDeadlineMs. The installer is started only
// when its SHA-256 is the one the version file publishes on its second line
// ("sha256=" and 64 hex digits).

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;

namespace platform {
class HttpClient;
class HttpClients;
class Shell;
} // namespace platform

// What the check and the dialog reach the world through.
struct TUpdateServices {
    platform::HttpClients &Http;
    platform::Shell &Shell;
    QString Server; // "https://host[:port]" without a trailing slash; empty: no check
};

inline constexpr const char *UpdateUserAgent = "Mozilla/4.0 (compatible; MyApp)";
inline constexpr const char *VersionFilePath = "/download/version/stashwell-version.html";
inline constexpr const char *ChangeLogFilePath = "/download/version/stashwell-changes.html";
inline constexpr const char *InstallerFilePath = "/download/stashwell.exe";
inline constexpr const char *DownloadedInstallerName = "orv_update.exe";
// Start-up waits for the check at most this long (connection and both files).
inline constexpr int CheckDeadlineMs = 2500;
inline constexpr int CheckReadTimeoutMs = 10000;
// The version file and the change log are small; the installer is capped too.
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
// The installer's SHA-256 the version file published, lower-case hex; empty
// when it published none.
extern QString PublishedInstallerSha256;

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
    void VerifyDownloadedInstaller(const QString &Path);

    TUpdateServices FServices;
    platform::HttpClient *FHttp = nullptr; // during the download
};
