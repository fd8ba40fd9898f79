#pragma once

// The data module: the one connection to the open category's database and
// every operation on its clips.

#include "uClipSearch.h"
#include "uSqlite.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// The name of the default category and of its file without ".db".
inline constexpr const char *DefaultCategoryName = "Default Category";

class QTimer;

class TdmData : public QObject {
public:
    explicit TdmData(QObject *AOwner = nullptr);
    ~TdmData() override;

    // The connection to the current category database. Its parameters are
    // the file and the normal locking mode (other processes may open it).
    TSqliteConnection FDConnection;
    // The filter's index in the open file.
    TClipSearch &Search() { return FSearch; }
    // Runs the index's background work to its end, or until the disk does
    // not take its writes (for tests and benchmarks).
    void FinishSearchWork();
    // Changes the index has not taken up (another process's commits, a
    // statement run directly on the connection) are found and worked off in
    // the background; until then the index does not answer.
    void CatchUpSearch();

    QString CategoryName() const { return FCategory; }
    void SetCategoryName(const QString &Name) { FCategory = Name; }

    // --- Paths ---
    QString DefaultDBPath();
    QString CategoriesDir();
    // The database of a category: the trimmed name (empty meaning the
    // default category) with ".db", in the data directory. A name that
    // would reach outside the data directory raises an error.
    QString CategoryDBPath(const QString &ACategory);

    // Closes what is open, opens the file (created when missing) with the
    // connection's settings. InitDatabase must follow before anything else.
    void ConnectDatabase(const QString &APath);
    // Opens a category's existing file for reading only, as a program beside
    // the running one would: nothing in it is made or changed. The filter
    // reads the clips, or, with TrustIndex (the running program found the
    // index whole), asks the index.
    void OpenForReading(const QString &APath, bool TrustIndex = false);
    // Creates or migrates the schema of the open database.
    void InitDatabase();

    // --- Categories ---
    // Makes the trimmed name (empty meaning the default category) the
    // current category and opens its database, created when missing. A
    // refused name raises before anything is closed.
    void ChangeDatabase(const QString &ACategory);
    // Closes the connection if it is open; the category name stays.
    void CloseDatabase();
    // When another program has deleted, moved or replaced the open file, the
    // connection would go on writing into a file nobody can open again: the
    // file at the category's path is opened (made anew when missing).
    // Answers whether it reopened.
    bool ReopenIfFileMoved();

    // --- Insertion ---
    void AddClip(qint32 AKind, const QString &AText, const QString &AHtml, const QByteArray &AHtmlRaw,
                 const QString &ARtf, const QByteArray &ARtfRaw, const QString &AFilesText, const QByteArray &AImage,
                 const QByteArray &AImageRaw, const QString &AImageRawFormat, bool APinned);
    void AddText(const QString &AText, const QString &AHtml, bool APinned);
    void AddImage(const QByteArray &AImage, bool APinned);
    void AddFiles(const QString &AFilesText, bool APinned);
    void AddNewEmptyTextClip();

    // --- Queries and edits ---
    // Every column of the clips in display order, standing on the first row;
    // with a Filter, only the rows where a text column is LIKE %Filter%.
    std::unique_ptr<TSqliteQuery> QueryItems(const QString &Filter);
    // The words of the markup of a clip whose text comes from its markup
    // (TakesTextFromMarkup): see ReadClipMarkupText.
    TMarkupText MarkupText(qint64 AId, qsizetype AEnough = 0) { return ReadClipMarkupText(FDConnection, AId, AEnough); }
    // Whether Before followed by the clip's text, upper-cased by the
    // locale's rules, contains UpperNeedle. The text is read in pieces, so
    // that a huge one is never held whole.
    bool ClipTextContains(qint64 AId, const QString &ABefore, const QString &AUpperNeedle);
    void PinItem(qint64 AId, bool APinned);
    void DeleteItem(qint64 AId);
    void ClearAllItems();
    void MoveItemUp(qint64 AId);
    void MoveItemDown(qint64 AId);
    void RenameClip(qint64 AId, const QString &ATitle);
    // Makes a clip a plain-text clip of AText: every other content column
    // becomes NULL; title, creation time, pin, position and hotkey stay.
    // The content it had is scrubbed from the file as a deleted clip's is.
    void ReplaceClipWithText(qint64 AId, const QString &AText);
    void SetClipHotkey(qint64 AId, qint32 AModifiers, qint32 AVirtualKey, const QString &AHotkeyText);
    void RemoveOldUnpinnedClipsKeepLast(qint32 AKeepCount);

