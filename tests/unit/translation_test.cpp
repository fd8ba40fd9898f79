/*
 * These tests check how the translation file is read and used. The file starts with a count N,
 * then N language names, N codes, and groups of N texts with the English one first. A language is
 * chosen from the stored code, or from the system id when nothing is stored. TranslateText looks a
 * key up in the chosen language, FillFormat fills placeholders, and the file is looked for beside
 * the executable or in the installed tree. Loading fills the globals CurrentLanguageCode,
 * CurrentLanguageIndex and LanguageTexts, with one list per language holding its name, code and
 * texts in file order. The fixture spoils those globals before each test so that a load must
 * overwrite all three. The real-file tests require every language to be complete and every literal
 * passed to TranslateText in the sources to be a key.
 */
#include "translation.h"

#include "platform/simulated/simulated_value_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <optional>
#include <random>
#include <vector>

namespace {

// The key and value name under which the chosen language code is kept in the simulated store;
// SaveCurrentLanguage and LanguageStoreKey must use the same pair.
const QString Key = QStringLiteral("\\Software\\Stashwell");
const QString Name = QStringLiteral("CurrentLanguage");

// A file of three languages: names, codes, then three texts. The French
// translation of "Remove Category" is empty.
const QStringList ThreeLanguages = {
    QStringLiteral("3"),
    QStringLiteral("English"), QStringLiteral("Deutsch"), QStringLiteral("Français"),
    QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"),
    QStringLiteral("Add Category"), QStringLiteral("Kategorie hinzufügen"), QStringLiteral("Ajouter une catégorie"),
    QStringLiteral("Pin/Unpin "), QStringLiteral("Anheften "), QStringLiteral("Épingler "),
    QStringLiteral("Remove Category"), QStringLiteral("Kategorie entfernen"), QString(),
};

// Joins the lines and also ends the last one, so the cases can show that a final line break adds
// no line.
QByteArray joined(const QStringList &lines, const char *eol = "\r\n")
{
    return lines.join(QString::fromLatin1(eol)).toUtf8() + eol;
}

class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leftovers of another test must not survive a load.
        CurrentLanguageCode = QStringLiteral("xx");
        // Index 5 lies past every table the cases load, so a load that kept it would fail their
        // index checks.
        CurrentLanguageIndex = 5;
        LanguageTexts = {{QStringLiteral("stale")}};
    }
    void TearDown() override
    {
        CurrentLanguageCode.clear();
        CurrentLanguageIndex = 0;
        LanguageTexts.clear();
    }

    // Rewrites transl.dt in the temporary folder, truncating it each time, so one test can load
    // several contents in turn.
    QString file(const QByteArray &bytes)
    {
        const QString p = m_dir.filePath(QStringLiteral("transl.dt"));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return p;
    }

    // With nullopt nothing is written, so the load falls back to systemId; the default 0x09 maps
    // to "en" in the SystemLanguageCode table below.
    void load(const std::optional<QString> &stored, const QByteArray &bytes, int systemId = 0x09)
    {
        if (stored)
            m_store.writeString(Key, Name, *stored);
        LoadTranslation(m_store, systemId, file(bytes));
    }

    QTemporaryDir m_dir;
    platform::SimulatedValueStore m_store;
};

struct Lookup {
    const char *text;
    const char *shown;
};

struct LoadCase {
    const char *name;
    // Each list in LanguageTexts counts its name and code lines as texts, so three languages with
    // three keys give 5 per list.
    std::optional<QString> stored; // the value in the store; nullopt: none
    QByteArray file;
    int systemId;
    QString code;
    int index;
    int languages;
    int textsPerLanguage;
    std::vector<Lookup> lookups;
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LoadTest : public TranslationTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ChoosesTheLanguageAndTranslates)
{
    const LoadCase &c = GetParam();
    load(c.stored, c.file, c.systemId);
    EXPECT_EQ(CurrentLanguageCode, c.code);
    EXPECT_EQ(CurrentLanguageIndex, c.index);
    // Asserted so that the per-language loop never runs against a table of the wrong size.
    ASSERT_EQ(LanguageTexts.size(), c.languages);
    for (const QStringList &texts : LanguageTexts)
        EXPECT_EQ(texts.size(), c.textsPerLanguage);
    for (const Lookup &l : c.lookups)
        EXPECT_EQ(TranslateText(QString::fromUtf8(l.text)), QString::fromUtf8(l.shown)) << l.text;
}

