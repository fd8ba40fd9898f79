// settings.ini as it may be found on disk: written by hand, by another
// program, or damaged. Reading answers what the file says, a section's lines
// as the keys read, and the paste keys' section a rule or a problem a line;
// a write changes one line or adds lines, and saving keeps every other line
// byte for byte.
//
// Input: the file's bytes, then optionally a NUL and "section\nkey\nvalue"
// to write; without that part, one of the file's own keys (or a new one) is
// written.

#include "fuzz_support.h"

#include "platform/error.h"
#include "platform/ini_file.h"
#include "uPasteKeys.h"

#include <algorithm>
#include <limits>
#include <optional>

using platform::IniFile;

namespace {

const QByteArray Bom("\xEF\xBB\xBF", 3);
const QString Missing = QStringLiteral("\x01missing");

struct Query {
    QString section;
    QString key;
};

bool sameName(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

QByteArray withoutBom(const QByteArray &bytes)
{
    return bytes.startsWith(Bom) ? bytes.mid(Bom.size()) : bytes;
}

// The file's lines with their line ends: what save() must keep.
QList<QByteArray> rawLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        lines.append(bytes.mid(start, end - start));
        start = end;
    }
    return lines;
}

// The section and key names the file shows, read the plain way, to ask for.
QList<Query> queriesOf(const QByteArray &bytes)
{
    QList<Query> queries;
    QString section;
    bool inSection = false;
    for (QByteArray line : rawLines(withoutBom(bytes))) {
        if (queries.size() >= 64)
            break;
        const QString text = fuzz::text(line).trimmed();
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            section = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = text.indexOf(u'=');
        if (!inSection || eq <= 0)
            continue;
        const QString key = text.left(eq).trimmed();
        queries.append({section, key});
        // Names match without regard to case and blanks around them.
        queries.append({QLatin1Char(' ') + section.toUpper() + QLatin1Char('\t'), key.toLower() + QLatin1Char(' ')});
    }
    queries.append({QStringLiteral("Settings"), QStringLiteral("Width")});
    return queries;
}

// What readInteger must make of a value: decimal with an optional sign, or
// 0x and up to eight hex digits. nullopt: the default. Numbers written with
// more digits than the type needs may give either.
struct ExpectedInteger {
    std::optional<int> value;
    bool eitherWay = false;
};

ExpectedInteger expectedInteger(const QString &raw)
{
    const QString text = raw.trimmed();
    const auto isDec = [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; };
    const auto isHex = [&](QChar c) {
        const char16_t u = c.unicode();
        return isDec(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QString digits = text.mid(2);
        if (!std::all_of(digits.begin(), digits.end(), isHex))
            return {};
        QString significant = digits;
        while (significant.size() > 1 && significant.startsWith(u'0'))
            significant.remove(0, 1);
        if (significant.size() > 8)
            return {};
        const int value = int(qint32(significant.toUInt(nullptr, 16)));
        return {value, digits.size() > 8};
    }
    QString digits = text;
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        digits.remove(0, 1);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDec))
        return {};
    QString significant = digits;
    while (significant.size() > 1 && significant.startsWith(u'0'))
        significant.remove(0, 1);
    if (significant.size() > 10)
        return {};
    const qint64 magnitude = significant.toLongLong();
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return {};
    return {int(value), digits.size() > 20};
}

