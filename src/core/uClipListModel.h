#pragma once

// The rows of the clip list. The model holds the ids of the clips in display
// order and nothing else of them: the view asks for the rows it paints, and
// their captions are read a page at a time and kept for a while. A filter
// answers from the file's index when it can, and otherwise reads the clips
// in display order; either way it decides the clips only as far as the view
// shows them (a screenful and a margin, more as the view scrolls), so that a
// keystroke costs the same over a long history as over a short one.

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TdmData;
class TSqliteQuery;

// Where a clip stands in the list: pinned first, sort_index ascending (NULL
// first), newer first (a NULL time last), higher id first.
struct TDisplayKey {
    qint64 Id = 0;
    qint64 Pinned = 0;
    qint64 SortIndex = 0;
    bool SortIndexNull = false;
    // datetime(created_at) ("YYYY-MM-DD HH:MM:SS") as the number its digits
    // make, which orders the same; -1 for NULL.
    qint64 CreatedKey = -1;
};
// The key of a datetime() text; -1 for an empty one.
qint64 CreatedKeyOf(const QString &DateTime);
bool DisplayBefore(const TDisplayKey &a, const TDisplayKey &b);

// Of a text longer than this the list reads only the beginning for the
// caption, and the filter reads the rest in pieces.
inline constexpr qsizetype LongTextChars = 64 * 1024;

// What begins a pinned clip's caption: the pushpin character and a blank.
inline const QString PinnedCaptionPrefix = QStringLiteral("\U0001F4CC ");

// The caption of a clip: its trimmed title, or the summary when the title is
// blank; pinned clips get the pushpin prefix.
QString ClipCaption(qint64 Pinned, const QString &Title, qint32 Kind, const QString &Text, const QString &Html,
                    const QString &Rtf, const QString &Files);
// The columns of items a caption is made from, in this order, and the
// caption of a row read with them from its column First on: a clip whose
// text comes from its markup is captioned by the words of its markup.
inline constexpr const char *CaptionColumns = "kind, title, text, html, rtf, files, pinned";
QString CaptionOfRow(TdmData &Data, qint64 Id, const TSqliteQuery &Row, int First);
// The summary of a clip read with every column (SELECT *), as the list
// shows a clip without a title.
QString ClipSummaryOfRow(TdmData &Data, const TSqliteQuery &Row);

class TClipListModel : public QAbstractTableModel {
public:
    struct TRow {
        qint64 Id = 0;
        QString Caption;
        QString HotkeyText;
    };

    TClipListModel(TdmData &Data, QObject *Parent = nullptr);
    ~TClipListModel() override;

    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    // A filter that has not decided every clip can give more rows: the view
    // asks as it scrolls near the end.
    bool canFetchMore(const QModelIndex &Parent) const override;
    void fetchMore(const QModelIndex &Parent) override;

