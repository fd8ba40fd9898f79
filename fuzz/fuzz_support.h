#pragma once

// What the fuzz targets share: a check that stays on in release builds (the
// fuzz tree is built with NDEBUG), the input as the types the parsers take,
// and a folder for the files that file readers need.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Aborts so that libFuzzer keeps the input as a crash; the message says which
// promise was broken.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

// The input without a copy: libFuzzer hands each input over in an allocation
// of exactly its size, so AddressSanitizer sees a read even one byte past the
// end (a QByteArray copy would hide that byte behind its terminating NUL).
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Text as it arrives in a file or from another program: UTF-8, invalid
// sequences replaced.
inline QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// A private folder for the whole run, on tmpfs where there is one: the
// readers under test flush what they write to the disk, and a disk would
// make that the slowest part of every input.
inline QString scratchDir()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/stashwell-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/stashwell-fuzz-XXXXXX"));
    FUZZ_CHECK(dir.isValid());
    return dir.path();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace fuzz
