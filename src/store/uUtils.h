#pragma once

// Where the program keeps its files.

#include <QString>

// The application title: it names the data directory and the key of the
// interface language.
inline constexpr const char *ApplicationTitle = "Stashwell";
// The running version, as display text and in tenths.
inline constexpr const char *AppVersionText = "2.4";
inline constexpr int AppVersionNumber = 24;

// Writes the line on stderr after the program's name, once a run: a problem
// met again at each use is told the first time.
void SayOnceOnStderr(const QString &Line);

// Creates Path with all missing parents when it does not exist, each one
// open to the user alone (0700); returns Path unchanged. Raises an error
// naming the path when it cannot be created.
QString EnsureDirectory(const QString &Path);

// Takes the access of the group and of others away from the data directory
// and every file directly in it: the history holds what the user copied,
// passwords typed by hand included. Files an earlier version made with the
// umask's modes are tightened so at every start.
void SecureDataDirectory(const QString &Dir);

// The per-user data directory ($XDG_DATA_HOME/Stashwell, by default
// ~/.local/share/Stashwell), created when missing.
QString AppDataDir();

// The program's private folder for files that live only while it runs (the
// instance socket, preview files, downloads): "Stashwell" in
// $XDG_RUNTIME_DIR when that is the user's own private folder, else a
// "stashwell-<uid>-XXXXXX" folder made in the system's temporary folder
// under a name chosen as it is made, which the data directory records for
// the next starts. A folder that is another user's, a symbolic link, or open
// to others is never used: stderr says why, and the next choice is taken.
// A folder whose path is too long for a local socket in it is not chosen
// either. Raises an error when no private folder can be had.
QString PrivateTempDir();

// The longest name the program gives a file in its private folder, and the
// longest path that folder may have: a local socket's whole path must fit
// in 107 bytes on Linux.
inline constexpr int PrivateTempNameMaxBytes = 32;
inline constexpr int PrivateTempDirMaxBytes = 107 - 1 - PrivateTempNameMaxBytes;

// Joins a directory and a name with the path separator, unless the name is
// already a rooted path.
QString JoinPath(const QString &Dir, const QString &Name);

class QLocale;

// Text upper-cased by the locale's rules, as the filter compares texts. Text
// of ASCII letters alone takes a short way where the locale's rules give the
// same result (all but Turkish and Azerbaijani, whose i becomes İ).
QString LocaleUpper(const QLocale &Locale, const QString &Text);
