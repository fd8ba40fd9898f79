#include "qt_web_view_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform::webviewhost {

namespace {

// The folder of this process's executable. A program replaced by an update
// runs on from its old file, which the link names with " (deleted)".
QString executableDir()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    QString exe = QFile::decodeName(QByteArray(path, n));
    const QLatin1String deleted(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return QFileInfo(exe).absolutePath();
}

} // namespace

QStringList moduleCandidates(const QString &exeDir)
{
    const QString name = QString::fromLatin1(ModuleFileName);
    return {QDir::cleanPath(exeDir + u'/' + name),
            QDir::cleanPath(exeDir + QStringLiteral("/../lib/stashwell/") + name)};
}

int run(int argc, char **argv)
{
    const pid_t parent = pid_t(qEnvironmentVariableIntValue(EnvironmentVariable));
    qunsetenv(EnvironmentVariable);
    // Gone with the program, whatever holds this process's threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Started as /proc/self/exe, it would be listed as "exe".
    ::prctl(PR_SET_NAME, "stashwell-web");
    if (parent <= 0 || ::getppid() != parent)
        return 1;
    // The answers get a descriptor of their own: whatever the engine or Qt
    // writes to standard output goes to standard error instead.
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;

    const QStringList candidates = moduleCandidates(executableDir());
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void *module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "Stashwell: the web engine cannot start: its module cannot be loaded: %s\n", ::dlerror());
            return 1;
        }
        const auto entry = reinterpret_cast<ModuleEntryFunction>(::dlsym(module, ModuleEntry));
        if (!entry) {
            std::fprintf(stderr, "Stashwell: the web engine cannot start: the module %s is of another version\n",
                         qPrintable(QDir::toNativeSeparators(path)));
            return 1;
        }
        return entry(argc, argv, answers);
    }
    std::fprintf(stderr, "Stashwell: the web engine cannot start: its module is missing (looked for %s)\n",
                 qPrintable(QDir::toNativeSeparators(candidates.join(QStringLiteral(" and ")))));
    return 1;
}

} // namespace platform::webviewhost
