/*
 * Keeps an INI file as a list of raw lines, each with its own line end and a parsed kind, name and
 * value. The constructor splits the bytes once and parse classifies each line. Every lookup walks
 * that list from the first section header whose name matches. Writes either rewrite one key line
 * in place or add lines through insertLine, which parses them so that later lookups see them at
 * once. save joins the stored bytes back, with the mark when the file had one, and refuses when
 * the file was there but could not be read.
 */
#include "ini_file.h"

#include "file_ops.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <limits>

namespace platform {

namespace {

// The UTF-8 byte-order mark; it is looked for only at the very start of the file.
const QByteArray Bom("\xEF\xBB\xBF", 3);

// A line's text. QString::fromUtf8 would drop a U+FEFF that begins the line
// as if it were a byte-order mark, so that a key written at the start of a
// line could no longer be found under its own name; only the file's first
// bytes can be the mark, and the constructor has taken them off.
QString lineText(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A written name or value must stay on its line.
QString oneLine(const QString &text)
{
    // "\r\n" is replaced first so that the pair becomes one blank: "a\r\nb" gives "a b", not "a
    // b".
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String(" "));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

// True only for a non-empty run of ASCII digits (and a-f or A-F in base 16). No sign and no blanks
// are let through, so the Qt conversions that follow see nothing they would skip.
bool allDigits(QStringView text, int base)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = u >= u'0' && u <= u'9';
        const bool hexLetter = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!(digit || (base == 16 && hexLetter)))
            return false;
    }
    return true;
}

bool parseInteger(const QString &raw, int &result)
{
    const QString text = raw.trimmed();
    // At least one character must follow the prefix. "0x" alone goes on to the decimal path and
    // fails there on the "x".
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QStringView digits = QStringView(text).mid(2);
        // Eight hex digits fill 32 bits. "0xFFFFFFFF" becomes the uint 4294967295, and the cast to
        // qint32 gives -1.
        if (digits.size() > 8 || !allDigits(digits, 16))
            return false;
        bool ok = false;
        const uint value = digits.toUInt(&ok, 16);
        if (!ok)
            return false;
        result = int(qint32(value));
        return true;
    }
    QStringView digits(text);
    if (!digits.isEmpty() && (digits[0] == u'-' || digits[0] == u'+'))
        digits = digits.mid(1);
    // More digits than any int has, leading zeros aside, cannot be in range.
    if (!allDigits(digits, 10) || digits.size() > 20)
        return false;
    bool ok = false;
    // The sign stays in the text that is converted. "2147483648" fits a qlonglong but is over the
    // int maximum, so the default is given.
    const qlonglong value = QStringView(text).toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    result = int(value);
    return true;
}

} // namespace

IniFile::IniFile(const QString &path) : m_path(path)
{
    QFileInfo info(path);
    // A dangling symbolic link is not reported as existing, but it counts as present. Opening it
    // then fails, which sets m_readFailed, so save will not write in its place. A truly missing
    // file leaves no lines and allows saving.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    // A directory counts as unreadable, so that save never tries to write a file in its place.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        m_readFailed = true;
        return;
    }
    QByteArray bytes = file.readAll();
    // An error partway through counts as unreadable, rather than keeping a cut-off copy that save
    // would write back.
    if (file.error() != QFileDevice::NoError) {
        m_readFailed = true;
        return;
    }
    if (bytes.startsWith(Bom)) {
        m_hadBom = true;
        bytes.remove(0, Bom.size());
    }

    // m_eol keeps its CR LF default until the first line that ends with a break.
    bool eolKnown = false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        Line line;
        if (lf < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            // The lf > start test keeps an empty line from reading the byte before it, which
            // belongs to the previous line or lies outside the array. For example, "a=1\r\nb=2"
            // gives the text "a=1" with "\r\n", then "b=2" with no line end. A lone "\r" that is
            // not followed by "\n" stays in the text.
            const bool crlf = lf > start && bytes[lf - 1] == '\r';
            line.text = bytes.mid(start, (crlf ? lf - 1 : lf) - start);
            line.eol = crlf ? QByteArray("\r\n") : QByteArray("\n");
            if (!eolKnown) {
                m_eol = line.eol;
                eolKnown = true;
            }
            start = lf + 1;
        }
        parse(line);
        m_lines.append(line);
    }
}

void IniFile::parse(Line &line)
{
    // The results are cleared first because the same Line is parsed again after writeString
    // changes its text.
    const QString text = lineText(line.text);
    const QString trimmed = text.trimmed();
    line.kind = Kind::Other;
    line.name.clear();
    line.value.clear();
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
        return;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        line.kind = Kind::Section;
        // An unclosed bracket still names a section: "[Main" gives "Main". Text after the "]" is
        // ignored: "[Main] x" also gives "Main".
        line.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
        return;
    }
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return;
    const QString name = text.left(eq).trimmed();
    // A line such as "=x" stays Other, so sectionLines reports it as a line that is not a key.
    if (name.isEmpty())
        return;
    QString value = text.mid(eq + 1).trimmed();
    // Quotes are taken off only when they match: "\"a\"" reads as a, while "\"a'" is kept whole.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    line.kind = Kind::Key;
    line.name = name;
    line.value = value;
}

