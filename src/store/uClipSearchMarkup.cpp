#include "uClipSearch.h"

#include "uSqlite.h"

// The words of clips whose text comes from their markup, kept beside the
// clips by the index: reading the markup again for every caption painted
// and every clip a filter reads would cost a reading of the HTML or RTF
// each time.

QString TClipSearch::KeepMarkupText(qint64 Id)
{
    TSqliteQuery &kept = Statement(7, "SELECT text FROM clip_markup_text WHERE id=?");
    kept.bindInt64(1, Id).open();
    if (!kept.eof()) {
        const QString text = kept.field(0).asText();
        kept.reset();
        return text;
    }
    kept.reset();
    TSqliteQuery &raw = Statement(8, "SELECT html_raw, rtf_raw FROM items WHERE id=?");
    raw.bindInt64(1, Id).open();
    const TMarkupText made = raw.eof() ? TMarkupText() : ClipMarkupText(raw.field(0).asBytes(), raw.field(1).asBytes());
    raw.reset();
    TSqliteQuery &keep = Statement(9, "INSERT INTO clip_markup_text(id, text, whole) VALUES(?, ?, ?)");
    keep.bindInt64(1, Id).bindText(2, made.Text).bindInt64(3, made.Whole ? 1 : 0).exec();
    return made.Text;
}

TMarkupText ReadClipMarkupText(TSqliteConnection &Connection, qint64 Id, qsizetype Enough)
{
    // A file the index was never made in (an earlier version's, opened only
    // for reading) has no words kept.
    if (QueryScalar(Connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                               "name='clip_markup_text'"))
        > 0) {
        // What is asked for, not a long text whole.
        TSqliteQuery kept(Connection, Enough > 0 ? QStringLiteral("SELECT substr(text, 1, ?2), whole, length(text) > ?2 "
                                                                  "FROM clip_markup_text WHERE id=?1")
                                                 : QStringLiteral("SELECT text, whole, 0 FROM clip_markup_text WHERE id=?1"));
        kept.bindInt64(1, Id);
        if (Enough > 0)
            kept.bindInt64(2, Enough);
        kept.open();
        if (!kept.eof())
            return {kept.field(0).asText(), kept.field(1).asInt64() != 0 && kept.field(2).asInt64() == 0};
    }
    TSqliteQuery raw(Connection, QStringLiteral("SELECT html_raw, rtf_raw FROM items WHERE id=?"));
    raw.bindInt64(1, Id).open();
    if (raw.eof())
        return {};
    return ClipMarkupText(raw.field(0).asBytes(), raw.field(1).asBytes(), Enough);
}