// Sixteen lines with CRLF endings: the count, then 3 names, 3 codes and 3 groups of 3 texts.
const QByteArray Three = joined(ThreeLanguages);

QByteArray mixedLineEnds()
{
    QByteArray bytes;
    const char *eols[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < ThreeLanguages.size(); ++i)
        bytes += ThreeLanguages[i].toUtf8() + eols[i % 3];
    return bytes;
}

// Three languages: names, codes and an incomplete group (8 lines after the
// first), or names and only two codes (5 lines).
const QByteArray ThreeIncomplete = joined({"3", "English", "Deutsch", "Français", "en", "de", "fr",
                                           "Add Category", "Kategorie hinzufügen"});
const QByteArray ThreeWithoutCodes = joined({"3", "English", "Deutsch", "Français", "en", "de"});
const QByteArray TwoLanguages = joined({"2", "English", "Deutsch", "en", "de", "Add Category", "Kategorie hinzufügen"});

// Worked cases: a stored "fr" gives index 2, and its empty "Remove Category" falls back to the
// key. An unknown stored code "es", or "de " that matches no code line whole, keeps the stored
// code at index 0. A count with too few group lines drops the partial group, and too few code
// lines gives index 0 with only names. Three.mid(3) skips the three bytes of "3\r\n" so another
// first line can replace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTest,
    ::testing::Values(
        LoadCase{"stored de", QStringLiteral("de"), Three, 0x09, "de", 1, 3, 5,
                 {{"Add Category", "Kategorie hinzufügen"}, {"Remove Category", "Kategorie entfernen"}}},
        LoadCase{"stored fr, empty translation stays English", QStringLiteral("fr"), Three, 0x09, "fr", 2, 3, 5,
                 {{"Add Category", "Ajouter une catégorie"}, {"Remove Category", "Remove Category"}}},
        LoadCase{"code matched without case, keys exactly", QStringLiteral("DE"), Three, 0x09, "DE", 1, 3, 5,
                 {{"Add Category", "Kategorie hinzufügen"}, {"add category", "add category"},
                  {"Add Category ", "Add Category "}, {"Add  Category", "Add  Category"}}},
        LoadCase{"trailing blank of a key", QStringLiteral("de"), Three, 0x09, "de", 1, 3, 5,
                 {{"Pin/Unpin ", "Anheften "}, {"Pin/Unpin", "Pin/Unpin"}}},
        LoadCase{"stored en", QStringLiteral("en"), Three, 0x07, "en", 0, 3, 5,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"stored code not in the file", QStringLiteral("es"), Three, 0x07, "es", 0, 3, 5,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"system language when nothing is stored", std::nullopt, Three, 0x07, "de", 1, 3, 5,
                 {{"Add Category", "Kategorie hinzufügen"}}},
        LoadCase{"Japanese system gives jp", std::nullopt,
                 joined({"2", "English", "日本語", "en", "jp", "Add Category", "カテゴリを追加"}), 0x11, "jp", 1, 2, 3,
                 {{"Add Category", "カテゴリを追加"}}},
        LoadCase{"Japanese system and a file that says ja", std::nullopt,
                 joined({"2", "English", "日本語", "en", "ja", "Add Category", "カテゴリを追加"}), 0x11, "jp", 1, 2, 3,
                 {{"Add Category", "カテゴリを追加"}}},
        LoadCase{"code lines are taken whole", QStringLiteral("de"),
                 joined({"2", "English", "Deutsch", "en", "de ", "Add Category", "Kategorie hinzufügen"}), 0x09, "de", 0, 2, 3,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"N=3 and 8 lines: names and codes only", QStringLiteral("de"), ThreeIncomplete, 0x09, "de", 1, 3, 2,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"N=3 and 5 lines: codes missing", QStringLiteral("de"), ThreeWithoutCodes, 0x09, "de", 0, 3, 1,
                 {{"Deutsch", "Deutsch"}}},
        LoadCase{"byte-order mark", QStringLiteral("de"), "\xEF\xBB\xBF" + Three, 0x09, "de", 1, 3, 5,
                 {{"Add Category", "Kategorie hinzufügen"}}},
        LoadCase{"mixed line ends", QStringLiteral("de"), mixedLineEnds(), 0x09, "de", 1, 3, 5,
                 {{"Add Category", "Kategorie hinzufügen"}, {"Pin/Unpin ", "Anheften "}}},
        LoadCase{"LF only, no final line break", QStringLiteral("de"), QByteArray(TwoLanguages).replace("\r\n", "\n").chopped(1), 0x09, "de", 1, 2, 3,
                 {{"Add Category", "Kategorie hinzufügen"}}},
        LoadCase{"a final line break adds no line", QStringLiteral("de"),
                 joined({"2", "English", "Deutsch", "en", "de", "Add Category"}), 0x09, "de", 1, 2, 2,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"first line not a number", QStringLiteral("de"), "three\r\n" + Three.mid(3), 0x09, "de", 0, 0, 0,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"zero languages", QStringLiteral("de"), "0\r\n" + Three.mid(3), 0x09, "de", 0, 0, 0,
                 {{"Add Category", "Add Category"}}},
        LoadCase{"empty file", QStringLiteral("de"), QByteArray(), 0x09, "de", 0, 0, 0, {}},
        LoadCase{"absurd number of languages", QStringLiteral("de"), "2000000000\r\n" + Three.mid(3), 0x09, "de", 0, 1, 0,
                 {{"Add Category", "Add Category"}}}));

