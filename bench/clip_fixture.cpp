/*
 * Builds benchmark databases of synthetic clips through the store's own connection and reports the
 * size and build time of its filter index. randomBytes and variedText supply the contents, and
 * fillClips writes the rows with one prepared insert in batched transactions. prepareFixture
 * either copies a kept file and brings its index up to date, or writes a new store, drops its
 * index, vacuums, and reopens it to time the rebuild. Both paths end with a sync, and the kept
 * file named by STASHWELL_BENCH_FIXTURE is shared between runs.
 */
#include "clip_fixture.h"

#include "uData.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <cstdio>

#include <unistd.h>
#include <cstring>

namespace {

// Rows go in batches so the write-ahead log stays small.
constexpr int InsertBatch = 1000;

// Seventeen named parameters; fillClips binds every one of them for each row, null or not, so no
// value carries over from the row before.
const char *const InsertRow =
    "INSERT INTO items(kind, title, text, html, html_raw, rtf, rtf_raw, files, image, image_raw, "
    "image_raw_format, created_at, pinned, sort_index, hotkey_mods, hotkey_vk, hotkey_text) "
    "VALUES(:kind, :title, :text, :html, :html_raw, :rtf, :rtf_raw, :files, :image, :image_raw, "
    ":image_raw_format, :created_at, :pinned, :sort_index, :hotkey_mods, :hotkey_vk, :hotkey_text)";

} // namespace

// The same seed always gives the same bytes. fillRange fills size / 4 whole 32-bit words, and each
// of the 0 to 3 trailing bytes takes one generate(); for size 10, that is two words, then bytes 8
// and 9.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        out[i] = char(rng.generate());
    return out;
}

QString variedText(QRandomGenerator &rng)
{
    // Built once per process. "the" is listed twice, so it is drawn twice as often as the other
    // words.
    static const QStringList words = {
        QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("moved"), QStringLiteral("to"),
        QStringLiteral("Thursday"), QStringLiteral("https://example.org/docs/page?id="), QStringLiteral("#include"),
        QStringLiteral("<vector>"), QStringLiteral("return"), QStringLiteral("nullptr;"), QStringLiteral("Grüße"),
        QStringLiteral("café"), QStringLiteral("naïve"), QStringLiteral("Привет"), QStringLiteral("日本語"),
        QStringLiteral("/home/user/projects/"), QStringLiteral("invoice"), QStringLiteral("total:"),
        QStringLiteral("SELECT * FROM"), QStringLiteral("orders"), QStringLiteral("WHERE"), QStringLiteral("and"),
        QStringLiteral("please"), QStringLiteral("review"), QStringLiteral("the"), QStringLiteral("draft"),
        QStringLiteral("\n"), QStringLiteral("\t"), QStringLiteral("password-reset"), QStringLiteral("token"),
        QStringLiteral("lorem"), QStringLiteral("ipsum"), QStringLiteral("dolor"), QStringLiteral("sit"),
        QStringLiteral("amet,"), QStringLiteral("€"), QStringLiteral("git"), QStringLiteral("commit"),
        QStringLiteral("-m"), QStringLiteral("\"fix\""), QStringLiteral("clipboard"),
    };
    QString s;
    s.reserve(FixtureTextChars + 40);
    // One pick in six is a random number instead of a word, and each pick is followed by a space.
    // The loop overshoots 200 characters, which the reserve of 40 extra allows for, and truncation
    // can cut the last word.
    while (s.size() < FixtureTextChars) {
        if (rng.bounded(6) == 0)
            s += QString::number(rng.generate());
        else
            s += words[int(rng.bounded(quint32(words.size())))];
        s += QLatin1Char(' ');
    }
    s.truncate(FixtureTextChars);
    return s;
}

