#pragma once

// The rows of the clip list. The model holds the ids of the clips in display
// order and nothing else of them: the view asks for the rows it paints, and
// their captions are read a page at a time and kept for a while. A filter
// answers from the file's index when it can, and otherwise reads the clips
// in display order, the first screenful at once and the rest in the
// background, so that typing never waits for a long history.

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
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

// The caption of a clip: its trimmed title, or the summary when the title is
// blank; pinned clips get the pushpin prefix.
QString ClipCaption(qint64 Pinned, const QString &Title, qint32 Kind, const QString &Text, const QString &Html,
                    const QString &Rtf, const QString &Files);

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
    // The row holding the clip, or -1.
    int RowOfId(qint64 Id) const;
    // Whether a filter is still reading the clips; rows are added at the end
    // as it finds them, and RowsFound runs after each addition and at its end.
    bool Filtering() const;
    void FinishFilter();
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
    bool ApplyChanges();
    bool MoveChangedRows();
    void StartFilter(const QString &Filter);
    // Reads clips in display order for the filter, for up to Ms milliseconds
    // or until Rows more were found.
    void Scan(int Ms, qsizetype Rows, bool First = false);
    void ScanInBackground();
    // Reads on for the filter within the budget and shows what it found.
    void ScanAndAnnounce(int BudgetMs);
    void AnnounceFound(qsizetype Before);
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

    bool FValid = false;
    quint64 FOpenCount = 0;
    qint64 FTotalChanges = 0;
    qint64 FDataVersion = 0;

    mutable QHash<qint64, TTexts> FTexts;
    std::unique_ptr<TSqliteQuery> FKeyQuery;
    QString FTitleHeader = QStringLiteral("Clipboard items");
    QString FHotkeyHeader = QStringLiteral("Hotkey");
};
