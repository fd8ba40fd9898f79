// What other programs offer on the X11 clipboard: any list of target names,
// any bytes for each. The choice of what to read stays within what was
// offered, the concealing marks are honoured, and text and file lists come
// out of the bytes the way their target says.
//
// Input: the offered target names, one a line, up to an empty line; then the
// bytes of each target in the same order, separated by 0x1E.

#include "fuzz_support.h"

#include "platform/clipboard.h"
#include "platform/clipboard_targets.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QUrl>

using namespace platform;

namespace {

const QString CompoundText = QStringLiteral("COMPOUND_TEXT");
const QStringList PresenceMarks = {QString::fromLatin1(ExcludeFromMonitoringFormatName),
                                   QString::fromLatin1(ViewerIgnoreFormatName)};
const QStringList ValueMarks = {QString::fromLatin1(PasswordManagerHintFormatName),
                                QString::fromLatin1(CanIncludeInHistoryFormatName)};

bool offeredAny(const QStringList &offered, const QStringList &wanted)
{
    for (const QString &w : wanted)
        if (!findTarget(offered, w).isEmpty())
            return true;
    return false;
}

// The text of valid UTF-8 (a byte-order mark dropped); nullopt for other bytes.
std::optional<QString> validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void checkTargetsToRead(const QStringList &offered)
{
    const QStringList toRead = targetsToRead(offered);
    qsizetype images = 0;
    for (const QString &t : toRead) {
        FUZZ_CHECK(offered.contains(t));
        FUZZ_CHECK(toRead.count(t) == 1);
        FUZZ_CHECK(!t.contains(QLatin1String("svg"), Qt::CaseInsensitive));
        if (t.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
            ++images;
    }
    FUZZ_CHECK(images <= 1);
    // The marks whose bytes decide come first.
    qsizetype marks = 0;
    while (marks < toRead.size() && offeredAny({toRead[marks]}, ValueMarks))
        ++marks;
    for (qsizetype i = marks; i < toRead.size(); ++i)
        FUZZ_CHECK(!offeredAny({toRead[i]}, ValueMarks));
    if (offeredAny(offered, PresenceMarks)) {
        FUZZ_CHECK(marks == toRead.size());
        return;
    }
    const QString text = bestTextTarget(offered);
    if (!text.isEmpty())
        FUZZ_CHECK(toRead.value(marks) == text);
    if (const QString html = findTarget(offered, QStringLiteral("text/html")); !html.isEmpty())
        FUZZ_CHECK(toRead.contains(html));
    if (const QString uris = findTarget(offered, QStringLiteral("text/uri-list")); !uris.isEmpty())
        FUZZ_CHECK(toRead.contains(uris));
}

void checkConcealed(const QStringList &offered, const QList<QByteArray> &bytes)
{
    const QStringList toRead = targetsToRead(offered);
    const auto bytesOf = [&](const QString &target) -> std::optional<QByteArray> {
        // Only what targetsToRead said to read first is asked for.
        FUZZ_CHECK(toRead.contains(target));
        FUZZ_CHECK(offeredAny({target}, ValueMarks));
        const qsizetype i = offered.indexOf(target);
        if (i < 0 || i >= bytes.size())
            return std::nullopt;
        return bytes[i];
    };
    const bool concealed = isConcealed(offered, bytesOf);

    bool expected = offeredAny(offered, PresenceMarks);
    if (const QString hint = findTarget(offered, ValueMarks[0]); !hint.isEmpty()) {
        const qsizetype i = offered.indexOf(hint);
        expected = expected || (i < bytes.size() && bytes[i].trimmed() == "secret");
    }
    if (const QString include = findTarget(offered, ValueMarks[1]); !include.isEmpty()) {
        const qsizetype i = offered.indexOf(include);
        expected = expected || (i < bytes.size() && bytes[i].size() >= 4 && bytes[i].startsWith(QByteArray(4, '\0')));
    }
    FUZZ_CHECK(concealed == expected);
}

void checkDecode(const QString &target, const QString &type, const QByteArray &bytes)
{
    const QString lower = target.toLower();
    const bool compound = (target == QLatin1String("TEXT") ? type : target) == CompoundText;

    int calls = 0;
    const QString fromCompound = QStringLiteral("compound ") + QString::number(bytes.size());
    const auto compoundText = [&](const QByteArray &given) -> std::optional<QString> {
        ++calls;
        FUZZ_CHECK(compound);
        FUZZ_CHECK(given == bytes);
        return fromCompound;
    };
    const std::optional<QString> text = decodeText(target, type, bytes, compoundText);
    FUZZ_CHECK(calls <= 1);
    if (compound) {
        FUZZ_CHECK(calls == 1 && text == fromCompound);
        FUZZ_CHECK(!decodeText(target, type, bytes, {}).has_value());
        return;
    }
    // The program's own text targets are always read.
    if (textTargetsByPreference().contains(target))
        FUZZ_CHECK(text.has_value());
    if (!text)
        return;

    const bool utf8 = lower == QLatin1String("text/plain;charset=utf-8")
        || (target == QLatin1String("TEXT") ? type : target) == QLatin1String("UTF8_STRING");
    const bool latin1 = (target == QLatin1String("TEXT") ? type : target) == QLatin1String("STRING")
        || lower == QLatin1String("text/plain;charset=iso-8859-1")
        || lower == QLatin1String("text/plain;charset=us-ascii");
    if (utf8) {
        FUZZ_CHECK(*text == QString::fromUtf8(bytes));
    } else if (lower.startsWith(QLatin1String("text/plain;charset=utf-16"))) {
        FUZZ_CHECK(text->size() <= (bytes.size() + 1) / 2);
    } else if (latin1) {
        FUZZ_CHECK(*text == QString::fromLatin1(bytes));
    } else if (lower == QLatin1String("text/plain") || target == QLatin1String("TEXT")) {
        FUZZ_CHECK(*text == validUtf8(bytes).value_or(QString::fromLatin1(bytes)));
    }
}

void checkUriList(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    const QStringList files = localFilesOfUriList(bytes);
    FUZZ_CHECK(files.size() <= lines.size());

    // Comments give nothing, whatever follows the mark.
    QByteArray commented;
    for (const QByteArray &line : lines)
        commented += " #" + line + "\r\n";
    FUZZ_CHECK(localFilesOfUriList(commented).isEmpty());

    // Each line is read by itself.
    QStringList lineByLine;
    for (const QByteArray &line : lines)
        lineByLine += localFilesOfUriList(line);
    FUZZ_CHECK(lineByLine == files);

    // A list that a file manager makes of absolute paths gives those paths.
    QStringList paths;
    QByteArray list;
    for (const QByteArray &line : lines) {
        const QString path = fuzz::text(line);
        if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//")) || path.contains(QChar(u'\0')))
            continue;
        paths.append(path);
        list += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
    }
    FUZZ_CHECK(localFilesOfUriList(list) == paths);
}

// What is offered in place of an owner that went: every form read but the
// text as it was read, the text in its five forms, each target once.
void checkTakeoverOffers(const QStringList &offered, const QList<QByteArray> &bytes)
{
    ClipboardSnapshot content;
    content.targets = offered;
    const QStringList toRead = targetsToRead(offered);
    for (const QString &t : toRead) {
        const qsizetype i = offered.indexOf(t);
        content.items.append({t, t, bytes.value(i)});
    }
    const QString text = bestTextTarget(toRead);
    const QList<OfferedTarget> offers = offersForTakeover(content, {});
    QStringList targets;
    for (const OfferedTarget &o : offers) {
        FUZZ_CHECK(!targets.contains(o.target));
        targets.append(o.target);
        const QByteArray served = o.bytes();
        // Names match without regard to case: "text/plain" served for a
        // text read as "text/plaIn" is the text's UTF-8, not its bytes.
        if (const ClipboardSnapshot::Item *i = content.item(o.target); i && i->target != text)
            FUZZ_CHECK(served == i->bytes);
    }
    for (const ClipboardSnapshot::Item &i : std::as_const(content.items))
        if (i.target != text)
            FUZZ_CHECK(targets.contains(i.target));
    if (text.isEmpty())
        return;
    const ClipboardSnapshot::Item *item = content.item(text);
    const std::optional<QString> decoded = decodeText(item->target, item->type, item->bytes, {});
    if (!decoded) {
        FUZZ_CHECK(targets.contains(text));
        return;
    }
    for (const OfferedTarget &o : offers) {
        if (o.target == QLatin1String("STRING"))
            FUZZ_CHECK(o.bytes() == QString::fromUtf8(decoded->toUtf8()).toLatin1());
        else if (o.type == QLatin1String("UTF8_STRING") || o.target.startsWith(QLatin1String("text/plain")))
            FUZZ_CHECK(QString::fromUtf8(o.bytes()) == QString::fromUtf8(decoded->toUtf8()));
    }
}

} // namespace

// The toolkit finds its image plugins, which decide the image types read,
// through the application object, as in the program.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf("\n\n");
    const QByteArray names = split < 0 ? input : input.left(split);
    const QByteArray payload = split < 0 ? QByteArray() : input.mid(split + 2);

    QStringList offered;
    for (const QByteArray &name : names.split('\n'))
        if (!name.isEmpty())
            offered.append(fuzz::text(name));
    const QList<QByteArray> bytes = payload.split('\x1e');

    checkTargetsToRead(offered);
    checkConcealed(offered, bytes);
    checkTakeoverOffers(offered, bytes);

    const QStringList types = {QStringLiteral("UTF8_STRING"), CompoundText, QStringLiteral("STRING")};
    for (qsizetype i = 0; i < offered.size() && i < 16; ++i) {
        const QByteArray &b = bytes.value(i);
        checkDecode(offered[i], offered[i], b);
        if (offered[i] == QLatin1String("TEXT")) {
            for (const QString &type : types)
                checkDecode(offered[i], type, b);
        }
    }
    // The program's own text targets on the whole payload.
    for (const QString &target : textTargetsByPreference())
        checkDecode(target, QStringLiteral("UTF8_STRING"), payload);
    checkUriList(payload);
    return 0;
}
