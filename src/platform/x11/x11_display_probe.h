#pragma once

// Whether an X server answers, asked before the application object exists:
// Qt aborts the process when its platform cannot connect, and the program
// would rather say so in one line.

#include <QString>

namespace platform {

// Opens a connection to the X display Name (":0", "host:1.0") and closes it
// again. Answers true when the server accepted it; otherwise false, with the
// reason in *Why when Why is given.
bool x11DisplayReachable(const QString &Name, QString *Why = nullptr);

} // namespace platform
