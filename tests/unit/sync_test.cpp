// The records machines exchange to keep one history: the clock that stamps
// them, their files read as outside input (cut short, changed, of a newer
// format, with fields this program never writes), and the rules that fold
// them, over tables of concurrent histories delivered in every order.

#include "uSyncFile.h"
#include "uSyncMerge.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Every record built by the helpers below belongs to this category, and FoldInEveryOrder compares
// only what is shown in it.
const QString Cat = QStringLiteral("Default Category");
// The instance written into Sample's header and spliced into the hand-written header of the
// refusal cases.
const QString Instance = QStringLiteral("0123456789abcdef0123456789abcdef");

// Content of kind 1 holding only text, with a fixed creation time so that two builds of the same
// text compare equal.
TSyncContent Text(const QString &text)
{
    TSyncContent c;
    c.Kind = 1;
    c.Text = text;
    c.CreatedAt = QStringLiteral("2026-12-14 10:00:00");
    return c;
}

// Base of every record builder: it fills the operation, clip, stamp and the shared category, and
// leaves every other field at its default so each builder sets only what it changes.
TSyncRecord Record(TSyncRecord::TOp op, const QString &clip, TSyncStamp t)
{
    TSyncRecord r;
    r.Op = op;
    r.Category = Cat;
    r.Clip = clip;
    r.Stamp = t;
    return r;
}
// A set record whose changed fields are filled by the callback; with a callback that sets nothing,
// the file reader refuses the record as one that sets nothing.
TSyncRecord Set(const QString &clip, TSyncStamp t, std::function<void(TSyncRecord &)> fields)
{
    TSyncRecord r = Record(TSyncRecord::Set, clip, t);
    fields(r);
    return r;
}
// A clearing names no clip; upto maps each device to a clip count, and the fold case below shows a
// clip counted above it (b:2 against b up to 1) surviving the clearing.
TSyncRecord Clear(const QString &category, TSyncStamp t, QMap<QString, quint64> upto)
{
    TSyncRecord r = Record(TSyncRecord::Clear, QString(), t);
    r.Category = category;
    r.Upto = upto;
    return r;
}
// A new clip gets its stamp as its order, so a clip created later sorts by a larger order until a
// move sets another one.
TSyncRecord NewClip(const QString &clip, TSyncStamp t, const QString &text)
{
    return Set(clip, t, [&](TSyncRecord &r) {
        r.Content = Text(text);
        r.Order = qint64(t);
    });
}
// A deletion carries only the clip and its stamp, with no fields.
TSyncRecord Delete(const QString &clip, TSyncStamp t)
{
    return Record(TSyncRecord::Delete, clip, t);
}

TEST(SyncClock, NeverGoesBackAndComesAfterWhatItHasSeen)
{
    TSyncClock clock(0x2A);
    const TSyncStamp a = clock.Now(1000);
    const TSyncStamp b = clock.Now(1000); // the same millisecond
    const TSyncStamp c = clock.Now(900);  // the wall clock stepped back
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // The low byte of every stamp is the id the clock was built with (0x2A here), whatever wall
    // time was passed.
    EXPECT_EQ(a & 0xFF, 0x2Au);
    EXPECT_EQ(c & 0xFF, 0x2Au);
    // With nothing seen before, the millisecond part of the first stamp is the wall time given,
    // 1000.
    EXPECT_EQ(syncstamp::Milliseconds(a), 1000);
    // Another machine's clock is days ahead: a change made after reading it
    // still comes after it.
    const TSyncStamp ahead = TSyncStamp(1000 + 3 * 86400000LL) << syncstamp::MillisecondShift;
    // Witness takes in a stamp from another machine; a later Now with a wall time three days
    // behind it must still answer a larger stamp.
    clock.Witness(ahead);
    EXPECT_GT(clock.Now(1001), ahead);
    // 5,000 changes in one millisecond overflow the counter into the next.
    TSyncClock busy(1);
    TSyncStamp last = 0;
    // All 5000 calls pass the same wall millisecond, and each must still give a strictly larger
    // stamp than the one before.
    for (int i = 0; i < 5000; ++i) {
        const TSyncStamp s = busy.Now(5000);
        ASSERT_GT(s, last);
        last = s;
    }
}

