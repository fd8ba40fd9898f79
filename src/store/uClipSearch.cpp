#include "uClipSearch.h"

#include "uSqlite.h"
#include "uUtils.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QStringList>

#include <sqlite3.h>

#include <array>

namespace {

// Raise it when the index's tables change: an index of another version is
// made again.
constexpr qint64 IndexVersion = 5;

// A changed clip is listed with the texts its entry in the index was made
// from (indexed=1), or as having no entry (a new clip): the index keeps no
// texts of its own, and an entry is taken out with the texts it was made
// from. The first change after the clip was caught up is the one kept.
// The words of a clip whose text comes from its markup are kept beside the
// clips (clip_markup_text: the list captions it by them, and the filter
// reads them), made when its entry is; a change to the clip takes them away
// and lists them with the clip (markup), which its entry is taken out with.
const char *const CreateTables = "CREATE TABLE clip_search_stale(id INTEGER PRIMARY KEY, indexed INTEGER NOT NULL, "
                                 "title, text, html, rtf, files, hotkey_text, markup);"
                                 "CREATE TABLE clip_search_state(name TEXT PRIMARY KEY, value);"
                                 "CREATE TABLE clip_markup_text(id INTEGER PRIMARY KEY, text TEXT NOT NULL, "
                                 "whole INTEGER NOT NULL);";

// The upsert keeps the listed row as it is and still counts one change per
// clip, which the automatic removal relies on.
#define STASHWELL_KEEP_LISTED " ON CONFLICT(id) DO UPDATE SET indexed=indexed"
#define STASHWELL_OLD_TEXTS                                                                                       \
    "OLD.title, OLD.text, OLD.html, OLD.rtf, OLD.files, OLD.hotkey_text, "                                    \
    "(SELECT text FROM clip_markup_text WHERE id=OLD.id)"
#define STASHWELL_DROP_MARKUP "DELETE FROM clip_markup_text WHERE id=OLD.id;"
const char *const Triggers[] = {
    "CREATE TRIGGER clip_search_on_insert AFTER INSERT ON items BEGIN "
    "INSERT INTO clip_search_stale(id, indexed) VALUES(NEW.id, 0)" STASHWELL_KEEP_LISTED "; END;",
    "CREATE TRIGGER clip_search_on_update AFTER UPDATE OF id, title, text, html, html_raw, rtf, rtf_raw, files, "
    "hotkey_text ON items BEGIN "
    "INSERT INTO clip_search_stale VALUES(OLD.id, 1, " STASHWELL_OLD_TEXTS ")" STASHWELL_KEEP_LISTED ";"
    "INSERT INTO clip_search_stale(id, indexed) SELECT NEW.id, 0 WHERE NEW.id<>OLD.id" STASHWELL_KEEP_LISTED ";"
    STASHWELL_DROP_MARKUP " END;",
    "CREATE TRIGGER clip_search_on_delete AFTER DELETE ON items BEGIN "
    "INSERT INTO clip_search_stale VALUES(OLD.id, 1, " STASHWELL_OLD_TEXTS ")" STASHWELL_KEEP_LISTED ";"
    STASHWELL_DROP_MARKUP " END;",
};
#undef STASHWELL_KEEP_LISTED
#undef STASHWELL_OLD_TEXTS
#undef STASHWELL_DROP_MARKUP

// Contentless: the index holds the trigrams and which clips have them, no
// copy of the texts. detail=none keeps no positions: a filter longer than
// three characters finds candidates, which are checked against the clips.
// Secure deletion takes a deleted entry out of the index's pages at once, so
// nothing of a deleted clip waits for a merge.
const char *const CreateSearchTable = "CREATE VIRTUAL TABLE clip_search USING fts5(title_text, html, rtf, files_hotkey, "
                                      "tokenize='trigram case_sensitive 1', content='', detail=none);"
                                      "INSERT INTO clip_search(clip_search, rank) VALUES('secure-delete', 1);";

const char *const Objects[] = {"clip_search",           "clip_search_stale",     "clip_search_state",
                               "clip_search_on_insert", "clip_search_on_update", "clip_search_on_delete",
                               "clip_markup_text"};

// A text as one phrase of the full-text syntax: its characters as they are,
// quotes doubled.
QString Phrase(const QString &Text)
{
    QString p = Text;
    p.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + p + QLatin1Char('"');
}

// Enough trigrams of a long filter to leave few candidates; more only slow
// the index down.
constexpr qsizetype MaxTrigrams = 16;

// The index's query for a filter of three characters or more: the clips
// having all its trigrams. Exact when the filter is one trigram; else its
// candidates are checked against the clips.
struct TTrigramQuery {
    QString Expression;
    bool Exact = false;
};

// Ends every indexed text, so that each of its characters starts a
// trigram; a filter holding it is left to reading.
constexpr QChar Pad = QChar(0x01);

// A text as the index is given it: padded, and its NULs, which trigrams
// would skip and so join what they part, made padding too.
QString Indexed(QString Text)
{
    Text.replace(QChar(0), Pad);
    return Text + Pad + Pad;
}

// Characters of a filter, a surrogate pair being one.
qsizetype Characters(const QString &Text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < Text.size(); ++i, ++n)
        if (Text[i].isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

// A filter of one or two characters is answered by the trigrams starting
// with it (every character of an indexed text starts one) while they list
// few clips: a filter that many clips match finds its screenful sooner by
// reading them, and reading them decides it. The clips of a thousand
// trigrams are merged, newest first, in about 20 ms.
constexpr qint64 MaxShortFilterClips = 50000;
constexpr qsizetype MaxShortFilterTerms = 1024;

TTrigramQuery TrigramQuery(const QString &UpperFilter)
{
    // Where each character starts, a surrogate pair being one.
    QVector<qsizetype> starts;
    for (qsizetype i = 0; i < UpperFilter.size(); ++i) {
        starts.append(i);
        if (UpperFilter[i].isHighSurrogate() && i + 1 < UpperFilter.size() && UpperFilter[i + 1].isLowSurrogate())
            ++i;
    }
    const qsizetype trigrams = starts.size() - 2;
    starts.append(UpperFilter.size());
    const qsizetype taken = qMin(trigrams, MaxTrigrams);
    QStringList terms;
    for (qsizetype k = 0; k < taken; ++k) {
        // Spread over the filter, its first and last trigrams included.
        const qsizetype at = taken == 1 ? 0 : k * (trigrams - 1) / (taken - 1);
        const QString term = Phrase(UpperFilter.mid(starts[at], starts[at + 3] - starts[at]));
        if (!terms.contains(term))
            terms.append(term);
    }
    return {terms.join(QStringLiteral(" AND ")), trigrams == 1};
}

// The rule an index's texts were upper-cased by: the locale's, as the Qt of
// the day gives it. An entry is taken out with its clip's earlier texts
// upper-cased again, which must give what they gave then.
QString CasingName(const QLocale &Locale)
{
    return Locale.name() + QStringLiteral(" Qt ") + QLatin1String(qVersion());
}

} // namespace

const char *const TClipSearch::DropSql = "DROP TRIGGER IF EXISTS clip_search_on_insert;"
                                         "DROP TRIGGER IF EXISTS clip_search_on_update;"
                                         "DROP TRIGGER IF EXISTS clip_search_on_delete;"
                                         "DROP TABLE IF EXISTS clip_search;"
                                         "DROP TABLE IF EXISTS clip_search_stale;"
                                         "DROP TABLE IF EXISTS clip_search_state;"
                                         "DROP TABLE IF EXISTS clip_markup_text;";

void TClipSearch::Open()
{
    Close();
    FLocale = QLocale();
    if (!FConnection.isOpen())
        return;
    FState = TState::On;
    FOpenPending = true;
    const std::optional<TFault> fault = Settle();
    // A file that cannot be written, or not while another process holds it,
    // is filtered by reading. On a full or failing disk the work waits for
    // the disk.
    if (fault == TFault::ReadOnly || fault == TFault::Busy)
        FState = TState::Off;
}

void TClipSearch::OpenForReading()
{
    Close();
    FLocale = QLocale();
    if (!FConnection.isOpen())
        return;
    FState = TState::On;
    Recheck();
}

TClipSearch::TFault TClipSearch::FaultOf(const TSqliteError &Error)
{
    switch (Error.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return TFault::Busy;
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
    case SQLITE_NOLFS:
        return TFault::Disk;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return TFault::ReadOnly;
    default:
        return TFault::Damage;
    }
}

int TClipSearch::DelayAfter(TFault Fault)
{
    return Fault == TFault::Busy ? BusyRetryMs : Fault == TFault::Damage ? 0 : DiskRetryMs;
}

std::optional<TClipSearch::TFault> TClipSearch::Settle()
{
    try {
        if (FOpenPending) {
            QStringList names;
            for (const char *name : Objects)
                names.append(QLatin1Char('\'') + QLatin1String(name) + QLatin1Char('\''));
            bool usable = QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN (%1)")
                                                  .arg(names.join(QLatin1Char(','))))
                == qint64(std::size(Objects));
            if (usable) {
                const auto [version, locale] = LoadState();
                // Upper-casing follows the locale: an index made under
                // another one would answer another rule. Whether its entries
                // match the clips is checked in the background (Verified).
                usable = version == IndexVersion && locale == CasingName(FLocale);
            }
            if (usable)
                MergeInBackground();
            FRetiring = QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name GLOB "
                                                                "'clip_search_retired_*'")) > 0;
            FOpenPending = false;
            FVerify = usable;
            FResetPending = !usable;
        }
        if (FResetPending)
            Reset();
        Recheck();
        return std::nullopt;
    } catch (const TSqliteError &e) {
        FConnection.rollback();
        const TFault fault = FaultOf(e);
        if (fault != TFault::Damage)
            return fault;
        if (FOpenPending || !FResetPending) {
            // What the index left in the file cannot be read: it goes.
            FOpenPending = false;
            FVerify = false;
            FResetPending = true;
            return Settle();
        }
        // The file itself is damaged past the index: no index.
        FState = TState::Off;
        return fault;
    }
}

