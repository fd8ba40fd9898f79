/*
 * Checks the update server for a newer version and offers to install it. CheckForNewVersion reads
 * the version file and the change log, then leaves its findings in three globals: the message,
 * whether the program must exit after the dialog, and the package published for this system.
 * TfrmNewVersion reads those globals when it is shown, so the check must run first. Update Now
 * downloads the package with a progress bar that Abort can stop, checks its SHA-256, and hands it
 * to the desktop; if it fails, the error is shown and the home page is opened.
 */
#include "uNewVersionCheck.h"

#include "translation.h"
#include "uApplication.h"
#include "uVersionFile.h"
#include "uUtils.h"

#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/shell.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSysInfo>

#ifndef STASHWELL_UPDATE_SERVER
#error "the build names the update server"
#endif

// Set by the check when the published minimum is above this version, and by Update Now; it picks
// the Exit caption and makes FormClose clear Tag.
bool MustExitAfterDialog = false;
// Set by Abort and read by the progress handler on each progress report; the handler then throws,
// which ends the download. Each download resets it at its start.
bool DownloadCancelRequested = false;
QString NewVersionMessage;
// Holds the entry for this system's package kind; if that kind is not listed, its Url is empty and
// Update Now only opens the home page.
TPublishedPackage PublishedPackage;

namespace {

const QString CrLf = QStringLiteral("\r\n");

QString Normalised(QString server)
{
    server = server.trimmed();
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server;
}

// Every request introduces itself the same way, and with nothing else.
std::unique_ptr<platform::HttpClient> CreateClient(platform::HttpClients &Http)
{
    auto client = Http.create();
    client->setUserAgent(QString::fromLatin1(UpdateUserAgent));
    return client;
}

// Swallows whatever disconnect throws. It also runs inside a catch handler, where a second
// exception would replace the first error.
void DisconnectQuietly(platform::HttpClient &Client)
{
    try {
        if (Client.connected())
            Client.disconnect();
    } catch (...) {
    }
}

} // namespace

// The ini key wins even when it is present but empty; that gives an empty server, and the check
// then makes no request at all.
QString UpdateServerAddress(const QString &settingsIniPath)
{
    const platform::IniFile ini(settingsIniPath);
    if (ini.keyExists(QStringLiteral("update"), QStringLiteral("server")))
        return Normalised(ini.readString(QStringLiteral("update"), QStringLiteral("server"), QString()));
    return Normalised(QStringLiteral(STASHWELL_UPDATE_SERVER));
}

// Only an x86_64 build on a system with dpkg's status file gets "deb"; every other system gets an
// empty kind.
QString ThisSystemPackageKind()
{
    // dpkg's database makes a system one that installs .deb files.
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64")
        && QFileInfo::exists(QStringLiteral("/var/lib/dpkg/status")))
        return QStringLiteral("deb");
    return {};
}

// An address that is not https gives no home page, so the browser is never opened for it.
QString UpdateHomePage(const QString &server)
{
    if (!server.startsWith(QLatin1String("https://")))
        return {};
    return server + QLatin1Char('/');
}

// Returns true only when it has set a message; all failures are logged and give false.
bool CheckForNewVersion(const TUpdateServices &Services)
{
    bool Result = false;
    if (Services.Server.isEmpty())
        return Result;
    try {
        auto http = CreateClient(Services.Http);
        http->setMaxRedirects(10);
        http->setReadTimeout(CheckReadTimeoutMs);
        http->setDeadline(QDeadlineTimer(CheckDeadlineMs));
        http->setMaxSize(MaxVersionFileBytes);

        QByteArray buffer = http->get(Services.Server + QString::fromLatin1(VersionFilePath));
        const QStringList versionLines = TextFileLines(buffer);
        if (versionLines.isEmpty())
            throw platform::Error(QStringLiteral("The version file is empty."));
        buffer = http->get(Services.Server + QString::fromLatin1(ChangeLogFilePath));
        QStringList changes = TextFileLines(buffer);
        // The loop walks backwards so that removeAt does not shift the next entry past the index.
        for (qsizetype i = changes.size() - 1; i >= 0; --i)
            if (changes[i].isEmpty())
                changes.removeAt(i);
        buffer.clear();
        DisconnectQuietly(*http);

        const TPublishedVersion published = ParseVersionLines(versionLines);
        const QString shown = VersionDisplayText(published.LatestText);
        QString whatsNew = CrLf + CrLf + TranslateText(QStringLiteral("What's new:")) + CrLf;
        for (const QString &line : changes)
            whatsNew += line + CrLf;
        // Minimum is tested before Latest, so a forced update wins: with both above this version,
        // the dialog offers only Exit.
        if (published.Minimum > AppVersionNumber) {
            MustExitAfterDialog = true;
            NewVersionMessage = FillFormat(TranslateText(QStringLiteral("This version of the software is out of date. You must download the current version %s to continue using the software.")),
                                           {shown})
                + whatsNew;
            Result = true;
        } else if (published.Latest > AppVersionNumber) {
            NewVersionMessage =
                FillFormat(TranslateText(QStringLiteral("The new version %s is available")), {shown}) + whatsNew;
            Result = true;
        }
        // Set even when no newer version exists and the result is false.
        PublishedPackage = published.Packages.value(Services.PackageKind);
        if (!Services.PackageKind.isEmpty() && published.Refused.contains(Services.PackageKind))
            qWarning("%s: the version file's %s package is not offered: %s", ApplicationTitle,
                     qPrintable(Services.PackageKind), qPrintable(published.Refused.value(Services.PackageKind)));
    } catch (const platform::Error &E) {
        // No network, a refused certificate, a stalling server, a file that
        // is not what it should be: start-up goes on as if no update existed.
        // The reason goes to the log only.
        qInfo("%s: no update check: %s", ApplicationTitle, qPrintable(E.message()));
    } catch (...) {
    }
    return Result;
}

