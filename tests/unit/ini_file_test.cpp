/*
 * Tests IniFile against real files in a temporary folder: a test writes bytes with fileWith, opens
 * an IniFile on that path, reads or writes through it and, after save, compares the file's bytes.
 * The read cases cover lookups that ignore case, trimming, quotes, duplicate sections and keys,
 * decimal and hexadecimal integers, and Booleans. The write cases show that only the changed line
 * or an appended line differs from the old bytes, with line ends and a byte-order mark kept. Other
 * tests feed random bytes, make save fail on a missing folder or on a directory, and run a helper
 * program on a small full disk in a mount namespace of its own.
 */
#include "platform/error.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <random>

using platform::IniFile;

namespace {

// Every test on this fixture gets its own new temporary folder, and every path the helpers build
// lies in it, so one test never sees another's files.
class IniFileTest : public ::testing::Test {
protected:
    // With the default name, fileWith and a later path() call name the same file, which the tests
    // that read a saved file back depend on; other names give files beside it.
    QString path(const QString &name = QStringLiteral("settings.ini")) const { return m_dir.filePath(name); }

    // Writes the bytes exactly, replacing any earlier file of that name, and returns the path. The
    // QFile closes when the function returns, so the bytes are on disk before an IniFile opens the
    // path.
    QString fileWith(const QByteArray &bytes) const
    {
        const QString p = path();
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return p;
    }

