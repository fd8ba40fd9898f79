/*
 * Keeps one category of the local history in step with other devices. The table sync_state maps
 * each global clip id (gid) to a local items id, or NULL, and to a JSON state holding each
 * register's value and version; sync_meta holds the gid counter, the share-all mark and the
 * per-device clear marks. Collect turns the backlog of never-shared clips and the journal's
 * pending notes into records to send. After sending, Published takes the LastSeq that Collect
 * reported. Apply folds a received record into the stored state and writes the resulting values
 * into the items table. Attach must run first, since every query uses the two tables.
 */
#include "uSyncCategory.h"

#include "uData.h"
#include "uSqlite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonArray Version(const TSyncVersion &v)
{
    // The stamp goes out as a decimal string because a JSON number is a double and cannot hold
    // every 64-bit stamp exactly.
    return {QString::number(v.Stamp), v.Device};
}

TSyncVersion ReadVersion(const QJsonArray &a)
{
    // Missing elements read as stamp 0 and an empty device.
    return {a.at(0).toString().toULongLong(), a.at(1).toString()};
}

QString StateText(const TSyncClipState &c)
{
    // Each register appears only when set, as [stamp, device, value...]; a title gives "t":[stamp,
    // device, title]. The order value is a string for the same 64-bit reason as the stamp.
    QJsonObject o{{QStringLiteral("cat"), c.Category}};
    if (c.Deleted)
        o.insert(QStringLiteral("del"), true);
    if (c.Content.Set)
        o.insert(QStringLiteral("c"), Version(c.Content.Version));
    if (c.Title.Set) {
        QJsonArray a = Version(c.Title.Version);
        a.append(c.Title.Value);
        o.insert(QStringLiteral("t"), a);
    }
    if (c.Pinned.Set) {
        QJsonArray a = Version(c.Pinned.Version);
        a.append(c.Pinned.Value);
        o.insert(QStringLiteral("p"), a);
    }
    if (c.Order.Set) {
        QJsonArray a = Version(c.Order.Version);
        a.append(QString::number(c.Order.Value));
        o.insert(QStringLiteral("o"), a);
    }
    if (c.Hotkey.Set) {
        QJsonArray a = Version(c.Hotkey.Version);
        a.append(c.Hotkey.Value.Modifiers);
        a.append(c.Hotkey.Value.VirtualKey);
        a.append(c.Hotkey.Value.Text);
        o.insert(QStringLiteral("h"), a);
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TSyncClipState ReadState(const QString &text)
{
    // Text that is not a JSON object reads as an empty object: a state with an empty category and
    // no register set.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    TSyncClipState c;
    c.Category = o.value(QStringLiteral("cat")).toString();
    c.Deleted = o.value(QStringLiteral("del")).toBool();
    // Only the content's version is kept here: its value is the clip's.
    if (o.contains(QStringLiteral("c"))) {
        c.Content.Set = true;
        c.Content.Version = ReadVersion(o.value(QStringLiteral("c")).toArray());
    }
    if (const QJsonArray a = o.value(QStringLiteral("t")).toArray(); !a.isEmpty())
        c.Title = {a.at(2).toString(), ReadVersion(a), true};
    if (const QJsonArray a = o.value(QStringLiteral("p")).toArray(); !a.isEmpty())
        c.Pinned = {a.at(2).toBool(), ReadVersion(a), true};
    if (const QJsonArray a = o.value(QStringLiteral("o")).toArray(); !a.isEmpty())
        c.Order = {a.at(2).toString().toLongLong(), ReadVersion(a), true};
    if (const QJsonArray a = o.value(QStringLiteral("h")).toArray(); !a.isEmpty())
        c.Hotkey = {TSyncHotkey{a.at(2).toInt(), a.at(3).toInt(), a.at(4).toString()}, ReadVersion(a), true};
    return c;
}

TdmData::TClipValues Values(const TSyncContent &c)
{
    TdmData::TClipValues v;
    v.Kind = c.Kind;
    v.Text = c.Text;
    v.Html = c.Html;
    v.Rtf = c.Rtf;
    v.Files = c.Files;
    v.ImageRawFormat = c.ImageRawFormat;
    v.CreatedAt = c.CreatedAt;
    v.HtmlRaw = c.HtmlRaw;
    v.RtfRaw = c.RtfRaw;
    v.Image = c.Image;
    v.ImageRaw = c.ImageRaw;
    return v;
}

TSyncContent ContentOf(const TSqliteQuery &row)
{
    TSyncContent c;
    c.Kind = qint32(row.field("kind").asInt64());
    c.Text = row.field("text").asText();
    c.Html = row.field("html").asText();
    c.Rtf = row.field("rtf").asText();
    c.Files = row.field("files").asText();
    c.ImageRawFormat = row.field("image_raw_format").asText();
    c.CreatedAt = row.field("created_at").asText();
    c.HtmlRaw = row.field("html_raw").asBytes();
    c.RtfRaw = row.field("rtf_raw").asBytes();
    c.Image = row.field("image").asBytes();
    c.ImageRaw = row.field("image_raw").asBytes();
    return c;
}

// A place in the list from a register: greater is higher, and the list
// puts the smaller sort_index first.
qint64 SortIndexOf(qint64 Order)
{
    // Order 100 gives sort_index -100, which sorts before Order 50's -50. WholeClip reads a clip's
    // order back as -sort_index.
    return -Order;
}

} // namespace

TSyncCategory::TSyncCategory(TdmData &Data, const QString &Category, const QString &Device)
    : FData(Data), FCategory(Category), FDevice(Device), FJournal(Data.FDConnection)
{
}

void TSyncCategory::Attach()
{
    FData.AsSideWork([this] {
        FData.FDConnection.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS main.sync_state(gid TEXT PRIMARY KEY, id INTEGER UNIQUE, state TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS main.sync_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
        FJournal.Attach();
    });
}

QString TSyncCategory::Meta(const QString &Key) const
{
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT value FROM main.sync_meta WHERE key=:k"));
    q.bindText(":k", Key).open();
    // A missing key gives a null string, which Collect reads as "not yet shared".
    return q.eof() ? QString() : q.field("value").asText();
}

void TSyncCategory::SetMeta(const QString &Key, const QString &Value)
{
    TSqliteQuery(FData.FDConnection, QStringLiteral("INSERT OR REPLACE INTO main.sync_meta(key, value) VALUES(:k, :v)"))
        .bindText(":k", Key)
        .bindText(":v", Value)
        .exec();
}

QMap<QString, quint64> TSyncCategory::Cleared() const
{
    QMap<QString, quint64> upto;
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT key, value FROM main.sync_meta WHERE key LIKE 'cleared:%'"));
    for (q.open(); !q.eof(); q.next())
        upto.insert(q.field("key").asText().mid(8), q.field("value").asText().toULongLong());
    return upto;
}

bool TSyncCategory::Load(const QString &Gid, TState &State)
{
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT id, state FROM main.sync_state WHERE gid=:g"));
    q.bindText(":g", Gid).open();
    if (q.eof())
        return false;
    State = {Gid, q.field("id").asInt64(), ReadState(q.field("state").asText())};
    return true;
}

bool TSyncCategory::LoadById(qint64 Id, TState &State)
{
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT gid, state FROM main.sync_state WHERE id=:i"));
    q.bindInt64(":i", Id).open();
    if (q.eof())
        return false;
    State = {q.field("gid").asText(), Id, ReadState(q.field("state").asText())};
    return true;
}

void TSyncCategory::Save(const TState &State)
{
    FData.AsSideWork([&] {
        TSqliteQuery q(FData.FDConnection,
                       QStringLiteral("INSERT OR REPLACE INTO main.sync_state(gid, id, state) VALUES(:g, :i, :s)"));
        q.bindText(":g", State.Gid).bindText(":s", StateText(State.Clip));
        // An id of 0 or less is stored as NULL. Several unlinked gids can then coexist under the
        // UNIQUE id column, because NULLs never collide there.
        if (State.Id > 0)
            q.bindInt64(":i", State.Id);
        else
            q.bindNull(":i");
        q.exec();
    });
}

QString TSyncCategory::GlobalId(qint64 Id)
{
    TState s;
    // Empty when the local clip has no gid.
    return LoadById(Id, s) ? s.Gid : QString();
}

qint64 TSyncCategory::LocalId(const QString &GlobalId)
{
    TState s;
    // 0 when the gid has no local clip.
    return Load(GlobalId, s) ? s.Id : 0;
}

TSyncRecord TSyncCategory::WholeClip(qint64 Id, TState &State, TSyncStamp Stamp, bool IsNew)
{
    TSqliteQuery row(FData.FDConnection, QStringLiteral("SELECT * FROM items WHERE id=:id"));
    row.bindInt64(":id", Id).open();
    TSyncRecord r;
    r.Category = FCategory;
    r.Clip = State.Gid;
    r.Stamp = Stamp;
    // A vanished clip yields a record with only category, gid and stamp, and the state is left
    // untouched.
    if (row.eof())
        return r;
    const TSyncVersion v{Stamp, FDevice};
    r.Content = ContentOf(row);
    State.Clip.Content.Offer(*r.Content, v);
    // For a new clip, an empty title, an unpinned flag and a missing hotkey are left out of the
    // record; a known clip sends every register.
    if (!row.field("title").asText().isEmpty() || !IsNew)
        State.Clip.Title.Offer(*(r.Title = row.field("title").asText()), v);
    if (row.field("pinned").asInt64() != 0 || !IsNew)
        State.Clip.Pinned.Offer(*(r.Pinned = row.field("pinned").asInt64() != 0), v);
    if (row.field("hotkey_vk").asInt64() != 0 || !IsNew)
        State.Clip.Hotkey.Offer(*(r.Hotkey = TSyncHotkey{qint32(row.field("hotkey_mods").asInt64()),
                                                         qint32(row.field("hotkey_vk").asInt64()),
                                                         row.field("hotkey_text").asText()}),
                                v);
    // A new clip's place is its stamp: above every clip this machine knows.
    r.Order = IsNew ? qint64(Stamp) : -row.field("sort_index").asInt64();
    State.Clip.Order.Offer(*r.Order, v);
    // Only a new clip is moved, so that its place here matches the order it is sent with.
    if (IsNew) {
        TSyncJournal::TQuiet quiet(FJournal);
        FData.SetSortIndex(Id, SortIndexOf(*r.Order));
    }
    return r;
}

QVector<TSyncRecord> TSyncCategory::Collect(TSyncClock &Clock, qint64 NowMs, qint64 &LastSeq, int Limit)
{
    QVector<TSyncRecord> records;
    LastSeq = 0;
    // Clips from before the sharing, oldest (lowest in the list) first.
    QVector<TSyncJournal::TEntry> entries;
    // The backlog: clips neither mapped nor in the journal, at most Limit of them. Unpinned come
    // before pinned, lower in the list before higher, then by creation time and id. Each gets Seq
    // 0, so it does not move LastSeq.
    if (Meta(QStringLiteral("shared-all")).isEmpty()) {
        TSqliteQuery q(FData.FDConnection,
                       QStringLiteral("SELECT id FROM items WHERE id NOT IN (SELECT id FROM main.sync_state WHERE id IS NOT NULL) "
                                      "AND id NOT IN (SELECT id FROM main.sync_journal) "
                                      "ORDER BY pinned ASC, sort_index DESC, datetime(created_at) ASC, id ASC LIMIT :n"));
        for (q.bindInt64(":n", Limit).open(); !q.eof(); q.next())
            entries.append({0, q.field("id").asInt64(), QStringLiteral("new")});
        // Marked once these are out (Published).
        FSharedAll = entries.size() < Limit;
    }
    entries += FJournal.Pending(Limit);
    // The number of gids this device has made; each new gid takes the next value.
    quint64 count = Meta(QStringLiteral("count")).toULongLong();
    for (const TSyncJournal::TEntry &e : entries) {
        LastSeq = std::max(LastSeq, e.Seq);
        // Each record gets its own stamp from the clock.
        const TSyncStamp stamp = Clock.Now(NowMs);
        if (e.What == QLatin1String("clear")) {
            // Every clip this machine had, by each device's count.
            TSyncRecord r;
            r.Op = TSyncRecord::Clear;
            r.Category = FCategory;
            r.Stamp = stamp;
            TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT gid FROM main.sync_state"));
            for (q.open(); !q.eof(); q.next()) {
                QString device;
                quint64 n = 0;
                // Upto holds, for each device, the highest count among the gids known here; for
                // example "dev" 7 when that device's gids here number up to 7.
                if (ParseSyncClipId(q.field("gid").asText(), &device, &n))
                    r.Upto[device] = std::max(r.Upto.value(device), n);
            }
            FData.AsSideWork([&] {
                for (auto it = r.Upto.cbegin(); it != r.Upto.cend(); ++it)
                    SetMeta(QStringLiteral("cleared:") + it.key(), QString::number(it.value()));
                // Every gid is unlinked from its local clip; the clear marks now cover them.
                FData.FDConnection.exec(QStringLiteral("UPDATE main.sync_state SET id=NULL"));
            });
            records.append(r);
            continue;
        }
        TState state;
        const bool known = LoadById(e.Id, state);
        if (e.What == QLatin1String("delete")) {
            // The deletion of a clip that was never shared is not sent.
            if (!known)
                continue;
            TSyncRecord r;
            r.Op = TSyncRecord::Delete;
            r.Category = FCategory;
            r.Clip = state.Gid;
            r.Stamp = stamp;
            FoldSyncRecord(state.Clip, r, FDevice);
            state.Id = 0;
            Save(state);
            records.append(r);
            continue;
        }
        // A clip deleted after its note was written is skipped; its own delete note follows.
        if (QueryScalar(FData.FDConnection, QStringLiteral("SELECT count(*) FROM items WHERE id=%1").arg(e.Id)) == 0)
            continue; // deleted since: its deletion is noted after
        if (!known) {
            // The count is stored at once, so a gid is never handed out twice.
            state.Gid = SyncClipId(FDevice, ++count);
            state.Id = e.Id;
            state.Clip.Category = FCategory;
            FData.AsSideWork([&] { SetMeta(QStringLiteral("count"), QString::number(count)); });
        }
        // The snapshot restores the versions of registers that the note does not name.
        const TState before = state;
        TSyncRecord r = WholeClip(e.Id, state, stamp, !known);
        if (known) {
            // Only what the note names: the other registers may be another machine's.
            const QString &w = e.What;
            // For a known clip only the named register is sent; "new" sends all of them.
            if (w != QLatin1String("content") && w != QLatin1String("new"))
                r.Content.reset();
            if (w != QLatin1String("title") && w != QLatin1String("new"))
                r.Title.reset();
            if (w != QLatin1String("pinned") && w != QLatin1String("new"))
                r.Pinned.reset();
            if (w != QLatin1String("order") && w != QLatin1String("new"))
                r.Order.reset();
            if (w != QLatin1String("hotkey") && w != QLatin1String("new"))
                r.Hotkey.reset();
            // Registers not written keep their versions.
            if (!r.Content)
                state.Clip.Content = before.Clip.Content;
            if (!r.Title)
                state.Clip.Title = before.Clip.Title;
            if (!r.Pinned)
                state.Clip.Pinned = before.Clip.Pinned;
            if (!r.Order)
                state.Clip.Order = before.Clip.Order;
            if (!r.Hotkey)
                state.Clip.Hotkey = before.Clip.Hotkey;
        }
        Save(state);
        records.append(r);
    }
    return records;
}

void TSyncCategory::Published(qint64 LastSeq)
{
    FData.AsSideWork([&] {
        // Journal notes up to LastSeq are done; 0, from a backlog-only round, leaves the journal
        // alone.
        if (LastSeq > 0)
            FJournal.Done(LastSeq);
        if (FSharedAll)
            SetMeta(QStringLiteral("shared-all"), QStringLiteral("1"));
    });
    // Reset so that only the next Collect can set the mark again.
    FSharedAll = false;
}

qint64 TSyncCategory::FindOrphan(const TSyncContent &Content)
{
    // An unlinked clip with the same creation time and kind whose whole content is equal counts as
    // the record's clip.
    TSqliteQuery q(FData.FDConnection,
                   QStringLiteral("SELECT * FROM items WHERE created_at=:c AND kind=:k AND id NOT IN "
                                  "(SELECT id FROM main.sync_state WHERE id IS NOT NULL)"));
    for (q.bindText(":c", Content.CreatedAt).bindInt64(":k", Content.Kind).open(); !q.eof(); q.next())
        if (ContentOf(q) == Content)
            return q.field("id").asInt64();
    return 0;
}

bool TSyncCategory::Apply(const TSyncRecord &Record, const QString &FromDevice, const THotkeyTaken &HotkeyTaken,
                          QStringList *Deleted)
{
    // A record for another category changes nothing.
    if (Record.Category != FCategory)
        return false;
    TSyncJournal::TQuiet quiet(FJournal);
    if (Record.Op == TSyncRecord::Clear) {
        QMap<QString, quint64> cleared = Cleared();
        // Received marks are merged into the stored ones before any clip is tested against them.
        MergeSyncClear(cleared, Record.Upto);
        FData.AsSideWork([&] {
            for (auto it = cleared.cbegin(); it != cleared.cend(); ++it)
                SetMeta(QStringLiteral("cleared:") + it.key(), QString::number(it.value()));
        });
        QVector<TState> covered;
        TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT gid, id, state FROM main.sync_state"));
        for (q.open(); !q.eof(); q.next()) {
            TState s{q.field("gid").asText(), q.field("id").asInt64(), ReadState(q.field("state").asText())};
            // States already deleted are skipped. Each covered clip is deleted here, and a
            // deletion from FromDevice at the record's stamp is folded into its state.
            if (!s.Clip.Deleted && SyncClearCovers(cleared, s.Gid))
                covered.append(s);
        }
        for (TState &s : covered) {
            if (s.Id > 0)
                FData.DeleteItem(s.Id);
            FoldSyncRecord(s.Clip, SyncDeletion(FCategory, s.Gid, Record.Stamp), FromDevice);
            s.Id = 0;
            Save(s);
            if (Deleted)
                Deleted->append(s.Gid);
        }
        // True only when some clip was covered.
        return !covered.isEmpty();
    }

    TState state;
    if (!Load(Record.Clip, state))
        state.Gid = Record.Clip;
    TSyncChange change = FoldSyncRecord(state.Clip, Record, FromDevice);
    // A record for a clip that a clear already covers becomes that clip's deletion, so a late
    // change cannot bring a cleared clip back.
    if (!state.Clip.Deleted && SyncClearCovers(Cleared(), Record.Clip)) {
        FoldSyncRecord(state.Clip, SyncDeletion(FCategory, Record.Clip, Record.Stamp), FromDevice);
        change.Deleted = true;
    }
    // When the fold changed no register, nothing is written and the result is false.
    if (!change.Any())
        return false;
    if (change.Deleted) {
        if (state.Id > 0)
            FData.DeleteItem(state.Id);
        state.Id = 0;
        Save(state);
        if (Deleted)
            Deleted->append(state.Gid);
        return true;
    }
    if (!state.Clip.Order.Set)
        state.Clip.Order = {qint64(Record.Stamp), {0, QString()}, false};
    // A combination another clip here holds stays with that clip.
    const TSyncHotkey &h = state.Clip.Hotkey.Value;
    // A combination is applied only when it is non-empty and not held by another clip. An empty
    // HotkeyTaken treats every combination as free.
    const bool hotkeyHere = state.Clip.Hotkey.Set && h.Modifiers != 0 && h.VirtualKey != 0
        && !(HotkeyTaken && HotkeyTaken(h.Modifiers, h.VirtualKey, state.Id));
    bool whole = false; // every register still to be written to the clip
    // New content with no local clip: a matching unlinked clip is taken and gets every register
    // written, or else a new clip is added with all values at once.
    if (change.Content && state.Id == 0) {
        // Made here already by an apply that was cut short: taken as it is.
        state.Id = FindOrphan(state.Clip.Content.Value);
        whole = state.Id != 0;
        if (state.Id == 0)
            state.Id = FData.AddClipAs(Values(state.Clip.Content.Value), state.Clip.Pinned.Value,
                                       SortIndexOf(state.Clip.Order.Value), state.Clip.Title.Value,
                                       hotkeyHere ? h.Modifiers : 0, hotkeyHere ? h.VirtualKey : 0, h.Text);
    } else if (change.Content) {
        FData.SetClipContent(state.Id, Values(state.Clip.Content.Value));
    }
    // With no local clip and no content change, nothing is written; the registers wait in the
    // state until content arrives.
    if (state.Id > 0) {
        if ((change.Title || whole) && state.Clip.Title.Set)
            FData.RenameClip(state.Id, state.Clip.Title.Value);
        if (change.Pinned || whole)
            FData.PinItem(state.Id, state.Clip.Pinned.Value);
        if (change.Order || whole)
            FData.SetSortIndex(state.Id, SortIndexOf(state.Clip.Order.Value));
        if ((change.Hotkey || whole) && state.Clip.Hotkey.Set) {
            // An empty combination clears the clip's hotkey; one held by another clip leaves this
            // clip's hotkey as it is.
            if (h.Modifiers == 0 || h.VirtualKey == 0)
                FData.SetClipHotkey(state.Id, 0, 0, QString());
            else if (hotkeyHere)
                FData.SetClipHotkey(state.Id, h.Modifiers, h.VirtualKey, h.Text);
        }
    }
    Save(state);
    // True only when the record has a local clip afterwards.
    return state.Id > 0;
}
