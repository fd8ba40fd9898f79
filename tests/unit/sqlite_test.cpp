/*
 * Tests the SQLite wrapper against a fresh database file for each test. SetUp opens the file in a
 * temporary folder, sets its encoding to UTF-16le and creates table t. Tests write through
 * TSqliteQuery with named or numbered parameters, read back with open, field and next until eof,
 * and compare values, column types and the messages that TSqliteError carries.
 */
#include "uSqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class Sqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db.open(dir.filePath(QStringLiteral("t.db")));
        // The encoding the clip store gives its files.
        db.exec(QStringLiteral("PRAGMA encoding='UTF-16le'"));
        db.exec(QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT, c BLOB, \"Mixed Case\" TEXT)"));
    }
    QTemporaryDir dir;
    TSqliteConnection db;
};

TEST_F(Sqlite, NullEmptyTextAndEmptyBlobStayApart)
{
    TSqliteQuery ins(db, QStringLiteral("INSERT INTO t(a, b, c) VALUES(:a, :b, :c)"));
    // Row 1: a null QString bound as text is stored as text, not NULL, and an empty array passed
    // to bindBlobOrNull is stored as NULL.
    ins.bindInt64(":a", 1).bindText(":b", QString()).bindBlobOrNull(":c", QByteArray()).exec();
    // The same statement is reused with new bindings. The two-byte blob starts with a zero byte,
    // so it round-trips only if its length comes from the array and not from a terminator.
    ins.bindInt64(":a", 2).bindNull(":b").bindBlobOrNull(":c", QByteArray("\0x", 2)).exec();

    TSqliteQuery q(db, QStringLiteral("SELECT a, b, c, typeof(b) AS tb, typeof(c) AS tc FROM t ORDER BY a"));
    q.open();
    // After open, the cursor is already on the first row, a = 1.
    EXPECT_EQ(q.field("B").type(), TSqliteType::Text); // columns by name, letter case ignored
    EXPECT_EQ(q.field("tb").asText(), QStringLiteral("text"));
    EXPECT_TRUE(q.field("c").isNull()); // an empty array is stored as NULL, never as an empty BLOB
    q.next();
    EXPECT_TRUE(q.field("b").isNull());
    // A NULL read as text gives an empty string, so only isNull tells row 2's b from row 1's.
    EXPECT_EQ(q.field("b").asText(), QString());
    EXPECT_EQ(q.field("c").asBytes(), QByteArray("\0x", 2));
    q.next();
    EXPECT_TRUE(q.eof());
}

TEST_F(Sqlite, TextsRoundTripUnchanged)
{
    const QList<QString> samples = {
        QStringLiteral("plain"),
        QStringLiteral("Gr\u00FC\u00DFe \u4E16\u754C \U0001F600"),
        QString(QChar(0xD800)) + QStringLiteral("lone surrogate"),
        QStringLiteral("with") + QChar(0) + QStringLiteral("nul"),
        // What SQLite would take for byte order marks, at the start.
        QStringLiteral("\uFEFFbom first"),
        QStringLiteral("\uFFFEswapped"),
        QStringLiteral("\uFEFF\uFEFFtwo"),
        QStringLiteral("\uFEFF"),
        QStringLiteral("inside \uFEFF\uFFFE"),
    };
    TSqliteQuery ins(db, QStringLiteral("INSERT INTO t(a, b) VALUES(?, ?)"));
    // Numbered parameters start at 1. Column a holds the list index, so ORDER BY a returns the
    // samples in list order.
    for (int i = 0; i < samples.size(); ++i)
        ins.bindInt64(1, i).bindText(2, samples[i]).exec();
    TSqliteQuery q(db, QStringLiteral("SELECT b FROM t ORDER BY a"));
    q.open();
    for (const QString &s : samples) {
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.field("b").asText(), s);
        q.next();
    }
}

TEST_F(Sqlite, ErrorsCarrySqlitesOwnMessage)
{
    // Returns the message of a thrown TSqliteError, or "no error" when f throws nothing, so a
    // missing throw shows up as a mismatch.
    auto messageOf = [](auto &&f) {
        try {
            f();
        } catch (const TSqliteError &e) {
            return e.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(messageOf([&] { db.exec(QStringLiteral("SELEKT 1")); }), QStringLiteral("near \"SELEKT\": syntax error"));
    // Preparing alone throws: the unknown column is reported before open is ever called.
    EXPECT_EQ(messageOf([&] { TSqliteQuery q(db, QStringLiteral("SELECT nope FROM t")); }),
              QStringLiteral("no such column: nope"));
    EXPECT_TRUE(messageOf([&] { TSqliteQuery(db, QStringLiteral("SELECT a FROM t")).open().field("zz"); })
                    .contains(QStringLiteral("zz")));
    db.exec(QStringLiteral("CREATE TABLE u (x INTEGER NOT NULL)"));
    EXPECT_EQ(messageOf([&] { TSqliteQuery(db, QStringLiteral("INSERT INTO u VALUES(NULL)")).exec(); }),
              QStringLiteral("NOT NULL constraint failed: u.x"));
    // After close, exec throws the wrapper's own message, not one from SQLite.
    db.close();
    EXPECT_EQ(messageOf([&] { db.exec(QStringLiteral("SELECT 1")); }), QStringLiteral("The database is not open."));
}

} // namespace
