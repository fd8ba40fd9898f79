/*
 * Encodes and decodes the requests and replies of the instance socket and checks a request against
 * the table of command syntaxes. Encoders write every field straight into one buffer. Reading goes
 * in two steps: ReadRequestHead or ReadReplyHead looks only at the start of what has come and says
 * whether more is needed, how much follows, or why it is refused; then DecodeRequestBody or
 * DecodeReply reads the rest through TWireReader, whose first fault fails every later read. A
 * request that decodes whole is still refused when CommandRequestProblem finds a fault in it.
 */
#include "uCommandProtocol.h"

#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <limits>

namespace {

// Rows are in --help's order; each row's fields follow TCommandSyntax: name, ID use, text,
// category, lists, formats, input, then the arguments and summary for --help.
constexpr std::array<TCommandSyntax, 12> Syntaxes{{
    {"list", TCommandSyntax::NoId, false, true, true, nullptr, false, "",
     "lists the clips in the list's order, \"ID<TAB>caption\" a line"},
    {"search", TCommandSyntax::NoId, true, true, true, nullptr, false, "TEXT",
     "lists the clips the filter finds for TEXT, in the same order"},
    {"get", TCommandSyntax::NeedsId, false, true, false, "text|html|rtf|image|files", false, "ID",
     "prints the clip's content"},
    {"copy", TCommandSyntax::NeedsId, false, false, false, nullptr, false, "ID",
     "puts the clip on the clipboard, as selecting its row does"},
    {"paste", TCommandSyntax::MayHaveId, false, false, false, nullptr, false, "[ID]",
     "pastes the clip (the newest without ID) into the window you work in"},
    {"add", TCommandSyntax::NoId, false, false, false, "text|html|rtf|image", true, "", "adds a clip read from standard input"},
    {"delete", TCommandSyntax::NeedsId, false, false, false, nullptr, false, "ID", "deletes the clip"},
    {"pin", TCommandSyntax::NeedsId, false, false, false, nullptr, false, "ID", "pins the clip"},
    {"unpin", TCommandSyntax::NeedsId, false, false, false, nullptr, false, "ID", "unpins the clip"},
    {"show", TCommandSyntax::NoId, false, false, false, nullptr, false, "", "shows the window"},
    {"hide", TCommandSyntax::NoId, false, false, false, nullptr, false, "", "hides the window"},
    {"toggle", TCommandSyntax::NoId, false, false, false, nullptr, false, "", "shows the window, or hides it when shown"},
}};

const QByteArray ShowRequest = "show\n";
// Both magic lines end in a version; the heads compare them byte for byte, so changing either
// makes the other side refuse.
const QByteArray RequestMagic = "stashwell-command 1\n";
const QByteArray ReplyMagic = "stashwell-reply 1\n";

// Whether Start can still become Whole: it is as much of Whole as it holds.
bool CouldBe(QByteArrayView Start, const QByteArray &Whole)
{
    // Only as many bytes as both have are compared: "sho" could still be "show\n", and an empty
    // Start could be anything.
    return QByteArrayView(Whole).startsWith(Start.first(std::min(Start.size(), Whole.size())));
}

void PutU32(QByteArray &Out, quint32 Value)
{
    char bytes[4];
    qToBigEndian(Value, bytes);
    Out.append(bytes, 4);
}

void PutU64(QByteArray &Out, quint64 Value)
{
    char bytes[8];
    qToBigEndian(Value, bytes);
    Out.append(bytes, 8);
}

void PutText(QByteArray &Out, const QString &Text)
{
    const QByteArray utf8 = Text.toUtf8();
    // The length is of the UTF-8 bytes, not of the QChars: "é" counts 2. Nothing is bounded here;
    // DecodeRequestBody refuses a field over its bound.
    PutU32(Out, quint32(utf8.size()));
    Out.append(utf8);
}

// Reads the fields of a body in turn. The first fault stops it: every later
// read fails, and Problem keeps the first reason.
class TWireReader {
public:
    // Holds a view, not a copy: Bytes must outlive the reader and every view Span hands out.
    explicit TWireReader(QByteArrayView Bytes) : FBytes(Bytes) {}

    bool Ok() const { return FProblem.isEmpty(); }
    QString Problem() const { return FProblem; }
    qint64 Left() const { return FBytes.size() - FPos; }

