/*
 * Drives the clipboard capture and summary helpers against a simulated clipboard that appears to
 * be filled by another program. Each case offers a set of formats, calls CaptureClipboard into a
 * fresh TCapturedClip, and compares the chosen kind, the flags, the raw image tag and the summary
 * MakeClipSummary builds from the clip. Further tests cover open retries, cutting and translating
 * summaries, turning bytes into safe text, very large payloads and the size cap read from the
 * settings file. The simulated clipboard keeps its state between cases, so each case replaces the
 * offer and then checks that capture left the clipboard closed.
 */
#include "platform/dib.h"
#include "platform/dropfiles.h"
#include "platform/simulated/simulated_clipboard.h"
#include "platform/simulated/simulated_value_store.h"
#include "translation.h"
#include "test_support.h"
#include "uClipboardUtils.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <functional>

using namespace platform;
using testsupport::utf16z;

namespace {

// One capture scenario. offer builds the formats the other program puts up: a format id, the bytes
// and, optionally, a larger allocation size. The next fields are the expected kind, the five Has
// flags in the order text, HTML, RTF, image, files, the expected ImageRawFormat and the expected
// summary. check, when set, tests clip fields the table cannot express.
struct CaptureCase {
    const char *name;
    std::function<QList<SimulatedClipboard::Offered>(SimulatedClipboard &)> offer;
    qint32 kind;
    bool hasText, hasHtml, hasRtf, hasImage, hasFiles;
    const char *imageTag;
    QString summary;
    std::function<void(const TCapturedClip &)> check = nullptr;
};

// One simulated clipboard serves every case of a test. The three named formats are registered at
// construction, so cases can offer them by the ids this answers, and owner is the QObject handed
// to each capture call.
class Capture : public ::testing::Test {
protected:
    SimulatedClipboard cb;
    QObject owner;
    FormatId html = cb.registerFormat(QStringLiteral("HTML Format"));
    FormatId rtf = cb.registerFormat(QStringLiteral("Rich Text Format"));
    FormatId png = cb.registerFormat(QStringLiteral("PNG"));
};

TEST_F(Capture, ReadsEveryKindWithItsFlagsAndSummary)
{
    // Five by three with pixels that all differ, so an image that comes back mirrored or shifted
    // compares unequal.
    const QImage img = testsupport::gradientImage(5, 3);
    // Paths with a Latin and a CJK file name, each line ended by CR LF, which is the form
    // FilesText is expected to take.
    const QString threePaths = QStringLiteral("/home/u/a.txt\r\n/home/u/\u00FCber.txt\r\n/home/u/\u65E5\u672C.png\r\n");
    // The header digits are fixed text followed by markup with non-ASCII UTF-8 bytes; the cases
    // check that the header and the markup survive, not that the offsets are right.
    const QByteArray cfHtml = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000130\r\n"
                              "StartFragment:0000000105\r\nEndFragment:0000000130\r\n"
                              "<b>Gr\xC3\xBC\xC3\x9F" "e</b>";
    // The cases pin down which kind wins when formats overlap: files beat text, an image beats
    // text, HTML beats text, DIBV5 is named before DIB, and a PNG is kept as the raw bytes. A drop
    // list without paths and a DIB cut to 50 bytes both give ckText with no flag set, yet the cut
    // DIB still records CF_DIB as its tag. Blank text keeps HasText true while its summary is
    // [Empty].
    const QList<CaptureCase> cases = {
        {"text only", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("  Hello\r\nWorld  "))}}; },
         ckText, true, false, false, false, false, "", QStringLiteral("Hello World"),
         [](const TCapturedClip &c) { EXPECT_EQ(c.Text, QStringLiteral("  Hello\r\nWorld  ")); }},
        {"non-ASCII text", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("Gr\u00FC\u00DFe \u4E16\u754C \U0001F600"))}}; },
         ckText, true, false, false, false, false, "", QStringLiteral("Gr\u00FC\u00DFe \u4E16\u754C \U0001F600")},
        {"text after its first NUL is cut", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("abc")) + utf16z(QStringLiteral("hidden"))}}; },
         ckText, true, false, false, false, false, "", QStringLiteral("abc")},
        {"8-bit text only", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_TEXT, QByteArray("legacy\0", 7)}}; },
         ckText, true, false, false, false, false, "", QStringLiteral("legacy")},
        {"text and HTML in an allocation larger than its data",
         [&](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("Gr\u00FC\u00DFe"))}, {html, cfHtml, cfHtml.size() + 64}}; },
         ckHtml, true, true, false, false, false, "", QStringLiteral("Gr\u00FC\u00DFe"),
         [&](const TCapturedClip &c) {
             EXPECT_EQ(c.HtmlBytes.size(), cfHtml.size() + 64); // the whole allocation
             EXPECT_TRUE(c.HtmlBytes.startsWith(cfHtml));
             EXPECT_TRUE(c.Html.startsWith(QStringLiteral("Version:0.9\r\nStartHTML:0000000105")));
             EXPECT_TRUE(c.Html.endsWith(QStringLiteral("<b>Gr    e</b>"))); // non-ASCII bytes are spaces
         }},
        {"RTF only", [&](auto &) { return QList<SimulatedClipboard::Offered>{{rtf, QByteArray("{\\rtf1 caf\xE9}")}}; },
         ckRtf, false, false, true, false, false, "", QStringLiteral("{\\rtf1 caf }")},
        {"files and text, one file",
         [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("/home/u/a.txt"))}, {CF_HDROP, buildDropFiles({QStringLiteral("/home/u/a.txt")})}}; },
         ckFiles, true, false, false, false, true, "", QStringLiteral("[Files] a.txt"),
         [](const TCapturedClip &c) { EXPECT_EQ(c.FilesText, QStringLiteral("/home/u/a.txt\r\n")); }},
        {"three files with non-ASCII names",
         [&](auto &) { return QList<SimulatedClipboard::Offered>{{CF_HDROP, buildDropFiles(SplitNonEmptyLines(threePaths))}}; },
         ckFiles, false, false, false, false, true, "", QStringLiteral("[Files] 3 item(s)"),
         [&](const TCapturedClip &c) { EXPECT_EQ(c.FilesText, threePaths); }},
        {"a drop list without paths", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_HDROP, QByteArray(22, '\0').replace(0, 1, "\x14")}}; },
         ckText, false, false, false, false, false, "", QStringLiteral("[Empty]"),
         [](const TCapturedClip &c) { EXPECT_TRUE(c.FilesText.isEmpty()); }},
        {"PNG and a DIB", [&](auto &) { return QList<SimulatedClipboard::Offered>{{png, testsupport::encodeImage(img, "PNG")}, {CF_DIB, imageToDib(img)}}; },
         ckImage, false, false, false, true, false, "PNG", QStringLiteral("[Image]"),
         [](const TCapturedClip &c) { EXPECT_EQ(c.PngBytes, c.ImageRawBytes); }},
        {"DIB only", [&](auto &) { return QList<SimulatedClipboard::Offered>{{CF_DIB, imageToDib(img)}}; },
         ckImage, false, false, false, true, false, "CF_DIB", QStringLiteral("[Image]"),
         [&](const TCapturedClip &c) {
             // For a DIB the raw bytes are kept as offered and PngBytes carries the decoded image,
             // which must equal the source pixel for pixel once converted back to RGB32.
             EXPECT_EQ(c.ImageRawBytes, imageToDib(img));
             EXPECT_EQ(QImage::fromData(c.PngBytes, "PNG").convertToFormat(QImage::Format_RGB32), img);
         }},
        {"DIBV5 and DIB", [&](auto &) { return QList<SimulatedClipboard::Offered>{{CF_DIBV5, imageToDib(img)}, {CF_DIB, imageToDib(img)}}; },
         ckImage, false, false, false, true, false, "CF_DIBV5", QStringLiteral("[Image]")},
        {"an image with text summarises as an image",
         [&](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral("caption"))}, {png, testsupport::encodeImage(img, "PNG")}}; },
         ckImage, true, false, false, true, false, "PNG", QStringLiteral("[Image]")},
        {"a DIB whose header lies gives no image",
         [&](auto &) { QByteArray d = imageToDib(img); d.truncate(50); return QList<SimulatedClipboard::Offered>{{CF_DIB, d}}; },
         ckText, false, false, false, false, false, "CF_DIB", QStringLiteral("[Empty]")},
        {"blank text", [](auto &) { return QList<SimulatedClipboard::Offered>{{CF_UNICODETEXT, utf16z(QStringLiteral(" \r\n \t\r\n"))}}; },
         ckText, true, false, false, false, false, "", QStringLiteral("[Empty]")},
        {"nothing", [](auto &) { return QList<SimulatedClipboard::Offered>{}; },
         ckText, false, false, false, false, false, "", QStringLiteral("[Empty]")},
    };

    for (const CaptureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // offer receives the clipboard so it can use its registered ids. A refused offer ends the
        // whole test, since every later check would read the previous case's data.
        ASSERT_TRUE(cb.offerAsOtherProgram(c.offer(cb)));
        TCapturedClip clip;
        // The return value must agree with HasAny, so a caller may rely on either one.
        const bool any = CaptureClipboard(cb, clip, &owner);
        EXPECT_EQ(any, clip.HasAny());
        EXPECT_EQ(clip.Kind, c.kind);
        EXPECT_EQ(clip.HasText, c.hasText);
        EXPECT_EQ(clip.HasHtml, c.hasHtml);
        EXPECT_EQ(clip.HasRtf, c.hasRtf);
        EXPECT_EQ(clip.HasImage, c.hasImage);
        EXPECT_EQ(clip.HasFiles, c.hasFiles);
        // ImageRawFormat names the format the image bytes came from, and it can be set even when
        // decoding failed, as the cut-DIB case shows.
        EXPECT_EQ(clip.ImageRawFormat, QString::fromLatin1(c.imageTag));
        // The summary is rebuilt from the captured fields, so this checks capture and
        // MakeClipSummary together.
        EXPECT_EQ(MakeClipSummary(clip.Kind, clip.Text, clip.Html, clip.Rtf, clip.FilesText), c.summary);
        if (c.check)
            c.check(clip);
        EXPECT_FALSE(cb.isOpen()); // every step closed what it opened
    }
}

