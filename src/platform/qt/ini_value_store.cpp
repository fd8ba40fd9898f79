/*
 * Keeps string values by key and name in an INI file, each key being a section under its
 * normalized name. Each call opens the file again, so nothing is kept between calls. Making the
 * store limits the file and its own folder to the owner.
 */
#include "ini_value_store.h"

#include "../error.h"
#include "../file_ops.h"
#include "../ini_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

IniValueStore::IniValueStore() : IniValueStore(defaultPath()) {}

IniValueStore::IniValueStore(const QString &path) : m_path(path)
{
    // What an earlier version left open to others is closed: the file, and
    // the program's own folder (never a folder that others share).
    const QFileInfo dir(QFileInfo(m_path).absolutePath());
    // Only a folder with the program's name is limited, so a shared parent folder is left alone.
    if (dir.isDir() && dir.fileName() == QStringLiteral("Stashwell"))
        restrictToOwner(dir.filePath());
    if (QFileInfo::exists(m_path))
        restrictToOwner(m_path);
}

QString IniValueStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Stashwell/values.ini");
}

bool IniValueStore::keyExists(const QString &key)
{
    const QString wanted = normalizedValueStoreKey(key);
    // The prefix lets a key match its subkeys; for example "A" finds the section "A\B", in any
    // case.
    const QString subkeyPrefix = wanted + u'\\';
    const QStringList sections = IniFile(m_path).sections();
    for (const QString &section : sections) {
        const QString name = normalizedValueStoreKey(section);
        if (name.compare(wanted, Qt::CaseInsensitive) == 0
            || name.startsWith(subkeyPrefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> IniValueStore::readString(const QString &key, const QString &name)
{
    const IniFile file(m_path);
    const QString section = normalizedValueStoreKey(key);
    // An absent name gives nullopt, so it is told apart from an empty value.
    if (!file.keyExists(section, name))
        return std::nullopt;
    return file.readString(section, name, QString());
}

bool IniValueStore::writeString(const QString &key, const QString &name, const QString &value)
{
    // Any non-empty answer counts as a failure to make the folder.
    if (!makePrivateDirectory(QFileInfo(m_path).absolutePath()).isEmpty())
        return false;
    try {
        IniFile file(m_path);
        file.writeString(normalizedValueStoreKey(key), name, value);
        file.save();
        return true;
    } catch (const Error &) {
        return false;
    }
}

} // namespace platform
