#include "qt_clipboard.h"

#include "../cf_html.h"
#include "../clipboard_targets.h"
#include "../dib.h"
#include "../dropfiles.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <optional>

namespace platform {

namespace {

const QString PngMime = QStringLiteral("image/png");
const QString Utf8Mime = QStringLiteral("text/plain;charset=utf-8");
const QString QtImageMime = QStringLiteral("application/x-qt-image");

// The program's own content on its way to the toolkit. A picture given as
// PNG stays those bytes: a program that asks for image/png gets them as they
// are, and the pixels are decoded only for one that asks for another image
// type, not each time the user merely selects an image clip.
class PendingMimeData : public QMimeData {
public:
    void setPng(const QByteArray &png)
    {
        m_png = png;
        m_decoded.reset();
    }

    QStringList formats() const override
    {
        QStringList f = QMimeData::formats();
        if (!m_png.isEmpty()) {
            f.removeAll(PngMime);
            f.removeAll(QtImageMime);
            f << PngMime << QtImageMime;
        }
        return f;
    }

    bool hasFormat(const QString &mime) const override
    {
        return (!m_png.isEmpty() && (mime == PngMime || mime == QtImageMime)) || QMimeData::hasFormat(mime);
    }

protected:
    QVariant retrieveData(const QString &mime, QMetaType type) const override
    {
        if (!m_png.isEmpty() && (mime == PngMime || mime == QtImageMime)) {
            if (mime == PngMime || type.id() == QMetaType::QByteArray)
                return m_png;
            if (!m_decoded)
                m_decoded = QImage::fromData(m_png, "PNG");
            return *m_decoded;
        }
        return QMimeData::retrieveData(mime, type);
    }

private:
    QByteArray m_png;
    mutable std::optional<QImage> m_decoded;
};

const QString Utf8String = QStringLiteral("UTF8_STRING");
// Above this, the bytes of a decoded text are dropped.
constexpr qsizetype LargeTextBytes = 1024 * 1024;
const QString Html = QStringLiteral("text/html");
const QString Png = QStringLiteral("image/png");
const QString Bmp = QStringLiteral("image/bmp");
const QString UriList = QStringLiteral("text/uri-list");
const QStringList RtfTargets = {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                                QStringLiteral("text/richtext")};

// Qt offers text/plain as UTF8_STRING, STRING and TEXT; readers that ask for
// the explicit UTF-8 type get it too.
void putText(QMimeData *md, const QString &text)
{
    md->setText(text);
    md->setData(Utf8Mime, text.toUtf8());
}

// The program's own content as the desktop serves it, when it serves it
// itself: every form the content has, the text in every text target, and a
// picture given as pixels encoded as PNG only when a program asks for it.
QList<OfferedTarget> offersOf(const QMimeData *md)
{
    QList<OfferedTarget> out;
    const QStringList formats = md->formats();
    for (const QString &f : formats) {
        if (f == QStringLiteral("text/plain")) {
            out += textOffers(md->hasFormat(Utf8Mime) ? md->data(Utf8Mime) : md->text().toUtf8());
        } else if (f == QtImageMime) {
            if (!formats.contains(PngMime) && md->hasImage())
                out.append({PngMime, PngMime, [image = qvariant_cast<QImage>(md->imageData())] {
                                QByteArray png;
                                QBuffer buffer(&png);
                                image.save(&buffer, "PNG");
                                return png;
                            }});
        } else if (f != Utf8Mime) {
            out.append({f, f, [bytes = md->data(f)] { return bytes; }});
        }
    }
    return out;
}

} // namespace

QtClipboard::QtClipboard(QClipboard *clipboard, ClipboardDesktop *desktop, QObject *parent)
    : QObject(parent), m_clipboard(clipboard), m_desktop(desktop)
{
    m_html = registerFormat(QString::fromLatin1(HtmlFormatName));
    m_rtf = registerFormat(QString::fromLatin1(RtfFormatName));
    m_png = registerFormat(QString::fromLatin1(PngFormatName));
    if (m_desktop) {
        // Every report is handled in its turn through the event loop, so
        // that each update is read while its own content is the current one,
        // and a report that an owner went comes after its content was seen.
        ClipboardDesktop::Events events;
        events.contentRead = [this](const ClipboardSnapshot &s) {
            // Moved on, so that no copy keeps a large content alive after
            // the content itself has dropped what it no longer needs.
            later([this, snapshot = ClipboardSnapshot(s)]() mutable {
                m_writer = nullptr;
                setCurrent(Content{std::move(snapshot)});
            });
        };
        // A change given up is not one the program saw: nothing is posted
        // and nothing of it can be read.
        events.readGivenUp = [this] { later([this] { m_current = Content(); }); };
        events.tooLarge = [this](const QString &target, qint64 size) {
            later([this, target, size] {
                m_current = Content();
                postTooLarge(target, size);
            });
        };
        events.emptied = [this] {
            later([this] {
                // The program's own emptying was reported when it was made.
                if (m_emptiedByProgram) {
                    m_emptiedByProgram = false;
                    return;
                }
                setCurrent(Content());
            });
        };
        // Only when nothing was taken over: the clipboard is empty.
        events.ownerVanished = [this](quint64) { later([this] { setCurrent(Content()); }); };
        m_desktop->watch(events);
    }
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            toolkitChanged();
    });
}