// While another program holds the clipboard, ReadClipboardText makes ten open attempts before it
// gives up with empty text, ReadRegisteredFormatBytes makes only one, and a capture reports
// nothing and leaves the kind at ckText.
TEST_F(Capture, RetriesOpeningAsEachReaderSays)
{
    ASSERT_TRUE(cb.offerAsOtherProgram({{CF_UNICODETEXT, utf16z(QStringLiteral("t"))}, {html, "x"}}));
    cb.setHeldOpenByOtherProgram(true);
    cb.resetOpenAttempts();
    EXPECT_TRUE(ReadClipboardText(cb).isEmpty());
    EXPECT_EQ(cb.openAttempts(), 10);

    cb.resetOpenAttempts();
    QByteArray bytes;
    EXPECT_FALSE(ReadRegisteredFormatBytes(cb, &owner, QStringLiteral("HTML Format"), bytes));
    EXPECT_EQ(cb.openAttempts(), 1);

    TCapturedClip clip;
    EXPECT_FALSE(CaptureClipboard(cb, clip, &owner));
    EXPECT_EQ(clip.Kind, ckText);

    // The ninth attempt succeeds: the text is read.
    cb.setHeldOpenByOtherProgram(false);
    // Opens 1 to 8 are refused and the ninth opens, so the count is 9, inside the ten-attempt
    // limit shown above.
    cb.failNextOpens(8);
    cb.resetOpenAttempts();
    EXPECT_EQ(ReadClipboardText(cb), QStringLiteral("t"));
    EXPECT_EQ(cb.openAttempts(), 9);
}