    // Returns the bytes a test saved; a file that cannot be opened gives an empty array, so the
    // comparison that follows reports the difference instead of the test stopping.
    static QByteArray contents(const QString &p)
    {
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

    QTemporaryDir m_dir;
};

// --- Reading ---

enum class As { String, Integer, Bool };

// One row of the reading table. Integer and Boolean results are compared as text, so one default
// field and one expected field serve all three ways of reading.
struct ReadCase {
    const char *name;
    QByteArray file;
    const char *section;
    const char *key;
    As as;
    QString defaultValue; // for integers and Booleans, its number
    QString expected;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTest, ReadsAsTheWindowsServicesDo)
{
    const ReadCase &c = GetParam();
    const IniFile ini(fileWith(c.file));
    const QString section = QString::fromUtf8(c.section);
    const QString key = QString::fromUtf8(c.key);
    QString got;
    switch (c.as) {
    case As::String:
        got = ini.readString(section, key, c.defaultValue);
        break;
    case As::Integer:
        // The default comes from the case's text. For example "-7" becomes -7, a missing key gives
        // it back, and QString::number turns it into "-7" again.
        got = QString::number(ini.readInteger(section, key, c.defaultValue.toInt()));
        break;
    case As::Bool:
        // Any nonzero number makes the default true; the answer goes back to "1" or "0" to match
        // the case's expected text.
        got = ini.readBool(section, key, c.defaultValue.toInt() != 0) ? QStringLiteral("1") : QStringLiteral("0");
        break;
    }
    EXPECT_EQ(got, c.expected);
}

// Left lies only in [Form], so asking for it under Settings must give the default; the capitals
// let the first case check that lookups ignore case.
const QByteArray Form("[Form]\r\nLeft=10\r\n[Settings]\r\nClipboardMonitoring=1\r\n");

// Worked numbers: 0x605A is 6*4096 + 5*16 + 10 = 24666. 0xFFFFFFFF is taken as a 32-bit pattern
// and gives -1, while 0x100000000 needs 33 bits and, like 2147483648 (one past the largest int),
// gives back the default 9. For Booleans only a number counts: 2 is true, while yes and true are
// not numbers and return the default. An empty value reads as an empty string, not the default,
// but as an integer it gives the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"section and key in other letter case", Form, "SETTINGS", "clipboardmonitoring", As::Integer, "0", "1"},
        ReadCase{"key of another section not found", Form, "Settings", "Left", As::Integer, "-7", "-7"},
        ReadCase{"missing section", Form, "ui", "Left", As::String, "dflt", "dflt"},
        ReadCase{"blanks around names and value", "[ a ]\n  Key  =  two words  \n", "A", "key", As::String, "", "two words"},
        ReadCase{"quoted value", "[a]\nk=\"quoted\"\n", "a", "k", As::String, "", "quoted"},
        ReadCase{"empty value is not the default", "[a]\nk=\n", "a", "k", As::String, "dflt", ""},
        ReadCase{"first of two equal keys", "[a]\nk=first\nK=second\n", "a", "k", As::String, "", "first"},
        ReadCase{"first of two equal sections", "[a]\nk=1\n[A]\nk=2\n", "a", "k", As::Integer, "0", "1"},
        ReadCase{"comment is no key", "[a]\n;k=1\n", "a", ";k", As::Integer, "5", "5"},
        ReadCase{"non-ASCII names", "[Größe]\nÄrger=3\n", "grÖße", "ärger", As::Integer, "0", "3"},
        ReadCase{"decimal with blanks", "[a]\nk= 42 \n", "a", "k", As::Integer, "0", "42"},
        ReadCase{"negative decimal", "[a]\nk=-1500\n", "a", "k", As::Integer, "0", "-1500"},
        ReadCase{"hexadecimal", "[a]\nk=0x605A\n", "a", "k", As::Integer, "0", "24666"},
        ReadCase{"hexadecimal, capital X", "[a]\nk=0X1f\n", "a", "k", As::Integer, "0", "31"},
        ReadCase{"hexadecimal as 32-bit pattern", "[a]\nk=0xFFFFFFFF\n", "a", "k", As::Integer, "0", "-1"},
        ReadCase{"hexadecimal without digits", "[a]\nk=0x\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"hexadecimal with a bad digit", "[a]\nk=0x12G\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"hexadecimal too long", "[a]\nk=0x100000000\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"decimal out of range", "[a]\nk=2147483648\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"number followed by text", "[a]\nk=12abc\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"not a number", "[a]\nk=abc\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"empty integer", "[a]\nk=\n", "a", "k", As::Integer, "9", "9"},
        ReadCase{"bool 2 is true", "[a]\nk=2\n", "a", "k", As::Bool, "0", "1"},
        ReadCase{"bool 0 is false", "[a]\nk=0\n", "a", "k", As::Bool, "1", "0"},
        ReadCase{"bool yes gives default true", "[a]\nk=yes\n", "a", "k", As::Bool, "1", "1"},
        ReadCase{"bool yes gives default false", "[a]\nk=yes\n", "a", "k", As::Bool, "0", "0"},
        ReadCase{"bool true gives the default", "[a]\nk=true\n", "a", "k", As::Bool, "0", "0"},
        ReadCase{"byte-order mark", "\xEF\xBB\xBF[ui]\r\nA=5\r\n", "ui", "a", As::Integer, "0", "5"},
        ReadCase{"mixed line ends", "[a]\r\nx=1\ny=2\r\nz=3", "a", "y", As::Integer, "0", "2"},
        ReadCase{"last line without line end", "[a]\r\nx=1\r\nz=3", "a", "z", As::Integer, "0", "3"},
        ReadCase{"key before any section", "k=1\n[a]\n", "a", "k", As::Integer, "4", "4"}));

// Opening a path with no file must not fail; the object then acts as an empty file, every read
// giving its default and nothing existing.
TEST_F(IniFileTest, MissingFileReadsAsDefaults)
{
    const IniFile ini(path(QStringLiteral("absent.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("form"), QStringLiteral("left"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("form"), QStringLiteral("left"), 77), 77);
    EXPECT_TRUE(ini.readBool(QStringLiteral("settings"), QStringLiteral("x"), true));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("form")));
    EXPECT_FALSE(ini.keyExists(QStringLiteral("form"), QStringLiteral("left")));
    EXPECT_TRUE(ini.sections().isEmpty());
}

TEST_F(IniFileTest, SectionsAndKeysExistWithoutRegardToCase)
{
    const IniFile ini(fileWith("[Form]\r\nLeft=10\r\n[ Settings ]\r\n"));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("form")));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("SETTINGS")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("ui")));
    EXPECT_TRUE(ini.keyExists(QStringLiteral("FORM"), QStringLiteral("left")));
    EXPECT_FALSE(ini.keyExists(QStringLiteral("settings"), QStringLiteral("left")));
    // The braces sit in parentheses because their commas would otherwise split the macro's
    // arguments. Names come in file order, spelled as in the file and trimmed.
    EXPECT_EQ(ini.sections(), (QStringList{QStringLiteral("Form"), QStringLiteral("Settings")}));
}