QtClipboard::~QtClipboard() = default;

ClipboardSnapshot QtClipboard::snapshotOf(const QMimeData *md, bool own)
{
    ClipboardSnapshot s;
    if (!md)
        return s;
    for (const QString &f : md->formats())
        s.targets.append(f == QStringLiteral("text/plain") ? Utf8String : f);
    for (const QString &t : targetsToRead(s.targets)) {
        // The program's own text is there as UTF-8 already.
        const QByteArray bytes = t != Utf8String                ? md->data(t)
            : own && md->hasFormat(Utf8Mime) ? md->data(Utf8Mime)
                                             : md->text().toUtf8();
        s.items.append({t, t, bytes});
    }
    return s;
}

void QtClipboard::toolkitChanged()
{
    // With the desktop's reader, other programs' changes come from it, and
    // the program's own writes are posted when they are made.
    if (m_desktop)
        return;
    m_current = Content{snapshotOf(m_clipboard->mimeData(QClipboard::Clipboard))};
    postUpdate();
}

ClipboardOwner QtClipboard::contentOwner()
{
    if (!m_writer)
        return nullptr;
    // Asked of the desktop: the toolkit learns late that another program
    // has taken the clipboard.
    const bool ours = m_desktop ? m_ownWindow != 0 && m_desktop->currentOwner() == m_ownWindow
                                : m_clipboard->ownsClipboard();
    return ours ? m_writer : nullptr;
}

void QtClipboard::setCurrent(Content content)
{
    m_current = std::move(content);
    sendUpdate();
}

void QtClipboard::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void QtClipboard::learnOwnWindow()
{
    // Right after a write the owner is the toolkit's clipboard window.
    if (m_desktop && m_clipboard->ownsClipboard())
        m_ownWindow = m_desktop->currentOwner();
}

void QtClipboard::forgetReadContent()
{
    if (m_desktop && m_current.snapshot.reading != 0)
        m_desktop->forgetContent(m_current.snapshot.reading);
}

void QtClipboard::addFormatListener(QObject *listener)
{
    ClipboardBase::addFormatListener(listener);
    // Taken over only while somebody records what is copied.
    if (m_desktop)
        m_desktop->setTakeOver(listenerCount() > 0);
}

void QtClipboard::removeFormatListener(QObject *listener)
{
    ClipboardBase::removeFormatListener(listener);
    if (m_desktop)
        m_desktop->setTakeOver(listenerCount() > 0);
}

const QByteArray *QtClipboard::bytesOf(const QString &target) const
{
    const ClipboardSnapshot::Item *i = m_current.snapshot.item(target);
    return i ? &i->bytes : nullptr;
}

const std::optional<QString> &QtClipboard::text()
{
    if (!m_current.textDecoded) {
        m_current.textDecoded = true;
        QStringList read;
        for (const ClipboardSnapshot::Item &i : std::as_const(m_current.snapshot.items))
            read.append(i.target);
        const QString target = bestTextTarget(read);
        for (ClipboardSnapshot::Item &i : m_current.snapshot.items) {
            if (i.target != target)
                continue;
            m_current.text = decodeText(i.target, i.type, i.bytes, [this](const QByteArray &b) {
                return m_desktop ? m_desktop->compoundText(b) : std::nullopt;
            });
            // A large text is not kept twice: once decoded, the text is what
            // is read and taken over.
            if (m_current.text && i.bytes.size() > LargeTextBytes)
                i.bytes = QByteArray();
            break;
        }
    }
    return m_current.text;
}

bool QtClipboard::isFormatAvailable(FormatId format)
{
    switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT:
        return text().has_value();
    case CF_BITMAP:
        return !bitmap().isNull();
    case CF_DIB:
        return bytesOf(Bmp) != nullptr;
    case CF_DIBV5:
        return false; // a BMP is offered as CF_DIB whatever its header
    case CF_HDROP:
        return bytesOf(UriList) != nullptr;
    default:
        break;
    }
    if (format == m_html)
        return bytesOf(Html) != nullptr;
    if (format == m_rtf) {
        for (const QString &t : RtfTargets)
            if (bytesOf(t))
                return true;
        return false;
    }
    if (format == m_png)
        return bytesOf(Png) != nullptr;
    // Marks are there by being offered; what they say is read when asked.
    const QString name = formatName(format);
    return !name.isEmpty() && !findTarget(m_current.snapshot.targets, name).isEmpty();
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
    const ClipboardOwner writer = m_openedBy;
    m_open = false;
    m_openedBy = nullptr;
    if (!m_pending)
        return;
    m_writer = writer;
    QMimeData *md = m_pending.release();
    Content own{snapshotOf(md, true)};
    const bool served = m_desktop && m_desktop->servesOwnContent();
    if (md->formats().isEmpty()) {
        // Emptied: the clipboard is given up, so that nothing can be pasted.
        delete md;
        m_emptiedByProgram = m_desktop != nullptr;
        if (served)
            m_desktop->serve({});
        else
            m_clipboard->clear(QClipboard::Clipboard);
    } else if (served) {
        m_ownWindow = m_desktop->serve(offersOf(md));
        delete md;
    } else {
        m_clipboard->setMimeData(md, QClipboard::Clipboard);
        learnOwnWindow();
    }
    if (m_desktop)
        later([this, own = std::move(own)]() mutable { setCurrent(std::move(own)); });
}