int IniFile::findSection(const QString &section) const
{
    const QString wanted = section.trimmed();
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, wanted))
            return i;
    }
    return -1;
}

// For the last section this is m_lines.size().
int IniFile::sectionEnd(int header) const
{
    int i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Kind::Section)
        ++i;
    return i;
}

// The search starts after a header, so key lines before the first section are never found.
int IniFile::findKey(const QString &section, const QString &key) const
{
    const int header = findSection(section);
    if (header < 0)
        return -1;
    const QString wanted = key.trimmed();
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        if (m_lines[i].kind == Kind::Key && sameName(m_lines[i].name, wanted))
            return i;
    }
    return -1;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const int i = findKey(section, key);
    return i < 0 ? defaultValue : m_lines[i].value;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const int i = findKey(section, key);
    int value = 0;
    if (i < 0 || !parseInteger(m_lines[i].value, value))
        return defaultValue;
    return value;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    // The default is turned into 1 or 0, so a value that is not an integer gives the default back
    // unchanged.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::insertLine(int at, const QByteArray &text)
{
    // A last line without a line end gets one here. Otherwise save would join the new line onto
    // it.
    if (at > 0 && m_lines[at - 1].eol.isEmpty())
        m_lines[at - 1].eol = m_eol;
    Line line;
    line.text = text;
    line.eol = m_eol;
    parse(line);
    m_lines.insert(at, line);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString keyName = oneLine(key).trimmed();
    const QByteArray newValue = oneLine(value).toUtf8();
    const int existing = findKey(section, keyName);
    if (existing >= 0) {
        Line &line = m_lines[existing];
        // The file's spelling of the key is kept, but its spacing and quotes are not: " Width =
        // \"10\" " becomes "Width=12".
        line.text = line.name.toUtf8() + '=' + newValue;
        parse(line);
        return;
    }
    const QByteArray keyLine = keyName.toUtf8() + '=' + newValue;
    const int header = findSection(section);
    if (header >= 0) {
        // last starts at the header, so a section with no keys gets the new key right after the
        // header. Inserting after the last key leaves blank lines and comments at the section's
        // end below the new key.
        int last = header;
        const int end = sectionEnd(header);
        for (int i = header + 1; i < end; ++i) {
            if (m_lines[i].kind == Kind::Key)
                last = i;
        }
        insertLine(last + 1, keyLine);
        return;
    }
    // A blank line keeps the new section apart from what came before.
    if (!m_lines.isEmpty() && !lineText(m_lines.back().text).trimmed().isEmpty())
        insertLine(int(m_lines.size()), QByteArray());
    // The name is trimmed and kept on one line, so that findSection finds this header again.
    insertLine(int(m_lines.size()), '[' + oneLine(section).trimmed().toUtf8() + ']');
    insertLine(int(m_lines.size()), keyLine);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::sectionExists(const QString &section) const
{
    return findSection(section) >= 0;
}

bool IniFile::keyExists(const QString &section, const QString &key) const
{
    return findKey(section, key) >= 0;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (const Line &line : m_lines) {
        if (line.kind == Kind::Section)
            names.append(line.name);
    }
    return names;
}

QList<IniFile::SectionLine> IniFile::sectionLines(const QString &section) const
{
    QList<SectionLine> result;
    const int header = findSection(section);
    if (header < 0)
        return result;
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line &line = m_lines[i];
        if (line.kind == Kind::Key) {
            result.append({true, line.name, line.value});
            continue;
        }
        // No Section line can lie between a header and its sectionEnd, so these are Other lines;
        // blank lines and comments are left out.
        const QString text = lineText(line.text).trimmed();
        if (!text.isEmpty() && !text.startsWith(u';') && !text.startsWith(u'#'))
            result.append({false, text, QString()});
    }
    return result;
}

void IniFile::save() const
{
    const QString shown = QDir::toNativeSeparators(m_path);
    // Writing over a file that could not be read would lose all of it.
    if (m_readFailed)
        throw Error(QStringLiteral("Cannot write the file \"%1\": it could not be read before.").arg(shown));

    QByteArray bytes;
    if (m_hadBom)
        bytes += Bom;
    // Each line is put back with its own line end, so the lines that were not changed come out
    // byte for byte.
    for (const Line &line : m_lines) {
        bytes += line.text;
        bytes += line.eol;
    }

    const QString error = writeFileAtomically(m_path, bytes);
    if (!error.isEmpty())
        throw Error(QStringLiteral("Cannot write the file \"%1\": %2").arg(shown, error));
}

} // namespace platform