TEST_F(IniFileTest, ASectionsLinesComeInFileOrderWithThoseThatAreNoKeys)
{
    // The comment lines starting with ';' or '#' and the empty line are not listed. A line with no
    // '=', and one with nothing before its '=', are listed as other lines, named by the whole
    // trimmed line. Quotes around a value, here single ones, are dropped, and both lines for first
    // are kept in order.
    const IniFile ini(fileWith("[paste]\r\n; a comment\r\n# another\r\n\r\nfirst = 'one'\r\n  no equals sign  \r\n"
                               "=no name\r\nfirst=again\r\nlast=\r\n[other]\r\nx=1\r\n[PASTE]\r\nsecond=2\r\n"
                               "[later]\r\n"));
    // Turns each line into kind, name and value, so a whole section compares in one EXPECT_EQ.
    const auto lines = [&](const char *section) {
        QList<QStringList> out;
        for (const IniFile::SectionLine &l : ini.sectionLines(QString::fromLatin1(section)))
            out.append({l.isKey ? QStringLiteral("key") : QStringLiteral("other"), l.name, l.value});
        return out;
    };
    // Of two sections of one name, the first, as every read takes it.
    EXPECT_EQ(lines("Paste"), (QList<QStringList>{{"key", "first", "one"},
                                                  {"other", "no equals sign", ""},
                                                  {"other", "=no name", ""},
                                                  {"key", "first", "again"},
                                                  {"key", "last", ""}}));
    // A missing section and one without lines give the same empty list; sectionExists is what
    // tells them apart.
    EXPECT_EQ(lines("missing"), QList<QStringList>());
    EXPECT_EQ(lines("later"), QList<QStringList>());
}

// --- Writing and saving ---

struct WriteCase {
    const char *name;
    std::optional<QByteArray> file; // nullopt: no file yet
    std::function<void(IniFile &)> write;
    QByteArray expected;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class IniWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTest, KeepsEverythingElseAsItWas)
{
    const WriteCase &c = GetParam();
    // Without starting bytes the path is only named, not created, so save must make the file.
    const QString p = c.file ? fileWith(*c.file) : path();
    IniFile ini(p);
    c.write(ini);
    ini.save();
    EXPECT_EQ(contents(p), c.expected);
}

// Bytes of a literal, embedded NULs included.
template <std::size_t N>
QByteArray bytesOf(const char (&literal)[N])
{
    // N counts the literal's closing NUL, so N - 1 bytes are taken: "a\0b" has N = 4 and gives
    // three bytes, whereas a QByteArray made from a plain char pointer would stop at the embedded
    // NUL.
    return QByteArray(literal, qsizetype(N - 1));
}

void set(IniFile &ini, const char *section, const char *key, const char *value)
{
    ini.writeString(QString::fromUtf8(section), QString::fromUtf8(key), QString::fromUtf8(value));
}