// Kinds are passed as plain numbers here. As the expectations show, 1 is text, 2 HTML, 3 image, 4
// RTF and 5 files, and any other value gives [Unknown].
TEST(ClipSummary, KindsCutsAndFileNames)
{
    // 199 letters and then CR LF, so the 200-character cut lands right after the CR.
    const QString longText = QString(199, QLatin1Char('a')) + QStringLiteral("\r\nbbb");
    struct Case {
        qint32 kind;
        QString text, html, rtf, files, expected;
    };
    // Text is trimmed and each line break becomes one blank. For kind 2 the text is shown unless
    // it is blank, in which case the HTML is shown instead. The files kind shows the single file's
    // name, after a slash or a backslash, or else the count of non-empty lines; with no lines the
    // count is 0.
    const QList<Case> cases = {
        {1, QStringLiteral("  two\r\nlines "), {}, {}, {}, QStringLiteral("two lines")},
        // Every kind of line break makes one blank: no row of the list is two lines high.
        {1, QStringLiteral("one\ntwo\rthree\r\n\nfour"), {}, {}, {}, QStringLiteral("one two three  four")},
        {2, QStringLiteral("\n"), QStringLiteral("<p>a\n</p>"), {}, {}, QStringLiteral("<p>a </p>")},
        // The cut comes first: the CR of the pair is cut off, so no pair is left to replace.
        {1, longText, {}, {}, {}, QString(199, QLatin1Char('a')) },
        {1, QString(300, QLatin1Char('x')), {}, {}, {}, QString(200, QLatin1Char('x'))},
        {1, QString(199, QLatin1Char('x')) + QStringLiteral("\U0001F600"), {}, {}, {}, QString(199, QLatin1Char('x'))},
        {2, QStringLiteral("  "), QStringLiteral("Version:0.9"), {}, {}, QStringLiteral("Version:0.9")},
        {2, QStringLiteral("shown"), QStringLiteral("<b>"), {}, {}, QStringLiteral("shown")},
        {3, QStringLiteral("text"), {}, {}, {}, QStringLiteral("[Image]")},
        {4, {}, {}, QStringLiteral("{\\rtf1 x}"), {}, QStringLiteral("{\\rtf1 x}")},
        {5, {}, {}, {}, QStringLiteral("C:\\dir\\one.txt\r\n"), QStringLiteral("[Files] one.txt")},
        {5, {}, {}, {}, QStringLiteral("  /home/u/two.txt  \r\n\r\n"), QStringLiteral("[Files] two.txt")},
        {5, {}, {}, {}, QStringLiteral("/a\r\n/b\r\n/c\r\n"), QStringLiteral("[Files] 3 item(s)")},
        {5, {}, {}, {}, {}, QStringLiteral("[Files] 0 item(s)")},
        {9, QStringLiteral("x"), {}, {}, {}, QStringLiteral("[Unknown]")},
        {1, {}, {}, {}, {}, QStringLiteral("[Empty]")},
    };
    // 300 x's are cut to 200. With 199 x's and then an emoji, the cut at 200 falls between the
    // emoji's two UTF-16 halves, and the lone half is dropped, which leaves 199 characters.
    for (const Case &c : cases)
        EXPECT_EQ(MakeClipSummary(c.kind, c.text, c.html, c.rtf, c.files), c.expected) << c.kind << " " << c.text.left(20).toStdString();
}

