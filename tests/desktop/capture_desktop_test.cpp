// Other programs copy on a real X display (xclip), and the watcher over the
// desktop clipboard turns each copy into exactly one new clip.

#include "platform/cf_html.h"
#include "platform/dib.h"
#include "platform/qt/qt_clipboard.h"
#include "platform/x11/x11_clipboard_desktop.h"
#include "desktop_support.h"
#include "test_support.h"
#include "uClipWatcher.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace platform;

namespace {

// Counts the clipboard updates that bring a content. Added after the
// watcher, it sees each update after the watcher has handled it, and asks
// the watcher whether it found one: a notice that the clipboard went empty
// is not counted.
class ContentUpdateCounter : public QObject {
public:
    // Set by build; while it is unset, no update is counted.
    std::function<bool()> hadContent;
    int updates = 0;

protected:
    // Update events are consumed here; every other event goes to QObject.
    bool event(QEvent *e) override
    {
        if (e->type() != ClipboardUpdateEvent)
            return QObject::event(e);
        if (hadContent && hadContent())
            ++updates;
        return true;
    }
};

class DesktopCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture fails, rather than skips, when there is no X display.
        ASSERT_TRUE(testsupport::onXDisplay());
        ASSERT_TRUE(dir.isValid());
        build(DefaultMaxFormatBytes);
    }

    // The reader of the desktop's clipboard, the program's clipboard over it
    // and the watcher, made anew with a cap on the size of a form.
    void build(qint64 maxFormatBytes)
    {
        delete watcher;
        clipboard.reset();
        desktop = std::make_unique<X11ClipboardDesktop>(QByteArray(), maxFormatBytes);
        clipboard = std::make_unique<QtClipboard>(QGuiApplication::clipboard(), desktop.get());
        // Owned by owner, and deleted there or by the next build.
        watcher = new TClipWatcher(&owner, *clipboard);
        watcher->FOnNewClip = [this](const TCapturedClip &c) { events.append(c); };
        watcher->FOnTooLarge = [this](const QString &form, qint64 size) { tooLarge.append({form, size}); };
        // Counts an update only when the watcher holds a signature afterwards, which includes a
        // repeat it did not record anew.
        counter.hadContent = [this] { return !watcher->LastSignature().isEmpty(); };
        clipboard->addFormatListener(&counter);
    }

    bool recorded(const QString &text) const
    {
        // Matches on the text alone.
        return std::any_of(events.begin(), events.end(), [&](const TCapturedClip &e) { return e.Text == text; });
    }

    // What another program reads from the clipboard as UTF8_STRING.
    static QByteArray pasted()
    {
        const desktoptest::Finished f = desktoptest::runTool(
            QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
        // On failure this returns empty, so a comparison with the expected bytes fails plainly.
        return f.exitCode == 0 ? f.out : QByteArray();
    }

    void TearDown() override
    {
        stopXclip();
    }

    void stopXclip()
    {
        // The owning process keeps running while it serves the selection, so it is killed and
        // reaped, waiting at most 2 s.
        if (xclip) {
            xclip->kill();
            xclip->waitForFinished(2000);
            xclip.reset();
        }
    }

    QString writePayload(const QByteArray &bytes)
    {
        // Each payload gets its own file, so an owner still serving an earlier one never sees it
        // change.
        const QString file = dir.filePath(QStringLiteral("payload%1").arg(++serial));
        QFile f(file);
        // A failed write marks the test failed, but the path is still returned.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << file.toStdString();
        return file;
    }

    // Another program takes the clipboard; waits until the watcher has
    // handled the change.
    void takeClipboard(const QString &program, const QStringList &args)
    {
        // The wait is on counted updates, not on clips, so an offer that brings only a repeat
        // still ends it.
        const int before = counter.updates;
        auto next = std::make_unique<QProcess>();
        next->setProgram(program);
        next->setArguments(args);
        next->start();
        ASSERT_TRUE(next->waitForStarted(5000)) << program.toStdString();
        // Up to 10 s for the watcher to handle the new owner's content.
        ASSERT_TRUE(testsupport::waitUntil([&] { return counter.updates > before; }, 10000))
            << "no clipboard update after " << program.toStdString() << " " << args.join(' ').toStdString();
        stopXclip(); // the previous owner has lost the selection by now
        xclip = std::move(next);
    }

    // xclip serves one target.
    void offer(const QString &target, const QByteArray &bytes)
    {
        // xclip reads the bytes from the file given after -i and offers them under the one target
        // given by -t.
        takeClipboard(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                                                QStringLiteral("-i"), writePayload(bytes)});
    }

    // A program serves several MIME types at once.
    void offerMany(const QList<std::pair<QString, QByteArray>> &formats)
    {
        // Each argument is "MIME=path" for the peer program.
        QStringList args;
        for (const auto &[mime, bytes] : formats)
            args.append(mime + QLatin1Char('=') + writePayload(bytes));
        takeClipboard(QStringLiteral(CLIP_OFFER_PEER), args);
    }

    QTemporaryDir dir;
    ContentUpdateCounter counter;
    std::unique_ptr<X11ClipboardDesktop> desktop;
    std::unique_ptr<QtClipboard> clipboard;
    // Destroyed before the clipboard, with the watcher it owns.
    QObject owner;
    // Raw pointer; owner holds it and build replaces it.
    TClipWatcher *watcher = nullptr;
    // Clips the watcher reported, in order; tests clear it when they want index 0.
    QList<TCapturedClip> events;
    // Each refusal as (form, size).
    QList<std::pair<QString, qint64>> tooLarge;
    // The xclip that owns the clipboard now, if any.
    std::unique_ptr<QProcess> xclip;
    int serial = 0;
};

