#include "web_engine_start.h"

#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// The engine's split of QTWEBENGINE_CHROMIUM_FLAGS: spaces separate, and
// a double quote, wherever it stands, toggles whether they do.
QStringList splitFlags(const QString &flags)
{
    QStringList out;
    QString arg;
    enum { Between, Quoted, Plain } state = Between;
    for (const QChar c : flags) {
        const bool quote = c == QLatin1Char('"');
        const bool space = c == QLatin1Char(' ');
        switch (state) {
        case Between:
            if (quote)
                state = Quoted;
            else if (!space) {
                arg += c;
                state = Plain;
            }
            break;
        case Quoted:
            if (quote)
                state = Plain;
            else
                arg += c;
            break;
        case Plain:
            if (quote) {
                state = Quoted;
            } else if (space) {
                out.append(arg);
                arg.clear();
                state = Between;
            } else {
                arg += c;
            }
            break;
        }
    }
    if (!arg.isEmpty())
        out.append(arg);
    return out;
}

bool isAsciiBlank(QChar c)
{
    return c == QLatin1Char(' ') || (c.unicode() >= 0x09 && c.unicode() <= 0x0D);
}

QString trimmedAscii(const QString &s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && isAsciiBlank(s[from]))
        ++from;
    while (to > from && isAsciiBlank(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

// Writes all of text to a file of /proc; safe to call in a child between
// clone and exit.
bool writeProcFile(const char *path, const char *text, size_t size)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text, size);
    ::close(fd);
    return written == ssize_t(size);
}

// The engine's own test: a child in a new user namespace maps its ids,
// drops every capability and then makes a namespace once more, as an
// unprivileged process. Some systems allow the first step only to refuse
// the second (a sysctl, AppArmor's restriction), and seccomp filters of
// containers refuse the first.
bool canMakeUserNamespaces(uid_t uid, gid_t gid)
{
    // Everything the child needs is made before the clone: it may not
    // allocate (another thread may hold the allocator's lock).
    char uidMap[48];
    char gidMap[48];
    const int uidSize = std::snprintf(uidMap, sizeof uidMap, "%u %u 1\n", unsigned(uid), unsigned(uid));
    const int gidSize = std::snprintf(gidMap, sizeof gidMap, "%u %u 1\n", unsigned(gid), unsigned(gid));
    const bool denySetgroups = ::access("/proc/self/setgroups", F_OK) == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct noCapabilities[_LINUX_CAPABILITY_U32S_3] = {};

    const long pid = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (denySetgroups && !writeProcFile("/proc/self/setgroups", "deny", 4))
            ::_exit(1);
        if (!writeProcFile("/proc/self/gid_map", gidMap, size_t(gidSize))
            || !writeProcFile("/proc/self/uid_map", uidMap, size_t(uidSize)))
            ::_exit(1);
        if (::syscall(SYS_capset, &header, noCapabilities) != 0)
            ::_exit(1);
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid_t(pid), &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

WebEngineSandboxSwitches webEngineSandboxSwitches(const QString &chromiumFlags)
{
    WebEngineSandboxSwitches result;
    for (const QString &raw : splitFlags(chromiumFlags)) {
        const QString arg = trimmedAscii(raw);
        if (arg == QLatin1String("--"))
            break;
        const qsizetype prefix = arg.startsWith(QLatin1String("--")) ? 2 : arg.startsWith(QLatin1Char('-')) ? 1 : 0;
        if (prefix == 0 || prefix == arg.size())
            continue;
        const QString name = arg.mid(prefix).section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("no-sandbox"))
            result.noSandbox = true;
        else if (name == QLatin1String("disable-namespace-sandbox"))
            result.noNamespaceSandbox = true;
    }
    return result;
}

QString lockedDownWebEngineFlags(const QString &chromiumFlags)
{
    QStringList args = splitFlags(chromiumFlags);
    qsizetype end = 0;
    while (end < args.size() && trimmedAscii(args[end]) != QLatin1String("--"))
        ++end;
    args.insert(end, QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"));
    // The engine's split drops every double quote, so no argument holds one.
    for (QString &arg : args)
        if (arg.isEmpty() || arg.contains(QLatin1Char(' ')))
            arg = QLatin1Char('"') + arg + QLatin1Char('"');
    return args.join(QLatin1Char(' '));
}

WebEngineStartFlags::WebEngineStartFlags()
    : m_wasSet(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
    , m_userValue(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            lockedDownWebEngineFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")).toLocal8Bit());
}

WebEngineStartFlags::~WebEngineStartFlags()
{
    if (m_wasSet)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", m_userValue);
    else
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

QString webEngineStartProblem()
{
    // The engine takes the environment variable as set whatever its value.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return {};
    const WebEngineSandboxSwitches switches = webEngineSandboxSwitches(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (switches.noSandbox)
        return {};

    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0 || ruid != euid
        || ruid != suid || rgid != egid || rgid != sgid)
        return QStringLiteral("This program runs with the rights of another user or group, and the web "
                              "engine's sandbox does not start so.");
    if (euid == 0)
        return QStringLiteral("This program runs as root, and the web engine's sandbox does not start as root.");
    // The engine leaves its setuid sandbox off: the namespace sandbox is the
    // only one it has.
    if (switches.noNamespaceSandbox)
        return QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS turns off the web engine's namespace sandbox, and it "
                              "has no other sandbox here.");
    if (!canMakeUserNamespaces(euid, egid))
        return QStringLiteral("This system does not let programs make user namespaces, which the web engine's "
                              "sandbox needs.");
    return {};
}

} // namespace platform