// Traces: in the mixed case x=1 ends with CR LF but the file's first line end is LF, so y=3 keeps
// its CR LF in place while the appended z=4 gets LF. A new section follows an empty line. A new
// key goes after the last key of its section, before the blank line and comment that lead into
// [b]. A CR LF inside a value gives one blank, not two.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"new file uses CR LF", std::nullopt,
                  [](IniFile &i) { i.writeBool(QStringLiteral("settings"), QStringLiteral("ClipboardMonitoring"), true); },
                  "[settings]\r\nClipboardMonitoring=1\r\n"},
        WriteCase{"changed key replaced in place, spelling of the file kept", QByteArray("[form]\r\nleft=10\r\ntop=20\r\n"),
                  [](IniFile &i) { i.writeInteger(QStringLiteral("FORM"), QStringLiteral("LEFT"), -1500); },
                  "[form]\r\nleft=-1500\r\ntop=20\r\n"},
        WriteCase{"new key after the last key of its section", QByteArray("[a]\r\nx=1\r\n\r\n; about b\r\n[b]\r\ny=2\r\n"),
                  [](IniFile &i) { i.writeBool(QStringLiteral("A"), QStringLiteral("z"), false); },
                  "[a]\r\nx=1\r\nz=0\r\n\r\n; about b\r\n[b]\r\ny=2\r\n"},
        WriteCase{"new key in an empty last section without line end", QByteArray("[a]\nx=1\n[b]"),
                  [](IniFile &i) { set(i, "b", "k", "v"); },
                  "[a]\nx=1\n[b]\nk=v\n"},
        WriteCase{"new section at the end, with the file's LF", QByteArray("[a]\nx=1\n"),
                  [](IniFile &i) { set(i, "settings", "k", "v"); },
                  "[a]\nx=1\n\n[settings]\nk=v\n"},
        WriteCase{"new key after a last line without line end", QByteArray("[a]\nx=1"),
                  [](IniFile &i) { set(i, "a", "y", "2"); },
                  "[a]\nx=1\ny=2\n"},
        WriteCase{"byte-order mark kept", QByteArray("\xEF\xBB\xBF[a]\r\nx=1\r\n"),
                  [](IniFile &i) { set(i, "a", "x", "2"); },
                  "\xEF\xBB\xBF[a]\r\nx=2\r\n"},
        WriteCase{"mixed line ends kept, new lines take the first one", QByteArray("[a]\nx=1\r\ny=2\r\n"),
                  [](IniFile &i) { set(i, "a", "y", "3"); set(i, "a", "z", "4"); },
                  "[a]\nx=1\r\ny=3\r\nz=4\n"},
        WriteCase{"other sections, comments, odd lines and bytes kept byte for byte",
                  bytesOf("; written by hand\r\n[other]\r\n  Key = Value  \r\ngarbage line\r\n\xFF\xFE\x00\x01 bad utf-8\r\n\r\n[form]\r\nleft=1\r\n# end\r\n"),
                  [](IniFile &i) { i.writeInteger(QStringLiteral("form"), QStringLiteral("left"), 2); },
                  bytesOf("; written by hand\r\n[other]\r\n  Key = Value  \r\ngarbage line\r\n\xFF\xFE\x00\x01 bad utf-8\r\n\r\n[form]\r\nleft=2\r\n# end\r\n")},
        WriteCase{"line breaks in a value become blanks", QByteArray("[a]\r\n"),
                  [](IniFile &i) { set(i, "a", "k", "one\r\ntwo\nthree"); },
                  "[a]\r\nk=one two three\r\n"},
        WriteCase{"the first of two equal sections is written", QByteArray("[a]\nk=1\n[A]\nk=2\n"),
                  [](IniFile &i) { set(i, "a", "k", "9"); },
                  "[a]\nk=9\n[A]\nk=2\n"},
        WriteCase{"UTF-8 text", std::nullopt,
                  [](IniFile &i) { set(i, "ui", "Name", "Größe • 日本語"); },
                  "[ui]\r\nName=Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\xA2 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"}));

// Reads go through the same object before save and through a new one after it. The blanks around "
// padded  " do not come back, since reading trims a value.
TEST_F(IniFileTest, WrittenValuesReadBackBeforeAndAfterSaving)
{
    IniFile ini(path());
    ini.writeInteger(QStringLiteral("form"), QStringLiteral("width"), 443);
    ini.writeString(QStringLiteral("form"), QStringLiteral("name"), QStringLiteral("  padded  "));
    EXPECT_EQ(ini.readInteger(QStringLiteral("FORM"), QStringLiteral("Width"), 0), 443);
    ini.save();
    const IniFile again(path());
    EXPECT_EQ(again.readInteger(QStringLiteral("form"), QStringLiteral("width"), 0), 443);
    EXPECT_EQ(again.readString(QStringLiteral("form"), QStringLiteral("name"), QString()), QStringLiteral("padded"));
}

