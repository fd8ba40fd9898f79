#include "uVersionFile.h"

#include "platform/error.h"

#include <QRegularExpression>

namespace {

// A decimal integer and nothing else: no sign, blank, point or hex.
int DecimalInteger(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        throw platform::Error(QStringLiteral("\"%1\" is not a version number.").arg(text.left(40)));
    return text.toInt();
}

} // namespace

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
    static const QRegularExpression digest(QStringLiteral("^sha256=([0-9A-Fa-f]{64})\\s*$"));
    if (lines.size() > 1) {
        const QRegularExpressionMatch m = digest.match(lines[1]);
        if (m.hasMatch())
            v.Sha256 = m.captured(1).toLower();
    }
    return v;
}

QString VersionDisplayText(const QString &latestText)
{
    QString shown = latestText;
    shown.insert(std::max<qsizetype>(0, shown.size() - 1), QLatin1Char('.'));
    return shown;
}
