/*
 * Manages this machine's outbox in the shared sync folder and reads the other machines' outboxes.
 * The constructor loads the instance id and the applied digests for each device from the state
 * file. Open must succeed before writing: it checks the folder's owner and mode, then makes the
 * outbox and its instance file. Write and Rewrite encode segments and put them in place through
 * WriteFileAtomically. ReadNewBytes, Decode and Unreadable (or ReadNew, which runs them in turn)
 * find other devices' segments whose SHA-256 differs from the applied one; Applied records that
 * digest and saves the state, and FSaid remembers which unreadable files were already reported.
 */
#include "uSyncFolder.h"

#include "platform/error.h"
#include "translation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each outbox holds this file with the 32-hex instance id, and Open compares it to catch a second
// installation writing under the same device name.
const QString InstanceFileName = QStringLiteral("instance");
const QString SegmentSuffix = QStringLiteral(".swsync");

// "000000000042.swsync" gives 42; anything else, 0.
quint64 SegmentNumber(const QString &FileName)
{
    // Exactly twelve decimal digits, then the suffix. "000000000000.swsync" also gives 0, so
    // SegmentFiles ignores it.
    static const QRegularExpression name(QStringLiteral("^([0-9]{12})\\.swsync$"));
    const QRegularExpressionMatch m = name.match(FileName);
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

QStringList SegmentFiles(const QString &Dir)
{
    QStringList files;
    // The list is sorted by name, and every accepted name has the same twelve-digit width, so name
    // order is numeric order. NextSegment relies on the last entry being the highest.
    for (const QString &f : QDir(Dir).entryList({QStringLiteral("*") + SegmentSuffix}, QDir::Files, QDir::Name))
        if (SegmentNumber(f) > 0)
            files.append(f);
    return files;
}

QString RandomHex(int bytes)
{
    QByteArray b(bytes, 0);
    // Fills bytes/4 random 32-bit words, so bytes must be a multiple of 4: 16 gives 32 hex digits
    // and 8 gives 16.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}

} // namespace

TSyncFolder::TSyncFolder(const QString &Folder, const QString &Device, const QString &StateFile)
    : FFolder(QDir::cleanPath(Folder)), FDevice(Device), FStateFile(StateFile)
{
    QFile file(FStateFile);
    // A missing state file, one of 64 MiB or more, or one that is not a JSON object leaves
    // FApplied empty and the instance unset, so a fresh id is generated below.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024 * 1024) {
        const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        // The stored instance is taken only when it is exactly 32 lowercase hex digits, the shape
        // RandomHex(16) produces.
        if (hex32.match(state.value(QStringLiteral("instance")).toString()).hasMatch())
            FInstance = state.value(QStringLiteral("instance")).toString();
        const QJsonObject applied = state.value(QStringLiteral("applied")).toObject();
        for (auto d = applied.begin(); d != applied.end(); ++d) {
            const QJsonObject segments = d.value().toObject();
            // Segment keys are the decimal strings SaveState writes; a key that does not parse
            // becomes 0. Digests are kept as Latin-1 hex bytes.
            for (auto s = segments.begin(); s != segments.end(); ++s)
                FApplied[d.key()].insert(s.key().toULongLong(), s.value().toString().toLatin1());
        }
    }
    // A new id is saved only when Open creates the instance file and calls SaveState.
    if (FInstance.isEmpty())
        FInstance = RandomHex(16);
}

QString TSyncFolder::OutboxPath() const
{
    return FFolder + QLatin1Char('/') + FDevice;
}

QString TSyncFolder::SegmentPath(const QString &Device, quint64 Segment) const
{
    // Zero-padded to twelve digits, so segment 42 becomes "000000000042.swsync", the form
    // SegmentNumber parses back.
    return FFolder + QLatin1Char('/') + Device + QLatin1Char('/')
        + QStringLiteral("%1").arg(Segment, 12, 10, QLatin1Char('0')) + SegmentSuffix;
}

