/*
 * Writes and reads sync segment files, each made of a header line, one compact JSON line per
 * record and a closing line holding the record count and the SHA-256 hex digest of every byte
 * before it. EncodeSyncSegment builds those lines through EncodeSyncRecord and ContentObject.
 * DecodeSyncSegment checks in a set order: the final newline and the digest first, then the header
 * and its format version, then each record through ReadRecord and ReadContent. Those two read
 * every field through TFields, which turns any value out of type or range into an error. Failures
 * raise TSyncFileError: Incomplete for a file cut short or whose digest does not match, Newer for
 * a later format, and Damaged for everything else.
 */
#include "uSyncFile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

const QString Magic = QStringLiteral("stashwell-sync");

// 64-bit counts travel as decimal text, because a JSON number is a double and cannot hold every
// integer above 2^53 exactly.
QString Number(quint64 n)
{
    return QString::number(n);
}

QJsonObject ContentObject(const TSyncContent &c)
{
    // The kind is always written; every other field is left out when empty, so an empty value and
    // an absent one read back the same way, as empty.
    QJsonObject o{{QStringLiteral("kind"), c.Kind}};
    const auto text = [&o](const char *key, const QString &v) {
        if (!v.isEmpty())
            o.insert(QLatin1String(key), v);
    };
    const auto bytes = [&o](const char *key, const QByteArray &v) {
        if (!v.isEmpty())
            o.insert(QLatin1String(key), QString::fromLatin1(v.toBase64()));
    };
    text("text", c.Text);
    text("html", c.Html);
    text("rtf", c.Rtf);
    text("files", c.Files);
    text("image_raw_format", c.ImageRawFormat);
    text("created", c.CreatedAt);
    bytes("html_raw", c.HtmlRaw);
    bytes("rtf_raw", c.RtfRaw);
    bytes("image", c.Image);
    bytes("image_raw", c.ImageRaw);
    return o;
}

[[noreturn]] void Damaged(const QString &why)
{
    throw TSyncFileError(TSyncFileError::Damaged, why);
}

// The readers of fields: each refuses what this program never writes.
class TFields {
public:
    explicit TFields(const QJsonObject &o, const char *what) : FObject(o), FWhat(what) {}

    bool has(const char *key) const { return FObject.contains(QLatin1String(key)); }
    QJsonValue value(const char *key) const { return FObject.value(QLatin1String(key)); }

    // An optional key that is absent reads as empty, but one that is present and not a string
    // fails; maxChars counts UTF-16 code units.
    QString text(const char *key, qsizetype maxChars, bool required = false) const
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() && !required)
            return {};
        if (!v.isString())
            fail(key, "is not a text");
        const QString s = v.toString();
        if (s.size() > maxChars)
            fail(key, "is too long");
        return s;
    }
    quint64 count(const char *key, quint64 max = syncstamp::Max) const
    {
        // The pattern refuses a sign, leading zeros, spaces and more than 19 digits, so "007"
        // fails and "0" passes; 19 digits always fit in 64 bits, and max then bounds the value.
        static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,18})$"));
        const QString s = text(key, 20, true);
        bool ok = false;
        const quint64 n = s.toULongLong(&ok);
        if (!digits.match(s).hasMatch() || !ok || n > max)
            fail(key, "is not a count");
        return n;
    }
    qint64 signedNumber(const char *key) const
    {
        // Nineteen digits can exceed the signed 64-bit range: "9999999999999999999" matches the
        // pattern but toLongLong reports failure, and the number is refused.
        static const QRegularExpression digits(QStringLiteral("^-?(0|[1-9][0-9]{0,18})$"));
        const QString s = text(key, 20, true);
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!digits.match(s).hasMatch() || !ok)
            fail(key, "is not a number");
        return n;
    }
    int integer(const char *key, int min, int max) const
    {
        const QJsonValue v = value(key);
        // A value that is not a number gets -1e300, which lies outside any range; 3.0 passes and
        // 2.5 fails the whole-number test.
        const double d = v.toDouble(-1e300);
        // The range first: a huge number converted to an integer is undefined.
        if (!v.isDouble() || !(d >= min && d <= max) || d != std::floor(d))
            fail(key, "is not a small whole number");
        return int(d);
    }
    QByteArray bytes(const char *key) const
    {
        // Absent reads as empty and decodes to empty bytes; toLatin1 turns characters outside
        // Latin-1 into '?', which the aborting decode refuses.
        const QString s = text(key, MaxSyncRecordBytes);
        const auto decoded = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(key, "is not Base64");
        return *decoded;
    }
    [[noreturn]] void fail(const char *key, const char *why) const
    {
        // For example, FWhat "content", key "kind" and why "is not a small whole number" give:
        // content's "kind" is not a small whole number.
        Damaged(QStringLiteral("%1's \"%2\" %3").arg(QLatin1String(FWhat), QLatin1String(key), QLatin1String(why)));
    }