// A missing file gives the message with its path, but the stored code is still adopted; the index
// is 0, the table is empty and a lookup answers the key itself.
TEST_F(TranslationTest, NoFileMeansEnglishAndAnEmptyTable)
{
    m_store.writeString(Key, Name, QStringLiteral("de"));
    const QString missing = m_dir.filePath(QStringLiteral("missing/transl.dt"));
    EXPECT_EQ(LoadTranslation(m_store, 0x07, missing), QStringLiteral("Cannot find translation file:") + missing);
    EXPECT_EQ(CurrentLanguageCode, QStringLiteral("de"));
    EXPECT_EQ(CurrentLanguageIndex, 0);
    EXPECT_TRUE(LanguageTexts.isEmpty());
    EXPECT_EQ(TranslateText(QStringLiteral("Add Category")), QStringLiteral("Add Category"));
}

TEST_F(TranslationTest, StoreValueThatIsNoStringLeavesTheSystemLanguage)
{
    // An integer where a string is expected counts as nothing stored: system id 0x0C gives "fr",
    // found at index 2, and the return is empty because the file was read.
    m_store.setIntegerValue(Key, Name, 7);
    EXPECT_EQ(LoadTranslation(m_store, 0x0C, file(Three)), QString());
    EXPECT_EQ(CurrentLanguageCode, QStringLiteral("fr"));
    EXPECT_EQ(CurrentLanguageIndex, 2);
}

TEST_F(TranslationTest, RandomBytesLeaveAUsableTable)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        // Odd seeds start with a valid count so the parse gets past the first line; each byte then
        // has a one-in-four chance of being CR or LF (picked by a second bit of r), otherwise it
        // takes bits 8 to 15 of r.
        QByteArray bytes = seed % 2 ? QByteArray("3\n") : QByteArray();
        const int size = int(random() % 4000);
        for (int i = 0; i < size; ++i) {
            const unsigned r = random();
            bytes.append(r % 4 == 0 ? "\r\n"[r / 4 % 2] : char(r >> 8));
        }
        load(QStringLiteral("de"), bytes);
        ASSERT_GE(CurrentLanguageIndex, 0) << "seed " << seed;
        // Index 0 is accepted even for an empty table; any other index must point into it, and all
        // lists must be of equal length.
        ASSERT_TRUE(CurrentLanguageIndex == 0 || CurrentLanguageIndex < LanguageTexts.size()) << "seed " << seed;
        for (const QStringList &texts : LanguageTexts)
            ASSERT_EQ(texts.size(), LanguageTexts[0].size()) << "seed " << seed;
        (void)TranslateText(QStringLiteral("Add Category"));
    }
}

