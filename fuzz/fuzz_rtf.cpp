// Rich Text Format from other programs: any bytes give a document or none,
// never a crash or a hang, the document never holds more characters than
// the input has bytes, and what makes its layout slow stays bounded.

#include "fuzz_support.h"

#include "rtf_reader.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

// Fonts and pictures need the GUI application, on no display.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    QTextDocument document;
    const rtf::ReadResult result = rtf::readRtf(bytes, document);
    FUZZ_CHECK(result.characters >= 0);
    FUZZ_CHECK(result.characters <= bytes.size());
    if (!result.loaded)
        FUZZ_CHECK(document.isEmpty());
    // The document stays within a small multiple of the input: a table's
    // rows padded to its widest row cost at most twice the cells written.
    FUZZ_CHECK(document.characterCount() <= 2 * bytes.size() + 16);
    // Qt lays a paragraph out in time quadratic in its tabs, and a table
    // whole, at a cost per cell.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        FUZZ_CHECK(b.text().count(QLatin1Char('\t')) <= 64);
    qsizetype cells = 0;
    for (QTextFrame *f : document.rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(f))
            cells += qsizetype(t->rows()) * t->columns();
    FUZZ_CHECK(cells <= 5000);
    return 0;
}
