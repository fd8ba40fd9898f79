/*
 * Tests the value store's two backends with one parameterized suite, then each backend alone, then
 * how locale strings and environment variables become a primary language id. ValueStoreTest builds
 * a fresh store for every test from the Backend's factory, handing it a new temporary folder,
 * which the simulated backend ignores. SystemLanguageTest saves four locale variables before each
 * test and puts them back afterwards, so the cases can overwrite them freely.
 */
#include "platform/qt/ini_value_store.h"
#include "platform/simulated/simulated_value_store.h"
#include "platform/system_language.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Written with a leading backslash; the case-insensitive read below uses no leading backslash and
// adds a trailing one, so separators at either end must not matter.
const QString Key = QStringLiteral("\\Software\\Stashwell");
const QString Name = QStringLiteral("CurrentLanguage");

// --- Both backends answer alike ---

struct Backend {
    // Used by PrintTo and by the instantiation's name generator, so it must stay a valid test-name
    // suffix of letters, digits and underscores.
    const char *name;
    std::function<std::unique_ptr<platform::ValueStore>(const QString &folder)> make;
};

// Found by gtest through argument-dependent lookup, so failure messages show the backend's name
// instead of the struct's raw bytes.
void PrintTo(const Backend &b, std::ostream *os) { *os << b.name; }

class ValueStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // m_dir exists before SetUp, so its path is valid. m_store is declared after it and is
    // therefore destroyed first, before the folder is removed.
    void SetUp() override { m_store = GetParam().make(m_dir.path()); }
    QTemporaryDir m_dir;
    std::unique_ptr<platform::ValueStore> m_store;
};

TEST_P(ValueStoreTest, WritesCreateTheKeyAndReadBack)
{
    EXPECT_FALSE(m_store->keyExists(Key));
    EXPECT_EQ(m_store->readString(Key, Name), std::nullopt);

    ASSERT_TRUE(m_store->writeString(Key, Name, QStringLiteral("de")));
    EXPECT_TRUE(m_store->keyExists(Key));
    // A written nested key makes its parent count as existing, while a sibling that was never
    // written does not.
    EXPECT_TRUE(m_store->keyExists(QStringLiteral("\\Software")));
    EXPECT_FALSE(m_store->keyExists(QStringLiteral("\\Software\\Other")));
    // Keys and names are matched as the registry matches them.
    EXPECT_EQ(m_store->readString(QStringLiteral("software\\STASHWELL\\"), QStringLiteral("currentlanguage")),
              QStringLiteral("de"));
    // An unknown name under an existing key gives nullopt, not an empty string.
    EXPECT_EQ(m_store->readString(Key, QStringLiteral("Other")), std::nullopt);

    ASSERT_TRUE(m_store->writeString(Key, Name, QStringLiteral("jp")));
    EXPECT_EQ(m_store->readString(Key, Name), QStringLiteral("jp"));
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ValueStoreTest,
    ::testing::Values(
        Backend{"simulated", [](const QString &) { return std::make_unique<platform::SimulatedValueStore>(); }},
        Backend{"ini", [](const QString &folder) {
                    // The "sub" folder does not exist yet, so a write that succeeds must have
                    // created it.
                    return std::make_unique<platform::IniValueStore>(folder + QStringLiteral("/sub/values.ini"));
                }}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Simulated backend ---

TEST(SimulatedValueStore, FailingWritesAndValuesOfOtherTypes)
{
    platform::SimulatedValueStore store;
    // With failing writes on, the write changes nothing: no key appears and the write counter
    // stays at 0.
    store.setWritesFail(true);
    EXPECT_FALSE(store.writeString(Key, Name, QStringLiteral("de")));
    EXPECT_FALSE(store.keyExists(Key));
    EXPECT_EQ(store.writeCount(), 0);

    store.setWritesFail(false);
    // Plants a value of another type under the same name; readString does not convert it and
    // answers nullopt.
    store.setIntegerValue(Key, Name, 7);
    EXPECT_TRUE(store.keyExists(Key));
    EXPECT_EQ(store.readString(Key, Name), std::nullopt);
    EXPECT_TRUE(store.writeString(Key, Name, QStringLiteral("fr")));
    EXPECT_EQ(store.readString(Key, Name), QStringLiteral("fr"));
    // The integer value set directly and the failed write are not counted; only the one successful
    // writeString is.
    EXPECT_EQ(store.writeCount(), 1);
}

// --- INI backend ---

TEST(IniValueStore, DefaultFileIsInTheUsersConfigFolder)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Stops the test before it could write into a real user's configuration folder.
    ASSERT_FALSE(config.isEmpty());
    ASSERT_TRUE(platform::IniValueStore::defaultPath().startsWith(config)) << "the test main points XDG_CONFIG_HOME away from home";
    const QString expected = config + QStringLiteral("/Stashwell/values.ini");
    // Both sides are made absolute, so the check still holds if the variable is relative.
    EXPECT_EQ(QFileInfo(platform::IniValueStore::defaultPath()).absoluteFilePath(), QFileInfo(expected).absoluteFilePath());

    platform::IniValueStore store;
    ASSERT_TRUE(store.writeString(Key, Name, QStringLiteral("pl")));
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact bytes show the section header without the key's leading backslash, and CRLF line
    // endings.
    EXPECT_EQ(file.readAll(), QByteArray("[Software\\Stashwell]\r\nCurrentLanguage=pl\r\n"));
    file.close();
    // The file is not in a temporary folder, so it is removed to keep later runs from starting
    // with a stored value.
    QFile::remove(expected);
}

TEST(IniValueStore, WriteThatCannotBeDoneAnswersFalse)
{
    QTemporaryDir dir;
    // The folder of the file would have to be where a file already is.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    // An empty file now sits where the store would need a folder, so creating that folder must
    // fail.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    platform::IniValueStore store(blocker + QStringLiteral("/values.ini"));
    EXPECT_FALSE(store.writeString(Key, Name, QStringLiteral("de")));
    // The failed write leaves no key behind.
    EXPECT_FALSE(store.keyExists(Key));
}

// --- System language ---

struct LocaleCase {
    const char *locale;
    int id;
};

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTest, MapsToThePrimaryLanguageId)
{
    EXPECT_EQ(platform::primaryLanguageIdFromLocale(QString::fromUtf8(GetParam().locale)), GetParam().id)
        << GetParam().locale;
}