    quint64 U64(const char *What) { return Fixed<quint64>(What); }
    quint32 U32(const char *What) { return Fixed<quint32>(What); }
    quint8 U8(const char *What) { return Fixed<quint8>(What); }
    // The bits are taken back as signed, so a Limit of -1, sent as all ones, comes back as -1.
    qint64 I64(const char *What) { return qint64(Fixed<quint64>(What)); }

    QString Text(const char *What, qint64 Max)
    {
        const quint32 length = U32(What);
        // When the length could not be read, Span returns an empty view, as the reader has already
        // failed.
        const QByteArrayView bytes = Span(length, Max, What);
        if (!Ok())
            return {};
        // Strict: a malformed sequence, an encoded surrogate or an overlong
        // form is refused rather than replaced; a byte order mark is kept as
        // the character it is.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            Fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(What)));
            return {};
        }
        return text;
    }

    QByteArray Bytes(const char *What, qint64 Max)
    {
        // Input takes an 8-byte length, where the text fields take 4.
        const quint64 length = U64(What);
        const QByteArrayView bytes = Span(length, Max, What);
        return Ok() ? bytes.toByteArray() : QByteArray();
    }

    void Fail(const QString &Why)
    {
        // A later fault never overwrites the first reason; an empty Why leaves the reader Ok, as
        // Ok means only that FProblem is empty.
        if (Ok())
            FProblem = Why;
    }

private:
    template <typename T>
    T Fixed(const char *What)
    {
        if (!Ok())
            return 0;
        if (Left() < qint64(sizeof(T))) {
            Fail(QStringLiteral("the request ends inside %1").arg(QLatin1String(What)));
            return 0;
        }
        // qFromBigEndian reads from any address, so fields need no alignment.
        const T value = qFromBigEndian<T>(FBytes.data() + FPos);
        FPos += qint64(sizeof(T));
        return value;
    }

    // Length bytes from here, checked against the bound before what is left.
    QByteArrayView Span(quint64 Length, qint64 Max, const char *What)
    {
        if (!Ok())
            return {};
        // The bound is checked before what is left, so a huge length is reported against the
        // bound, not as a short request.
        if (Length > quint64(Max)) {
            Fail(QStringLiteral("%1 has %2 bytes, more than the %3 allowed")
                     .arg(QLatin1String(What))
                     .arg(Length)
                     .arg(Max));
            return {};
        }
        if (Length > quint64(Left())) {
            Fail(QStringLiteral("%1 has %2 bytes, but only %3 follow").arg(QLatin1String(What)).arg(Length).arg(Left()));
            return {};
        }
        // A view into FBytes; only Bytes copies it, and only once it is known good.
        const QByteArrayView span = FBytes.sliced(FPos, qsizetype(Length));
        FPos += qint64(Length);
        return span;
    }

    QByteArrayView FBytes;
    qint64 FPos = 0;
    QString FProblem;
};

qint64 MaxBodyBytes(qint64 MaxInputBytes)
{
    // A negative cap counts as 0. With a 1 MiB cap the body may have 1048576 + 262224 = 1310800
    // bytes.
    return std::max<qint64>(MaxInputBytes, 0) + CommandRequestMarginBytes;
}

} // namespace

std::span<const TCommandSyntax> CommandSyntaxes()
{
    return Syntaxes;
}

const TCommandSyntax *FindCommandSyntax(const QString &Name)
{
    for (const TCommandSyntax &syntax : Syntaxes) {
        // Exact and case-sensitive: "List" is no command.
        if (Name == QLatin1String(syntax.Name))
            return &syntax;
    }
    return nullptr;
}

QStringList CommandFormats(const TCommandSyntax &Syntax)
{
    // "text|html" gives ["text", "html"]; a command with nullptr gives an empty list, which means
    // no --format.
    return Syntax.Formats ? QString::fromLatin1(Syntax.Formats).split(u'|') : QStringList();
}

