// Bitmaps from other programs: packed DIBs (CF_DIB, CF_DIBV5) and BMP files
// (image/bmp). Whatever the header says, nothing is read past the bytes, the
// image allocated stays within what the bytes can describe, and the
// conversions between the two forms keep the picture.

#include "fuzz_support.h"

#include "platform/dib.h"

#include <QImage>
#include <QtEndian>

using platform::bmpFileToDib;
using platform::dibHeaderSize;
using platform::dibToBmpFile;
using platform::dibToImage;
using platform::imageToDib;

namespace {

// A DIB row holds at least one bit a pixel, the image 32: a decoded image is
// never more than 32 times the bytes that described it.
constexpr qint64 MaxGrowth = 32;

bool sameColours(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if ((ra[x] & 0xFFFFFFu) != (rb[x] & 0xFFFFFFu))
                return false;
        }
    }
    return true;
}

void checkHeaderSize(const QByteArray &dib)
{
    const quint32 headerSize = dibHeaderSize(dib);
    if (headerSize == 0)
        return;
    FUZZ_CHECK(headerSize == 40 || headerSize == 108 || headerSize == 124);
    FUZZ_CHECK(qint64(headerSize) <= dib.size());
    FUZZ_CHECK(qFromLittleEndian<quint32>(dib.constData()) == headerSize);
}

void checkPackedDib(const QByteArray &dib)
{
    checkHeaderSize(dib);
    const QImage image = dibToImage(dib);
    const QByteArray file = dibToBmpFile(dib);
    // Both read the DIB the same way: both succeed or neither does.
    FUZZ_CHECK(image.isNull() == file.isEmpty());
    if (image.isNull())
        return;
    FUZZ_CHECK(dibHeaderSize(dib) != 0);
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32);
    FUZZ_CHECK(image.sizeInBytes() <= MaxGrowth * dib.size());

    FUZZ_CHECK(file.size() == dib.size() + 14);
    FUZZ_CHECK(file.startsWith("BM"));
    FUZZ_CHECK(file.endsWith(dib));
    FUZZ_CHECK(qFromLittleEndian<quint32>(file.constData() + 2) == quint32(file.size()));

    // Through a file and back, the picture is the same.
    const QByteArray again = bmpFileToDib(file);
    FUZZ_CHECK(!again.isEmpty());
    FUZZ_CHECK(again.size() <= dib.size());
    const QImage fromFile = dibToImage(again);
    FUZZ_CHECK(!fromFile.isNull());
    FUZZ_CHECK(fromFile.format() == image.format());
    FUZZ_CHECK(fromFile == image);

    // What we put on the clipboard ourselves decodes to the same colours.
    const QByteArray ours = imageToDib(image);
    FUZZ_CHECK(dibHeaderSize(ours) == 40);
    FUZZ_CHECK(ours.size() == 40 + qint64(image.width()) * image.height() * 4);
    const QImage back = dibToImage(ours);
    FUZZ_CHECK(!back.isNull());
    FUZZ_CHECK(sameColours(back, image));
}

void checkBmpFile(const QByteArray &bmp)
{
    const QByteArray dib = bmpFileToDib(bmp);
    if (dib.isEmpty())
        return;
    FUZZ_CHECK(bmp.startsWith("BM"));
    FUZZ_CHECK(dib.size() <= bmp.size() - 14);
    // The header comes over as it was, and the result is a packed DIB.
    const quint32 headerSize = dibHeaderSize(dib);
    FUZZ_CHECK(headerSize != 0);
    FUZZ_CHECK(bmp.mid(14, headerSize) == dib.left(headerSize));
    const QImage image = dibToImage(dib);
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(image.sizeInBytes() <= MaxGrowth * bmp.size());

    // A file made of that DIB gives the same DIB again.
    const QByteArray file = dibToBmpFile(dib);
    FUZZ_CHECK(!file.isEmpty());
    FUZZ_CHECK(bmpFileToDib(file) == dib);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    checkPackedDib(input);
    checkBmpFile(input);
    return 0;
}
