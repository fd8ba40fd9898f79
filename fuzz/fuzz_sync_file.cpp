// An outbox file of another machine as it may arrive: any bytes, cut
// anywhere. The input is read as it is, and again closed with the count and
// digest a writer would give it, so that its records are read too. A file
// is either refused with a reason or read into records whose every field is
// one this program writes; written again, it reads back the same; folded, it
// never ends a clip's deletion or shows a clip twice.
//
// Input: the file's bytes.

#include "fuzz_support.h"

#include "uSyncFile.h"
#include "uSyncMerge.h"

#include <QCryptographicHash>

namespace {

void Check(const QByteArray &bytes)
{
    TSyncSegment s;
    try {
        s = DecodeSyncSegment(bytes);
    } catch (const TSyncFileError &e) {
        FUZZ_CHECK(!e.Why.isEmpty());
        return;
    }
    FUZZ_CHECK(IsSyncDeviceName(s.Device) && s.Instance.size() == 32);
    TSyncHistory folded;
    for (const TSyncRecord &r : s.Records) {
        FUZZ_CHECK(IsSyncCategoryName(r.Category));
        FUZZ_CHECK(r.Op == TSyncRecord::Clear ? r.Clip.isEmpty() : ParseSyncClipId(r.Clip));
        FUZZ_CHECK(r.Stamp <= syncstamp::Max);
        const bool wasDeleted = folded.Clips().value(r.Clip).Deleted;
        folded.Apply(r, s.Device);
        FUZZ_CHECK(!wasDeleted || folded.Clips().value(r.Clip).Deleted);
    }
    const TSyncSegment again = DecodeSyncSegment(EncodeSyncSegment(s));
    FUZZ_CHECK(again.Records == s.Records && again.Device == s.Device && again.Segment == s.Segment);
    for (const TSyncRecord &r : s.Records) {
        const QStringList shown = folded.Shown(r.Category);
        FUZZ_CHECK(QSet<QString>(shown.begin(), shown.end()).size() == shown.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    Check(input);
    QByteArray body = input;
    if (!body.endsWith('\n'))
        body += '\n';
    const int records = int(body.count('\n')) - 1;
    Check(body + "{\"end\":" + QByteArray::number(records) + ",\"sha256\":\""
          + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "\"}\n");
    return 0;
}
