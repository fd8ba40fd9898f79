// The settings' sharing fields: what is typed there is written to
// settings.ini's [sync] and read back, and the window shares as it says at
// once: a copy in a shared category goes out to the folder, one in a
// category that is not shared stays on this machine.

#include "main_window_fixture.h"
#include "uSqlite.h"
#include "uSyncEngine.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace {

class SyncSettings : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(shared.isValid());
        ::chmod(QFile::encodeName(shared.path()).constData(), 0700);
    }
    void share(const QString &categories)
    {
        frmSettings->LoadSettings();
        frmSettings->edtSyncFolder->setText(shared.path());
        frmSettings->edtSyncCategories->setText(categories);
        frmSettings->edtSyncDevice->setText(QStringLiteral("desk"));
        frmSettings->btnSyncFolder->setEnabled(true);
        frmSettings->btnClose->click();
        testsupport::drainEvents();
    }
    QStringList outbox() const { return QDir(shared.filePath(QStringLiteral("desk"))).entryList({QStringLiteral("*.swsync")}, QDir::Files); }

    QTemporaryDir shared;
};

TEST_F(SyncSettings, TheFieldsAreKeptAndACopyInASharedCategoryGoesOut)
{
    share(QStringLiteral(" Default Category , Work "));
    const TSyncSettings kept = ReadSyncSettings(frmSettings->SettingsFileName());
    EXPECT_EQ(kept.Folder, shared.path());
    EXPECT_EQ(kept.Categories, QStringList({"Default Category", "Work"}));
    EXPECT_EQ(kept.Device, QStringLiteral("desk"));
    frmSettings->LoadSettings();
    EXPECT_EQ(frmSettings->edtSyncCategories->text(), QStringLiteral("Default Category, Work"));
    EXPECT_FALSE(frmSettings->GroupBox5->title().isEmpty());

    copy(QStringLiteral("shared with the laptop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !outbox().isEmpty(); }, 10000)) << "nothing went out";
}

TEST_F(SyncSettings, ACopyInACategoryNotSharedStaysHere)
{
    share(QStringLiteral("Work"));
    copy(QStringLiteral("stays on the desk"));
    EXPECT_EQ(count(), 1);
    // The engine runs (its outbox is made), but nothing in this category is
    // noted for it: its file has no journal and no shared clip.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(shared.filePath(QStringLiteral("desk/instance"))); }, 10000));
    EXPECT_EQ(QueryScalar(dm.FDConnection, QStringLiteral("SELECT count(*) FROM temp.sqlite_master WHERE name LIKE 'sync_note_%'")), 0);
    EXPECT_EQ(QueryScalar(dm.FDConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('sync_journal', 'sync_state')")), 0);
    EXPECT_TRUE(outbox().isEmpty()) << outbox().join(' ').toStdString();
}

} // namespace