QString TSyncFolder::Open()
{
    if (!IsSyncDeviceName(FDevice))
        return FillFormat(TranslateText(QStringLiteral("\"%s\" cannot name this machine in the sync folder: use letters, digits, '.', '_' and '-' (the name of this machine in the settings).")),
                          {FDevice});
    struct stat st {};
    const QByteArray folder = QFile::encodeName(FFolder);
    // stat follows symbolic links, so a link to a directory is accepted as the folder.
    if (!QDir::isAbsolutePath(FFolder) || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FillFormat(TranslateText(QStringLiteral("The sync folder \"%s\" is not there (a drive not mounted?); what changes here waits until it is.")),
                          {FFolder});
    if (st.st_uid != ::geteuid())
        return FillFormat(TranslateText(QStringLiteral("The sync folder \"%s\" belongs to another user; Stashwell shares the history only through a folder of your own.")),
                          {FFolder});
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return FillFormat(TranslateText(QStringLiteral("Other users of this computer can write into the sync folder \"%s\"; make it yours alone (chmod go-w) and the history is shared again.")),
                          {FFolder});

    const QString outbox = OutboxPath();
    const QString instanceFile = outbox + QLatin1Char('/') + InstanceFileName;
    // The outbox is created with mode 0700, and the chmod after it also narrows an outbox that
    // already existed.
    if (!QFileInfo(outbox).isDir()) {
        if (::mkdir(QFile::encodeName(outbox).constData(), 0700) != 0)
            return FillFormat(TranslateText(QStringLiteral("Cannot write \"%s\": %s")), {outbox, QString::fromLocal8Bit(strerror(errno))});
    }
    ::chmod(QFile::encodeName(outbox).constData(), 0700);
    QFile id(instanceFile);
    if (id.exists()) {
        // Up to 64 bytes are read and trimmed. If the file cannot be opened or holds anything but
        // this installation's id, this device name belongs to another installation, and nothing is
        // written.
        if (!id.open(QIODevice::ReadOnly) || QString::fromLatin1(id.read(64)).trimmed() != FInstance)
            return FillFormat(TranslateText(QStringLiteral("Another machine writes as \"%s\" in the sync folder. Give this machine another name in the settings, and the history is shared again.")),
                              {FDevice});
    } else {
        try {
            // The instance file is written first, then the state, so the generated id survives a
            // restart. A failure of either is returned as a message, not thrown.
            WriteFileAtomically(instanceFile, FInstance.toLatin1() + '\n');
            SaveState();
        } catch (const platform::Error &e) {
            return e.message();
        }
    }
    return {};
}

void TSyncFolder::WriteFileAtomically(const QString &Path, const QByteArray &Bytes) const
{
    // The temporary file sits in the destination's directory, so the rename stays within one file
    // system. Its name lacks the .swsync suffix, so SegmentFiles never lists it.
    const QString temp = QFileInfo(Path).absolutePath() + QStringLiteral("/.tmp-") + RandomHex(8);
    const QByteArray tempName = QFile::encodeName(temp);
    // O_EXCL refuses an existing name instead of writing into it, and mode 0600 keeps the file
    // private.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    qsizetype done = 0;
    // Loops over short writes and retries on EINTR; any other zero or negative return ends the
    // loop as a failure.
    while (ok && done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // errno is captured right after writing, before fsync, close or unlink can change it, and the
    // message prefers it when it is nonzero.
    const int writeErrno = errno;
    // The bytes are flushed before the rename, so the final name never points at data that is not
    // yet on disk.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failure, so the descriptor is released. It is evaluated before ok,
    // so short-circuiting cannot skip it.
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.constData(), QFile::encodeName(Path).constData()) == 0;
    // On any failure the temporary file is removed and platform::Error is thrown, so the
    // destination holds either its old bytes or the complete new ones.
    if (!ok) {
        const QString why = QString::fromLocal8Bit(strerror(writeErrno ? writeErrno : errno));
        ::unlink(tempName.constData());
        throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot write \"%s\": %s")), {Path, why}));
    }
}

void TSyncFolder::SaveState() const
{
    // Serialises FApplied as {"device": {"segment": "digest"}}, the shape the constructor reads
    // back, together with the instance id.
    QJsonObject applied;
    for (auto d = FApplied.cbegin(); d != FApplied.cend(); ++d) {
        QJsonObject segments;
        for (auto s = d->cbegin(); s != d->cend(); ++s)
            segments.insert(QString::number(s.key()), QString::fromLatin1(s.value()));
        applied.insert(d.key(), segments);
    }
    WriteFileAtomically(FStateFile, QJsonDocument(QJsonObject{{QStringLiteral("instance"), FInstance},
                                                              {QStringLiteral("applied"), applied}})
                                        .toJson(QJsonDocument::Compact));
}

