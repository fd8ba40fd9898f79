// File lists from other programs (CF_HDROP): a list offset or a path that
// runs off the block gives nothing past it, and the paths we put in a block
// of our own come back out of it.

#include "fuzz_support.h"

#include "platform/dropfiles.h"

#include <QtEndian>

using platform::buildDropFiles;
using platform::MaxDropPathLength;
using platform::parseDropFiles;

namespace {

void checkParsed(const QByteArray &block)
{
    const QStringList paths = parseDropFiles(block);
    if (paths.isEmpty())
        return;
    FUZZ_CHECK(block.size() >= 20);
    const quint32 listOffset = qFromLittleEndian<quint32>(block.constData());
    FUZZ_CHECK(listOffset >= 20 && listOffset < quint32(block.size()));
    const bool wide = qFromLittleEndian<quint32>(block.constData() + 16) != 0;
    // Each path takes its units and a NUL unit from the block; an 8-bit
    // path has no more UTF-16 units than bytes.
    const qint64 unitSize = wide ? 2 : 1;
    qint64 units = 0;
    for (const QString &path : paths) {
        FUZZ_CHECK(!path.isEmpty());
        FUZZ_CHECK(path.size() <= MaxDropPathLength);
        FUZZ_CHECK(!path.contains(QChar(u'\0')));
        // A path cut to the longest length has more units in the block.
        units += path.size() + 1;
    }
    FUZZ_CHECK(units * unitSize <= block.size() - qint64(listOffset));
    if (wide) {
        // The first path is the block's units from the list offset on.
        const QString &first = paths.first();
        for (qsizetype i = 0; i < first.size(); ++i)
            FUZZ_CHECK(first[i].unicode() == qFromLittleEndian<quint16>(block.constData() + listOffset + 2 * i));
    }

    // Our own block holds them as they were read.
    const QByteArray ours = buildDropFiles(paths);
    FUZZ_CHECK(parseDropFiles(ours) == paths);
}

// Paths from the input's lines, as a program of ours would put them in a block.
void checkBuilt(const QByteArray &input)
{
    QStringList paths;
    for (const QByteArray &line : input.split('\n')) {
        const QString path = fuzz::text(line);
        if (!path.isEmpty() && !path.contains(QChar(u'\0')))
            paths.append(path);
    }
    const QByteArray block = buildDropFiles(paths);
    if (paths.isEmpty()) {
        FUZZ_CHECK(block.isEmpty());
        return;
    }
    qint64 units = 0;
    for (const QString &path : paths)
        units += path.size() + 1;
    FUZZ_CHECK(block.size() == 2 * units + 22);
    FUZZ_CHECK(qFromLittleEndian<quint32>(block.constData()) == 20);
    FUZZ_CHECK(qFromLittleEndian<quint32>(block.constData() + 16) != 0);
    FUZZ_CHECK(block.endsWith(QByteArray(4, '\0')));

    const QStringList parsed = parseDropFiles(block);
    FUZZ_CHECK(parsed.size() == paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i)
        FUZZ_CHECK(parsed[i] == paths[i].left(MaxDropPathLength));

    // Cut anywhere before its end, the block gives only whole paths, in order.
    const QStringList cut = parseDropFiles(block.left(block.size() / 2));
    FUZZ_CHECK(cut.size() <= parsed.size());
    for (qsizetype i = 0; i < cut.size(); ++i)
        FUZZ_CHECK(cut[i] == parsed[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    checkParsed(input);
    checkBuilt(input);
    return 0;
}
