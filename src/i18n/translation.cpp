/*
 * Loads the program's texts from one translation file and answers translated strings from them.
 * The file starts with a count of languages, followed by rows that each hold one line per
 * language. The language is chosen from a code in the value store, or failing that from the
 * system's language id. LoadTranslation fills the globals CurrentLanguageCode,
 * CurrentLanguageIndex and LanguageTexts, which TranslateText and FollowLanguageInQtTexts then
 * read. FollowLanguageInQtTexts installs Qt's own translation for the chosen code, FillFormat
 * fills "%s"/"%d" places, and TranslationFileName picks the file's path.
 */
#include "translation.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

// This state is shared by the whole program. Index 0 means the untranslated keys are used.
QString CurrentLanguageCode;
int CurrentLanguageIndex = 0;
QList<QStringList> LanguageTexts;

namespace {

// The title of the program, the last part of the key of the chosen language.
constexpr const char *ApplicationTitle = "Stashwell";

QStringList ReadTranslationLines(const QString &Path)
{
    const QFileInfo info(Path);
    // A missing path or a directory throws with the absolute path, and LoadTranslation turns that
    // into its problem text.
    if (!info.exists() || info.isDir())
        throw platform::Error(QStringLiteral("Cannot find translation file:") + info.absoluteFilePath());
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Error(QStringLiteral("Cannot read translation file:") + info.absoluteFilePath());
    return TextFileLines(file.readAll());
}

// The language a code names, written as the file's codes are: the part
// before "_", "-", "." or "@", in small letters, with the file's own names
// for Chinese, Japanese and Korean.
QString LanguageOfCode(const QString &Code)
{
    // The language is the part before the first separator, so "pt_BR" gives "pt" and "zh-TW" gives
    // "cn".
    qsizetype end = 0;
    while (end < Code.size() && Code[end] != u'_' && Code[end] != u'-' && Code[end] != u'.' && Code[end] != u'@')
        ++end;
    const QString language = Code.left(end).toLower();
    if (language == QLatin1String("zh"))
        return QStringLiteral("cn");
    if (language == QLatin1String("ja"))
        return QStringLiteral("jp");
    if (language == QLatin1String("ko"))
        return QStringLiteral("kr");
    return language;
}

} // namespace

