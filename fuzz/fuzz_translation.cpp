// transl.dt as it may be found beside the program: edited by hand, cut short,
// or not a translation file at all. Loading never fails and leaves a table
// that answers what the file says; lookups and formats work on any text.
//
// Input: the file's bytes; optionally a NUL and the language code the value
// store holds (a file's own code or a usual one such as "ja_JP") (a first byte of 0x01 plants a value that is not a string);
// optionally another NUL, the system's primary language id as one byte, and
// lines of texts to translate and fill in.

#include "fuzz_support.h"

#include "i18n/translation.h"
#include "platform/simulated/simulated_value_store.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// The file's lines read the plain way: a byte-order mark skipped, CR LF, LF
// and CR each end a line, and a final line break adds none.
QStringList fileLines(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// The language a code names: what comes before the first of "_-.@", in
// small letters, with the ISO names of Chinese, Japanese and Korean written
// as the file writes them.
QString languageOf(const QString &code)
{
    static const QRegularExpression separator(QStringLiteral("[-_.@]"));
    const QString language = code.section(separator, 0, 0).toLower();
    static const QHash<QString, QString> fileNames = {
        {QStringLiteral("zh"), QStringLiteral("cn")},
        {QStringLiteral("ja"), QStringLiteral("jp")},
        {QStringLiteral("ko"), QStringLiteral("kr")}};
    return fileNames.value(language, language);
}

bool sameLanguage(const QString &fileCode, const QString &code)
{
    return !languageOf(code).isEmpty() && languageOf(fileCode) == languageOf(code);
}

// The language of a whole file (a count of languages and a code for each)
// that the chosen code names: the first whose code matches, else the first
// of the code's language; -1 when there is none or the file is not whole.
int matchingLanguage(const QStringList &lines, const QString &code)
{
    if (lines.isEmpty())
        return -1;
    bool ok = false;
    const qint64 n = lines[0].trimmed().toInt(&ok, 10);
    if (!ok || n <= 0 || qint64(lines.size()) <= 2 * n)
        return -1;
    for (qint64 language = 0; language < n; ++language) {
        if (lines[n + language + 1].compare(code, Qt::CaseInsensitive) == 0)
            return int(language);
    }
    for (qint64 language = 0; language < n; ++language) {
        if (sameLanguage(lines[n + language + 1], code))
            return int(language);
    }
    return -1;
}

bool wholeFile(const QStringList &lines)
{
    bool ok = false;
    const qint64 n = lines.value(0).trimmed().toInt(&ok, 10);
    return ok && n > 0 && qint64(lines.size()) > 2 * n;
}

// The language the file and the chosen code give.
int expectedIndex(const QStringList &lines, const QString &code)
{
    return qMax(0, matchingLanguage(lines, code));
}

QString expectedTranslation(const QString &text)
{
    if (CurrentLanguageIndex <= 0 || CurrentLanguageIndex >= LanguageTexts.size())
        return text;
    const QStringList &keys = LanguageTexts[0];
    const qsizetype k = keys.indexOf(text);
    if (k < 0)
        return text;
    const QStringList &texts = LanguageTexts[CurrentLanguageIndex];
    return k < texts.size() && !texts[k].isEmpty() ? texts[k] : text;
}

void checkTable(const QStringList &lines, const QString &code)
{
    FUZZ_CHECK(CurrentLanguageIndex >= 0);
    FUZZ_CHECK(CurrentLanguageIndex == 0 || CurrentLanguageIndex < LanguageTexts.size());
    FUZZ_CHECK(CurrentLanguageIndex == expectedIndex(lines, code));

    if (LanguageTexts.isEmpty())
        return;
    // Every language holds the same number of texts, each the line the
    // layout says: text K of language L is line K * N + L + 1.
    bool ok = false;
    const qint64 n = lines.value(0).trimmed().toInt(&ok, 10);
    FUZZ_CHECK(ok && n > 0);
    FUZZ_CHECK(LanguageTexts.size() <= n);
    const qsizetype texts = LanguageTexts[0].size();
    FUZZ_CHECK(texts == (lines.size() - 1) / n);
    for (qsizetype language = 0; language < LanguageTexts.size(); ++language) {
        FUZZ_CHECK(LanguageTexts[language].size() == texts);
        for (qsizetype text = 0; text < texts; ++text)
            FUZZ_CHECK(LanguageTexts[language][text] == lines[text * n + language + 1]);
    }
    if (CurrentLanguageIndex > 0) {
        FUZZ_CHECK(texts >= 2);
        const QString &chosen = LanguageTexts[CurrentLanguageIndex][1];
        FUZZ_CHECK(chosen.compare(code, Qt::CaseInsensitive) == 0 || sameLanguage(chosen, code));
    }
}

void checkTranslate(const QString &text)
{
    const QString translated = TranslateText(text);
    FUZZ_CHECK(translated == expectedTranslation(text));
    if (CurrentLanguageIndex <= 0)
        FUZZ_CHECK(translated == text);
}

// Each "%s" or "%d", left to right, takes the next argument while there is one.
QString expectedFill(const QString &format, const QStringList &args)
{
    QString out;
    qsizetype next = 0;
    qsizetype from = 0;
    while (next < args.size()) {
        const qsizetype s = format.indexOf(QLatin1String("%s"), from);
        const qsizetype d = format.indexOf(QLatin1String("%d"), from);
        const qsizetype at = s < 0 ? d : d < 0 ? s : qMin(s, d);
        if (at < 0)
            break;
        out += QStringView(format).mid(from, at - from);
        out += args[next++];
        from = at + 2;
    }
    out += QStringView(format).mid(from);
    return out;
}

void checkFill(const QString &format, const QStringList &args)
{
    const QString filled = FillFormat(format, args);
    FUZZ_CHECK(filled == expectedFill(format, args));
    FUZZ_CHECK(FillFormat(format, {}) == format);
    // The arguments stay as they are, placeholders in them included.
    if (!args.isEmpty() && (format.startsWith(QLatin1String("%s")) || format.startsWith(QLatin1String("%d"))))
        FUZZ_CHECK(filled.startsWith(args.first()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QList<QByteArray> parts = input.split('\0');
    const QByteArray fileBytes = parts[0];

    platform::SimulatedValueStore store;
    const QString key = LanguageStoreKey();
    std::optional<QString> stored;
    if (parts.size() > 1) {
        store.createKey(key);
        if (parts[1].startsWith('\x01')) {
            store.setIntegerValue(key, QLatin1String(LanguageValueName), quint32(parts[1].size()));
        } else {
            stored = fuzz::text(parts[1]);
            FUZZ_CHECK(store.writeString(key, QLatin1String(LanguageValueName), *stored));
        }
    }
    QByteArray queries = parts.size() > 2 ? parts.mid(2).join('\0') : QByteArray();
    const int systemLanguage = queries.isEmpty() ? 0x07 : uchar(queries[0]);
    if (!queries.isEmpty())
        queries.remove(0, 1);

    const QString path = fuzz::scratchDir() + QStringLiteral("/transl.dt");
    fuzz::writeFile(path, fileBytes);
    QString note;
    LoadTranslation(store, systemLanguage, path, &note);

    const QString code = stored.value_or(SystemLanguageCode(systemLanguage));
    FUZZ_CHECK(CurrentLanguageCode == code);
    const QStringList lines = fileLines(fileBytes);
    checkTable(lines, code);
    // A code that a whole file has no language for is said; nothing else is.
    FUZZ_CHECK(note.isEmpty() == !(wholeFile(lines) && !code.isEmpty() && matchingLanguage(lines, code) < 0));

    // The file's own keys, and texts that are not keys.
    const QStringList keys = LanguageTexts.value(0);
    for (qsizetype k = 0; k < keys.size() && k < 32; ++k) {
        checkTranslate(keys[k]);
        checkTranslate(keys[k].toUpper());
        checkTranslate(keys[k] + QLatin1Char(' '));
    }
    const QStringList texts = fuzz::text(queries).split(QLatin1Char('\n'));
    for (const QString &text : texts)
        checkTranslate(text);

    // Each text as a format, the others its arguments; and a translated format.
    for (qsizetype i = 0; i < texts.size() && i < 8; ++i) {
        QStringList args = texts;
        args.removeAt(i);
        checkFill(texts[i], args);
        checkFill(TranslateText(texts[i]), args);
    }

    // Saving hands the chosen code to the store, which gives it back.
    FUZZ_CHECK(SaveCurrentLanguage(store));
    FUZZ_CHECK(store.readString(key, QLatin1String(LanguageValueName)) == CurrentLanguageCode);
    return 0;
}
