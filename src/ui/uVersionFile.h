#pragma once

// The update server's version file: its first line is LATEST/MINIMUM, two
// versions in tenths (25 is 2.5); a second line may publish the installer's
// digest as "sha256=" and 64 hex digits. Other lines are ignored.

#include <QString>
#include <QStringList>

struct TPublishedVersion {
    int Latest = 0;
    int Minimum = 0;
    QString LatestText; // as written, for the display form
    QString Sha256;     // lower-case hex; empty when the second line publishes none
};

// The file's lines as TextFileLines reads them. Throws platform::Error when
// there is no first line, it has no slash, or either side is not a decimal
// integer (digits only).
TPublishedVersion ParseVersionLines(const QStringList &lines);

// 25 gives 2.5, 103 gives 10.3: a point before the last character.
QString VersionDisplayText(const QString &latestText);