std::pair<qint64, QString> TClipSearch::LoadState()
{
    TSqliteQuery q(FConnection, QStringLiteral("SELECT name, value FROM clip_search_state"));
    qint64 version = 0;
    QString locale;
    FBuiltTo = FBuildEnd = 0;
    FPurging = FPurgeUnsaved;
    for (q.open(); !q.eof(); q.next()) {
        const QString name = q.field(0).asText();
        if (name == QLatin1String("version"))
            version = q.field(1).asInt64();
        else if (name == QLatin1String("locale"))
            locale = q.field(1).asText();
        else if (name == QLatin1String("built_to"))
            FBuiltTo = q.field(1).asInt64();
        else if (name == QLatin1String("build_end"))
            FBuildEnd = q.field(1).asInt64();
        else if (name == QLatin1String("purge"))
            FPurging = FPurging || q.field(1).asInt64() != 0;
    }
    FBuilding = FBuiltTo < FBuildEnd;
    return {version, locale};
}

std::shared_ptr<void> TClipSearch::RelaxedSync()
{
    // The index's commits need no sync of their own: a clip's commit, which
    // syncs, also lists it as changed, and what a crash takes from the index
    // is redone from that list.
    FConnection.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return std::shared_ptr<void>(nullptr, [this](void *) {
        try {
            FConnection.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        } catch (const TSqliteError &) {
        }
    });
}