// MakeClipSummary takes no language argument, so LoadTranslation changes shared state. The first
// load gives the German labels the expectations show, and the second restores the English ones so
// that later tests see them.
TEST(ClipSummary, FollowTheInterfaceLanguage)
{
    platform::SimulatedValueStore store;
    LoadTranslation(store, 0x07, QStringLiteral(TRANSL_DT));
    EXPECT_EQ(MakeClipSummary(3, {}, {}, {}, {}), QStringLiteral("[Bild]"));
    EXPECT_EQ(MakeClipSummary(5, {}, {}, {}, QStringLiteral("/a\r\n/b\r\n")), QStringLiteral("[Dateien] 2 Element(e)"));
    EXPECT_EQ(MakeClipSummary(5, {}, {}, {}, QStringLiteral("/a/one.txt")), QStringLiteral("[Dateien] one.txt"));
    EXPECT_EQ(MakeClipSummary(1, QStringLiteral(" \n "), {}, {}, {}), QStringLiteral("[Leer]"));
    LoadTranslation(store, 0x09, QStringLiteral(TRANSL_DT));
    EXPECT_EQ(MakeClipSummary(3, {}, {}, {}, {}), QStringLiteral("[Image]"));
}

TEST(ClipText, SafeTextAndLineSplitting)
{
    // The array is fourteen bytes long, so only one of the two trailing spaces is passed. NUL and
    // \x01 become blanks, tab and CR LF stay, DEL and each of the two non-ASCII bytes become
    // blanks, and trimming then removes the blank left by the leading NUL.
    EXPECT_EQ(BytesToSafeText(QByteArray("\0a\x01" "b\tc\r\nd\x7F\xC3\xA9" "e  ", 14)), QStringLiteral("a b\tc\r\nd   e"));
    // Output is capped at 4096 characters.
    EXPECT_EQ(BytesToSafeText(QByteArray(5000, 'z')).size(), 4096);
    // The cap applies before trimming. The first 4096 bytes are 4095 blanks and one q, which trims
    // to a single q rather than ten.
    EXPECT_EQ(BytesToSafeText(QByteArray(4095, ' ') + QByteArray(10, 'q')), QStringLiteral("q"));
    // CR LF, CR and LF all split lines; each line is trimmed and the empty ones are dropped.
    EXPECT_EQ(SplitNonEmptyLines(QStringLiteral("a\r\n\r\n  b \rc\n\n")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(SplitNonEmptyLines(QStringLiteral(" \r\n ")).isEmpty());
    // Entries that trim to nothing are skipped, and the first one left is returned trimmed.
    EXPECT_EQ(FirstNonEmptyTrimmed({QStringLiteral(" "), QStringLiteral(" x "), QStringLiteral("y")}), QStringLiteral("x"));
}

// About 100 MB of UTF-16 text and then a 4000 by 4000 32-bit DIB of about 64 MB. The clip is
// reused, so its Kind and PngBytes must come from the second offer.
TEST_F(Capture, LargePayloadsAreCapturedWhole)
{
    const QString big(50 * 1024 * 1024, QLatin1Char('t'));
    ASSERT_TRUE(cb.offerAsOtherProgram({{CF_UNICODETEXT, utf16z(big)}}));
    TCapturedClip clip;
    ASSERT_TRUE(CaptureClipboard(cb, clip, &owner));
    EXPECT_EQ(clip.Text.size(), big.size());

    QImage huge(4000, 4000, QImage::Format_RGB32);
    huge.fill(QColor(1, 2, 3));
    ASSERT_TRUE(cb.offerAsOtherProgram({{CF_DIB, imageToDib(huge)}}));
    ASSERT_TRUE(CaptureClipboard(cb, clip, &owner));
    EXPECT_EQ(clip.Kind, ckImage);
    // The DIB is re-encoded as PNG at full size, not scaled down.
    EXPECT_EQ(QImage::fromData(clip.PngBytes, "PNG").size(), QSize(4000, 4000));
}

// MaxClipFormatBytes reads maxformatmib from the [capture] section and answers it in bytes. Only
// whole numbers from 1 to 4096 are taken; anything else keeps the 128 MiB default and fills
// problem, while a missing file or section keeps the default with no problem.
TEST(ClipSizeCap, ReadFromTheSettingsFile)
{
    constexpr qint64 MiB = 1024 * 1024;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    struct Case {
        const char *file; // null: no settings file
        qint64 bytes;
        bool problem;
    };
    // Blanks around the key and the value, and bare LF line ends, are accepted, as the 1 MiB case
    // shows; 4096 is the top and 4097 is refused.
    const QList<Case> cases = {
        {nullptr, 128 * MiB, false},
        {"[settings]\r\nKeepOnlyLastClips=5\r\n", 128 * MiB, false},
        {"[capture]\r\nmaxformatmib=64\r\n", 64 * MiB, false},
        {"[capture]\nmaxformatmib = 1 \n", 1 * MiB, false},
        {"[capture]\r\nmaxformatmib=4096\r\n", 4096 * MiB, false},
        {"[capture]\r\nmaxformatmib=0\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=-5\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=4097\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=12.5\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=lots\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=\r\n", 128 * MiB, true},
        {"[capture]\r\nmaxformatmib=99999999999999999999\r\n", 128 * MiB, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // The previous case's file is removed first, so the no-file case really has none.
        QFile::remove(ini);
        if (c.file) {
            QFile f(ini);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        QString problem;
        EXPECT_EQ(MaxClipFormatBytes(ini, &problem), c.bytes);
        EXPECT_EQ(!problem.isEmpty(), c.problem) << problem.toStdString();
    }
}

} // namespace
