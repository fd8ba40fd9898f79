// The filter's index in the category file: it answers exactly what reading
// the clips answers, follows every change (the program's and other
// processes'), leaves nothing of deleted clips in the file, and is made
// again when it cannot be trusted.

#include "store_fixture.h"

#include "uClipSearch.h"
#include "uUtils.h"

#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <functional>
#include <random>

namespace {

class ClipSearch : public StoreTest {
protected:
    // The clips whose texts contain the filter, by the rule itself: every
    // clip read and upper-cased here.
    QVector<qint64> byReading(const QString &filter)
    {
        const QLocale locale;
        const QString upper = LocaleUpper(locale, filter);
        QVector<qint64> out;
        TSqliteQuery q(dm.FDConnection,
                       QStringLiteral("SELECT id, title, text, html, rtf, files, hotkey_text FROM items ORDER BY id"));
        for (q.open(); !q.eof(); q.next())
            if (ClipSearchTextsContain(ClipSearchTexts(locale, q.field(1).asText(), q.field(2).asText(),
                                                       q.field(3).asText(), q.field(4).asText(), q.field(5).asText(),
                                                       q.field(6).asText()),
                                       upper))
                out.append(q.field(0).asInt64());
        return out;
    }

    QVector<qint64> byIndex(const QString &filter)
    {
        auto ids = dm.Search().Match(LocaleUpper(QLocale(), filter));
        if (!ids)
            return {-1};
        std::sort(ids->begin(), ids->end());
        return *ids;
    }

    void otherProcess(const QString &sql)
    {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {path, sql});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    QByteArray fileBytes()
    {
        QByteArray all;
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile f(path + suffix);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    static QByteArray utf16(const QString &s)
    {
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    }
};

TEST_F(ClipSearch, AnswersWhatReadingAnswersThroughEveryKindOfChange)
{
    dm.AddText(QStringLiteral("Invoice 2031 for the Straße project"), QString(), false);
    dm.AddText(QStringLiteral("plain"), QStringLiteral("<b>Marked</b> up invoice"), false);
    dm.AddFiles(QStringLiteral("/home/u/Invoices/march.pdf"), false);
    dm.AddText(QStringLiteral("emoji 😀 smile"), QString(), true);
    const qint64 hot = dm.NewestClipId();
    const QStringList filters = {QStringLiteral("invoice"), QStringLiteral("STRASSE"), QStringLiteral("<B>"),
                                 QStringLiteral("ctrl+q"), QStringLiteral("😀 s"), QStringLiteral("e 2031 f"),
                                 QStringLiteral("named"), QStringLiteral("outside"), QStringLiteral("\"quoted\" OR x")};
    const auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(dm.Search().Ready());
        for (const QString &f : filters)
            EXPECT_EQ(byIndex(f), byReading(f)) << f.toStdString();
    };
    check("added");
    dm.SetClipHotkey(hot, 2, 0x51, QStringLiteral("Ctrl+Q"));
    dm.RenameClip(1, QStringLiteral("Named one"));
    dm.ReplaceClipWithText(2, QStringLiteral("edited, no more markup"));
    check("hotkey, rename and edit");
    // Found by its hotkey alone, which no other text of it holds.
    EXPECT_EQ(byIndex(QStringLiteral("ctrl+q")), QVector<qint64>{hot});
    EXPECT_EQ(byReading(QStringLiteral("ctrl+q")), QVector<qint64>{hot});
    dm.DeleteItem(3);
    check("deleted");

    // Another process: its changes are listed by the file's triggers, and the
    // index is not used until it has caught up.
    otherProcess(QStringLiteral("INSERT INTO items(kind, text, created_at, pinned, sort_index) "
                                "VALUES(1, 'from outside \"quoted\" OR x', '2030-01-01 00:00:00', 0, -5);"
                                "UPDATE items SET title='outside title' WHERE id=1; DELETE FROM items WHERE id=2;"));
    dm.Search().Recheck();
    EXPECT_FALSE(dm.Search().Ready());
    EXPECT_FALSE(dm.Search().CanAnswer(QStringLiteral("OUTSIDE")));
    dm.FinishSearchWork();
    check("another process");
    EXPECT_EQ(byIndex(QStringLiteral("outside")).size(), 2);

