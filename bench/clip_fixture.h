#pragma once

// Databases for the benchmarks: clips as a long use leaves them, written
// straight into the program's schema.

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

class TdmData;

// Characters of each generated text.
inline constexpr qsizetype FixtureTextChars = 200;

QByteArray randomBytes(qsizetype size, quint32 seed);

// Clipboard-like text: words, paths, numbers, some non-Latin letters,
// exactly FixtureTextChars characters.
QString variedText(QRandomGenerator &rng);

// Fills an open store with `rows` clips: 10% images (a PNG and a raw blob of
// imageBytes each), ~2% pinned, a few titles and hotkeys, created_at rising
// with irregular gaps, sort_index as the program gives it. HTML clips are 7%
// of short markup; with largeHtmlBytes, 1% of pages of that size instead.
void fillClips(TdmData &dm, int rows, qsizetype imageBytes, quint32 seed, qsizetype largeHtmlBytes = 0);

// The database of a benchmark at path: written with fillClips, and its
// filter's index built from nothing and timed (its time and share of the
// file are printed), as on the first start after an earlier version. With
// STASHWELL_BENCH_FIXTURE=<file>, a written database is kept there and the
// next run starts from a copy of it: a million clips take minutes to write.
bool prepareFixture(const QString &path, int rows, qsizetype imageBytes, quint32 seed, qsizetype largeHtmlBytes = 0);