TEST(SyncNames, DevicesClipsAndCategories)
{
    QString device;
    quint64 count = 0;
    // A clip id is a device name, a colon and a positive count; the device part may hold dots,
    // dashes and underscores.
    EXPECT_TRUE(ParseSyncClipId(QStringLiteral("my-laptop.home_1:42"), &device, &count));
    EXPECT_EQ(device, QStringLiteral("my-laptop.home_1"));
    EXPECT_EQ(count, 42u);
    // Refused: a missing colon, device or count, a zero or leading-zero count, a sign, a blank or
    // slash in the device, a device starting with a dot, and a nineteen-digit count.
    for (const char *bad : {"laptop", "laptop:", "laptop:0", "laptop:01", ":5", "lap top:5", "a/b:5", "laptop:-5", ".stfolder:1",
                            "laptop:1234567890123456789"})
        EXPECT_FALSE(ParseSyncClipId(QString::fromLatin1(bad))) << bad;
    // A category name may hold inner spaces; empty and dot names, path separators, a leading blank
    // and a tab are refused.
    EXPECT_TRUE(IsSyncCategoryName(QStringLiteral("Work notes")));
    for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", " lead", "tab\there"})
        EXPECT_FALSE(IsSyncCategoryName(QString::fromLatin1(bad))) << bad;
}

// --- Files -------------------------------------------------------------

TSyncSegment Sample()
{
    // One record of each operation, with every content field filled, including HTML bytes holding
    // a zero byte and 0xFF, a 1000-byte image and non-ASCII text, so the round trip covers binary
    // data and UTF-8.
    TSyncSegment s;
    s.Device = QStringLiteral("desk");
    s.Instance = Instance;
    s.Segment = 3;
    s.WrittenMs = 1765700000000;
    TSyncRecord created = NewClip(QStringLiteral("desk:1"), 100 << 20, QStringLiteral("héllo\nwörld"));
    created.Content->Kind = 2;
    created.Content->Html = QStringLiteral("<b>x</b>");
    created.Content->HtmlRaw = QByteArray("\x00\xFF raw", 6);
    created.Content->Image = QByteArray(1000, '\x7F');
    created.Title = QStringLiteral("a title");
    created.Pinned = true;
    created.Hotkey = TSyncHotkey{3, 0x41, QStringLiteral("Ctrl+Alt+A")};
    // A negative order must come back unchanged as well.
    created.Order = -5;
    s.Records = {created, Delete(QStringLiteral("laptop:9"), 101 << 20),
                 Clear(QStringLiteral("Work"), 102 << 20, {{QStringLiteral("desk"), 1}, {QStringLiteral("laptop"), 7}})};
    return s;
}

// The bytes with a closing line that matches them, as a writer that means
// them would close them.
QByteArray Closed(const QByteArray &body, int count)
{
    // The closing line holds the record count and the hex SHA-256 of every byte before it; the
    // refusal cases use it so that the reader gets past the hash and judges their content.
    return body + "{\"end\":" + QByteArray::number(count) + ",\"sha256\":\""
        + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "\"}\n";
}

TEST(SyncFile, WhatIsWrittenIsReadBackWhole)
{
    const TSyncSegment s = Sample();
    // Every header field and the whole record list, compared with their equality operators, must
    // survive encoding and then decoding.
    const TSyncSegment back = DecodeSyncSegment(EncodeSyncSegment(s));
    EXPECT_EQ(back.Device, s.Device);
    EXPECT_EQ(back.Instance, s.Instance);
    EXPECT_EQ(back.Segment, s.Segment);
    EXPECT_EQ(back.WrittenMs, s.WrittenMs);
    EXPECT_EQ(back.Records, s.Records);
}