void TClipSearch::Reset()
{
    FConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        FRetiring = Retire() || FRetiring;
        FConnection.exec(QString::fromLatin1(DropSql));
        FConnection.exec(QString::fromLatin1(CreateSearchTable));
        MergeInBackground();
        FConnection.exec(QString::fromLatin1(CreateTables));
        for (const char *trigger : Triggers)
            FConnection.exec(QString::fromLatin1(trigger));
        FBuiltTo = 0;
        FBuildEnd = QueryScalar(FConnection, QStringLiteral("SELECT max(id) FROM items"));
        TSqliteQuery q(FConnection, QStringLiteral("INSERT INTO clip_search_state(name, value) VALUES(?, ?)"));
        q.bindText(1, QStringLiteral("locale")).bindText(2, CasingName(FLocale)).exec();
        for (const auto &[name, value] : {std::pair{"version", IndexVersion}, {"built_to", FBuiltTo},
                                          {"build_end", FBuildEnd}, {"purge", qint64(0)}}) {
            q.reset();
            q.bindText(1, QLatin1String(name)).bindInt64(2, value).exec();
        }
        FConnection.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        FConnection.rollback();
        throw;
    }
    FResetPending = FReload = FVerify = FPurging = FPurgeUnsaved = FStale = FTidy = false;
    FBuilding = FBuiltTo < FBuildEnd;
}

void TClipSearch::SetState(const char *Name, qint64 Value)
{
    TSqliteQuery q(FConnection, QStringLiteral("UPDATE clip_search_state SET value=? WHERE name=?"));
    q.bindInt64(1, Value).bindText(2, QLatin1String(Name)).exec();
}

