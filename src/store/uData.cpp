#include "uData.h"

#include "uCategories.h"
#include "platform/file_ops.h"
#include "uUtils.h"

#include "uClipboardUtils.h"

#include <QDateTime>
#include <QLocale>
#include <QStringDecoder>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

namespace {

const char *const CreateItemsTable = "CREATE TABLE IF NOT EXISTS items (\n"
                                     " id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                     " kind INTEGER NOT NULL,\n"
                                     " text TEXT,\n"
                                     " html TEXT,\n"
                                     " html_raw BLOB,\n"
                                     " image BLOB,\n"
                                     " image_raw BLOB,\n"
                                     " image_raw_format TEXT,\n"
                                     " created_at TEXT NOT NULL,\n"
                                     " pinned INTEGER NOT NULL DEFAULT 0\n"
                                     ");";

struct Migration {
    const char *column;
    const char *statement;
};

const Migration Migrations[] = {
    {"rtf", "ALTER TABLE items ADD COLUMN rtf TEXT"},
    {"html_raw", "ALTER TABLE items ADD COLUMN html_raw BLOB"},
    {"rtf_raw", "ALTER TABLE items ADD COLUMN rtf_raw BLOB"},
    {"files", "ALTER TABLE items ADD COLUMN files TEXT"},
    {"image_raw", "ALTER TABLE items ADD COLUMN image_raw BLOB"},
    {"image_raw_format", "ALTER TABLE items ADD COLUMN image_raw_format TEXT"},
    {"title", "ALTER TABLE items ADD COLUMN title TEXT"},
    {"sort_index", "ALTER TABLE items ADD COLUMN sort_index INTEGER"},
    {"hotkey_mods", "ALTER TABLE items ADD COLUMN hotkey_mods INTEGER"},
    {"hotkey_vk", "ALTER TABLE items ADD COLUMN hotkey_vk INTEGER"},
    {"hotkey_text", "ALTER TABLE items ADD COLUMN hotkey_text TEXT"},
};

const char *const DisplayOrder = " ORDER BY pinned DESC, sort_index ASC, datetime(created_at) DESC, id DESC";

} // namespace

// The settings of every connection. Write-ahead logging lets other
// processes read while the program writes, and a commit costs one sync;
// synchronous FULL makes every returned insertion durable also against a
// power cut; secure deletion zeroes what a deletion frees.
const char *const TdmData::ConnectionSettings = "PRAGMA locking_mode=NORMAL;"
                                                "PRAGMA journal_mode=WAL;"
                                                "PRAGMA synchronous=FULL;"
                                                "PRAGMA secure_delete=ON;";

// Retention's order, read from its own index: without it every copy with
// the keep count reached sorts the unpinned clips.
const char *const TdmData::CreateAgeIndex =
    "CREATE INDEX IF NOT EXISTS idx_items_age ON items(pinned, datetime(created_at), id)";

namespace {

// Tells the hook, for its lifetime, that the clips' changes are this
// machine's own business.
class TLocalOnly {
public:
    explicit TLocalOnly(const std::function<void(bool)> &Hook) : FHook(Hook)
    {
        if (FHook)
            FHook(true);
    }
    ~TLocalOnly()
    {
        if (FHook)
            FHook(false);
    }

private:
    const std::function<void(bool)> &FHook;
};

} // namespace

TdmData::TdmData(QObject *AOwner) : QObject(AOwner)
{
    FSearch.WorkAppeared = [this] { ScheduleSearchWork(); };
}

TdmData::~TdmData()
{
    CloseDatabase();
    // At the end of the run, what readers still hold is tried once more.
    if (!FScrubsWaiting.isEmpty())
        RetryScrubs();
}

QString TdmData::CategoriesDir()
{
    return AppDataDir();
}

QString TdmData::DefaultDBPath()
{
    return JoinPath(AppDataDir(), QString::fromLatin1(DefaultCategoryName) + QStringLiteral(".db"));
}

QString TdmData::CategoryDBPath(const QString &ACategory)
{
    QString name = TrimBlanks(ACategory);
    if (name.isEmpty())
        name = QString::fromLatin1(DefaultCategoryName);
    // A name is a file name in the data directory, nothing else. The window
    // refuses such names with its own words before they get here.
    if (CheckCategoryName(name) != TCategoryNameFault::None)
        throw platform::Error(QStringLiteral("\"%1\" cannot be the name of a category.").arg(name));
    return JoinPath(CategoriesDir(), name + QStringLiteral(".db"));
}

