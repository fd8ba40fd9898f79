// Saves an INI file with one more value of a given size, as the program
// saves its settings:
//   ini_save_peer FILE SIZE
// Prints "saved", or the error and exits with 1.

#include "platform/error.h"
#include "platform/ini_file.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    try {
        platform::IniFile ini(QString::fromLocal8Bit(argv[1]));
        ini.writeString(QStringLiteral("settings"), QStringLiteral("Big"), QString(std::atoi(argv[2]), QLatin1Char('x')));
        ini.save();
    } catch (const platform::Error &e) {
        std::printf("error: %s\n", qPrintable(e.message()));
        return 1;
    }
    std::puts("saved");
    return 0;
}
