// From a copy on one machine to the row in the other's list, through two
// real Syncthing instances on 127.0.0.1 (tests/desktop/sync_fixture.h), with
// Syncthing asked to scan at once (POST /rest/db/scan) as a file watcher
// would after its delay. Each copy is timed in three parts: until the
// desk's outbox holds it (Stashwell), until the laptop's copy of the folder
// holds it (Syncthing), until the laptop's list shows it (Stashwell).
//
// Run on a display (scripts/lib/common.sh's start_private_display); it
// prints the medians of 15 copies.

#include "sync_fixture.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace desktoptest;

namespace {

bool FolderHolds(const QString &dir, const QByteArray &bytes)
{
    QDirIterator it(dir, {QStringLiteral("*.swsync")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes))
            return true;
    }
    return false;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

TEST_F(SyncDesktop, CopyToTheOtherMachinesList)
{
    std::vector<double> publish, carry, apply, total;
    for (int i = 1; i <= 15; ++i) {
        const QString text = QStringLiteral("timed copy %1").arg(i);
        QElapsedTimer clock;
        clock.start();
        a.copy(text);
        ASSERT_TRUE(testsupport::waitUntil([&] { return FolderHolds(a.folder + QStringLiteral("/desk"), text.toUtf8()); }, 20000));
        const double published = double(clock.nsecsElapsed()) / 1e6;
        a.scan();
        ASSERT_TRUE(testsupport::waitUntil([&] { return FolderHolds(b.folder + QStringLiteral("/desk"), text.toUtf8()); }, 20000));
        const double carried = double(clock.nsecsElapsed()) / 1e6;
        ASSERT_TRUE(testsupport::waitUntil([&] { return b.list().value(0) == text; }, 20000));
        const double shown = double(clock.nsecsElapsed()) / 1e6;
        publish.push_back(published);
        carry.push_back(carried - published);
        apply.push_back(shown - carried);
        total.push_back(shown);
    }
    std::printf("copy on the desk to the row on the laptop, median of %zu:\n"
                "  Stashwell publishes: %.0f ms\n  Syncthing carries (scan asked): %.0f ms\n"
                "  Stashwell applies and shows: %.0f ms\n  in all: %.0f ms\n",
                total.size(), Median(publish), Median(carry), Median(apply), Median(total));
}

} // namespace
