// The filter's index in the category file: it answers exactly what reading
// the clips answers, follows every change (the program's and other
// processes'), leaves nothing of deleted clips in the file, and is made
// again when it cannot be trusted.

#include "store_fixture.h"

#include "uClipSearch.h"
#include "uClipboardUtils.h"
#include "uUtils.h"

#include "platform/cf_html.h"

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
    // Every trigram of a filter without the filter: in one text out of
    // sequence, or split between the text and its markup.
    dm.AddText(QStringLiteral("abc bcd, xyz"), QString(), false);
    dm.AddText(QStringLiteral("ghij"), QStringLiteral("<i>hijk</i>"), false);
    dm.AddText(QStringLiteral("abcd"), QString(), false);
    const QString longText = QStringLiteral("a long filter of more than sixteen trigrams, made of several words");
    dm.AddText(longText, QString(), false);
    dm.AddText(QString(longText).replace(QStringLiteral("sixteen"), QStringLiteral("fifteen")), QString(), false);
    const QStringList filters = {QStringLiteral("invoice"), QStringLiteral("STRASSE"), QStringLiteral("<B>"),
                                 QStringLiteral("ctrl+q"), QStringLiteral("😀 s"), QStringLiteral("e 2031 f"),
                                 QStringLiteral("named"), QStringLiteral("outside"), QStringLiteral("\"quoted\" OR x"),
                                 QStringLiteral("abcd"), QStringLiteral("ghijk"), QStringLiteral("bcd"),
                                 longText, QStringLiteral("than sixteen trigrams, made of"),
                                 // One and two characters: at a text's end, in
                                 // markup alone, across title and text, none.
                                 QStringLiteral("d"), QStringLiteral("z"), QStringLiteral("ß"), QStringLiteral("😀"),
                                 QStringLiteral(">"), QStringLiteral("k<"), QStringLiteral("e "), QStringLiteral("zq"),
                                 QStringLiteral("q")};
    const auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(dm.Search().Ready());
        for (const QString &f : filters) {
            const QVector<qint64> read = byReading(f);
            EXPECT_EQ(byIndex(f), read) << f.toStdString();
            // Asked for part of the answer, newest first: the next two
            // matches below the newest.
            if (read.size() < 2)
                continue;
            const auto part = dm.Search().Match(LocaleUpper(QLocale(), f), read.last(), 2);
            ASSERT_TRUE(part.has_value());
            const QVector<qint64> expected(read.rbegin() + 1, read.rbegin() + qMin<qsizetype>(3, read.size()));
            EXPECT_EQ(*part, expected) << f.toStdString();
        }
    };
    check("added");
    EXPECT_EQ(byReading(QStringLiteral("abcd")).size(), 1);
    EXPECT_EQ(byReading(QStringLiteral("ghijk")).size(), 0);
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