int TClipSearch::Failed(const TSqliteError &Error)
{
    const TFault fault = FaultOf(Error);
    if (fault == TFault::Damage) {
        Broken();
        return 0;
    }
    // Nothing is wrong with the index: the steps' progress went with the
    // transaction and is read again, and the work waits for the file.
    FConnection.rollback();
    Reload();
    return DelayAfter(fault);
}

void TClipSearch::Reload()
{
    try {
        LoadState();
        FReload = false;
    } catch (const TSqliteError &e) {
        if (FaultOf(e) == TFault::Damage)
            Broken();
        else
            FReload = true;
        return;
    }
    Recheck();
}

void TClipSearch::Broken()
{
    // Never trusted again as it is: made anew, and built from the start, by
    // the background work (a large index takes a while to drop).
    FConnection.rollback();
    if (FVerifyJob)
        FVerifyJob->Stop = true;
    FVerifyJob.reset();
    FOpenPending = FReload = FVerify = FBuilding = FStale = FTidy = false;
    FResetPending = true;
    if (WorkAppeared)
        WorkAppeared();
}

void TClipSearch::Recheck()
{
    if (FState != TState::On || FOpenPending || FResetPending)
        return;
    try {
        FStale = QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM clip_search_stale LIMIT 1)")) > 0;
    } catch (const TSqliteError &e) {
        if (FaultOf(e) == TFault::Damage)
            Broken();
        else
            FStale = true; // not known: not trusted until the work has read it
    }
}

TSqliteQuery &TClipSearch::Statement(int Which, const char *Sql)
{
    auto &q = FStatements[Which];
    if (!q)
        q = std::make_unique<TSqliteQuery>(FConnection, QString::fromLatin1(Sql));
    else
        q->reset();
    return *q;
}

TClipSearchTexts TClipSearch::TextsOf(const TSqliteQuery &Row, int First, const QString &Markup) const
{
    if (TakesTextFromMarkup(Row.field(First + 1).asTextView(), Row.field(First + 2).asTextView(),
                            Row.field(First + 3).asTextView()))
        return ClipSearchTexts(FLocale, Row.field(First).asTextView(), Markup, QString(), QString(),
                               Row.field(First + 4).asTextView(), Row.field(First + 5).asTextView());
    return ClipSearchTexts(FLocale, Row.field(First).asTextView(), Row.field(First + 1).asTextView(),
                           Row.field(First + 2).asTextView(), Row.field(First + 3).asTextView(),
                           Row.field(First + 4).asTextView(), Row.field(First + 5).asTextView());
}

void TClipSearch::WriteEntry(const char *Command, qint64 Id, const TClipSearchTexts &Texts)
{
    TSqliteQuery &q = Statement(Command ? 0 : 2, Command ? "INSERT INTO clip_search(clip_search, rowid, title_text, "
                                                           "html, rtf, files_hotkey) VALUES('delete', ?, ?, ?, ?, ?)"
                                                         : "INSERT INTO clip_search(rowid, title_text, html, rtf, "
                                                           "files_hotkey) VALUES(?, ?, ?, ?, ?)");
    q.bindInt64(1, Id).bindText(2, Indexed(Texts.TitleAndText)).bindText(3, Indexed(Texts.Html));
    q.bindText(4, Indexed(Texts.Rtf)).bindText(5, Indexed(Texts.FilesAndHotkey)).exec();
}

void TClipSearch::IndexRow(const TSqliteQuery &Row)
{
    const qint64 id = Row.field(0).asInt64();
    const bool fromMarkup =
        TakesTextFromMarkup(Row.field(2).asTextView(), Row.field(3).asTextView(), Row.field(4).asTextView());
    WriteEntry(nullptr, id, TextsOf(Row, 1, fromMarkup ? KeepMarkupText(id) : QString()));
}