int FileLanguageOfCode(const QStringList &FileCodes, const QString &Code)
{
    // An exact match, ignoring case, is tried first, then a match by language alone, so "de_AT"
    // finds "de". A code with an empty language part matches nothing in the second pass.
    for (qsizetype i = 0; i < FileCodes.size(); ++i) {
        if (FileCodes[i].compare(Code, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    const QString language = LanguageOfCode(Code);
    if (language.isEmpty())
        return -1;
    for (qsizetype i = 0; i < FileCodes.size(); ++i) {
        if (LanguageOfCode(FileCodes[i]) == language)
            return int(i);
    }
    return -1;
}

QStringList TextFileLines(const QByteArray &Bytes)
{
    // A leading UTF-8 byte order mark is dropped before decoding.
    const QString Text = QString::fromUtf8(Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = Text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = Text[i];
        // CR, LF and CRLF each end one line, so "a\r\nb\n" gives ["a", "b"]. A final terminator
        // adds no empty line, but "a\n\n" gives ["a", ""].
        if (c == u'\r' || c == u'\n') {
            lines.append(Text.mid(start, i - start));
            i += (c == u'\r' && i + 1 < size && Text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        lines.append(Text.mid(start));
    return lines;
}

QString LanguageStoreKey()
{
    return QStringLiteral("\\Software\\") + QLatin1String(ApplicationTitle);
}

QString SystemLanguageCode(int PrimaryLanguageId)
{
    // Only the low byte of the id is looked at, and any value not listed falls back to "en". The
    // codes returned use the file's own names: "cn", "jp" and "kr".
    switch (PrimaryLanguageId & 0xFF) {
    case 0x01: return QStringLiteral("ar");
    case 0x04: return QStringLiteral("cn");
    case 0x05: return QStringLiteral("cs");
    case 0x07: return QStringLiteral("de");
    case 0x08: return QStringLiteral("el");
    case 0x0A: return QStringLiteral("es");
    case 0x0C: return QStringLiteral("fr");
    case 0x0E: return QStringLiteral("hu");
    case 0x10: return QStringLiteral("it");
    case 0x11: return QStringLiteral("jp");
    case 0x12: return QStringLiteral("kr");
    case 0x13: return QStringLiteral("nl");
    case 0x15: return QStringLiteral("pl");
    case 0x16: return QStringLiteral("pt");
    case 0x1F: return QStringLiteral("tr");
    default: return QStringLiteral("en");
    }
}

QString LoadTranslation(platform::ValueStore &Store, int SystemPrimaryLanguageId,
                     const QString &TranslationFilePath, QString *LanguageNote)
{
    if (LanguageNote)
        LanguageNote->clear();
    // Everything is reset first, so a failed load leaves the system's code, index 0 and no texts.
    CurrentLanguageCode = SystemLanguageCode(SystemPrimaryLanguageId);
    CurrentLanguageIndex = 0;
    LanguageTexts.clear();

    // A store that cannot be read, or a value of another type, leaves the
    // system's language: start-up must not fail on it.
    try {
        const QString key = LanguageStoreKey();
        if (Store.keyExists(key)) {
            // A stored code replaces the system's one even when the file has no such language,
            // which the note then reports.
            if (const auto stored = Store.readString(key, QLatin1String(LanguageValueName)))
                CurrentLanguageCode = *stored;
        }
    } catch (...) {
    }

    QString problem;
    try {
        const QStringList lines = ReadTranslationLines(TranslationFilePath);
        if (lines.isEmpty())
            throw platform::Error(QStringLiteral("The translation file is empty."));
        bool ok = false;
        // The first line must be a positive decimal count of languages.
        const int languageCount = lines[0].trimmed().toInt(&ok, 10);
        if (!ok || languageCount <= 0)
            throw platform::Error(QStringLiteral("The translation file does not begin with a number of languages."));

        const qint64 n = languageCount;
        const qint64 lineCount = lines.size();
        // Leftover lines that do not fill a row are ignored. For example, with 3 languages and 10
        // lines there are (10 - 1) / 3 = 3 texts per language.
        const qint64 textsPerLanguage = (lineCount - 1) / n;
        QStringList codes;
        // Each language is added as it is filled, so that a file that ends
        // too early (or announces absurdly many languages) leaves only what
        // was read: the loop stops at the first code that is not there.
        for (qint64 language = 0; language < n; ++language) {
            QStringList texts;
            texts.reserve(textsPerLanguage);
            for (qint64 text = 0; text < textsPerLanguage; ++text)
                texts.append(lines[text * n + language + 1]);
            LanguageTexts.append(texts);
            const qint64 codeLine = n + language + 1;
            if (codeLine >= lineCount)
                throw platform::Error(QStringLiteral("The translation file is too short for its language codes."));
            codes.append(lines[codeLine]);
        }

        // When no file code matches, the index stays 0, so the interface shows the untranslated
        // keys.
        const int language = FileLanguageOfCode(codes, CurrentLanguageCode);
        if (language >= 0) {
            CurrentLanguageIndex = language;
        } else if (!CurrentLanguageCode.isEmpty() && LanguageNote) {
            // Said, so that a mistyped or unknown code is not taken for a
            // missing translation.
            *LanguageNote = QStringLiteral("No translation for the language \"%1\": the interface is in English.")
                                .arg(CurrentLanguageCode);
        }
    } catch (const platform::Error &e) {
        // The interface stays in English; the caller decides whether to say so.
        CurrentLanguageIndex = 0;
        problem = e.message();
    } catch (...) {
        CurrentLanguageIndex = 0;
        problem = QStringLiteral("Cannot read translation file:") + QFileInfo(TranslationFilePath).absoluteFilePath();
    }
    // Qt's texts follow the result on failure too; index 0 only removes any earlier translator.
    FollowLanguageInQtTexts();
    return problem;
}

void FollowLanguageInQtTexts()
{
    // At most one translator is installed at a time; each call removes and deletes the previous
    // one.
    static QTranslator *qtTexts = nullptr;
    if (!QCoreApplication::instance())
        return;
    if (qtTexts) {
        QCoreApplication::removeTranslator(qtTexts);
        delete qtTexts;
        qtTexts = nullptr;
    }
    // The code is row 1 of the chosen language, in lower case. Index 0, "en" or an empty code
    // leaves Qt untranslated.
    const QString code = CurrentLanguageIndex > 0 ? LanguageTexts.value(CurrentLanguageIndex).value(1).toLower() : QString();
    if (code.isEmpty() || code == QLatin1String("en"))
        return;
    // The file's codes that are not the names of Qt's files.
    static const QHash<QString, QString> qtNames = {{QStringLiteral("cn"), QStringLiteral("zh_CN")},
                                                    {QStringLiteral("jp"), QStringLiteral("ja")},
                                                    {QStringLiteral("kr"), QStringLiteral("ko")},
                                                    {QStringLiteral("pt"), QStringLiteral("pt_BR")}};
    auto translator = std::make_unique<QTranslator>();
    // "cn" loads "qtbase_zh_CN", and a code missing from the table is used as it is, so "de" loads
    // "qtbase_de". The translator is installed only if loading succeeds.
    if (translator->load(QStringLiteral("qtbase_") + qtNames.value(code, code),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        qtTexts = translator.release();
    }
}

QString TranslateText(const QString &Text)
{
    // With index 0, or an index past the loaded languages, the text comes back unchanged.
    if (CurrentLanguageIndex <= 0 || CurrentLanguageIndex >= LanguageTexts.size())
        return Text;
    const QStringList &keys = LanguageTexts[0];
    const QStringList &texts = LanguageTexts[CurrentLanguageIndex];
    // The first key equal to the text wins. An empty or missing translation falls back to the key
    // itself.
    for (qsizetype k = 0; k < keys.size(); ++k) {
        if (keys[k] == Text) {
            if (k < texts.size() && !texts[k].isEmpty())
                return texts[k];
            return Text;
        }
    }
    return Text;
}

QString FillFormat(const QString &Format, const QStringList &Args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        // Each "%s" or "%d" takes the next argument in order. Once the arguments run out, the rest
        // stay as written, so FillFormat("%s is %d", {"a"}) gives "a is %d".
        if (Format[i] == u'%' && i + 1 < Format.size() && (Format[i + 1] == u's' || Format[i + 1] == u'd')
            && next < Args.size()) {
            out += Args[next++];
            ++i;
            continue;
        }
        out += Format[i];
    }
    return out;
}

bool SaveCurrentLanguage(platform::ValueStore &Store)
{
    try {
        // An exception from the store is answered as false.
        return Store.writeString(LanguageStoreKey(), QLatin1String(LanguageValueName), CurrentLanguageCode);
    } catch (...) {
        return false;
    }
}

QStringList TranslationFileCandidates(const QString &exeDir)
{
    QString dir = exeDir;
    // Trailing slashes are trimmed, and a bare "/" becomes empty, so the first candidate is
    // "/transl.dt" rather than "//transl.dt".
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    if (dir == QLatin1String("/"))
        dir.clear();
    return {dir + QStringLiteral("/transl.dt"),
            QDir::cleanPath(dir + QStringLiteral("/../share/stashwell/transl.dt"))};
}

QString TranslationFileName(const QString &exeDir)
{
    const QStringList candidates = TranslationFileCandidates(exeDir);
    for (const QString &path : candidates) {
        // The first existing file wins. If none exists, the first candidate is returned, so the
        // error that follows names that path.
        if (QFileInfo(path).isFile())
            return path;
    }
    return candidates.first();
}