TfrmNewVersion::TfrmNewVersion(const TUpdateServices &Services, QWidget *Parent)
    : QDialog(Parent), FServices(Services)
{
    InitUiResources();
    setFixedSize(397, 164);
    VirtualImage1 = new QLabel(this);
    VirtualImage1->setGeometry(8, 8, 70, 75);
    VirtualImage1->setPixmap(QIcon(QStringLiteral(":/icons/update-icon.svg")).pixmap(QSize(70, 75)));
    Label1 = new QLabel(this);
    Label1->setGeometry(92, 8, 289, 83);
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(13, 98, 371, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    btUpdateNow = new QPushButton(this);
    btUpdateNow->setDefault(true);
    btCancel = new QPushButton(this);
    PlaceButtons();
    connect(btUpdateNow, &QPushButton::clicked, this, &TfrmNewVersion::btUpdateNowClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmNewVersion::btCancelClick);
}

TfrmNewVersion::~TfrmNewVersion() = default;

// At the bottom right, at their design widths (100 and 75) unless a caption
// (a translated one, in a wider font than the design's) needs more.
void TfrmNewVersion::PlaceButtons()
{
    // At the fixed width of 397 with design widths, Cancel's left edge is 397-8-75=314 and Update
    // Now starts at 314-8-100=206.
    const int cancelWidth = std::max(75, btCancel->sizeHint().width());
    const int updateWidth = std::max(100, btUpdateNow->sizeHint().width());
    const int cancelLeft = width() - 8 - cancelWidth;
    btCancel->setGeometry(cancelLeft, 128, cancelWidth, 25);
    btUpdateNow->setGeometry(cancelLeft - 8 - updateWidth, 128, updateWidth, 25);
}

void TfrmNewVersion::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // A spontaneous show, such as a restore by the window system, does not reset the captions or
    // the text.
    if (!Event->spontaneous())
        FormShow();
}

void TfrmNewVersion::FormShow()
{
    // Tag is 1 while shown; FormClose sets it to 0 when the program must exit.
    Tag = 1;
    setWindowTitle(QLatin1Char(' ') + QString::fromLatin1(ApplicationTitle));
    btUpdateNow->setText(TranslateText(QStringLiteral("Update Now")));
    btCancel->setText(MustExitAfterDialog ? TranslateText(QStringLiteral("Exit"))
                                          : TranslateText(QStringLiteral("Skip")));
    PlaceButtons();
    // The label breaks lines at LF; the message keeps its CR LF.
    Label1->setText(QString(NewVersionMessage).replace(CrLf, QStringLiteral("\n")));
}

void TfrmNewVersion::FormClose()
{
    if (MustExitAfterDialog)
        Tag = 0;
}

// Every way of closing comes here (the buttons, the close box, Esc). While
// the download runs the dialog stays: only Abort ends it.
void TfrmNewVersion::done(int Result)
{
    if (Downloading())
        return;
    FormClose();
    QDialog::done(Result);
}

void TfrmNewVersion::btCancelClick()
{
    // The caption tells the state: it reads Abort only while a download runs, which
    // DownloadAndInstallPackage sets.
    if (btCancel->text() == TranslateText(QStringLiteral("Abort")))
        DownloadCancelRequested = true;
    else
        close();
}

