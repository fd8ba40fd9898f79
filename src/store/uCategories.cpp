/*
 * Decides which names may become category database files, lists the categories whose .db files a
 * directory holds, and deletes or renames a database together with the companion files beside it.
 * The listing reuses CheckCategoryName, so a file whose name could not be typed as a category is
 * not shown. Deleting and moving call platform helpers that return an error text, and a non-empty
 * text is thrown as a TCategoryFileError. A failed move undoes the renames already made, newest
 * first.
 */
#include "uCategories.h"

#include "uClipboardUtils.h"
#include "uData.h"
#include "uUtils.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString DbSuffix = QStringLiteral(".db");

// Also a dangling symbolic link counts: it still takes the name.
bool EntryExists(const QString &Path)
{
    // QFileInfo::exists follows a link and reports false for one pointing nowhere; isSymLink still
    // catches it.
    const QFileInfo info(Path);
    return info.exists() || info.isSymLink();
}

} // namespace

// The tests run in order and the first fault found is returned: an over-long name holding '/'
// gives ForbiddenCharacter, not TooLong.
TCategoryNameFault CheckCategoryName(const QString &Name)
{
    if (Name.isEmpty())
        return TCategoryNameFault::Empty;
    if (Name == QStringLiteral(".") || Name == QStringLiteral(".."))
        return TCategoryNameFault::DotName;
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const QChar c = Name.at(i);
        // Other_Control covers characters such as tab, newline and NUL.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return TCategoryNameFault::ForbiddenCharacter;
        // A valid pair is stepped over as one unit, so its low half is not taken for a lone one.
        if (c.isHighSurrogate() && i + 1 < Name.size() && Name.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // A lone half has no UTF-8 form: the file would get another name.
        if (c.isSurrogate())
            return TCategoryNameFault::ForbiddenCharacter;
    }
    // Measured in UTF-8 bytes: 81 three-byte characters make 243 bytes and pass, while 82 make
    // 246, over the limit of 244.
    if (Name.toUtf8().size() > MaxCategoryNameBytes)
        return TCategoryNameFault::TooLong;
    return TCategoryNameFault::None;
}

QStringList ListCategoryNames(const QString &Dir)
{
    // Case-sensitive: "Work.DB" is another file than the "Work.db" the name opens.
    const QStringList files = QDir(Dir).entryList({QStringLiteral("*.db")},
                                                  QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::NoSort);
    const QString defaultName = QString::fromLatin1(DefaultCategoryName);
    QStringList names;
    bool hasDefault = false;
    for (const QString &file : files) {
        if (!file.endsWith(DbSuffix))
            continue;
        const QString name = file.chopped(DbSuffix.size());
        // The default category is kept out of the sort and put first, but only when its file
        // exists.
        if (name == defaultName) {
            hasDefault = true;
            continue;
        }
        // A name that TrimBlanks would change is left out.
        if (CheckCategoryName(name) == TCategoryNameFault::None && TrimBlanks(name) == name)
            names.append(name);
    }
    // Letter case is ignored first, and exact UTF-16 order breaks ties so the order is fixed:
    // "Apple" comes before "apple".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    if (hasDefault)
        names.prepend(defaultName);
    return names;
}

// Every kind of entry counts, hidden and system ones, directories and links included, so a
// directory named "work.DB" also takes the name Work.
bool CategoryFileExists(const QString &Dir, const QString &Name)
{
    const QString file = Name + DbSuffix;
    const QStringList entries =
        QDir(Dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString &e) { return e.compare(file, Qt::CaseInsensitive) == 0; });
}

// MoveCategoryFiles pairs source and target by position, so both lists must come in this same
// order.
QStringList CategoryCompanionFiles(const QString &DbPath)
{
    return {DbPath + QStringLiteral("-wal"), DbPath + QStringLiteral("-shm"), DbPath + QStringLiteral("-journal")};
}

TCategoryFileError::TCategoryFileError(TOperation Operation, const QString &Path, const QString &Target,
                                       const QString &SystemMessage)
    : platform::Error(Operation == Delete
                          ? QStringLiteral("Cannot delete the file \"%1\": %2").arg(Path, SystemMessage)
                          : QStringLiteral("Cannot move the file \"%1\" to \"%2\": %3").arg(Path, Target, SystemMessage)),
      FOperation(Operation), FPath(Path), FTarget(Target), FSystemMessage(SystemMessage)
{
}

namespace {

// An absent entry is not an error. A failed removal throws at once, leaving the rest of the set in
// place.
void DeleteIfPresent(const QString &Path)
{
    if (!EntryExists(Path))
        return;
    const QString error = platform::removeFile(Path);
    if (!error.isEmpty())
        throw TCategoryFileError(TCategoryFileError::Delete, Path, QString(), error);
}

// SQLite replays a log it finds beside a database: one left by an earlier
// database of the target's name would overwrite the moved one's pages.
void DeleteOrphanCompanions(const QString &DbPath)
{
    // A log beside a database that exists belongs to it and is left alone.
    if (EntryExists(DbPath))
        return;
    for (const QString &companion : CategoryCompanionFiles(DbPath))
        DeleteIfPresent(companion);
}

} // namespace

void DeleteCategoryFiles(const QString &DbPath)
{
    DeleteIfPresent(DbPath);
    for (const QString &companion : CategoryCompanionFiles(DbPath))
        DeleteIfPresent(companion);
}

// Files missing at the source are passed over; moved holds the indices actually renamed, so only
// those are undone.
void MoveCategoryFiles(const QString &FromDbPath, const QString &ToDbPath)
{
    DeleteOrphanCompanions(ToDbPath);
    const QStringList from = QStringList{FromDbPath} + CategoryCompanionFiles(FromDbPath);
    const QStringList to = QStringList{ToDbPath} + CategoryCompanionFiles(ToDbPath);
    QList<qsizetype> moved;
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (!EntryExists(from[i]))
            continue;
        const QString error = platform::renameNoReplace(from[i], to[i]);
        if (error.isEmpty()) {
            moved.append(i);
            continue;
        }
        // Back to how it was, so that the database and its log stay together.
        for (auto it = moved.crbegin(); it != moved.crend(); ++it)
            platform::renameNoReplace(to[*it], from[*it]);
        throw TCategoryFileError(TCategoryFileError::Move, from[i], to[i], error);
    }
}