TEST_F(DesktopCapture, EveryKindOfferedByAnotherProgramGivesOneClip)
{
    // Each pixel differs, so the BMP round trip at 496 is checked pixel for pixel.
    QImage img(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            img.setPixel(x, y, qRgb(30 * x, 40 * y, 200));
    const QByteArray png = testsupport::encodeImage(img, "PNG");
    const QByteArray bmp = testsupport::encodeImage(img, "BMP");
    // The fragment markers mark the part expected back at 482.
    const QByteArray markup = "<html><body><!--StartFragment--><b>Gr\xC3\xBC\xC3\x9F" "e</b> <i>x</i><!--EndFragment--></body></html>";

    QDir(dir.path()).mkpath(QStringLiteral("files"));
    const QString fileA = dir.filePath(QStringLiteral("files/report one.txt"));
    // A space and non-ASCII characters in the names make the uri-list carry percent-encoding that
    // must be undone.
    const QString fileB = dir.filePath(QStringLiteral("files/\u00FCber \u65E5\u672C.txt"));
    for (const QString &p : {fileA, fileB}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // CRLF-ended lines of encoded URLs; 500 expects the local paths joined the same way.
    const QByteArray uriList = QUrl::fromLocalFile(fileA).toEncoded() + "\r\n" + QUrl::fromLocalFile(fileB).toEncoded() + "\r\n";

    struct Case {
        const char *target;
        QByteArray bytes;
        qint32 kind;
        std::function<void(const TCapturedClip &)> check;
    };
    const QList<Case> cases = {
        {"UTF8_STRING", QStringLiteral("Hello from xclip \u00E9\u4E16").toUtf8(), ckText,
         [](const TCapturedClip &c) { EXPECT_EQ(c.Text, QStringLiteral("Hello from xclip \u00E9\u4E16")); }},
        {"text/html", markup, ckHtml,
         [&](const TCapturedClip &c) {
             EXPECT_TRUE(c.HasHtml);
             const auto o = parseCfHtml(c.HtmlBytes);
             ASSERT_TRUE(o.has_value());
             // The CF_HTML wrapper keeps the offered markup unchanged between startHtml and
             // endHtml.
             EXPECT_EQ(c.HtmlBytes.mid(o->startHtml, o->endHtml - o->startHtml), markup);
             EXPECT_EQ(c.HtmlBytes.mid(o->startFragment, o->endFragment - o->startFragment),
                       QByteArray("<b>Gr\xC3\xBC\xC3\x9F" "e</b> <i>x</i>"));
             // Html holds the whole CF_HTML text, header first.
             EXPECT_TRUE(c.Html.startsWith(QStringLiteral("Version:0.9")));
         }},
        {"image/png", png, ckImage,
         [&](const TCapturedClip &c) {
             EXPECT_EQ(c.ImageRawFormat, QStringLiteral("PNG"));
             // PNG is stored as it came and serves as the PNG form too.
             EXPECT_EQ(c.ImageRawBytes, png);
             EXPECT_EQ(c.PngBytes, png);
         }},
        {"image/bmp", bmp, ckImage,
         [&](const TCapturedClip &c) {
             EXPECT_EQ(c.ImageRawFormat, QStringLiteral("CF_DIB"));
             // The offered BMP file is stored as what bmpFileToDib makes of it.
             EXPECT_EQ(c.ImageRawBytes, bmpFileToDib(bmp));
             // The PNG decodes back to the same pixels.
             EXPECT_EQ(QImage::fromData(c.PngBytes, "PNG").convertToFormat(QImage::Format_RGB32), img);
         }},
        {"text/uri-list", uriList, ckFiles,
         [&](const TCapturedClip &c) {
             EXPECT_EQ(c.FilesText, fileA + QStringLiteral("\r\n") + fileB + QStringLiteral("\r\n"));
             // Two paths give a summary of two items.
             EXPECT_EQ(MakeClipSummary(c.Kind, c.Text, c.Html, c.Rtf, c.FilesText), QStringLiteral("[Files] 2 item(s)"));
         }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Cleared so that index 0 is this case's clip.
        events.clear();
        offer(QString::fromLatin1(c.target), c.bytes);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].Kind, c.kind);
        c.check(events[0]);

        // The same content offered again by a new owner is a repeat.
        offer(QString::fromLatin1(c.target), c.bytes);
        // A new owner's update is still counted, which ends the wait, but no second clip appears.
        EXPECT_EQ(events.size(), 1);
    }
}

TEST_F(DesktopCapture, LargePayloadsFromAnotherProgramArriveWhole)
{
    // Both travel in pieces between the programs (INCR).
    const QByteArray bigText(50 * 1024 * 1024, 'w');
    // 50 MiB of one letter under the default cap; the whole text must arrive.
    offer(QStringLiteral("UTF8_STRING"), bigText);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].Text.size(), bigText.size());

    // 4000 by 4000 pixels of one colour.
    QImage huge(4000, 4000, QImage::Format_RGB32);
    huge.fill(QColor(9, 99, 199));
    const QByteArray png = testsupport::encodeImage(huge, "PNG");
    offer(QStringLiteral("image/png"), png);
    // Not cleared in between, so the image is the second clip.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].PngBytes, png);
}

