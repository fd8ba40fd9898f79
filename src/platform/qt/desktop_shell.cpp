/*
 * Implements the Linux desktop shell. The folder of a window is never known, files are copied with
 * std::filesystem, and URLs and files go to Qt's desktop services. startFile first asks xdg-mime
 * for the default application of the file's MIME type, so that a type with no application is
 * refused before any open is tried.
 */
#include "desktop_shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace platform {

QString DesktopShell::folderOfWindow(WindowHandle)
{
    return {};
}

int DesktopShell::copyFiles(const QString &sources, const QString &destination, bool &aborted)
{
    namespace fs = std::filesystem;
    aborted = false;
    // The destination is NUL-separated and only its first entry is used; for example "a\0b" gives
    // the folder "a".
    const QString folder = destination.section(QChar(0), 0, 0);
    const fs::path target(QFile::encodeName(folder).toStdString());
    std::error_code ec;
    // A missing target folder, or one that cannot be checked, answers 1 with aborted left false.
    if (!fs::is_directory(target, ec))
        return 1;
    int failures = 0;
    for (const QString &source : sources.split(QChar(0), Qt::SkipEmptyParts)) {
        const fs::path from(QFile::encodeName(source).toStdString());
        const fs::path to = target / from.filename();
        // symlink_status makes a dangling link at the target count as taken too.
        if (fs::exists(fs::symlink_status(to, ec))) {
            ++failures;
            continue;
        }
        // Links are copied as links, not followed.
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}

void DesktopShell::openUrl(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

bool DesktopShell::startFile(const QString &path)
{
    // xdg-open, which Qt hands the file to, fails only once it runs where no
    // application is registered for the file's type: the desktop is asked
    // for that application first.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        QProcess query;
        query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                              QMimeDatabase().mimeTypeForFile(path).name()});
        // After 5 s the query is killed and the open is still tried.
        if (!query.waitForFinished(5000)) {
            query.kill();
            query.waitForFinished();
        } else if (query.exitStatus() == QProcess::NormalExit && query.readAllStandardOutput().trimmed().isEmpty()) {
            return false;
        }
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace platform
