// Two machines' use of one shared folder, as Syncthing would keep it on
// either (here the same folder on one disk): each writes only its own
// outbox, reads the other's new segments once, and is told, once and
// clearly, about a folder it must not use and files it cannot read yet or
// at all; a disk that takes no more leaves nothing half-written.

#include "uSyncFolder.h"

#include "platform/error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QDateTime>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Cat = QStringLiteral("Default Category");
// A fixed millisecond clock passed as "now" to Write and ReadNew, so what each call decides does
// not hang on the wall clock; only the grace check further down uses a time past it.
constexpr qint64 Now = 1765700000000;

// Builds a record with just category, clip, stamp and title set; titles() dereferences Title, so
// every record written through here must carry one.
TSyncRecord Titled(const QString &clip, TSyncStamp t, const QString &title)
{
    TSyncRecord r;
    r.Category = Cat;
    r.Clip = clip;
    r.Stamp = t;
    r.Title = title;
    return r;
}

// Each test gets a fresh temporary directory holding the shared "Sync" folder and, beside it and
// outside the folder, one state file per machine.
class SyncFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("Sync"));
        // The folder is narrowed to 0700 right after it is made, because Open refuses a folder
        // that the group or others may write into.
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // Reusing a name reuses that machine's record of what it has applied, which is how a restart
    // is played out below.
    QString state(const QString &machine) const { return dir.filePath(machine + QStringLiteral(".state")); }
    // Flattens segments and their records, in the order returned, into "device/title"; desk's
    // records "one" and "two" become "desk/one", "desk/two", so order is checked as well as
    // content.
    static QStringList titles(const QVector<TSyncFolder::TIncoming> &in)
    {
        QStringList t;
        for (const auto &s : in)
            for (const TSyncRecord &r : s.Records)
                t.append(s.Device + QLatin1Char('/') + *r.Title);
        return t;
    }
    // Only the permission bits; the stat result is not checked, so a missing path reads as 0 from
    // the zeroed struct.
    static int mode(const QString &path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return int(st.st_mode & 0777);
    }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(SyncFolderTest, EachMachineReadsTheOthersNewSegmentsOnceAndInOrder)
{
    TSyncFolder a(folder, QStringLiteral("desk"), state(QStringLiteral("a")));
    TSyncFolder b(folder, QStringLiteral("laptop"), state(QStringLiteral("b")));
    ASSERT_EQ(a.Open(), QString());
    ASSERT_EQ(b.Open(), QString());
    // Each Write makes one numbered segment, however many records it holds: two here, the first
    // with two records.
    a.Write({Titled(QStringLiteral("desk:1"), 1, QStringLiteral("one")), Titled(QStringLiteral("desk:1"), 2, QStringLiteral("two"))}, Now);
    a.Write({Titled(QStringLiteral("desk:2"), 3, QStringLiteral("three"))}, Now);

    QStringList problems;
    QVector<TSyncFolder::TIncoming> in = b.ReadNew(problems, Now);
    EXPECT_EQ(titles(in), QStringList({"desk/one", "desk/two", "desk/three"}));
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_TRUE(a.ReadNew(problems, Now).isEmpty()) << "a machine read its own outbox";
    // Applied marks each segment as done in b's state; without it ReadNew would hand the same
    // segments back, as the next check shows.
    for (const auto &s : in)
        b.Applied(s);
    EXPECT_TRUE(b.ReadNew(problems, Now).isEmpty()) << "applied segments came again";

    // Only what is new comes next, also after a restart.
    a.Write({Titled(QStringLiteral("desk:3"), 4, QStringLiteral("four"))}, Now);
    // A fresh object on b's state file stands for a restart, and only the segment written since
    // comes back.
    TSyncFolder bAgain(folder, QStringLiteral("laptop"), state(QStringLiteral("b")));
    ASSERT_EQ(bAgain.Open(), QString());
    EXPECT_EQ(titles(bAgain.ReadNew(problems, Now)), QStringList({"desk/four"}));

    // Private to the user: the outbox 0700, its files 0600.
    EXPECT_EQ(mode(a.OutboxPath()), 0700);
    for (const QFileInfo &f : QDir(a.OutboxPath()).entryInfoList(QDir::Files))
        EXPECT_EQ(mode(f.filePath()), 0600) << f.fileName().toStdString();
    // No temporary file is left in the outbox once the writes have returned.
    EXPECT_TRUE(QDir(a.OutboxPath()).entryList({QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SyncFolderTest, AFolderThatMustNotBeUsedIsRefusedWithWhy)
{
    const QString file = dir.filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString open = dir.filePath(QStringLiteral("open"));
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    const QString group = dir.filePath(QStringLiteral("group"));
    QDir().mkpath(group);
    ::chmod(QFile::encodeName(group).constData(), 0770);
    // why names the case in the trace, folder and device are passed to the constructor, and said
    // is a piece that Open's message must contain.
    struct Case {
        const char *why;
        QString folder, device;
        const char *said;
    } cases[] = {
        {"not mounted", dir.filePath(QStringLiteral("media/usb/Sync")), QStringLiteral("desk"), "is not there"},
        {"a file", file, QStringLiteral("desk"), "is not there"},
        {"a relative path", QStringLiteral("Sync"), QStringLiteral("desk"), "is not there"},
        {"anyone may write into it", open, QStringLiteral("desk"), "chmod go-w"},
        {"the group may write into it", group, QStringLiteral("desk"), "chmod go-w"},
        {"a device name with a slash", folder, QStringLiteral("my/desk"), "cannot name this machine"},
        {"a device name of the synchroniser's", folder, QStringLiteral(".stfolder"), "cannot name this machine"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        TSyncFolder f(k.folder, k.device, state(QStringLiteral("x")));
        // Open is called a second time only to print its message when the check fails.
        EXPECT_TRUE(f.Open().contains(QLatin1String(k.said))) << f.Open().toStdString();
    }
    // A folder that is not there is refused, not created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("media")))) << "a missing folder was made";
    if (::geteuid() == 0) {
        // Root can give a folder away to test it.
        const QString others = dir.filePath(QStringLiteral("others"));
        QDir().mkpath(others);
        // Only root can hand the folder to another owner, so this case runs only as root.
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
        EXPECT_TRUE(TSyncFolder(others, QStringLiteral("desk"), state(QStringLiteral("x"))).Open().contains(QLatin1String("another user")));
    }

    // Two installations that call themselves alike: the second is refused
    // and writes nothing.
    TSyncFolder first(folder, QStringLiteral("desk"), state(QStringLiteral("first")));
    ASSERT_EQ(first.Open(), QString());
    TSyncFolder second(folder, QStringLiteral("desk"), state(QStringLiteral("second")));
    // Same folder and device name but a different state file: the first holder keeps the name and
    // the second is refused.
    EXPECT_TRUE(second.Open().contains(QLatin1String("Another machine writes as \"desk\" in the sync folder"))) << second.Open().toStdString();
}

TEST_F(SyncFolderTest, FilesNotWholeOrNotReadableAreLeftAloneAndSaidOnce)
{
    TSyncFolder a(folder, QStringLiteral("desk"), state(QStringLiteral("a")));
    TSyncFolder b(folder, QStringLiteral("laptop"), state(QStringLiteral("b")));
    ASSERT_EQ(a.Open(), QString());
    ASSERT_EQ(b.Open(), QString());
    a.Write({Titled(QStringLiteral("desk:1"), 1, QStringLiteral("whole"))}, Now);
    a.Write({Titled(QStringLiteral("desk:2"), 2, QStringLiteral("cut"))}, Now);
    a.Write({Titled(QStringLiteral("desk:3"), 3, QStringLiteral("newer"))}, Now);
    // Segments are named by their number padded to twelve digits, so the second and third Writes
    // made these two files.
    const QString cut = a.OutboxPath() + QStringLiteral("/000000000002.swsync");
    const QString newer = a.OutboxPath() + QStringLiteral("/000000000003.swsync");
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    const QByteArray whole = c.readAll();
    c.close();
    ASSERT_TRUE(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
    c.write(whole.left(whole.size() / 2)); // the synchroniser is still writing it
    c.close();
    {
        QFile n(newer);
        ASSERT_TRUE(n.open(QIODevice::ReadOnly));
        // Raises the format number in the header, then rebuilds the file's closing line so that
        // only the version is wrong.
        QByteArray bytes = n.readAll().replace("\"stashwell-sync\":1", "\"stashwell-sync\":9");
        // Start of the last line: searching back from size-2 skips the final newline. For
        // "A\nB\nE\n" (size 6) the search finds index 3, so last is 4 and left(4) keeps "A\nB\n".
        const qsizetype last = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
        bytes = bytes.left(last);
        // A new closing line with a SHA-256 of everything above it, so the checksum holds and the
        // file is refused for its version alone.
        bytes += "{\"end\":1,\"sha256\":\"" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "\"}\n";
        n.close();
        ASSERT_TRUE(n.open(QIODevice::WriteOnly | QIODevice::Truncate));
        n.write(bytes);
    }

    QStringList problems;
    // Within the grace time the cut file is passed over silently; the newer-version file is said
    // once.
    EXPECT_EQ(titles(b.ReadNew(problems, Now)), QStringList({"desk/whole"}));
    ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems[0].contains(QLatin1String("newer version of Stashwell"))) << problems[0].toStdString();
    problems.clear();
    // "whole" comes again because b never called Applied, while the version problem is not said a
    // second time.
    EXPECT_EQ(titles(b.ReadNew(problems, Now)), QStringList({"desk/whole"}));
    EXPECT_TRUE(problems.isEmpty()) << "said again: " << problems.join('\n').toStdString();

    // A file that stays cut short is said, once.
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + TSyncFolder::IncompleteGraceMs + 1000;
    b.ReadNew(problems, later);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(QLatin1String("cannot be read"))) << problems[0].toStdString();
    problems.clear();
    b.ReadNew(problems, later);
    EXPECT_TRUE(problems.isEmpty());

    // Once whole, it is read.
    ASSERT_TRUE(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
    c.write(whole);
    c.close();
    // Restored to its full bytes, the cut segment is read after "whole", and the newer-version
    // segment still is not.
    EXPECT_EQ(titles(b.ReadNew(problems, Now)), QStringList({"desk/whole", "desk/cut"}));
}

TEST_F(SyncFolderTest, ASegmentWrittenAnewIsReadAgainAndOneTakenAwayIsForgotten)
{
    TSyncFolder a(folder, QStringLiteral("desk"), state(QStringLiteral("a")));
    TSyncFolder b(folder, QStringLiteral("laptop"), state(QStringLiteral("b")));
    ASSERT_EQ(a.Open(), QString());
    ASSERT_EQ(b.Open(), QString());
    a.Write({Titled(QStringLiteral("desk:1"), 1, QStringLiteral("kept")), Titled(QStringLiteral("desk:2"), 2, QStringLiteral("deleted"))}, Now);
    a.Write({Titled(QStringLiteral("desk:2"), 3, QStringLiteral("deleted too"))}, Now);
    QStringList problems;
    for (const auto &s : b.ReadNew(problems, Now))
        b.Applied(s);

    // Maps each own segment's number to its records, in number order.
    const auto own = a.OwnSegments();
    ASSERT_EQ(own.keys(), QList<quint64>({1, 2}));
    a.Rewrite(1, {own[1][0]}, Now);
    // An empty record list removes the segment's file, as the listing below shows; segment 1 keeps
    // only its first record.
    a.Rewrite(2, {}, Now);
    EXPECT_EQ(QDir(a.OutboxPath()).entryList({QStringLiteral("*.swsync")}, QDir::Files), QStringList({"000000000001.swsync"}));
    // Segment 1 has been written anew, so b reads it again even though it was applied; segment 2
    // is gone and does not come.
    const QVector<TSyncFolder::TIncoming> again = b.ReadNew(problems, Now);
    EXPECT_EQ(titles(again), QStringList({"desk/kept"}));
    QFile stateFile(state(QStringLiteral("b")));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    // The applied note for the removed segment is dropped from b's state file.
    EXPECT_FALSE(stateFile.readAll().contains("\"2\"")) << "a segment taken away is still noted";
}

TEST_F(SyncFolderTest, ADiskThatTakesNoMoreLeavesNothingHalfWritten)
{
    TSyncFolder a(folder, QStringLiteral("desk"), state(QStringLiteral("a")));
    ASSERT_EQ(a.Open(), QString());
    a.Write({Titled(QStringLiteral("desk:1"), 1, QStringLiteral("before"))}, Now);
    // Files may not grow past 4 KB now, as on a full disk.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Write reports the failure by throwing platform::Error.
    EXPECT_THROW(a.Write({Titled(QStringLiteral("desk:2"), 2, QString(20000, QLatin1Char('x')))}, Now), platform::Error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // Limits are restored before this check; only the earlier segment and the "instance" file
    // remain, with no partial or temporary file.
    EXPECT_EQ(QDir(a.OutboxPath()).entryList(QDir::Files | QDir::Hidden), QStringList({"000000000001.swsync", "instance"}));
    // The disk takes it again: it is written.
    a.Write({Titled(QStringLiteral("desk:2"), 2, QStringLiteral("after"))}, Now);
    // Once the disk takes writes again, the second segment is written.
    EXPECT_EQ(a.OwnSegments().size(), 2);
}

} // namespace
