/*
 * Notes changes to main.items in main.sync_journal through TEMP triggers of this connection, and
 * lets the publisher read and trim those notes. Attach makes the journal table, the temp
 * sync_quiet table and the triggers: one for inserts, one for deletes and one per group of watched
 * columns. Every trigger fires only while sync_quiet is empty. TQuiet fills that table for its
 * lifetime, nested through FQuietDepth. Pending returns notes in seq order, and Done deletes all
 * notes up to a seq.
 */
#include "uSyncJournal.h"

#include "uSqlite.h"

namespace {

// The columns of a clip's content: a change of any is a new content.
const char *const ContentColumns = "kind, text, html, html_raw, rtf, rtf_raw, files, image, image_raw, image_raw_format";

// One update trigger: its name, the note's what value, the columns it watches and the condition
// that one of them really changed.
struct TTrigger {
    const char *name, *what, *columns, *changed;
};
// IS NOT compares NULL as a value, so a change to or from NULL counts, while an UPDATE that writes
// the same values notes nothing.
const TTrigger UpdateTriggers[] = {
    {"sync_note_content", "content", ContentColumns,
     "OLD.kind IS NOT NEW.kind OR OLD.text IS NOT NEW.text OR OLD.html IS NOT NEW.html OR OLD.html_raw IS NOT "
     "NEW.html_raw OR OLD.rtf IS NOT NEW.rtf OR OLD.rtf_raw IS NOT NEW.rtf_raw OR OLD.files IS NOT NEW.files OR "
     "OLD.image IS NOT NEW.image OR OLD.image_raw IS NOT NEW.image_raw OR OLD.image_raw_format IS NOT NEW.image_raw_format"},
    {"sync_note_title", "title", "title", "OLD.title IS NOT NEW.title"},
    {"sync_note_pinned", "pinned", "pinned", "OLD.pinned IS NOT NEW.pinned"},
    {"sync_note_order", "order", "sort_index", "OLD.sort_index IS NOT NEW.sort_index"},
    {"sync_note_hotkey", "hotkey", "hotkey_mods, hotkey_vk, hotkey_text",
     "OLD.hotkey_mods IS NOT NEW.hotkey_mods OR OLD.hotkey_vk IS NOT NEW.hotkey_vk OR OLD.hotkey_text IS NOT NEW.hotkey_text"},
};
// Every trigger's WHEN clause includes this, so a single row in temp.sync_quiet silences all of
// them.
const char *const Unquiet = "NOT EXISTS (SELECT 1 FROM temp.sync_quiet)";

} // namespace

void TSyncJournal::Attach()
{
    // AUTOINCREMENT keeps seq rising even after Done deletes the newest rows, so a later note
    // never reuses a seq.
    FConnection.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS main.sync_journal(seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER NOT NULL, what TEXT NOT NULL);"
        "CREATE TEMP TABLE IF NOT EXISTS sync_quiet(x);"));
    QString sql = QStringLiteral(
                      "CREATE TEMP TRIGGER IF NOT EXISTS sync_note_new AFTER INSERT ON main.items WHEN %1 "
                      "BEGIN INSERT INTO main.sync_journal(id, what) VALUES(NEW.id, 'new'); END;"
                      "CREATE TEMP TRIGGER IF NOT EXISTS sync_note_delete AFTER DELETE ON main.items WHEN %1 "
                      "BEGIN INSERT INTO main.sync_journal(id, what) VALUES(OLD.id, 'delete'); END;")
                      .arg(QLatin1String(Unquiet));
    // UPDATE OF fires only for statements that name those columns, and WHEN also requires a real
    // difference. One statement that changes both title and pinned adds two notes.
    for (const TTrigger &t : UpdateTriggers)
        sql += QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %2 ON main.items WHEN (%3) AND %4 "
                              "BEGIN INSERT INTO main.sync_journal(id, what) VALUES(NEW.id, '%5'); END;")
                   .arg(QLatin1String(t.name), QLatin1String(t.columns), QLatin1String(t.changed), QLatin1String(Unquiet),
                        QLatin1String(t.what));
    FConnection.exec(sql);
}

void TSyncJournal::Detach()
{
    // Only the triggers go; main.sync_journal and any pending notes stay.
    QString sql = QStringLiteral("DROP TRIGGER IF EXISTS temp.sync_note_new; DROP TRIGGER IF EXISTS temp.sync_note_delete;");
    for (const TTrigger &t : UpdateTriggers)
        sql += QStringLiteral("DROP TRIGGER IF EXISTS temp.%1;").arg(QLatin1String(t.name));
    FConnection.exec(sql);
}

bool TSyncJournal::Attached() const
{
    // The insert trigger alone stands for the whole set.
    return QueryScalar(FConnection,
                       QStringLiteral("SELECT count(*) FROM temp.sqlite_master WHERE type='trigger' AND name='sync_note_new'"))
        > 0;
}

TSyncJournal::TQuiet::TQuiet(TSyncJournal &Journal) : FJournal(Journal)
{
    // Only the outermost TQuiet inserts the row, and only the last one's destruction deletes it,
    // so nested guards keep the journal silent until all have ended.
    if (FJournal.FQuietDepth++ == 0)
        FJournal.FConnection.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_quiet(x); INSERT INTO temp.sync_quiet VALUES(1)"));
}

TSyncJournal::TQuiet::~TQuiet()
{
    // A destructor must not throw, so a failure of the delete is ignored.
    if (--FJournal.FQuietDepth == 0) {
        try {
            FJournal.FConnection.exec(QStringLiteral("DELETE FROM temp.sync_quiet"));
        } catch (...) {
        }
    }
}

QVector<TSyncJournal::TEntry> TSyncJournal::Pending(int Limit) const
{
    QVector<TEntry> entries;
    TSqliteQuery q(FConnection, QStringLiteral("SELECT seq, id, what FROM main.sync_journal ORDER BY seq LIMIT :n"));
    for (q.bindInt64(":n", Limit).open(); !q.eof(); q.next())
        entries.append({q.field("seq").asInt64(), q.field("id").asInt64(), q.field("what").asText()});
    return entries;
}

void TSyncJournal::NoteClear()
{
    // Id 0 marks the clearing. The insert is direct, so TQuiet does not hold it back.
    FConnection.exec(QStringLiteral("INSERT INTO main.sync_journal(id, what) VALUES(0, 'clear')"));
}

void TSyncJournal::Done(qint64 Seq)
{
    // Deletes every note with seq at most Seq, so passing the last seq Pending returned removes
    // that batch and anything older.
    TSqliteQuery(FConnection, QStringLiteral("DELETE FROM main.sync_journal WHERE seq <= :s")).bindInt64(":s", Seq).exec();
}
