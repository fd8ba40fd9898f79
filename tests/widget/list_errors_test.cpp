// Read errors of the clip list, under the program's own error handler: the
// error's text is said in one box, whichever way the rows were being read,
// the list stays whole for its view, and it reads again once it can.

#include "main_window_fixture.h"
#include "uApplication.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <functional>

std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    return std::make_unique<TApplication>(argc, argv);
}

namespace {

const QString NoTable = QStringLiteral("no such table: items");

class ListReadErrors : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        frmMain->FSelectionCopyHintShown = true;
        TClipListModel *model = frmMain->ListModel();
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [this] { ++resetsBegun; });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resetsEnded; });
        // Every change the model tells its view must match what it holds.
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override { tester.reset(); }

    void addClips(int n)
    {
        dm.FDConnection.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                            "INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                            "SELECT 1, 'clip ' || i, '2024-01-01 00:00:00', 0, -i FROM n")
                                 .arg(n));
        dm.FinishSearchWork();
        frmMain->RefreshClipList();
        EXPECT_TRUE(testsupport::waitUntil([&] { return frmMain->ListModel()->OrderComplete(); }));
        okToEverything.texts.clear();
    }

    // The clips' table away and back, as another program could do it.
    void tableAway(bool otherProgram = false) { rename(QStringLiteral("items"), QStringLiteral("items_away"), otherProgram); }
    void tableBack(bool otherProgram = false) { rename(QStringLiteral("items_away"), QStringLiteral("items"), otherProgram); }
    void rename(const QString &from, const QString &to, bool otherProgram)
    {
        const QString sql = QStringLiteral("ALTER TABLE %1 RENAME TO %2;").arg(from, to);
        if (!otherProgram) {
            dm.FDConnection.exec(sql);
            return;
        }
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dm.FDConnection.path(), sql});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    void type(const QString &text) { QTest::keyClicks(frmMain->edtFilter, text); }

    std::unique_ptr<QAbstractItemModelTester> tester;
    int resetsBegun = 0, resetsEnded = 0;
};

TEST_F(ListReadErrors, CaptionsThatCannotBeReadAreSaidOnceAndReadAgain)
{
    // The captions of the last rows are not read until they are shown.
    addClips(600);
    TClipListModel *model = frmMain->ListModel();
    ASSERT_EQ(model->rowCount(), 600);
    tableAway();
    // The view asks for row after row, paint after paint.
    for (int row = 400; row < 600; row += 7)
        for (int column : {0, 1})
            model->data(model->index(row, column), Qt::DisplayRole);
    frmMain->lvItems->scrollToBottom();
    ASSERT_TRUE(testsupport::settle());
    EXPECT_EQ(okToEverything.texts, QStringList{NoTable});
    EXPECT_EQ(model->rowCount(), 600);

    tableBack();
    frmMain->RefreshClipList();
    EXPECT_EQ(model->data(model->index(599, 0), Qt::DisplayRole).toString(), QStringLiteral("clip 1"));
    EXPECT_EQ(model->data(model->index(400, 0), Qt::DisplayRole).toString(), QStringLiteral("clip 200"));
    ASSERT_TRUE(testsupport::settle());
    EXPECT_EQ(okToEverything.texts.size(), 1);
}

TEST_F(ListReadErrors, AnErrorWhileTheListReadsIsSaidAndTheListStaysWhole)
{
    struct Case {
        const char *name;
        // Makes the reading fail where the case says; what is typed then.
        std::function<void()> fail;
        QString typed;
        bool otherProgram;
    };
    const QList<Case> cases = {
        {"the first rows of a filter", [&] { tableAway(); }, QStringLiteral("c"), false},
        {"the rows of a filter after the first screenful",
         [&] {
             type(QStringLiteral("c"));
             ASSERT_TRUE(frmMain->ListModel()->Filtering()) << "the reading went on in the background";
             tableAway();
         },
         QString(), false},
        {"the clips after another program's change", [&] { tableAway(true); }, QStringLiteral("c"), true},
    };
    addClips(3000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        okToEverything.texts.clear();
        c.fail();
        type(c.typed);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); }));
        ASSERT_TRUE(testsupport::settle());
        EXPECT_EQ(okToEverything.texts, QStringList{NoTable});
        EXPECT_EQ(resetsBegun, resetsEnded);
        EXPECT_FALSE(frmMain->ListModel()->Filtering());

        tableBack(c.otherProgram);
        frmMain->edtFilter->clear();
        type(QStringLiteral("p 111"));
        frmMain->ListModel()->FinishFilter();
        EXPECT_EQ(rows(), (QStringList{"clip 1119", "clip 1118", "clip 1117", "clip 1116", "clip 1115", "clip 1114",
                                       "clip 1113", "clip 1112", "clip 1111", "clip 1110", "clip 111"}));
        frmMain->edtFilter->clear();
        EXPECT_EQ(frmMain->ListModel()->rowCount(), 3000);
        ASSERT_TRUE(testsupport::settle());
        EXPECT_EQ(okToEverything.texts.size(), 1);
    }
}

} // namespace

TEST_F(ListReadErrors, AnErrorWhileTheRestOfTheOrderIsReadIsSaidOnceAndTheRowsReadStay)
{
    addClips(5000);
    // Read again from the start: the first ids at once, the rest after.
    // Runs of clips that tie on their place, cut by the pieces of reading,
    // and a few pinned ones.
    dm.FDConnection.exec(QStringLiteral("UPDATE items SET sort_index = -(id / 7), pinned = (id % 1000 = 0)"));
    frmMain->RefreshClipList();
    TClipListModel *model = frmMain->ListModel();
    // Every row is counted at once; their ids follow.
    ASSERT_EQ(model->rowCount(), 5000);
    ASSERT_FALSE(model->OrderComplete()) << "the whole order was read before the list was shown";
    tableAway();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); }));
    ASSERT_TRUE(testsupport::settle());
    EXPECT_EQ(okToEverything.texts, QStringList{NoTable});
    // The rows whose ids were read stay; those counted beyond them go.
    EXPECT_GT(model->rowCount(), 0);
    EXPECT_LT(model->rowCount(), 5000);
    for (int i = 0; i < model->rowCount(); ++i)
        ASSERT_NE(model->IdAt(i), 0) << i;
    EXPECT_FALSE(model->canFetchMore(QModelIndex()));

    tableBack();
    frmMain->RefreshClipList();
    ASSERT_EQ(model->rowCount(), 5000);
    ASSERT_FALSE(model->OrderComplete());
    QVector<qint64> shown, full;
    TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id FROM items ORDER BY pinned DESC, sort_index ASC, "
                                                   "datetime(created_at) DESC, id DESC"));
    for (q.open(); !q.eof(); q.next())
        full.append(q.field(0).asInt64());
    EXPECT_EQ(full.size(), 5000);
    // A row far down asked for first (the scroll bar dragged to the end):
    // the order is read whole for it.
    EXPECT_EQ(model->IdAt(4999), full.last());
    EXPECT_TRUE(model->OrderComplete());
    for (int i = 0; i < model->rowCount(); ++i)
        shown.append(model->IdAt(i));
    EXPECT_EQ(shown, full);
    EXPECT_EQ(okToEverything.texts.size(), 1);
}
