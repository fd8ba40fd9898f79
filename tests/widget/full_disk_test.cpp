// The data folder on a disk that fills up: the window keeps answering while
// copies wait in memory, they are stored in order once there is room again,
// and the filter's index, whose work met the full disk, comes back by itself.

#include "main_window_fixture.h"
#include "uClipArrival.h"
#include "uClipboardUtils.h"
#include "uClipSearch.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class FullDisk : public MainWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        disk = dataHome.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(disk));
        // A small disk of the test's own, in memory, that it can fill.
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=16m,mode=0700")
            != 0)
            GTEST_SKIP() << "a disk of the test's own cannot be mounted here (" << std::strerror(errno)
                         << "): the test needs root";
        mounted = true;
        qputenv("XDG_DATA_HOME", QFile::encodeName(disk));
        start();
    }

    void TearDown() override
    {
        if (!mounted)
            return;
        stop();
        ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
    }

    // Writes a file until the disk takes no byte more.
    void fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(64 * 1024, 'f');
        for (const qsizetype size : {qsizetype(64 * 1024), qsizetype(4096), qsizetype(1)})
            while (::write(fd, block.constData(), size_t(size)) > 0) {
            }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    }

    QString filler() const { return disk + QStringLiteral("/filler"); }

    QString disk;
    bool mounted = false;
};

TEST_F(FullDisk, TheWindowAnswersAndCopiesAndTheIndexComeBackWithRoom)
{
    // A history whose filter index is still being built when the disk fills.
    const QString file = dm.DefaultDBPath();
    stop();
    {
        TSqliteConnection c;
        c.open(file);
        c.exec(QString::fromLatin1(TClipSearch::DropSql));
        c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                              "INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                              "SELECT 1, 'history ' || i, '2024-01-01 00:00:00', 0, i FROM n"));
    }
    start();
    ASSERT_TRUE(dm.Search().HasWork());
    ASSERT_FALSE(dm.Search().Ready());
    // Nothing is left in the log that a new write could reuse.
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        q.open();
        ASSERT_EQ(q.field(0).asInt64(), 0) << "the log was not emptied";
    }
    okToEverything.texts.clear();
    testsupport::LoopWatch watch;
    fill();

    for (int i = 1; i <= 100; ++i)
        copy(QStringLiteral("waiting %1").arg(i));
    ASSERT_EQ(frmMain->Arrival()->WaitingClips(), 100);
    EXPECT_TRUE(frmMain->lblNotStored->isVisible());
    // The program tries again twice, and the index's work meets the full disk.
    const int tries = frmMain->Arrival()->FailedTries();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return frmMain->Arrival()->FailedTries() >= tries + 2 && dm.Search().WaitingForDisk(); },
        6 * TClipArrival::RetryMs));
    EXPECT_EQ(frmMain->Arrival()->WaitingClips(), 100);
    EXPECT_FALSE(dm.Search().Ready()) << "an index that missed clips would answer for them";

    ASSERT_TRUE(QFile::remove(filler()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return frmMain->Arrival()->WaitingClips() == 0; },
                                       3 * TClipArrival::RetryMs));
    EXPECT_FALSE(frmMain->lblNotStored->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return okToEverything.texts.contains(QStringLiteral("The clips kept in memory have been stored."));
    }));
    EXPECT_TRUE(okToEverything.texts.value(0).startsWith(
        QStringLiteral("The clip could not be stored: database or disk is full")))
        << okToEverything.texts.value(0).toStdString();
    // The index takes up its work by itself.
    ASSERT_TRUE(testsupport::waitUntil([&] { return dm.Search().Ready(); }, 60000));
    EXPECT_FALSE(dm.Search().WaitingForDisk());
    // A generous bound: the window never stopped for the disk.
    RecordProperty("LongestStallMs", int(watch.longestMs()));
    EXPECT_LT(watch.longestMs(), 1000);

    // Newest first, in the order they were copied, above the history.
    QStringList waited;
    for (int i = 100; i >= 1; --i)
        waited.append(QStringLiteral("waiting %1").arg(i));
    const QStringList all = rows();
    EXPECT_EQ(all.mid(0, 101), waited + QStringList{"history 1"});
    EXPECT_EQ(all.size(), 20100);
    // The index answers for every clip.
    ASSERT_TRUE(dm.Search().CanAnswer(QStringLiteral("WAITING")));
    frmMain->edtFilter->setText(QStringLiteral("waiting"));
    frmMain->ListModel()->FinishFilter();
    EXPECT_EQ(rows(), waited);
}

} // namespace
