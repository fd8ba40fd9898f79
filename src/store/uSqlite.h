#pragma once

// A small RAII layer over the sqlite3 C API: one connection, prepared
// statements with parameters bound by name or position, columns read by
// name, NULL kept apart from empty text and from an empty BLOB. Every failure
// raises TSqliteError with SQLite's own message. Nothing else in the program
// talks to SQLite.

#include "platform/error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteError : public platform::Error {
public:
    TSqliteError(const QString &message, int code) : platform::Error(message), FCode(code) {}
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const { return FCode; }

private:
    int FCode;
};

class TSqliteConnection {
public:
    TSqliteConnection();
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection &) = delete;
    TSqliteConnection &operator=(const TSqliteConnection &) = delete;

    // Opens (and creates when missing) the database file; read-only, a
    // missing file raises instead. Nothing is read or written until the
    // first statement runs. Stoppable: read-write, and what stopWhen stops
    // is stopped also where SQLite asks no progress handler (copying a
    // rewritten file into place, folding the log in): its next write to a
    // file fails, and SQLite undoes it as after a failed write. Existing:
    // read-write, and a missing file raises.
    enum class TOpenMode { ReadWrite, ReadOnly, Stoppable, Existing };
    void open(const QString &path, TOpenMode mode = TOpenMode::ReadWrite);
    void close();
    bool isOpen() const { return FDb != nullptr; }
    QString path() const { return FPath; }

    // Runs one or more statements without parameters.
    void exec(const QString &sql);
    qint64 lastInsertRowId() const;
    // Milliseconds a statement waits for another process's lock before failing.
    void setBusyTimeout(int ms);
    // A statement running on this connection stops with SQLITE_INTERRUPT soon
    // after *Stop becomes true (set from any thread); null: never.
    void stopWhen(const std::atomic<bool> *Stop);
    // The same with a question asked every thousand steps (in the thread
    // that runs the statement); an empty one: never.
    void stopWhen(std::function<bool()> Stop);
    // Whether a transaction begun explicitly is open.
    bool inTransaction() const;
    // Undoes the open transaction, if any. Never raises: it runs while an
    // error is on its way up, after which SQLite may have undone it already.
    void rollback() noexcept;
    static constexpr int DefaultBusyTimeoutMs = 2000;

    // Together these tell whether the file may have changed since they were
    // last read: a new connection, a row changed through this connection, or
    // a commit by another connection (another process) each change one of them.
    quint64 openCount() const { return FOpenCount; }
    qint64 totalChanges() const;
    qint64 dataVersion();
    // Whether the open file has been deleted, moved or replaced at its path
    // since it was opened.
    bool fileHasMoved() const;

    // The log is no longer folded into the file by this connection's
    // commits; logFrames() then tells how many pages the log held after the
    // last of them (fewer again once it has started over).
    void keepLogForFolding();
    qint64 logFrames() const { return FLogFrames; }

    sqlite3 *handle() const { return FDb; }
    // The text encoding of the open database: "UTF-8", "UTF-16le" or "UTF-16be".
    QString textEncoding();
    // Raises the connection's last error when rc is not a success code.
    void check(int rc) const;

private:
    sqlite3 *FDb = nullptr;
    QString FPath;
    quint64 FOpenCount = 0;
    qint64 FLogFrames = 0;
    std::function<bool()> FStop;
};

enum class TSqliteType { Null, Integer, Float, Text, Blob };

// One stored TEXT or BLOB value, read in pieces without loading it whole (a
// text comes as its bytes in the database's encoding).
class TSqliteValueReader {
public:
    // A NULL (or a number) reads as no bytes. Raises when the row is missing.
    TSqliteValueReader(TSqliteConnection &connection, const char *table, const char *column, qint64 rowid);
    ~TSqliteValueReader();
    TSqliteValueReader(const TSqliteValueReader &) = delete;
    TSqliteValueReader &operator=(const TSqliteValueReader &) = delete;

    qint64 size() const { return FSize; }
    QByteArray read(qint64 offset, qsizetype count) const;

private:
    TSqliteConnection &FConnection;
    struct sqlite3_blob *FBlob = nullptr;
    qint64 FSize = 0;
};

class TSqliteQuery;

// One column of the current row.
class TSqliteField {
public:
    TSqliteType type() const;
    bool isNull() const { return type() == TSqliteType::Null; }
    qint64 asInt64() const; // NULL reads as 0
    QString asText() const; // NULL reads as empty
    // The text without a copy, valid only while the query stands on this
    // row: a long text is not held twice while it is only looked at. Never
    // keep it, nor a copy of it (copies share the same memory).
    QString asTextView() const;
    QByteArray asBytes() const; // NULL reads as empty

private:
    friend class TSqliteQuery;
    TSqliteField(sqlite3_stmt *stmt, int index) : FStmt(stmt), FIndex(index) {}
    sqlite3_stmt *FStmt;
    int FIndex;
};

class TSqliteQuery {
public:
    TSqliteQuery(TSqliteConnection &connection, const QString &sql);
    ~TSqliteQuery();
    TSqliteQuery(const TSqliteQuery &) = delete;
    TSqliteQuery &operator=(const TSqliteQuery &) = delete;

    // Parameters by name (with its prefix, as in ":id") or by position from 1.
    TSqliteQuery &bindNull(const char *name);
    TSqliteQuery &bindInt64(const char *name, qint64 value);
    TSqliteQuery &bindText(const char *name, const QString &value); // empty stays empty text
    TSqliteQuery &bindBlobOrNull(const char *name, const QByteArray &value); // empty gives NULL
    TSqliteQuery &bindNull(int index);
    TSqliteQuery &bindInt64(int index, qint64 value);
    TSqliteQuery &bindText(int index, const QString &value);

    // Runs the statement to its end (for statements that return no rows).
    void exec();
    // Runs the statement and stands on its first row (or at the end).
    TSqliteQuery &open();
    bool eof() const { return FEof; }
    void next();
    // Back to the start, keeping the bound values.
    void reset();

    // A column of the current row by name, letter case ignored. Raises when
    // the statement has no such column.
    TSqliteField field(const char *name) const;
    TSqliteField field(int index) const { return TSqliteField(FStmt, index); }
    bool hasColumn(const char *name) const;
    int columnIndex(const char *name) const;

private:
    int parameterIndex(const char *name) const;
    void step();

    TSqliteConnection &FConnection;
    sqlite3_stmt *FStmt = nullptr;
    // Shares of the bound values, which SQLite reads in place until the
    // statement is finalised, one per parameter (a value bound again
    // replaces the one before, so a statement run again and again keeps one).
    QHash<int, QString> FKeptTexts;
    QHash<int, QByteArray> FKeptBlobs;
    bool FEof = true;
    QList<QByteArray> FColumns; // names as the statement gives them
};

// The first column of the first row a statement answers, as a number; 0 when
// it answers no row.
qint64 QueryScalar(TSqliteConnection &Connection, const QString &Sql);