QString CommandRequestProblem(const TCommandRequest &Request)
{
    const TCommandSyntax *syntax = FindCommandSyntax(Request.Command);
    if (!syntax)
        return QStringLiteral("unknown command '%1'").arg(Request.Command);
    const QString name = Request.Command;
    const auto tooLong = [](const QString &Text) { return Text.toUtf8().size() > MaxCommandFieldBytes; };
    // NeedsId refuses 0 and below; MayHaveId takes 0 (the newest) but no negative; NoId takes only
    // 0.
    switch (syntax->Id) {
    case TCommandSyntax::NeedsId:
        if (Request.Id <= 0)
            return QStringLiteral("%1: the clip's ID must be a whole number above 0").arg(name);
        break;
    case TCommandSyntax::MayHaveId:
        if (Request.Id < 0)
            return QStringLiteral("%1: the clip's ID must be a whole number above 0").arg(name);
        break;
    case TCommandSyntax::NoId:
        if (Request.Id != 0)
            return QStringLiteral("%1 takes no ID").arg(name);
        break;
    }
    if (!syntax->TakesText && !Request.Text.isEmpty())
        return QStringLiteral("%1 takes no text").arg(name);
    // Counted in UTF-8 bytes against the same bound DecodeRequestBody applies, whether or not the
    // command takes text.
    if (tooLong(Request.Text))
        return QStringLiteral("%1: the text is longer than %2 bytes").arg(name).arg(MaxCommandFieldBytes);
    if (!syntax->TakesCategory && !Request.Category.isEmpty())
        return QStringLiteral("%1 takes no --category").arg(name);
    if (tooLong(Request.Category))
        return QStringLiteral("%1: the category's name is longer than %2 bytes").arg(name).arg(MaxCommandFieldBytes);
    // -1 means unset, so a command that does not list must leave it so; a listing command may ask
    // for 0.
    if (!syntax->Lists && Request.Limit != -1)
        return QStringLiteral("%1 takes no --limit").arg(name);
    if (Request.Limit < -1)
        return QStringLiteral("%1: --limit must be a whole number of 0 or more").arg(name);
    if (!syntax->Lists && Request.Json)
        return QStringLiteral("%1 takes no --json").arg(name);
    // An empty Format always passes; any other must be one of the command's values exactly.
    if (!Request.Format.isEmpty()) {
        const QStringList formats = CommandFormats(*syntax);
        if (formats.isEmpty())
            return QStringLiteral("%1 takes no --format").arg(name);
        if (!formats.contains(Request.Format))
            return QStringLiteral("%1: --format '%2' is not one of %3")
                .arg(name, Request.Format, formats.join(QLatin1String(", ")));
    }
    // add may still come with empty input; only commands that read none refuse bytes.
    if (!syntax->ReadsInput && !Request.Input.isEmpty())
        return QStringLiteral("%1 reads no input").arg(name);
    return {};
}

QByteArray EncodeShowRequest()
{
    return ShowRequest;
}

QByteArray EncodeRequest(const TCommandRequest &Request)
{
    // Built in place, the body's length filled in at the end: Input may be
    // the size of the capture cap, and is copied once.
    QByteArray out;
    // Magic, the 8-byte length, a guess of 64 bytes for the other fields, and Input; longer text
    // fields make it grow once more.
    out.reserve(RequestMagic.size() + 8 + 64 + Request.Input.size());
    out += RequestMagic;
    // A zero in the length's place, overwritten once the body's size is known.
    PutU64(out, 0);
    const qsizetype bodyStart = out.size();
    PutText(out, Request.Command);
    PutText(out, Request.Text);
    PutU64(out, quint64(Request.Id));
    PutText(out, Request.Category);
    // -1 goes as all ones; the reader's I64 turns it back.
    PutU64(out, quint64(Request.Limit));
    out.append(char(Request.Json ? 1 : 0));
    PutText(out, Request.Format);
    PutU64(out, quint64(Request.Input.size()));
    out.append(Request.Input);
    // The body is all after the 8-byte length, written at the magic line's end.
    qToBigEndian(quint64(out.size() - bodyStart), out.data() + RequestMagic.size());
    return out;
}