TEST_F(DesktopCapture, BrowserCopiesKeepTextAndHtmlAndPasswordsAreNotKept)
{
    const QByteArray markup = "<meta charset='utf-8'><a href=\"https://example.org\">link</a>";
    // Text and HTML together give one HTML clip that keeps the plain text as its Text.
    offerMany({{QStringLiteral("text/plain"), "link"}, {QStringLiteral("text/html"), markup}});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].Kind, ckHtml);
    EXPECT_EQ(events[0].Text, QStringLiteral("link"));
    // cfHtmlMarkup gives back the markup inside the wrapper, which must equal what was offered.
    EXPECT_EQ(cfHtmlMarkup(events[0].HtmlBytes), markup);

    const QString sigBefore = watcher->LastSignature();
    // The wait ends because the earlier signature still stands. The hinted copy adds no clip and
    // does not even replace the last signature.
    offerMany({{QStringLiteral("text/plain"), "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    EXPECT_EQ(events.size(), 1);
    EXPECT_EQ(watcher->LastSignature(), sigBefore);
}

// COMPOUND_TEXT as X11 programs write it: Latin-1 as it is, anything else
// in UTF-8 segments.
QByteArray compoundText(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        // A character below 0x100 goes in as its single byte.
        if (c.unicode() < 0x100) {
            out += char(c.unicode());
        } else {
            // Each character gets its own segment, so a run of two gives two segments the reader
            // must join.
            out += "\x1b%G" + QString(c).toUtf8() + "\x1b%@";
        }
    }
    return out;
}

QByteArray utf16(const QString &text, QStringConverter::Encoding encoding, bool bom)
{
    // With WriteBom the encoder puts a byte order mark first.
    QStringEncoder encode(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encode(text);
}

TEST_F(DesktopCapture, WhatRealProgramsOfferIsRecordedOnceWithItsKindAndText)
{
    // Latin-1, CJK and a dash together, so 8-bit forms lose characters and the reader must pick a
    // form that holds them all.
    const auto u8Text = [](const char *from) { return QStringLiteral("Gr\u00FC\u00DFe, \u4E16\u754C \u2014 from ") + QLatin1String(from); };
    // What an 8-bit type can hold of it.
    const auto latin1 = [](const QString &t) {
        QByteArray out;
        for (const QChar c : t)
            out += c.unicode() < 0x100 ? char(c.unicode()) : '?';
        return out;
    };
    const QByteArray rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}\\f0 Rich \\b text\\b0\\par}";
    const auto markup = [](const QString &t) { return QByteArray("<meta charset=\"utf-8\"><b>") + t.toUtf8() + "</b>"; };
    const QByteArray jpeg = testsupport::encodeImage(testsupport::gradientImage(8, 6), "JPEG");
    const QByteArray gif = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
    const QString ctOnly = QStringLiteral("Gr\u00FC\u00DFe caf\u00E9 \u03B1\u03B2\u03B3 ok\u4E16\u754C");
    // Hand-written bytes that switch sets by their own escapes, unlike compoundText's output; the
    // reader must turn them into ctOnly.
    const QByteArray ctOnlyBytes = QByteArray("Gr\xFC\xDF" "e caf\xE9 \x1b-F\xE1\xE2\xE3\x1b-A ok\x1b%G") + QStringLiteral("\u4E16\u754C").toUtf8() + "\x1b%@";
    const QString latinOnly = QStringLiteral("Gr\u00FC\u00DFe caf\u00E9 from a STRING-only program");

    struct Set {
        const char *program;
        QList<std::pair<QString, std::optional<QByteArray>>> targets; // no bytes: listed, refused
        qint32 kind;
        QString text;
    };
    const auto text = [&](const char *program) { return u8Text(program); };
    // Each set is one program's list of targets, with the kind and text the clip must get.
    const QList<Set> sets = {
        {"xterm",
         {{"UTF8_STRING", text("xterm").toUtf8()}, {"COMPOUND_TEXT", compoundText(text("xterm"))},
          {"TEXT@COMPOUND_TEXT", compoundText(text("xterm"))}, {"STRING", latin1(text("xterm"))}},
         ckText, text("xterm")},
        {"GTK 3",
         {{"MULTIPLE", {}}, {"SAVE_TARGETS", {}}, {"UTF8_STRING", text("GTK 3").toUtf8()},
          {"COMPOUND_TEXT", compoundText(text("GTK 3"))}, {"TEXT@COMPOUND_TEXT", compoundText(text("GTK 3"))},
          {"STRING", latin1(text("GTK 3"))}, {"text/plain;charset=utf-8", text("GTK 3").toUtf8()},
          {"text/plain", latin1(text("GTK 3"))}},
         ckText, text("GTK 3")},
        {"Chromium",
         {{"text/html", markup(text("Chromium"))}, {"text/plain;charset=utf-8", text("Chromium").toUtf8()},
          {"UTF8_STRING", text("Chromium").toUtf8()}, {"STRING", latin1(text("Chromium"))},
          {"TEXT@STRING", latin1(text("Chromium"))}, {"text/plain", text("Chromium").toUtf8()},
          {"chromium/x-source-url", "https://example.org/page"}, {"SAVE_TARGETS", {}}},
         ckHtml, text("Chromium")},
        {"Firefox",
         {{"text/html", utf16(QString::fromUtf8(markup(text("Firefox"))), QStringConverter::Utf16LE, true)},
          {"text/_moz_htmlcontext", utf16(QStringLiteral("<html><body></body></html>"), QStringConverter::Utf16LE, false)},
          {"text/_moz_htmlinfo", utf16(QStringLiteral("0,0"), QStringConverter::Utf16LE, false)},
          {"UTF8_STRING", text("Firefox").toUtf8()}, {"COMPOUND_TEXT", compoundText(text("Firefox"))},
          {"TEXT@COMPOUND_TEXT", compoundText(text("Firefox"))}, {"STRING", latin1(text("Firefox"))},
          {"text/plain;charset=utf-8", text("Firefox").toUtf8()}, {"text/plain", text("Firefox").toUtf8()},
          {"text/x-moz-url-priv", utf16(QStringLiteral("https://example.org/"), QStringConverter::Utf16LE, false)}},
         ckHtml, text("Firefox")},
        {"LibreOffice Writer",
         {{"application/x-openoffice-embed-source-xml;windows_formatname=\"Star Embed Source (XML)\"", "PK\x03\x04 zip"},
          {"text/rtf", rtf}, {"text/richtext", rtf}, {"text/html", markup(text("LibreOffice Writer"))},
          {"text/plain;charset=utf-16", utf16(text("LibreOffice Writer"), QStringConverter::Utf16LE, true)},
          {"application/x-openoffice-objectdescriptor-xml;windows_formatname=\"Star Object Descriptor (XML)\"", {}},
          {"UTF8_STRING", text("LibreOffice Writer").toUtf8()}, {"STRING", latin1(text("LibreOffice Writer"))}},
         ckHtml, text("LibreOffice Writer")},
        {"LibreOffice without UTF8_STRING",
         {{"text/rtf", rtf}, {"text/plain;charset=utf-16", utf16(text("LibreOffice 2"), QStringConverter::Utf16LE, true)}},
         ckRtf, text("LibreOffice 2")},
        {"Qt application",
         {{"MULTIPLE", {}}, {"SAVE_TARGETS", {}}, {"text/plain", text("Qt").toUtf8()}, {"UTF8_STRING", text("Qt").toUtf8()},
          {"STRING", latin1(text("Qt"))}, {"TEXT@STRING", latin1(text("Qt"))},
          {"text/plain;charset=utf-8", text("Qt").toUtf8()}},
         ckText, text("Qt")},
        {"Java/Swing",
         {{"text/plain;charset=UTF-16", utf16(text("Java"), QStringConverter::Utf16BE, true)},
          {"text/plain;charset=UTF-8", text("Java").toUtf8()},
          {"text/plain;charset=UTF-16BE", utf16(text("Java"), QStringConverter::Utf16BE, false)},
          {"text/plain;charset=UTF-16LE", utf16(text("Java"), QStringConverter::Utf16LE, false)},
          {"text/plain;charset=ISO-8859-1", latin1(text("Java"))}, {"text/plain;charset=US-ASCII", latin1(text("Java"))},
          {"UTF8_STRING", text("Java").toUtf8()}, {"STRING", latin1(text("Java"))},
          {"TEXT@STRING", latin1(text("Java"))}, {"COMPOUND_TEXT", compoundText(text("Java"))}},
         ckText, text("Java")},
        {"Java, UTF-16 only",
         {{"text/plain;charset=UTF-16", utf16(text("Java 2"), QStringConverter::Utf16BE, true)}}, ckText, text("Java 2")},
        {"Emacs",
         {{"UTF8_STRING", text("Emacs").toUtf8()}, {"COMPOUND_TEXT", compoundText(text("Emacs"))},
          {"TEXT@COMPOUND_TEXT", compoundText(text("Emacs"))}, {"STRING", latin1(text("Emacs"))},
          {"text/plain;charset=utf-8", text("Emacs").toUtf8()}, {"DELETE", {}}, {"MULTIPLE", {}}},
         ckText, text("Emacs")},
        {"wl-copy through XWayland", {{"text/plain;charset=utf-8", text("wl-copy").toUtf8()}}, ckText, text("wl-copy")},
        {"Latin-1 STRING only", {{"STRING", latin1(latinOnly)}}, ckText, latinOnly},
        {"COMPOUND_TEXT only", {{"COMPOUND_TEXT", ctOnlyBytes}}, ckText, ctOnly},
        {"image/jpeg only", {{"image/jpeg", jpeg}}, ckImage, QString()},
        {"image/gif only", {{"image/gif", gif}}, ckImage, QString()},
    };

    // Events are not cleared, and each set's text differs, so the count grows by exactly one per
    // set.
    int expected = 0;
    for (const Set &set : sets) {
        SCOPED_TRACE(set.program);
        QStringList args;
        for (const auto &[target, bytes] : set.targets)
            args.append(target + QLatin1Char('=') + (bytes ? writePayload(*bytes) : QString()));
        takeClipboard(QStringLiteral(TARGET_OFFER_PEER), args);
        // Draining after the wait lets a second clip from the same copy show up before the count
        // is checked.
        testsupport::drainEvents();
        ASSERT_EQ(events.size(), ++expected) << "not recorded exactly once";
        const TCapturedClip &c = events.last();
        EXPECT_EQ(c.Kind, set.kind);
        EXPECT_EQ(c.Text, set.text);
        if (set.kind == ckHtml) {
            // Compared as text, so HTML offered in UTF-16 with a byte order mark must come out as
            // the same UTF-8 markup.
            EXPECT_EQ(QString::fromUtf8(cfHtmlMarkup(c.HtmlBytes)), QString::fromUtf8(markup(set.text)));
        }
        if (set.kind == ckImage) {
            // Image kinds carry no text; a decodable PNG must be stored.
            EXPECT_FALSE(QImage::fromData(c.PngBytes, "PNG").isNull());
        }
    }
}

