/*
 * Tests the clipboard watcher against a simulated clipboard. Another program offers formats,
 * drainEvents delivers the update, the watcher builds a TCapturedClip and compares its signature
 * with the last one, and it calls FOnNewClip only for a new signature. The watcher is a child of
 * owner, so deleting either one removes its listener from the clipboard. The tests cover repeat
 * suppression, the layout of the signature, ignoring the next update, stopping and restarting, an
 * emptied clipboard, concealed content, and which content the clipboard keeps for takeover.
 */
#include "platform/simulated/simulated_clipboard.h"
#include "test_support.h"
#include "uClipWatcher.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace platform;
using testsupport::utf16z;

namespace {

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // owner is declared after cb, so it is destroyed first, and the child watcher goes while
        // the clipboard still exists.
        watcher = new TClipWatcher(&owner, cb);
        // Captures this; every new clip is appended to events in the order it is delivered.
        watcher->FOnNewClip = [this](const TCapturedClip &c) { events.append(c); };
    }

    // Another program copies; the update is delivered before this returns.
    void copy(const QList<SimulatedClipboard::Offered> &formats)
    {
        ASSERT_TRUE(cb.offerAsOtherProgram(formats));
        testsupport::drainEvents();
    }
    void copyText(const QString &text) { copy({{CF_UNICODETEXT, utf16z(text)}}); }
    QStringList eventTexts() const
    {
        QStringList out;
        for (const auto &e : events)
            out.append(e.Text);
        return out;
    }

    SimulatedClipboard cb;
    QObject owner;
    // Deleting it directly also detaches it from owner, as with any QObject child, so owner does
    // not delete it a second time.
    TClipWatcher *watcher = nullptr; // owned by owner
    QList<TCapturedClip> events;
};