TEST(SyncFile, AFileCutOrChangedAnywhereIsIncompleteNeverMisread)
{
    const QByteArray whole = EncodeSyncSegment(Sample());
    // Every prefix shorter than the whole file, the empty one included, must throw and be classed
    // Incomplete rather than read as fewer records.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        try {
            DecodeSyncSegment(whole.left(cut));
            ADD_FAILURE() << "a file cut at " << cut << " was read";
        } catch (const TSyncFileError &e) {
            EXPECT_EQ(e.Kind, TSyncFileError::Incomplete) << cut << ": " << e.Why.toStdString();
        }
    }
    // Flipping the low bit of one byte every 37 bytes, in all but the last 100 bytes, must make
    // the read throw, whatever the kind of error.
    for (qsizetype at = 0; at < whole.size() - 100; at += 37) {
        QByteArray changed = whole;
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_THROW(DecodeSyncSegment(changed), TSyncFileError) << at;
    }
}

TEST(SyncFile, WhatThisProgramNeverWritesIsRefusedWithItsReason)
{
    const QByteArray header = "{\"stashwell-sync\":1,\"device\":\"desk\",\"instance\":\"" + Instance.toLatin1()
        + "\",\"segment\":\"1\",\"written\":\"5\"}\n";
    // The smallest record this reader accepts; each case below changes one part of it or of the
    // header, so each refusal points at that part.
    const QByteArray good = "{\"op\":\"set\",\"cat\":\"Default Category\",\"clip\":\"desk:1\",\"t\":\"7\",\"title\":\"x\"}\n";
    // The unchanged header and record must read, so each failure below comes from its own change.
    ASSERT_EQ(DecodeSyncSegment(Closed(header + good, 1)).Records.size(), 1);
    struct Case {
        const char *why;
        QByteArray body;
        int count;
        TSyncFileError::TKind kind;
        const char *said;
    } cases[] = {
        {"a newer format", QByteArray(header).replace("\"stashwell-sync\":1", "\"stashwell-sync\":2") + good, 1,
         TSyncFileError::Newer, "newer version"},
        {"not an outbox file", "{\"hello\":1}\n" + good, 1, TSyncFileError::Damaged, "not a Stashwell outbox"},
        {"a wrong count", header + good, 2, TSyncFileError::Damaged, "count of records"},
        {"a device with a slash", QByteArray(header).replace("\"desk\"", "\"de/sk\""), 0, TSyncFileError::Damaged, "device"},
        {"a category with a slash", header + QByteArray(good).replace("Default Category", "../etc"), 1,
         TSyncFileError::Damaged, "\"cat\""},
        {"a clip id without count", header + QByteArray(good).replace("desk:1", "desk"), 1, TSyncFileError::Damaged, "\"clip\""},
        {"a stamp as a JSON number", header + QByteArray(good).replace("\"t\":\"7\"", "\"t\":7"), 1, TSyncFileError::Damaged, "\"t\""},
        {"a stamp past the clock's range", header + QByteArray(good).replace("\"t\":\"7\"", "\"t\":\"18446744073709551615\""), 1,
         TSyncFileError::Damaged, "\"t\""},
        {"an unknown operation", header + QByteArray(good).replace("\"set\"", "\"drop\""), 1, TSyncFileError::Damaged, "\"op\""},
        {"a set of nothing", header + QByteArray(good).replace(",\"title\":\"x\"", ""), 1, TSyncFileError::Damaged, "sets nothing"},
        {"a kind that does not exist", header + QByteArray(good).replace("\"title\":\"x\"", "\"content\":{\"kind\":9}"), 1,
         TSyncFileError::Damaged, "\"kind\""},
        {"bytes that are not Base64", header + QByteArray(good).replace("\"title\":\"x\"", "\"content\":{\"kind\":3,\"image\":\"%%%\"}"), 1,
         TSyncFileError::Damaged, "Base64"},
        {"a hotkey key past 255", header + QByteArray(good).replace("\"title\":\"x\"", "\"hotkey\":{\"mods\":1,\"vk\":300,\"text\":\"\"}"), 1,
         TSyncFileError::Damaged, "\"vk\""},
        {"a record that is no JSON", header + "{\"op\":\n", 1, TSyncFileError::Damaged, "not a JSON object"},
        {"a clearing without counts", header + "{\"op\":\"clear\",\"cat\":\"Work\",\"t\":\"1\"}\n", 1, TSyncFileError::Damaged, "\"upto\""},
    };
    // Each case is closed with a true count and hash, and must match both the error kind and a
    // fragment of the stated reason.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        try {
            DecodeSyncSegment(Closed(k.body, k.count));
            ADD_FAILURE() << "read";
        } catch (const TSyncFileError &e) {
            EXPECT_EQ(e.Kind, k.kind) << e.Why.toStdString();
            EXPECT_TRUE(e.Why.contains(QLatin1String(k.said))) << e.Why.toStdString();
        }
    }
}

