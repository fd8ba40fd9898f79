#pragma once

// The filter's index: the trigrams of every clip's four searched texts,
// upper-cased by the locale's rules, in a full-text table beside the clips in
// the same file, which keeps no copy of the texts. It answers "which clips
// contain this": exactly for three characters, for one or two by the
// trigrams starting with them while those list few clips (a filter that many
// clips match is left to reading), and for longer ones by checking the clips
// having all the filter's trigrams against their texts, only as far as the
// answer is asked for.
//
// The program keeps it: triggers on the clips (which fire for every writer,
// other processes included) list the clips whose texts changed, and the
// program brings their entries up to date. A file without the index gets it
// built in small steps in the background; until then, and whenever the index
// cannot be trusted, the caller filters by reading the clips.

#include "uMarkupText.h"

#include <QLocale>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

class TSqliteConnection;
class TSqliteQuery;

// The words of the markup of a clip whose text comes from its markup
// (TakesTextFromMarkup): as the index keeps them beside the clips, else read
// from the clip's markup now (with Enough, as ClipMarkupText; nothing is
// written). A clip that is not there gives nothing.
TMarkupText ReadClipMarkupText(TSqliteConnection &Connection, qint64 Id, qsizetype Enough = 0);

// The four texts the filter searches, upper-cased as it compares them. A
// clip whose text comes from its markup is searched by the words of its
// markup in place of its text, HTML and RTF.
struct TClipSearchTexts {
    QString TitleAndText, Html, Rtf, FilesAndHotkey;
};
TClipSearchTexts ClipSearchTexts(const QLocale &Locale, const QString &Title, const QString &Text, const QString &Html,
                                 const QString &Rtf, const QString &Files, const QString &HotkeyText);
bool ClipSearchTextsContain(const TClipSearchTexts &Texts, const QString &UpperFilter);
// The same answer from a clip's texts as stored.
bool ClipSearchTextsContain(const QLocale &Locale, const QString &Title, const QString &Text, const QString &Html,
                            const QString &Rtf, const QString &Files, const QString &HotkeyText,
                            const QString &UpperFilter);

class TClipSearch {
public:
    explicit TClipSearch(TSqliteConnection &Connection);
    ~TClipSearch();

    // After the clips' table is made: makes the index when missing, and
    // throws away one that is damaged, incomplete in a way it cannot resume,
    // or made under another locale. Never raises: a file that cannot be
    // written (read-only, or locked at open) is filtered by reading; on a
    // disk that cannot take the writes now (full, failing) the work waits
    // for it.
    void Open();
    // On a connection that only reads, beside the program whose own
    // connection has found the index whole: answers from it, without
    // checking or writing anything; clips changed since it was last brought
    // up to date leave the filter to reading.
    void OpenForReading();
    void Close();

    // Whether background work is left: looking at the index again, making it
    // anew, building, catching up with changed clips (those of deleted clips
    // first, which a scrub waits for), merging the index's parts, or taking
    // away an index made anew.
    bool HasWork() const
    {
        return FState != TState::Off
            && (FOpenPending || FResetPending || FReload || FVerify || FBuilding || FPurging || FStale || FTidy
                || FRetiring);
    }
    // Some of that work, for about Ms milliseconds. Answers how long to wait
    // before the next piece: 0 to go on at once, BusyRetryMs when another
    // process held the file, DiskRetryMs when the disk did not take the
    // writes (full, failing, read-only). Nothing of the index is lost then:
    // it is not trusted until the work is done.
    int Work(int Ms);
    // Whether the last piece of work found the disk not taking its writes.
    bool WaitingForDisk() const { return FWaitingForDisk; }
    static constexpr int BusyRetryMs = 250;
    static constexpr int DiskRetryMs = 2000;
    // Brings the entries of changed clips up to date now (after the
    // program's own changes, which touch a few clips).
    void CatchUp();
    // Changed clips whose entries are not up to date yet: another process
    // wrote them. Cheap; call when the file was changed by another process.
    void Recheck();
    // Runs when the index found it has work that nobody asked for (damage
    // found while it was read: it is to be made anew).
    std::function<void()> WorkAppeared;

    // Whether Match answers UpperFilter exactly now.
    bool CanAnswer(const QString &UpperFilter) const;
    // The ids below Below of the clips whose texts contain UpperFilter,
    // descending, at most Limit of them; no value when the index failed (it
    // is made again; filter by reading).
    std::optional<QVector<qint64>> Match(const QString &UpperFilter, qint64 Below = Unbounded,
                                         qint64 Limit = Unbounded);
    static constexpr qint64 Unbounded = std::numeric_limits<qint64>::max();

    // Removes the index's tables and triggers from a file, leaving it as a
    // version without the index left it.
    static const char *const DropSql;

