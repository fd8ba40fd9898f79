/*
 * Answers the command line about the history. ListClips and ForEachListedClip run a TClipListModel
 * over the filter to get the list's order of ids, read the columns of each batch of ids in one
 * statement and give the clips in that order. ClipContent gives one stored form of a clip as
 * bytes; ClipFromBytes turns bytes given in a named form into a captured clip, refusing input that
 * is not of that form.
 */
#include "uHistoryQuery.h"

#include "uClipListModel.h"
#include "uClipListModel_p.h"
#include "uData.h"
#include "uMarkupText.h"
#include "uSqlite.h"

#include "platform/cf_html.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QStringDecoder>

namespace {

QString KindName(qint64 Kind)
{
    switch (Kind) {
    case ckHtml:
        return QStringLiteral("html");
    case ckImage:
        return QStringLiteral("image");
    case ckRtf:
        return QStringLiteral("rtf");
    case ckFiles:
        return QStringLiteral("files");
    default:
        // Any kind not named above is listed as text.
        return QStringLiteral("text");
    }
}

// The clips read at once for a listing.
constexpr qsizetype ListingBatch = 512;

} // namespace

QVector<TClipListing> ListClips(TdmData &Data, const QString &Filter, qint64 Limit)
{
    QVector<TClipListing> out;
    ForEachListedClip(Data, Filter, Limit, [&](const TClipListing &Clip) { out.append(Clip); });
    return out;
}

void ForEachListedClip(TdmData &Data, const QString &Filter, qint64 Limit,
                       const std::function<void(const TClipListing &)> &Each)
{
    TClipListModel model(Data);
    model.Refresh(Filter);
    // A negative Limit means every row; Limit 0 gives none.
    const qsizetype wanted = Limit < 0 ? std::numeric_limits<qsizetype>::max() : qsizetype(Limit);
    model.FinishFilter(wanted);
    const qsizetype rows = qMin<qsizetype>(model.rowCount(), wanted);
    QVector<qint64> ids;
    QHash<qint64, TClipListing> read;
    // Batches of ListingBatch ids: 1200 rows are read as rows 0 to 511, 512 to 1023 and 1024 to
    // 1199.
    for (qsizetype from = 0; from < rows; from += ListingBatch) {
        ids.clear();
        for (qsizetype row = from; row < qMin(rows, from + ListingBatch); ++row)
            ids.append(model.IdAt(int(row)));
        read.clear();
        TSqliteQuery q(Data.FDConnection,
                       QStringLiteral("SELECT id, %1, hotkey_text, created_at, length(text) > 0, length(html_raw) > 0, "
                                      "length(rtf_raw) > 0, length(image) > 0, length(files) > 0 FROM items WHERE id IN (%2)")
                           .arg(QLatin1String(CaptionColumns), cliplist::IdList(ids, 0, ids.size())));
        // CaptionColumns fills fields 1 to 7 (kind read at 1, pinned at 7), so hotkey_text is
        // field 8, created_at 9, and the five length tests 10 to 14 in the order of forms.
        for (q.open(); !q.eof(); q.next()) {
            TClipListing c;
            c.Id = q.field(0).asInt64();
            c.Caption = CaptionOfRow(Data, c.Id, q, 1);
            c.Kind = KindName(q.field(1).asInt64());
            c.Pinned = q.field(7).asInt64() != 0;
            c.Hotkey = q.field(8).asText();
            c.CreatedAt = QDateTime::fromString(q.field(9).asText(), Qt::ISODate);
            const char *forms[] = {"text", "html", "rtf", "image", "files"};
            for (int i = 0; i < 5; ++i)
                if (q.field(10 + i).asInt64() != 0)
                    c.Formats.append(QString::fromLatin1(forms[i]));
            read.insert(c.Id, c);
        }
        // In the list's order; a clip gone since the order was read is left out.
        for (qint64 id : ids)
            if (const auto it = read.constFind(id); it != read.cend())
                Each(*it);
    }
}