TEST_F(TranslationTest, LookupAnswersTheTextWhenTheIndexIsOutOfRange)
{
    // "Move Up" is both key 2 and key 3 in English, while German has different texts for them, so
    // the result "Nach oben" shows that a lookup takes the first matching key.
    LanguageTexts = {{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("Move Up"), QStringLiteral("Move Up")},
                     {QStringLiteral("Deutsch"), QStringLiteral("de"), QStringLiteral("Nach oben"), QStringLiteral("Später")}};
    struct Case {
        int index;
        const char *shown;
    };
    for (const Case &c : {Case{1, "Nach oben"}, Case{0, "Move Up"}, Case{-1, "Move Up"}, Case{2, "Move Up"},
                          Case{100, "Move Up"}}) {
        // Indices -1, 2 and 100 lie outside the two-language table and must answer the key
        // unchanged, as index 0 (English) does.
        CurrentLanguageIndex = c.index;
        EXPECT_EQ(TranslateText(QStringLiteral("Move Up")), QString::fromUtf8(c.shown)) << c.index;
    }
    // A language with fewer texts than the keys is not read beyond its end.
    LanguageTexts[1] = {QStringLiteral("Deutsch")};
    CurrentLanguageIndex = 1;
    EXPECT_EQ(TranslateText(QStringLiteral("Move Up")), QStringLiteral("Move Up"));
    // "English" is key 0, the name line, so it still translates to the one German entry left.
    EXPECT_EQ(TranslateText(QStringLiteral("English")), QStringLiteral("Deutsch"));
}

TEST(SystemLanguageCode, FileCodesOfThePrimaryLanguages)
{
    struct Case {
        int id;
        const char *code;
    };
    // Codes are the file's own codes (cn, jp, kr); ids with a higher part give the code of their
    // low part, as 0x0407 gives "de" like 0x07; ids not listed, such as 0x19 and 0, give "en".
    for (const Case &c : {Case{0x01, "ar"}, Case{0x04, "cn"}, Case{0x05, "cs"}, Case{0x07, "de"}, Case{0x08, "el"},
                          Case{0x0A, "es"}, Case{0x0C, "fr"}, Case{0x0E, "hu"}, Case{0x10, "it"}, Case{0x11, "jp"},
                          Case{0x12, "kr"}, Case{0x13, "nl"}, Case{0x15, "pl"}, Case{0x16, "pt"}, Case{0x1F, "tr"},
                          Case{0x09, "en"}, Case{0x19, "en"}, Case{0, "en"}, Case{0x0407, "de"}, Case{0x0411, "jp"}})
        EXPECT_EQ(SystemLanguageCode(c.id), QString::fromLatin1(c.code)) << c.id;
}

TEST_F(TranslationTest, SavingStoresTheCodeAndAFailingStoreIsSaid)
{
    CurrentLanguageCode = QStringLiteral("pt");
    // Saving writes CurrentLanguageCode under Key and Name and reports success; with writes
    // failing it returns false and the value saved before stays.
    EXPECT_TRUE(SaveCurrentLanguage(m_store));
    EXPECT_EQ(m_store.readString(Key, Name), QStringLiteral("pt"));

    m_store.setWritesFail(true);
    CurrentLanguageCode = QStringLiteral("tr");
    EXPECT_FALSE(SaveCurrentLanguage(m_store));
    EXPECT_EQ(m_store.readString(Key, Name), QStringLiteral("pt"));
    EXPECT_EQ(LanguageStoreKey(), Key);
}

TEST(FillFormat, PlaceholdersTakeTheArgumentsInOrder)
{
    // Each %s or %d takes the next argument in order, and text already put in is not scanned
    // again. Placeholders beyond the arguments stay as they are, as do other % sequences and a
    // trailing %.
    const struct {
        const char *format;
        QStringList args;
        const char *filled;
    } cases[] = {
        {"Delete category \"%s\" and its data?", {"Work"}, "Delete category \"Work\" and its data?"},
        // A name that holds a placeholder is not filled in again.
        {"Move \"%s\" to \"%s\": %s", {"%s.db", "b", "File exists"}, "Move \"%s.db\" to \"b\": File exists"},
        {"[Files] %d item(s)", {"3"}, "[Files] 3 item(s)"},
        {"%s and %s", {"one"}, "one and %s"},
        {"100% sure, %x stays", {"unused"}, "100% sure, %x stays"},
        {"ends with %", {"x"}, "ends with %"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FillFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.filled)) << c.format;
}

