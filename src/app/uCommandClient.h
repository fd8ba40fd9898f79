#pragma once

// The command line's side of the instance socket: a command goes to the
// program that runs on the same data directory, and its answer comes back
// to standard output and standard error. Without a running program, the
// commands that only read are answered from the files instead.

#include "command_line.h"
#include "uCommandProtocol.h"

#include <QByteArrayView>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>

struct TCommandClientTimeouts {
    // How long connecting may take.
    int ConnectMs = 3000;
    // The longest wait for the program without a byte going either way: it
    // serves one command at a time, so this covers a few in front of ours.
    int IdleMs = 15000;
};

struct TCommandSent {
    enum TOutcome { Answered, NotRunning, Failed };
    TOutcome Outcome = Failed;
    int Status = 1; // Answered: the answer's; otherwise 1
    QString Error;  // Answered: the answer's error line; otherwise why there is none
};

// Takes the answer's output as it arrives, piece by piece.
using TOutputSink = std::function<void(QByteArrayView Piece)>;

// Sends Request to the program listening at SocketPath and passes its
// output to Out. NotRunning when nothing listens there (no socket, or one
// left by a program that ended); Failed when the program cannot be reached,
// does not answer in time ("Stashwell did not answer"), closes the
// connection or answers something that is not an answer.
TCommandSent SendCommand(const QString &SocketPath, const TCommandRequest &Request, const TOutputSink &Out,
                         const TCommandClientTimeouts &Timeouts = {});

// Answers list, search and get from the files when no program runs; no value
// for the commands that need the program.
using TOfflineRunner = std::function<std::optional<TCommandReply>(const TCommandRequest &)>;

// Runs a command of the command line (its Action is Command): reads the
// input of add from In (at most the capture's size cap of the data
// directory's settings), sends the request to the program of DataDir and
// RuntimeDir (an empty RuntimeDir: none can be reached), or asks Offline
// when none runs; writes the output to Out and a line to Err, and answers the
// exit status: 0 done, 1 a missing clip, category or program, or a failure,
// 2 wrong usage.
int RunCommand(const TCommandLine &CommandLine, const QString &DataDir, const QString &RuntimeDir,
               const TOfflineRunner &Offline, FILE *In, FILE *Out, FILE *Err, const TCommandClientTimeouts &Timeouts = {});
