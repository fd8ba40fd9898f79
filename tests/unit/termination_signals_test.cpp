// A termination signal ends the run through its event loop; a run whose
// thread never comes back to it is ended at the bound, after its last resort.

#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

TEST(TerminationSignals, ARunThatCannotEndByItselfEndsAtTheBoundAfterItsLastResort)
{
    struct Case {
        const char *state;
        int exitCode;
        QByteArray mark;
    } cases[] = {
        {"prompt", 3, {}},
        {"blocked", 0, "saved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString mark = dir.filePath(QStringLiteral("mark"));
        QProcess peer;
        peer.start(QStringLiteral(TERMINATION_PEER), {mark, QString::fromLatin1(c.state)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; }));
        ASSERT_EQ(peer.readLine(), "ready\n");
        ASSERT_EQ(::kill(pid_t(peer.processId()), SIGTERM), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return peer.state() == QProcess::NotRunning; }));
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer.exitCode(), c.exitCode);
        QFile written(mark);
        EXPECT_EQ(written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray(), c.mark);
    }
}

} // namespace
