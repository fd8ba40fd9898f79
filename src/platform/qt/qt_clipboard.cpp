#include "qt_clipboard.h"

#include "../cf_html.h"
#include "../clipboard_desktop.h"
#include "../dib.h"
#include "../dropfiles.h"

#include <QClipboard>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

namespace platform {

namespace {

const QStringList rtfMimeTypes = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                                  QStringLiteral("text/richtext")};

const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString PlainText = QStringLiteral("text/plain"); // UTF8_STRING, STRING, TEXT
const QString CompoundText = QStringLiteral("COMPOUND_TEXT");
const QString UriList = QStringLiteral("text/uri-list");

// The text types in the order they are read: the ones that say their
// encoding first (UTF-8 before the Latin-1 STRING that Qt's text/plain may
// stand for), COMPOUND_TEXT and the 8-bit types last.
const QStringList TextFormats = {Utf8Text,
                                 PlainText,
                                 QStringLiteral("text/plain;charset=utf-16"),
                                 QStringLiteral("text/plain;charset=utf-16le"),
                                 QStringLiteral("text/plain;charset=utf-16be"),
                                 CompoundText,
                                 QStringLiteral("text/plain;charset=iso-8859-1"),
                                 QStringLiteral("text/plain;charset=us-ascii")};

// Qt offers text/plain as UTF8_STRING, STRING and TEXT; readers that ask for
// the explicit UTF-8 type get it too.
void putText(QMimeData *md, const QString &text)
{
    md->setText(text);
    md->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
}

} // namespace

QtClipboard::QtClipboard(QClipboard *clipboard, ClipboardDesktop *desktop, QObject *parent)
    : QObject(parent), m_clipboard(clipboard), m_desktop(desktop)
{
    m_html = registerFormat(QString::fromLatin1(HtmlFormatName));
    m_rtf = registerFormat(QString::fromLatin1(RtfFormatName));
    m_png = registerFormat(QString::fromLatin1(PngFormatName));
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            changed();
    });
}

QtClipboard::~QtClipboard() = default;

const QMimeData *QtClipboard::current() const
{
    return m_clipboard->mimeData(QClipboard::Clipboard);
}

void QtClipboard::changed()
{
    // The content taken over is the one already read: no update, and the
    // watcher's last signature stays.
    if (m_takenOver && m_clipboard->ownsClipboard() && current() == m_takenOver)
        return;
    m_takenOver = nullptr;
    if (m_desktop && m_kept.owner != 0 && !m_kept.isEmpty() && m_desktop->vanishedOwner() == m_kept.owner) {
        takeOver();
        return;
    }
    // The owner is taken now: by the time the content has been read, a
    // program that copies and quits may be gone.
    m_read = Content();
    m_read.owner = m_desktop ? m_desktop->currentOwner() : 0;
    postUpdate();
}

void QtClipboard::takeOver()
{
    auto *md = new QMimeData;
    for (const auto &[mime, bytes] : std::as_const(m_kept.data))
        md->setData(mime, bytes);
    if (m_kept.text)
        putText(md, *m_kept.text);
    if (!m_kept.image.isNull())
        md->setImageData(m_kept.image);
    m_kept = Content();
    m_takenOver = md;
    m_clipboard->setMimeData(md, QClipboard::Clipboard);
}

void QtClipboard::keepReadContent()
{
    m_kept = m_read;
}

void QtClipboard::forgetReadContent()
{
    m_kept = Content();
}

QByteArray QtClipboard::fetch(const QMimeData *md, const QString &mime)
{
    // Asking the owner again would transfer the same bytes again.
    for (const auto &[m, bytes] : std::as_const(m_read.data))
        if (m == mime)
            return bytes;
    const QByteArray bytes = md->data(mime);
    m_read.data.append({mime, bytes});
    return bytes;
}

QString QtClipboard::textFormat(const QMimeData *md) const
{
    const QStringList offered = md->formats();
    for (const QString &wanted : TextFormats) {
        if (wanted == PlainText) {
            if (md->hasText())
                return PlainText;
            continue;
        }
        if (wanted == CompoundText && !m_desktop)
            continue;
        for (const QString &f : offered)
            if (f.compare(wanted, Qt::CaseInsensitive) == 0)
                return f;
    }
    return {};
}

std::optional<QString> QtClipboard::readText(const QMimeData *md)
{
    if (m_read.text)
        return m_read.text;
    const QString format = textFormat(md);
    const QString lower = format.toLower();
    std::optional<QString> text;
    if (format.isEmpty())
        return std::nullopt;
    if (lower == Utf8Text) {
        text = QString::fromUtf8(fetch(md, format));
    } else if (format == PlainText) {
        text = md->text();
    } else if (lower.startsWith(QStringLiteral("text/plain;charset=utf-16"))) {
        const auto encoding = lower.endsWith(QStringLiteral("le")) ? QStringConverter::Utf16LE
            : lower.endsWith(QStringLiteral("be"))                 ? QStringConverter::Utf16BE
                                                                   : QStringConverter::Utf16;
        QStringDecoder decode(encoding);
        text = QString(decode(fetch(md, format)));
    } else if (format == CompoundText) {
        text = m_desktop->compoundText(fetch(md, format));
    } else {
        text = QString::fromLatin1(fetch(md, format));
    }
    m_read.text = text;
    return text;
}

