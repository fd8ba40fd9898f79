// A program asked to end by a signal, whose thread either comes back to its
// events and ends by itself, or never does, as one held in a long operation:
//   termination_peer MARK (prompt|blocked)
// Its last resort writes "saved" into MARK. Prints "ready" once the signals
// are handled; ends by itself with status 3.

#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    const QString mark = QString::fromLocal8Bit(argv[1]);
    const bool blocked = std::strcmp(argv[2], "blocked") == 0;
    platform::TerminationSignals ending([](int) { QCoreApplication::exit(3); });
    ending.setLastResort(300, [mark] {
        QFile f(mark);
        if (f.open(QIODevice::WriteOnly))
            f.write("saved");
    });
    std::puts("ready");
    std::fflush(stdout);
    if (blocked)
        for (;;)
            ::pause();
    return app.exec();
}
