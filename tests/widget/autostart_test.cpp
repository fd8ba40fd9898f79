// "Start with the desktop session": the settings write the user's autostart
// entry, which starts the program hidden, and remove it; an entry that a
// desktop's settings switched off counts as off; a folder that cannot be
// made is said and leaves the choice as it is.

#include "main_window_fixture.h"
#include "uAutostart.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QProcess>


namespace {

class Autostart : public MainWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        MainWindowFixture::SetUp();
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        qputenv("XDG_CONFIG_HOME", previous);
    }

    void choose(bool on)
    {
        frmSettings->LoadSettings();
        frmSettings->chStartWithSession->setChecked(on);
        frmSettings->SaveSettings();
    }

    QString entryPath() const { return config.filePath(QStringLiteral("autostart/app.stashwell.Stashwell.desktop")); }

    QTemporaryDir config;
    QByteArray previous;
};

TEST_F(Autostart, TheSettingWritesAValidEntryThatStartsHiddenAndRemovesIt)
{
    EXPECT_EQ(AutostartFilePath(), entryPath());
    frmSettings->LoadSettings();
    EXPECT_FALSE(frmSettings->chStartWithSession->isChecked());

    choose(true);
    QFile entry(entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entryPath().toStdString();
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + QCoreApplication::applicationFilePath() + QStringLiteral(" --hidden\n")))
        << text.toStdString();
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entryPath()});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    frmSettings->LoadSettings();
    EXPECT_TRUE(frmSettings->chStartWithSession->isChecked());

    choose(false);
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(Autostart, AnEntrySwitchedOffElsewhereCountsAsOffAndAPathIsQuotedAsTheFormatWants)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath()).path()));
    for (const char *off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        QFile f(entryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Desktop Entry]\nType=Application\nName=Stashwell\nExec=stashwell --hidden\n") + off + "\n");
        f.close();
        EXPECT_FALSE(AutostartEnabled()) << off;
    }
    // A program in a folder with a space: quoted, and the quotes' backslashes
    // doubled as a string of the format.
    EXPECT_TRUE(AutostartEntry(QStringLiteral("/opt/my apps/stashwell"))
                    .contains(QStringLiteral("Exec=\"/opt/my apps/stashwell\" --hidden\n")));
    EXPECT_TRUE(AutostartEntry(QStringLiteral("/opt/a$b/stashwell")).contains(QStringLiteral("Exec=\"/opt/a\\\\$b/stashwell\" --hidden\n")));
}

TEST_F(Autostart, AFolderThatCannotBeMadeIsSaidAndTheChoiceStaysOff)
{
    // A file where the folder would be: not even root makes the folder.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    choose(true);
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(frmSettings->chStartWithSession->isChecked());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.filter(QStringLiteral("autostart")).isEmpty(); }))
        << okToEverything.texts.join('|').toStdString();
}

} // namespace