void TfrmNewVersion::UpdateDownloadWork(qint64 BytesSoFar)
{
    // The end of the run stops the download as Abort does.
    if (DownloadCancelRequested || RunEnding())
        throw platform::Error(TranslateText(QStringLiteral("Download is cancelled. Please download manually.")));
    // The bar moves only when the length is known and the transfer is not chunked; for example,
    // 512 KiB of 2048 KiB gives 25.
    const qint64 length = FHttp->responseContentLength();
    if (!FHttp->responseTransferEncoding().toLower().contains(QLatin1String("chunked")) && length > 0) {
        // The product is taken in qint64 before dividing, so large packages do not overflow;
        // processEvents lets an Abort click arrive during the download.
        ProgressBar1->setValue(int(BytesSoFar * 100 / length));
        ProgressBar1->repaint();
        QApplication::processEvents();
    }
}

void TfrmNewVersion::VerifyDownloadedPackage(const QString &Path)
{
    QFile file(Path);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    // addData runs only when open succeeded; a file that will not open counts as unread.
    const bool read = file.open(QIODevice::ReadOnly) && sha256.addData(&file);
    file.close();
    // A missing published checksum is refused like a wrong one. toHex gives lowercase hex, so the
    // published value must match in case as well.
    if (PublishedPackage.Sha256.isEmpty() || !read
        || QString::fromLatin1(sha256.result().toHex()) != PublishedPackage.Sha256) {
        QFile::remove(Path);
        throw platform::Error(TranslateText(QStringLiteral("The downloaded update cannot be verified (its SHA-256 checksum is missing or does not match), so it was deleted and not started.")));
    }
}

void TfrmNewVersion::DownloadAndInstallPackage()
{
    auto http = CreateClient(FServices.Http);
    DownloadCancelRequested = false;
    // The package must come from its published address, with no redirection.
    http->setMaxRedirects(0);
    http->setMaxSize(MaxInstallerBytes);
    http->setProgressHandler([this](qint64 n) { UpdateDownloadWork(n); });
    // FHttp points into the client that this function owns, so both ways out clear it before the
    // client is destroyed; the progress handler reads it.
    FHttp = http.get();
    try {
        btCancel->setText(TranslateText(QStringLiteral("Abort")));
        PlaceButtons();
        btUpdateNow->setEnabled(false);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
        ProgressBar1->repaint();
        QApplication::processEvents();

        // A failed or refused download leaves no part of a package.
        const QString path = JoinPath(PrivateTempDir(), QString::fromLatin1(DownloadedPackageName));
        http->download(PublishedPackage.Url, path);
        if (!QFile::exists(path))
            throw platform::Error(TranslateText(QStringLiteral("Cannot find downloaded file.")));
        VerifyDownloadedPackage(path);
        DisconnectQuietly(*http);
        FHttp = nullptr;
        // A desktop without a package installer: the checked package stays
        // where it is, and the user is told how to install it.
        if (!FServices.Shell.startFile(path) && !RunEnding())
            QMessageBox::information(
                this, QString::fromLatin1(ApplicationTitle),
                TranslateText(QStringLiteral("The update is downloaded and checked, but this desktop has no program that installs packages. Install it from a terminal with:"))
                    + QStringLiteral("\n\nsudo apt install ") + path);
    } catch (...) {
        // The error is passed on after the connection is closed, so btUpdateNowClick reports it.
        DisconnectQuietly(*http);
        FHttp = nullptr;
        throw;
    }
}

void TfrmNewVersion::btUpdateNowClick()
{
    // Set before any outcome: after Update Now the program exits when the dialog closes, whether
    // it installed, opened the page or failed.
    MustExitAfterDialog = true;
    const QString home = UpdateHomePage(FServices.Server);
    // No package for this system: the home page says what there is, and
    // nothing is downloaded.
    if (PublishedPackage.Url.isEmpty()) {
        if (!home.isEmpty())
            FServices.Shell.openUrl(home);
        close();
        return;
    }
    try {
        DownloadAndInstallPackage();
    } catch (const std::exception &E) {
        // A platform::Error gives its own message; any other standard exception gives its what()
        // text.
        const auto *error = dynamic_cast<const platform::Error *>(&E);
        const QString cause = error ? error->message() : QString::fromLocal8Bit(E.what());
        // Ending, the program neither asks nor opens the browser.
        if (!RunEnding()) {
            QMessageBox::critical(this, QString::fromLatin1(ApplicationTitle),
                                  TranslateText(QStringLiteral("Failed to download update. Please download manually on website."))
                                      + QStringLiteral("\n\n") + cause);
            if (!home.isEmpty())
                FServices.Shell.openUrl(home);
        }
    }
    // By now no download runs, so done accepts the close.
    close();
}