private:
    QJsonObject FObject;
    const char *FWhat;
};

TSyncContent ReadContent(const QJsonObject &o)
{
    const TFields f(o, "content");
    TSyncContent c;
    // The kind is the only content field that must be present; the rest may be left out and read
    // as empty.
    c.Kind = f.integer("kind", 1, 5);
    c.Text = f.text("text", MaxSyncTextChars);
    c.Html = f.text("html", MaxSyncTextChars);
    c.Rtf = f.text("rtf", MaxSyncTextChars);
    c.Files = f.text("files", MaxSyncTextChars);
    c.ImageRawFormat = f.text("image_raw_format", 255);
    c.CreatedAt = f.text("created", 64);
    c.HtmlRaw = f.bytes("html_raw");
    c.RtfRaw = f.bytes("rtf_raw");
    c.Image = f.bytes("image");
    c.ImageRaw = f.bytes("image_raw");
    return c;
}

TSyncRecord ReadRecord(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        Damaged(QStringLiteral("a record is not a JSON object"));
    const QJsonObject o = doc.object();
    const TFields f(o, "a record");
    TSyncRecord r;
    const QString op = f.text("op", 8, true);
    if (op == QLatin1String("set"))
        r.Op = TSyncRecord::Set;
    else if (op == QLatin1String("delete"))
        r.Op = TSyncRecord::Delete;
    else if (op == QLatin1String("clear"))
        r.Op = TSyncRecord::Clear;
    else
        f.fail("op", "is not set, delete or clear");
    r.Category = f.text("cat", MaxSyncCategoryChars, true);
    if (!IsSyncCategoryName(r.Category))
        f.fail("cat", "is not a category's name");
    r.Stamp = f.count("t");
    // Set and delete records must name a clip, and a clear record must not carry one, which
    // matches what EncodeSyncRecord writes.
    if (r.Op != TSyncRecord::Clear) {
        r.Clip = f.text("clip", 90, true);
        if (!ParseSyncClipId(r.Clip))
            f.fail("clip", "is not a clip's id");
    } else if (f.has("clip")) {
        f.fail("clip", "belongs to no clearing");
    }
    if (r.Op == TSyncRecord::Set) {
        if (f.has("content")) {
            if (!f.value("content").isObject())
                f.fail("content", "is not an object");
            r.Content = ReadContent(f.value("content").toObject());
        }
        if (f.has("title"))
            r.Title = f.text("title", MaxSyncTitleChars, true);
        if (f.has("pinned")) {
            if (!f.value("pinned").isBool())
                f.fail("pinned", "is not true or false");
            r.Pinned = f.value("pinned").toBool();
        }
        if (f.has("order"))
            r.Order = f.signedNumber("order");
        if (f.has("hotkey")) {
            if (!f.value("hotkey").isObject())
                f.fail("hotkey", "is not an object");
            const TFields h(f.value("hotkey").toObject(), "hotkey");
            // The hotkey's mods must be within 0..0xFFFF and vk within 0..0xFF; its text is
            // optional, at most 256 characters.
            r.Hotkey = TSyncHotkey{h.integer("mods", 0, 0xFFFF), h.integer("vk", 0, 0xFF), h.text("text", 256)};
        }
        // A set record has to carry at least one of the five optional fields.
        if (!r.Content && !r.Title && !r.Pinned && !r.Order && !r.Hotkey)
            Damaged(QStringLiteral("a record sets nothing"));
    }
    if (r.Op == TSyncRecord::Clear) {
        if (!f.value("upto").isObject())
            f.fail("upto", "is not an object");
        const QJsonObject upto = f.value("upto").toObject();
        // The number of devices is checked before any key is read, so an oversized map is refused
        // without reading its entries.
        if (upto.size() > MaxSyncUptoDevices)
            f.fail("upto", "names too many devices");
        const TFields u(upto, "upto");
        for (auto it = upto.begin(); it != upto.end(); ++it) {
            if (!IsSyncDeviceName(it.key()))
                f.fail("upto", "names no device");
            // Each device's value must be a count written as decimal text, the way
            // EncodeSyncRecord writes it.
            r.Upto.insert(it.key(), u.count(it.key().toUtf8().constData()));
        }
    }
    return r;
}

} // namespace

