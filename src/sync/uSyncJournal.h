#pragma once

// What changed in a shared category's file, noted in the same statement as
// the change itself, so that a change is published to the other machines
// even when the program ends (or is killed) right after making it.
//
// The notes are made by triggers of the program's own connection (TEMP
// triggers: a program beside it, or an older version, writes the file
// without them). While a TSyncJournal::TQuiet lives, nothing is noted: a
// change another machine made, and a removal by this machine's own retention
// setting, are not this machine's to tell.

#include <QString>
#include <QVector>

class TSqliteConnection;

class TSyncJournal {
public:
    explicit TSyncJournal(TSqliteConnection &Connection) : FConnection(Connection) {}

    // Makes the tables when missing and this connection's triggers; after
    // every opening of the file.
    void Attach();
    // Takes the triggers away (the category is no longer shared).
    void Detach();
    bool Attached() const;

    class TQuiet {
    public:
        explicit TQuiet(TSyncJournal &Journal);
        ~TQuiet();
        TQuiet(const TQuiet &) = delete;
        TQuiet &operator=(const TQuiet &) = delete;

    private:
        TSyncJournal &FJournal;
    };

    struct TEntry {
        qint64 Seq = 0;
        qint64 Id = 0;   // the clip's local id; 0 for a clearing
        QString What;    // new, delete, content, title, pinned, order, hotkey, clear
    };
    // The oldest notes first, at most Limit.
    QVector<TEntry> Pending(int Limit) const;
    // Notes a Clear All (the clips' own removals are not noted).
    void NoteClear();
    // The notes up to Seq were published.
    void Done(qint64 Seq);

private:
    TSqliteConnection &FConnection;
    int FQuietDepth = 0;
};
