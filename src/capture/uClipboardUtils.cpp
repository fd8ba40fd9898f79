/*
 * Moves clip data between the platform Clipboard and a TCapturedClip, with format ids named after
 * the Windows ones. CaptureClipboard reads each form through its own helper, and each read opens
 * and closes the clipboard around itself, so the clipboard is never held from one form to the
 * next. WriteClipToClipboard instead opens it once, empties it and puts every form in that one
 * session. Reading reports failure by false or an empty result, while a refused put throws Error.
 * The kind, the one-line summary, the concealment marks and the size cap from the settings file
 * are worked out here too.
 */
#include "uClipboardUtils.h"

#include "i18n/translation.h"
#include "platform/clipboard_desktop.h"
#include "platform/dropfiles.h"
#include "platform/error.h"
#include "platform/ini_file.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtEndian>

using namespace platform;

namespace {

// HTML and RTF are shown as at most 4096 characters of plain text; a summary is at most 200 UTF-16
// units.
constexpr int SafeTextLimit = 4096;
constexpr int SummaryLimit = 200;
// A read tries up to 10 opens 5 ms apart, about 50 ms; a write tries up to 15 opens 20 ms apart,
// about 300 ms.
constexpr int TextOpenAttempts = 10;
constexpr int TextOpenRetryMs = 5;
constexpr int WriteOpenAttempts = 15;
constexpr int WriteOpenRetryMs = 20;

// Pairs every successful open with a close, whatever happens in between.
class ClipboardSession {
public:
    ClipboardSession(Clipboard &clipboard, ClipboardOwner owner)
        : m_clipboard(clipboard), m_open(clipboard.open(owner))
    {
    }
    ~ClipboardSession()
    {
        if (m_open)
            m_clipboard.close();
    }
    ClipboardSession(const ClipboardSession &) = delete;
    ClipboardSession &operator=(const ClipboardSession &) = delete;
    bool isOpen() const { return m_open; }

private:
    Clipboard &m_clipboard;
    bool m_open;
};

// Cuts to at most n UTF-16 units without leaving half of a surrogate pair.
QString cutTo(const QString &text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    // With n = 200 and a high surrogate at index 199, the cut keeps 199 units, so the pair is
    // dropped whole instead of split.
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

QString fileNameOfPath(const QString &path)
{
    // Either separator counts, so "C:\dir\a.txt" and "/home/a.txt" both give "a.txt", and
    // "C:a.txt" loses its drive prefix below.
    const qsizetype sep = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(sep + 1);
    // A drive prefix such as "C:" with nothing after a separator.
    if (sep < 0 && name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        name = name.mid(2);
    return name;
}

} // namespace

QString TrimBlanks(const QString &Text)
{
    qsizetype begin = 0;
    qsizetype end = Text.size();
    // Every code unit up to 0x20 counts as blank, control characters included, not only what
    // QString::trimmed takes as white space.
    while (begin < end && Text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && Text.at(end - 1).unicode() <= 0x20)
        --end;
    // Nothing to cut: the string is handed back as it came.
    if (begin == 0 && end == Text.size())
        return Text;
    return Text.mid(begin, end - begin);
}

QString ReadClipboardText(Clipboard &Clipboard)
{
    bool opened = false;
    for (int attempt = 0; attempt < TextOpenAttempts; ++attempt) {
        // The open has no owner, and a failure after every attempt reads as empty text, the same
        // as an empty clipboard.
        if (Clipboard.open(nullptr)) {
            opened = true;
            break;
        }
        QThread::msleep(TextOpenRetryMs);
    }
    if (!opened)
        return {};

    QString text;
    {
        auto closer = qScopeGuard([&] { Clipboard.close(); });
        if (auto unicode = Clipboard.unicodeText()) {
            text = *unicode;
        } else if (auto ansi = Clipboard.data(CF_TEXT)) {
            const qsizetype nul = ansi->indexOf('\0');
            if (nul >= 0)
                ansi->truncate(nul);
            text = ansiToUnicode(*ansi);
        }
    }
    return text;
}

bool ReadClipboardFormatBytes(Clipboard &Clipboard, ClipboardOwner Owner, FormatId Format, QByteArray &Bytes)
{
    Bytes.clear();
    // Availability is asked before opening, so an absent form costs no open.
    if (!Clipboard.isFormatAvailable(Format))
        return false;
    ClipboardSession session(Clipboard, Owner);
    if (!session.isOpen())
        return false;
    auto data = Clipboard.data(Format);
    // Data that is present but empty counts as missing, and Bytes stays empty.
    if (!data || data->isEmpty())
        return false;
    Bytes = std::move(*data);
    return true;
}

bool ReadRegisteredFormatBytes(Clipboard &Clipboard, ClipboardOwner Owner, const QString &Name, QByteArray &Bytes)
{
    Bytes.clear();
    const FormatId id = Clipboard.registerFormat(Name);
    // An id of 0 means the name could not be registered.
    if (id == 0)
        return false;
    return ReadClipboardFormatBytes(Clipboard, Owner, id, Bytes);
}

QString BytesToSafeText(const QByteArray &Bytes)
{
    // Only the first 4096 bytes are looked at; each byte outside printable ASCII, tab, LF and CR
    // becomes a space, so each of the two bytes of a UTF-8 é becomes one space.
    const qsizetype n = qMin<qsizetype>(Bytes.size(), SafeTextLimit);
    QString out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        const uchar b = uchar(Bytes.at(i));
        const bool kept = (b >= 0x20 && b <= 0x7E) || b == 9 || b == 10 || b == 13;
        out[i] = QChar(kept ? b : ' ');
    }
    return TrimBlanks(out);
}

QString ReadClipboardFileList(Clipboard &Clipboard, ClipboardOwner Owner)
{
    if (!Clipboard.isFormatAvailable(CF_HDROP))
        return {};
    ClipboardSession session(Clipboard, Owner);
    if (!session.isOpen())
        return {};
    const auto block = Clipboard.data(CF_HDROP);
    if (!block)
        return {};
    QString out;
    // Each path ends with CR LF, so paths a and b give "a\r\nb\r\n", which SplitNonEmptyLines
    // takes apart again when the clip is written back.
    for (const QString &path : parseDropFiles(*block))
        out += path + QStringLiteral("\r\n");
    return out;
}

// CR LF, LF alone or CR alone: whatever the copying program wrote.
static const QRegularExpression &LineBreak()
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    return lineBreak;
}

