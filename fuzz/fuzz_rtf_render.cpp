// The RTF preview picture of any bytes, at any width the pane draws: never a
// crash or a hang (scripts/fuzz gives each input a time limit), and a
// picture within its bounds.
//
// Input: one byte for the pane's width, then the RTF.

#include "fuzz_support.h"

#include "uRtfPreview.h"

#include <QGuiApplication>
#include <QImage>

// Fonts need the GUI application, on no display.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // From below the narrowest picture to the widest, in steps of under 6
    // pixels.
    const int width = 150 + data[0] * (RtfMaxWidth - 150) / 255;
    const QByteArray rtf = fuzz::bytes(data + 1, size - 1);
    const QString document = RenderRtfPreviewHtml(rtf, QStringLiteral("plain"), width);
    if (rtf.isEmpty())
        FUZZ_CHECK(document.isEmpty());
    const qsizetype start = document.indexOf(QStringLiteral("base64,"));
    if (start < 0)
        return 0;
    const qsizetype end = document.indexOf(QLatin1Char('"'), start);
    FUZZ_CHECK(end > start);
    QString base64 = document.mid(start + 7, end - start - 7);
    base64.remove(QStringLiteral("\r\n"));
    const QImage picture = QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "PNG");
    FUZZ_CHECK(!picture.isNull());
    FUZZ_CHECK(picture.width() == qBound(RtfMinWidth, width, RtfMaxWidth));
    FUZZ_CHECK(picture.height() >= 1 && picture.height() <= RtfMaxHeight);
    return 0;
}