QStringList QtClipboard::localFiles(const QMimeData *md)
{
    QStringList files;
    for (QByteArray line : fetch(md, UriList).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line);
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

bool QtClipboard::isFormatAvailable(FormatId format)
{
    const QMimeData *md = current();
    if (!md)
        return false;
    switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT:
        return !textFormat(md).isEmpty();
    case CF_BITMAP:
        return md->hasImage();
    case CF_DIB:
        return md->hasFormat(QStringLiteral("image/bmp"));
    case CF_DIBV5:
        return false; // a BMP is offered as CF_DIB whatever its header
    case CF_HDROP:
        return md->hasFormat(UriList);
    default:
        break;
    }
    if (format == m_html)
        return md->hasFormat(QStringLiteral("text/html"));
    if (format == m_rtf) {
        for (const QString &t : rtfMimeTypes)
            if (md->hasFormat(t))
                return true;
        return false;
    }
    if (format == m_png)
        return md->hasFormat(QStringLiteral("image/png"));
    const QString mime = formatName(format);
    return !mime.isEmpty() && md->hasFormat(mime);
}

bool QtClipboard::open(ClipboardOwner owner)
{
    // There is no system-wide open on this desktop; only the program's own
    // users of the clipboard can contend.
    if (m_open && m_openedBy != owner)
        return false;
    m_open = true;
    m_openedBy = owner;
    return true;
}

void QtClipboard::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_openedBy = nullptr;
    if (m_pending) {
        // The program's own content: nothing of another owner to keep.
        m_kept = Content();
        m_takenOver = nullptr;
        m_clipboard->setMimeData(m_pending.release(), QClipboard::Clipboard);
    }
}

bool QtClipboard::empty()
{
    if (!m_open) {
        return fail(QStringLiteral("The clipboard is not open."));
    }
    m_pending = std::make_unique<QMimeData>();
    return true;
}

std::optional<QByteArray> QtClipboard::data(FormatId format)
{
    if (!m_open)
        return std::nullopt;
    const QMimeData *md = current();
    if (!md || !isFormatAvailable(format))
        return std::nullopt;

    QByteArray bytes;
    switch (format) {
    case CF_UNICODETEXT:
        bytes = utf16WithNul(readText(md).value_or(QString()));
        break;
    case CF_TEXT:
        bytes = unicodeToAnsi(readText(md).value_or(QString()));
        bytes.append('\0');
        break;
    case CF_DIB:
        bytes = bmpFileToDib(fetch(md, QStringLiteral("image/bmp")));
        break;
    case CF_HDROP: {
        const QStringList files = localFiles(md);
        if (!files.isEmpty())
            bytes = buildDropFiles(files);
        break;
    }
    default:
        if (format == m_html) {
            bytes = buildCfHtml(htmlPayloadToUtf8(fetch(md, QStringLiteral("text/html"))));
        } else if (format == m_rtf) {
            for (const QString &t : rtfMimeTypes) {
                if (md->hasFormat(t)) {
                    bytes = fetch(md, t);
                    break;
                }
            }
        } else if (format == m_png) {
            bytes = fetch(md, QStringLiteral("image/png"));
        } else {
            bytes = fetch(md, formatName(format));
        }
        break;
    }
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool QtClipboard::setData(FormatId format, const QByteArray &bytes)
{
    if (!m_open || !m_pending) {
        return fail(QStringLiteral("The clipboard is not open."));
    }
    QMimeData *md = m_pending.get();
    switch (format) {
    case CF_UNICODETEXT:
        putText(md, utf16UpToNul(bytes));
        return true;
    case CF_TEXT: {
        if (md->hasText())
            return true;
        QByteArray ansi = bytes;
        const qsizetype nul = ansi.indexOf('\0');
        if (nul >= 0)
            ansi.truncate(nul);
        putText(md, ansiToUnicode(ansi));
        return true;
    }
    case CF_DIB:
    case CF_DIBV5: {
        const QByteArray bmp = dibToBmpFile(bytes);
        if (bmp.isEmpty()) {
            return fail(QStringLiteral("The bitmap data is not valid."));
        }
        md->setData(QStringLiteral("image/bmp"), bmp);
        return true;
    }
    case CF_HDROP: {
        QList<QUrl> urls;
        QByteArray gnome = "copy";
        for (const QString &path : parseDropFiles(bytes)) {
            const QUrl url = QUrl::fromLocalFile(path);
            urls.append(url);
            gnome += '\n' + url.toEncoded();
        }
        md->setUrls(urls);
        md->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
        return true;
    }
    default:
        break;
    }
    if (format == m_html) {
        const QByteArray markup = cfHtmlMarkup(bytes);
        md->setData(QStringLiteral("text/html"), markup.isEmpty() ? htmlPayloadToUtf8(bytes) : markup);
        return true;
    }
    if (format == m_rtf) {
        md->setData(QStringLiteral("text/rtf"), bytes);
        md->setData(QStringLiteral("application/rtf"), bytes);
        return true;
    }
    if (format == m_png) {
        md->setData(QStringLiteral("image/png"), bytes);
        return true;
    }
    const QString mime = formatName(format);
    if (mime.isEmpty()) {
        return fail(QStringLiteral("The clipboard format is not registered."));
    }
    md->setData(mime, bytes);
    return true;
}

QImage QtClipboard::bitmap()
{
    if (!m_open)
        return {};
    const QMimeData *md = current();
    if (!md || !md->hasImage())
        return {};
    if (m_read.image.isNull())
        m_read.image = qvariant_cast<QImage>(md->imageData());
    return m_read.image;
}

bool QtClipboard::setBitmap(const QImage &image)
{
    if (!m_open || !m_pending || image.isNull()) {
        return fail(QStringLiteral("The bitmap cannot be put on the clipboard."));
    }
    m_pending->setImageData(image);
    return true;
}

} // namespace platform
