// Reading RTF and making its preview picture: a 1 MB document of styled text
// and a table, a 10 MB one that is mostly pictures, and hostile clips whose
// layout was quadratic or is the slowest found. The time is the whole
// RenderRtfPreviewPicture call (reading, layout, the bands), which the pane
// makes away from its interface thread; read_ms is the reading alone.
// Run: build/bin/rtf_bench (QT_QPA_PLATFORM=offscreen is set here).

#include "rtf_reader.h"
#include "uRtfPreview.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

namespace {

QByteArray styledWithTable(qsizetype bytes)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                     "{\\colortbl;\\red200\\green0\\blue0;\\red0\\green0\\blue160;}\n";
    for (int i = 0; rtf.size() < bytes; ++i) {
        if (i % 20 == 10) {
            for (int r = 0; r < 8; ++r) {
                rtf += "\\trowd\\cellx2000\\cellx4000\\cellx6000\\pard\\intbl Item " + QByteArray::number(r)
                    + "\\cell \\b " + QByteArray::number(r * 17) + "\\b0\\cell caf\\'e9 \\u8364?\\cell\\row\n";
            }
            rtf += "\\pard ";
        }
        rtf += "\\pard\\sa120 Paragraph " + QByteArray::number(i)
            + " with \\b bold\\b0 , \\i italic\\i0 , \\cf1 red\\cf0  and \\cf2\\ul blue underlined\\ulnone\\cf0  "
              "words; the quick brown fox jumps over the lazy dog again and again.\\par\n";
    }
    return rtf + "}";
}

QByteArray pictureHex(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv(seed * 37 % 360, 120, 230));
    for (int i = 0; i < 40; ++i)
        p.fillRect((i * 53 + seed) % width, (i * 31) % height, 60, 30, QColor::fromHsv(i * 9 % 360, 200, 200));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toHex();
}

QByteArray withPictures(qsizetype bytes)
{
    QByteArray rtf = "{\\rtf1\\ansi ";
    for (int i = 0; rtf.size() < bytes; ++i) {
        rtf += "\\pard Figure " + QByteArray::number(i) + "\\par{\\pict\\pngblip\\picw800\\pich600\\picwgoal6000"
            "\\pichgoal4500 " + pictureHex(800, 600, i) + "}\\par\n";
    }
    return rtf + "}";
}

// One far tab stop and many tabs in one paragraph: 80 KB at 20,000 tabs.
QByteArray tabBomb(int tabs)
{
    QByteArray rtf = "{\\rtf1\\ansi\\pard\\tx2147483647 x";
    for (int i = 0; i < tabs; ++i)
        rtf += "\\tab";
    return rtf + "}";
}

// The head and as many units as fit in 256 KB.
QByteArray filled(QByteArray rtf, const QByteArray &unit)
{
    while (rtf.size() + unit.size() < 256 * 1024)
        rtf += unit;
    return rtf + "}";
}

void run(benchmark::State &state, const QByteArray &rtf, int width = 800)
{
    double readMs = 0;
    int height = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QImage picture = RenderRtfPreviewPicture(rtf, width);
        benchmark::DoNotOptimize(picture);
        if (picture.isNull()) {
            state.SkipWithError("no picture");
            return;
        }
        state.PauseTiming();
        QTextDocument doc;
        QElapsedTimer r;
        r.start();
        rtf::readRtf(rtf, doc);
        readMs += double(r.nsecsElapsed()) / 1e6;
        height = picture.height();
        state.ResumeTiming();
    }
    state.counters["input_MB"] = double(rtf.size()) / (1024 * 1024);
    state.counters["read_ms"] = readMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["height_px"] = height;
}

void BM_Render1MBTextAndTable(benchmark::State &state)
{
    static const QByteArray rtf = styledWithTable(1024 * 1024);
    run(state, rtf);
}
BENCHMARK(BM_Render1MBTextAndTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Render10MBPictures(benchmark::State &state)
{
    static const QByteArray rtf = withPictures(10 * 1024 * 1024);
    run(state, rtf);
}
BENCHMARK(BM_Render10MBPictures)->Unit(benchmark::kMillisecond)->Iterations(3);

// The CPU time of the picture of a hostile clip: it should grow with the
// input's size, not with its square.
void BM_RenderTabBomb(benchmark::State &state)
{
    const QByteArray rtf = tabBomb(int(state.range(0)));
    run(state, rtf);
}
BENCHMARK(BM_RenderTabBomb)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(64000)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->MeasureProcessCPUTime();

// The slowest 256 KB clips found: letters in alternating formats without a
// space, at the narrowest picture; a table cell of paragraphs, at the widest.
void BM_RenderSlowest256KB(benchmark::State &state)
{
    static const QByteArray runs = filled("{\\rtf1 ", "\\b x\\b0 x");
    static const QByteArray cell = filled("{\\rtf1\\trowd\\cellx100\\pard\\intbl ", "x\\par ");
    if (state.range(0) == 0)
        run(state, runs, RtfMinWidth);
    else
        run(state, cell, RtfMaxWidth);
}
BENCHMARK(BM_RenderSlowest256KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