QStringList SplitNonEmptyLines(const QString &Text)
{
    QStringList out;
    // Example: "a\r\n\r\n  b \n" gives "a" and "b"; blank lines are dropped.
    for (const QString &line : Text.split(LineBreak())) {
        const QString trimmed = TrimBlanks(line);
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

bool ReadClipboardImageRaw(Clipboard &Clipboard, ClipboardOwner Owner, QByteArray &Bytes, QString &Tag)
{
    Bytes.clear();
    Tag.clear();
    // The forms are tried PNG first, then CF_DIBV5, then CF_DIB; the first one read wins, and Tag
    // names it for PutClipboardImageRaw.
    if (ReadRegisteredFormatBytes(Clipboard, Owner, QString::fromLatin1(PngFormatName), Bytes)) {
        Tag = QStringLiteral("PNG");
        return true;
    }
    if (ReadClipboardFormatBytes(Clipboard, Owner, CF_DIBV5, Bytes)) {
        Tag = QStringLiteral("CF_DIBV5");
        return true;
    }
    if (ReadClipboardFormatBytes(Clipboard, Owner, CF_DIB, Bytes)) {
        Tag = QStringLiteral("CF_DIB");
        return true;
    }
    return false;
}

QByteArray BitmapToPngBytes(const QImage &Bitmap)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    // A fast deflate level: every captured image is encoded while the user waits.
    writer.setQuality(80);
    if (!writer.write(Bitmap))
        return {};
    return bytes;
}

bool MakePngBytes(Clipboard &Clipboard, ClipboardOwner Owner, const QByteArray &RawBytes, const QString &RawTag,
                  QByteArray &PngBytes)
{
    PngBytes.clear();
    // Raw bytes that already are PNG are taken as they are, without decoding.
    if (RawTag.compare(QLatin1String("PNG"), Qt::CaseInsensitive) == 0 && !RawBytes.isEmpty()) {
        PngBytes = RawBytes;
        return true;
    }
    if (!Clipboard.isFormatAvailable(CF_BITMAP) && !Clipboard.isFormatAvailable(CF_DIB)
        && !Clipboard.isFormatAvailable(CF_DIBV5))
        return false;
    try {
        QImage bitmap;
        {
            ClipboardSession session(Clipboard, Owner);
            if (!session.isOpen())
                return false;
            bitmap = Clipboard.bitmap();
        }
        // A bitmap of zero width or height gives no image.
        if (bitmap.width() > 0 && bitmap.height() > 0)
            PngBytes = BitmapToPngBytes(bitmap);
        return !PngBytes.isEmpty();
    } catch (...) {
        // A bitmap that cannot be converted leaves the clip without an image.
        PngBytes.clear();
        return false;
    }
}

QString FirstNonEmptyTrimmed(std::initializer_list<QString> Values)
{
    // The first value that is not blank wins, handed back trimmed; all blank gives an empty
    // string.
    for (const QString &v : Values) {
        QString t = TrimBlanks(v);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

qint64 MaxClipFormatBytes(const QString &SettingsFile, QString *Problem)
{
    constexpr qint64 MiB = 1024 * 1024;
    const QString section = QStringLiteral("capture");
    const QString key = QStringLiteral("maxformatmib");
    const platform::IniFile ini(SettingsFile);
    // A missing key gives the default without a problem; a present key that is not a whole number
    // from 1 to 4096 gives the default with one.
    if (!ini.keyExists(section, key))
        return platform::DefaultMaxFormatBytes;
    const QString value = ini.readString(section, key, QString()).trimmed();
    bool ok = false;
    const qint64 mib = value.toLongLong(&ok, 10);
    // "64" gives 64 × 1048576 = 67108864 bytes; "0", "5000" or "64MB" fail here.
    if (ok && mib >= 1 && mib <= 4096)
        return mib * MiB;
    if (Problem)
        *Problem = QStringLiteral("[%1] %2=%3 in %4 is not a number of MiB from 1 to 4096; %5 MiB it is.")
                       .arg(section, key, value, SettingsFile)
                       .arg(platform::DefaultMaxFormatBytes / MiB);
    return platform::DefaultMaxFormatBytes;
}

qint32 ClipKindOf(const TCapturedClip &Clip)
{
    // Files come before an image, an image before HTML, HTML before RTF; text is the kind when
    // none of these is present, even with no text.
    if (Clip.HasFiles)
        return ckFiles;
    if (Clip.HasImage)
        return ckImage;
    if (Clip.HasHtml)
        return ckHtml;
    if (Clip.HasRtf)
        return ckRtf;
    return ckText;
}

bool CaptureClipboard(Clipboard &Clipboard, TCapturedClip &Clip, ClipboardOwner Owner)
{
    // Every field is reset, so nothing of an earlier clip survives in a part that is not read now.
    Clip = TCapturedClip();

    if (Clipboard.isFormatAvailable(CF_UNICODETEXT) || Clipboard.isFormatAvailable(CF_TEXT)) {
        Clip.Text = ReadClipboardText(Clipboard);
        // Text that reads as empty does not count as text, whatever the clipboard offered.
        Clip.HasText = !Clip.Text.isEmpty();
    }

    Clip.HasHtml = ReadRegisteredFormatBytes(Clipboard, Owner, QString::fromLatin1(HtmlFormatName), Clip.HtmlBytes);
    if (Clip.HasHtml)
        Clip.Html = BytesToSafeText(Clip.HtmlBytes);

    Clip.HasRtf = ReadRegisteredFormatBytes(Clipboard, Owner, QString::fromLatin1(RtfFormatName), Clip.RtfBytes);
    if (Clip.HasRtf)
        Clip.Rtf = BytesToSafeText(Clip.RtfBytes);

    if (Clipboard.isFormatAvailable(CF_HDROP)) {
        Clip.FilesText = ReadClipboardFileList(Clipboard, Owner);
        Clip.HasFiles = !TrimBlanks(Clip.FilesText).isEmpty();
    }

    const FormatId png = Clipboard.registerFormat(QString::fromLatin1(PngFormatName));
    if (Clipboard.isFormatAvailable(CF_BITMAP) || Clipboard.isFormatAvailable(CF_DIB)
        || Clipboard.isFormatAvailable(CF_DIBV5) || (png != 0 && Clipboard.isFormatAvailable(png))) {
        // Whether the raw read found anything does not matter here: with only CF_BITMAP offered,
        // the raw bytes and tag stay empty and MakePngBytes encodes the bitmap itself. HasImage
        // rests only on having PNG bytes.
        ReadClipboardImageRaw(Clipboard, Owner, Clip.ImageRawBytes, Clip.ImageRawFormat);
        Clip.HasImage = MakePngBytes(Clipboard, Owner, Clip.ImageRawBytes, Clip.ImageRawFormat, Clip.PngBytes);
    }

    Clip.Kind = ClipKindOf(Clip);
    // False when no part was read, even if the clipboard offered formats.
    return Clip.HasAny();
}

QString MakeClipSummary(qint32 Kind, const QString &Text, const QString &Html, const QString &Rtf,
                        const QString &FilesText)
{
    QString s;
    switch (Kind) {
    case ckText:
        s = cutTo(FirstNonEmptyTrimmed({Text}), SummaryLimit);
        break;
    case ckHtml:
        // HTML and RTF fall back to their plain-text rendering only when Text is blank.
        s = cutTo(FirstNonEmptyTrimmed({Text, Html}), SummaryLimit);
        break;
    case ckImage:
        s = TranslateText(QStringLiteral("[Image]"));
        break;
    case ckRtf:
        s = cutTo(FirstNonEmptyTrimmed({Text, Rtf}), SummaryLimit);
        break;
    case ckFiles: {
        const QStringList paths = SplitNonEmptyLines(FilesText);
        // One path shows its file name; any other count, zero included, shows the number.
        if (paths.size() == 1)
            s = TranslateText(QStringLiteral("[Files] ")) + fileNameOfPath(paths.first());
        else
            s = FillFormat(TranslateText(QStringLiteral("[Files] %d item(s)")), {QString::number(paths.size())});
        break;
    }
    default:
        s = TranslateText(QStringLiteral("[Unknown]"));
        break;
    }
    // One line whatever made the breaks.
    s = TrimBlanks(s.replace(LineBreak(), QStringLiteral(" ")));
    // The cut comes before the breaks become spaces, and each break, CR LF too, becomes one space,
    // so the summary stays within 200 units; a blank result becomes "[Empty]".
    if (s.isEmpty())
        s = TranslateText(QStringLiteral("[Empty]"));
    return s;
}

bool ClipboardIsConcealed(Clipboard &Clipboard, ClipboardOwner Owner)
{
    // Marks whose mere presence asks to be left out.
    for (const char *name : {ExcludeFromMonitoringFormatName, ViewerIgnoreFormatName}) {
        const FormatId id = Clipboard.registerFormat(QString::fromLatin1(name));
        // An id of 0 cannot be offered, so such a mark is passed over.
        if (id != 0 && Clipboard.isFormatAvailable(id))
            return true;
    }
    // Fewer than four bytes, or any value but 0 read little-endian, leave the content open to the
    // history.
    QByteArray bytes;
    // A DWORD 0 says the content may not go into a history.
    if (ReadRegisteredFormatBytes(Clipboard, Owner, QString::fromLatin1(CanIncludeInHistoryFormatName), bytes)
        && bytes.size() >= 4 && qFromLittleEndian<quint32>(bytes.constData()) == 0)
        return true;
    // The hint counts only when its text up to the first NUL, trimmed, is exactly "secret".
    if (ReadRegisteredFormatBytes(Clipboard, Owner, QString::fromLatin1(PasswordManagerHintFormatName), bytes)) {
        QByteArray value = bytes;
        const qsizetype nul = value.indexOf('\0');
        if (nul >= 0)
            value.truncate(nul);
        if (value.trimmed() == "secret")
            return true;
    }
    return false;
}

namespace {

// A put the system refused is an error with the system's reason.
void CheckPut(Clipboard &Clipboard, bool Put)
{
    if (!Put) {
        // With no reason from the system, a general message is thrown.
        const QString error = Clipboard.lastErrorText();
        throw Error(error.isEmpty() ? QStringLiteral("The clipboard refused the data.") : error);
    }
}

} // namespace

void PutClipboardBytes(Clipboard &Clipboard, FormatId Format, const QByteArray &Data)
{
    CheckPut(Clipboard, Clipboard.setData(Format, Data));
}

void PutClipboardUnicodeText(Clipboard &Clipboard, const QString &Text)
{
    CheckPut(Clipboard, Clipboard.setUnicodeText(Text));
}

void PutRegisteredFormatBytes(Clipboard &Clipboard, const QString &Name, const QByteArray &Bytes)
{
    // Empty bytes write nothing, and a name that cannot be registered is passed over without an
    // error.
    if (Bytes.isEmpty())
        return;
    const FormatId id = Clipboard.registerFormat(Name);
    if (id != 0)
        PutClipboardBytes(Clipboard, id, Bytes);
}

void PutClipboardFileList(Clipboard &Clipboard, const QStringList &Paths)
{
    if (Paths.isEmpty())
        return;
    PutClipboardBytes(Clipboard, CF_HDROP, buildDropFiles(Paths));
}

void PutClipboardImageRaw(Clipboard &Clipboard, const QByteArray &Bytes, const QString &Tag)
{
    if (Bytes.isEmpty())
        return;
    // Tags are compared without case; an unknown tag writes nothing.
    if (Tag.compare(QLatin1String("PNG"), Qt::CaseInsensitive) == 0)
        PutRegisteredFormatBytes(Clipboard, QString::fromLatin1(PngFormatName), Bytes);
    else if (Tag.compare(QLatin1String("CF_DIBV5"), Qt::CaseInsensitive) == 0)
        PutClipboardBytes(Clipboard, CF_DIBV5, Bytes);
    else if (Tag.compare(QLatin1String("CF_DIB"), Qt::CaseInsensitive) == 0)
        PutClipboardBytes(Clipboard, CF_DIB, Bytes);
}

bool WriteClipToClipboard(Clipboard &Clipboard, const QString &Text, const QString &FilesText,
                          const QByteArray &HtmlBytes, const QByteArray &RtfBytes, const QByteArray &PngBytes,
                          const QByteArray &ImageRawBytes, const QString &ImageRawFormat, ClipboardOwner Owner)
{
    bool opened = false;
    for (int attempt = 0; attempt < WriteOpenAttempts; ++attempt) {
        if (Clipboard.open(Owner)) {
            opened = true;
            break;
        }
        QThread::msleep(WriteOpenRetryMs);
    }
    // False only when the clipboard never opened; a refused put throws Error instead.
    if (!opened)
        return false;
    // Formats written before an error stay; the clipboard is closed either way.
    auto closer = qScopeGuard([&] { Clipboard.close(); });

    // Emptied first, so no form of the previous content stays beside the new ones.
    Clipboard.empty();
    if (!Text.isEmpty())
        PutClipboardUnicodeText(Clipboard, Text);
    PutRegisteredFormatBytes(Clipboard, QString::fromLatin1(HtmlFormatName), HtmlBytes);
    PutRegisteredFormatBytes(Clipboard, QString::fromLatin1(RtfFormatName), RtfBytes);
    // The file list goes back from lines into paths, one per non-blank line.
    PutClipboardFileList(Clipboard, SplitNonEmptyLines(FilesText));
    PutClipboardImageRaw(Clipboard, ImageRawBytes, ImageRawFormat);
    if (!PngBytes.isEmpty()) {
        // Its header tells a picture; the pixels wait until a program asks
        // for them, so that walking the list over large pictures stays quick.
        QBuffer buffer;
        buffer.setData(PngBytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        // Only the header is read: a PNG whose size cannot be told throws, after the other forms
        // are already put.
        if (!reader.canRead() || !reader.size().isValid())
            throw Error(QStringLiteral("The image of this clip cannot be decoded."));
        // A bitmap the system refuses leaves the clip without it; the other formats are there.
        Clipboard.setBitmapPng(PngBytes);
    }
    return true;
}