TEST_F(DesktopCapture, SlowOwnersAreWaitedForAndHungOnesStopNothing)
{
    // A busy machine holds a live owner up past a deadline; as long as it
    // holds the clipboard it is asked again, and its copy is kept. One that
    // never answers keeps nothing out: the next copy comes in as usual.
    struct Case {
        const char *name;
        QStringList options;
        bool recorded;
        // Never answered: asked again past the first deadline, which is
        // more often than the first quick repeats.
        const char *silentTarget;
    };
    const QList<Case> cases = {
        {"never answers TARGETS", {QStringLiteral("--silent=TARGETS")}, false, "TARGETS"},
        {"never answers its text", {QStringLiteral("--silent=UTF8_STRING")}, false, "UTF8_STRING"},
        {"answers once 1.6 s late, then at once", {QStringLiteral("--late-once-ms=1600")}, true, nullptr},
        {"answers every request 1.2 s late", {QStringLiteral("--delay-ms=1200")}, true, nullptr},
        {"answers after 300 ms", {QStringLiteral("--delay-ms=300")}, true, nullptr},
    };
    // Numbers the follow-up texts; payload files still use the fixture's serial.
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const QString text = QStringLiteral("from an owner that %1").arg(QLatin1String(c.name));
        // Within the loop, owner is this peer, not the fixture's QObject.
        desktoptest::Peer owner(QStringLiteral(TARGET_OFFER_PEER),
                                c.options + QStringList{QStringLiteral("UTF8_STRING=") + writePayload(text.toUtf8())});
        ASSERT_TRUE(owner.waitForLine("ready").has_value()) << owner.whyNot();
        {
            // Measures the event loop's longest stall while the test waits, and 718 requires it
            // under 250 ms.
            testsupport::LoopWatch watch;
            if (c.recorded) {
                EXPECT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }, 20000)) << "not recorded";
            } else {
                const QByteArray asked = QByteArray("asked ") + c.silentTarget;
                // The silent target must be asked more than 1 + 3 times within 20 s.
                EXPECT_TRUE(testsupport::waitUntil([&] { return owner.count(asked) > 1 + 3; }, 20000))
                    << "the owner was not asked again after the first deadline";
            }
            EXPECT_LT(watch.longestMs(), 250) << "the program stopped while it waited for the owner";
        }
        // A silent owner yields no clip, not even a partial one.
        ASSERT_EQ(events.size(), c.recorded ? 1 : 0);
        if (c.recorded) {
            EXPECT_EQ(events[0].Text, text);
        }

        // The next copy by another program is recorded as usual.
        const QString next = QStringLiteral("the copy after %1").arg(++serial);
        // xclip takes the clipboard from the peer, which is destroyed at the end of the iteration.
        offer(QStringLiteral("UTF8_STRING"), next.toUtf8());
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().Text, next);
        // Each case then starts with no xclip owning the clipboard.
        stopXclip();
    }
}

