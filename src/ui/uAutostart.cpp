/*
 * Writes, reads and removes the desktop entry that starts the program at login. AutostartFilePath
 * picks the folder from XDG_CONFIG_HOME when that is an absolute path, else from ~/.config.
 * AutostartEntry builds the entry's text, with the program quoted by ExecArgument and then escaped
 * once more as a string value. SetAutostart writes that text through a save file or deletes the
 * file, and AutostartEnabled reads it back as an INI file.
 */
#include "uAutostart.h"

#include "translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

// An argument of Exec, quoted where the desktop entry format asks for it.
QString ExecArgument(const QString &Arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty argument is always quoted, since bare it would vanish from the command line; so is
    // any argument holding one reserved character, e.g. a path with a space.
    bool quote = Arg.isEmpty();
    for (const QChar c : Arg)
        quote = quote || reserved.contains(c);
    if (!quote)
        return Arg;
    QString out = QStringLiteral("\"");
    for (const QChar c : Arg) {
        // Inside double quotes only these four characters take a backslash; for a\b the result is
        // "a\\b" before AutostartEntry doubles the backslashes again.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    out += u'"';
    // A literal percent sign is doubled in Exec, quoted or not.
    return out.replace(QLatin1Char('%'), QLatin1String("%%"));
}

} // namespace

QString AutostartFilePath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value counts as unset, and so does an empty one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/app.stashwell.Stashwell.desktop");
}

QString AutostartEntry(const QString &Program)
{
    // Escaped a second time as a string value of the format: backslashes double.
    QString exec = ExecArgument(Program);
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Stashwell\n"
                          "Comment=Clipboard history\n"
                          "Exec=%1 --hidden\n"
                          "Icon=app.stashwell.Stashwell\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

bool AutostartEnabled()
{
    const QString path = AutostartFilePath();
    if (!QFileInfo::exists(path))
        return false;
    // The entry is read as an INI file, so a key missing from the group gives an empty string.
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // Only the exact values "true" and "false" switch the entry off; an entry with neither key
    // counts as enabled.
    return entry.value(QStringLiteral("Hidden")).toString() != QLatin1String("true")
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() != QLatin1String("false");
}

QString SetAutostart(bool On, const QString &Program)
{
    const QString path = AutostartFilePath();
    // Every failure answers the same translated sentence, filled with the entry's path and the
    // reason.
    const auto problem = [&](const QString &why) {
        return FillFormat(TranslateText(QStringLiteral("Cannot write the autostart file \"%s\": %s")), {path, why});
    };
    if (!On) {
        QFile file(path);
        // A missing file is not a failure, so switching off twice answers an empty string both
        // times.
        if (file.exists() && !file.remove())
            return problem(file.errorString());
        return {};
    }
    // mkpath also succeeds when the autostart folder is already there.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return problem(QStringLiteral("the folder cannot be made"));
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves an earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(AutostartEntry(Program).toUtf8()) < 0 || !file.commit())
        return problem(file.errorString());
    return {};
}
