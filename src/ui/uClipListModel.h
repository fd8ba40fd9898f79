#pragma once

// The rows of the clip list: what the list shows of each clip, kept apart
// from the widgets so that a rebuild only swaps a vector.

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <optional>

class TdmData;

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

// One clip as the list knows it, read from the list's columns.
struct TStoredClipRow : TDisplayKey {
    QString Caption;
    QString HotkeyText;
    // The four texts the filter searches, upper-cased once when read. Of a
    // text longer than LongTextChars only its beginning is kept (LongText):
    // the filter reads the rest from the store when the beginning does not
    // match, so that a clip of hundreds of megabytes is not held twice more.
    QString UpperTitleAndText, UpperHtml, UpperRtf, UpperFilesAndHotkey;
    bool LongText = false;
    QString Title; // kept for a long text only
};

// Their members move as bytes: a growing list moves them with one memmove
// instead of copying every row.
Q_DECLARE_TYPEINFO(TDisplayKey, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(TStoredClipRow, Q_RELOCATABLE_TYPE);

inline constexpr qsizetype LongTextChars = 64 * 1024;

// Puts rows that tie on pinned and sort_index in display order.
void SortDisplayTies(QVector<TStoredClipRow> &Rows);

// The caption of a clip: its trimmed title, or the summary when the title is
// blank; pinned clips get the pushpin prefix.
QString ClipCaption(qint64 Pinned, const QString &Title, qint32 Kind, const QString &Text, const QString &Html,
                    const QString &Rtf, const QString &Files);

// The clips of the open database in display order. They are read again only
// when the file may have changed since the last read (another database, a
// change made through the connection, or a commit by another process), so
// that a rebuild that changes nothing in the file costs no reading.
// What the cache changed since it was last asked: everything (a whole read),
// or these clips, each with its row as it is now, or none when it is gone.
struct TClipRowChanges {
    bool Reloaded = true;
    QHash<qint64, std::optional<TStoredClipRow>> Rows;
};

class TClipRowCache {
public:
    const QVector<TStoredClipRow> &Rows(TdmData &Data);
    void Invalidate() { FValid = false; }
    // The changes since the last call, and a clean slate.
    TClipRowChanges TakeChanges() { return std::exchange(FChanges, TClipRowChanges{false, {}}); }

private:
    bool ApplyChanges(TdmData &Data);

    QVector<TStoredClipRow> FRows;
    TClipRowChanges FChanges;
    bool FValid = false;
    quint64 FOpenCount = 0;
    qint64 FTotalChanges = 0;
    qint64 FDataVersion = 0;
};

class TClipListModel : public QAbstractTableModel {
public:
    struct TRow : TDisplayKey {
        QString Caption;
        QString HotkeyText;
    };

    explicit TClipListModel(QObject *Parent = nullptr);

    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

    // All rows at once; Filter is the filter they answer, when they answer one.
    void SetRows(QVector<TRow> Rows, std::optional<QString> Filter = std::nullopt);
    // The filter the rows answer, as SetRows was told.
    const std::optional<QString> &RowsFilter() const { return FRowsFilter; }
    void ForgetRowsFilter() { FRowsFilter.reset(); }
    // The clips Gone leave the list and the rows Matching come in, each at
    // its place in display order; every other row stays as it is.
    void ReplaceRows(const QSet<qint64> &Gone, const QVector<TRow> &Matching);
    void SetHeaders(const QString &Title, const QString &Hotkey);
    const TRow &Row(int Index) const { return FRows.at(Index); }
    // The first row holding the clip, or -1.
    int RowOfId(qint64 Id) const;
    TClipRowCache &Cache() { return FCache; }

private:
    QVector<TRow> FRows;
    std::optional<QString> FRowsFilter;
    QString FTitleHeader = QStringLiteral("Clipboard items");
    QString FHotkeyHeader = QStringLiteral("Hotkey");
    TClipRowCache FCache;
};

Q_DECLARE_TYPEINFO(TClipListModel::TRow, Q_RELOCATABLE_TYPE);
