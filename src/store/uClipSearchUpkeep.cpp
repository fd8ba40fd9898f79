#include "uClipSearch.h"

#include "uSqlite.h"

#include <QThreadPool>

#include <sqlite3.h>

// The index's upkeep beside its reading and writing: its check against the
// clips, the merging of its parts, and taking away an index made anew.

bool TClipSearch::Verified()
{
    // Two checks, on a connection of their own in another thread, on one
    // snapshot of the file, while the list is filtered by reading:
    // - the entries of the clips the build has reached, less those waiting
    //   to be redone, are one per clip: an index emptied, cut short or
    //   replaced fails it;
    // - the index's own check of its pages, read through: a page zeroed or
    //   overwritten fails it, also where a search would find nothing rather
    //   than report the damage.
    if (!FVerifyJob) {
        auto job = std::make_shared<TVerifyJob>();
        FVerifyJob = job;
        const QString path = FConnection.path();
        QThreadPool::globalInstance()->start([job, path] {
            try {
                // Read-only: a file deleted meanwhile is not made anew.
                TSqliteConnection c;
                c.open(path, TSqliteConnection::TOpenMode::ReadOnly);
                c.setBusyTimeout(TSqliteConnection::DefaultBusyTimeoutMs);
                c.stopWhen(&job->Stop);
                c.exec(QStringLiteral("BEGIN"));
                const qint64 builtTo =
                    QueryScalar(c, QStringLiteral("SELECT value FROM clip_search_state WHERE name='built_to'"));
                const QString clause =
                    QStringLiteral(" WHERE id<=%1 AND id NOT IN (SELECT id FROM clip_search_stale)").arg(builtTo);
                // Through an index of the clips and the sizes table, whose
                // rows are short: the clips' own rows are not read.
                bool consistent = QueryScalar(c, QStringLiteral("SELECT count(*) FROM items INDEXED BY idx_items_sort") + clause)
                    == QueryScalar(c, QStringLiteral("SELECT count(*) FROM clip_search_docsize") + clause);
                if (consistent) {
                    TSqliteQuery check(c, QStringLiteral("PRAGMA integrity_check(clip_search)"));
                    check.open();
                    consistent = !check.eof() && check.field(0).asText() == QLatin1String("ok");
                }
                c.exec(QStringLiteral("COMMIT"));
                job->Consistent = consistent;
            } catch (const TSqliteError &e) {
                // Damage shows as an error while the index is read; a disk
                // that failed the reading is no verdict.
                job->Unfinished = FaultOf(e) != TFault::Damage;
            } catch (const platform::Error &) {
            }
            job->Done = true;
        });
    }
    if (!FVerifyJob->Done)
        return false;
    const bool consistent = FVerifyJob->Consistent, unfinished = FVerifyJob->Unfinished;
    FVerifyJob.reset();
    if (unfinished)
        return true; // asked again at the next piece of work
    FVerify = false;
    if (!consistent)
        Broken();
    return true;
}

void TClipSearch::MergeInBackground()
{
    // Nor may a commit merge a whole level when many parts have piled up
    // (a long build adds one per piece): at a million clips that merge
    // stopped the window for most of a second. The tidy steps keep the
    // levels well under this bound.
    if (QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM clip_search_config WHERE "
                                                "(k='automerge' AND v=0) OR (k='crisismerge' AND v=%1)")
                                     .arg(CrisisMerge))
        < 2) {
        FConnection.exec(QStringLiteral("INSERT INTO clip_search(clip_search, rank) VALUES('automerge', 0)"));
        FConnection.exec(
            QStringLiteral("INSERT INTO clip_search(clip_search, rank) VALUES('crisismerge', %1)").arg(CrisisMerge));
    }
}

void TClipSearch::MergeWidth(int Parts)
{
    if (QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM clip_search_config WHERE k='usermerge' AND v=%1").arg(Parts))
        == 0)
        FConnection.exec(QStringLiteral("INSERT INTO clip_search(clip_search, rank) VALUES('usermerge', %1)").arg(Parts));
}

bool TClipSearch::Retire()
{
    if (QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='clip_search'")) == 0)
        return false;
    // Renaming reaches the index's own tables; an index that cannot take it
    // (too damaged to be opened) is dropped as it is.
    QString name;
    for (int n = 0; name.isEmpty(); ++n)
        if (QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name GLOB "
                                                    "'clip_search_retired_%1*'").arg(n)) == 0)
            name = QStringLiteral("clip_search_retired_%1").arg(n);
    try {
        FConnection.exec(QStringLiteral("SAVEPOINT retire; ALTER TABLE clip_search RENAME TO \"%1\"; RELEASE retire;").arg(name));
        return true;
    } catch (const TSqliteError &) {
        FConnection.exec(QStringLiteral("ROLLBACK TO retire; RELEASE retire;"));
        return false;
    }
}

bool TClipSearch::StepRetire()
{
    // The large tables of the index left, emptied a few rows at a time; the
    // index itself, with its small tables, dropped once they are. One that
    // cannot be taken away (damaged past that) is left as it is: it costs
    // room, not answers.
    FConnection.exec(QStringLiteral("SAVEPOINT retire"));
    try {
        const bool more = RetireSome();
        FConnection.exec(QStringLiteral("RELEASE retire"));
        return more;
    } catch (const TSqliteError &e) {
        FConnection.exec(QStringLiteral("ROLLBACK TO retire; RELEASE retire;"));
        if (FaultOf(e) != TFault::Damage)
            throw;
        FRetiring = false;
        return false;
    }
}

bool TClipSearch::RetireSome()
{
    QString index;
    {
        TSqliteQuery q(FConnection, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                                                   "name GLOB 'clip_search_retired_*' AND sql LIKE 'CREATE VIRTUAL%' "
                                                   "ORDER BY name LIMIT 1"));
        q.open();
        if (q.eof()) {
            FRetiring = false;
            return false;
        }
        index = q.field(0).asText();
    }
    // Each table by its key; the pages list's has no rowid.
    const struct {
        const char *Part, *Key, *Columns;
    } parts[] = {{"_data", "rowid", "rowid"},
                 {"_content", "rowid", "rowid"},
                 {"_docsize", "rowid", "rowid"},
                 {"_idx", "(segid, term)", "segid, term"}};
    for (const auto &p : parts) {
        const QString table = index + QLatin1String(p.Part);
        if (QueryScalar(FConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='%1'").arg(table)) == 0)
            continue;
        const qint64 before = FConnection.totalChanges();
        FConnection.exec(QStringLiteral("DELETE FROM \"%1\" WHERE %2 IN (SELECT %3 FROM \"%1\" LIMIT 64)")
                             .arg(table, QLatin1String(p.Key), QLatin1String(p.Columns)));
        if (FConnection.totalChanges() > before)
            return true;
    }
    FConnection.exec(QStringLiteral("DROP TABLE \"%1\"").arg(index));
    return true;
}
