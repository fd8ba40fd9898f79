// A second program for the durability test: inserts text clips into the
// database given as its argument and prints the id of each clip as soon as
// its insertion has returned, until it is killed. With --build-index it
// builds the filter's index instead, printing a line after each step. With
// --private-folder alone it prints the private folder a start would take.
// With --compact it gives the file's free pages back, a line after each
// step; with --convert it rewrites a file of an earlier version into one
// that can do so, printing lines while the rewrite runs.

#include "platform/error.h"
#include "uData.h"
#include "uUtils.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (QByteArray(argv[1]) == "--private-folder") {
        try {
            std::printf("%s\n", qPrintable(PrivateTempDir()));
            return 0;
        } catch (const platform::Error &e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            return 1;
        }
    }
    if (argc > 2 && QByteArray(argv[2]) == "--convert") {
        QString error;
        const bool converted = TdmData::ConvertFile(
            QString::fromLocal8Bit(argv[1]),
            [] {
                std::printf("rewriting\n");
                std::fflush(stdout);
                return false;
            },
            &error);
        std::printf("%s\n", converted ? "converted" : qPrintable(error));
        return converted ? 0 : 1;
    }
    TdmData dm;
    dm.ConnectDatabase(QString::fromLocal8Bit(argv[1]));
    dm.InitDatabase();
    if (argc > 2 && QByteArray(argv[2]) == "--build-index") {
        for (int step = 0; dm.Search().HasWork(); ++step) {
            dm.Search().Work(5);
            std::printf("step %d\n", step);
            std::fflush(stdout);
        }
        return 0;
    }
    if (argc > 2 && QByteArray(argv[2]) == "--compact") {
        while (dm.CompactStep()) {
            std::printf("step\n");
            std::fflush(stdout);
        }
        std::printf("done\n");
        return 0;
    }
    for (int i = 0;; ++i) {
        dm.AddText(QStringLiteral("durable clip %1").arg(i), QString(), false);
        std::printf("%lld\n", static_cast<long long>(dm.FDConnection.lastInsertRowId()));
        std::fflush(stdout);
    }
}
