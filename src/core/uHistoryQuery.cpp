#include "uHistoryQuery.h"

#include "uClipListModel.h"
#include "uData.h"
#include "uSqlite.h"

#include "platform/cf_html.h"

#include <QBuffer>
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
        return QStringLiteral("text");
    }
}

const char *const ListingColumns = "SELECT kind, pinned, created_at, hotkey_text, "
                                   "length(text) > 0, length(html_raw) > 0, length(rtf_raw) > 0, "
                                   "length(image) > 0, length(files) > 0 FROM items WHERE id=:id";

} // namespace

QVector<TClipListing> ListClips(TdmData &Data, const QString &Filter, qint64 Limit)
{
    TClipListModel model(Data);
    model.Refresh(Filter);
    const qsizetype wanted = Limit < 0 ? std::numeric_limits<qsizetype>::max() : qsizetype(Limit);
    model.FinishFilter(wanted);
    QVector<TClipListing> out;
    TSqliteQuery q(Data.FDConnection, QString::fromLatin1(ListingColumns));
    for (int row = 0; row < model.rowCount() && out.size() < wanted; ++row) {
        const TClipListModel::TRow r = model.Row(row);
        q.reset();
        q.bindInt64(":id", r.Id).open();
        if (q.eof())
            continue; // gone since the list was read
        TClipListing c;
        c.Id = r.Id;
        c.Caption = r.Caption;
        c.Kind = KindName(q.field(0).asInt64());
        c.Pinned = q.field(1).asInt64() != 0;
        c.CreatedAt = QDateTime::fromString(q.field(2).asText(), Qt::ISODate);
        c.Hotkey = q.field(3).asText();
        const char *forms[] = {"text", "html", "rtf", "image", "files"};
        for (int i = 0; i < 5; ++i)
            if (q.field(4 + i).asInt64() != 0)
                c.Formats.append(QString::fromLatin1(forms[i]));
        out.append(c);
    }
    return out;
}

TClipContent ClipContent(TdmData &Data, qint64 Id, const QString &Form)
{
    TClipContent content;
    TSqliteQuery q(Data.FDConnection, QStringLiteral("SELECT kind, text, html_raw, rtf_raw, image, files FROM items "
                                                     "WHERE id=:id"));
    q.bindInt64(":id", Id).open();
    if (q.eof())
        return content;
    content.Found = true;
    content.Form = Form.isEmpty() ? KindName(q.field(0).asInt64()) : Form;
    QByteArray bytes;
    if (content.Form == QLatin1String("text"))
        bytes = q.field(1).asText().toUtf8();
    else if (content.Form == QLatin1String("html"))
        bytes = platform::cfHtmlMarkup(q.field(2).asBytes());
    else if (content.Form == QLatin1String("rtf"))
        bytes = q.field(3).asBytes();
    else if (content.Form == QLatin1String("image"))
        bytes = q.field(4).asBytes();
    else if (content.Form == QLatin1String("files"))
        bytes = SplitNonEmptyLines(q.field(5).asText()).join(QLatin1Char('\n')).toUtf8() + '\n';
    if (!bytes.isEmpty() && bytes != "\n")
        content.Bytes = bytes;
    return content;
}

std::optional<TCapturedClip> ClipFromBytes(const QByteArray &Bytes, const QString &Form, QString *Problem)
{
    const auto refuse = [&](const QString &Why) {
        if (Problem)
            *Problem = Why;
        return std::nullopt;
    };
    if (Bytes.isEmpty())
        return refuse(QStringLiteral("nothing to add: the input is empty"));
    TCapturedClip clip;
    const QString form = Form.isEmpty() ? QStringLiteral("text") : Form;
    if (form == QLatin1String("image")) {
        const QImage image = QImage::fromData(Bytes);
        if (image.isNull())
            return refuse(QStringLiteral("the input is not an image"));
        clip.PngBytes = BitmapToPngBytes(image);
        clip.ImageRawBytes = clip.PngBytes;
        clip.ImageRawFormat = QStringLiteral("PNG");
        clip.HasImage = !clip.PngBytes.isEmpty();
    } else if (form == QLatin1String("rtf")) {
        if (!Bytes.startsWith("{\\rtf"))
            return refuse(QStringLiteral("the input is not RTF: it does not begin with {\\rtf"));
        clip.RtfBytes = Bytes;
        clip.Rtf = BytesToSafeText(Bytes);
        clip.HasRtf = true;
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(Bytes);
        if (utf8.hasError() || text.contains(QChar(0)))
            return refuse(QStringLiteral("the input is not UTF-8 text (for a picture, use --format image)"));
        if (form == QLatin1String("html")) {
            clip.HtmlBytes = platform::buildCfHtml(Bytes);
            clip.Html = BytesToSafeText(clip.HtmlBytes);
            clip.HasHtml = true;
        } else if (form == QLatin1String("text")) {
            clip.Text = text;
            clip.HasText = true;
        } else {
            return refuse(QStringLiteral("clips cannot be added as %1").arg(form));
        }
    }
    clip.Kind = ClipKindOf(clip);
    return clip;
}
