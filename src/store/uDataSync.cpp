/*
 * Writes clips into the items table and groups such writes into batches. Each writer stops the
 * running conversion, reads the connection's change count before and after its statement so that
 * Note gets both counts, and then lets search, purge, scrub and compaction catch up as the change
 * needs. A batch is one immediate transaction run with synchronous=NORMAL: EndBatch commits it,
 * puts FULL back, can force a durable header write, and then runs each step whose flag was raised
 * during the batch. AbortBatch rolls back and drops those flags unrun.
 */
#include "uData.h"

#include "uClipboardUtils.h"

#include <utility>

namespace {

// Binds the ten content columns that the insert and the update share. An empty blob goes in as
// NULL, while an empty text goes in as an empty text, so a clip's missing image and its empty text
// stay apart.
void BindContent(TSqliteQuery &q, const TdmData::TClipValues &v)
{
    q.bindInt64(":kind", v.Kind)
        .bindText(":text", v.Text)
        .bindText(":html", v.Html)
        .bindText(":rtf", v.Rtf)
        .bindText(":files", v.Files)
        .bindBlobOrNull(":html_raw", v.HtmlRaw)
        .bindBlobOrNull(":rtf_raw", v.RtfRaw)
        .bindBlobOrNull(":image", v.Image)
        .bindBlobOrNull(":image_raw", v.ImageRaw)
        .bindText(":image_raw_format", v.ImageRawFormat);
}

} // namespace

qint64 TdmData::AddClipAs(const TClipValues &AValues, bool APinned, qint64 ASortIndex, const QString &ATitle,
                          qint32 AModifiers, qint32 AVirtualKey, const QString &AHotkeyText)
{
    TSqliteQuery q(FDConnection,
                   QStringLiteral("INSERT INTO items(kind, text, html, html_raw, rtf, rtf_raw, files, image, image_raw, "
                                  "image_raw_format, created_at, pinned, sort_index, title, hotkey_mods, hotkey_vk, "
                                  "hotkey_text) VALUES(:kind, :text, :html, :html_raw, :rtf, :rtf_raw, :files, :image, "
                                  ":image_raw, :image_raw_format, :created_at, :pinned, :sort_index, :title, :mods, :vk, "
                                  ":hotkey)"));
    BindContent(q, AValues);
    // The creation time comes from the values, so a clip keeps the time it was first taken and not
    // the time of this insert.
    q.bindText(":created_at", AValues.CreatedAt).bindInt64(":pinned", APinned ? 1 : 0).bindInt64(":sort_index", ASortIndex);
    // An empty title is stored as NULL rather than as an empty text.
    if (ATitle.isEmpty())
        q.bindNull(":title");
    else
        q.bindText(":title", ATitle);
    // A hotkey needs both a modifier and a key: if either is zero, all three hotkey columns are
    // NULL and any hotkey text is dropped.
    if (AModifiers == 0 || AVirtualKey == 0)
        q.bindNull(":mods").bindNull(":vk").bindNull(":hotkey");
    else
        q.bindInt64(":mods", AModifiers).bindInt64(":vk", AVirtualKey).bindText(":hotkey", AHotkeyText);
    StopConversion();
    const qint64 before = FDConnection.totalChanges();
    q.exec();
    // Read straight after the insert, before any other insert on this connection could replace the
    // row id.
    const qint64 id = FDConnection.lastInsertRowId();
    Note(TChangeNote::Inserted, id, before, FDConnection.totalChanges(), APinned ? 0 : 1);
    UpdateSearch();
    return id;
}

void TdmData::SetClipContent(qint64 AId, const TClipValues &AValues)
{
    StopConversion();
    TSqliteQuery q(FDConnection,
                   QStringLiteral("UPDATE items SET kind=:kind, text=:text, html=:html, html_raw=:html_raw, rtf=:rtf, "
                                  "rtf_raw=:rtf_raw, files=:files, image=:image, image_raw=:image_raw, "
                                  "image_raw_format=:image_raw_format WHERE id=:id"));
    // The old content's bytes stay in freed pages and in the log, so the purge, the scrub and the
    // compaction follow the update; inside a batch the scrub only raises FBatchScrub.
    BindContent(q, AValues);
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(":id", AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
    UpdateSearch();
    PurgeDeletedFromSearch();
    ScrubDeletedContent();
    ScheduleCompaction();
}

// Only the order changes, so neither the search index nor the scrub is touched.
void TdmData::SetSortIndex(qint64 AId, qint64 ASortIndex)
{
    StopConversion();
    TSqliteQuery q(FDConnection, QStringLiteral("UPDATE items SET sort_index=? WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(1, ASortIndex).bindInt64(2, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
}

void TdmData::BeginBatch()
{
    // There is no nesting count: a second call does nothing, and the first EndBatch ends the whole
    // batch.
    if (FBatch)
        return;
    StopConversion();
    // The batch's commit waits for no disk; EndBatch makes it durable when
    // asked (the log's sync then takes everything before it along).
    FDConnection.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    try {
        FDConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (...) {
        FDConnection.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        throw;
    }
    FBatch = true;
}

void TdmData::EndBatch(bool Durable)
{
    if (!FBatch)
        return;
    // If the commit throws, FBatch stays set and synchronous stays NORMAL, so AbortBatch can still
    // roll back and restore FULL.
    FDConnection.exec(QStringLiteral("COMMIT"));
    FBatch = false;
    FDConnection.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // A write of the file's header, committed in full: the log is synced
    // to the disk, with every commit before it.
    if (Durable)
        FDConnection.exec(QStringLiteral("PRAGMA user_version=%1")
                              .arg(QueryScalar(FDConnection, QStringLiteral("PRAGMA user_version"))));
    // std::exchange clears each flag before its step runs, so a step that throws is not run a
    // second time by a later EndBatch.
    if (std::exchange(FBatchSearch, false))
        CatchUpSearch();
    if (std::exchange(FBatchPurge, false))
        PurgeDeletedFromSearch();
    if (std::exchange(FBatchScrub, false))
        ScrubDeletedContent();
}

void TdmData::AbortBatch() noexcept
{
    if (!FBatch)
        return;
    FDConnection.rollback();
    FBatch = false;
    // Nothing the batch put off runs: the rolled-back rows no longer exist.
    FBatchSearch = FBatchPurge = FBatchScrub = false;
    // Being noexcept, this swallows any failure to restore FULL.
    try {
        FDConnection.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    } catch (...) {
    }
}
