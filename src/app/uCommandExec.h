#pragma once

// What the commands of the command line do: in the running program through
// the history core, exactly as the window's own commands; without one, the
// commands that only read are answered from the category files.

#include "uCommandProtocol.h"
#include "uCommandServer.h"

#include <QString>

#include <functional>
#include <optional>

class THistory;

// The window's side of show, hide and toggle.
struct TCommandWindow {
    std::function<void()> Show, Hide, Toggle;
};

// Carries out Request in the running program and answers it through Done:
// list, search and get read the category's file on a connection of their
// own in another thread, so that a long listing never holds the window;
// the others act through the history at once.
void CarryOutCommand(THistory &History, const TCommandWindow &Window, const TCommandRequest &Request,
                     TCommandDone Done);

// list, search and get from the files of DataDir, read only, while no
// program runs; no value for the commands that need the program.
std::optional<TCommandReply> ExecuteCommandWithoutProgram(const TCommandRequest &Request, const QString &DataDir);