bool QtClipboard::empty()
{
    if (!m_open)
        return fail(QStringLiteral("The clipboard is not open."));
    m_pending = std::make_unique<PendingMimeData>();
    return true;
}

std::optional<QString> QtClipboard::unicodeText()
{
    if (!m_open || !text())
        return std::nullopt;
    const QString &t = *text();
    const qsizetype nul = t.indexOf(QChar(0));
    return nul < 0 ? t : t.left(nul);
}

std::optional<QByteArray> QtClipboard::data(FormatId format)
{
    if (!m_open || !isFormatAvailable(format))
        return std::nullopt;

    QByteArray bytes;
    switch (format) {
    case CF_UNICODETEXT:
        bytes = utf16WithNul(text().value_or(QString()));
        break;
    case CF_TEXT:
        bytes = unicodeToAnsi(text().value_or(QString()));
        bytes.append('\0');
        break;
    case CF_DIB:
        bytes = bmpFileToDib(*bytesOf(Bmp));
        break;
    case CF_HDROP: {
        const QStringList files = localFilesOfUriList(*bytesOf(UriList));
        if (!files.isEmpty())
            bytes = buildDropFiles(files);
        break;
    }
    default:
        if (format == m_html) {
            bytes = buildCfHtml(htmlPayloadToUtf8(*bytesOf(Html)));
        } else if (format == m_rtf) {
            for (const QString &t : RtfTargets) {
                if (const QByteArray *b = bytesOf(t)) {
                    bytes = *b;
                    break;
                }
            }
        } else if (format == m_png) {
            bytes = *bytesOf(Png);
        } else if (const ClipboardSnapshot::Item *i = m_current.snapshot.item(formatName(format))) {
            bytes = i->bytes;
        }
        break;
    }
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool QtClipboard::setData(FormatId format, const QByteArray &bytes)
{
    if (!m_open || !m_pending)
        return fail(QStringLiteral("The clipboard is not open."));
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
        if (bmp.isEmpty())
            return fail(QStringLiteral("The bitmap data is not valid."));
        md->setData(Bmp, bmp);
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
        md->setData(Html, markup.isEmpty() ? htmlPayloadToUtf8(bytes) : markup);
        return true;
    }
    if (format == m_rtf) {
        md->setData(QStringLiteral("text/rtf"), bytes);
        md->setData(QStringLiteral("application/rtf"), bytes);
        return true;
    }
    if (format == m_png) {
        md->setData(Png, bytes);
        return true;
    }
    const QString mime = formatName(format);
    if (mime.isEmpty())
        return fail(QStringLiteral("The clipboard format is not registered."));
    md->setData(mime, bytes);
    return true;
}

QImage QtClipboard::bitmap()
{
    if (!m_current.imageDecoded) {
        m_current.imageDecoded = true;
        for (const ClipboardSnapshot::Item &i : std::as_const(m_current.snapshot.items)) {
            if (!i.target.startsWith(QStringLiteral("image/"), Qt::CaseInsensitive))
                continue;
            m_current.image = QImage::fromData(i.bytes);
            if (!m_current.image.isNull())
                break;
        }
    }
    return m_current.image;
}

bool QtClipboard::setBitmap(const QImage &image)
{
    if (!m_open || !m_pending || image.isNull())
        return fail(QStringLiteral("The bitmap cannot be put on the clipboard."));
    m_pending->setImageData(image);
    return true;
}

bool QtClipboard::setUnicodeText(const QString &text)
{
    if (!m_open || !m_pending)
        return fail(QStringLiteral("The clipboard is not open."));
    const qsizetype nul = text.indexOf(QChar(0));
    putText(m_pending.get(), nul < 0 ? text : text.left(nul));
    return true;
}

bool QtClipboard::setBitmapPng(const QByteArray &png)
{
    if (!m_open || !m_pending || png.isEmpty())
        return fail(QStringLiteral("The bitmap cannot be put on the clipboard."));
    static_cast<PendingMimeData *>(m_pending.get())->setPng(png);
    return true;
}

bool QtClipboard::setPrimarySelectionText(const QString &text)
{
    if (!m_clipboard->supportsSelection())
        return false;
    auto *md = new QMimeData;
    md->setText(text);
    m_clipboard->setMimeData(md, QClipboard::Selection);
    return true;
}

} // namespace platform
