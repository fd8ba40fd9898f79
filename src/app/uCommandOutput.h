#pragma once

// What list and search print, the same from the running program and from the
// files read without it: a line a clip, or JSON for scripts.

#include "uClipListing.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>


// Clips as "ID<TAB>caption\n" lines, the caption on one line (see
// OneLineCaption); or, with Json, an array of objects with id, caption (as it
// is), kind, pinned, created_at (ISO 8601 with the offset, null when
// unknown), hotkey and formats, one object a line. Always valid UTF-8: a
// lone surrogate becomes U+FFFD.
QByteArray FormatClipListing(const QVector<TClipListing> &Clips, bool Json);
// The same a clip at a time: each clip appended (First for the first one),
// then the end, after Count clips.
void AppendClipListing(QByteArray &Out, const TClipListing &Clip, bool Json, bool First);
void EndClipListing(QByteArray &Out, bool Json, qsizetype Count);

// Caption on one line: a tab, a line break (CR LF counting as one) or any
// other control character, line or paragraph separator becomes a blank.
QString OneLineCaption(const QString &Caption);
