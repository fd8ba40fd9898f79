/*
 * Wraps the SQLite C API: a connection owns the handle, a query prepares, binds and steps one
 * statement, a field reads one column of the current row, and a value reader reads the bytes of
 * one stored value. Failures are thrown as TSqliteError carrying the primary result code. A
 * connection opened as Stoppable goes through a VFS that wraps the default one: while exec runs,
 * its stop function is installed for the thread, and writes and syncs then fail as soon as it
 * answers true. The same function, set as the progress handler, interrupts long statements.
 * Queries keep their bound texts and blobs alive, so SQLite binds them without copying.
 */
#include "uSqlite.h"

#include <QFile>

#include <mutex>

#include <sqlite3.h>

namespace {

// Uses the connection's own message when there is a handle, and otherwise the generic text for the
// code; masking keeps the primary code, so 778 (a write I/O error) becomes 10.
[[noreturn]] void raise(sqlite3 *db, int rc)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw TSqliteError(message, rc & 0xFF);
}

// The stoppable files: the default VFS's own files, whose writes and
// syncs fail while the statement running in this thread is to stop.
thread_local const std::function<bool()> *tStopWrites = nullptr;

// base must stay the first member, so that the sqlite3_file pointer SQLite passes in can be cast
// to this struct; the real file lies directly after it in the same block.
struct TStoppableFile {
    sqlite3_file base;
    sqlite3_file *real;
    // A log's bytes written since its last sync.
    bool log;
    // Only grows while a stop function is installed, and only for a log.
    qint64 unsynced;
};

// What a stoppable statement writes to a log is synced every few
// megabytes: whoever syncs the log next (the window's next commit, after a
// stop) would otherwise wait for all of it to reach the disk.
constexpr qint64 LogSyncBytes = 8 * 1024 * 1024;

// While a stop is asked for, a write fails and the statement ends with an I/O error. During a
// stoppable statement, successful log writes are counted, and writes of 4096 bytes reach
// LogSyncBytes at the 2048th, which triggers a data-only sync and resets the count.
int stoppableWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o)
{
    auto *file = reinterpret_cast<TStoppableFile *>(f);
    if (tStopWrites && (*tStopWrites)())
        return SQLITE_IOERR_WRITE;
    int rc = file->real->pMethods->xWrite(file->real, b, n, o);
    if (rc == SQLITE_OK && file->log && tStopWrites && (file->unsynced += n) >= LogSyncBytes) {
        file->unsynced = 0;
        rc = file->real->pMethods->xSync(file->real, SQLITE_SYNC_NORMAL | SQLITE_SYNC_DATAONLY);
    }
    return rc;
}

sqlite3_file *realFile(sqlite3_file *f)
{
    return reinterpret_cast<TStoppableFile *>(f)->real;
}

bool stopping()
{
    return tStopWrites && (*tStopWrites)();
}

// Version 3 method table: every entry forwards to the real file except write and sync, which
// honour the stop.
const sqlite3_io_methods StoppableMethods = {
    3,
    [](sqlite3_file *f) { return realFile(f)->pMethods->xClose(realFile(f)); },
    [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return realFile(f)->pMethods->xRead(realFile(f), b, n, o); },
    stoppableWrite,
    [](sqlite3_file *f, sqlite3_int64 size) { return realFile(f)->pMethods->xTruncate(realFile(f), size); },
    [](sqlite3_file *f, int flags) {
        // A sync asked for while stopping fails at once rather than waiting for the disk.
        return stopping() ? SQLITE_IOERR_FSYNC : realFile(f)->pMethods->xSync(realFile(f), flags);
    },
    [](sqlite3_file *f, sqlite3_int64 *size) { return realFile(f)->pMethods->xFileSize(realFile(f), size); },
    [](sqlite3_file *f, int lock) { return realFile(f)->pMethods->xLock(realFile(f), lock); },
    [](sqlite3_file *f, int lock) { return realFile(f)->pMethods->xUnlock(realFile(f), lock); },
    [](sqlite3_file *f, int *out) { return realFile(f)->pMethods->xCheckReservedLock(realFile(f), out); },
    [](sqlite3_file *f, int op, void *arg) { return realFile(f)->pMethods->xFileControl(realFile(f), op, arg); },
    [](sqlite3_file *f) { return realFile(f)->pMethods->xSectorSize(realFile(f)); },
    [](sqlite3_file *f) { return realFile(f)->pMethods->xDeviceCharacteristics(realFile(f)); },
    [](sqlite3_file *f, int page, int size, int extend, void volatile **out) {
        return realFile(f)->pMethods->xShmMap(realFile(f), page, size, extend, out);
    },
    [](sqlite3_file *f, int offset, int n, int flags) {
        return realFile(f)->pMethods->xShmLock(realFile(f), offset, n, flags);
    },
    [](sqlite3_file *f) { realFile(f)->pMethods->xShmBarrier(realFile(f)); },
    [](sqlite3_file *f, int remove) { return realFile(f)->pMethods->xShmUnmap(realFile(f), remove); },
    [](sqlite3_file *f, sqlite3_int64 o, int n, void **out) {
        return realFile(f)->pMethods->xFetch(realFile(f), o, n, out);
    },
    [](sqlite3_file *f, sqlite3_int64 o, void *p) { return realFile(f)->pMethods->xUnfetch(realFile(f), o, p); },
};