    dm.ClearAllItems();
    check("cleared");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM clip_search")), 0);
    dm.AddText(QStringLiteral("after the clear"), QString(), false);
    EXPECT_EQ(byIndex(QStringLiteral("the clear")), QVector<qint64>{dm.NewestClipId()});
}

TEST_F(ClipSearch, ShortFiltersAndTextsItCannotSpellAreLeftToReading)
{
    dm.AddText(QStringLiteral("abc"), QString(), false);
    const struct {
        QString filter;
        bool answers;
    } cases[] = {
        {QStringLiteral("AB"), false},  {QStringLiteral("ABC"), true},        {QStringLiteral("ß"), false},
        {QStringLiteral("SS"), false},  {QStringLiteral("😀😀"), false},      {QStringLiteral("😀😀😀"), true},
        {QString(QChar(0xD800)) + QStringLiteral("AB"), false},           {QStringLiteral("A") + QChar(0) + QStringLiteral("B"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dm.Search().CanAnswer(c.filter), c.answers) << c.filter.toStdString();
}

TEST_F(ClipSearch, DeletedAndEditedTextsLeaveNoTraceInTheFile)
{
    const QString secret = QStringLiteral("qzxv-Secret-Passphrase-7781");
    const QString edited = QStringLiteral("wjkq-Edited-Away-Text-5521");
    for (int i = 0; i < 300; ++i)
        dm.AddText(QStringLiteral("filler clip number %1 with some words").arg(i), QString(), false);
    dm.AddText(secret, QString(), false);
    const qint64 secretId = dm.NewestClipId();
    dm.AddText(edited, QString(), false);
    const qint64 editedId = dm.NewestClipId();
    for (int i = 0; i < 300; ++i)
        dm.AddText(QStringLiteral("later clip number %1").arg(i), QString(), false);
    ASSERT_EQ(byIndex(secret), QVector<qint64>{secretId});
    ASSERT_TRUE(fileBytes().contains(utf16(LocaleUpper(QLocale(), secret))));

    dm.DeleteItem(secretId);
    dm.ReplaceClipWithText(editedId, QStringLiteral("replacement"));
    EXPECT_TRUE(dm.Search().PurgePending());
    dm.FinishSearchWork();
    EXPECT_FALSE(dm.Search().PurgePending());
    EXPECT_TRUE(dm.ScrubsWaiting().isEmpty());
    const QByteArray bytes = fileBytes();
    for (const QString &gone : {secret, edited}) {
        for (const QString &form : {gone, LocaleUpper(QLocale(), gone)}) {
            EXPECT_FALSE(bytes.contains(utf16(form))) << form.toStdString();
            EXPECT_FALSE(bytes.contains(form.toUtf8())) << form.toStdString();
        }
    }
    // The merged index holds one entry per clip left, none of the deleted.
    EXPECT_TRUE(byIndex(secret).isEmpty());
    EXPECT_TRUE(byIndex(edited).isEmpty());
    EXPECT_EQ(byIndex(QStringLiteral("replacement")), QVector<qint64>{editedId});
    EXPECT_EQ(byIndex(QStringLiteral("clip number")).size(), 600);
}

TEST_F(ClipSearch, AFileWithoutTheIndexOpensAtOnceAndGainsIt)
{
    for (int i = 0; i < 2000; ++i)
        dm.AddText(QStringLiteral("clip %1 %2").arg(i).arg(i % 7 == 0 ? QStringLiteral("seventh") : QString()), QString(),
                   false);
    dm.CloseDatabase();
    // As an earlier version left it: no index at all.
    otherProcess(QString::fromLatin1(TClipSearch::DropSql));
    reopen();
    EXPECT_TRUE(dm.Search().HasWork());
    EXPECT_FALSE(dm.Search().CanAnswer(QStringLiteral("SEVENTH")));
    // Clips copied while it builds are indexed too.
    dm.Search().Work(1);
    dm.AddText(QStringLiteral("seventh heaven, copied during the build"), QString(), false);
    dm.FinishSearchWork();
    EXPECT_TRUE(dm.Search().Ready());
    EXPECT_EQ(byIndex(QStringLiteral("seventh")), byReading(QStringLiteral("seventh")));
    EXPECT_EQ(byIndex(QStringLiteral("seventh")).size(), 287);
}

TEST_F(ClipSearch, AnIndexThatCannotBeTrustedIsMadeAgain)
{
    for (int i = 0; i < 500; ++i)
        dm.AddText(QStringLiteral("clip %1 needle%2").arg(i).arg(i % 10), QString(), false);
    const QVector<qint64> expected = byReading(QStringLiteral("needle3"));
    ASSERT_EQ(expected.size(), 50);
    ASSERT_EQ(byIndex(QStringLiteral("needle3")), expected);
    // The index's pages (the rows of its data table past its two records of
    // its own) made over: the same bytes for every run of the test.
    const auto pagesMadeOver = [&](const std::function<QByteArray(qsizetype, std::mt19937 &)> &bytes, quint32 seed) {
        std::mt19937 random(seed);
        QString sql;
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT id, length(block) FROM clip_search_data WHERE id > 10 ORDER BY id"));
        for (q.open(); !q.eof(); q.next())
            sql += QStringLiteral("UPDATE clip_search_data SET block=x'%1' WHERE id=%2;")
                       .arg(QString::fromLatin1(bytes(q.field(1).asInt64(), random).toHex()))
                       .arg(q.field(0).asInt64());
        return sql;
    };
    const auto zeros = [](qsizetype n, std::mt19937 &) { return QByteArray(n, '\0'); };
    const auto noise = [](qsizetype n, std::mt19937 &random) {
        QByteArray b(n, Qt::Uninitialized);
        for (char &c : b)
            c = char(random() & 0xFF);
        return b;
    };
    const struct {
        const char *name;
        std::function<QString()> sql;
    } damages[] = {
        {"entries deleted", [] { return QStringLiteral("DELETE FROM clip_search_content WHERE id % 3 = 0;"); }},
        {"index table dropped", [] { return QStringLiteral("DROP TABLE clip_search;"); }},
        {"a trigger dropped", [] { return QStringLiteral("DROP TRIGGER clip_search_on_update;"); }},
        {"state emptied", [] { return QStringLiteral("DELETE FROM clip_search_state;"); }},
        {"another locale", [] { return QStringLiteral("UPDATE clip_search_state SET value='xx_XX' WHERE name='locale';"); }},
        {"the sizes of a clip gone", [] { return QStringLiteral("DELETE FROM clip_search_docsize WHERE id = 7;"); }},
        // Damage that reading the index does not report: it finds nothing.
        {"its pages zeroed", [&] { return pagesMadeOver(zeros, 0); }},
        // Noise that reading the index reports as damage, and noise it
        // does not.
        {"its pages overwritten, seed 1", [&] { return pagesMadeOver(noise, 1); }},
        {"its pages overwritten, seed 18", [&] { return pagesMadeOver(noise, 18); }},
        {"its first page zeroed", [&] { return pagesMadeOver(zeros, 0).section(QLatin1Char(';'), 0, 0); }},
    };
    for (const auto &d : damages) {
        SCOPED_TRACE(d.name);
        const QString sql = d.sql();
        dm.CloseDatabase();
        otherProcess(sql);
        reopen();
        // Whatever was done to it, the index answers right or not at all
        // (the caller then reads the clips): at once, after its check
        // against the clips, and after damage found while reading it.
        for (int round = 0; round < 3; ++round) {
            const QVector<qint64> answer = byIndex(QStringLiteral("needle3"));
            EXPECT_TRUE(answer == expected || answer == QVector<qint64>{-1}) << round << " " << answer.size();
            dm.FinishSearchWork();
        }
        EXPECT_TRUE(dm.Search().Ready());
        EXPECT_EQ(byIndex(QStringLiteral("needle3")), expected);
    }
}

TEST_F(ClipSearch, AFileThatCannotBeWrittenIsFilteredByReading)
{
    dm.AddText(QStringLiteral("kept clip"), QString(), false);
    dm.CloseDatabase();
    otherProcess(QStringLiteral("DROP TABLE clip_search;"));
    dm.ConnectDatabase(path);
    dm.FDConnection.exec(QStringLiteral("PRAGMA query_only=1"));
    dm.Search().Open();
    EXPECT_FALSE(dm.Search().Tracking());
    EXPECT_FALSE(dm.Search().HasWork());
    EXPECT_FALSE(dm.Search().CanAnswer(QStringLiteral("KEPT")));
}

TEST_F(ClipSearch, ABuildKilledMidwayResumes)
{
    for (int i = 0; i < 20000; ++i)
        insertAt(QStringLiteral("row %1 %2").arg(i).arg(QString(40, QLatin1Char('x'))), false,
                 QStringLiteral("2024-01-01 00:00:00"), -i);
    dm.CloseDatabase();
    otherProcess(QStringLiteral("DROP TABLE clip_search; DROP TABLE clip_search_state;"));
    QProcess peer;
    peer.start(QStringLiteral(STORE_INSERT_PEER), {path, QStringLiteral("--build-index")});
    ASSERT_TRUE(peer.waitForStarted());
    // A few steps in, the builder is killed.
    QByteArray out;
    while (out.count('\n') < 5 && peer.waitForReadyRead(10000))
        out += peer.readAllStandardOutput();
    ASSERT_GE(out.count('\n'), 5) << peer.readAllStandardError().toStdString();
    peer.kill();
    peer.waitForFinished();

    reopen();
    EXPECT_TRUE(dm.Search().HasWork()) << "the build goes on where it was";
    EXPECT_GT(scalar(QStringLiteral("SELECT value FROM clip_search_state WHERE name='built_to'")), 0);
    dm.FinishSearchWork();
    EXPECT_EQ(byIndex(QStringLiteral("ROW 1234 ")), byReading(QStringLiteral("row 1234 ")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM clip_search")), 20000);
}

} // namespace
