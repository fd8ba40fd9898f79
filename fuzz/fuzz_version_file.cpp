// The update server's version file and change log as they may arrive: any
// bytes, cut anywhere, of any encoding. Reading the lines never fails; the
// version file is either refused with an error or gives two numbers that
// are exactly the decimal texts of its first line, and a digest that is 64
// lower-case hex digits or nothing. Every package offered has an https
// address with a host and a digest of 64 lower-case hex digits, both read
// from lines of the file, and no kind is both offered and refused.
//
// Input: the file's bytes.

#include "fuzz_support.h"

#include "i18n/translation.h"
#include "platform/error.h"
#include "uVersionFile.h"

#include <QRegularExpression>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QStringList lines = TextFileLines(input);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
    // Every character of the text is in a line: only the line ends are gone.
    qsizetype kept = 0;
    for (const QString &line : lines)
        kept += line.size();
    QString text = fuzz::text(input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input);
    FUZZ_CHECK(kept == text.size() - text.count(QLatin1Char('\r')) - text.count(QLatin1Char('\n')));

    TPublishedVersion v;
    try {
        v = ParseVersionLines(lines);
    } catch (const platform::Error &e) {
        FUZZ_CHECK(!e.message().isEmpty());
        return 0;
    }
    const QString &first = lines.first();
    FUZZ_CHECK(first.startsWith(v.LatestText + QLatin1Char('/')));
    FUZZ_CHECK(QString::number(v.Latest) == QString::number(v.LatestText.toLongLong()));
    FUZZ_CHECK(v.Minimum == first.mid(v.LatestText.size() + 1).toLongLong());
    FUZZ_CHECK(v.Latest >= 0 && v.Minimum >= 0);
    const QString shown = VersionDisplayText(v.LatestText);
    FUZZ_CHECK(shown.size() == v.LatestText.size() + 1 && shown[shown.size() - 2] == QLatin1Char('.'));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    FUZZ_CHECK(v.Sha256.isEmpty() || hex.match(v.Sha256).hasMatch());
    FUZZ_CHECK(v.Sha256.isEmpty() || lines.value(1).toLower().contains(v.Sha256));
    const QString all = lines.join(QLatin1Char('\n'));
    for (auto it = v.Packages.cbegin(); it != v.Packages.cend(); ++it) {
        FUZZ_CHECK(!v.Refused.contains(it.key()));
        const QUrl url(it->Url, QUrl::StrictMode);
        FUZZ_CHECK(url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty());
        FUZZ_CHECK(all.contains(it->Url));
        FUZZ_CHECK(hex.match(it->Sha256).hasMatch() && all.toLower().contains(it->Sha256));
    }
    for (const QString &why : v.Refused)
        FUZZ_CHECK(!why.isEmpty());
    return 0;
}