void TdmData::ConnectDatabase(const QString &APath)
{
    EndConversion(true);
    EndFold();
    // A file opened anew is rewritten at its first idle moment.
    FConversionNotBefore = 0;
    FSearch.Close();
    FDConnection.close();
    // Made by the program with the user's access alone; SQLite gives its
    // log and index beside it the same mode.
    if (const QString error = platform::createPrivateFile(APath); !error.isEmpty())
        throw platform::Error(QStringLiteral("Cannot create the file %1: %2").arg(APath, error));
    FDConnection.open(APath);
    try {
        FDConnection.setBusyTimeout(BusyTimeoutMs);
        // Only a new, empty file takes the encoding; UTF-16 keeps every text
        // exactly as the clipboard gave it.
        FDConnection.exec(QStringLiteral("PRAGMA encoding='UTF-16le';"));
        // Likewise: the pages a deletion frees can then be given back a few
        // at a time instead of by rewriting the whole file. Only for an
        // empty file: on any other the pragma takes the writers' lock.
        if (QueryScalar(FDConnection, QStringLiteral("PRAGMA page_count")) == 0)
            FDConnection.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL;"));
        FDConnection.exec(QString::fromLatin1(ConnectionSettings));
        // The log is folded into the file by a thread of its own
        // (FoldLogInBackground), not by the commit that fills it; a log a
        // long piece of work left large is cut back once it starts over.
        FDConnection.exec(QStringLiteral("PRAGMA journal_size_limit=%1;").arg(FoldLogFrames * 4096));
        FDConnection.keepLogForFolding();
        FFoldedFrames = -1;
    } catch (...) {
        FDConnection.close();
        throw;
    }
}

void TdmData::OpenForReading(const QString &APath, bool TrustIndex)
{
    CloseDatabase();
    FDConnection.open(APath, TSqliteConnection::TOpenMode::ReadOnly);
    FDConnection.setBusyTimeout(BusyTimeoutMs);
    if (TrustIndex)
        FSearch.OpenForReading();
}