TEST_F(DesktopCapture, ATakeoverNeverReplacesANewerCopy)
{
    // A copies and quits; B copies right then, before or after the program
    // has taken A's content over. B's copy is recorded and is what the
    // clipboard holds: the takeover never claims the clipboard after B.
    // The delays sweep the moments around the takeover.
    const QList<int> delaysUs = {0, 0, 0, 50, 100, 200, 400, 700, 1000, 1500, 2000, 3000, 5000, 8000};
    int n = 0;
    for (int round = 0; round < 2; ++round) {
        for (const int delayUs : delaysUs) {
            ++n;
            SCOPED_TRACE(QStringLiteral("copy %1, B %2 us after A quits").arg(n).arg(delayUs).toStdString());
            const QString a = QStringLiteral("A %1 quits").arg(n);
            const QString b = QStringLiteral("B %1 copies right then").arg(n);
            desktoptest::Peer first(QStringLiteral(TARGET_OFFER_PEER),
                                    {QStringLiteral("UTF8_STRING=") + writePayload(a.toUtf8())});
            ASSERT_TRUE(first.waitForLine("ready").has_value()) << first.whyNot();
            ASSERT_TRUE(testsupport::waitUntil([&] { return recorded(a); })) << "A was not recorded";
            // This peer reports "waiting", then claims the clipboard delayUs microseconds after
            // the first owner is gone.
            desktoptest::Peer second(QStringLiteral(TARGET_OFFER_PEER),
                                     {QStringLiteral("--claim-when-vanished=%1").arg(delayUs),
                                      QStringLiteral("UTF8_STRING=") + writePayload(b.toUtf8())});
            ASSERT_TRUE(second.waitForLine("waiting").has_value()) << second.whyNot();
            // Stopping A is what starts B's countdown and the program's takeover.
            first.stop();
            ASSERT_TRUE(second.waitForLine("ready").has_value()) << second.whyNot();
            EXPECT_TRUE(testsupport::waitUntil([&] { return recorded(b); })) << "B's copy was lost";
            // B read here is B's own answer: it still owns the clipboard.
            EXPECT_EQ(pasted(), b.toUtf8());
            EXPECT_TRUE(second.running()) << "B lost the clipboard";
        }
    }
}

