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

struct OfferedTarget;

// The largest form of another program's content that is read unless the
// program says otherwise.
inline constexpr qint64 DefaultMaxFormatBytes = 128LL * 1024 * 1024;

// One owner's content as read: every target it offered, and the bytes (with
// the type it answered in) of the ones read.
struct ClipboardSnapshot {
    struct Item {
        QString target;
        QString type;
        QByteArray bytes;
    };
    quint64 owner = 0;
    // Which reading it came from: window ids are used again by later
    // programs, readings are not.
    quint64 reading = 0;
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
    // What the desktop reports, each through the event loop of the thread
    // that called watch().
    struct Events {
        // Another program's content, read whole from its one owner.
        std::function<void(const ClipboardSnapshot &)> contentRead;
        // A change whose reading was given up: the owner went away or was
        // replaced while it was read, or it stopped answering altogether.
        std::function<void()> readGivenUp;
        // A change that was not read because one of its forms is larger
        // than the program takes (its target and the size it had or
        // announced, in bytes): nothing of it is kept.
        std::function<void(const QString &target, qint64 size)> tooLarge;
        // The clipboard was given up on purpose and is empty.
        std::function<void()> emptied;
        // The owner went away (its window destroyed, its program ended) and
        // left the clipboard empty: nothing was taken over.
        std::function<void(quint64 owner)> ownerVanished;
    };

    virtual ~ClipboardDesktop() = default;

    // From now on changes are reported to events. Changes to the program's
    // own windows are not read.
    virtual void watch(Events events) = 0;

    // While on, the content last read is taken over when its owner goes
    // away without another program taking the clipboard (on X11 the
    // clipboard empties with its owner): the program serves it in every
    // form read, and no change is reported. A content marked as not for a
    // history is never taken over. Off at first.
    virtual void setTakeOver(bool on) = 0;
    // The content of this reading (ClipboardSnapshot::reading) is not to be
    // taken over.
    virtual void forgetContent(quint64 reading) = 0;

    // The window that owns the clipboard now; 0 when none.
    virtual quint64 currentOwner() = 0;

    // Text in X11's COMPOUND_TEXT encoding; no value when it cannot be read.
    virtual std::optional<QString> compoundText(const QByteArray &bytes) = 0;

    // Whether the program's own content goes onto the clipboard through
    // serve() rather than through the toolkit, which on Wayland owns the
    // clipboard only while one of its windows has the keyboard focus.
    virtual bool servesOwnContent() const { return false; }
    // Puts the program's own content on the clipboard in these forms (none:
    // gives the clipboard up); it is not reported as a change. Answers the
    // owner that currentOwner() names while the content stays there.
    virtual quint64 serve(const QList<OfferedTarget> &offers)
    {
        (void)offers;
        return 0;
    }
};

} // namespace platform