quint64 TSyncFolder::NextSegment() const
{
    const QStringList files = SegmentFiles(OutboxPath());
    // One past the highest existing number, starting at 1: with segments 1, 2 and 5 present, the
    // next is 6.
    return files.isEmpty() ? 1 : SegmentNumber(files.last()) + 1;
}

void TSyncFolder::Write(const QVector<TSyncRecord> &Records, qint64 NowMs)
{
    qsizetype at = 0;
    quint64 segment = NextSegment();
    while (at < Records.size()) {
        TSyncSegment s;
        s.Device = FDevice;
        s.Instance = FInstance;
        s.Segment = segment++;
        s.WrittenMs = NowMs;
        qint64 bytes = 0;
        // A segment takes records until its size has reached the target, and always at least one.
        // The record that crosses the limit stays in it: with a 32 MiB target and 20 MiB records,
        // after one record bytes is 20 MiB, so a second is added and the segment holds 40 MiB. A
        // single record above the target gets a segment of its own.
        while (at < Records.size() && (s.Records.isEmpty() || bytes < SyncSegmentTargetBytes)) {
            bytes += EncodeSyncRecord(Records[at]).size();
            s.Records.append(Records[at++]);
        }
        // Each segment is in place before the next one is built. If a later segment fails, the
        // earlier ones stay written and the error is thrown.
        WriteFileAtomically(SegmentPath(FDevice, s.Segment), EncodeSyncSegment(s));
    }
}

QMap<quint64, QVector<TSyncRecord>> TSyncFolder::OwnSegments() const
{
    QMap<quint64, QVector<TSyncRecord>> segments;
    for (const QString &f : SegmentFiles(OutboxPath())) {
        QFile file(OutboxPath() + QLatin1Char('/') + f);
        // A file that cannot be opened, exceeds MaxSyncSegmentBytes or fails to decode is left out
        // of the result without a report.
        if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSyncSegmentBytes)
            continue;
        try {
            segments.insert(SegmentNumber(f), DecodeSyncSegment(file.readAll()).Records);
        } catch (const TSyncFileError &) {
        }
    }
    return segments;
}

void TSyncFolder::Rewrite(quint64 Segment, const QVector<TSyncRecord> &Records, qint64 NowMs)
{
    const QString path = SegmentPath(FDevice, Segment);
    if (Records.isEmpty()) {
        // Removal fails only if the file is still there afterwards, so a segment that is already
        // gone counts as removed.
        if (!QFile::remove(path) && QFile::exists(path))
            throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot write \"%s\": %s")), {path, QString::fromLocal8Bit(strerror(errno))}));
        return;
    }
    TSyncSegment s;
    s.Device = FDevice;
    s.Instance = FInstance;
    s.Segment = Segment;
    s.WrittenMs = NowMs;
    s.Records = Records;
    WriteFileAtomically(path, EncodeSyncSegment(s));
}

