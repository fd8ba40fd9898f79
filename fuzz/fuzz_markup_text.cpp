// The words of a clip's markup, from other programs' HTML and RTF: any bytes
// give a text, never a crash or a hang, and never more text than the
// markup's own characters (RTF tables aside, whose rows are padded to the
// widest). The first byte picks the form: 0 the "HTML Format" bytes, 1 RTF,
// 2 the HTML read only as far as a caption needs.

#include "fuzz_support.h"

#include "uMarkupText.h"

#include <QGuiApplication>

// Fonts (the RTF reader's document) need the GUI application, on no display.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const TMarkupText t = ClipMarkupText(bytes, {});
        // A character of UTF-16 takes at least one byte of UTF-8.
        FUZZ_CHECK(t.Text.size() <= bytes.size());
        break;
    }
    case 1: {
        const TMarkupText t = ClipMarkupText({}, bytes);
        FUZZ_CHECK(t.Text.size() <= 2 * bytes.size() + 16);
        break;
    }
    default: {
        const QString html = fuzz::text(bytes);
        const TMarkupText whole = HtmlPlainText(html);
        const TMarkupText start = HtmlPlainText(html, 64);
        FUZZ_CHECK(whole.Text.size() <= html.size());
        // Read as far as a caption needs, the text is where the whole starts.
        if (start.Whole)
            FUZZ_CHECK(start.Text == whole.Text);
        break;
    }
    }
    return 0;
}