    // Brings the rows up to date with the open file and shows the clips that
    // match Filter (trimmed; empty shows all). A change the program made
    // itself to a few clips moves only their rows; anything else, or another
    // filter, makes the rows anew. An error while the rows are read is
    // raised, the rows read before it stay, and the next refresh reads
    // again. Captions that could not be read when the view asked for them
    // show empty until the next refresh; that error is raised from the event
    // loop, once until reading works again.
    void Refresh(const QString &Filter);
    // No file open: no rows.
    void Clear();
    TRow Row(int Index) const;
    qint64 IdAt(int Index) const;
    // The row holding the clip among the rows found so far, or -1.
    int RowOfId(qint64 Id) const;
    // The row of the clip, the filter deciding the clips up to it first.
    int FindRow(qint64 Id);
    // The row of the clip when no filter is shown, reading the rest of the
    // order if it is not among the ids read yet; with a filter, RowOfId.
    int LocateRow(qint64 Id);
    // Whether every clip's place in the list has been read: after a start
    // the first ids are read at once and the rest between the window's events.
    bool OrderComplete() const { return FOrderComplete; }
    // Whether a filter has clips it has not decided yet; rows are added at
    // the end as it finds them, and RowsFound runs after each addition.
    bool Filtering() const;
    // Whether the filter is still reading for what was asked of it: the
    // rows the view shows, more rows, or a clip to reach.
    bool Reading() const;
    // Decides clips until Rows are found, or every clip.
    void FinishFilter(qsizetype Rows = std::numeric_limits<qsizetype>::max());
    // Reads on in the background until the clip's place is decided.
    void Reach(qint64 Id);
    std::function<void()> RowsFound;
    // Runs before changed clips' rows move (the view would otherwise move
    // its selection to a neighbour of a removed row).
    std::function<void()> RowsMoving;
    // Whether the clip matches the filter shown.
    bool Matches(qint64 Id);
    // The column headers in the interface's language; the rows' summaries
    // follow.
    void SetHeaders(const QString &Title, const QString &Hotkey);

private:
    struct TTexts {
        QString Caption, HotkeyText;
    };
    void Reload();
    // Reads on in display order, at least Rows more ids unless the order
    // ends; false when the file changed since the first ids (read again).
    bool ReadOrder(qsizetype Rows);
    bool ReadMoreOrder(qsizetype Rows);
    // Tells the view of the rows appended to Rows (the rows it shows) since Before.
    void AnnounceAppended(QVector<qint64> &Rows, qsizetype Before);
    void CompleteOrder();
    void ReadOrderInBackground();
    bool UnchangedClips();
    bool ApplyChanges();
    bool MoveChangedRows();
    void StartFilter(const QString &Filter);
    // Reads clips in display order for the filter, for up to Ms milliseconds
    // or until what was asked of it is decided.
    void Scan(int Ms, bool First = false);
    // Reads on in slices between the window's events, after Delay ms.
    void ScanInBackground(int DelayMs);
    // Reads on for the filter within the budget and shows what it found.
    void ScanAndAnnounce(int BudgetMs);
    // What the filter decided, kept for a filter typed again (Backspace).
    struct TFilterState;
    void SaveFilterState();
    bool RestoreFilterState(const QString &Filter);
    QVector<qint64> MatchingOf(const QVector<qint64> &Ids);
    std::optional<TDisplayKey> KeyOf(qint64 Id);
    // Where a clip goes among Ids in display order.
    qsizetype InsertionPoint(const QVector<qint64> &Ids, const TDisplayKey &Key);
    void FetchTexts(int Row) const;
    // Says a read error the view's painting met, once until reading works again.
    void ReadFailed(const QString &Message) const;
    mutable bool FReadFailureShown = false;
    // Clips whose captions could not be read; the next refresh reads them again.
    mutable QSet<qint64> FUnread;

    TdmData &FData;
    // Every clip in display order, and the rows shown when filtered: the
    // clips among FOrder[0, FDecided) that match.
    QVector<qint64> FOrder;
    QVector<qint64> FShown;
    bool FFiltered = false;
    QString FFilter, FUpperFilter;
    qsizetype FDecided = 0;
    // The rows asked for, and the place in FOrder the reading must reach.
    qsizetype FWanted = 0, FReach = 0;
    // Changes whenever FOrder does; a filter's decisions hold for the
    // version they were made in (kept up to date through moved rows).
    quint64 FOrderVersion = 0, FStateVersion = 0;
    // Inside a change of the rows: a view told of it that asks for more
    // rows gets them after it.
    int FBusy = 0;
    std::vector<std::unique_ptr<TFilterState>> FKeptStates;
    // A filter that contains one decided before matches only among that
    // one's matches: up to FNarrowTo in FOrder only FCandidates are read.
    void Narrow();
    QSet<qint64> FCandidates;
    qsizetype FNarrowTo = 0;
    // The index's answer so far: the matches with ids at or above
    // FIndexBelow are in FHits (by id) or FFarHits (ids too large for it).
    void ReadIndexChunk();
    void SetHit(qint64 Id, bool Hit);
    bool IsHit(qint64 Id) const;
    bool FUseIndex = false;
    qint64 FIndexBelow = 0, FIndexChunk = 0, FIndexSpan = 0;
    std::vector<bool> FHits;
    QSet<qint64> FFarHits;
    QTimer *FScanTimer = nullptr;
    bool FOrderComplete = true;
    // Rows the view was told of before their ids were read: the clips the
    // file counted beyond the first part of the order. A row among them that
    // is asked for has the order read whole first.
    qsizetype FCountedUnread = 0;
    // Takes the ids ReadOrder appended from Before on into the rows shown.
    void OrderRead(qsizetype Before);
    // Where the order's reading goes on: the key of the last run read.
    std::optional<TDisplayKey> FOrderResume;
    QTimer *FOrderTimer = nullptr;

    bool FValid = false;
    quint64 FOpenCount = 0;
    qint64 FTotalChanges = 0;
    qint64 FDataVersion = 0;

    mutable QHash<qint64, TTexts> FTexts;
    std::unique_ptr<TSqliteQuery> FKeyQuery;
    QString FTitleHeader = QStringLiteral("Clipboard items");
    QString FHotkeyHeader = QStringLiteral("Hotkey");
};