TEST(TranslationFileName, BesideTheExecutable)
{
    EXPECT_EQ(TranslationFileName(QStringLiteral("/opt/stashwell/bin")), QStringLiteral("/opt/stashwell/bin/transl.dt"));
    // A trailing slash on the folder gives no doubled separator.
    EXPECT_EQ(TranslationFileName(QStringLiteral("/opt/stashwell/bin/")), QStringLiteral("/opt/stashwell/bin/transl.dt"));
}

TEST(TranslationFileName, CandidatesBesideThenInstalled)
{
    EXPECT_EQ(TranslationFileCandidates(QStringLiteral("/opt/stashwell/bin/")),
              (QStringList{QStringLiteral("/opt/stashwell/bin/transl.dt"),
                           QStringLiteral("/opt/stashwell/share/stashwell/transl.dt")}));
    // The second candidate is share/stashwell beside the executable folder's parent, so /usr/bin
    // gives /usr/share/stashwell.
    EXPECT_EQ(TranslationFileCandidates(QStringLiteral("/usr/bin")).value(1),
              QStringLiteral("/usr/share/stashwell/transl.dt"));
}

// An installed tree (bin/ and share/stashwell/) with the file in one place,
// the other, both or neither.
TEST(TranslationFileName, FallsBackToTheInstalledDataFolder)
{
    struct Case {
        const char *name;
        bool beside, installed;
        const char *expected; // relative to the tree
    } cases[] = {
        {"beside only", true, false, "bin/transl.dt"},
        {"installed only", false, true, "share/stashwell/transl.dt"},
        {"both: beside wins", true, true, "bin/transl.dt"},
        {"neither: beside is named", false, false, "bin/transl.dt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        const QDir root(tree.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("share/stashwell")));
        const auto put = [&](const char *relative) {
            QFile f(root.filePath(QString::fromLatin1(relative)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("1\nEnglish\nen\n");
        };
        if (c.beside)
            put("bin/transl.dt");
        if (c.installed)
            put("share/stashwell/transl.dt");
        // A folder of that name is not the file.
        if (!c.beside && c.installed) {
            // In the installed-only case, a directory under the beside name must be passed over
            // for the installed file.
            ASSERT_TRUE(root.mkpath(QStringLiteral("bin/transl.dt")));
        }
        // When neither file exists, the beside path is still the answer.
        EXPECT_EQ(TranslationFileName(root.filePath(QStringLiteral("bin"))),
                  root.filePath(QString::fromLatin1(c.expected)));
    }
}

// --- The real file ---

const QStringList Codes = {"en", "ar", "cn", "cs", "de", "el", "es", "fr",
                           "hu", "it", "jp", "kr", "nl", "pl", "pt", "tr"};

// Loads the built file from TRANSL_DT with nothing stored and system id 0x07, which maps to "de",
// so each test starts from German.
class RealFileTest : public TranslationTest {
protected:
    void SetUp() override
    {
        TranslationTest::SetUp();
        LoadTranslation(m_store, 0x07, QStringLiteral(TRANSL_DT));
    }
};

TEST_F(RealFileTest, HoldsEveryLanguageCompletely)
{
    ASSERT_EQ(LanguageTexts.size(), Codes.size());
    EXPECT_EQ(CurrentLanguageIndex, int(Codes.indexOf(QStringLiteral("de"))));
    EXPECT_EQ(LanguageTexts[0][0], QStringLiteral("English"));
    const qsizetype texts = LanguageTexts[0].size();
    ASSERT_GT(texts, 2);
    // FillFormat fills placeholders in order, so each translation must hold the same sequence of
    // %d and %s as its English key.
    static const QRegularExpression placeholder(QStringLiteral("%[ds]"));
    auto placeholders = [](const QString &text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found.append(it.next().captured());
        return found;
    };
    for (qsizetype l = 0; l < LanguageTexts.size(); ++l) {
        const QStringList &language = LanguageTexts[l];
        ASSERT_EQ(language.size(), texts) << "language " << l;
        EXPECT_EQ(language[1], Codes[l]);
        for (qsizetype k = 0; k < texts; ++k) {
            const QString &key = LanguageTexts[0][k];
            const QString &text = language[k];
            EXPECT_FALSE(text.isEmpty()) << "language " << l << ", text " << k;
            // Entries 0 and 1 are the name and code lines, which are not translations of the key.
            if (k < 2 || text.isEmpty())
                continue;
            // Formats are filled in the order of the English text, and blanks
            // at either end join the text to what the program puts beside it.
            EXPECT_EQ(placeholders(text), placeholders(key)) << key.toStdString() << " in " << Codes[l].toStdString();
            EXPECT_EQ(text.startsWith(u' '), key.startsWith(u' ')) << key.toStdString() << " in " << Codes[l].toStdString();
            EXPECT_EQ(text.endsWith(u' '), key.endsWith(u' ')) << key.toStdString() << " in " << Codes[l].toStdString();
        }
    }
    const QStringList keys = LanguageTexts[0];
    // Lookups take the first matching key, so a repeated key would leave its later translations
    // unreachable.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key appears twice";
}

TEST_F(RealFileTest, EveryCodeSelectsItsLanguage)
{
    for (qsizetype l = 0; l < Codes.size(); ++l) {
        // Upper-case codes must still select their language; the last round stores "TR", so the
        // lookup after the loop gives Turkish.
        m_store.writeString(Key, Name, Codes[l].toUpper());
        LoadTranslation(m_store, 0x09, QStringLiteral(TRANSL_DT));
        EXPECT_EQ(CurrentLanguageIndex, int(l)) << Codes[l].toStdString();
    }
    EXPECT_EQ(TranslateText(QStringLiteral("Add Category")), QStringLiteral("Kategori ekle"));
}

TEST_F(RealFileTest, UsualCodesFindTheFilesLanguages)
{
    struct Case {
        const char *stored;
        const char *language; // the file's code of the language chosen
    } cases[] = {
        {"ja", "jp"}, {"ja_JP.UTF-8", "jp"}, {"JA-jp", "jp"}, {"jp", "jp"},
        {"zh", "cn"}, {"zh_CN", "cn"}, {"zh_TW", "cn"}, {"zh-Hant", "cn"}, {"cn", "cn"},
        {"ko", "kr"}, {"ko_KR.EUC-KR", "kr"}, {"kr", "kr"},
        {"pt", "pt"}, {"pt_BR", "pt"}, {"PT-br", "pt"},
        {"de_AT", "de"}, {"es@euro", "es"}, {"el_GR.UTF-8", "el"}, {"en_GB", "en"}, {"TR", "tr"},
    };
    // Locale forms reach the file's codes: region, encoding and @ suffixes are dropped, ja becomes
    // jp, zh in any region or script becomes cn, and ko becomes kr. The note, preset to "stale",
    // must be emptied.
    for (const Case &c : cases) {
        m_store.writeString(Key, Name, QString::fromLatin1(c.stored));
        QString note = QStringLiteral("stale");
        EXPECT_EQ(LoadTranslation(m_store, 0x07, QStringLiteral(TRANSL_DT), &note), QString()) << c.stored;
        EXPECT_EQ(note, QString()) << c.stored;
        EXPECT_EQ(LanguageTexts.value(CurrentLanguageIndex).value(1), QString::fromLatin1(c.language)) << c.stored;
        // The choice stays as the user made it.
        EXPECT_EQ(CurrentLanguageCode, QString::fromLatin1(c.stored));
    }
}

TEST_F(RealFileTest, AnUnknownCodeGivesEnglishAndSaysSo)
{
    // Rejected: languages absent from the file, codes longer or shorter than a language part, a
    // leading separator, a blank as separator, and a prefix before the language.
    for (const char *stored : {"sv", "sv_SE", "jap", "j", "_de", "de DE", "x-ja"}) {
        m_store.writeString(Key, Name, QString::fromLatin1(stored));
        QString note;
        // The file was read: no problem with it, a note about the language.
        EXPECT_EQ(LoadTranslation(m_store, 0x07, QStringLiteral(TRANSL_DT), &note), QString());
        EXPECT_EQ(note, QStringLiteral("No translation for the language \"%1\": the interface is in English.")
                            .arg(QLatin1String(stored)));
        EXPECT_EQ(CurrentLanguageIndex, 0) << stored;
        EXPECT_EQ(TranslateText(QStringLiteral("Add Category")), QStringLiteral("Add Category"));
    }
}

TEST(FileLanguageOfCode, AnEqualCodeComesBeforeOneOfTheSameLanguage)
{
    // An equal code wins, compared without case (pt_br gives 2); otherwise a code with the same
    // language part is used (pt_PT gives 1, zh_CN gives ZH_tw at 4), with ja and jp treated alike.
    // An empty code matches only an empty entry; anything else, "p" included, gives -1.
    const QStringList codes = {"en", "pt", "pt_BR", "ja", "ZH_tw", ""};
    struct Case {
        const char *code;
        int index;
    } cases[] = {
        {"pt_BR", 2}, {"pt_br", 2}, {"pt_PT", 1}, {"pt", 1}, {"jp", 3}, {"ja_JP", 3}, {"zh_TW", 4},
        {"zh_CN", 4}, {"cn", 4}, {"en_US", 0}, {"", 5}, {"de", -1}, {"p", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileLanguageOfCode(codes, QString::fromLatin1(c.code)), c.index) << c.code;
    EXPECT_EQ(FileLanguageOfCode({"en", "de"}, QString()), -1);
    EXPECT_EQ(FileLanguageOfCode({}, QStringLiteral("de")), -1);
}

// --- Every shown literal of the program is a key of the file ---

// The literals of TranslateText(QStringLiteral("...")) calls in a source text,
// with the C++ escapes of quotes and backslashes undone.
QStringList TranslatedLiterals(const QString &source)
{
    // Matches only TranslateText(QStringLiteral("...")), with blanks allowed between the tokens,
    // and captures the literal with its escape pairs intact; tr() and a bare QStringLiteral are
    // not matched.
    static const QRegularExpression call(
        QStringLiteral(R"re(TranslateText\s*\(\s*QStringLiteral\s*\(\s*"((?:[^"\\]|\\.)*)"\s*\))re"));
    QStringList literals;
    for (auto it = call.globalMatch(source); it.hasNext();) {
        const QString escaped = it.next().captured(1);
        QString text;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == u'\\' && i + 1 < escaped.size())
                ++i;
            text.append(escaped[i]);
        }
        literals.append(text);
    }
    return literals;
}

TEST(TranslatedLiterals, FindsTheCallsAndUndoesEscapes)
{
    // The second call has blanks inside its parentheses and an .arg after it, and the third holds
    // an escaped backslash.
    const QString source = QStringLiteral(R"src(
        btn->setToolTip(TranslateText(QStringLiteral("Pin/Unpin ")));
        ask(TranslateText( QStringLiteral( "Delete category \"%s\" and its data?" ) ).arg(name));
        const QString path = TranslateText(QStringLiteral("a\\b"));
        label->setText(tr("not ours")); QStringLiteral("not looked up");
    )src");
    EXPECT_EQ(TranslatedLiterals(source),
              (QStringList{QStringLiteral("Pin/Unpin "), QStringLiteral("Delete category \"%s\" and its data?"),
                           QStringLiteral("a\\b")}));
}

TEST_F(RealFileTest, EveryTranslatedLiteralOfTheSourcesIsAKey)
{
    // value(0) gives an empty list when no table was loaded, which the assert turns into a
    // failure.
    const QStringList keys = LanguageTexts.value(0);
    ASSERT_FALSE(keys.isEmpty());
    // Files are counted so that a walk finding no sources fails instead of passing with nothing
    // checked.
    int files = 0;
    // Walks SOURCE_DIR and its subfolders for .cpp and .h files, and checks each literal found
    // against the English keys.
    QDirIterator it(QStringLiteral(SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        for (const QString &literal : TranslatedLiterals(QString::fromUtf8(f.readAll())))
            EXPECT_TRUE(keys.contains(literal)) << '"' << literal.toStdString() << "\" of " << path.toStdString()
                                                << " is not in transl.dt";
    }
    EXPECT_GT(files, 0) << "no sources under " SOURCE_DIR;
}

} // namespace