TClipContent ClipContent(TdmData &Data, qint64 Id, const QString &Form)
{
    TClipContent content;
    TSqliteQuery q(Data.FDConnection, QStringLiteral("SELECT kind, text, html_raw, rtf_raw, image, files, html, rtf "
                                                     "FROM items WHERE id=:id"));
    q.bindInt64(":id", Id).open();
    if (q.eof())
        return content;
    content.Found = true;
    // An empty Form asks for the clip's own kind.
    content.Form = Form.isEmpty() ? KindName(q.field(0).asInt64()) : Form;
    QByteArray bytes;
    // A form not named here leaves Found true with no bytes.
    if (content.Form == QLatin1String("text")) {
        bytes = q.field(1).asText().toUtf8();
        // A clip copied as markup alone gives the words of its markup.
        if (TakesTextFromMarkup(q.field(1).asTextView(), q.field(6).asTextView(), q.field(7).asTextView()))
            bytes = Data.MarkupText(Id).Text.toUtf8();
    }
    else if (content.Form == QLatin1String("html"))
        bytes = platform::cfHtmlMarkup(q.field(2).asBytes());
    else if (content.Form == QLatin1String("rtf"))
        bytes = q.field(3).asBytes();
    else if (content.Form == QLatin1String("image"))
        bytes = q.field(4).asBytes();
    else if (content.Form == QLatin1String("files")) {
        // The paths go back one to a line, each ending in a newline.
        const QStringList paths = SplitNonEmptyLines(q.field(5).asText());
        if (!paths.isEmpty())
            bytes = paths.join(QLatin1Char('\n')).toUtf8() + '\n';
    }
    // Empty bytes leave Bytes as the struct has it.
    if (!bytes.isEmpty())
        content.Bytes = bytes;
    return content;
}

std::optional<TCapturedClip> ClipFromBytes(const QByteArray &Bytes, const QString &Form, QString *Problem)
{
    const auto refuse = [&](const QString &Why) {
        // Problem may be null; the reason is then dropped.
        if (Problem)
            *Problem = Why;
        return std::nullopt;
    };
    if (Bytes.isEmpty())
        return refuse(QStringLiteral("nothing to add: the input is empty"));
    TCapturedClip clip;
    const QString form = Form.isEmpty() ? QStringLiteral("text") : Form;
    if (form == QLatin1String("image")) {
        // Any image Qt can read is taken and stored as PNG, which also serves as the raw image.
        const QImage image = QImage::fromData(Bytes);
        if (image.isNull())
            return refuse(QStringLiteral("the input is not an image"));
        clip.PngBytes = BitmapToPngBytes(image);
        clip.ImageRawBytes = clip.PngBytes;
        clip.ImageRawFormat = QStringLiteral("PNG");
        clip.HasImage = !clip.PngBytes.isEmpty();
    } else if (form == QLatin1String("rtf")) {
        // Only the start is checked; the rest is stored as given.
        if (!Bytes.startsWith("{\\rtf"))
            return refuse(QStringLiteral("the input is not RTF: it does not begin with {\\rtf"));
        clip.RtfBytes = Bytes;
        clip.Rtf = BytesToSafeText(Bytes);
        clip.HasRtf = true;
    } else {
        // Stateless, so an input that ends inside a character is an error rather than held for
        // more.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(Bytes);
        // A NUL character is refused along with text that is not valid UTF-8.
        if (utf8.hasError() || text.contains(QChar(0)))
            return refuse(QStringLiteral("the input is not UTF-8 text (for a picture, use --format image)"));
        if (form == QLatin1String("html")) {
            // The markup is wrapped in the clipboard's HTML format before it is stored.
            clip.HtmlBytes = platform::buildCfHtml(Bytes);
            clip.Html = BytesToSafeText(clip.HtmlBytes);
            clip.HasHtml = true;
            // With its text, as a browser's copy comes: the list captions it
            // by its words, and a plain-text field can take it.
            clip.Text = HtmlPlainText(text).Text;
            // HasText only when the markup has words.
            clip.HasText = !clip.Text.isEmpty();
        } else if (form == QLatin1String("text")) {
            clip.Text = text;
            clip.HasText = true;
        } else {
            return refuse(QStringLiteral("clips cannot be added as %1").arg(form));
        }
    }
    // The kind follows from the forms set above.
    clip.Kind = ClipKindOf(clip);
    return clip;
}
