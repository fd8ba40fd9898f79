// One program per data directory: the lock, the socket a later start asks
// through, and what is left behind by programs that ended badly.

#include "test_support.h"
#include "uSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("data")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("runtime")));
        data = root.filePath(QStringLiteral("data"));
        runtime = root.filePath(QStringLiteral("runtime"));
    }

    // A later start asks the first one, which hears it on its event loop.
    void expectASecondStartReaches(TSingleInstance &first, const QString &secondData = QString())
    {
        int asked = 0;
        first.FOnShowRequest = [&] { ++asked; };
        TSingleInstance second(secondData.isEmpty() ? data : secondData, runtime);
        EXPECT_EQ(second.Start(), TSingleInstance::AnotherRuns);
        EXPECT_TRUE(second.Reached()) << second.Problem().toStdString();
        EXPECT_TRUE(testsupport::waitUntil([&] { return asked == 1; }));
    }

    QTemporaryDir root;
    QString data, runtime;
};

TEST_F(SingleInstance, ASecondStartAsksTheFirstAndEnds)
{
    TSingleInstance first(data, runtime);
    ASSERT_EQ(first.Start(), TSingleInstance::First);
    EXPECT_TRUE(first.Problem().isEmpty()) << first.Problem().toStdString();
    expectASecondStartReaches(first);
    expectASecondStartReaches(first); // and again

    // Another data directory is another history: its start is a first one.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("other")));
    TSingleInstance other(root.filePath(QStringLiteral("other")), runtime);
    EXPECT_EQ(other.Start(), TSingleInstance::First);
}

TEST_F(SingleInstance, StartsMeetHoweverTheDataDirectoryIsSpelt)
{
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(data, link));
    const struct {
        const char *name;
        QString first, second;
    } cases[] = {
        {"through a link", data, link},
        {"the link first", link, data},
        {"with a closing slash", data, data + QStringLiteral("/")},
        {"through another folder", data, root.filePath(QStringLiteral("runtime/../data"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TSingleInstance first(c.first, runtime);
        ASSERT_EQ(first.Start(), TSingleInstance::First);
        expectASecondStartReaches(first, c.second);
    }
}

TEST_F(SingleInstance, TheSocketIsTheUsersAlone)
{
    TSingleInstance first(data, runtime);
    ASSERT_EQ(first.Start(), TSingleInstance::First);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(TSingleInstance::SocketPath(data, runtime)).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << "mode " << std::oct << (st.st_mode & 07777);
}

// Whether a process of the user uid can connect to the socket at path:
// 0 when it can, otherwise the system's error number.
int connectAs(uid_t uid, const QByteArray &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork, here.
        if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(255);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
        ::_exit(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SingleInstance, AnotherUserCannotConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process as another user";
    // The folders above it let everyone through: only the socket's own mode stands in the way.
    ASSERT_TRUE(QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                       | QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    TSingleInstance first(data, runtime);
    ASSERT_EQ(first.Start(), TSingleInstance::First);
    const QByteArray socket = QFile::encodeName(TSingleInstance::SocketPath(data, runtime));
    EXPECT_EQ(connectAs(::geteuid(), socket), 0) << "the user's own process reaches it";
    EXPECT_EQ(connectAs(65534, socket), EACCES) << "another user's process is let in";
}

TEST_F(SingleInstance, WhatAnEndedProgramLeftBehindDoesNotBlock)
{
    // A lock held by a program that was killed, with garbage in it.
    QProcess holder;
    // flock holds it, its command (run without the lock's descriptor) says so.
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), TSingleInstance::LockPath(data), QStringLiteral("-c"),
                                           QStringLiteral("echo locked; exec sleep 5")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return holder.peek(16).startsWith("locked"); }));
    {
        TSingleInstance blocked(data, QString());
        ASSERT_EQ(blocked.Start(), TSingleInstance::AnotherRuns);
    }
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    {
        QFile lock(TSingleInstance::LockPath(data));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("\x01\x02 not a process id \xff");
    }
    // The socket's name taken by a plain file.
    {
        QFile planted(TSingleInstance::SocketPath(data, runtime));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("plain file");
    }
    TSingleInstance first(data, runtime);
    ASSERT_EQ(first.Start(), TSingleInstance::First);
    EXPECT_TRUE(first.Problem().isEmpty()) << first.Problem().toStdString();
    expectASecondStartReaches(first);
}

TEST_F(SingleInstance, WithoutARuntimeFolderTheLockStillHolds)
{
    for (const QString &unusable : {QString(), root.filePath(QStringLiteral("a file"))}) {
        SCOPED_TRACE(unusable.toStdString());
        QFile(root.filePath(QStringLiteral("a file"))).open(QIODevice::WriteOnly);
        TSingleInstance first(data, unusable);
        ASSERT_EQ(first.Start(), TSingleInstance::First);
        EXPECT_FALSE(first.Problem().isEmpty());
        // A later start cannot show it, but knows it runs: never two.
        TSingleInstance second(data, unusable);
        EXPECT_EQ(second.Start(), TSingleInstance::AnotherRuns);
        EXPECT_FALSE(second.Reached());
        EXPECT_FALSE(second.Problem().isEmpty());
    }
}

} // namespace
