#pragma once

// The desktop's clipboard through QClipboard, with the program's format ids
// mapped onto MIME types:
//   CF_UNICODETEXT, CF_TEXT   text/plain;charset=utf-8, text/plain (UTF8_STRING,
//                             STRING, TEXT on X11), text/plain;charset=utf-16
//                             and its byte orders, COMPOUND_TEXT, the Latin-1
//                             and ASCII text/plain types; read in that order
//   "HTML Format"             text/html, wrapped in the CF_HTML header on read
//   "Rich Text Format"        text/rtf, application/rtf, text/richtext
//   "PNG"                     image/png
//   CF_DIB, CF_DIBV5          image/bmp (a BMP file is a file header before a DIB)
//   CF_BITMAP                 any image Qt can decode
//   CF_HDROP                  text/uri-list with file:// URLs (also written as
//                             x-special/gnome-copied-files)
// Any other registered name is the MIME type of the same name.
//
// Each format is fetched from its owner once per content. With a desktop
// that tells why an owner went, a content kept with keepReadContent() is
// taken over when its owner goes away.

#include "../clipboard.h"

#include <QObject>

#include <memory>

class QClipboard;
class QMimeData;

namespace platform {

class ClipboardDesktop;

class QtClipboard : public QObject, public ClipboardBase {
    Q_OBJECT
public:
    // desktop may be null: no takeover, and COMPOUND_TEXT is not read.
    explicit QtClipboard(QClipboard *clipboard, ClipboardDesktop *desktop = nullptr, QObject *parent = nullptr);
    ~QtClipboard() override;

    bool isFormatAvailable(FormatId format) override;
    bool open(ClipboardOwner owner) override;
    void close() override;
    bool empty() override;
    std::optional<QByteArray> data(FormatId format) override;
    bool setData(FormatId format, const QByteArray &bytes) override;
    QImage bitmap() override;
    bool setBitmap(const QImage &image) override;
    void keepReadContent() override;
    void forgetReadContent() override;

private:
    // What was fetched of one content, in the order fetched, and the owner
    // it came from.
    struct Content {
        std::optional<QString> text;
        QList<QPair<QString, QByteArray>> data;
        QImage image;
        quint64 owner = 0;
        bool isEmpty() const { return !text && data.isEmpty() && image.isNull(); }
    };

    const QMimeData *current() const;
    void changed();
    void takeOver();
    QByteArray fetch(const QMimeData *md, const QString &mime);
    // The first of the text types the content offers, as a MIME name.
    QString textFormat(const QMimeData *md) const;
    std::optional<QString> readText(const QMimeData *md);
    QStringList localFiles(const QMimeData *md);

    QClipboard *m_clipboard;
    ClipboardDesktop *m_desktop;
    FormatId m_html = 0;
    FormatId m_rtf = 0;
    FormatId m_png = 0;

    bool m_open = false;
    ClipboardOwner m_openedBy = nullptr;
    std::unique_ptr<QMimeData> m_pending;

    Content m_read;
    Content m_kept;
    // The content the program took over; its own change posts no update.
    const QMimeData *m_takenOver = nullptr;
};

} // namespace platform