void fillClips(TdmData &dm, int rows, qsizetype imageBytes, quint32 seed, qsizetype largeHtmlBytes)
{
    // All of a row's randomness comes from this one generator, so equal arguments give equal rows,
    // except that created_at is anchored to the current time.
    QRandomGenerator rng(seed);

    // Bursts of copies within a minute, pauses of minutes, some of hours.
    QList<qint64> gaps(rows);
    qint64 span = 0;
    for (qint64 &g : gaps) {
        const quint32 r = rng.bounded(100);
        // 70% of gaps are 0-59 s, 25% are 60-3659 s, and 5% are 3600 s up to just under 9 h.
        g = r < 70 ? rng.bounded(60) : r < 95 ? 60 + rng.bounded(3600) : 3600 + rng.bounded(8 * 3600);
        span += g;
    }
    // Each gap is added before its row, so starting span + 60 s back puts the last row one minute
    // before now.
    QDateTime at = QDateTime::currentDateTime().addSecs(-span - 60);

    // Eight blobs of each kind are reused round-robin. The row-number stamp below needs imageBytes
    // of at least sizeof(int).
    QList<QByteArray> pngs, raws;
    for (quint32 i = 0; i < 8; ++i) {
        pngs.append(randomBytes(imageBytes, seed * 31 + i));
        raws.append(randomBytes(imageBytes, seed * 37 + i));
    }

    // Index 0 counts unpinned rows and index 1 pinned ones; each starts at 1 and goes down (1, 0,
    // -1, ...), so later rows get lower sort_index within their group.
    qint64 nextSort[2] = {1, 1};
    int hotkeys = 0;
    TSqliteQuery ins(dm.FDConnection, QString::fromLatin1(InsertRow));
    for (int i = 0; i < rows; ++i) {
        // With 2500 rows, transactions begin at rows 0, 1000 and 2000 and commit after rows 999,
        // 1999 and 2499.
        if (i % InsertBatch == 0)
            dm.FDConnection.exec(QStringLiteral("BEGIN"));
        at = at.addSecs(gaps[i]);
        const bool pinned = rng.bounded(100) < 2;
        // The r buckets are: 0-9 image (kind 3). With largeHtmlBytes, 10 is a large page and 11-16
        // plain text; without it, 10-16 is short HTML. 17-18 are RTF (kind 4), 19-21 files (kind
        // 5), and the rest plain text (kind 1).
        const quint32 r = rng.bounded(100);
        qint32 kind = 1;
        QString text, html, rtf, files, imageFormat;
        QByteArray htmlRaw, rtfRaw, image, imageRaw;
        if (r < 10) {
            kind = 3;
            // Distinct blobs without generating each one: stamp the row number in.
            image = pngs[i % pngs.size()];
            imageRaw = raws[i % raws.size()];
            std::memcpy(image.data(), &i, sizeof i);
            std::memcpy(imageRaw.data(), &i, sizeof i);
            imageFormat = QStringLiteral("PNG");
        } else if (largeHtmlBytes > 0 && r < 11) {
            // A page's worth of markup around the text, as browsers copy it.
            kind = 2;
            text = variedText(rng);
            html = QStringLiteral("<html><body>");
            // The size is counted in QString characters, while htmlRaw holds UTF-8, so the stored
            // byte count can differ from largeHtmlBytes. The last div may also overshoot the
            // bound.
            while (html.size() < largeHtmlBytes - 40)
                html += QStringLiteral("<div class=\"row\"><span style=\"color:#333\">") + text.toHtmlEscaped()
                    + QStringLiteral("</span></div>");
            html += QStringLiteral("</body></html>");
            htmlRaw = html.toUtf8();
        } else if (largeHtmlBytes > 0 && r < 17) {
            text = variedText(rng);
        } else if (r < 17) {
            kind = 2;
            text = variedText(rng);
            html = QStringLiteral("<html><body><p style=\"font-family:sans-serif\">") + text.toHtmlEscaped()
                + QStringLiteral("</p></body></html>");
            htmlRaw = html.toUtf8();
        } else if (r < 19) {
            kind = 4;
            text = variedText(rng);
            rtf = QStringLiteral("{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 ") + text + QStringLiteral("}");
            rtfRaw = rtf.toLatin1();
        } else if (r < 22) {
            kind = 5;
            files = QStringLiteral("/home/user/Documents/report-%1.pdf\n/home/user/Pictures/shot-%2.png")
                        .arg(rng.generate())
                        .arg(rng.generate());
            text = files;
        } else {
            text = variedText(rng);
        }
        const bool titled = rng.bounded(100) == 0;
        // Hotkeys as the program leaves them: one clip per combination.
        const bool hotkey = pinned && rng.bounded(4) == 0 && hotkeys < 9;
        ins.bindInt64(":kind", kind);
        if (titled)
            ins.bindText(":title", QStringLiteral("Note %1").arg(i));
        else
            ins.bindNull(":title");
        ins.bindText(":text", text)
            .bindText(":html", html)
            .bindText(":rtf", rtf)
            .bindText(":files", files)
            .bindBlobOrNull(":html_raw", htmlRaw)
            .bindBlobOrNull(":rtf_raw", rtfRaw)
            .bindBlobOrNull(":image", image)
            .bindBlobOrNull(":image_raw", imageRaw)
            .bindText(":image_raw_format", imageFormat)
            .bindText(":created_at", at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")))
            .bindInt64(":pinned", pinned ? 1 : 0)
            .bindInt64(":sort_index", nextSort[pinned]--);
        if (hotkey) {
            ins.bindInt64(":hotkey_mods", 6).bindInt64(":hotkey_vk", 0x31 + hotkeys).bindText(":hotkey_text", QStringLiteral("Ctrl+Alt+%1").arg(1 + hotkeys));
            ++hotkeys;
        }
        else
            ins.bindNull(":hotkey_mods").bindNull(":hotkey_vk").bindNull(":hotkey_text");
        ins.exec();
        if (i % InsertBatch == InsertBatch - 1 || i == rows - 1)
            dm.FDConnection.exec(QStringLiteral("COMMIT"));
    }
    // TRUNCATE writes the whole log back into the database file and empties it, so the fixture is
    // one self-contained file.
    dm.FDConnection.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
}

namespace {

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024 * 1024);
}

