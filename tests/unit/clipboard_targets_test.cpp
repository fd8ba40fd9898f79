// What the program offers in place of a program that went away with its
// copy: every form it read, and its text in the forms text readers ask for.

#include "platform/clipboard_targets.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QStringEncoder>

using namespace platform;

namespace {

// Gathers what offersForTakeover offers into a map from target to its type and bytes; a target
// offered twice fails the test, since inserting it into the map would keep only one entry and hide
// the repeat. With no compound reader given, the function passed on is empty.
QMap<QString, std::pair<QString, QByteArray>> offered(const ClipboardSnapshot &content,
                                                       const std::function<std::optional<QString>(const QByteArray &)> &compound = {})
{
    QMap<QString, std::pair<QString, QByteArray>> out;
    for (const OfferedTarget &t : offersForTakeover(content, compound)) {
        EXPECT_FALSE(out.contains(t.target)) << t.target.toStdString() << " offered twice";
        out.insert(t.target, {t.type, t.bytes()});
    }
    return out;
}

TEST(TakeoverOffers, TextInEveryTextFormAndTheRestAsRead)
{
    const QString text = QStringLiteral("Gr\u00FC\u00DFe \u4E16\u754C");
    const QByteArray utf8 = text.toUtf8();
    // The STRING form is Latin-1: ü and ß become single bytes, and the two CJK characters, which
    // Latin-1 lacks, become one '?' each.
    const QByteArray latin1 = "Gr\xFC\xDF" "e ??";
    // The encoder writes a byte order mark first, yet the expected forms hold the plain UTF-8
    // text, so the mark must not reach the text.
    QStringEncoder utf16le(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray html = "<b>x</b>";
    // TEXT is offered with the type UTF8_STRING and UTF-8 bytes, not as a form of its own.
    const QMap<QString, std::pair<QString, QByteArray>> textForms = {
        {QStringLiteral("UTF8_STRING"), {QStringLiteral("UTF8_STRING"), utf8}},
        {QStringLiteral("text/plain;charset=utf-8"), {QStringLiteral("text/plain;charset=utf-8"), utf8}},
        {QStringLiteral("text/plain"), {QStringLiteral("text/plain"), utf8}},
        {QStringLiteral("TEXT"), {QStringLiteral("UTF8_STRING"), utf8}},
        {QStringLiteral("STRING"), {QStringLiteral("STRING"), latin1}},
    };
    struct Case {
        const char *name;
        QList<ClipboardSnapshot::Item> items;
        QMap<QString, std::pair<QString, QByteArray>> expected;
    };
    auto withHtml = textForms;
    withHtml.insert(QStringLiteral("text/html"), {QStringLiteral("text/html"), html});
    // Text that cannot be read, as COMPOUND_TEXT here with no reader, and an image alone give no
    // text forms: only what was read is offered, unchanged.
    const QList<Case> cases = {
        {"UTF-8 text and HTML", {{"UTF8_STRING", "UTF8_STRING", utf8}, {"text/html", "text/html", html}}, withHtml},
        {"UTF-16 text only", {{"text/plain;charset=utf-16", "text/plain;charset=utf-16", utf16le(text)}}, textForms},
        {"COMPOUND_TEXT that cannot be read is offered as it came",
         {{"COMPOUND_TEXT", "COMPOUND_TEXT", "\x1b%Gx"}},
         {{QStringLiteral("COMPOUND_TEXT"), {QStringLiteral("COMPOUND_TEXT"), "\x1b%Gx"}}}},
        {"an image alone", {{"image/png", "image/png", "\x89PNG"}},
         {{QStringLiteral("image/png"), {QStringLiteral("image/png"), "\x89PNG"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardSnapshot content;
        for (const ClipboardSnapshot::Item &i : c.items) {
            content.targets.append(i.target);
            content.items.append(i);
        }
        EXPECT_EQ(offered(content), c.expected);
    }
}

} // namespace
