#pragma once

// The system clipboard as the program sees it: numbered formats, an open/close
// session with an owner, whole allocations read as bytes, and change
// notifications posted to listener objects through the event loop.
//
// Format ids and their meaning follow the Windows clipboard, so that stored
// bytes and the code that reads them are the same on every desktop.

#include <QByteArray>
#include <QEvent>
#include <QImage>
#include <QString>

#include <QHash>
#include <QList>
#include <QPointer>

#include <optional>

class QObject;

namespace platform {

using FormatId = quint32;

// The standard formats the program reads and writes.
inline constexpr FormatId CF_TEXT = 1;
inline constexpr FormatId CF_BITMAP = 2;
inline constexpr FormatId CF_DIB = 8;
inline constexpr FormatId CF_UNICODETEXT = 13;
inline constexpr FormatId CF_HDROP = 15;
inline constexpr FormatId CF_DIBV5 = 17;

// Registered formats are numbered from here on, as on Windows.
inline constexpr FormatId FirstRegisteredFormat = 0xC000;

// Names of the registered formats the program knows.
inline constexpr const char *HtmlFormatName = "HTML Format";
inline constexpr const char *RtfFormatName = "Rich Text Format";
inline constexpr const char *PngFormatName = "PNG";
// Marks put on the clipboard by programs that do not want their content kept
// in a history (password managers and the like).
inline constexpr const char *ExcludeFromMonitoringFormatName =
    "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const char *CanIncludeInHistoryFormatName = "CanIncludeInClipboardHistory";
inline constexpr const char *ViewerIgnoreFormatName = "Clipboard Viewer Ignore";
inline constexpr const char *PasswordManagerHintFormatName = "x-kde-passwordManagerHint";

// Posted to every listener after each change of the clipboard's content,
// whoever made it (the counterpart of WM_CLIPBOARDUPDATE).
inline constexpr QEvent::Type ClipboardUpdateEvent = QEvent::Type(QEvent::User + 0x031D);

// Posted to every listener when another program's copy was not read because
// one of its forms is larger than the program takes: nothing of it is kept.
inline constexpr QEvent::Type ClipboardTooLargeEvent = QEvent::Type(QEvent::User + 0x031E);

class ClipboardTooLarge : public QEvent {
public:
    ClipboardTooLarge(const QString &form, qint64 size) : QEvent(ClipboardTooLargeEvent), form(form), size(size) {}
    // The form as the other program named it ("UTF8_STRING", "image/png"),
    // and its size in bytes, as far as it was told or read.
    QString form;
    qint64 size;
};

// Who opens the clipboard: one of the program's message windows, or nobody.
using ClipboardOwner = const QObject *;

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // True when the format can be read now.
    virtual bool isFormatAvailable(FormatId format) = 0;

    // The id of a named format, registering it on first use; 0 when the name
    // cannot be registered.
    virtual FormatId registerFormat(const QString &name) = 0;

    // Opens the clipboard for this owner. False when another owner holds it
    // open; the caller retries as it sees fit. Every successful open must be
    // paired with close().
    virtual bool open(ClipboardOwner owner) = 0;
    virtual void close() = 0;

    // Empties the clipboard and makes the opener its owner. Needs an open clipboard.
    virtual bool empty() = 0;

    // The whole allocation that holds a format (its size may exceed the data).
    // No value when the format is missing or the clipboard is not open.
    virtual std::optional<QByteArray> data(FormatId format) = 0;

    // The CF_UNICODETEXT text as a string, up to its first NUL, without the
    // detour through bytes (a large text is not copied twice); no value
    // when there is none. Needs an open clipboard.
    virtual std::optional<QString> unicodeText();

    // Puts a string as CF_UNICODETEXT (up to its first NUL), as setData
    // would with its UTF-16 bytes and a NUL, but without that detour.
    virtual bool setUnicodeText(const QString &text);

    // Puts bytes on the clipboard in a format. False when the system refused
    // them; lastErrorText() then says why. Needs an open clipboard that the
    // caller emptied.
    virtual bool setData(FormatId format, const QByteArray &bytes) = 0;

    // The bitmap the system offers for CF_BITMAP, synthesised from a DIB when
    // only that is there. A null image when there is none.
    virtual QImage bitmap() = 0;

    // Puts a bitmap on the clipboard as CF_BITMAP.
    virtual bool setBitmap(const QImage &image) = 0;

    // The same for a bitmap given as the bytes of a PNG file. A backend may
    // keep the bytes and decode them only when another program asks for a
    // picture; this one decodes them at once. False for bytes that are not a
    // picture, or when the system refused it.
    virtual bool setBitmapPng(const QByteArray &png);

    // Puts a text on the primary selection, the one that X11 programs paste
    // with the middle button or Shift+Insert; the clipboard is left as it
    // is, and the watching of it sees nothing. False where the desktop has
    // no primary selection.
    virtual bool setPrimarySelectionText(const QString &text)
    {
        Q_UNUSED(text);
        return false;
    }

    // While added, every change of the clipboard posts a ClipboardUpdateEvent
    // to the listener. Adding twice registers once.
    virtual void addFormatListener(QObject *listener) = 0;
    virtual void removeFormatListener(QObject *listener) = 0;

    // The system's text for the last failure of setData or setBitmap.
    virtual QString lastErrorText() const = 0;

    // Who put the current content there: the owner the program wrote it
    // with, or nullptr when it is another program's (also one the program
    // took over when its owner went).
    virtual ClipboardOwner contentOwner() = 0;

    // What was read of another program's content is kept while anybody
    // listens: when its owner goes away without another program taking the
    // clipboard, the program takes the clipboard over with it, in every
    // format read, as its own write that posts no update. (The owner may go
    // before the reader has even looked at the content.) keepReadContent()
    // says that the current content is to be kept; forgetReadContent() that
    // it is not, and nothing of it will be taken over. Where the clipboard
    // outlives its owner by itself there is nothing to do.
    virtual void keepReadContent() {}
    virtual void forgetReadContent() {}
};

// Converts text in the system's 8-bit code page (CF_TEXT) to Unicode and back.
QString ansiToUnicode(const QByteArray &bytes);
QByteArray unicodeToAnsi(const QString &text);

// CF_UNICODETEXT bytes: UTF-16 closed by a NUL unit. Reading stops at the
// first NUL unit (or the end of the bytes).
QByteArray utf16WithNul(const QString &text);
QString utf16UpToNul(const QByteArray &bytes);

// What every backend shares: the table of registered format names (matched
// without regard to case, numbered from FirstRegisteredFormat), the
// listeners, and the last error.
class ClipboardBase : public Clipboard {
public:
    FormatId registerFormat(const QString &name) override;
    void addFormatListener(QObject *listener) override;
    void removeFormatListener(QObject *listener) override;
    QString lastErrorText() const override { return m_lastError; }

    int listenerCount() const;

protected:
    // The name a registered format was registered with; empty when unknown.
    QString formatName(FormatId format) const { return m_names.value(format); }
    // Posts a ClipboardUpdateEvent to every listener.
    void postUpdate();
    // Sends it at once, from a call the event loop made: each listener
    // handles it while the content it is about is the clipboard's.
    void sendUpdate();
    // Posts a ClipboardTooLarge to every listener.
    void postTooLarge(const QString &form, qint64 size);
    bool fail(const QString &error)
    {
        m_lastError = error;
        return false;
    }

private:
    QHash<QString, FormatId> m_registered;
    QHash<FormatId, QString> m_names;
    FormatId m_nextFormat = FirstRegisteredFormat;
    QList<QPointer<QObject>> m_listeners;
    QString m_lastError;
};

} // namespace platform
