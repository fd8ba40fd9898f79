// One history on two machines through real Syncthing: a copy on one is in
// the other's list; a pin on either is on both; a deletion on one is gone
// from the other's database and from the shared folder on both; copies made
// while one machine's Syncthing is paused arrive in order once it resumes;
// a machine killed while it applies converges once started again.

#include "sync_fixture.h"

#include <csignal>

using namespace desktoptest;

namespace {

constexpr int SyncTimeoutMs = 60000;

TEST_F(SyncDesktop, ACopyPinAndDeletionOnEitherMachineAreOnBoth)
{
    a.copy(QStringLiteral("copied on the desk"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.list() == QStringList{"copied on the desk"}; }, 10000)) << a.list().join(' ').toStdString();
    a.scan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return b.list() == QStringList{"copied on the desk"}; }, SyncTimeoutMs))
        << "laptop: " << b.list().join('|').toStdString();

    b.copy(QStringLiteral("a secret from the laptop"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return b.list().size() == 2; }, 10000)) << b.list().join('|').toStdString();
    ASSERT_EQ(b.command({QStringLiteral("pin"), QString::number(b.idOf(QStringLiteral("copied on the desk")))}).exitCode, 0);
    b.scan();
    const QStringList both{"copied on the desk (pinned)", "a secret from the laptop"};
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.list() == both; }, SyncTimeoutMs)) << "desk: " << a.list().join('|').toStdString();
    EXPECT_EQ(b.list(), both);

    // Deleted on the desk: gone from the laptop's list, its database and
    // both machines' folders.
    ASSERT_EQ(a.command({QStringLiteral("delete"), QString::number(a.idOf(QStringLiteral("a secret from the laptop")))}).exitCode, 0);
    a.scan();
    const QByteArray secret("a secret from the laptop");
    EXPECT_TRUE(testsupport::waitUntil([&] { return b.list() == QStringList{"copied on the desk (pinned)"}; }, SyncTimeoutMs))
        << b.list().join('|').toStdString();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            b.scan();
            return !anyFileHolds(a.folder, secret) && !anyFileHolds(b.folder, secret);
        },
        SyncTimeoutMs))
        << "the deleted text stayed in a shared folder";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !anyFileHolds(b.dataDir(), secret); }, SyncTimeoutMs))
        << "the deleted text stayed in the laptop's database";
}

TEST_F(SyncDesktop, CopiesMadeWhileOneMachineIsPausedArriveInOrder)
{
    ASSERT_EQ(b.rest(QStringLiteral("POST"), QStringLiteral("/rest/system/pause?device=") + a.deviceId).exitCode, 0);
    QStringList made;
    for (int i = 1; i <= 50; ++i) {
        const QString text = QStringLiteral("copy %1 made while the laptop was away").arg(i);
        a.copy(text);
        made.prepend(text);
        ASSERT_TRUE(testsupport::waitUntil([&] { return a.list().size() == i; }, 10000)) << i;
    }
    EXPECT_TRUE(a.list() == made) << "the desk's own list: " << a.list().join('|').left(2000).toStdString();
    ASSERT_EQ(b.rest(QStringLiteral("POST"), QStringLiteral("/rest/system/resume?device=") + a.deviceId).exitCode, 0);
    a.scan();
    EXPECT_TRUE(testsupport::waitUntil([&] { return b.list() == made; }, SyncTimeoutMs))
        << "the laptop's list: " << b.list().join('|').left(2000).toStdString();
}

TEST_F(SyncDesktop, AMachineKilledWhileItAppliesConvergesWhenStartedAgain)
{
    // The laptop is off while the desk gets a long history: 3,000 clips
    // written beside the program, published as clips from before the sharing.
    ASSERT_EQ(b.command({QStringLiteral("hide")}).exitCode, 0);
    b.stashwell->terminate();
    ASSERT_TRUE(b.stashwell->waitForFinished(20000));
    a.stashwell->terminate();
    ASSERT_TRUE(a.stashwell->waitForFinished(20000));
    const Finished inserted = runTool(
        QStringLiteral("sqlite3"),
        {a.dbPath(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                                    "INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                    "SELECT 1, 'clip number ' || i, '2026-12-01T10:00:00', 0, -i FROM n; "
                                    "DELETE FROM sync_meta WHERE key='shared-all';")});
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err.toStdString();
    startStashwell(a);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            a.scan();
            return runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat '%1'/desk/*.swsync | grep -c '\"op\":\"set\"'").arg(b.folder)})
                       .out.trimmed()
                       .toInt()
                >= 3000;
        },
        SyncTimeoutMs))
        << "the desk's history did not reach the laptop's folder";

    // The laptop starts applying and is killed in the middle.
    startStashwell(b);
    int seen = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QJsonArray n = QJsonDocument::fromJson(runTool(QStringLiteral("sqlite3"), {QStringLiteral("-json"), b.dbPath(),
                                                                                           QStringLiteral("SELECT count(*) AS n FROM items")})
                                                             .out)
                                     .array();
            seen = n.isEmpty() ? 0 : n.first().toObject().value(QStringLiteral("n")).toInt();
            return seen > 0;
        },
        SyncTimeoutMs));
    ASSERT_EQ(::kill(pid_t(b.stashwell->processId()), SIGKILL), 0);
    b.stashwell->waitForFinished(5000);
    EXPECT_LT(seen, 3000) << "the laptop had applied everything before it was killed";

    startStashwell(b);
    EXPECT_TRUE(testsupport::waitUntil([&] { return b.stored().size() == 3000; }, SyncTimeoutMs)) << b.stored().size();
    const QStringList onLaptop = b.stored(), onDesk = a.stored();
    qsizetype differ = 0;
    while (differ < std::min(onLaptop.size(), onDesk.size()) && onLaptop[differ] == onDesk[differ])
        ++differ;
    EXPECT_TRUE(onLaptop == onDesk) << "the laptop's history differs after the restart: " << onLaptop.size() << " clips there, "
                                    << onDesk.size() << " on the desk, first difference at " << differ << ": "
                                    << onLaptop.value(differ).toStdString() << " / " << onDesk.value(differ).toStdString();
}

} // namespace