// U+FEFF inside a file is a character, not a byte-order mark: a key whose
// name begins with it is found under that name once it is written at the
// start of a line, whether new or written over in place.
TEST_F(IniFileTest, KeyBeginningWithZeroWidthNoBreakSpaceReadsBack)
{
    const QString section = QStringLiteral("s");
    const QString added = QStringLiteral("\uFEFFk");
    const QString existing = QStringLiteral("\uFEFFold");
    // The key line is indented and still found: leading blanks are trimmed, but the character
    // after them stays part of the name.
    IniFile ini(fileWith("[s]\n  \xEF\xBB\xBFold=1\n"));
    EXPECT_EQ(ini.readString(section, existing, QString()), QStringLiteral("1"));
    ini.writeString(section, added, QStringLiteral("v"));
    ini.writeString(section, existing, QStringLiteral("2"));
    EXPECT_EQ(ini.readString(section, added, QString()), QStringLiteral("v"));
    EXPECT_EQ(ini.readString(section, existing, QString()), QStringLiteral("2"));
    ini.save();

    // The rewritten line loses its indent, and the new key follows it with the file's LF.
    EXPECT_EQ(contents(path()), QByteArray("[s]\n\xEF\xBB\xBFold=2\n\xEF\xBB\xBFk=v\n"));
    const IniFile again(path());
    EXPECT_EQ(again.readString(section, added, QString()), QStringLiteral("v"));
    EXPECT_EQ(again.readString(section, existing, QString()), QStringLiteral("2"));
    // Without its leading character the name is a different key.
    EXPECT_FALSE(again.keyExists(section, QStringLiteral("k")));
}

TEST_F(IniFileTest, RandomBytesNeverCrashAndKeepTheirLines)
{
    // Forty fixed seeds make every run produce the same files, and the seed in each message
    // reproduces a failure.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // Biased towards the bytes that mean something to the parser.
        const char parserBytes[] = {'[', ']', '=', '\r', '\n', ';', ' ', '"'};
        QByteArray bytes;
        const int size = int(random() % 3000);
        for (int i = 0; i < size; ++i) {
            const unsigned r = random();
            // When r is divisible by 3, a parser byte is picked with the rest of r; otherwise the
            // byte is bits 8 to 15 of r, which can take any value.
            bytes.append(r % 3 == 0 ? parserBytes[(r / 3) % sizeof parserBytes] : char(r >> 8));
        }
        const QString p = fileWith(bytes);
        IniFile ini(p);
        // Whatever it holds, reading answers something.
        (void)ini.readString(QStringLiteral("a"), QStringLiteral("b"), QString());
        (void)ini.readInteger(QStringLiteral("x"), QStringLiteral("y"), 0);
        (void)ini.sections();
        // A name the random bytes are unlikely to hold, so the write appends a new section rather
        // than changing a line already there.
        ini.writeInteger(QStringLiteral("stashwell test section"), QStringLiteral("written"), int(seed));
        ini.save();

        const QByteArray saved = contents(p);
        // Fatal, because the mid() below assumes the old bytes are an unchanged prefix.
        ASSERT_TRUE(saved.startsWith(bytes)) << "seed " << seed;
        // Only the new section was added after the old bytes.
        QByteArray added = saved.mid(bytes.size());
        // Line ends are removed so the check holds whichever line end the new lines take, and
        // whether or not an empty line comes before the section.
        added.replace("\r", "").replace("\n", "");
        EXPECT_EQ(added, "[stashwell test section]written=" + QByteArray::number(seed)) << "seed " << seed;
        EXPECT_EQ(IniFile(p).readInteger(QStringLiteral("Stashwell Test Section"), QStringLiteral("written"), -1), int(seed))
            << "seed " << seed;
    }
}

