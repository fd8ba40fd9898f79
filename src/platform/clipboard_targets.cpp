/*
 * Chooses which of another program's clipboard targets to read, decides from mark targets whether
 * the content must be kept out of a history, and turns target bytes into text or local file paths.
 * It also builds the forms the program offers when it serves a read content in its owner's place.
 * Target names are matched with letter case ignored through findTarget, which hands back the
 * offered spelling. targetsToRead puts the marks first so that isConcealed can decide before the
 * rest is fetched. offersForTakeover reuses decodeText and textOffers to rebuild the text as UTF-8
 * and Latin-1.
 */
#include "clipboard_targets.h"

#include "clipboard.h"

#include <QImageReader>
#include <QStringDecoder>
#include <QUrl>
#include <QtEndian>

namespace platform {

namespace {

// decodeText compares this against a lowered target, so it must stay in lower case.
const QString Utf8Mime = QStringLiteral("text/plain;charset=utf-8");
const QString Utf8String = QStringLiteral("UTF8_STRING");
const QString CompoundText = QStringLiteral("COMPOUND_TEXT");
const QString Latin1String = QStringLiteral("STRING");
const QString AnyText = QStringLiteral("TEXT");
const QStringList RtfTargets = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                                QStringLiteral("text/richtext")};

// Marks whose presence alone conceals, and the ones whose bytes say it.
const QStringList PresenceMarks = {QString::fromLatin1(ExcludeFromMonitoringFormatName),
                                   QString::fromLatin1(ViewerIgnoreFormatName)};
// Marks whose bytes must be read before isConcealed can decide; targetsToRead lists them first.
const QStringList ValueMarks = {QString::fromLatin1(PasswordManagerHintFormatName),
                                QString::fromLatin1(CanIncludeInHistoryFormatName)};

// Image types the toolkit decodes, PNG and BMP aside, in its own order.
QStringList otherImageTypes()
{
    // Built once, on the first call. Any type whose name contains svg is dropped, along with PNG
    // and BMP, which targetsToRead tries by name before these.
    static const QStringList types = [] {
        QStringList out;
        for (const QByteArray &t : QImageReader::supportedMimeTypes()) {
            const QString type = QString::fromLatin1(t);
            if (type != QStringLiteral("image/png") && type != QStringLiteral("image/bmp") && !type.contains(QStringLiteral("svg")))
                out.append(type);
        }
        return out;
    }();
    return types;
}

QString decodeLatin1OrUtf8(const QByteArray &bytes)
{
    // Stateless, so each call judges the whole array on its own. One invalid sequence, such as a
    // lone byte above 0x7F, sets hasError, and the bytes are then taken as Latin-1, which maps
    // every byte to a character.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

const QStringList &textTargetsByPreference()
{
    static const QStringList targets = {Utf8Mime,
                                        Utf8String,
                                        QStringLiteral("text/plain;charset=utf-16"),
                                        QStringLiteral("text/plain;charset=utf-16le"),
                                        QStringLiteral("text/plain;charset=utf-16be"),
                                        CompoundText,
                                        Latin1String,
                                        AnyText,
                                        QStringLiteral("text/plain;charset=iso-8859-1"),
                                        QStringLiteral("text/plain;charset=us-ascii"),
                                        QStringLiteral("text/plain")};
    return targets;
}

QString findTarget(const QStringList &offered, const QString &wanted)
{
    // Answers the offered spelling, not wanted, so a request for the target uses the exact name
    // the owner listed.
    for (const QString &t : offered)
        if (t.compare(wanted, Qt::CaseInsensitive) == 0)
            return t;
    return {};
}

QString bestTextTarget(const QStringList &offered)
{
    // Rank comes from this list, not from the offered order: offered {"STRING", "UTF8_STRING"}
    // yields UTF8_STRING.
    for (const QString &wanted : textTargetsByPreference()) {
        const QString t = findTarget(offered, wanted);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

QStringList targetsToRead(const QStringList &offered)
{
    // Offered {"TARGETS", "text/plain", "UTF8_STRING", "text/html", "image/bmp"} gives
    // UTF8_STRING, text/html, image/bmp.
    QStringList out;
    for (const QString &mark : ValueMarks)
        if (const QString t = findTarget(offered, mark); !t.isEmpty())
            out.append(t);
    // The value marks found so far stay in out, so the caller can still read them.
    for (const QString &mark : PresenceMarks)
        if (!findTarget(offered, mark).isEmpty())
            return out;
    const auto add = [&](const QString &wanted) {
        const QString t = findTarget(offered, wanted);
        if (!t.isEmpty() && !out.contains(t))
            out.append(t);
        // True whenever wanted is offered, even when it is already in out, so the chains below
        // stop at the first offered type.
        return !t.isEmpty();
    };
    if (const QString text = bestTextTarget(offered); !text.isEmpty())
        out.append(text);
    add(QStringLiteral("text/html"));
    for (const QString &rtf : RtfTargets)
        if (add(rtf))
            break;
    // Only one image form is read: with image/png, image/bmp and image/jpeg offered, only
    // image/png is listed.
    if (!add(QStringLiteral("image/png")) && !add(QStringLiteral("image/bmp"))) {
        for (const QString &image : otherImageTypes())
            if (add(image))
                break;
    }
    add(QStringLiteral("text/uri-list"));
    return out;
}

bool isConcealed(const QStringList &offered, const std::function<std::optional<QByteArray>(const QString &)> &bytesOf)
{
    for (const QString &mark : PresenceMarks)
        if (!findTarget(offered, mark).isEmpty())
            return true;
    if (const QString t = findTarget(offered, QString::fromLatin1(PasswordManagerHintFormatName)); !t.isEmpty()) {
        const std::optional<QByteArray> hint = bytesOf(t);
        // A hint whose bytes were not read (no value from bytesOf) does not conceal.
        if (hint && hint->trimmed() == "secret")
            return true;
    }
    if (const QString t = findTarget(offered, QString::fromLatin1(CanIncludeInHistoryFormatName)); !t.isEmpty()) {
        const std::optional<QByteArray> v = bytesOf(t);
        // The first four bytes are read as a little-endian 32-bit value; fewer bytes, or any
        // nonzero value, leave the content visible.
        if (v && v->size() >= 4 && qFromLittleEndian<quint32>(v->constData()) == 0)
            return true;
    }
    return false;
}

std::optional<QString> decodeText(const QString &target, const QString &type, const QByteArray &bytes,
                                  const std::function<std::optional<QString>(const QByteArray &)> &compoundText)
{
    // MIME names are compared lowered, the X11 names (UTF8_STRING, COMPOUND_TEXT, STRING, TEXT) as
    // given.
    const QString t = target.toLower();
    // TEXT is answered in an encoding the answer's type names.
    const QString encoding = target == AnyText ? type : target;
    if (t == Utf8Mime || encoding == Utf8String)
        return QString::fromUtf8(bytes);
    if (t.startsWith(QStringLiteral("text/plain;charset=utf-16"))) {
        // The byte order comes from the name's suffix; a plain charset=utf-16 goes to the Utf16
        // decoder, which honours a byte-order mark.
        const auto e = t.endsWith(QStringLiteral("le")) ? QStringConverter::Utf16LE
            : t.endsWith(QStringLiteral("be"))          ? QStringConverter::Utf16BE
                                                        : QStringConverter::Utf16;
        QStringDecoder decode(e);
        return QString(decode(bytes));
    }
    if (encoding == CompoundText)
        return compoundText ? compoundText(bytes) : std::nullopt;
    if (encoding == Latin1String || t == QStringLiteral("text/plain;charset=iso-8859-1")
        || t == QStringLiteral("text/plain;charset=us-ascii"))
        return QString::fromLatin1(bytes);
    // A TEXT answer whose type names none of the encodings above is judged like a bare text/plain.
    if (t == QStringLiteral("text/plain") || target == AnyText)
        return decodeLatin1OrUtf8(bytes);
    return std::nullopt;
}

QStringList localFilesOfUriList(const QByteArray &bytes)
{
    QStringList files;
    for (QByteArray line : bytes.split('\n')) {
        // Trimming also drops the CR of lines that end in CR LF.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line);
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

QList<OfferedTarget> offersForTakeover(const ClipboardSnapshot &content,
                                       const std::function<std::optional<QString>(const QByteArray &)> &compoundText)
{
    QStringList read;
    for (const ClipboardSnapshot::Item &i : content.items)
        read.append(i.target);
    // The best text target is chosen among the targets read, because only those have bytes.
    const QString textTarget = bestTextTarget(read);
    QList<OfferedTarget> out;
    for (const ClipboardSnapshot::Item &i : content.items) {
        if (i.target == textTarget)
            continue;
        out.append({i.target, i.type, [bytes = i.bytes] { return bytes; }});
    }
    const ClipboardSnapshot::Item *text = textTarget.isEmpty() ? nullptr : content.item(textTarget);
    if (!text)
        return out;
    // Text that came as UTF-8 is offered in the very bytes it came in.
    const QString encoding = text->target == AnyText ? text->type : text->target;
    QByteArray utf8;
    if (text->target.compare(Utf8Mime, Qt::CaseInsensitive) == 0 || encoding == Utf8String) {
        utf8 = text->bytes;
    } else if (const std::optional<QString> decoded = decodeText(text->target, text->type, text->bytes, compoundText)) {
        utf8 = decoded->toUtf8();
    } else {
        // Text that cannot be read is offered as it came.
        out.append({text->target, text->type, [bytes = text->bytes] { return bytes; }});
        return out;
    }
    // The text offers come last and stand in for the original text target: a read STRING is
    // offered again, but converted back from the UTF-8.
    out += textOffers(utf8);
    return out;
}

QList<OfferedTarget> textOffers(const QByteArray &utf8)
{
    const auto asUtf8 = [utf8] { return utf8; };
    // The four UTF-8 forms share one lambda holding a copy of the bytes. TEXT is answered with
    // type UTF8_STRING so that its reader knows the encoding, and STRING is converted only when
    // asked for.
    return {{Utf8String, Utf8String, asUtf8},
            {Utf8Mime, Utf8Mime, asUtf8},
            {QStringLiteral("text/plain"), QStringLiteral("text/plain"), asUtf8},
            {AnyText, Utf8String, asUtf8},
            {Latin1String, Latin1String, [utf8] { return QString::fromUtf8(utf8).toLatin1(); }}};
}

} // namespace platform
