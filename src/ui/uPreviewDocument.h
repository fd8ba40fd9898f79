#pragma once

// What the preview pane computes from a stored clip, without any state: the
// counts of its details line, the HTML fragment of raw "HTML Format" bytes,
// the document the web view is given, and the URL of the file it is in.

#include <QByteArray>
#include <QString>

#include <limits>

class TSqliteField;

// 0 for an empty text, else 1 + the number of LF characters (a CR alone
// starts no line).
int CountTextLines(const QString &Text);

// The number of lines that are not blank; lines end with CR LF, CR or LF.
int CountFileItems(const QString &Text);

// The bytes of a BLOB column; none for NULL.
QByteArray ReadBlobBytes(const TSqliteField &Field);

// The number after the first "Key:" of Text: non-digits are skipped up to
// the first digit, then up to 10 digits are taken. -1 without the key, without
// a digit, or when the number does not fit an int. A minus sign is skipped
// like any other character.
int ReadCfHtmlHeaderValue(const QString &Text, const QString &Key);

// The HTML between the StartHTML and EndHTML byte offsets of raw "HTML
// Format" data, decoded as UTF-8; when those offsets do not fit the data, the
// same with the system's 8-bit code page, or else all of the data decoded
// that way.
QString ExtractCfHtmlFragment(const QByteArray &Bytes);

// A complete document for the web view: the trimmed HTML itself when it
// has an <html> element, else the HTML wrapped into one; empty for blank HTML.
// Either way its first element turns the engine's DNS prefetching off (after
// the doctype that starts it, if one does), so that no element of the clip
// can turn it on.
QString WrapHtmlDocument(const QString &Html);

// The file URL of a local path ("/tmp/a b/c.html" gives
// "file:///tmp/a%20b/c.html").
QString FilePathToUrl(const QString &Path);

// What the text view shows of a long text: at most MaxChars characters and
// at most MaxLineChars of each line, with "…" where something was left out.
// A view lays a long line out whole, so one line of a megabyte would hold
// the window for a second.
QString PreviewExcerpt(const QString &Text, qsizetype MaxChars, qsizetype MaxLineChars);