TEST_F(IniFileTest, SaveRaisesAnErrorNamingThePath)
{
    // save does not create missing parent folders, so it must fail here.
    const QString inMissingFolder = m_dir.filePath(QStringLiteral("no/such/folder/settings.ini"));
    IniFile missing(inMissingFolder);
    missing.writeBool(QStringLiteral("ui"), QStringLiteral("flag"), true);
    try {
        missing.save();
        FAIL() << "no error";
    } catch (const platform::Error &e) {
        // The message names the path with the platform's separators, as QDir::toNativeSeparators
        // writes it.
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(inMissingFolder))) << e.message().toStdString();
    }

    // A file that could not be read is not overwritten.
    const QString folder = m_dir.filePath(QStringLiteral("a folder.ini"));
    ASSERT_TRUE(QDir().mkpath(folder));
    IniFile unreadable(folder);
    unreadable.writeBool(QStringLiteral("ui"), QStringLiteral("flag"), true);
    try {
        unreadable.save();
        FAIL() << "no error";
    } catch (const platform::Error &e) {
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(folder))) << e.message().toStdString();
    }
    // The folder is still there: save did not replace what it could not read.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A full disk: the save fails, says why, and the old file stays byte for
// byte, with no leftover beside it. The disk is a small tmpfs mounted in a
// mount namespace of the test's own.
TEST(IniFileSave, AFullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("original.ini"));
    {
        QFile f(original);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("; kept as it is\r\n[settings]\r\nClipboardMonitoring=1\r\n[form]\r\nleft=12\r\n");
    }
    const QString mount = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(mount));
    // The script mounts a 64 KiB tmpfs, exiting with 77 if it cannot. It copies the original there
    // and fills the rest with zeros until dd stops. It then runs the helper to add a
    // 3000-character value, prints the helper's exit code, says whether the copy still equals the
    // original, and lists every file left on the disk, hidden ones included through -A.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$DISK\" || exit 77\n"
        "cp \"$ORIGINAL\" \"$DISK/settings.ini\"\n"
        "dd if=/dev/zero of=\"$DISK/filler\" bs=4k 2>/dev/null\n"
        "\"$PEER\" \"$DISK/settings.ini\" 3000; echo \"peer=$?\"\n"
        "cmp -s \"$ORIGINAL\" \"$DISK/settings.ini\" && echo intact || echo changed\n"
        "ls -A \"$DISK\"\n");
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISK"), mount);
    env.insert(QStringLiteral("ORIGINAL"), original);
    // INI_SAVE_PEER is set at build time to the helper's path; the helper saves in its own
    // process, inside the namespace.
    env.insert(QStringLiteral("PEER"), QStringLiteral(INI_SAVE_PEER));
    sh.setProcessEnvironment(env);
    // unshare -m gives the shell a mount namespace of its own, so the mount is seen only there and
    // ends with the process.
    sh.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(sh.waitForFinished(20000));
    // 77 is the script's own code for a failed mount; a nonzero exit before anything was printed
    // means the script never got going. Either way the test is skipped, not failed.
    if (sh.exitCode() == 77 || (sh.exitCode() != 0 && sh.readAllStandardOutput().isEmpty()))
        GTEST_SKIP() << "cannot mount a small file system here (needs unshare and mount): "
                     << sh.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(sh.readAllStandardOutput());
    // The helper exits with 1 only after catching platform::Error and printing its message.
    EXPECT_TRUE(out.contains(QStringLiteral("peer=1"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("No space left on device"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\nintact\n"))) << out.toStdString();
    // ls sorts names, so this tail means only filler and settings.ini remain: the failed save left
    // no other file.
    EXPECT_TRUE(out.endsWith(QStringLiteral("intact\nfiller\nsettings.ini\n"))) << out.toStdString();
}

} // namespace