bool IsSyncCategoryName(const QString &Name)
{
    // Refuses an empty or overlong name, white space at either end, "." and "..", and below any
    // control character or either slash.
    if (Name.isEmpty() || Name.size() > MaxSyncCategoryChars || Name != Name.trimmed() || Name == QLatin1String(".")
        || Name == QLatin1String(".."))
        return false;
    for (const QChar c : Name)
        if (c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    return true;
}

QByteArray EncodeSyncRecord(const TSyncRecord &r)
{
    // Any op that is not Set or Delete is written as "clear".
    QJsonObject o{{QStringLiteral("op"), r.Op == TSyncRecord::Set      ? QStringLiteral("set")
                                         : r.Op == TSyncRecord::Delete ? QStringLiteral("delete")
                                                                       : QStringLiteral("clear")},
                  {QStringLiteral("cat"), r.Category},
                  {QStringLiteral("t"), Number(r.Stamp)}};
    if (r.Op != TSyncRecord::Clear)
        o.insert(QStringLiteral("clip"), r.Clip);
    if (r.Content)
        o.insert(QStringLiteral("content"), ContentObject(*r.Content));
    if (r.Title)
        o.insert(QStringLiteral("title"), *r.Title);
    if (r.Pinned)
        o.insert(QStringLiteral("pinned"), *r.Pinned);
    if (r.Order)
        o.insert(QStringLiteral("order"), QString::number(*r.Order));
    if (r.Hotkey)
        o.insert(QStringLiteral("hotkey"), QJsonObject{{QStringLiteral("mods"), r.Hotkey->Modifiers},
                                                       {QStringLiteral("vk"), r.Hotkey->VirtualKey},
                                                       {QStringLiteral("text"), r.Hotkey->Text}});
    if (r.Op == TSyncRecord::Clear) {
        QJsonObject upto;
        for (auto it = r.Upto.cbegin(); it != r.Upto.cend(); ++it)
            upto.insert(it.key(), Number(it.value()));
        o.insert(QStringLiteral("upto"), upto);
    }
    // Compact JSON has no line breaks and escapes any newline inside a string, so each record
    // takes exactly one line of the file.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray EncodeSyncSegment(const TSyncSegment &s)
{
    // The header's version sits under the magic key as a JSON number, which the decoder demands
    // before it reads anything else.
    QByteArray out = QJsonDocument(QJsonObject{{Magic, SyncFormatVersion},
                                               {QStringLiteral("device"), s.Device},
                                               {QStringLiteral("instance"), s.Instance},
                                               {QStringLiteral("segment"), Number(s.Segment)},
                                               {QStringLiteral("written"), QString::number(s.WrittenMs)}})
                         .toJson(QJsonDocument::Compact)
        + '\n';
    for (const TSyncRecord &r : s.Records)
        out += EncodeSyncRecord(r) + '\n';
    // The digest covers the header and every record line with its newline, but not the closing
    // line that holds it.
    const QByteArray digest = QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex();
    out += QJsonDocument(QJsonObject{{QStringLiteral("end"), int(s.Records.size())},
                                     {QStringLiteral("sha256"), QString::fromLatin1(digest)}})
               .toJson(QJsonDocument::Compact)
        + '\n';
    return out;
}

TSyncSegment DecodeSyncSegment(const QByteArray &Bytes)
{
    if (Bytes.size() > MaxSyncSegmentBytes)
        Damaged(QStringLiteral("the file is larger than any this program writes"));
    // A missing final newline means the writing stopped partway, so this is Incomplete rather than
    // Damaged.
    if (!Bytes.endsWith('\n'))
        throw TSyncFileError(TSyncFileError::Incomplete, QStringLiteral("the file ends in the middle of a line"));
    // The last line holds the count and the digest of everything before it.
    const qsizetype lastStart = Bytes.lastIndexOf('\n', Bytes.size() - 2) + 1;
    const QByteArray body = Bytes.left(lastStart);
    QJsonParseError error;
    const QJsonDocument endDoc = QJsonDocument::fromJson(Bytes.mid(lastStart), &error);
    const QJsonObject end = endDoc.object();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // A closing line that does not parse or has no digest of 64 lowercase hex digits is treated as
    // a cut file, like a missing newline.
    if (error.error != QJsonParseError::NoError || !end.value(QStringLiteral("sha256")).isString()
        || !hex.match(end.value(QStringLiteral("sha256")).toString()).hasMatch())
        throw TSyncFileError(TSyncFileError::Incomplete, QStringLiteral("the file has no closing line"));
    // toHex gives lowercase digits, which the pattern above already required of the stored digest.
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()
        != end.value(QStringLiteral("sha256")).toString().toLatin1())
        throw TSyncFileError(TSyncFileError::Incomplete, QStringLiteral("the file's digest does not match its content"));

    // The header is the body's first line; an empty body, from a file of one line, has none.
    const qsizetype headerEnd = body.indexOf('\n');
    if (headerEnd < 0)
        Damaged(QStringLiteral("the file has no header"));
    const QJsonDocument headerDoc = QJsonDocument::fromJson(body.left(headerEnd), &error);
    if (error.error != QJsonParseError::NoError || !headerDoc.isObject()
        || !headerDoc.object().value(Magic).isDouble())
        Damaged(QStringLiteral("the file is not a Stashwell outbox file"));
    const TFields header(headerDoc.object(), "the header");
    const int version = header.integer(Magic.toLatin1().constData(), 1, 1 << 30);
    // The version is tested before the header's other fields are read, so a later format that
    // changes them still reports Newer.
    if (version > SyncFormatVersion)
        throw TSyncFileError(TSyncFileError::Newer,
                             QStringLiteral("the file is of format %1, written by a newer version of Stashwell").arg(version));
    TSyncSegment s;
    s.Device = header.text("device", 64, true);
    if (!IsSyncDeviceName(s.Device))
        header.fail("device", "is not a device's name");
    s.Instance = header.text("instance", 32, true);
    if (!QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(s.Instance).hasMatch())
        header.fail("instance", "is not 32 hex digits");
    s.Segment = header.count("segment");
    s.WrittenMs = header.signedNumber("written");

    // The body always ends with a newline here, because lastStart comes just after one, so indexOf
    // below always finds one and next is never -1.
    qsizetype at = headerEnd + 1;
    while (at < body.size()) {
        const qsizetype next = body.indexOf('\n', at);
        if (next - at > MaxSyncRecordBytes)
            Damaged(QStringLiteral("a record is larger than any this program writes"));
        // An empty line does not parse as a JSON object, so ReadRecord raises Damaged for it.
        s.Records.append(ReadRecord(body.mid(at, next - at)));
        at = next + 1;
    }
    // A count that is missing or not a whole number reads as -1 and never matches.
    if (!end.value(QStringLiteral("end")).isDouble() || end.value(QStringLiteral("end")).toInt(-1) != s.Records.size())
        Damaged(QStringLiteral("the file's count of records does not match"));
    return s;
}
