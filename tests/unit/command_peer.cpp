// Sends "list" to the program at the socket its argument names and says on
// standard output what came back: "answered STATUS OUTPUT", "not running"
// or "failed: WHY". The server tests run it as another user.

#include "uCommandClient.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: command_peer SOCKET\n");
        return 2;
    }
    TCommandRequest request;
    request.Command = QStringLiteral("list");
    QByteArray out;
    const TCommandSent sent = SendCommand(QString::fromLocal8Bit(argv[1]), request,
                                          [&](QByteArrayView piece) { out += piece; });
    switch (sent.Outcome) {
    case TCommandSent::Answered:
        std::printf("answered %d %s\n", sent.Status, out.constData());
        break;
    case TCommandSent::NotRunning:
        std::printf("not running\n");
        break;
    case TCommandSent::Failed:
        std::printf("failed: %s\n", qPrintable(sent.Error));
        break;
    }
    return 0;
}