TRequestHead ReadRequestHead(QByteArrayView Start, qint64 MaxInputBytes)
{
    TRequestHead head;
    // The show line is tried first: "s" could begin either magic, and waits here for more.
    if (Start.startsWith(QByteArrayView(ShowRequest))) {
        head.Kind = TRequestHead::Show;
        head.HeadBytes = ShowRequest.size();
        return head;
    }
    // A start such as "sho" needs more bytes before it can be told from anything else.
    if (CouldBe(Start, ShowRequest))
        return head;
    if (!CouldBe(Start, RequestMagic)) {
        head.Kind = TRequestHead::Refused;
        head.Problem = QStringLiteral("not a request of this program");
        return head;
    }
    // The 20 bytes of the magic line and 8 of the length: 28 in all.
    const qint64 headBytes = RequestMagic.size() + 8;
    if (Start.size() < headBytes)
        return head;
    const quint64 body = qFromBigEndian<quint64>(Start.data() + RequestMagic.size());
    // Refused on the head alone, so nothing of an oversized body is read or stored.
    if (body > quint64(MaxBodyBytes(MaxInputBytes))) {
        head.Kind = TRequestHead::Refused;
        head.Problem = QStringLiteral("the request has %1 bytes, more than the %2 a request may have")
                           .arg(body)
                           .arg(MaxBodyBytes(MaxInputBytes));
        return head;
    }
    head.Kind = TRequestHead::Command;
    head.HeadBytes = headBytes;
    head.BodyBytes = qint64(body);
    return head;
}

std::optional<TCommandRequest> DecodeRequestBody(QByteArrayView Body, qint64 MaxInputBytes, QString *Problem)
{
    // Fields are read in the order EncodeRequest writes them; a change to one must change the
    // other.
    TWireReader reader(Body);
    TCommandRequest request;
    request.Command = reader.Text("the command", MaxCommandFieldBytes);
    request.Text = reader.Text("the text", MaxCommandFieldBytes);
    request.Id = reader.I64("the ID");
    request.Category = reader.Text("the category", MaxCommandFieldBytes);
    request.Limit = reader.I64("the limit");
    const quint8 json = reader.U8("the JSON flag");
    if (json > 1)
        reader.Fail(QStringLiteral("the JSON flag is %1, neither 0 nor 1").arg(json));
    request.Json = json == 1;
    request.Format = reader.Text("the format", MaxCommandFieldBytes);
    // Only Input is bounded by the caller's cap; each text field keeps MaxCommandFieldBytes.
    request.Input = reader.Bytes("the input", std::max<qint64>(MaxInputBytes, 0));
    // Bytes after Input mean the length in the head and the fields disagree.
    if (reader.Ok() && reader.Left() > 0)
        reader.Fail(QStringLiteral("%1 bytes follow the request").arg(reader.Left()));
    if (reader.Ok())
        reader.Fail(CommandRequestProblem(request));
    if (!reader.Ok()) {
        if (Problem)
            *Problem = reader.Problem();
        return std::nullopt;
    }
    return request;
}

std::optional<TCommandRequest> DecodeRequest(QByteArrayView Bytes, qint64 MaxInputBytes, QString *Problem)
{
    const TRequestHead head = ReadRequestHead(Bytes, MaxInputBytes);
    QString problem;
    switch (head.Kind) {
    case TRequestHead::NeedMore:
        problem = QStringLiteral("the request ends inside its head");
        break;
    case TRequestHead::Show:
        problem = QStringLiteral("a show request, not a command");
        break;
    case TRequestHead::Refused:
        problem = head.Problem;
        break;
    case TRequestHead::Command:
        // Exactly the body: fewer or more bytes than the head said are both refused.
        if (Bytes.size() - head.HeadBytes != head.BodyBytes) {
            problem = QStringLiteral("the request says %1 bytes follow its head, but %2 do")
                          .arg(head.BodyBytes)
                          .arg(Bytes.size() - head.HeadBytes);
            break;
        }
        // DecodeRequestBody sets Problem itself, so nothing is written below on this path.
        return DecodeRequestBody(Bytes.sliced(head.HeadBytes), MaxInputBytes, Problem);
    }
    if (Problem)
        *Problem = problem;
    return std::nullopt;
}

QByteArray EncodeReply(const TCommandReply &Reply)
{
    return EncodeReplyHead(Reply) + Reply.Out;
}

