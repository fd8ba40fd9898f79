#pragma once

// The update server's version file: its first line is LATEST/MINIMUM, two
// versions in tenths (25 is 2.5); a second line may publish the Windows
// installer's digest as "sha256=" and 64 hex digits. Further lines may name
// a package per kind of system, each by two lines:
//
//   deb=https://host/path/stashwell_2.5_amd64.deb
//   deb-sha256=<64 hex digits>
//
// Other lines are ignored, so older versions read the file as before.

#include <QMap>
#include <QString>
#include <QStringList>

struct TPublishedPackage {
    QString Url;    // an https address
    QString Sha256; // lower-case hex
};

struct TPublishedVersion {
    int Latest = 0;
    int Minimum = 0;
    QString LatestText; // as written, for the display form
    QString Sha256;     // lower-case hex; empty when the second line publishes none
    // By kind ("deb"): only kinds whose two lines are both there and sound.
    QMap<QString, TPublishedPackage> Packages;
    // By kind: why its lines were refused, a sentence.
    QMap<QString, QString> Refused;
};

// The file's lines as TextFileLines reads them. Throws platform::Error when
// there is no first line, it has no slash, or either side is not a decimal
// integer (digits only). A package line that is malformed, names no https
// address, or a digest that is not 64 hex digits refuses its kind's package
// and nothing else.
TPublishedVersion ParseVersionLines(const QStringList &lines);

// 25 gives 2.5, 103 gives 10.3: a point before the last character.
QString VersionDisplayText(const QString &latestText);