TEST_F(DesktopCapture, AFormPastTheCapIsNotReadAndNothingOfTheCopyIsKept)
{
    // Small enough to pass quickly; the program's own cap is a setting.
    constexpr qint64 Cap = 4 * 1024 * 1024;
    constexpr qint64 Piece = 64 * 1024; // what the owner sends at a time
    // Rebuilt with the small cap; events and tooLarge belong to the fixture and survive.
    build(Cap);
    struct Case {
        const char *name;
        QString options;
        qint64 leastSize, mostSize; // as the refusal says it
    };
    // A 2 GiB announcement is refused at the announced size. One that announces 1 KiB but keeps
    // sending is refused once the total passes Cap, overshooting by at most one piece: 4194305 to
    // 4259840 bytes.
    const QList<Case> cases = {
        {"announces 2 GiB", QStringLiteral("--incr=2147483648"), 2147483648LL, 2147483648LL},
        {"announces 1 KiB and sends without end", QStringLiteral("--incr=1024"), Cap + 1, Cap + Piece},
    };
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        tooLarge.clear();
        desktoptest::Peer owner(QStringLiteral(TARGET_OFFER_PEER),
                                {c.options, QStringLiteral("UTF8_STRING=") + writePayload("endless ")});
        ASSERT_TRUE(owner.waitForLine("ready").has_value()) << owner.whyNot();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !tooLarge.isEmpty(); }, 20000)) << "no refusal";
        ASSERT_EQ(tooLarge.size(), 1);
        EXPECT_EQ(tooLarge.first().first, QStringLiteral("UTF8_STRING"));
        EXPECT_GE(tooLarge.first().second, c.leastSize);
        EXPECT_LE(tooLarge.first().second, c.mostSize);
        // Nothing of the refused copy is kept.
        EXPECT_TRUE(events.isEmpty());

        const QString next = QStringLiteral("the copy after %1").arg(++serial);
        // A normal copy after the refusal is recorded as the only clip.
        offer(QStringLiteral("UTF8_STRING"), next.toUtf8());
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.last().Text, next);
        stopXclip();
    }
}