QByteArray EncodeReplyHead(const TCommandReply &Reply)
{
    QString error = Reply.Error;
    for (QChar &c : error) {
        if (c == u'\n' || c == u'\r')
            c = u' ';
    }
    QByteArray errorBytes = error.toUtf8();
    if (errorBytes.size() > MaxReplyErrorBytes) {
        // Cut at a character's start, so that it stays UTF-8.
        qsizetype cut = MaxReplyErrorBytes;
        // Steps back over continuation bytes (10xxxxxx): with a 3-byte character at bytes 4094 to
        // 4096, the cut moves from 4096 to 4094 and drops it whole. Reading byte 4096 is sound, as
        // the size exceeds it.
        while (cut > 0 && (quint8(errorBytes[cut]) & 0xC0) == 0x80)
            --cut;
        errorBytes.truncate(cut);
    }
    QByteArray out = ReplyMagic;
    // Anything outside 0 to 2 goes as 1, which ReadReplyHead accepts.
    out.append(char(Reply.Status >= 0 && Reply.Status <= 2 ? Reply.Status : 1));
    PutU32(out, quint32(errorBytes.size()));
    out.append(errorBytes);
    PutU64(out, quint64(Reply.Out.size()));
    return out;
}

TReplyHead ReadReplyHead(QByteArrayView Start)
{
    TReplyHead head;
    // Any byte that parts from the magic line refuses at once, without waiting for more.
    if (!CouldBe(Start, ReplyMagic)) {
        head.Kind = TReplyHead::Refused;
        head.Problem = QStringLiteral("not an answer of this program");
        return head;
    }
    // The error line's length tells how long the head is.
    const qint64 fixed = ReplyMagic.size() + 1 + 4;
    if (Start.size() < fixed)
        return head;
    const quint32 errorBytes = qFromBigEndian<quint32>(Start.data() + ReplyMagic.size() + 1);
    // An error length over the bound does not wait for its bytes: the reader below refuses it
    // against the bound.
    if (errorBytes <= MaxReplyErrorBytes && Start.size() < fixed + qint64(errorBytes) + 8)
        return head;
    // The reader starts after the magic line, at the status byte.
    TWireReader reader(Start.sliced(ReplyMagic.size()));
    head.Status = reader.U8("the status");
    if (head.Status > 2)
        reader.Fail(QStringLiteral("the status is %1, not 0, 1 or 2").arg(head.Status));
    head.Error = reader.Text("the error line", MaxReplyErrorBytes);
    // EncodeReplyHead turns line breaks into blanks, so one here means another sender.
    if (head.Error.contains(u'\n') || head.Error.contains(u'\r'))
        reader.Fail(QStringLiteral("the error line holds a line break"));
    const quint64 out = reader.U64("the output's length");
    // Out's length must fit the signed sizes used from here on.
    if (out > quint64(std::numeric_limits<qint64>::max()))
        reader.Fail(QStringLiteral("the output's length %1 is out of range").arg(out));
    if (!reader.Ok()) {
        // Cleared so that a refused head carries no status or error read before the fault.
        head = {};
        head.Kind = TReplyHead::Refused;
        head.Problem = reader.Problem();
        return head;
    }
    head.Kind = TReplyHead::Reply;
    // 23 + the error line's bytes + 8 for Out's length.
    head.HeadBytes = fixed + qint64(errorBytes) + 8;
    head.OutBytes = qint64(out);
    return head;
}

std::optional<TCommandReply> DecodeReply(QByteArrayView Bytes, qint64 MaxOutBytes, QString *Problem)
{
    const TReplyHead head = ReadReplyHead(Bytes);
    QString problem;
    if (head.Kind == TReplyHead::NeedMore)
        problem = QStringLiteral("the answer ends inside its head");
    else if (head.Kind == TReplyHead::Refused)
        problem = head.Problem;
    else if (head.OutBytes > MaxOutBytes)
        problem = QStringLiteral("the output has %1 bytes, more than the %2 allowed").arg(head.OutBytes).arg(MaxOutBytes);
    else if (Bytes.size() - head.HeadBytes != head.OutBytes)
        problem = QStringLiteral("the answer says %1 bytes of output follow, but %2 do")
                      .arg(head.OutBytes)
                      .arg(Bytes.size() - head.HeadBytes);
    if (!problem.isEmpty()) {
        if (Problem)
            *Problem = problem;
        return std::nullopt;
    }
    TCommandReply reply;
    reply.Status = head.Status;
    reply.Error = head.Error;
    // Out is copied, so the reply does not depend on Bytes afterwards.
    reply.Out = Bytes.sliced(head.HeadBytes).toByteArray();
    return reply;
}