// --- Folding -----------------------------------------------------------

struct Event {
    QString device;
    // The device that delivered the record; Apply takes it beside the record, and on equal stamps
    // the greater device name wins.
    TSyncRecord record;
};

// Every machine must end alike: the events are folded in many orders (all
// of them for small histories), each record also twice, and every result
// must equal the first.
TSyncHistory FoldInEveryOrder(std::vector<Event> events)
{
    // The reference result folds the events once, in the order they are listed.
    TSyncHistory first;
    for (const Event &e : events)
        first.Apply(e.record, e.device);
    std::vector<size_t> order(events.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    QRandomGenerator random(7);
    // Seven events have 7! = 5040 orders; next_permutation, starting from the sorted identity
    // already folded into first, steps through each of the other orders and stops when it wraps
    // around. Longer lists get 2000 shuffles from a fixed seed, so a failing order repeats on
    // every run.
    const bool all = events.size() <= 7;
    for (int round = 0; round < (all ? 5040 : 2000); ++round) {
        if (all) {
            if (!std::next_permutation(order.begin(), order.end()))
                break;
        } else {
            std::shuffle(order.begin(), order.end(), random);
        }
        TSyncHistory h;
        for (size_t i : order)
            h.Apply(events[i].record, events[i].device);
        // Delivering the first record of this order again must change nothing, which makes
        // applying a record idempotent.
        h.Apply(events[order.front()].record, events[order.front()].device); // delivered again
        EXPECT_EQ(h.Clips(), first.Clips()) << "another order ended elsewhere";
        EXPECT_EQ(h.Shown(Cat), first.Shown(Cat));
    }
    return first;
}

TEST(SyncFold, ConcurrentHistoriesEndAlikeByTheirRules)
{
    const QString a1 = QStringLiteral("a:1"), a2 = QStringLiteral("a:2"), b1 = QStringLiteral("b:1");
    auto title = [](const QString &clip, TSyncStamp t, const QString &text) {
        return Set(clip, t, [&](TSyncRecord &r) { r.Title = text; });
    };
    auto pin = [](const QString &clip, TSyncStamp t) { return Set(clip, t, [](TSyncRecord &r) { r.Pinned = true; }); };
    auto edit = [](const QString &clip, TSyncStamp t, const QString &text) {
        return Set(clip, t, [&](TSyncRecord &r) { r.Content = Text(text); });
    };
    auto clear = [](TSyncStamp t, QMap<QString, quint64> upto) { return Clear(Cat, t, upto); };
    const QString A = QStringLiteral("a"), B = QStringLiteral("b"), C = QStringLiteral("c");
    struct Case {
        const char *why;
        std::vector<Event> events;
        QStringList shown;
        std::function<void(const TSyncHistory &)> check;
    } cases[] = {
        {"two renames at once: the later stamp wins",
         {{A, NewClip(a1, 10, "x")}, {A, title(a1, 20, "from a")}, {B, title(a1, 30, "from b")}},
         {a1},
         [&](const TSyncHistory &h) { EXPECT_EQ(h.Clips()[a1].Title.Value, QStringLiteral("from b")); }},
        {"the same stamp: the greater device name wins",
         {{A, NewClip(a1, 10, "x")}, {A, title(a1, 20, "from a")}, {B, title(a1, 20, "from b")}},
         {a1},
         [&](const TSyncHistory &h) { EXPECT_EQ(h.Clips()[a1].Title.Value, QStringLiteral("from b")); }},
        {"a deletion wins over an edit made later elsewhere",
         {{A, NewClip(a1, 10, "secret")}, {B, Delete(a1, 20)}, {A, edit(a1, 30, "edited")}, {A, pin(a1, 40)}},
         {},
         [&](const TSyncHistory &h) {
             EXPECT_TRUE(h.Clips()[a1].Deleted);
             EXPECT_EQ(h.Clips()[a1].Content.Value, TSyncContent{}) << "deleted text kept";
         }},
        {"a deletion that arrives before the clip",
         {{B, Delete(b1, 50)}, {B, NewClip(b1, 10, "gone")}, {A, NewClip(a1, 11, "stays")}},
         {a1},
         {}},
        {"Clear All ends what its machine had seen, and spares a copy it had not",
         {{A, NewClip(a1, 10, "seen")}, {B, NewClip(b1, 12, "seen too")}, {A, clear(20, {{A, 1}, {B, 1}})},
          {A, NewClip(a2, 30, "after")}, {B, NewClip(QStringLiteral("b:2"), 15, "unseen")}},
         {a2, QStringLiteral("b:2")},
         {}},
        {"a machine offline for days: its old edits lose, its copies come in place",
         {{A, NewClip(a1, 1000, "x")}, {A, title(a1, 5000, "new title")}, {C, title(a1, 2000, "old title")},
          {C, NewClip(QStringLiteral("c:1"), 2500, "copied offline")}, {C, pin(QStringLiteral("c:1"), 2600)}},
         {QStringLiteral("c:1"), a1},
         [&](const TSyncHistory &h) { EXPECT_EQ(h.Clips()[a1].Title.Value, QStringLiteral("new title")); }},
        {"moves swap places; a pinned clip stays on top",
         {{A, NewClip(a1, 10, "one")}, {A, NewClip(a2, 20, "two")}, {B, NewClip(b1, 30, "three")},
          {B, Set(a1, 40, [](TSyncRecord &r) { r.Order = 20; })}, {B, Set(a2, 40, [](TSyncRecord &r) { r.Order = 10; })},
          {A, pin(a2, 41)}},
         {a2, b1, a1},
         {}},
        {"hotkeys are registers too",
         {{A, NewClip(a1, 10, "x")}, {A, Set(a1, 20, [](TSyncRecord &r) { r.Hotkey = TSyncHotkey{2, 0x31, "Ctrl+1"}; })},
          {B, Set(a1, 25, [](TSyncRecord &r) { r.Hotkey = TSyncHotkey{}; })}},
         {a1},
         [&](const TSyncHistory &h) { EXPECT_EQ(h.Clips()[a1].Hotkey.Value, TSyncHotkey{}); }},
    };
    // Each case is folded in every order; shown is the visible clips of the category in display
    // order, and check tests what a list cannot show.
    for (Case &k : cases) {
        SCOPED_TRACE(k.why);
        const TSyncHistory h = FoldInEveryOrder(k.events);
        // Pinned clips come first, then larger orders: after the swap, a2 (pinned) comes before b1
        // (order 30) and a1 (order 20); in the clearing case, a2 (order 30) comes before b:2
        // (order 15).
        EXPECT_EQ(h.Shown(Cat), k.shown);
        if (k.check)
            k.check(h);
    }
}

TEST(SyncFold, ARecordOfAnotherCategoryDoesNotMoveAClip)
{
    TSyncHistory h;
    h.Apply(NewClip(QStringLiteral("a:1"), 10, "x"), QStringLiteral("a"));
    TSyncRecord other = Set(QStringLiteral("a:1"), 20, [](TSyncRecord &r) { r.Title = QStringLiteral("elsewhere"); });
    other.Category = QStringLiteral("Work");
    // A set naming a category other than the clip's is ignored: Apply returns an empty result, and
    // neither the clip's category nor its title changes.
    EXPECT_TRUE(h.Apply(other, QStringLiteral("b")).isEmpty());
    EXPECT_EQ(h.Clips()[QStringLiteral("a:1")].Category, Cat);
    EXPECT_FALSE(h.Clips()[QStringLiteral("a:1")].Title.Set);
}

} // namespace