void checkReads(const IniFile &ini, const QList<Query> &queries)
{
    const QStringList sections = ini.sections();
    for (const QString &section : sections) {
        FUZZ_CHECK(ini.sectionExists(section));
        FUZZ_CHECK(ini.sectionExists(QLatin1Char(' ') + section + QLatin1Char(' ')));
        FUZZ_CHECK(section == section.trimmed());
    }
    for (const Query &q : queries) {
        const bool exists = ini.keyExists(q.section, q.key);
        if (exists)
            FUZZ_CHECK(ini.sectionExists(q.section));
        const QString value = ini.readString(q.section, q.key, Missing);
        const QString other = ini.readString(q.section, q.key, QString());
        if (!exists) {
            FUZZ_CHECK(value == Missing && other.isEmpty());
            FUZZ_CHECK(ini.readInteger(q.section, q.key, 7) == 7);
            FUZZ_CHECK(ini.readBool(q.section, q.key, true));
            continue;
        }
        FUZZ_CHECK(value == other);

        const int a = ini.readInteger(q.section, q.key, 7);
        const int b = ini.readInteger(q.section, q.key, -7);
        const ExpectedInteger expected = expectedInteger(value);
        if (expected.value && !expected.eitherWay)
            FUZZ_CHECK(a == *expected.value && b == *expected.value);
        else if (!expected.value)
            FUZZ_CHECK(a == 7 && b == -7);
        else
            FUZZ_CHECK((a == 7 && b == -7) || (a == *expected.value && b == *expected.value));
        if (a == b) {
            FUZZ_CHECK(ini.readBool(q.section, q.key, false) == (a != 0));
            FUZZ_CHECK(ini.readBool(q.section, q.key, true) == (a != 0));
        } else {
            FUZZ_CHECK(ini.readBool(q.section, q.key, false) == false);
            FUZZ_CHECK(ini.readBool(q.section, q.key, true) == true);
        }
    }
}

// A section's lines: each key the first of its name reads as the line says;
// other lines are what is neither blank nor a comment.
void checkSectionLines(const IniFile &ini)
{
    for (const QString &section : ini.sections().mid(0, 8)) {
        QStringList seen;
        for (const IniFile::SectionLine &line : ini.sectionLines(section).mid(0, 64)) {
            FUZZ_CHECK(!line.name.isEmpty() && line.name == line.name.trimmed());
            if (!line.isKey) {
                FUZZ_CHECK(line.value.isEmpty() && !line.name.startsWith(u';') && !line.name.startsWith(u'#'));
                continue;
            }
            FUZZ_CHECK(ini.keyExists(section, line.name));
            const bool first = std::none_of(seen.cbegin(), seen.cend(), [&](const QString &name) {
                return name.compare(line.name, Qt::CaseInsensitive) == 0;
            });
            if (first)
                FUZZ_CHECK(ini.readString(section, line.name, Missing) == line.value);
            seen.append(line.name);
        }
    }
}

// Every line of the paste keys' section is a rule or a problem; the rules
// name each class once, and a window of a rule's class gets its keys.
void checkPasteKeys(const IniFile &ini, const QString &path)
{
    QStringList problems;
    const QList<TPasteKeyRule> rules = ReadPasteKeyRules(path, &problems);
    FUZZ_CHECK(rules.size() + problems.size() == ini.sectionLines(QStringLiteral("paste")).size());
    for (const QString &problem : problems)
        FUZZ_CHECK(problem.contains(path) && !problem.contains(u'\n'));
    for (const TPasteKeyRule &rule : rules.mid(0, 64)) {
        FUZZ_CHECK(PasteKeysFromName(PasteKeysName(rule.Keys)) == rule.Keys);
        FUZZ_CHECK(PasteKeysForWindow({rule.WindowClass, QString()}, rules) == rule.Keys);
        FUZZ_CHECK(PasteKeysForWindow({QStringLiteral("\x01none"), rule.WindowClass}, rules) == rule.Keys);
    }
}

// A line break in a name or value is written as a blank.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Names the file can say: a key that could be taken for a comment or a
// section, or that holds "=", and a section name holding "]", are not.
bool wellFormed(const QString &section, const QString &key)
{
    const QString k = oneLine(key).trimmed();
    return !k.isEmpty() && !k.contains(u'=') && !k.startsWith(u';') && !k.startsWith(u'#')
        && !k.startsWith(u'[') && !oneLine(section).contains(u']');
}

