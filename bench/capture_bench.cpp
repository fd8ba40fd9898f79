// Capture and signature costs for large payloads, with the peak memory they
// need. Run: build/bin/capture_bench (QT_QPA_PLATFORM=offscreen is set here).

#include "platform/cf_html.h"
#include "platform/dib.h"
#include "platform/simulated/simulated_clipboard.h"
#include "uClipWatcher.h"
#include "uMarkupText.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <sys/resource.h>

using namespace platform;

namespace {

// On Linux, ru_maxrss is in kilobytes and is the process's peak since it started. Each benchmark
// therefore reports at least the peak of those run before it, and the integer division truncates
// to whole MB.
long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// The UTF-16 code units are copied as raw bytes, two per character, followed by a two-byte null
// character; "ab" gives 6 bytes.
QByteArray utf16z(const QString &text)
{
    QByteArray out(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    out.append(2, '\0');
    return out;
}

// range(0) is MiB of characters, and the payload is twice that in bytes: Arg(50) gives 52,428,800
// characters, or 100 MB. Each iteration captures into a fresh clip and signs it.
void BM_CaptureText(benchmark::State &state)
{
    SimulatedClipboard cb;
    QObject owner;
    const qsizetype chars = state.range(0) * 1024 * 1024;
    // Offered once, before the loop, so the iterations time only the reading and signing.
    cb.offerAsOtherProgram({{CF_UNICODETEXT, utf16z(QString(chars, QLatin1Char('t')))}});
    for (auto _ : state) {
        TCapturedClip clip;
        CaptureClipboard(cb, clip, &owner);
        benchmark::DoNotOptimize(TClipWatcher::ClipSignature(clip));
    }
    state.counters["payload_MB"] = double(chars * 2) / (1024 * 1024);
    state.counters["peak_rss_MB"] = double(peakRssMb());
}
BENCHMARK(BM_CaptureText)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// The words of a clip copied as markup alone, read once when the clip comes
// (its index entry is made then): a clip of a few kilobytes as most are,
// ordinary markup of a megabyte, and at the bound of what is read the
// ordinary and the slowest found. HTML 0-3, RTF 4-7.
QByteArray HtmlMarkup(qsizetype Chars, bool Nested)
{
    // The loop stops once at least Chars bytes exist, overshooting by under one fragment. The
    // nested variant only opens tags and never closes them, so depth grows with size.
    QByteArray html;
    while (html.size() < Chars)
        html += Nested ? QByteArray("<b><span>")
                       : QByteArray("<p class=\"body\">Paragraph with <b>bold</b>, <i>italic</i> and <a href=\"https://"
                                    "example.org/\">a link</a>; caf&eacute; &amp; more.</p>\n");
    return platform::buildCfHtml(html + "words");
}

QByteArray RtfMarkup(qsizetype Bytes, bool Slowest)
{
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 ";
    while (rtf.size() < Bytes)
        rtf += Slowest ? QByteArray("\\b x\\b0 x")
                       : QByteArray("\\pard\\sa120 Paragraph with \\b bold\\b0 , \\i italic\\i0  and caf\\'e9 "
                                    "words; the quick brown fox jumps over the lazy dog.\\par\n");
    return rtf + "}";
}

void BM_MarkupText(benchmark::State &state)
{
    // Static, so the eight inputs are built once per process and never inside the timed loop.
    static const QByteArray inputs[] = {
        HtmlMarkup(3000, false), HtmlMarkup(1024 * 1024, false), HtmlMarkup(MaxMarkupHtmlChars, false),
        HtmlMarkup(MaxMarkupHtmlChars, true), RtfMarkup(3000, false), RtfMarkup(1024 * 1024, false),
        RtfMarkup(MaxMarkupRtfBytes, false), RtfMarkup(MaxMarkupRtfBytes, true),
    };
    const qsizetype which = state.range(0);
    const QByteArray &markup = inputs[which];
    qsizetype chars = 0;
    for (auto _ : state) {
        // Passing the markup first treats it as HTML, and passing it second treats it as RTF,
        // matching the index ranges.
        const TMarkupText t = which < 4 ? ClipMarkupText(markup, {}) : ClipMarkupText({}, markup);
        chars = t.Text.size();
        benchmark::DoNotOptimize(t);
    }
    state.counters["input_MB"] = double(markup.size()) / (1024 * 1024);
    state.counters["text_chars"] = double(chars);
}
// MeasureProcessCPUTime counts the CPU time of all the process's threads, not just this one.
BENCHMARK(BM_MarkupText)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

void BM_CaptureDibImage(benchmark::State &state)
{
    SimulatedClipboard cb;
    QObject owner;
    const int side = int(state.range(0));
    // A pattern that varies with x and y keeps the pixels from being uniform. Side 4000 is
    // 16,000,000 pixels, or 64 MB of RGB32 data.
    QImage img(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgb((x * 7) & 255, (y * 3) & 255, ((x ^ y) * 5) & 255);
    }
    const QByteArray dib = imageToDib(img);
    // The source image is released so the peak RSS reflects the capture rather than the generated
    // image.
    img = QImage();
    cb.offerAsOtherProgram({{CF_DIB, dib}});
    for (auto _ : state) {
        TCapturedClip clip;
        CaptureClipboard(cb, clip, &owner);
        benchmark::DoNotOptimize(TClipWatcher::ClipSignature(clip));
    }
    state.counters["payload_MB"] = double(dib.size()) / (1024 * 1024);
    state.counters["peak_rss_MB"] = double(peakRssMb());
}
BENCHMARK(BM_CaptureDibImage)->Arg(500)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SignatureDigest(benchmark::State &state)
{
    TCapturedClip clip;
    clip.HasText = true;
    // No capture is done here, only the signature over text: Arg(10) is 10,485,760 characters, and
    // the bytes processed count them as UTF-16, 20 MB per iteration.
    clip.Text = QString(state.range(0) * 1024 * 1024, QLatin1Char('d'));
    for (auto _ : state)
        benchmark::DoNotOptimize(TClipWatcher::ClipSignature(clip));
    state.SetBytesProcessed(state.iterations() * clip.Text.size() * 2);
}
BENCHMARK(BM_SignatureDigest)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // This must be set before the application object exists, since the platform plugin is chosen
    // in its constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
