#pragma once

// The desktop's clipboard: written through QClipboard (the toolkit serves
// what the program puts there, in pieces when large), or through the
// desktop's own reader where it serves the program's content itself (on
// Wayland), read as whole snapshots. With a ClipboardDesktop, another program's content is read by
// the desktop's own reader, asynchronously and from one owner only, and an
// update is posted once it has been read whole; while anybody listens, the
// desktop takes a content over when its owner goes away, unless
// forgetReadContent() said otherwise. Without one (no X11), each change is
// read at once through the toolkit.
//
// The program's format ids map onto targets as follows:
//   CF_UNICODETEXT, CF_TEXT   the best text target (clipboard_targets.h)
//   "HTML Format"             text/html, wrapped in the CF_HTML header on read
//   "Rich Text Format"        text/rtf, application/rtf, text/richtext
//   "PNG"                     image/png
//   CF_DIB, CF_DIBV5          image/bmp (a BMP file is a file header before a DIB)
//   CF_BITMAP                 any image the toolkit decodes
//   CF_HDROP                  text/uri-list with file:// URLs (also written as
//                             x-special/gnome-copied-files)
// Any other registered name is the target of the same name.

#include "../clipboard.h"
#include "../clipboard_desktop.h"

#include <QObject>

#include <functional>
#include <memory>

class QClipboard;
class QMimeData;

namespace platform {

class QtClipboard : public QObject, public ClipboardBase {
    Q_OBJECT
public:
    // desktop may be null: the toolkit then reads, no content is taken
    // over, and COMPOUND_TEXT is not read.
    explicit QtClipboard(QClipboard *clipboard, ClipboardDesktop *desktop = nullptr, QObject *parent = nullptr);
    ~QtClipboard() override;

    bool isFormatAvailable(FormatId format) override;
    bool open(ClipboardOwner owner) override;
    void close() override;
    bool empty() override;
    std::optional<QByteArray> data(FormatId format) override;
    std::optional<QString> unicodeText() override;
    bool setData(FormatId format, const QByteArray &bytes) override;
    QImage bitmap() override;
    bool setUnicodeText(const QString &text) override;
    bool setBitmap(const QImage &image) override;
    bool setBitmapPng(const QByteArray &png) override;
    // Through the toolkit, where it supports the selection (X11).
    bool setPrimarySelectionText(const QString &text) override;
    ClipboardOwner contentOwner() override;
    void forgetReadContent() override;
    void addFormatListener(QObject *listener) override;
    void removeFormatListener(QObject *listener) override;

private:
    // One content as read, with what was decoded of it.
    struct Content {
        Content() = default;
        explicit Content(ClipboardSnapshot s) : snapshot(std::move(s)) {}
        ClipboardSnapshot snapshot;
        bool textDecoded = false;
        std::optional<QString> text;
        bool imageDecoded = false;
        QImage image;
        bool isEmpty() const { return snapshot.targets.isEmpty(); }
    };

    // The toolkit's view of a content, read whole, with Qt's decoded
    // text/plain standing for UTF8_STRING (the program's own content gives
    // the UTF-8 it already holds).
    static ClipboardSnapshot snapshotOf(const QMimeData *md, bool own = false);
    void toolkitChanged();
    // Makes the content the current one and has every listener handle it.
    void setCurrent(Content content);
    // Runs step from the event loop, after what is queued before it.
    void later(std::function<void()> step);
    void learnOwnWindow();
    const QByteArray *bytesOf(const QString &target) const;
    const std::optional<QString> &text();

    QClipboard *m_clipboard;
    ClipboardDesktop *m_desktop;
    FormatId m_html = 0;
    FormatId m_rtf = 0;
    FormatId m_png = 0;

    bool m_open = false;
    ClipboardOwner m_openedBy = nullptr;
    std::unique_ptr<QMimeData> m_pending;

    Content m_current;
    // The program gave the clipboard up; the desktop's report of it is not
    // another change.
    bool m_emptiedByProgram = false;
    // The window the toolkit owns the clipboard with.
    quint64 m_ownWindow = 0;
    // Who wrote the program's last content; null once another's came.
    ClipboardOwner m_writer = nullptr;
};

} // namespace platform