QString expectedValue(const QString &written)
{
    QString value = oneLine(written).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// Every line of before is in after as it was, except one that was written
// over, or a last line that got a line end because lines follow it now. At
// most three lines are new: a blank one, a section and the key.
void checkKeptLines(const QByteArray &before, const QByteArray &after)
{
    FUZZ_CHECK(before.startsWith(Bom) == after.startsWith(Bom));
    const QList<QByteArray> b = rawLines(withoutBom(before));
    const QList<QByteArray> a = rawLines(withoutBom(after));
    qsizetype prefix = 0;
    while (prefix < b.size() && prefix < a.size() && b[prefix] == a[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (prefix + suffix < b.size() && prefix + suffix < a.size()
           && b[b.size() - 1 - suffix] == a[a.size() - 1 - suffix])
        ++suffix;
    const qsizetype changedBefore = b.size() - prefix - suffix;
    const qsizetype changedAfter = a.size() - prefix - suffix;
    FUZZ_CHECK(changedBefore <= 1);
    FUZZ_CHECK(changedAfter <= 3 + changedBefore);
    if (changedBefore == 0)
        return;
    const QByteArray &old = b[prefix];
    const QByteArray &now = a[prefix];
    const auto eol = [](const QByteArray &line) {
        return line.endsWith("\r\n") ? QByteArray("\r\n") : line.endsWith('\n') ? QByteArray("\n") : QByteArray();
    };
    if (changedAfter == 1) {
        // Written over in place: the line end stays.
        FUZZ_CHECK(eol(old) == eol(now));
    } else {
        FUZZ_CHECK(prefix == b.size() - 1);
        FUZZ_CHECK(!old.endsWith('\n'));
        FUZZ_CHECK(now == old + "\n" || now == old + "\r\n");
    }
}

void save(const IniFile &ini)
{
    try {
        ini.save();
    } catch (const platform::Error &e) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(e.message()));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QByteArray fileBytes = nul < 0 ? input : input.left(nul);
    const QList<Query> queries = queriesOf(fileBytes);

    Query target;
    QString value;
    if (nul >= 0) {
        const QList<QByteArray> parts = input.mid(nul + 1).split('\n');
        target.section = fuzz::text(parts.value(0));
        target.key = fuzz::text(parts.value(1));
        value = fuzz::text(parts.mid(2).join('\n'));
    } else {
        target = queries[qsizetype(size % size_t(queries.size()))];
        value = QStringLiteral(" written\r\nover ");
    }

    const QString path = fuzz::scratchDir() + QStringLiteral("/settings.ini");
    fuzz::writeFile(path, fileBytes);
    IniFile ini(path);
    checkReads(ini, queries);
    checkSectionLines(ini);
    checkPasteKeys(ini, path);

    QList<QString> valuesBefore;
    for (const Query &q : queries)
        valuesBefore.append(ini.readString(q.section, q.key, Missing));

    ini.writeString(target.section, target.key, value);
    const bool checkable = wellFormed(target.section, target.key);
    // A name with a line break in it is found under the name written, blanks for breaks.
    const bool readable = checkable && target.section == oneLine(target.section) && target.key == oneLine(target.key);
    if (readable)
        FUZZ_CHECK(ini.readString(target.section, target.key, Missing) == expectedValue(value));
    save(ini);
    const QByteArray saved = fuzz::readFile(path);
    checkKeptLines(fileBytes, saved);

    const IniFile reread(path);
    checkReads(reread, queries);
    if (!checkable)
        return 0;
    if (readable)
        FUZZ_CHECK(reread.readString(target.section, target.key, Missing) == expectedValue(value));
    // Only the key written over changed.
    for (qsizetype i = 0; i < queries.size(); ++i) {
        const Query &q = queries[i];
        // The section is looked up as given and made with blanks for line breaks.
        if ((sameName(q.section, target.section) || sameName(q.section, oneLine(target.section)))
            && sameName(q.key, oneLine(target.key)))
            continue;
        FUZZ_CHECK(reread.readString(q.section, q.key, Missing) == valuesBefore[i]);
    }

    // The same write again finds the key and changes nothing. (A section is
    // looked up by the name as given, so one with a line break is not found
    // under the name it was written as, and gets another section.)
    if (target.section != oneLine(target.section))
        return 0;
    ini.writeString(target.section, target.key, value);
    save(ini);
    FUZZ_CHECK(fuzz::readFile(path) == saved);
    return 0;
}