bool TdmData::ColumnExists(const QString &Table, const QString &Column)
{
    TSqliteQuery q(FDConnection, QStringLiteral("PRAGMA table_info(") + Table + QStringLiteral(")"));
    for (q.open(); !q.eof(); q.next())
        if (q.field("name").asText().compare(Column, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TdmData::HasUnplacedClips()
{
    // Each group of the pinned column is found from the last by a seek, and
    // looked into by two more: a history of any length costs a few reads.
    return QueryScalar(FDConnection,
                  QStringLiteral("WITH RECURSIVE g(p) AS (SELECT max(pinned) FROM items UNION ALL "
                                 "SELECT (SELECT max(pinned) FROM items WHERE pinned < g.p) FROM g WHERE g.p IS NOT NULL) "
                                 "SELECT count(*) FROM (SELECT 1 FROM g WHERE "
                                 "EXISTS(SELECT 1 FROM items WHERE pinned IS g.p AND sort_index IS NULL) OR "
                                 "EXISTS(SELECT 1 FROM items WHERE pinned IS g.p AND sort_index = 0) LIMIT 1)"))
        > 0;
}

void TdmData::InitDatabase()
{
    FDConnection.exec(QString::fromLatin1(CreateItemsTable));
    for (const Migration &m : Migrations)
        if (!ColumnExists(QStringLiteral("items"), QString::fromLatin1(m.column)))
            FDConnection.exec(QString::fromLatin1(m.statement));

    FDConnection.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_created ON items(created_at DESC)"));
    FDConnection.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_sort ON items(pinned DESC, sort_index ASC, created_at DESC)"));
    // The few clips with a hotkey, which every list refresh reads: without
    // it that read goes through the whole table.
    FDConnection.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_hotkey ON items(id) "
                                     "WHERE hotkey_vk IS NOT NULL AND hotkey_mods IS NOT NULL"));
    // Clips without a place in the list (from a version before the column,
    // or written by another program) get one. Looked for through the list's
    // index, a seek per group: a scan of a long history here held up every
    // start.
    if (HasUnplacedClips()) {
        TSqliteQuery rows(FDConnection,
                          QStringLiteral("SELECT id FROM items WHERE sort_index IS NULL OR sort_index = 0 "
                                         "ORDER BY pinned DESC, datetime(created_at) DESC, id DESC"));
        QList<qint64> ids;
        for (rows.open(); !rows.eof(); rows.next())
            ids.append(rows.field("id").asInt64());
        TSqliteQuery update(FDConnection, QStringLiteral("UPDATE items SET sort_index=? WHERE id=?"));
        qint64 counter = 1;
        for (qint64 id : ids) {
            update.bindInt64(1, counter).bindInt64(2, id).exec();
            ++counter;
        }
    }

    // A long history of an earlier version gets it with its rewrite, in the
    // background, rather than at start-up.
    if (!ConversionPending())
        FDConnection.exec(QString::fromLatin1(CreateAgeIndex));
    AsIndexWork([this] { FSearch.Open(); });
    ScheduleSearchWork();
    ScheduleCompaction();
}

void TdmData::AsIndexWork(const std::function<void()> &Work)
{
    // The index's writes change no clip: readers of the change trail pass over them.
    const qint64 before = FDConnection.totalChanges();
    Work();
    Note(TChangeNote::IndexWork, 0, before, FDConnection.totalChanges());
}

void TdmData::UpdateSearch()
{
    if (FBatch) {
        FBatchSearch = true;
        return;
    }
    AsIndexWork([this] { FSearch.CatchUp(); });
    // The background work waits for a pause: in a burst of copies every
    // moment of the window's thread goes to taking them.
    ScheduleSearchWork(SearchPauseMs, true);
}

void TdmData::PurgeDeletedFromSearch()
{
    if (FBatch) {
        FBatchPurge = true;
        return;
    }
    AsIndexWork([this] { FSearch.PurgeDeleted(); });
    ScheduleSearchWork();
}

void TdmData::ScheduleSearchWork(int DelayMs, bool Postpone)
{
    if (!FSearch.HasWork())
        return;
    if (!FSearchTimer) {
        FSearchTimer = new QTimer(this);
        FSearchTimer->setSingleShot(true);
        connect(FSearchTimer, &QTimer::timeout, this, [this] { SearchWork(); });
    }
    if (Postpone || !FSearchTimer->isActive())
        FSearchTimer->start(DelayMs);
}

int TdmData::SearchWork()
{
    if (!FDConnection.isOpen())
        return 0;
    // The file takes no writes while it is rewritten; the end of the
    // rewrite schedules the work again.
    if (Converting())
        return 0;
    // A long log is folded in before the work writes on: writing meanwhile
    // the log would never start over, and grow with the whole build.
    if (FoldLogInBackground()) {
        ScheduleSearchWork(FoldWaitMs);
        return FoldWaitMs;
    }
    const bool purging = FSearch.PurgePending();
    // Short steps between the window's events: the user never waits on it.
    // A file another process holds, or a disk that does not take the
    // writes, is tried again later; meanwhile the filter reads the clips.
    int later = 0;
    AsIndexWork([&] { later = FSearch.Work(8); });
    if (purging && !FSearch.PurgePending())
        ScrubDeletedContent();
    ScheduleSearchWork(later > 0 ? later : FSearch.WaitingForCheck() ? 50 : 0);
    return later;
}

void TdmData::CatchUpSearch()
{
    FSearch.Recheck();
    ScheduleSearchWork();
}

void TdmData::FinishSearchWork()
{
    EndConversion(false);
    while (FDConnection.isOpen() && FSearch.HasWork()) {
        if (FSearch.WaitingForCheck())
            QThread::msleep(1);
        // A disk that does not take the writes: the work cannot end now.
        const int later = SearchWork();
        if (later >= TClipSearch::DiskRetryMs)
            break;
        if (later == FoldWaitMs)
            QThread::msleep(1);
    }
    if (FSearchTimer)
        FSearchTimer->stop();
}

void TdmData::ChangeDatabase(const QString &ACategory)
{
    QString category = TrimBlanks(ACategory);
    if (category.isEmpty())
        category = QString::fromLatin1(DefaultCategoryName);
    // The path first: a refused name leaves the open category as it is.
    const QString path = CategoryDBPath(category);
    FCategory = category;
    CloseDatabase();
    ConnectDatabase(path);
    InitDatabase();
}

void TdmData::CloseDatabase()
{
    EndConversion(true);
    EndFold();
    if (FCompactTimer)
        FCompactTimer->stop();
    FCompacting = false;
    // The last try through this connection; later ones open the file anew.
    if (FDConnection.isOpen() && FScrubsWaiting.contains(FDConnection.path()))
        RetryScrubs();
    FSearch.Close();
    if (FDConnection.isOpen())
        FDConnection.close();
}

bool TdmData::ReopenIfFileMoved()
{
    if (!FDConnection.isOpen() || !FDConnection.fileHasMoved())
        return false;
    // By the category's path, which also makes the data directory anew.
    ConnectDatabase(FCategory.isEmpty() ? DefaultDBPath() : CategoryDBPath(FCategory));
    InitDatabase();
    return true;
}

qint64 TdmData::NewClipSortIndex(bool APinned)
{
    TSqliteQuery q(FDConnection, QStringLiteral("SELECT MIN(sort_index) FROM items WHERE pinned=:p"));
    q.bindInt64(":p", APinned ? 1 : 0).open();
    if (q.eof() || q.field(0).isNull())
        return 1;
    return q.field(0).asInt64() - 1;
}

void TdmData::AddClip(qint32 AKind, const QString &AText, const QString &AHtml, const QByteArray &AHtmlRaw,
                      const QString &ARtf, const QByteArray &ARtfRaw, const QString &AFilesText,
                      const QByteArray &AImage, const QByteArray &AImageRaw, const QString &AImageRawFormat,
                      bool APinned)
{
    TSqliteQuery q(FDConnection,
                   QStringLiteral("INSERT INTO items(kind, title, text, html, html_raw, rtf, rtf_raw, files, image, "
                                  "image_raw, image_raw_format, created_at, pinned, sort_index, hotkey_mods, "
                                  "hotkey_vk, hotkey_text) VALUES(:kind, :title, :text, :html, :html_raw, :rtf, "
                                  ":rtf_raw, :files, :image, :image_raw, :image_raw_format, :created_at, :pinned, "
                                  ":sort_index, :hotkey_mods, :hotkey_vk, :hotkey_text)"));
    q.bindInt64(":kind", AKind)
        .bindNull(":title")
        .bindText(":text", AText)
        .bindText(":html", AHtml)
        .bindText(":rtf", ARtf)
        .bindText(":files", AFilesText)
        .bindBlobOrNull(":html_raw", AHtmlRaw)
        .bindBlobOrNull(":rtf_raw", ARtfRaw)
        .bindBlobOrNull(":image", AImage)
        .bindBlobOrNull(":image_raw", AImageRaw)
        .bindText(":image_raw_format", AImageRawFormat)
        // The pattern is fixed, so the local regional settings never change it.
        .bindText(":created_at", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")))
        .bindInt64(":pinned", APinned ? 1 : 0)
        .bindInt64(":sort_index", NewClipSortIndex(APinned))
        .bindNull(":hotkey_mods")
        .bindNull(":hotkey_vk")
        .bindNull(":hotkey_text");
    StopConversion();
    const qint64 before = FDConnection.totalChanges();
    q.exec();
    Note(TChangeNote::Inserted, FDConnection.lastInsertRowId(), before, FDConnection.totalChanges(), APinned ? 0 : 1);
    UpdateSearch();
}

void TdmData::AddText(const QString &AText, const QString &AHtml, bool APinned)
{
    AddClip(AHtml.isEmpty() ? 1 : 2, AText, AHtml, {}, {}, {}, {}, {}, {}, {}, APinned);
}

void TdmData::AddImage(const QByteArray &AImage, bool APinned)
{
    AddClip(3, {}, {}, {}, {}, {}, {}, AImage, {}, {}, APinned);
}

void TdmData::AddFiles(const QString &AFilesText, bool APinned)
{
    AddClip(5, {}, {}, {}, {}, {}, AFilesText, {}, {}, {}, APinned);
}

void TdmData::AddNewEmptyTextClip()
{
    AddClip(1, QStringLiteral(" "), {}, {}, {}, {}, {}, {}, {}, {}, false);
}

void TdmData::Note(TChangeNote::TKind Kind, qint64 Id, qint64 ChangesBefore, qint64 ChangesAfter, qint64 UnpinnedDelta)
{
    FLastChange.start();
    // A change inside an explicit transaction may yet be undone.
    if (FUnpinned.Count >= 0 && FUnpinned.Changes == ChangesBefore && FUnpinned.OpenCount == FDConnection.openCount()
        && !FDConnection.inTransaction()) {
        FUnpinned.Count += UnpinnedDelta;
        FUnpinned.Changes = ChangesAfter;
    }
    if (FNotesOpenCount != FDConnection.openCount()) {
        FNotes.clear();
        FNotesOpenCount = FDConnection.openCount();
    }
    FNotes.append({{Kind, Id}, ChangesBefore, ChangesAfter});
    FoldLogInBackground();
    // The trail only needs to reach back to the last reader; a long one is dropped.
    if (FNotes.size() > 4096)
        FNotes.remove(0, FNotes.size() - 4096);
}

std::optional<QVector<TdmData::TChangeNote>> TdmData::ChangesSince(qint64 Since) const
{
    const qint64 now = FDConnection.totalChanges();
    if (Since == now)
        return QVector<TChangeNote>();
    if (FNotesOpenCount != FDConnection.openCount())
        return std::nullopt;
    // Find the note that starts at Since, then every later one must follow on
    // without a gap up to now.
    qsizetype i = 0;
    while (i < FNotes.size() && FNotes[i].Before != Since)
        ++i;
    if (i == FNotes.size())
        return std::nullopt;
    QVector<TChangeNote> out;
    qint64 at = Since;
    for (; i < FNotes.size(); ++i) {
        if (FNotes[i].Before != at)
            return std::nullopt;
        if (FNotes[i].Note.Kind != TChangeNote::IndexWork)
            out.append(FNotes[i].Note);
        at = FNotes[i].After;
    }
    if (at != now)
        return std::nullopt;
    return out;
}

std::unique_ptr<TSqliteQuery> TdmData::QueryItems(const QString &Filter)
{
    std::unique_ptr<TSqliteQuery> q;
    if (Filter.isEmpty()) {
        q = std::make_unique<TSqliteQuery>(FDConnection, QStringLiteral("SELECT * FROM items") + QLatin1String(DisplayOrder));
    } else {
        q = std::make_unique<TSqliteQuery>(
            FDConnection, QStringLiteral("SELECT * FROM items WHERE (COALESCE(title, '') LIKE :f OR text LIKE :f OR "
                                         "html LIKE :f OR rtf LIKE :f OR files LIKE :f OR hotkey_text LIKE :f)")
                              + QLatin1String(DisplayOrder));
        q->bindText(":f", QLatin1Char('%') + Filter + QLatin1Char('%'));
    }
    q->open();
    return q;
}

namespace {

// Pieces of a huge text, in bytes.
constexpr qsizetype TextPieceBytes = 512 * 1024;

QStringConverter::Encoding EncodingNamed(const QString &Name)
{
    if (Name.compare(QStringLiteral("UTF-16le"), Qt::CaseInsensitive) == 0)
        return QStringConverter::Utf16LE;
    if (Name.compare(QStringLiteral("UTF-16be"), Qt::CaseInsensitive) == 0)
        return QStringConverter::Utf16BE;
    return QStringConverter::Utf8;
}

} // namespace

bool TdmData::ClipTextContains(qint64 AId, const QString &ABefore, const QString &AUpperNeedle)
{
    if (AUpperNeedle.isEmpty())
        return true;
    const QLocale locale;
    const TSqliteValueReader text(FDConnection, "items", "text", AId);
    QStringDecoder decode(EncodingNamed(FDConnection.textEncoding()));
    // What came before is carried into the next piece, as far as a match
    // could reach back (upper-casing never makes a text shorter).
    QString carried = ABefore;
    for (qint64 at = 0;; at += TextPieceBytes) {
        const bool end = at >= text.size();
        const QString window = carried + (end ? QString() : QString(decode(text.read(at, TextPieceBytes))));
        if (LocaleUpper(locale, window).contains(AUpperNeedle))
            return true;
        if (end)
            return false;
        carried = window.right(AUpperNeedle.size());
    }
}

std::optional<bool> TdmData::PinnedOf(qint64 AId)
{
    TSqliteQuery q(FDConnection, QStringLiteral("SELECT pinned FROM items WHERE id=?"));
    q.bindInt64(1, AId).open();
    if (q.eof())
        return std::nullopt;
    return q.field(0).asInt64() != 0;
}

void TdmData::PinItem(qint64 AId, bool APinned)
{
    StopConversion();
    const std::optional<bool> was = PinnedOf(AId);
    TSqliteQuery q(FDConnection, QStringLiteral("UPDATE items SET pinned=? WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(1, APinned ? 1 : 0).bindInt64(2, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges(),
         was && *was != APinned ? (APinned ? -1 : 1) : 0);
}

void TdmData::DeleteItem(qint64 AId)
{
    StopConversion();
    const std::optional<bool> was = PinnedOf(AId);
    TSqliteQuery q(FDConnection, QStringLiteral("DELETE FROM items WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(1, AId).exec();
    Note(TChangeNote::Removed, AId, before, FDConnection.totalChanges(), was && !*was ? -1 : 0);
    UpdateSearch();
    // The freed pages are zeroed (secure deletion) and the log is cut
    // below; giving them back to the disk waits for an idle moment.
    PurgeDeletedFromSearch();
    ScrubDeletedContent();
    ScheduleCompaction();
}

void TdmData::ClearAllItems()
{
    if (!FDConnection.isOpen())
        return;
    // The clearing is one change, told as one, not as each clip's removal.
    const TLocalOnly localOnly(OnLocalOnly);
    StopConversion();
    {
        // The index is emptied with the clips, not one clip at a time.
        FDConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
        auto rollback = qScopeGuard([this] { FDConnection.rollback(); });
        FSearch.DropTriggersForClear();
        FDConnection.exec(QStringLiteral("DELETE FROM items"));
        FSearch.AfterClear();
        FDConnection.exec(QStringLiteral("COMMIT"));
        rollback.dismiss();
    }
    // What is left is small, so the file shrinks at once: rewriting it
    // costs milliseconds where giving its pages back one by one takes
    // seconds. An earlier version's file is rewritten in the new form.
    FDConnection.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL; VACUUM;"));
    FDConnection.exec(QString::fromLatin1(CreateAgeIndex));
    ScrubDeletedContent();
}

void TdmData::MoveItem(qint64 AId, bool AUp)
{
    StopConversion();
    qint64 p = 0, s = 0;
    {
        TSqliteQuery q(FDConnection, QStringLiteral("SELECT pinned, sort_index FROM items WHERE id=:id"));
        q.bindInt64(":id", AId).open();
        if (q.eof())
            return;
        p = q.field("pinned").asInt64();
        s = q.field("sort_index").asInt64();
    }
    qint64 n = 0, t = 0;
    {
        TSqliteQuery q(FDConnection,
                       AUp ? QStringLiteral("SELECT id, sort_index FROM items WHERE pinned=:p AND sort_index < :s "
                                            "ORDER BY sort_index DESC LIMIT 1")
                           : QStringLiteral("SELECT id, sort_index FROM items WHERE pinned=:p AND sort_index > :s "
                                            "ORDER BY sort_index ASC LIMIT 1"));
        q.bindInt64(":p", p).bindInt64(":s", s).open();
        if (q.eof())
            return;
        n = q.field("id").asInt64();
        t = q.field("sort_index").asInt64();
    }
    TSqliteQuery update(FDConnection, QStringLiteral("UPDATE items SET sort_index=? WHERE id=?"));
    qint64 before = FDConnection.totalChanges();
    update.bindInt64(1, s).bindInt64(2, n).exec();
    Note(TChangeNote::Changed, n, before, FDConnection.totalChanges());
    before = FDConnection.totalChanges();
    update.bindInt64(1, t).bindInt64(2, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
}

void TdmData::MoveItemUp(qint64 AId)
{
    MoveItem(AId, true);
}

void TdmData::MoveItemDown(qint64 AId)
{
    MoveItem(AId, false);
}

void TdmData::RenameClip(qint64 AId, const QString &ATitle)
{
    StopConversion();
    TSqliteQuery q(FDConnection, QStringLiteral("UPDATE items SET title=? WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindText(1, TrimBlanks(ATitle)).bindInt64(2, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
    UpdateSearch();
}

void TdmData::ReplaceClipWithText(qint64 AId, const QString &AText)
{
    StopConversion();
    TSqliteQuery q(FDConnection,
                   QStringLiteral("UPDATE items SET kind=:kind, text=:text, html=NULL, html_raw=NULL, rtf=NULL, "
                                  "rtf_raw=NULL, files=NULL, image=NULL, image_raw=NULL, image_raw_format=NULL "
                                  "WHERE id=:id"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(":kind", ckText).bindText(":text", AText).bindInt64(":id", AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
    UpdateSearch();
    PurgeDeletedFromSearch();
    ScrubDeletedContent();
    ScheduleCompaction();
}

void TdmData::SetClipHotkey(qint64 AId, qint32 AModifiers, qint32 AVirtualKey, const QString &AHotkeyText)
{
    StopConversion();
    if (AModifiers == 0 || AVirtualKey == 0) {
        TSqliteQuery q(FDConnection,
                       QStringLiteral("UPDATE items SET hotkey_mods=NULL, hotkey_vk=NULL, hotkey_text=NULL WHERE id=?"));
        const qint64 before = FDConnection.totalChanges();
        q.bindInt64(1, AId).exec();
        Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
        UpdateSearch();
        return;
    }
    TSqliteQuery q(FDConnection, QStringLiteral("UPDATE items SET hotkey_mods=?, hotkey_vk=?, hotkey_text=? WHERE id=?"));
    const qint64 before = FDConnection.totalChanges();
    q.bindInt64(1, AModifiers).bindInt64(2, AVirtualKey).bindText(3, TrimBlanks(AHotkeyText)).bindInt64(4, AId).exec();
    Note(TChangeNote::Changed, AId, before, FDConnection.totalChanges());
    UpdateSearch();
}

void TdmData::RemoveOldUnpinnedClipsKeepLast(qint32 AKeepCount)
{
    const TLocalOnly localOnly(OnLocalOnly);
    if (!FDConnection.isOpen() || AKeepCount <= 0)
        return;
    StopConversion();
    const qint64 k = UnpinnedCount() - AKeepCount;
    if (k < 1)
        return;
    // The same choice as the deletion below makes, read first so that the
    // removed rows are known.
    QVector<qint64> doomed;
    {
        TSqliteQuery q(FDConnection, QStringLiteral("SELECT id FROM items WHERE pinned = 0 "
                                                    "ORDER BY datetime(created_at) ASC, id ASC LIMIT :k"));
        for (q.bindInt64(":k", k).open(); !q.eof(); q.next())
            doomed.append(q.field(0).asInt64());
    }
    // Each deletion also lists the clip for the index, one change more, and
    // takes the words of its markup away where the index keeps them.
    const qint64 perClip = FSearch.Tracking() ? 2 : 1;
    qint64 words = 0;
    if (FSearch.Tracking()
        && QueryScalar(FDConnection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                                    "name='clip_markup_text'"))
            > 0) {
        QStringList ids;
        for (qint64 id : doomed)
            ids.append(QString::number(id));
        words = QueryScalar(FDConnection, QStringLiteral("SELECT count(*) FROM clip_markup_text WHERE id IN (%1)")
                                              .arg(ids.join(QLatin1Char(','))));
    }
    const qint64 before = FDConnection.totalChanges();
    FDConnection.exec(QStringLiteral("DELETE FROM items WHERE id IN (  SELECT id FROM items   WHERE pinned = 0   "
                                     "ORDER BY datetime(created_at) ASC, id ASC   LIMIT ")
                      + QString::number(k) + QStringLiteral(")"));
    if (FDConnection.totalChanges() - before == perClip * doomed.size() + words) {
        // The notes need only follow on from one another: the change count
        // of each clip's own is not looked at.
        qint64 at = before;
        for (qsizetype i = 0; i < doomed.size(); ++i) {
            const qint64 step = perClip + (i == 0 ? words : 0);
            Note(TChangeNote::Removed, doomed[i], at, at + step, -1);
            at += step;
        }
    }
    UpdateSearch();
    PurgeDeletedFromSearch();
    ScrubAfterPause();
    ScheduleCompaction();
}

qint64 TdmData::UnpinnedCount()
{
    const qint64 version = FDConnection.dataVersion();
    if (FUnpinned.Count < 0 || FUnpinned.OpenCount != FDConnection.openCount()
        || FUnpinned.Changes != FDConnection.totalChanges() || FUnpinned.DataVersion != version)
        FUnpinned = {QueryScalar(FDConnection, QStringLiteral("SELECT COUNT(*) FROM items WHERE pinned = 0")),
                     FDConnection.openCount(), FDConnection.totalChanges(), version};
    return FUnpinned.Count;
}

qint64 TdmData::NewestClipId()
{
    TSqliteQuery q(FDConnection, QStringLiteral("SELECT id FROM items ORDER BY datetime(created_at) DESC, id DESC LIMIT 1"));
    q.open();
    return q.eof() ? 0 : q.field("id").asInt64();
}
