/*
 * Converts text between QString and the byte forms that clipboard formats hold. It also keeps the
 * shared state of ClipboardBase: the registered format names and the objects told when the
 * clipboard changes. Listeners are held through QPointer, so a deleted one is dropped instead of
 * being sent an event. postUpdate and postTooLarge queue their events, while sendUpdate delivers
 * at once.
 */
#include "clipboard.h"

#include <QImage>

#include <QCoreApplication>

namespace platform {

// The 8-bit code page of this desktop is the locale's; on current Linux
// systems that is UTF-8.
QString ansiToUnicode(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

QByteArray unicodeToAnsi(const QString &text)
{
    return text.toLocal8Bit();
}

QByteArray utf16WithNul(const QString &text)
{
    QByteArray out;
    out.reserve((text.size() + 1) * 2);
    // utf16() gives the string's 16-bit units in host byte order; two zero bytes then end the text
    // as one UTF-16 NUL, so "ab" gives 6 bytes.
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    out.append(2, '\0');
    return out;
}

QString utf16UpToNul(const QByteArray &bytes)
{
    // An odd trailing byte is ignored, and the text stops at the first zero unit, or at the end
    // when there is none.
    const qsizetype units = bytes.size() / 2;
    const char16_t *p = reinterpret_cast<const char16_t *>(bytes.constData());
    qsizetype n = 0;
    while (n < units && p[n] != 0)
        ++n;
    return QString(reinterpret_cast<const QChar *>(p), n);
}

FormatId ClipboardBase::registerFormat(const QString &name)
{
    // An empty name gets 0 and is not registered.
    if (name.isEmpty())
        return 0;
    // Names are matched case-folded, so "HTML Format" and "html format" share one id; m_names
    // keeps the spelling registered first.
    const QString key = name.toCaseFolded();
    auto it = m_registered.constFind(key);
    if (it != m_registered.constEnd())
        return *it;
    const FormatId id = m_nextFormat++;
    m_registered.insert(key, id);
    m_names.insert(id, name);
    return id;
}

void ClipboardBase::addFormatListener(QObject *listener)
{
    for (const auto &l : std::as_const(m_listeners))
        if (l == listener)
            return;
    m_listeners.append(listener);
}

void ClipboardBase::removeFormatListener(QObject *listener)
{
    // Also drops entries whose object has been deleted.
    m_listeners.removeIf([listener](const QPointer<QObject> &l) { return l.isNull() || l == listener; });
}

int ClipboardBase::listenerCount() const
{
    int n = 0;
    for (const auto &l : m_listeners)
        if (!l.isNull())
            ++n;
    return n;
}

bool Clipboard::setUnicodeText(const QString &text)
{
    return setData(CF_UNICODETEXT, utf16WithNul(text));
}

bool Clipboard::setBitmapPng(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    return !image.isNull() && setBitmap(image);
}

std::optional<QString> Clipboard::unicodeText()
{
    if (const std::optional<QByteArray> bytes = data(CF_UNICODETEXT))
        return utf16UpToNul(*bytes);
    return std::nullopt;
}

void ClipboardBase::postUpdate()
{
    m_listeners.removeIf([](const QPointer<QObject> &l) { return l.isNull(); });
    // postEvent takes ownership of each event, so every listener gets a new one of its own.
    for (const auto &l : std::as_const(m_listeners))
        QCoreApplication::postEvent(l.data(), new QEvent(ClipboardUpdateEvent));
}

void ClipboardBase::postTooLarge(const QString &form, qint64 size)
{
    m_listeners.removeIf([](const QPointer<QObject> &l) { return l.isNull(); });
    for (const auto &l : std::as_const(m_listeners))
        QCoreApplication::postEvent(l.data(), new ClipboardTooLarge(form, size));
}

void ClipboardBase::sendUpdate()
{
    m_listeners.removeIf([](const QPointer<QObject> &l) { return l.isNull(); });
    // A copy: a listener may add or remove listeners while it handles this.
    const QList<QPointer<QObject>> listeners = m_listeners;
    for (const auto &l : listeners) {
        // A listener deleted by an earlier one during this loop shows up as null and is skipped.
        if (!l)
            continue;
        // sendEvent returns only after the listener has handled the event and does not take
        // ownership, so the event can live on the stack.
        QEvent update(ClipboardUpdateEvent);
        QCoreApplication::sendEvent(l.data(), &update);
    }
}

} // namespace platform
