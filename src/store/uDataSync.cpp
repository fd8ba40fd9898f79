#include "uData.h"

#include "uClipboardUtils.h"

namespace {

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

qint64 TdmData::AddClipAs(const TClipValues &AValues, bool APinned, qint64 ASortIndex)
{
    TSqliteQuery q(FDConnection,
                   QStringLiteral("INSERT INTO items(kind, text, html, html_raw, rtf, rtf_raw, files, image, image_raw, "
                                  "image_raw_format, created_at, pinned, sort_index) VALUES(:kind, :text, :html, "
                                  ":html_raw, :rtf, :rtf_raw, :files, :image, :image_raw, :image_raw_format, "
                                  ":created_at, :pinned, :sort_index)"));
    BindContent(q, AValues);
    q.bindText(":created_at", AValues.CreatedAt).bindInt64(":pinned", APinned ? 1 : 0).bindInt64(":sort_index", ASortIndex);
    StopConversion();
    const qint64 before = FDConnection.totalChanges();
    q.exec();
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
    BindContent(q, AValues);
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(":id", AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
    UpdateSearch();
    PurgeDeletedFromSearch();
    ScrubDeletedContent();
    ScheduleCompaction();
}

void TdmData::SetSortIndex(qint64 AId, qint64 ASortIndex)
{
    StopConversion();
    TSqliteQuery q(FDConnection, QStringLiteral("UPDATE items SET sort_index=? WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(1, ASortIndex).bindInt64(2, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
}
