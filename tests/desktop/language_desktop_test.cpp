// The real program with an interface language chosen before it starts that
// the translation file has no language for: it says so once on standard
// error.

#include "program_fixture.h"

using namespace desktoptest;

namespace {

class LanguageDesktop : public ProgramDesktop {
protected:
    // The language as the settings dialog keeps it.
    void chooseLanguage(const QByteArray &code)
    {
        const QString dir = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Stashwell");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile values(dir + QStringLiteral("/values.ini"));
        ASSERT_TRUE(values.open(QIODevice::WriteOnly | QIODevice::Truncate));
        values.write("[Software\\Stashwell]\r\nCurrentLanguage=" + code + "\r\n");
    }

    // What the program said on standard error in a run from start to close.
    QString runAndClose()
    {
        const QString window = startProgram();
        if (window.isEmpty())
            return QStringLiteral("(no window)");
        closeProgram(window);
        return QString::fromLocal8Bit(program->readAllStandardError());
    }
};

TEST_F(LanguageDesktop, ACodeTheFileHasNoLanguageForIsSaidOnce)
{
    chooseLanguage("sv_SE");
    const QString said = runAndClose();
    EXPECT_EQ(said.count(QStringLiteral("Stashwell: No translation for the language \"sv_SE\": the interface is in "
                                        "English.\n")),
              1)
        << said.toStdString();
}

} // namespace