    // --- What another machine made (uDataSync.cpp) ---
    // A clip's values as they were made elsewhere.
    struct TClipValues {
        qint32 Kind = 0;
        QString Text, Html, Rtf, Files, ImageRawFormat, CreatedAt;
        QByteArray HtmlRaw, RtfRaw, Image, ImageRaw;
    };
    // Stores the clip with its own creation time, place, pin, title and
    // hotkey (none when AVirtualKey is 0); its id.
    qint64 AddClipAs(const TClipValues &AValues, bool APinned, qint64 ASortIndex, const QString &ATitle = QString(),
                     qint32 AModifiers = 0, qint32 AVirtualKey = 0, const QString &AHotkeyText = QString());
    // Gives a clip other content; the content it had is scrubbed from the
    // file as a deleted clip's is. Title, pin, place and hotkey stay.
    void SetClipContent(qint64 AId, const TClipValues &AValues);
    void SetSortIndex(qint64 AId, qint64 ASortIndex);
    // Called with true before and false after a removal that is this
    // machine's own business (of old clips, by the retention setting).
    std::function<void(bool)> OnLocalOnly;
    // The changes until EndBatch are one transaction, written at once; the
    // index's part of them and the scrub of deleted content follow once,
    // after it. AbortBatch undoes them (after a failure).
    void BeginBatch();
    // Not Durable: written without waiting for the disk (a later durable
    // commit, or a checkpoint, makes it so); for a slice of a longer work.
    void EndBatch(bool Durable = true);
    void AbortBatch() noexcept;
    bool InBatch() const { return FBatch; }
    // Runs Work, which writes no clip (the bookkeeping of sharing), so that
    // readers of the list's trail are not sent to read everything again.
    void AsSideWork(const std::function<void()> &Work) { AsIndexWork(Work); }
    // The id of the most recently created clip, 0 when there is none.
    qint64 NewestClipId();

    // --- Compaction ---
    // A deletion frees pages that stay in the file, zeroed, until the
    // program is idle: then they are given back in short steps between the
    // window's events. A file of an earlier version, which can only be
    // compacted whole, is rewritten once into one that can, in a thread
    // with a connection of its own; meanwhile the file takes no writes and
    // copies wait in memory (the window's other writes stop the rewrite,
    // which is tried again later, as is one that failed).
    bool Converting() const { return FConversion && !FConversion->Committed; }
    // Whether a thread is folding the log into the file now; it does once
    // the log holds FoldLogFrames pages.
    bool FoldingLog() const { return FFolding && FFolding->load(); }
    static constexpr qint64 FoldLogFrames = 1000;
    // Called when the rewrite lets go of the file.
    std::function<void()> StoreFreed;
    // The rewrite begins now, if the file needs it (the idle moment's work, for tests).
    void StartConversion();
    // Whether the open file still waits for its rewrite.
    bool ConversionPending();
    // One step of giving pages back; answers whether free pages are left.
    // Unless AnyShare, it begins only once they pass their share of the file.
    bool CompactStep(bool AnyShare = false);
    // Rewrites when needed and gives every free page back, waiting for it
    // (for tests and benchmarks). Answers whether it could.
    bool FinishCompaction();
    // The rewrite itself, on a connection of its own; Stop is asked while it
    // runs. Answers whether the file can now be compacted in steps; a
    // failure leaves the file as it was, its reason in Error. Committed is
    // set once the new file is in (what follows holds up no writer).
    static bool ConvertFile(const QString &APath, const std::function<bool()> &Stop, QString *Error,
                            std::atomic<bool> *Committed = nullptr);
    // Quiet time before compaction begins, the pause between its steps, and
    // the wait after a rewrite failed.
    static constexpr int CompactPauseMs = 1000;
    static constexpr int CompactGapMs = 10;
    static constexpr int ConversionRetryMs = 60 * 1000;
    // Compaction begins when free pages pass this share of the file and this number.
    static constexpr double CompactFreeShare = 0.10;
    static constexpr qint64 CompactMinFreePages = 256;

    // --- What changed ---
    // Every change made through the methods above is noted with the rows it
    // touched, so that a reader holding a copy of the list can bring it up to
    // date by reading only those rows. A change whose rows are not known
    // (clearing, a schema change, a statement run directly on the
    // connection) leaves no usable trail.
    struct TChangeNote {
        // IndexWork: the index's own tables changed, no clip did.
        enum TKind { Inserted, Removed, Changed, IndexWork };
        TKind Kind;
        qint64 Id;
    };
    // The notes since the connection's total change count was Since, or no
    // value when they do not account for every change since then.
    std::optional<QVector<TChangeNote>> ChangesSince(qint64 Since) const;