TEST_F(ClipSearch, AClipCopiedAsMarkupAloneIsFoundByItsWordsNotItsMarkup)
{
    // As arrival stores a copy of RTF or HTML alone: no text, the markup
    // and its printable rendering.
    const auto addMarkup = [&](qint32 kind, const QByteArray &html, const QByteArray &rtf) {
        dm.AddClip(kind, QString(), html.isEmpty() ? QString() : BytesToSafeText(html), html,
                   rtf.isEmpty() ? QString() : BytesToSafeText(rtf), rtf, {}, {}, {}, {}, false);
        return dm.NewestClipId();
    };
    const qint64 rtf = addMarkup(ckRtf, {}, "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 Quarterly report\\par "
                                            "Sales rose by a third.\\par}");
    const qint64 html = addMarkup(ckHtml, platform::buildCfHtml("<html><head><style>p { margin: 0 }</style></head>"
                                                                "<body><h1>Weekly digest</h1><p>Caf&eacute; opens</p></body></html>"),
                                  {});
    dm.AddText(QStringLiteral("a text about fonttbl"), QString(), false);
    const qint64 text = dm.NewestClipId();
    const auto check = [&](const char *step, const QList<std::pair<const char *, QVector<qint64>>> &cases) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(dm.Search().Ready());
        for (const auto &[filter, expected] : cases)
            EXPECT_EQ(byIndex(QString::fromUtf8(filter)), expected) << filter;
    };
    check("added", {{"quarterly", {rtf}},
                    {"sales rose", {rtf}},
                    {"fonttbl", {text}},
                    {"arial", {}},
                    {"StartHTML", {}},
                    {"margin", {}},
                    {"caf\xC3\xA9 opens", {html}},
                    {"digest\ncaf", {html}}});
    // The words are kept beside the clips, one entry for each such clip.
    EXPECT_EQ(texts(QStringLiteral("SELECT text FROM clip_markup_text ORDER BY id")),
              (QStringList{QStringLiteral("Quarterly report\nSales rose by a third.\n"),
                           QStringLiteral("Weekly digest\nCaf\u00E9 opens")}));

    dm.RenameClip(rtf, QStringLiteral("Named"));
    dm.ReplaceClipWithText(html, QStringLiteral("edited"));
    check("renamed and edited", {{"quarterly", {rtf}}, {"named", {rtf}}, {"digest", {}}, {"edited", {html}}});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM clip_markup_text")), 1);

    // An index of the version before, which kept no words, is made again.
    dm.CloseDatabase();
    otherProcess(QStringLiteral("DROP TABLE clip_markup_text; UPDATE clip_search_state SET value=4 WHERE name='version';"));
    reopen();
    dm.FinishSearchWork();
    check("made again", {{"quarterly", {rtf}}, {"fonttbl", {text}}});

    // Deleted, by the program and by another process: nothing of the words
    // stays in the file.
    dm.DeleteItem(rtf);
    check("deleted", {{"quarterly", {}}});
    EXPECT_FALSE(fileBytes().contains(utf16(QStringLiteral("Sales rose by a third."))));
    const qint64 other = addMarkup(ckRtf, {}, "{\\rtf1\\ansi Minutes of the meeting\\par}");
    check("added again", {{"minutes", {other}}});
    otherProcess(QStringLiteral("DELETE FROM items WHERE id=%1;").arg(other));
    dm.CatchUpSearch();
    dm.FinishSearchWork();
    check("deleted by another process", {{"minutes", {}}});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM clip_markup_text")), 0);
}