void TClipSearch::IndexClip(qint64 Id)
{
    TSqliteQuery &stale = Statement(4, "SELECT indexed, title, text, html, rtf, files, hotkey_text, markup "
                                       "FROM clip_search_stale WHERE id=?");
    stale.bindInt64(1, Id).open();
    const bool indexed = !stale.eof() && stale.field(0).asInt64() != 0;
    // A clip the build has not reached has no entry; the build makes it from
    // the clip as it is then.
    if (Id > FBuiltTo && Id <= FBuildEnd) {
        stale.reset();
        return;
    }
    if (indexed) {
        // An entry made from the words of the clip's markup goes with them;
        // without them it cannot be taken out, and the index is made again.
        if (TakesTextFromMarkup(stale.field(2).asTextView(), stale.field(3).asTextView(), stale.field(4).asTextView())
            && stale.field(7).isNull())
            throw TSqliteError(QStringLiteral("The words of clip %1 are missing from the index.").arg(Id), SQLITE_CORRUPT);
        WriteEntry("delete", Id, TextsOf(stale, 1, stale.field(7).asText()));
    }
    stale.reset();
    TSqliteQuery &row = Statement(1, "SELECT id, title, text, html, rtf, files, hotkey_text FROM items WHERE id=?");
    row.bindInt64(1, Id).open();
    if (!row.eof())
        IndexRow(row);
    row.reset();
}

bool TClipSearch::StepStale(int Budget)
{
    QVector<qint64> ids;
    {
        TSqliteQuery q(FConnection, QStringLiteral("SELECT id FROM clip_search_stale LIMIT ?"));
        for (q.bindInt64(1, Budget).open(); !q.eof(); q.next())
            ids.append(q.field(0).asInt64());
    }
    TSqliteQuery done(FConnection, QStringLiteral("DELETE FROM clip_search_stale WHERE id=?"));
    for (qint64 id : ids) {
        IndexClip(id);
        done.reset();
        done.bindInt64(1, id).exec();
    }
    FStale = ids.size() == Budget;
    FTidy = FTidy || !ids.isEmpty();
    return FStale;
}

bool TClipSearch::StepBuild(int Budget)
{
    // A clip changed meanwhile is made as it is now: its change is done.
    TSqliteQuery &done = Statement(5, "DELETE FROM clip_search_stale WHERE id=?");
    TSqliteQuery &q = Statement(3, "SELECT id, title, text, html, rtf, files, hotkey_text FROM items "
                                   "WHERE id>? AND id<=? ORDER BY id LIMIT ?");
    int n = 0;
    qint64 last = FBuiltTo;
    for (q.bindInt64(1, FBuiltTo).bindInt64(2, FBuildEnd).bindInt64(3, Budget).open(); !q.eof(); q.next(), ++n) {
        last = q.field(0).asInt64();
        IndexRow(q);
        done.reset();
        done.bindInt64(1, last).exec();
    }
    q.reset();
    FTidy = true;
    FBuiltTo = n < Budget ? FBuildEnd : last;
    SetState("built_to", FBuiltTo);
    FBuilding = FBuiltTo < FBuildEnd;
    return FBuilding;
}

bool TClipSearch::StepPurge()
{
    // The changes of deleted clips are caught up by now, and their entries
    // out of the index's pages: the scrub may follow.
    SetState("purge", 0);
    FPurging = false;
    return false;
}

bool TClipSearch::StepTidy()
{
    // The parts each change adds are merged here, between the window's
    // events, rather than in the change's own commit: merging there made
    // some copies wait tens of milliseconds in a long history.
    const qint64 before = FConnection.totalChanges();
    FConnection.exec(QStringLiteral("INSERT INTO clip_search(clip_search, rank) VALUES('merge', 64)"));
    FTidy = FConnection.totalChanges() - before >= 2;
    return FTidy;
}

int TClipSearch::Work(int Ms)
{
    const int later = WorkPiece(Ms);
    FWaitingForDisk = later >= DiskRetryMs;
    return later;
}