QVector<TSyncFolder::TRaw> TSyncFolder::ReadNewBytes(QStringList &Problems)
{
    QVector<TRaw> raws;
    bool forgot = false;
    // Every subdirectory is a candidate device, and the same listing drops the applied state of
    // devices whose outbox has disappeared.
    const QStringList devices = QDir(FFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto d = FApplied.begin(); d != FApplied.end();) {
        if (!devices.contains(d.key())) {
            d = FApplied.erase(d);
            forgot = true;
        } else {
            ++d;
        }
    }
    for (const QString &device : devices) {
        if (device == FDevice || !IsSyncDeviceName(device))
            continue;
        const QString dir = FFolder + QLatin1Char('/') + device;
        const QStringList files = SegmentFiles(dir);
        QMap<quint64, QByteArray> &applied = FApplied[device];
        // Segments the other machine has taken away (compacted) are forgotten.
        for (auto it = applied.begin(); it != applied.end();) {
            if (!files.contains(QFileInfo(SegmentPath(device, it.key())).fileName())) {
                it = applied.erase(it);
                forgot = true;
            } else {
                ++it;
            }
        }
        for (const QString &f : files) {
            const QString path = dir + QLatin1Char('/') + f;
            const QFileInfo info(path);
            // An oversized file is reported once per path and never read into memory: FSaid holds
            // the marker "size" in place of a digest.
            if (info.size() > MaxSyncSegmentBytes) {
                if (FSaid.value(path) != "size") {
                    FSaid.insert(path, "size");
                    Problems.append(FillFormat(TranslateText(QStringLiteral("The sync file \"%s\" cannot be read (%s); it is left alone.")),
                                               {path, QStringLiteral("it is larger than any this program writes")}));
                }
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // ModifiedMs feeds the grace period in Unreadable, and Digest is the hex SHA-256 of
            // the whole file.
            TRaw raw{device, path, SegmentNumber(f), {}, file.readAll(), info.lastModified().toMSecsSinceEpoch()};
            raw.Digest = QCryptographicHash::hash(raw.Bytes, QCryptographicHash::Sha256).toHex();
            // A file is returned only when its digest differs both from the applied one and from
            // the one already reported unreadable. A file whose bytes change gets a new digest and
            // is read again.
            if (applied.value(raw.Segment) != raw.Digest && FSaid.value(path) != raw.Digest)
                raws.append(std::move(raw));
        }
    }
    // State is saved here only when entries were dropped; new digests are recorded later by
    // Applied.
    if (forgot)
        SaveState();
    return raws;
}

std::optional<TSyncFolder::TIncoming> TSyncFolder::Decode(const TRaw &Raw, TSyncFileError *Error)
{
    try {
        TSyncSegment s = DecodeSyncSegment(Raw.Bytes);
        // Decode touches no member, so it can run on any thread. The header must name this
        // directory's device and this file's number, or the file counts as Damaged.
        if (s.Device != Raw.Device || s.Segment != Raw.Segment)
            throw TSyncFileError(TSyncFileError::Damaged, QStringLiteral("its header names another device or segment"));
        return TIncoming{Raw.Device, Raw.Segment, Raw.Digest, std::move(s.Records)};
    } catch (const TSyncFileError &e) {
        if (Error)
            *Error = e;
        return std::nullopt;
    }
}

QString TSyncFolder::Unreadable(const TRaw &Raw, const TSyncFileError &Error, qint64 NowMs)
{
    // A file still coming is waited for; said only once it stays cut short.
    if (Error.Kind == TSyncFileError::Incomplete && NowMs - Raw.ModifiedMs < IncompleteGraceMs)
        return {};
    // A path is reported at most once for each digest. For example, a file cut short and last
    // modified 30 s ago gives nothing; at 61 s it is reported once, and again only if its bytes
    // change.
    if (FSaid.value(Raw.Path) == Raw.Digest)
        return {};
    FSaid.insert(Raw.Path, Raw.Digest);
    // Newer gets its own message asking for an update; Damaged, and Incomplete once past its
    // grace, use the general message with Why.
    return Error.Kind == TSyncFileError::Newer
        ? FillFormat(TranslateText(QStringLiteral("The sync file \"%s\" was written by a newer version of Stashwell; update Stashwell on this machine to read it. It is left alone.")),
                     {Raw.Path})
        : FillFormat(TranslateText(QStringLiteral("The sync file \"%s\" cannot be read (%s); it is left alone.")),
                     {Raw.Path, Error.Why});
}

QVector<TSyncFolder::TIncoming> TSyncFolder::ReadNew(QStringList &Problems, qint64 NowMs)
{
    QVector<TIncoming> incoming;
    for (const TRaw &raw : ReadNewBytes(Problems)) {
        // This placeholder is preset to Damaged with no reason. Decode overwrites it on every
        // failure, so it is never reported as it stands.
        TSyncFileError error(TSyncFileError::Damaged, QString());
        if (std::optional<TIncoming> in = Decode(raw, &error))
            incoming.append(std::move(*in));
        else if (const QString said = Unreadable(raw, error, NowMs); !said.isEmpty())
            Problems.append(said);
    }
    return incoming;
}

void TSyncFolder::Applied(const TIncoming &Segment)
{
    // Replaces any earlier digest for the segment and saves at once, so a restart does not apply
    // it again.
    FApplied[Segment.Device].insert(Segment.Segment, Segment.Digest);
    SaveState();
}