TEST_F(ClipSearch, TextsItCannotSpellAreLeftToReading)
{
    dm.AddText(QStringLiteral("abc"), QString(), false);
    const struct {
        QString filter;
        bool answers;
    } cases[] = {
        {QStringLiteral("A"), true},   {QStringLiteral("AB"), true},   {QStringLiteral("ABC"), true},
        {QStringLiteral("😀"), true},  {QString(), false},             {QString(QChar(0x01)), false},
        {QString(QChar(0xD800)) + QStringLiteral("AB"), false},        {QStringLiteral("A") + QChar(0) + QStringLiteral("B"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dm.Search().CanAnswer(c.filter), c.answers) << c.filter.toStdString();
}

TEST_F(ClipSearch, DeletedAndEditedTextsLeaveNoTraceInTheFileOnceTheChangeReturns)
{
    // Letters no other clip has, each once: the index holds each trigram of
    // these texts as its own term, and every term's last two letters stand
    // in its pages as they are, in UTF-8, which no clip is stored in.
    const auto rare = [](char32_t first) {
        QString s;
        for (char32_t c = first; c < first + 12 * 37; c += 37)
            s += QString::fromUcs4(&c, 1);
        return s;
    };
    const QString secret = QStringLiteral("qzxv-Secret-") + rare(0x4E00);
    const QString edited = QStringLiteral("wjkq-Edited-") + rare(0x5E00);
    const auto pairsInIndex = [&](const QString &text) {
        const QByteArray bytes = fileBytes();
        int found = 0;
        for (qsizetype i = 13; i + 1 < text.size(); ++i)
            found += bytes.contains(text.mid(i, 2).toUtf8());
        return found;
    };
    for (int i = 0; i < 300; ++i)
        dm.AddText(QStringLiteral("filler clip number %1 with some words").arg(i), QString(), false);
    dm.AddText(secret, QString(), false);
    const qint64 secretId = dm.NewestClipId();
    dm.AddText(edited, QString(), false);
    const qint64 editedId = dm.NewestClipId();
    for (int i = 0; i < 300; ++i)
        dm.AddText(QStringLiteral("later clip number %1").arg(i), QString(), false);
    ASSERT_EQ(byIndex(secret), QVector<qint64>{secretId});
    ASSERT_EQ(pairsInIndex(secret), 10);
    ASSERT_EQ(pairsInIndex(edited), 10);

    // No background work between the changes and the look at the file.
    dm.DeleteItem(secretId);
    dm.ReplaceClipWithText(editedId, QStringLiteral("replacement"));
    EXPECT_FALSE(dm.Search().PurgePending());
    EXPECT_TRUE(dm.ScrubsWaiting().isEmpty());
    EXPECT_EQ(pairsInIndex(secret), 0);
    EXPECT_EQ(pairsInIndex(edited), 0);
    const QByteArray bytes = fileBytes();
    for (const QString &gone : {secret, edited}) {
        for (const QString &form : {gone, LocaleUpper(QLocale(), gone)}) {
            EXPECT_FALSE(bytes.contains(utf16(form))) << form.toStdString();
            EXPECT_FALSE(bytes.contains(form.toUtf8())) << form.toStdString();
        }
    }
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

TEST_F(ClipSearch, AnIndexOfTheEarlierFormatIsMadeAgainAndAnswersTheSame)
{
    for (int i = 0; i < 400; ++i)
        dm.AddText(QStringLiteral("clip %1 %2").arg(i).arg(i % 9 == 0 ? QStringLiteral("ninth") : QString()), QString(),
                   false);
    const QVector<qint64> expected = byReading(QStringLiteral("ninth"));
    ASSERT_EQ(expected.size(), 45);
    dm.CloseDatabase();
    // As the version before left it: the texts, upper-cased, kept in the
    // index beside their trigrams and positions, each clip listed by id alone.
    otherProcess(QString::fromLatin1(TClipSearch::DropSql) + QStringLiteral(
        "CREATE VIRTUAL TABLE clip_search USING fts5(title_text, html, rtf, files_hotkey, "
        "tokenize='trigram case_sensitive 1', detail=full);"
        "CREATE TABLE clip_search_stale(id INTEGER PRIMARY KEY);"
        "CREATE TABLE clip_search_state(name TEXT PRIMARY KEY, value);"
        "CREATE TRIGGER clip_search_on_insert AFTER INSERT ON items BEGIN "
        "INSERT OR REPLACE INTO clip_search_stale(id) VALUES(NEW.id); END;"
        "CREATE TRIGGER clip_search_on_update AFTER UPDATE OF title, text, html, rtf, files, hotkey_text ON items BEGIN "
        "INSERT OR REPLACE INTO clip_search_stale(id) VALUES(NEW.id); END;"
        "CREATE TRIGGER clip_search_on_delete AFTER DELETE ON items BEGIN "
        "INSERT OR REPLACE INTO clip_search_stale(id) VALUES(OLD.id); END;"
        "INSERT INTO clip_search(rowid, title_text, html, rtf, files_hotkey) "
        "SELECT id, upper(' ' || text), '', '', ' ' FROM items;"
        "INSERT INTO clip_search_state VALUES('version', 1), ('built_to', (SELECT max(id) FROM items)), "
        "('build_end', (SELECT max(id) FROM items)), ('purge', 0);"
        "INSERT INTO clip_search_state SELECT 'locale', '%1';").arg(QLocale().name()));
    reopen();
    // The earlier index is not dropped while the file opens (a large one
    // held the window up for seconds): it is renamed away, and taken away
    // in the background, also across a restart.
    const QString retired = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name GLOB 'clip_search_retired_*'");
    EXPECT_GT(scalar(retired), 0);
    dm.Search().Work(1);
    reopen();
    EXPECT_GT(scalar(retired), 0);
    dm.FinishSearchWork();
    EXPECT_EQ(scalar(retired), 0);
    ASSERT_TRUE(dm.Search().Ready());
    EXPECT_EQ(byIndex(QStringLiteral("ninth")), expected);
    // No copy of the texts is kept any more.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='clip_search_content'")), 0);
    // A clip deleted by another process leaves through the new triggers.
    dm.CloseDatabase();
    otherProcess(QStringLiteral("DELETE FROM items WHERE id=%1;").arg(expected.last()));
    reopen();
    dm.FinishSearchWork();
    EXPECT_EQ(byIndex(QStringLiteral("ninth")), expected.mid(0, expected.size() - 1));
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
        {"a third of its pages gone", [] { return QStringLiteral("DELETE FROM clip_search_data WHERE id > 10 AND id % 3 = 0;"); }},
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
