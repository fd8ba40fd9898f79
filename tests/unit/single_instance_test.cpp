// One program per data directory: the lock, the socket a later start asks
// through, and what is left behind by programs that ended badly.

#include "test_support.h"
#include "uSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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
    void expectASecondStartReaches(TSingleInstance &first)
    {
        int asked = 0;
        first.FOnShowRequest = [&] { ++asked; };
        TSingleInstance second(data, runtime);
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
