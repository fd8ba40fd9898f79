/*
 * Turns the lines of the update server's version file into a TPublishedVersion. ParseVersionLines
 * splits the first line at its slash into two strictly decimal integers and throws platform::Error
 * if that fails. It then takes an optional installer digest from the second line and hands all the
 * lines to ReadPackageLines. That function scans every line after the first for KIND=URL and
 * KIND-sha256=HEX pairs. It keeps a kind in Packages only if nothing refused it, and it records
 * only the first reason a kind was refused. VersionDisplayText works apart from the parser on the
 * text it kept.
 */
#include "uVersionFile.h"

#include "platform/error.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// A decimal integer and nothing else: no sign, blank, point or hex.
int DecimalInteger(const QString &text)
{
    // Nine digits at most keep toInt() within a 32-bit int, since 999999999 fits; leading zeros
    // pass, so "025" gives 25.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        throw platform::Error(QStringLiteral("\"%1\" is not a version number.").arg(text.left(40)));
    return text.toInt();
}

// Longer addresses are not what a server publishes.
constexpr qsizetype MaxPackageUrlLength = 2048;
// Appended to a kind to name its digest key in messages: "deb" gives "deb-sha256".
const QString DigestSuffix = QStringLiteral("-sha256");

bool IsSha256Hex(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

// Why the address cannot be downloaded from; empty when it can.
QString UrlProblem(const QString &text)
{
    // Checked before QUrl parses, so an overlong value is refused whatever it contains.
    if (text.size() > MaxPackageUrlLength)
        return QStringLiteral("its address is longer than %1 characters").arg(MaxPackageUrlLength);
    const QUrl url(text, QUrl::StrictMode);
    // A parsed address with no host is malformed, as is one with a blank anywhere in it.
    if (!url.isValid() || url.host().isEmpty() || text.contains(QRegularExpression(QStringLiteral("\\s"))))
        return QStringLiteral("its address \"%1\" is malformed").arg(text.left(80));
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("its address \"%1\" is not https").arg(text.left(80));
    return {};
}

// The package lines of the file: "KIND=URL" and "KIND-sha256=HEX". A line
// that begins with such a key but is not KEY=VALUE refuses its kind too.
void ReadPackageLines(const QStringList &lines, TPublishedVersion &v)
{
    // Group 1 is the kind: a letter, then letters or digits. The lookahead makes the key end at a
    // blank, '=', ':' or the line's end. Group 3 is the '=' and group 4 the value with outer
    // blanks trimmed. "DEB = x" reads kind "deb" and value "x", while "deb: x" matches with no '='
    // and is refused; a line like "# note" does not match and is skipped.
    static const QRegularExpression keyed(
        QStringLiteral("^\\s*([a-z][a-z0-9]*)(-sha256)?(?=[\\s=:]|$)(\\s*=)?\\s*(.*?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    // Per kind, the address and digest gathered so far; a kind may be here and refused as well,
    // and the last loop sorts them out.
    QMap<QString, TPublishedPackage> found;
    // Only the first reason per kind is kept, so later lines never overwrite it.
    auto refuse = [&v](const QString &kind, const QString &why) {
        if (!v.Refused.contains(kind))
            v.Refused.insert(kind, why);
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = keyed.match(lines[i]);
        if (!m.hasMatch())
            continue;
        const QString kind = m.captured(1).toLower();
        const bool digest = !m.captured(2).isEmpty();
        // The Windows installer's digest, read from the second line only.
        if (kind == QLatin1String("sha256") && !digest)
            continue;
        const QString key = kind + (digest ? DigestSuffix : QString());
        if (m.captured(3).isEmpty()) {
            refuse(kind, QStringLiteral("the line \"%1\" is not %2=VALUE").arg(lines[i].left(80), key));
            continue;
        }
        const QString value = m.captured(4);
        // operator[] creates the kind's entry even when the value proves bad, so the last loop
        // sees every kind that was named.
        QString &slot = digest ? found[kind].Sha256 : found[kind].Url;
        const QString problem = digest ? (IsSha256Hex(value) ? QString()
                                                             : QStringLiteral("its SHA-256 \"%1\" is not 64 hex digits").arg(value.left(80)))
                                       : UrlProblem(value);
        if (!problem.isEmpty())
            refuse(kind, problem);
        else if (!slot.isEmpty() && slot.compare(value, digest ? Qt::CaseInsensitive : Qt::CaseSensitive) != 0)
            refuse(kind, QStringLiteral("%1 is named twice, differently").arg(key));
        else
            slot = digest ? value.toLower() : value;
    }
    // A kind needs both halves, and a kind refused by any earlier line stays out of Packages even
    // when both slots are filled.
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (it->Url.isEmpty())
            refuse(it.key(), QStringLiteral("the file gives its SHA-256 but no %1= address").arg(it.key()));
        else if (it->Sha256.isEmpty())
            refuse(it.key(), QStringLiteral("the file gives no %1%2= line to check it by").arg(it.key(), DigestSuffix));
        if (!v.Refused.contains(it.key()))
            v.Packages.insert(it.key(), *it);
    }
}

} // namespace

// "25/20" gives Latest 25 and Minimum 20; "25/20/3" throws, because "20/3" is not decimal.
TPublishedVersion ParseVersionLines(const QStringList &lines)
{
    if (lines.isEmpty())
        throw platform::Error(QStringLiteral("The version file is empty."));
    const QString &first = lines.first();
    const qsizetype slash = first.indexOf(QLatin1Char('/'));
    if (slash < 0)
        throw platform::Error(QStringLiteral("The version file's first line has no slash."));
    TPublishedVersion v;
    v.LatestText = first.left(slash);
    v.Latest = DecimalInteger(v.LatestText);
    v.Minimum = DecimalInteger(first.mid(slash + 1));
    // Case-sensitive and anchored: "SHA256=" or any trailing text leaves Sha256 empty without
    // throwing.
    static const QRegularExpression digest(QStringLiteral("^sha256=([0-9A-Fa-f]{64})\\s*$"));
    if (lines.size() > 1) {
        const QRegularExpressionMatch m = digest.match(lines[1]);
        if (m.hasMatch())
            v.Sha256 = m.captured(1).toLower();
    }
    ReadPackageLines(lines, v);
    return v;
}

QString VersionDisplayText(const QString &latestText)
{
    QString shown = latestText;
    // "25" gives "2.5" and "5" gives ".5"; an empty text gives ".", because the index is clamped
    // to 0.
    shown.insert(std::max<qsizetype>(0, shown.size() - 1), QLatin1Char('.'));
    return shown;
}