TEST_F(Watcher, OnlyTrueRepeatsAreDropped)
{
    struct Case {
        const char *name;
        QStringList copies;
        QStringList expected;
    };
    // "A-B-A" shows that only the last signature is compared, not a history. Equal lengths with
    // different texts shows that the comparison does not stop at lengths.
    const QList<Case> cases = {
        {"a repeat", {"same", "same"}, {"same"}},
        {"A-B-A", {"A", "Bb", "A"}, {"A", "Bb", "A"}},
        {"equal lengths, different texts", {"cat", "dog", "dog"}, {"cat", "dog"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Emptying the clipboard resets the last signature, so each case's first copy counts as
        // new.
        cb.emptyAsOtherProgram();
        testsupport::drainEvents();
        for (const QString &t : c.copies)
            copyText(t);
        EXPECT_EQ(eventTexts(), c.expected);
    }
}

TEST_F(Watcher, SignatureKeepsItsPiecesInOrderBeforeTheDigest)
{
    TCapturedClip clip;
    clip.HasText = true;
    clip.Text = QStringLiteral("hello");
    clip.HasHtml = true;
    clip.HtmlBytes = QByteArray(1200, 'h');
    const QString sig = TClipWatcher::ClipSignature(clip);
    // "hello" has 5 characters and the HTML has 1200 bytes; the pieces come before '#' and the
    // digest follows.
    EXPECT_TRUE(sig.startsWith(QStringLiteral("|TXT:5|HTML:1200#"))) << sig.toStdString();

    TCapturedClip files;
    files.HasFiles = files.HasText = files.HasImage = true;
    files.FilesText = QStringLiteral("/a\r\n");
    files.Text = QStringLiteral("/a");
    files.PngBytes = "png";
    files.ImageRawBytes = "raw!";
    files.ImageRawFormat = QStringLiteral("CF_DIB");
    // FILES:4 is the length of "/a\r\n", TXT:2 that of "/a", and IMG:3:4 gives the PNG size, then
    // the raw size, then the raw format. Unlike the text-only signature, this one begins without a
    // '|'.
    EXPECT_TRUE(TClipWatcher::ClipSignature(files).startsWith(QStringLiteral("FILES:4|TXT:2|IMG:3:4:CF_DIB#")));

    // Moving bytes between parts changes the digest.
    TCapturedClip moved = clip;
    // Same length as "hello", so the pieces stay alike and only the digest can differ.
    moved.Text = QStringLiteral("hellh");
    EXPECT_NE(TClipWatcher::ClipSignature(moved), sig);
    // An empty clip gives an empty signature, the same value LastSignature holds after the
    // clipboard is emptied.
    EXPECT_TRUE(TClipWatcher::ClipSignature(TCapturedClip()).isEmpty());
}

TEST_F(Watcher, IgnoreNextSwallowsWhateverComes)
{
    copyText(QStringLiteral("before"));
    const QString sigBefore = watcher->LastSignature();

    // The program's own write: swallowed, signature untouched.
    watcher->IgnoreNextUpdate();
    copyText(QStringLiteral("own write"));
    EXPECT_EQ(watcher->LastSignature(), sigBefore);
    // The next update is compared with the signature from before the write.
    copyText(QStringLiteral("before"));
    EXPECT_EQ(eventTexts(), QStringList{QStringLiteral("before")});

    // Set while nothing writes: the next real change of another program is lost.
    watcher->IgnoreNextUpdate();
    copyText(QStringLiteral("someone else"));
    copyText(QStringLiteral("after"));
    EXPECT_EQ(eventTexts(), (QStringList{QStringLiteral("before"), QStringLiteral("after")}));
}

TEST_F(Watcher, RestartKeepsTheLastSignature)
{
    copyText(QStringLiteral("A"));
    watcher->StopWatching();
    EXPECT_FALSE(watcher->IsWatching());
    EXPECT_EQ(cb.listenerCount(), 0);
    copyText(QStringLiteral("missed"));
    watcher->StartWatching();
    // A second StartWatching adds no second listener.
    watcher->StartWatching();
    EXPECT_EQ(cb.listenerCount(), 1);
    // "missed" was never seen, so "A" still matches the signature from before the stop and raises
    // no event.
    copyText(QStringLiteral("A"));
    EXPECT_EQ(eventTexts(), QStringList{QStringLiteral("A")});
    copyText(QStringLiteral("B"));
    EXPECT_EQ(eventTexts(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_F(Watcher, EmptiedClipboardThenTheSameContentIsNewAgain)
{
    copyText(QStringLiteral("A"));
    cb.emptyAsOtherProgram();
    testsupport::drainEvents();
    // Emptying resets the signature without raising an event.
    EXPECT_TRUE(watcher->LastSignature().isEmpty());
    EXPECT_EQ(events.size(), 1);
    copyText(QStringLiteral("A"));
    EXPECT_EQ(eventTexts(), (QStringList{QStringLiteral("A"), QStringLiteral("A")}));
}

TEST_F(Watcher, ConcealedContentIsNeverRecorded)
{
    // Builds a 4-byte little-endian value for the history-permission format.
    auto dword = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    struct Case {
        const char *name;
        const char *format;
        QByteArray data;
        bool concealed;
    };
    // The hint format conceals only with "secret", and the history format only with 0. The
    // exclusion and viewer-ignore formats conceal with the data given here.
    const QList<Case> cases = {
        {"password manager hint", PasswordManagerHintFormatName, "secret", true},
        {"exclusion mark", ExcludeFromMonitoringFormatName, QByteArray(1, '\0'), true},
        {"history forbidden", CanIncludeInHistoryFormatName, dword(0), true},
        {"viewer ignore", ViewerIgnoreFormatName, "x", true},
        {"history allowed", CanIncludeInHistoryFormatName, dword(1), false},
        {"hint of another value", PasswordManagerHintFormatName, "public", false},
    };
    int expectedEvents = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a distinct visible copy, so the following copy is never a mere
        // repeat of the one before.
        copyText(QStringLiteral("visible %1").arg(expectedEvents));
        ++expectedEvents;
        const QString sigBefore = watcher->LastSignature();
        const FormatId mark = cb.registerFormat(QString::fromLatin1(c.format));
        copy({{CF_UNICODETEXT, utf16z(QStringLiteral("hunter2"))}, {mark, c.data}});
        if (c.concealed) {
            // Concealed content raises no event and leaves the signature untouched, so not even
            // its digest is kept.
            EXPECT_EQ(watcher->LastSignature(), sigBefore);
        } else {
            ++expectedEvents;
            EXPECT_EQ(events.last().Text, QStringLiteral("hunter2"));
        }
        EXPECT_EQ(events.size(), expectedEvents);
    }
}

TEST_F(Watcher, OnlyWhatWasRecordedFromAnotherProgramIsKeptForTakeover)
{
    // The desktop's backend takes over what is kept when its owner goes.
    copyText(QStringLiteral("kept"));
    EXPECT_TRUE(cb.keepsReadContent());

    const FormatId hint = cb.registerFormat(QString::fromLatin1(ExcludeFromMonitoringFormatName));
    copy({{CF_UNICODETEXT, utf16z(QStringLiteral("secret"))}, {hint, QByteArray(4, '\0')}});
    EXPECT_FALSE(cb.keepsReadContent()) << "a concealed content";

    copyText(QStringLiteral("kept again"));
    watcher->IgnoreNextUpdate();
    // offerText writes as this program, unlike offerAsOtherProgram.
    ASSERT_TRUE(cb.offerText(QStringLiteral("the program's own write")));
    testsupport::drainEvents();
    EXPECT_FALSE(cb.keepsReadContent()) << "the program's own write";

    copyText(QStringLiteral("then recording goes off"));
    watcher->StopWatching();
    // Once the watcher stops, nothing is kept for takeover.
    EXPECT_FALSE(cb.keepsReadContent());
    watcher->StartWatching();

    copyText(QStringLiteral("then the program ends"));
    ASSERT_TRUE(cb.keepsReadContent());
    delete watcher;
    watcher = nullptr;
    // Deleting the watcher also withdraws the kept content.
    EXPECT_FALSE(cb.keepsReadContent());
}

TEST_F(Watcher, EventsCarryTheWholeSnapshot)
{
    const FormatId html = cb.registerFormat(QStringLiteral("HTML Format"));
    copy({{CF_UNICODETEXT, utf16z(QStringLiteral("hi"))}, {html, "Version:0.9\r\n<b>hi</b>"}});
    ASSERT_EQ(events.size(), 1);
    // With both text and HTML offered, the kind is ckHtml and the raw HTML bytes are carried
    // unchanged.
    EXPECT_EQ(events[0].Kind, ckHtml);
    EXPECT_EQ(events[0].HtmlBytes, QByteArray("Version:0.9\r\n<b>hi</b>"));
    // Destroying the owner removes the listener.
    delete watcher;
    EXPECT_EQ(cb.listenerCount(), 0);
}

} // namespace
