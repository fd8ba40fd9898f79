#pragma once

// What the list model's two files share: the sizes of its pieces of reading,
// and the decisions of a filter kept for when it is typed again.

#include "uClipListModel.h"

#include <QSet>
#include <QString>
#include <QVector>

#include <vector>

namespace cliplist {

// Rows read for the captions around a row the view asks for, and how many
// captions are kept at most.
inline constexpr int PageBefore = 32, PageAfter = 96;
inline constexpr qsizetype KeptTexts = 4096;
// Clips read per statement when the filter reads them.
inline constexpr qsizetype ScanBatch = 256;
// Clips passed over at a time where only a shorter filter's matches are read.
inline constexpr qsizetype NarrowBatch = 16384;
// What a keystroke may spend finding its first rows, and what each later
// piece of reading may take from the window's events.
inline constexpr int FirstScanMs = 20, LaterScanMs = 10;
// The rows a filter finds before it stops: a screenful and a margin; the
// view asks for more as it scrolls.
inline constexpr qsizetype FirstRows = 64, MoreRows = 64;
// A filter whose first rows were not found in the keystroke's time reads on
// once the typing pauses: a filter that matches little would otherwise read
// the whole history for each keystroke typed on the way to another.
inline constexpr int TypingPauseMs = 250;
// Filters typed lately whose decisions are kept while the list is unchanged:
// Backspace goes back to one of them.
inline constexpr size_t KeptFilterStates = 4;
// Matches the index gives at a time, growing as the reading goes on. The
// index checks a longer filter's candidates against the clips, a few
// microseconds each and up to some twenty per match: a part stays within
// what a piece of reading may take.
inline constexpr qint64 FirstIndexChunk = 128, LastIndexChunk = 512;
// More changed clips than this make the rows anew.
inline constexpr qsizetype FewChanges = 256;
// The ids read before the list is first shown, and at a time after it:
// reading a long history's order whole held up every start.
inline constexpr qsizetype FirstOrderRows = 2048, LaterOrderRows = 32768;

inline QString IdList(const QVector<qint64> &Ids, qsizetype From, qsizetype Count)
{
    QString out;
    for (qsizetype i = From; i < From + Count && i < Ids.size(); ++i) {
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += QString::number(Ids[i]);
    }
    return out;
}

} // namespace cliplist

struct TClipListModel::TFilterState {
    QString Filter, UpperFilter;
    quint64 OrderVersion = 0;
    QVector<qint64> Shown;
    qsizetype Decided = 0;
    bool UseIndex = false;
    qint64 IndexBelow = 0, IndexChunk = 0, IndexSpan = 0;
    std::vector<bool> Hits;
    QSet<qint64> FarHits;
};
