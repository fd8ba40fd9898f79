#pragma once

// Reading the history for a front end without a list on the screen (the
// command line): the clips as the list shows them, a clip's content in one
// of its forms, and a new clip made from bytes given in one form.

#include "uClipListing.h"
#include "uClipboardUtils.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class TdmData;


// The clips of the open category in the list's order, with the list's
// captions: all of them, or those the list's filter shows for Filter, in
// the same order; at most Limit of them (-1: all).
QVector<TClipListing> ListClips(TdmData &Data, const QString &Filter, qint64 Limit);
// The same a clip at a time, read in batches: a long history is never held
// whole in memory.
void ForEachListedClip(TdmData &Data, const QString &Filter, qint64 Limit,
                       const std::function<void(const TClipListing &)> &Each);

// A clip's content in a form: text (UTF-8), html (the markup, UTF-8), rtf,
// image (PNG) or files (one path a line); an empty Form takes the form of
// the clip's kind.
struct TClipContent {
    bool Found = false;  // the clip exists
    QString Form;        // the form asked for, or the kind's
    std::optional<QByteArray> Bytes; // none when the clip has no such form
};
TClipContent ClipContent(TdmData &Data, qint64 Id, const QString &Form);

// A clip as a copy of Bytes in Form would be (text when empty: UTF-8; html:
// UTF-8 markup; rtf; image: any image file Qt reads); no value, with the
// reason (for the command line, in English), when the bytes are not of
// that form.
std::optional<TCapturedClip> ClipFromBytes(const QByteArray &Bytes, const QString &Form, QString *Problem);
