#pragma once

// A command of the command line for the running program, and its answer, as
// they cross the instance socket. Both sides are this very program, but the
// socket takes whatever any process of the user sends: every length is
// checked against what is left and against a bound before anything is
// allocated, and whatever does not make a whole, valid request is refused
// with a reason.
//
// A request: the line "stashwell-command 1\n", the body's length (8 bytes,
// big-endian), then the body: Command, Text (each a 4-byte length and UTF-8),
// Id (8 bytes, signed), Category (4 + UTF-8), Limit (8, signed), Json (one
// byte, 0 or 1), Format (4 + UTF-8), Input (an 8-byte length and the bytes).
// A reply: the line "stashwell-reply 1\n", Status (one byte, 0 to 2), Error
// (4 + UTF-8, one line), Out (8 + bytes), so that a client can pass Out on
// as it arrives. All numbers are big-endian.
//
// The start of a program with no command sends "show\n" on the same socket,
// as earlier versions did; it stays a request of its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

struct TCommandRequest {
    QString Command;   // list, search, get, copy, paste, add, delete, pin, unpin, show, hide, toggle
    QString Text;      // search: the filter text
    qint64 Id = 0;     // get/copy/delete/pin/unpin: the clip; paste: 0 = the newest
    QString Category;  // --category; empty = the category the program has open
    qint64 Limit = -1; // --limit; -1 = all
    bool Json = false; // --json
    QString Format;    // get: text|html|rtf|image|files (empty = the clip's first form); add: text|html|rtf|image (empty = text)
    QByteArray Input;  // add: the bytes read from standard input

    bool operator==(const TCommandRequest &) const = default;
};

struct TCommandReply {
    int Status = 0;  // 0 done, 1 a missing clip/category/program or a failure, 2 wrong usage
    QByteArray Out;  // what the client writes to standard output, as is
    QString Error;   // one line the client writes to standard error (prefixed "stashwell: ")

    bool operator==(const TCommandReply &) const = default;
};

// What a command takes, for the command line, the checks of a request and
// --help.
struct TCommandSyntax {
    enum TIdUse { NoId, NeedsId, MayHaveId };
    const char *Name;
    TIdUse Id;
    bool TakesText;       // search's TEXT
    bool TakesCategory;   // --category
    bool Lists;           // --limit and --json
    const char *Formats;  // the values of --format, separated by '|'; nullptr: no --format
    bool ReadsInput;      // standard input
    const char *Arguments; // for --help: TEXT, ID, [ID] or nothing
    const char *Summary;   // for --help: what it does
};

// The commands, in the order --help lists them.
std::span<const TCommandSyntax> CommandSyntaxes();
// nullptr when there is no such command.
const TCommandSyntax *FindCommandSyntax(const QString &Name);
// The values --format takes with the command; empty when none.
QStringList CommandFormats(const TCommandSyntax &Syntax);

// Why Request cannot be carried out as it is: a command that does not exist,
// a field its command does not take, a value out of range; empty when it
// can. The size of Input is not looked at here.
QString CommandRequestProblem(const TCommandRequest &Request);

// The most bytes each text field of a request may have.
inline constexpr qint64 MaxCommandFieldBytes = 64 * 1024;
// Room in a request for everything but Input: its text fields and numbers.
inline constexpr qint64 CommandRequestMarginBytes = 4 * (4 + MaxCommandFieldBytes) + 64;
// The most bytes of a reply's error line.
inline constexpr qint64 MaxReplyErrorBytes = 4096;

// What a start of the program without a command sends to the running one.
QByteArray EncodeShowRequest();

// The whole request. Its fields are sent as they are: check them with
// CommandRequestProblem first.
QByteArray EncodeRequest(const TCommandRequest &Request);

// The start of what a client sent, as the server reads it: enough to tell a
// show request from a command and how much more a command has.
struct TRequestHead {
    enum TKind { NeedMore, Show, Command, Refused };
    TKind Kind = NeedMore;
    qint64 HeadBytes = 0; // Show, Command: the bytes of the head
    qint64 BodyBytes = 0; // Command: the bytes that follow the head
    QString Problem;      // Refused: why
};

// Reads the head at the start of Start. A command whose body would be longer
// than MaxInputBytes (the largest Input taken) and the margin is refused
// here, before anything more is read.
TRequestHead ReadRequestHead(QByteArrayView Start, qint64 MaxInputBytes);

// The request in the body that follows a command's head (exactly BodyBytes),
// or no value with the reason in Problem.
std::optional<TCommandRequest> DecodeRequestBody(QByteArrayView Body, qint64 MaxInputBytes, QString *Problem);

// The request in Bytes, head and body and nothing more; no value for a show
// request or anything refused, with the reason in Problem.
std::optional<TCommandRequest> DecodeRequest(QByteArrayView Bytes, qint64 MaxInputBytes, QString *Problem);

// The whole reply. Error is sent as one line (line breaks become blanks) of
// at most MaxReplyErrorBytes; a Status outside 0 to 2 goes as 1.
QByteArray EncodeReply(const TCommandReply &Reply);
// All of it but Out, which follows as it is: a large output need not be
// copied to be sent.
QByteArray EncodeReplyHead(const TCommandReply &Reply);

// The start of a reply, as the client reads it: everything but Out.
struct TReplyHead {
    enum TKind { NeedMore, Reply, Refused };
    TKind Kind = NeedMore;
    qint64 HeadBytes = 0; // Reply: the bytes before Out
    qint64 OutBytes = 0;  // Reply: the bytes of Out, which follow
    int Status = 0;
    QString Error;
    QString Problem; // Refused: why
};
TReplyHead ReadReplyHead(QByteArrayView Start);

// The reply in Bytes, with no more than MaxOutBytes of Out and nothing after
// it; no value with the reason in Problem.
std::optional<TCommandReply> DecodeReply(QByteArrayView Bytes, qint64 MaxOutBytes, QString *Problem);