const char *const StoppableVfsName = "stashwell-stoppable";

// Runs once per process. It copies the default VFS, so every method other than open keeps its
// behaviour, and it changes only the name, the per-file size and open.
void registerStoppableVfs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the captureless open function below can reach it.
        static sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs = *real;
        vfs.zName = StoppableVfsName;
        // SQLite allocates szOsFile bytes for each open file: room for the wrapper plus the real
        // file behind it.
        vfs.szOsFile = int(sizeof(TStoppableFile)) + real->szOsFile;
        vfs.xOpen = [](sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
            auto *file = reinterpret_cast<TStoppableFile *>(f);
            file->real = reinterpret_cast<sqlite3_file *>(file + 1);
            // SQLITE_OPEN_WAL marks the write-ahead log, the only file whose written bytes are
            // counted.
            file->log = (flags & SQLITE_OPEN_WAL) != 0;
            file->unsynced = 0;
            const int rc = real->xOpen(real, name, file->real, flags, outFlags);
            // Without methods of its own the file is not closed either.
            file->base.pMethods = file->real->pMethods ? &StoppableMethods : nullptr;
            return rc;
        };
        // Registered but not made the default: only connections that name it use it.
        sqlite3_vfs_register(&vfs, 0);
    });
}

} // namespace

// --- connection ---

TSqliteConnection::TSqliteConnection() = default;

TSqliteConnection::~TSqliteConnection()
{
    close();
}

// Any handle already held is closed first. ReadOnly opens read-only, Existing opens read-write
// without creating the file, and every other mode, Stoppable included, may create it.
void TSqliteConnection::open(const QString &path, TOpenMode mode)
{
    close();
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    const int flags = mode == TOpenMode::ReadOnly ? SQLITE_OPEN_READONLY
        : mode == TOpenMode::Existing             ? SQLITE_OPEN_READWRITE
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (mode == TOpenMode::Stoppable)
        registerStoppableVfs();
    const int rc = sqlite3_open_v2(file.constData(), &db, flags, mode == TOpenMode::Stoppable ? StoppableVfsName : nullptr);
    // A failed open can still hand back a handle, which is closed here; the path is added to the
    // message.
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw TSqliteError(message + QStringLiteral(": ") + path, rc & 0xFF);
    }
    // Extended codes are switched off, so the codes this connection returns are primary ones.
    sqlite3_extended_result_codes(db, 0);
    FDb = db;
    FPath = path;
    // Counts every successful open, including a reopen of the same path.
    ++FOpenCount;
}