// The pages of the filter's index and of the whole file, in bytes.
std::pair<qint64, qint64> indexAndFileBytes(TdmData &dm)
{
    // dbstat has one row per page. The CASE yields NULL for pages outside the clip_search objects,
    // and sum skips those NULLs.
    TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT sum(CASE WHEN name LIKE 'clip_search%' THEN pgsize END), "
                                                   "sum(pgsize) FROM dbstat"));
    q.open();
    return {q.field(0).asInt64(), q.field(1).asInt64()};
}

} // namespace

namespace {

// The fixture's gigabytes are written out before anything is measured: their
// writeback would hold up the program's own syncs for up to a second.
bool writtenOut(const QString &path)
{
    ::sync();
    // sync flushes every mounted filesystem, not just this file.
    return QFileInfo::exists(path);
}

} // namespace

bool prepareFixture(const QString &path, int rows, qsizetype imageBytes, quint32 seed, qsizetype largeHtmlBytes)
{
    QElapsedTimer t;
    t.start();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString kept = qEnvironmentVariable("STASHWELL_BENCH_FIXTURE");
    TdmData dm;
    if (!kept.isEmpty() && QFile::exists(kept)) {
        // QFile::copy does not overwrite, so the copy only lands if path does not exist yet.
        QFile::copy(kept, path);
        std::fprintf(stderr, "fixture: copied from %s in %.1f s\n", qPrintable(kept), t.elapsed() / 1000.0);
        // A kept file another version left may need its index brought up to date.
        QElapsedTimer b;
        b.start();
        dm.ConnectDatabase(path);
        dm.InitDatabase();
        dm.FinishSearchWork();
        // This time covers connecting, InitDatabase and FinishSearchWork together.
        const double seconds = b.elapsed() / 1000.0;
        const auto [index, file] = indexAndFileBytes(dm);
        dm.CloseDatabase();
        std::fprintf(stderr, "filter index: up to date in %.1f s; %.0f MB of the file's %.0f MB (%.0f%%)\n", seconds,
                     megabytes(index), megabytes(file), file > 0 ? 100.0 * double(index) / double(file) : 0.0);
        // An index made again (another format) is kept as made: the next
        // run starts from it.
        if (seconds > 5 && QFile::remove(kept))
            QFile::copy(path, kept);
        return writtenOut(path);
    }
    dm.ConnectDatabase(path);
    dm.InitDatabase();
    fillClips(dm, rows, imageBytes, seed, largeHtmlBytes);
    // As an earlier version left the file: the index is built from nothing,
    // as the program does in the background on its first start.
    dm.FDConnection.exec(QString::fromLatin1(TClipSearch::DropSql) + QStringLiteral("VACUUM;"));
    // Closing and reopening makes the timed build start from a fresh connection, as on a program
    // start.
    dm.CloseDatabase();
    std::fprintf(stderr, "fixture: %d clips written in %.1f s\n", rows, t.elapsed() / 1000.0);
    QElapsedTimer b;
    b.start();
    dm.ConnectDatabase(path);
    dm.InitDatabase();
    dm.FinishSearchWork();
    const double buildSeconds = b.elapsed() / 1000.0;
    const auto [index, file] = indexAndFileBytes(dm);
    dm.CloseDatabase();
    std::fprintf(stderr, "filter index: built in %.1f s; %.0f MB of the file's %.0f MB (%.0f%%)\n", buildSeconds,
                 megabytes(index), megabytes(file), file > 0 ? 100.0 * double(index) / double(file) : 0.0);
    // Reached when the variable is set but its file was missing: this run's store becomes the kept
    // one.
    if (!kept.isEmpty())
        QFile::copy(path, kept);
    return writtenOut(path);
}
