#pragma once

// The category files of the data directory: which names may become a file
// there, the list of categories, and deleting or renaming a category's whole
// set of files. SQLite keeps a database's write-ahead log, its shared-memory
// index and a rollback journal beside it under the database's name; a set
// split up would hand an old log to a new database of the same name.

#include "platform/error.h"

#include <QString>
#include <QStringList>

enum class TCategoryNameFault {
    None,
    Empty,
    // "." or "..": the directory itself or its parent.
    DotName,
    // "/", "\", or a character no file name should hold: control
    // characters and halves of surrogate pairs.
    ForbiddenCharacter,
    // Longer than MaxCategoryNameBytes.
    TooLong,
};

// The longest name, in UTF-8 bytes, whose files all fit in a file name of 255
// bytes: the longest is the rollback journal, with ".db-journal".
inline constexpr int MaxCategoryNameBytes = 255 - 11;

// What keeps a trimmed name from naming a file in the data directory.
TCategoryNameFault CheckCategoryName(const QString &Name);

// The categories whose files Dir holds: "Default Category" first, then the
// others by name with letter case ignored. Only names ending exactly in
// ".db" count, and names that cannot be a category (see CheckCategoryName,
// and names with blanks at either end, which would open another file) are
// left out.
QStringList ListCategoryNames(const QString &Dir);

// Whether Dir holds an entry named Name + ".db", letter case ignored, so
// that Work and work never become two categories.
bool CategoryFileExists(const QString &Dir, const QString &Name);

// The files SQLite keeps beside a database file.
QStringList CategoryCompanionFiles(const QString &DbPath);

// A category file that could not be deleted or moved, with the system's
// reason.
class TCategoryFileError : public platform::Error {
public:
    enum TOperation { Delete, Move };
    TCategoryFileError(TOperation Operation, const QString &Path, const QString &Target, const QString &SystemMessage);

    TOperation Operation() const { return FOperation; }
    QString Path() const { return FPath; }
    QString Target() const { return FTarget; }
    QString SystemMessage() const { return FSystemMessage; }

private:
    TOperation FOperation;
    QString FPath, FTarget, FSystemMessage;
};

// Deletes a database file, then its companions. The database goes first: a
// failure then leaves its log with it. Raises TCategoryFileError.
void DeleteCategoryFiles(const QString &DbPath);

// Moves a database file and its companions to ToDbPath, all or nothing: an
// existing target is never replaced, and when one move fails the ones before
// it are undone. Companions of the target that have no database are deleted
// first. Raises TCategoryFileError.
void MoveCategoryFiles(const QString &FromDbPath, const QString &ToDbPath);
