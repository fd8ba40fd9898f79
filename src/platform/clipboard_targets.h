#pragma once

// What the program reads of a clipboard content offered under X11-style
// target names (the names programs list in TARGETS: "UTF8_STRING",
// "text/plain;charset=utf-8", "text/html", "image/png", ...), and how the
// bytes of those targets become text and file lists. Pure functions: the
// reader of the desktop's clipboard and the toolkit's clipboard share them.

#include "clipboard_desktop.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platform {

// The text targets the program reads, best first: the ones that name their
// encoding (UTF-8, then UTF-16), COMPOUND_TEXT, the Latin-1 STRING, TEXT
// (whose answer names its encoding), the 8-bit MIME types, and a bare
// text/plain last.
const QStringList &textTargetsByPreference();

// The offered name matching wanted with letter case ignored; empty when none.
QString findTarget(const QStringList &offered, const QString &wanted);

// The best text target among the offered ones; empty when there is none.
QString bestTextTarget(const QStringList &offered);

// Which offered targets to read, in the order to read them: the marks that
// need their bytes read first (so that a concealed content is read no
// further), then the best text target, text/html, the first RTF type,
// image/png, else image/bmp, else the first other image type the toolkit
// decodes (never SVG), and text/uri-list. Nothing but the marks when a mark
// that needs no bytes is offered.
QStringList targetsToRead(const QStringList &offered);

// Whether the marks read so far say that the content is not for a history:
// the password manager's hint "secret", a CanIncludeInClipboardHistory of
// DWORD 0, or the presence of a mark that means it by itself.
bool isConcealed(const QStringList &offered, const std::function<std::optional<QByteArray>(const QString &)> &bytesOf);

// Text from the bytes of a text target. type is the type the owner gave its
// answer (it says the encoding of TEXT). COMPOUND_TEXT goes through
// compoundText; without one it cannot be read. A bare text/plain is UTF-8
// when it is valid UTF-8, Latin-1 otherwise.
std::optional<QString> decodeText(const QString &target, const QString &type, const QByteArray &bytes,
                                  const std::function<std::optional<QString>(const QByteArray &)> &compoundText);

// The local files of a text/uri-list (comments and other schemes left out).
QStringList localFilesOfUriList(const QByteArray &bytes);

// A form of a content that the program offers in another program's place.
struct OfferedTarget {
    QString target;
    // The type the bytes are given as; the target's own name when empty.
    QString type;
    // Made when a program asks for them.
    std::function<QByteArray()> bytes;
};

// What the program offers of a content whose owner went away: every target
// that was read, as it was read, but for the text, which is offered as UTF-8
// (UTF8_STRING, text/plain;charset=utf-8, text/plain and TEXT) and as
// Latin-1 (STRING), whatever encoding it came in.
QList<OfferedTarget> offersForTakeover(const ClipboardSnapshot &content,
                                       const std::function<std::optional<QString>(const QByteArray &)> &compoundText);

// A text offered in every text target: as UTF-8 (UTF8_STRING,
// text/plain;charset=utf-8, text/plain and TEXT) and as Latin-1 (STRING).
QList<OfferedTarget> textOffers(const QByteArray &utf8);

} // namespace platform