    // --- Steps, exposed for their tests ---
    bool ColumnExists(const QString &Table, const QString &Column);
    // Whether a clip has no place in the list yet (sort_index NULL or 0).
    bool HasUnplacedClips();
    // 64 bits: a shared category's places are stamps of a clock.
    qint64 NewClipSortIndex(bool APinned);

    // Milliseconds a statement waits for another process's lock.
    static constexpr int BusyTimeoutMs = TSqliteConnection::DefaultBusyTimeoutMs;
    static constexpr int ScrubRetryMs = 1000;

    // Files whose deleted clips still wait to be scrubbed from the disk.
    QStringList ScrubsWaiting() const { return FScrubsWaiting; }

private:
    // The settings of every connection, and the index retention reads from.
    static const char *const ConnectionSettings;
    static const char *const CreateAgeIndex;
    void MoveItem(qint64 AId, bool AUp);
    // The index's part of a change the program made, and its background work.
    void UpdateSearch();
    // Runs Work, which writes only the index's tables, and notes it as such.
    void AsIndexWork(const std::function<void()> &Work);
    // Deleted clips' entries are merged out of the index in the background.
    void PurgeDeletedFromSearch();
    void ScheduleSearchWork(int DelayMs = 0, bool Postpone = false);
    static constexpr int SearchPauseMs = 250;
    // One piece of the index's work; answers the delay before the next.
    int SearchWork();
    TClipSearch FSearch{FDConnection};
    QTimer *FSearchTimer = nullptr;
    // UnpinnedDelta: what the change did to the number of unpinned clips.
    void Note(TChangeNote::TKind Kind, qint64 Id, qint64 ChangesBefore, qint64 ChangesAfter, qint64 UnpinnedDelta = 0);
    // Whether the clip is pinned; no value when there is no such clip.
    std::optional<bool> PinnedOf(qint64 AId);

    // The number of unpinned clips, kept across the program's own changes
    // (each one noted with its effect on it) and counted again after any
    // other: another process's commit, a statement run directly, a change
    // inside a transaction that might yet be undone.
    qint64 UnpinnedCount();
    struct TCounted {
        qint64 Count = -1;
        quint64 OpenCount = 0;
        qint64 Changes = -1, DataVersion = -1;
    } FUnpinned;

    void ScheduleCompaction(int DelayMs = CompactPauseMs);
    void CompactionWork();
    // Ends the rewrite, stopping it first when Stop (and waiting for its
    // thread); a failed one is tried later.
    void EndConversion(bool Stop);
    // Before a write of the window's: stops a rewrite still running.
    void StopConversion();
    struct TConversionJob {
        std::atomic<bool> Stop{false};
        std::atomic<bool> Committed{false};
        bool Converted = false;
        QString Error;
    };
    std::shared_ptr<TConversionJob> FConversion;
    std::thread FConversionThread;
    // Folds the log into the file in a thread once it holds FoldLogFrames pages;
    // answers whether a fold runs.
    bool FoldLogInBackground();
    void EndFold();
    // The scrub of the automatic removal, after a pause, in a thread.
    void ScrubAfterPause();
    void CutLogInBackground();
    QTimer *FCutTimer = nullptr;
    std::shared_ptr<std::atomic<bool>> FFolding;
    qint64 FFoldedFrames = -1;
    static constexpr int FoldWaitMs = 20;
    // When a failed rewrite may be tried again (milliseconds since the epoch).
    qint64 FConversionNotBefore = 0;
    bool FCompacting = false;
    int FCompactPages = 64;
    QTimer *FCompactTimer = nullptr;
    QElapsedTimer FLastChange;

    // Each note with the connection's total change count before and after it.
    struct TNoted {
        TChangeNote Note;
        qint64 Before, After;
    };
    QVector<TNoted> FNotes;
    quint64 FNotesOpenCount = 0;
    // Deleted clips must not stay readable in the file or its write-ahead
    // log. While another process reads, the log cannot be folded in; the
    // file is then tried again every ScrubRetryMs until it can (also after
    // the program has moved on to another category).
    void ScrubDeletedContent();
    // One try for every file waiting; answers whether none is left waiting.
    bool RetryScrubs();
    // One try for one file, through the open connection when it is that
    // file's, else through a connection of its own.
    bool ScrubFile(const QString &Path);
    QStringList FScrubsWaiting;
    QTimer *FScrubTimer = nullptr;

    QString FCategory;
    bool FBatch = false, FBatchSearch = false, FBatchPurge = false, FBatchScrub = false;
};
