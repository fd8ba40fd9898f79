#pragma once

// The desktop's own view of the clipboard, beside the toolkit's: each change
// of the clipboard's owner with its reason (a new owner, the clipboard given
// up, the owner gone away), and another program's content read whole from
// that one owner, asynchronously and within deadlines, so that a slow or
// silent owner never stops the program and no reading mixes two owners.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// One owner's content as read: every target it offered, and the bytes (with
// the type it answered in) of the ones read.
struct ClipboardSnapshot {
    struct Item {
        QString target;
        QString type;
        QByteArray bytes;
    };
    quint64 owner = 0;
    QStringList targets;
    QList<Item> items;

    // The item read for a target, letter case ignored; null when not read.
    const Item *item(const QString &target) const
    {
        for (const Item &i : items)
            if (i.target.compare(target, Qt::CaseInsensitive) == 0)
                return &i;
        return nullptr;
    }
};

class ClipboardDesktop {
public:
    // What the desktop reports, each through the event loop.
    struct Events {
        // Another program's content, read whole from its one owner.
        std::function<void(const ClipboardSnapshot &)> contentRead;
        // A change whose reading was given up: no answer in time, or the
        // owner went away or was replaced while it was read.
        std::function<void()> readGivenUp;
        // The clipboard was given up on purpose and is empty.
        std::function<void()> emptied;
        // The owner went away (its window destroyed, its program ended) and
        // left the clipboard empty.
        std::function<void(quint64 owner)> ownerVanished;
    };

    virtual ~ClipboardDesktop() = default;

    // From now on changes are reported to events. A change to an owner for
    // which isOwn answers true is the program's own and is not read.
    virtual void watch(Events events, std::function<bool(quint64 owner)> isOwn) = 0;

    // The window that owns the clipboard now; 0 when none.
    virtual quint64 currentOwner() = 0;

    // Text in X11's COMPOUND_TEXT encoding; no value when it cannot be read.
    virtual std::optional<QString> compoundText(const QByteArray &bytes) = 0;
};

} // namespace platform