int TClipSearch::WorkPiece(int Ms)
{
    if (FState != TState::On || !HasWork())
        return 0;
    QElapsedTimer t;
    t.start();
    FConnection.setBusyTimeout(0);
    auto restore = qScopeGuard([this] { FConnection.setBusyTimeout(TSqliteConnection::DefaultBusyTimeoutMs); });
    if (FReload) {
        Reload();
        if (FReload)
            return DiskRetryMs;
    }
    if (FVerify && Verified() && FVerify)
        return DiskRetryMs; // the disk failed the check: it is made again later
    if (FOpenPending || FResetPending) {
        if (const std::optional<TFault> fault = Settle())
            return FState == TState::On ? DelayAfter(*fault) : 0;
    }
    if (!FStale && !FBuilding && !FPurging && !FTidy && !FRetiring)
        return 0;
    const auto relaxed = RelaxedSync();
    try {
        FConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const TSqliteError &e) {
        return Failed(e);
    }
    const bool purgeUnsaved = FPurgeUnsaved;
    try {
        if (FPurgeUnsaved) {
            SetState("purge", 1);
            FPurgeUnsaved = false;
        }
        // A build merges wide, which rewrites each entry fewer times; what
        // it leaves is merged narrower afterwards, for searches reading few
        // parts.
        MergeWidth(FBuilding ? BuildMergeWidth : TidyMergeWidth);
        while ((FStale || FBuilding || FPurging || FTidy || FRetiring) && t.elapsed() < Ms) {
            if (FStale)
                StepStale(64);
            else if (FPurging)
                StepPurge();
            else if (FBuilding) {
                // Merged as it grows, a piece at a time, so that no single
                // commit has a large merge to do.
                StepBuild(32);
                StepTidy();
            }
            else if (FTidy)
                StepTidy();
            else
                StepRetire();
        }
        FConnection.exec(QStringLiteral("COMMIT"));
    } catch (const TSqliteError &e) {
        FPurgeUnsaved = purgeUnsaved;
        return Failed(e);
    }
    return 0;
}

void TClipSearch::CatchUp()
{
    if (FState != TState::On || FOpenPending || FResetPending || FReload)
        return;
    Recheck();
    if (!FStale)
        return;
    // The program's own change: a few clips, done at once.
    const auto relaxed = RelaxedSync();
    try {
        FConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
        int rounds = 0;
        while (StepStale(256) && ++rounds < 4) {
        }
        FConnection.exec(QStringLiteral("COMMIT"));
        FWaitingForDisk = false;
    } catch (const TSqliteError &e) {
        FWaitingForDisk = Failed(e) >= DiskRetryMs;
    }
}

