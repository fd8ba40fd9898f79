#pragma once

// A clip as a listing of the command line gives it.

#include <QDateTime>
#include <QString>
#include <QStringList>

struct TClipListing {
    qint64 Id = 0;
    QString Caption;
    QString Kind;        // text, html, image, rtf, files
    bool Pinned = false;
    QDateTime CreatedAt; // invalid: unknown
    QString Hotkey;      // as the window shows it; empty when none
    QStringList Formats; // the forms the clip has: text, html, rtf, image, files
};