// These cases show that the codeset (.UTF-8), the modifier (@euro) and the territory are ignored,
// that "DE_at" matches "de" regardless of case, and that zh_CN and zh_TW give the same id. Unknown
// languages such as ru, as well as C, C.UTF-8, POSIX and the empty string, give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleTest,
    ::testing::Values(LocaleCase{"de_DE.UTF-8", 0x07}, LocaleCase{"ja_JP", 0x11}, LocaleCase{"zh_CN", 0x04},
                      LocaleCase{"zh_TW.Big5", 0x04}, LocaleCase{"pt_BR", 0x16}, LocaleCase{"ar_EG.UTF-8", 0x01},
                      LocaleCase{"cs_CZ", 0x05}, LocaleCase{"el_GR", 0x08}, LocaleCase{"es_ES@euro", 0x0A},
                      LocaleCase{"fr", 0x0C}, LocaleCase{"hu_HU", 0x0E}, LocaleCase{"it_IT", 0x10},
                      LocaleCase{"ko_KR.EUC-KR", 0x12}, LocaleCase{"nl_NL", 0x13}, LocaleCase{"pl_PL", 0x15},
                      LocaleCase{"tr_TR", 0x1F}, LocaleCase{"en_US.UTF-8", 0x09}, LocaleCase{"DE_at", 0x07},
                      LocaleCase{"ru_RU.UTF-8", 0}, LocaleCase{"C", 0}, LocaleCase{"C.UTF-8", 0},
                      LocaleCase{"POSIX", 0}, LocaleCase{"", 0}));

class SystemLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown treats a null array as an unset variable, so a variable that was set but empty
        // is put back as set and empty.
        for (const char *v : Variables)
            m_saved.append(qgetenv(v));
    }
    void TearDown() override
    {
        // The count 4 matches the size of Variables.
        for (int i = 0; i < 4; ++i) {
            if (m_saved[i].isNull())
                qunsetenv(Variables[i]);
            else
                qputenv(Variables[i], m_saved[i]);
        }
    }
    static constexpr const char *Variables[4] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    QList<QByteArray> m_saved;
};

TEST_F(SystemLanguageTest, FirstNonEmptyOfTheVariables)
{
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        int id;
    };
    // Precedence is LC_ALL, then LC_MESSAGES, then LANG, with empty ones skipped. A non-empty "C"
    // in LC_ALL still decides and gives 0, even though LC_MESSAGES holds de_DE.
    for (const Case &c : {Case{"ja_JP.UTF-8", "de_DE", "fr_FR", 0x11}, Case{"", "de_DE", "fr_FR", 0x07},
                          Case{"", "", "fr_FR.UTF-8", 0x0C}, Case{"", "", "", 0}, Case{"C", "de_DE", "", 0}}) {
        // qputenv with an empty string leaves the variable set but empty; it does not unset it.
        qputenv("LC_ALL", c.lcAll);
        qputenv("LC_MESSAGES", c.lcMessages);
        qputenv("LANG", c.lang);
        // LANGUAGE is unset so that it cannot override the locale in these cases.
        qunsetenv("LANGUAGE");
        EXPECT_EQ(platform::systemPrimaryLanguageId(), c.id) << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
    }
}

TEST_F(SystemLanguageTest, TheFirstLanguageOfLanguageThatIsKnownComesFirst)
{
    struct Case {
        const char *language, *lcAll, *lang;
        int id;
    };
    // LANGUAGE is a colon-separated list. "sv" is skipped in favour of ja, an empty entry in
    // "ko::pt_BR" is passed over, and "en:de" gives 0x09 even under a de_DE locale. An
    // unknown-only list gives 0 instead of falling back to fr_FR's 0x0C.
    for (const Case &c : {Case{"de", "", "fr_FR.UTF-8", 0x07}, Case{"sv:ja_JP:de", "", "en_US.UTF-8", 0x11},
                          Case{"zh_TW:en", "", "en_US.UTF-8", 0x04}, Case{"ko::pt_BR", "fr_FR", "", 0x12},
                          Case{"en:de", "", "de_DE.UTF-8", 0x09},
                          // None of them is known: English, as gettext gives it.
                          Case{"sv:ru", "", "fr_FR.UTF-8", 0},
                          // Not read in the C locale, nor without a locale.
                          Case{"de", "", "C", 0}, Case{"de", "C.UTF-8", "fr_FR", 0}, Case{"de", "POSIX", "", 0},
                          Case{"de", "", "", 0},
                          // Empty: the locale.
                          Case{"", "", "fr_FR.UTF-8", 0x0C}}) {
        qputenv("LANGUAGE", c.language);
        qputenv("LC_ALL", c.lcAll);
        // LC_MESSAGES is unset so that only LC_ALL and LANG decide the locale that gates LANGUAGE.
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", c.lang);
        EXPECT_EQ(platform::systemPrimaryLanguageId(), c.id) << c.language << "|" << c.lcAll << "|" << c.lang;
    }
}

} // namespace