bool TClipSearch::CanAnswer(const QString &UpperFilter) const
{
    if (!Ready())
        return false;
    // A text the index cannot spell the same way (a NUL, a lone surrogate,
    // the padding) is left to reading.
    for (qsizetype i = 0; i < UpperFilter.size(); ++i) {
        const QChar c = UpperFilter[i];
        if (c.isNull() || c == Pad)
            return false;
        if (c.isHighSurrogate() && i + 1 < UpperFilter.size() && UpperFilter[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    if (UpperFilter.isEmpty())
        return false;
    return Characters(UpperFilter) >= 3 || ShortQuery(UpperFilter).has_value();
}

std::optional<QString> TClipSearch::ShortQuery(const QString &UpperFilter) const
{
    // Asked for each part of one filter's answer: kept while the file is unchanged.
    const std::pair<qint64, qint64> version{FConnection.totalChanges(), FConnection.dataVersion()};
    if (FShort && FShort->Filter == UpperFilter && FShort->Version == version)
        return FShort->Expression;
    std::optional<QString> expression;
    try {
        if (!FVocabulary) {
            FConnection.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.clip_search_vocabulary "
                                            "USING fts5vocab(main, clip_search, row)"));
            FVocabulary = true;
        }
        // The trigrams from the filter on, up to the last one starting with it.
        TSqliteQuery q(FConnection, QStringLiteral("SELECT term, doc FROM temp.clip_search_vocabulary "
                                                   "WHERE term >= ?1 AND term <= ?2"));
        q.bindText(1, UpperFilter).bindText(2, UpperFilter + QString::fromUcs4(U"\U0010FFFF", 1));
        QStringList terms;
        qint64 clips = 0;
        bool few = true;
        for (q.open(); !q.eof(); q.next()) {
            const QString term = q.field(0).asText();
            if (!term.startsWith(UpperFilter))
                break;
            clips += q.field(1).asInt64();
            terms.append(Phrase(term));
            if (clips > MaxShortFilterClips || terms.size() > MaxShortFilterTerms) {
                few = false;
                break;
            }
        }
        // None: no clip matches.
        if (few)
            expression = terms.join(QStringLiteral(" OR "));
    } catch (const TSqliteError &) {
        // The index is not read here: the clips are.
    }
    FShort = TShortQuery{UpperFilter, version, expression};
    return expression;
}

bool TClipSearch::ClipContains(qint64 Id, const QString &UpperFilter)
{
    TSqliteQuery &q = Statement(6, "SELECT title, text, html, rtf, files, hotkey_text FROM items WHERE id=?");
    q.bindInt64(1, Id).open();
    bool contains = false;
    if (!q.eof()) {
        if (TakesTextFromMarkup(q.field(1).asTextView(), q.field(2).asTextView(), q.field(3).asTextView()))
            contains = ClipSearchTextsContain(FLocale, q.field(0).asTextView(), ReadClipMarkupText(FConnection, Id).Text,
                                              QString(), QString(), q.field(4).asTextView(), q.field(5).asTextView(),
                                              UpperFilter);
        else
            contains = ClipSearchTextsContain(FLocale, q.field(0).asTextView(), q.field(1).asTextView(),
                                              q.field(2).asTextView(), q.field(3).asTextView(),
                                              q.field(4).asTextView(), q.field(5).asTextView(), UpperFilter);
    }
    q.reset();
    return contains;
}

std::optional<QVector<qint64>> TClipSearch::Match(const QString &UpperFilter, qint64 Below, qint64 Limit)
{
    if (!CanAnswer(UpperFilter))
        return std::nullopt;
    try {
        TTrigramQuery query{};
        if (Characters(UpperFilter) < 3)
            query = {*ShortQuery(UpperFilter), true};
        else
            query = TrigramQuery(UpperFilter);
        if (query.Expression.isEmpty())
            return QVector<qint64>();
        QVector<qint64> ids;
        // Newest first, a part at a time: the index reads no further than asked.
        TSqliteQuery q(FConnection, QStringLiteral("SELECT rowid FROM clip_search WHERE clip_search MATCH ? "
                                                   "AND rowid < ? ORDER BY rowid DESC"));
        for (q.bindText(1, query.Expression).bindInt64(2, Below).open(); !q.eof() && ids.size() < Limit; q.next()) {
            const qint64 id = q.field(0).asInt64();
            if (query.Exact || ClipContains(id, UpperFilter))
                ids.append(id);
        }
        return ids;
    } catch (const TSqliteError &e) {
        if (FaultOf(e) == TFault::Damage)
            Broken();
        return std::nullopt;
    }
}

void TClipSearch::DropTriggersForClear()
{
    if (FState != TState::On)
        return;
    FConnection.exec(QStringLiteral("DROP TRIGGER IF EXISTS clip_search_on_delete"));
}

void TClipSearch::AfterClear()
{
    // An index to be made anew is made from the emptied table.
    if (FState != TState::On || FOpenPending || FResetPending)
        return;
    // A new, empty index: nothing of the old one is kept to be merged away.
    FConnection.exec(QStringLiteral("DROP TABLE IF EXISTS clip_search"));
    FConnection.exec(QStringLiteral("DELETE FROM clip_search_stale"));
    FConnection.exec(QStringLiteral("DELETE FROM clip_markup_text"));
    FConnection.exec(QString::fromLatin1(CreateSearchTable));
    MergeInBackground();
    FConnection.exec(QString::fromLatin1(Triggers[2]));
    FBuiltTo = FBuildEnd = 0;
    SetState("built_to", 0);
    SetState("build_end", 0);
    SetState("purge", 0);
    FBuilding = FPurging = FPurgeUnsaved = FStale = FTidy = false;
}

void TClipSearch::PurgeDeleted()
{
    if (FState != TState::On || FOpenPending || FResetPending)
        return;
    // Secure deletion took the entries of the clips caught up out of the
    // index. Changes not caught up yet (the file was busy, or many clips
    // went) are worked off in the background first; the scrub follows them,
    // whether or not the file could take the note now.
    Recheck();
    if (!FStale && !FReload)
        return;
    FPurging = true;
    try {
        SetState("purge", 1);
    } catch (const TSqliteError &e) {
        if (FaultOf(e) == TFault::Damage)
            Broken();
        else
            FPurgeUnsaved = true;
    }
}

TClipSearch::TClipSearch(TSqliteConnection &Connection) : FConnection(Connection) {}

TClipSearch::~TClipSearch() = default;

void TClipSearch::Close()
{
    // Statements hold the file open; they go with it. A check still
    // running answers for a file no longer looked at: it stops.
    for (auto &q : FStatements)
        q.reset();
    FShort.reset();
    FVocabulary = false;
    if (FVerifyJob)
        FVerifyJob->Stop = true;
    FVerifyJob.reset();
    FState = TState::Off;
    FOpenPending = FResetPending = FReload = FWaitingForDisk = false;
    FVerify = FBuilding = FPurging = FPurgeUnsaved = FStale = FTidy = FRetiring = false;
}