void TSqliteConnection::close()
{
    // FPath is left as it was, so path() still names the last file after a close.
    if (FDb) {
        // Statements are finalised by their owners; close_v2 waits for any
        // that a caller still holds.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

bool TSqliteConnection::fileHasMoved() const
{
    // False when nothing is open; otherwise the VFS reports whether the file was renamed or
    // deleted since it was opened.
    if (!FDb)
        return false;
    int moved = 0;
    check(sqlite3_file_control(FDb, "main", SQLITE_FCNTL_HAS_MOVED, &moved));
    return moved != 0;
}

QString TSqliteConnection::textEncoding()
{
    TSqliteQuery q(*this, QStringLiteral("PRAGMA encoding"));
    q.open();
    return q.eof() ? QStringLiteral("UTF-8") : q.field(0).asText();
}

TSqliteValueReader::TSqliteValueReader(TSqliteConnection &connection, const char *table, const char *column,
                                       qint64 rowid)
    : FConnection(connection)
{
    if (!connection.isOpen())
        throw TSqliteError(QStringLiteral("The database is not open."), SQLITE_MISUSE);
    // Opens the value read-only (flag 0); its size is fixed when it is opened.
    const int rc = sqlite3_blob_open(connection.handle(), "main", table, column, rowid, 0, &FBlob);
    if (rc == SQLITE_OK) {
        FSize = sqlite3_blob_bytes(FBlob);
        return;
    }
    // A NULL or a number has no bytes to read; a missing row is an error.
    const QString message = QString::fromUtf8(sqlite3_errmsg(connection.handle()));
    if (FBlob)
        sqlite3_blob_close(FBlob);
    FBlob = nullptr;
    // For a NULL or a number FBlob stays null, and every read then returns an empty array.
    if (!message.startsWith(QStringLiteral("cannot open value of type")))
        throw TSqliteError(message, rc & 0xFF);
}

TSqliteValueReader::~TSqliteValueReader()
{
    if (FBlob)
        sqlite3_blob_close(FBlob);
}

QByteArray TSqliteValueReader::read(qint64 offset, qsizetype count) const
{
    // The count is clamped to the bytes left: with a size of 100, offset 90 and count 50, 10 bytes
    // are read; an offset at or past the end, or a count of zero, gives an empty array.
    if (!FBlob || offset >= FSize || count <= 0)
        return {};
    QByteArray out(qsizetype(qMin<qint64>(count, FSize - offset)), Qt::Uninitialized);
    FConnection.check(sqlite3_blob_read(FBlob, out.data(), int(out.size()), int(offset)));
    return out;
}

void TSqliteConnection::check(int rc) const
{
    // ROW and DONE count as success, so the results of a step can pass through here.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        raise(FDb, rc);
}

void TSqliteConnection::exec(const QString &sql)
{
    if (!FDb)
        throw TSqliteError(QStringLiteral("The database is not open."), SQLITE_MISUSE);
    // Installs this connection's stop for the thread only while the SQL runs, and puts back
    // whatever was installed before; it is restored before check can throw.
    const std::function<bool()> *outer = tStopWrites;
    tStopWrites = FStop ? &FStop : nullptr;
    // Runs every statement in sql in turn and discards any rows.
    const int rc = sqlite3_exec(FDb, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    tStopWrites = outer;
    check(rc);
}

qint64 TSqliteConnection::lastInsertRowId() const
{
    return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

void TSqliteConnection::rollback() noexcept
{
    // Runs only when a transaction is open; its result is ignored to keep the method noexcept.
    if (FDb && !sqlite3_get_autocommit(FDb))
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteConnection::setBusyTimeout(int ms)
{
    // A timeout of 0 makes a locked file fail at once with busy.
    if (FDb)
        check(sqlite3_busy_timeout(FDb, ms));
}

void TSqliteConnection::stopWhen(const std::atomic<bool> *Stop)
{
    // SQLite keeps the pointer, so the flag must outlive the handler; a null Stop removes it. A
    // connection has one progress handler, so this overload and the other replace each other.
    if (!FDb)
        return;
    // Looked at every thousand steps of the virtual machine: a long scan
    // stops within a fraction of a millisecond.
    sqlite3_progress_handler(
        FDb, Stop ? 1000 : 0,
        [](void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool> *>(Stop));
}

void TSqliteConnection::stopWhen(std::function<bool()> Stop)
{
    // FStop is stored even when nothing is open: exec's writes then still honour it, but open does
    // not install the progress handler.
    FStop = std::move(Stop);
    if (!FDb)
        return;
    sqlite3_progress_handler(
        FDb, FStop ? 1000 : 0, [](void *stop) { return (*static_cast<std::function<bool()> *>(stop))() ? 1 : 0; },
        &FStop);
}

bool TSqliteConnection::inTransaction() const
{
    return FDb && !sqlite3_get_autocommit(FDb);
}

void TSqliteConnection::keepLogForFolding()
{
    // The hook receives the total number of frames in the log after each commit, which is kept in
    // FLogFrames; the connection must be open.
    FLogFrames = 0;
    // Replaces SQLite's own hook, which folds the log in.
    sqlite3_wal_hook(
        FDb,
        [](void *self, sqlite3 *, const char *, int frames) {
            static_cast<TSqliteConnection *>(self)->FLogFrames = frames;
            return SQLITE_OK;
        },
        this);
}

qint64 TSqliteConnection::totalChanges() const
{
    // Counts the rows changed by every statement since the open, so the difference between a
    // reading before and one after a statement gives that statement's changes.
    return FDb ? sqlite3_total_changes64(FDb) : 0;
}

qint64 TSqliteConnection::dataVersion()
{
    // The value changes when another connection commits to the file; it is 0 when nothing is open.
    if (!FDb)
        return 0;
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(FDb, "PRAGMA data_version", -1, &stmt, nullptr));
    qint64 v = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
}

// --- field ---

TSqliteType TSqliteField::type() const
{
    switch (sqlite3_column_type(FStmt, FIndex)) {
    case SQLITE_INTEGER:
        return TSqliteType::Integer;
    case SQLITE_FLOAT:
        return TSqliteType::Float;
    case SQLITE_TEXT:
        return TSqliteType::Text;
    case SQLITE_BLOB:
        return TSqliteType::Blob;
    default:
        return TSqliteType::Null;
    }
}

qint64 TSqliteField::asInt64() const
{
    return sqlite3_column_int64(FStmt, FIndex);
}

QString TSqliteField::asText() const
{
    // Converts to UTF-16 in native order; the byte count is asked for after the text, so it
    // measures the converted form, and the result is a copy.
    const void *p = sqlite3_column_text16(FStmt, FIndex);
    if (!p)
        return {};
    const int bytes = sqlite3_column_bytes16(FStmt, FIndex);
    return QString(reinterpret_cast<const QChar *>(p), bytes / 2);
}

QString TSqliteField::asTextView() const
{
    const void *p = sqlite3_column_text16(FStmt, FIndex);
    if (!p)
        return {};
    const int bytes = sqlite3_column_bytes16(FStmt, FIndex);
    // Not copied: the string is only valid until the statement steps, resets or is finalised, or
    // until the column is read in another form.
    return QString::fromRawData(reinterpret_cast<const QChar *>(p), bytes / 2);
}

QByteArray TSqliteField::asBytes() const
{
    const void *p = sqlite3_column_blob(FStmt, FIndex);
    const int bytes = sqlite3_column_bytes(FStmt, FIndex);
    // A NULL and a zero-length blob both give an empty array.
    if (!p || bytes <= 0)
        return {};
    return QByteArray(static_cast<const char *>(p), bytes);
}

// --- query ---

TSqliteQuery::TSqliteQuery(TSqliteConnection &connection, const QString &sql) : FConnection(connection)
{
    // Only the first statement in sql is prepared, and anything after it is ignored; the column
    // names are kept for lookup by name.
    if (!connection.isOpen())
        throw TSqliteError(QStringLiteral("The database is not open."), SQLITE_MISUSE);
    const QByteArray text = sql.toUtf8();
    connection.check(sqlite3_prepare_v2(connection.handle(), text.constData(), int(text.size()), &FStmt, nullptr));
    const int columns = sqlite3_column_count(FStmt);
    for (int i = 0; i < columns; ++i)
        FColumns.append(QByteArray(sqlite3_column_name(FStmt, i)));
}

TSqliteQuery::~TSqliteQuery()
{
    sqlite3_finalize(FStmt);
}

int TSqliteQuery::parameterIndex(const char *name) const
{
    // The name must carry its prefix, as in ":kind"; an unknown name throws rather than binding
    // nothing.
    const int index = sqlite3_bind_parameter_index(FStmt, name);
    if (index == 0)
        throw TSqliteError(QStringLiteral("Unknown parameter %1").arg(QString::fromUtf8(name)), SQLITE_RANGE);
    return index;
}

TSqliteQuery &TSqliteQuery::bindNull(int index)
{
    FConnection.check(sqlite3_bind_null(FStmt, index));
    return *this;
}

TSqliteQuery &TSqliteQuery::bindInt64(int index, qint64 value)
{
    FConnection.check(sqlite3_bind_int64(FStmt, index, value));
    return *this;
}

TSqliteQuery &TSqliteQuery::bindText(int index, const QString &value)
{
    // An empty QString has no buffer; an empty literal keeps it a text, not NULL.
    if (value.isEmpty()) {
        FConnection.check(sqlite3_bind_text16(FStmt, index, u"", 0, SQLITE_STATIC));
        return *this;
    }
    // SQLite takes a leading U+FEFF or U+FFFE of UTF-16 text for a byte
    // order mark: it drops the first and byte-swaps the whole text after
    // the second. A mark of its own in front keeps the text as it is.
    const char16_t first = value.front().unicode();
    if (first == 0xFEFF || first == 0xFFFE) {
        // The kept copy in FKeptTexts replaces any earlier binding for that index, so the buffer
        // lives until the index is bound again or the query is destroyed.
        const QString &kept = FKeptTexts[index] = QChar(0xFEFF) + value;
        FConnection.check(sqlite3_bind_text16(FStmt, index, kept.utf16(), int(kept.size() * 2), SQLITE_STATIC));
        return *this;
    }
    // The query holds a share of the string, so SQLite need not copy it: a
    // clip of hundreds of megabytes is not doubled for its insertion.
    const QString &kept = FKeptTexts[index] = value;
    FConnection.check(sqlite3_bind_text16(FStmt, index, kept.utf16(), int(kept.size() * 2), SQLITE_STATIC));
    return *this;
}

TSqliteQuery &TSqliteQuery::bindNull(const char *name)
{
    return bindNull(parameterIndex(name));
}

TSqliteQuery &TSqliteQuery::bindInt64(const char *name, qint64 value)
{
    return bindInt64(parameterIndex(name), value);
}

TSqliteQuery &TSqliteQuery::bindText(const char *name, const QString &value)
{
    return bindText(parameterIndex(name), value);
}

TSqliteQuery &TSqliteQuery::bindBlobOrNull(const char *name, const QByteArray &value)
{
    const int index = parameterIndex(name);
    // An empty array is stored as NULL and never as a zero-length blob; the kept copy keeps the
    // bytes alive as in bindText.
    if (value.isEmpty())
        return bindNull(index);
    const QByteArray &kept = FKeptBlobs[index] = value;
    FConnection.check(sqlite3_bind_blob64(FStmt, index, kept.constData(), sqlite3_uint64(kept.size()), SQLITE_STATIC));
    return *this;
}

void TSqliteQuery::step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
        FEof = false;
        return;
    }
    // eof is also set on an error, so a loop over next() ends even after a throw.
    FEof = true;
    if (rc != SQLITE_DONE) {
        // Read the message before reset, which may replace it.
        const QString message = QString::fromUtf8(sqlite3_errmsg(FConnection.handle()));
        sqlite3_reset(FStmt);
        throw TSqliteError(message, rc & 0xFF);
    }
}

void TSqliteQuery::exec()
{
    // Resetting first restarts a statement left in the middle of its rows. Bindings survive the
    // resets, so exec can run again with the same values.
    sqlite3_reset(FStmt);
    do
        step();
    while (!FEof);
    // The reset after the run lets the statement release its hold on the file.
    sqlite3_reset(FStmt);
}

TSqliteQuery &TSqliteQuery::open()
{
    sqlite3_reset(FStmt);
    // Moves to the first row; eof() is true when there is none.
    step();
    return *this;
}

void TSqliteQuery::next()
{
    if (!FEof)
        step();
}

void TSqliteQuery::reset()
{
    sqlite3_reset(FStmt);
    // Marks the end, so next() does nothing until the next open.
    FEof = true;
}

int TSqliteQuery::columnIndex(const char *name) const
{
    // A few columns: comparing in place is cheaper than building a key per lookup.
    for (int i = 0; i < FColumns.size(); ++i)
        if (qstricmp(FColumns[i].constData(), name) == 0)
            return i;
    // Names match case-insensitively and the first match wins; -1 means there is no such column.
    return -1;
}

bool TSqliteQuery::hasColumn(const char *name) const
{
    return columnIndex(name) >= 0;
}

TSqliteField TSqliteQuery::field(const char *name) const
{
    const int index = columnIndex(name);
    if (index < 0)
        throw TSqliteError(QStringLiteral("Field '%1' not found").arg(QString::fromUtf8(name)), SQLITE_ERROR);
    return TSqliteField(FStmt, index);
}

qint64 QueryScalar(TSqliteConnection &Connection, const QString &Sql)
{
    TSqliteQuery q(Connection, Sql);
    q.open();
    // A missing row gives 0, the same as a row holding 0.
    return q.eof() ? 0 : q.field(0).asInt64();
}