TEST_F(DesktopCapture, HastyOwnersGiveWholeClipsOrNone)
{
    // Each owner offers a text and an HTML that name it; a stored clip must
    // hold both of one owner.
    const auto targets = [&](int n, bool quitWhenRead) {
        return QStringList{quitWhenRead ? QStringLiteral("--quit-after=text/html") : QStringLiteral("--delay-ms=0"),
                           QStringLiteral("UTF8_STRING=") + writePayload(QStringLiteral("copy %1").arg(n).toUtf8()),
                           QStringLiteral("text/html=") + writePayload(QStringLiteral("<b>copy %1</b>").arg(n).toUtf8())};
    };
    struct Case {
        const char *name;
        int owners;
        // Each quits once its HTML has been served, as a program that ends
        // does (killed, its last answer may never leave the X server).
        bool quitWhenRead;
    };
    const QList<Case> cases = {
        {"quits as soon as its copy is read", 3, true},
        {"copies a few milliseconds apart", 6, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // All owners of a case stay alive until the iteration ends.
        std::vector<std::unique_ptr<desktoptest::Peer>> owners;
        QList<int> fullyAnswered;
        for (int i = 0; i < c.owners; ++i) {
            owners.push_back(
                std::make_unique<desktoptest::Peer>(QStringLiteral(TARGET_OFFER_PEER), targets(++n, c.quitWhenRead)));
            // In a burst, each owner starts once the previous one is ready, with no wait for it to
            // be read.
            ASSERT_TRUE(owners.back()->waitForLine("ready").has_value()) << owners.back()->whyNot();
            if (c.quitWhenRead) {
                // Waits until the HTML was served and the owner exited, so each of these was
                // answered in full.
                ASSERT_TRUE(owners.back()->waitForLine("served text/html").has_value()) << owners.back()->whyNot();
                ASSERT_TRUE(testsupport::waitUntil([&] { return !owners.back()->running(); })) << "the owner did not quit";
                fullyAnswered.append(n);
            }
        }
        // The last owner of a burst is read whole in the end.
        if (!c.quitWhenRead)
            fullyAnswered.append(n);
        for (int answered : fullyAnswered) {
            const QString text = QStringLiteral("copy %1").arg(answered);
            EXPECT_TRUE(testsupport::waitUntil([&] {
                return std::any_of(events.begin(), events.end(), [&](const TCapturedClip &e) { return e.Text == text; });
            })) << text.toStdString() << " was answered whole and is lost";
        }
        // Every stored clip, required or not, must hold the text and HTML of one owner.
        for (const TCapturedClip &e : std::as_const(events)) {
            EXPECT_TRUE(e.HasText && e.HasHtml) << e.Text.toStdString();
            EXPECT_EQ(QString::fromUtf8(cfHtmlMarkup(e.HtmlBytes)), QStringLiteral("<b>%1</b>").arg(e.Text))
                << "a clip with two owners' formats";
        }
    }
}

} // namespace