    // The program empties the clips' table: the index follows without a
    // trail per clip. Runs inside the caller's transaction.
    void DropTriggersForClear();
    void AfterClear();
    // After clips were deleted and caught up: their entries are gone from
    // the index's pages, unless some changes could not be caught up yet;
    // those are worked off in the background, and PurgePending says so
    // until then.
    void PurgeDeleted();
    bool Ready() const
    {
        return FState == TState::On && !FOpenPending && !FResetPending && !FReload && !FVerify && !FBuilding
            && !FStale;
    }
    bool Tracking() const { return FState == TState::On; }
    bool PurgePending() const { return FPurging; }
    // Only the check of the index is left, and it is still running.
    bool WaitingForCheck() const
    {
        return FVerify && !FOpenPending && !FResetPending && !FReload && !FBuilding && !FStale && !FPurging && !FTidy;
    }

private:
    enum class TState { Off, On };
    // Why a statement on the index failed: the index is damaged; another
    // process holds the file; the disk does not take the writes now (full,
    // failing); the file cannot be written.
    enum class TFault { Damage, Busy, Disk, ReadOnly };
    static TFault FaultOf(const class TSqliteError &Error);
    static int DelayAfter(TFault Fault);
    // What Open and a reset would do, done as far as the file lets it:
    // no value when it is done, else why not.
    std::optional<TFault> Settle();
    int WorkPiece(int Ms);
    void Reset();
    // Reads the build's progress and the pending purge from the file; answers
    // the index's version and locale.
    std::pair<qint64, QString> LoadState();
    // The steps' progress read again after a failed transaction.
    void Reload();
    // Whether the check of the index against the clips has answered (it
    // runs in another thread); the index is made again when it failed.
    bool Verified();
    std::shared_ptr<void> RelaxedSync();
    struct TVerifyJob {
        std::atomic<bool> Done{false};
        // Set when the answer is no longer wanted: the check stops.
        std::atomic<bool> Stop{false};
        bool Consistent = false;
        // The check could not be made (the disk failed it): made again later.
        bool Unfinished = false;
    };
    std::shared_ptr<TVerifyJob> FVerifyJob;
    // The four texts of a clip from six columns of Row from First on (title,
    // text, html, rtf, files, hotkey_text); Markup, the words of its markup,
    // stands for its text, HTML and RTF when its text comes from them.
    TClipSearchTexts TextsOf(const TSqliteQuery &Row, int First, const QString &Markup) const;
    // The words of a clip's markup as kept beside the clips; made and kept
    // there first when they are not.
    QString KeepMarkupText(qint64 Id);
    // Adds an entry, or takes one out with the texts it was made from
    // (Command "delete").
    void WriteEntry(const char *Command, qint64 Id, const TClipSearchTexts &Texts);
    void IndexClip(qint64 Id);
    void IndexRow(const TSqliteQuery &Row);
    bool ClipContains(qint64 Id, const QString &UpperFilter);
    // The statements each step runs again and again, made once.
    TSqliteQuery &Statement(int Which, const char *Sql);
    bool StepStale(int Budget);
    bool StepBuild(int Budget);
    bool StepPurge();
    bool StepTidy();
    // An index made anew is renamed away at once and taken away here, a few
    // pages at a time: dropping a large one in one go held the window up
    // for seconds (14 s at a million clips).
    bool StepRetire();
    bool RetireSome();
    // Renames the index away for StepRetire; false when it cannot be (the
    // caller drops it).
    bool Retire();
    // The index's parts are merged by Work, not by the commits of changes.
    void MergeInBackground();
    // How many parts of a level the tidy steps merge into one.
    void MergeWidth(int Parts);
    // Parts a level of the index may hold before a commit merges them all.
    static constexpr int CrisisMerge = 64;
    static constexpr int BuildMergeWidth = 16, TidyMergeWidth = 4;
    void SetState(const char *Name, qint64 Value);
    // The index cannot be trusted as it is: it is made anew by the
    // background work.
    void Broken();
    // A failed transaction of the index's work: answers the delay before the
    // next try.
    int Failed(const class TSqliteError &Error);

    // The index's query for a filter of one or two characters, when the
    // trigrams starting with it list few clips.
    std::optional<QString> ShortQuery(const QString &UpperFilter) const;
    struct TShortQuery {
        QString Filter;
        std::pair<qint64, qint64> Version;
        std::optional<QString> Expression;
    };
    mutable std::optional<TShortQuery> FShort;
    mutable bool FVocabulary = false;

    TSqliteConnection &FConnection;
    std::unique_ptr<TSqliteQuery> FStatements[10];
    QLocale FLocale;
    TState FState = TState::Off;
    bool FOpenPending = false, FResetPending = false, FReload = false;
    bool FVerify = false, FBuilding = false, FPurging = false, FStale = false, FTidy = false, FRetiring = false;
    // A purge that the file does not know of yet (its note could not be written).
    bool FPurgeUnsaved = false;
    bool FWaitingForDisk = false;
    qint64 FBuiltTo = 0, FBuildEnd = 0;
};
