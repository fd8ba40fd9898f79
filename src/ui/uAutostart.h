#pragma once

// Starting with the desktop session: a desktop entry in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), which the
// session starts at login. It runs the program hidden, in the tray.

#include <QString>

// The entry's path.
QString AutostartFilePath();

// Whether the entry is there and not switched off (Hidden=true, or
// X-GNOME-Autostart-enabled=false, as desktop settings tools leave it).
bool AutostartEnabled();

// Writes the entry for Program (an absolute path), or removes it. Answers
// the problem, in the user's language, or an empty string.
QString SetAutostart(bool On, const QString &Program);

// The entry's text for Program.
QString AutostartEntry(const QString &Program);
