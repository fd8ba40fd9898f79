#pragma once

// File operations whose guarantees Qt does not give: a rename that never
// replaces what is already there and never falls back to copying, and a
// deletion that says why it failed in the system's own words.

#include <QString>

namespace platform {

// Renames from to to within one file system. Fails, and changes nothing,
// when to exists (also when it appears while the rename runs). Answers an
// empty string on success, otherwise the system's message.
QString renameNoReplace(const QString &from, const QString &to);

// Deletes a file (a symbolic link itself, never its target). Answers an
// empty string on success, otherwise the system's message.
QString removeFile(const QString &path);

// Replaces the file at path with bytes, all or nothing: they go to a new
// file beside it (mode 0600), which is flushed to the disk, checked, and
// then renamed over the old one. Any failure (a full disk shows only at the
// flush) leaves the old file byte for byte and answers the system's message;
// success answers an empty string.
QString writeFileAtomically(const QString &path, const QByteArray &bytes);

// Makes the directory, and any missing one above it, so that only the user
// can enter it (0700); directories that exist keep their modes. Answers an
// empty string on success, otherwise the system's message.
QString makePrivateDirectory(const QString &path);

// Takes every access of the group and of others away from a file or
// directory (its owner's stays).
void restrictToOwner(const QString &path);

// Creates an empty file that only the user can read and write (0600) when
// there is nothing at path. Answers the system's message on failure.
QString createPrivateFile(const QString &path);

// Writes a file only the user can read and write (0600) with bytes,
// replacing what was at path; a file that could not be written whole is
// removed. Not flushed to the disk: for files that live while the program
// runs. Answers the system's message on failure.
QString writePrivateFile(const QString &path, const QByteArray &bytes);

// The numeric id of the user the program runs as (the owner of its files).
uint currentUserId();

// Why the directory at path is not one that only the user can use: it is
// missing, a symbolic link, not a directory, another user's, or open to its
// group or to others. Empty when it is the user's alone.
QString privateDirectoryProblem(const QString &path);

// A small file that one process at a time reads and rewrites: while it
// lives it holds an exclusive lock on the file (created empty, mode 0600,
// when missing), waiting for another holder to let go.
class LockedFile {
public:
    static constexpr int MaxBytes = 64 * 1024;

    explicit LockedFile(const QString &path);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    // Why the file could not be opened or locked; empty when it is held.
    QString errorText() const { return m_error; }
    // The file, up to its first MaxBytes; empty when it could not be read.
    QByteArray contents() const;
    // Makes bytes the whole file. Answers the system's message on failure.
    QString replaceContents(const QByteArray &bytes);

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace platform
