// The requests and answers of the instance socket as bytes, and what list and
// search print.

#include "test_support.h"
#include "uCommandOutput.h"
#include "uCommandProtocol.h"

#include <QTimeZone>
#include <QtEndian>

#include <limits>

namespace {

// Writes the wire format field by field, as its description says, so that
// tests can build what the encoder never would.
class TBytes {
public:
    // Each writer appends to the same buffer and returns the builder, so a whole message reads as
    // one chain of calls in wire order.
    TBytes &raw(const QByteArray &b)
    {
        m_bytes += b;
        return *this;
    }
    TBytes &u8(quint8 v) { return raw(QByteArray(1, char(v))); }
    // Numbers go most significant byte first: u32(45) writes 00 00 00 2D.
    TBytes &u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        return raw(QByteArray(b, 4));
    }
    TBytes &u64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        return raw(QByteArray(b, 8));
    }
    // A text field is a 32-bit length and then its bytes, and a blob a 64-bit length and then its
    // bytes, so text("list") is 8 bytes and blob({}) is 8 zero bytes.
    TBytes &text(const QByteArray &utf8) { return u32(quint32(utf8.size())).raw(utf8); }
    TBytes &blob(const QByteArray &b) { return u64(quint64(b.size())).raw(b); }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Lays out a request body in the order the decoder reads it: command, text, ID, category, limit,
// JSON flag, format, input. The defaults give the body of a bare command, and the limit -1 goes
// out as eight 0xFF bytes through the unsigned cast. requestBody("list") comes to 8+4+8+4+8+1+4+8
// = 45 bytes, the count the refusal messages below quote.
QByteArray requestBody(const QByteArray &command, const QByteArray &text = {}, qint64 id = 0,
                       const QByteArray &category = {}, qint64 limit = -1, quint8 json = 0,
                       const QByteArray &format = {}, const QByteArray &input = {})
{
    return TBytes()
        .text(command)
        .text(text)
        .u64(quint64(id))
        .text(category)
        .u64(quint64(limit))
        .u8(json)
        .text(format)
        .blob(input)
        .bytes();
}

// Puts the 20-byte magic line and the body's 64-bit length before the body, so the head of a
// command is 28 bytes whatever the body holds.
QByteArray framed(const QByteArray &body)
{
    return TBytes().raw("stashwell-command 1\n").u64(quint64(body.size())).raw(body).bytes();
}

// The bound on the input that is passed to the decoder, small so that an input one byte over it is
// cheap to build.
constexpr qint64 MaxInput = 1000;

// Each request must encode to exactly the hand-laid bytes and decode back to an equal request, so
// the encoder, the decoder and the layout above must agree. The cases cover text outside the Basic
// Multilingual Plane, a limit of 0 as distinct from -1, binary input with NUL and 0xFF bytes, and
// the largest qint64 ID.
TEST(CommandProtocol, RequestsCrossAsWritten)
{
    TCommandRequest search;
    search.Command = QStringLiteral("search");
    // The é and the emoji must travel as their UTF-8 bytes, 2 and 4 of them.
    search.Text = QStringLiteral("caf\u00e9 \U0001F600");
    search.Category = QStringLiteral("Work");
    search.Limit = 0;
    search.Json = true;
    TCommandRequest add;
    add.Command = QStringLiteral("add");
    add.Format = QStringLiteral("image");
    add.Input = QByteArray("\x89PNG\0\r\n\xff", 8);
    TCommandRequest paste;
    paste.Command = QStringLiteral("paste");
    TCommandRequest get;
    get.Command = QStringLiteral("get");
    get.Id = std::numeric_limits<qint64>::max();
    get.Format = QStringLiteral("files");
    const struct {
        const char *name;
        TCommandRequest request;
        QByteArray body;
    } cases[] = {
        {"search", search, requestBody("search", "caf\xc3\xa9 \xf0\x9f\x98\x80", 0, "Work", 0, 1)},
        {"add with binary input", add, requestBody("add", {}, 0, {}, -1, 0, "image", QByteArray("\x89PNG\0\r\n\xff", 8))},
        {"paste, nothing else", paste, requestBody("paste")},
        {"get, the largest ID", get, requestBody("get", {}, std::numeric_limits<qint64>::max(), {}, -1, 0, "files")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole byte arrays makes any change to the field order or to a length's width
        // fail here.
        const QByteArray bytes = EncodeRequest(c.request);
        EXPECT_EQ(bytes, framed(c.body));
        QString problem;
        // MaxInput bounds only the input field, and every input here is far below 1000 bytes.
        const std::optional<TCommandRequest> decoded = DecodeRequest(bytes, MaxInput, &problem);
        ASSERT_TRUE(decoded) << problem.toStdString();
        EXPECT_TRUE(*decoded == c.request);
    }
    // A show request is told apart by its head alone.
    EXPECT_EQ(ReadRequestHead(EncodeShowRequest(), MaxInput).Kind, TRequestHead::Show);
}

// Every malformed request must be refused with this exact problem text, which the server passes on
// to its client after "refused a request: ".
TEST(CommandProtocol, RefusesWhatIsNotAWholeValidRequest)
{
    // The 45-byte body of a bare list, which most cases damage. framed(list).left(25) stops inside
    // the 28-byte head, chopped(1) leaves 44 of the 45 body bytes, and list.chopped(8) drops the
    // empty input's 8-byte length so that another length can take its place.
    const QByteArray list = requestBody("list");
    const struct {
        const char *name;
        QByteArray bytes;
        const char *problem;
    } cases[] = {
        {"nothing", "", "the request ends inside its head"},
        {"a show request", "show\n", "a show request, not a command"},
        {"another program's bytes", "GET / HTTP/1.1\r\n\r\n", "not a request of this program"},
        {"another version", framed(list).replace("command 1", "command 2"), "not a request of this program"},
        {"the head cut short", framed(list).left(25), "the request ends inside its head"},
        {"the body cut short", framed(list).chopped(1), "the request says 45 bytes follow its head, but 44 do"},
        {"a byte too many", framed(list) + 'x', "the request says 45 bytes follow its head, but 46 do"},
        {"the body ends inside a number", framed(TBytes().text("list").text("").u32(0).bytes()),
         "the request ends inside the ID"},
        {"a length past the end", framed(TBytes().text("list").u32(50).raw("abc").bytes()),
         "the text has 50 bytes, but only 3 follow"},
        {"a length past the field's bound", framed(TBytes().u32(0xFFFFFFFF).raw("list").bytes()),
         "the command has 4294967295 bytes, more than the 65536 allowed"},
        {"an input past the bound", framed(requestBody("add", {}, 0, {}, -1, 0, {}, QByteArray(MaxInput + 1, 'a'))),
         "the input has 1001 bytes, more than the 1000 allowed"},
        {"an input length of 2^64 - 1", framed(list.chopped(8) + TBytes().u64(~0ULL).bytes()),
         "the input has 18446744073709551615 bytes, more than the 1000 allowed"},
        {"bytes after the fields", framed(list + "zz"), "2 bytes follow the request"},
        {"an unknown command", framed(requestBody("format")), "unknown command 'format'"},
        {"a command in upper case", framed(requestBody("LIST")), "unknown command 'LIST'"},
        {"a malformed UTF-8 sequence", framed(requestBody("search", "a\xe2\x82")), "the text is not valid UTF-8"},
        {"an overlong NUL", framed(requestBody("search", "\xc0\x80")), "the text is not valid UTF-8"},
        {"an encoded surrogate", framed(requestBody("list", {}, 0, "\xed\xa0\x80")), "the category is not valid UTF-8"},
        {"past U+10FFFF", framed(requestBody("search", "\xf4\x90\x80\x80")), "the text is not valid UTF-8"},
        {"a JSON flag of 2", framed(requestBody("list", {}, 0, {}, -1, 2)), "the JSON flag is 2, neither 0 nor 1"},
        {"a negative ID", framed(requestBody("get", {}, -5)), "get: the clip's ID must be a whole number above 0"},
        {"no ID where one is needed", framed(requestBody("pin")), "pin: the clip's ID must be a whole number above 0"},
        {"an ID where none is taken", framed(requestBody("show", {}, 3)), "show takes no ID"},
        {"a limit below -1", framed(requestBody("list", {}, 0, {}, -2)), "list: --limit must be a whole number of 0 or more"},
        {"a limit where none is taken", framed(requestBody("copy", {}, 1, {}, 5)), "copy takes no --limit"},
        {"text for list", framed(requestBody("list", "x")), "list takes no text"},
        {"a format get does not give", framed(requestBody("get", {}, 1, {}, -1, 0, "pdf")),
         "get: --format 'pdf' is not one of text, html, rtf, image, files"},
        {"files for add", framed(requestBody("add", {}, 0, {}, -1, 0, "files", "x")),
         "add: --format 'files' is not one of text, html, rtf, image"},
        {"input for delete", framed(requestBody("delete", {}, 1, {}, -1, 0, {}, "x")), "delete reads no input"},
    };
    // Checking the text and not just the refusal pins down which check fires first: a command
    // length of 0xFFFFFFFF is refused against the field's bound before the four bytes after it are
    // counted, and layout faults are reported before an unknown command.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        EXPECT_FALSE(DecodeRequest(c.bytes, MaxInput, &problem));
        EXPECT_EQ(problem, QString::fromUtf8(c.problem));
    }
}

// ReadRequestHead decides from the first bytes while the rest is still on its way. It gives
// NeedMore while the bytes so far could still become the show line or the magic, Show for "show\n"
// whatever follows, Command once all 28 head bytes are in, and Refused as soon as nothing matches
// or the announced body is over the bound.
TEST(CommandProtocol, TheHeadDecidesBeforeTheBodyArrives)
{
    using H = TRequestHead;
    const QByteArray magic = "stashwell-command 1\n";
    // The most a body may have: the input's bound and the room for the rest.
    const qint64 most = MaxInput + CommandRequestMarginBytes;
    const struct {
        const char *name;
        QByteArray start;
        H::TKind kind;
        qint64 body = 0;
    } cases[] = {
        {"nothing yet", "", H::NeedMore},
        {"a show request begun", "sho", H::NeedMore},
        {"a show request", "show\n", H::Show},
        {"a show request and more", "show\nshow\n", H::Show},
        {"a command begun", "stash", H::NeedMore},
        {"neither", "shop", H::Refused},
        {"the magic without its length", magic + QByteArray(7, '\0'), H::NeedMore},
        {"an empty body", TBytes().raw(magic).u64(0).bytes(), H::Command, 0},
        {"the largest body", TBytes().raw(magic).u64(most).bytes(), H::Command, most},
        {"a byte more", TBytes().raw(magic).u64(most + 1).bytes(), H::Refused},
        {"a gigabyte", TBytes().raw(magic).u64(1ULL << 30).bytes(), H::Refused},
        {"2^64 - 1", TBytes().raw(magic).u64(~0ULL).bytes(), H::Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TRequestHead head = ReadRequestHead(c.start, MaxInput);
        EXPECT_EQ(head.Kind, c.kind);
        // A problem text comes with a refusal, and only with one.
        EXPECT_EQ(head.Kind == H::Refused, !head.Problem.isEmpty());
        if (c.kind == H::Command) {
            // 20 bytes of magic plus the 8-byte length.
            EXPECT_EQ(head.HeadBytes, 28);
            EXPECT_EQ(head.BodyBytes, c.body);
        }
    }
    // The refusal quotes both the announced size and the bound worked out from MaxInput.
    EXPECT_EQ(ReadRequestHead(TBytes().raw(magic).u64(1ULL << 30).bytes(), MaxInput).Problem,
              QStringLiteral("the request has 1073741824 bytes, more than the %1 a request may have").arg(most));
}

// An answer is the 18-byte magic, a status byte, the error as text and the output as a blob.
// EncodeReply rewrites what cannot go on the wire rather than failing: each CR and each LF of the
// error becomes a space, so "\r\n" turns into two spaces, and a status outside 0 to 2 goes out as
// 1. The decoded column is what the client then sees.
TEST(CommandProtocol, AnswersCrossAsWritten)
{
    const QByteArray magic = "stashwell-reply 1\n";
    const struct {
        const char *name;
        TCommandReply reply;
        QByteArray bytes;
        TCommandReply decoded;
    } cases[] = {
        {"output", {0, QByteArray("1\tone\n\0\xff", 8), {}},
         TBytes().raw(magic).u8(0).text("").blob(QByteArray("1\tone\n\0\xff", 8)).bytes(),
         {0, QByteArray("1\tone\n\0\xff", 8), {}}},
        {"an error", {1, {}, QStringLiteral("no clip 5 in \u00abWork\u00bb")},
         TBytes().raw(magic).u8(1).text("no clip 5 in \xc2\xabWork\xc2\xbb").blob({}).bytes(),
         {1, {}, QStringLiteral("no clip 5 in \u00abWork\u00bb")}},
        {"an error on two lines goes on one", {2, {}, QStringLiteral("bad\r\nusage")},
         TBytes().raw(magic).u8(2).text("bad  usage").blob({}).bytes(), {2, {}, QStringLiteral("bad  usage")}},
        {"a status out of range goes as 1", {7, "x", {}}, TBytes().raw(magic).u8(1).text("").blob("x").bytes(),
         {1, "x", {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = EncodeReply(c.reply);
        EXPECT_EQ(bytes, c.bytes);
        QString problem;
        // 100 bounds the output, and each case's output is well under it.
        const std::optional<TCommandReply> decoded = DecodeReply(bytes, 100, &problem);
        ASSERT_TRUE(decoded) << problem.toStdString();
        EXPECT_TRUE(*decoded == c.decoded);
    }

    // A long error is cut to the bound, never inside a character.
    const QByteArray cut = EncodeReply({1, {}, QString(3000, QChar(0x00e9))});
    // Each é is two UTF-8 bytes, so 3000 of them make 6000; cutting on a character boundary keeps
    // MaxReplyErrorBytes / 2 whole characters. An output bound of 0 is enough because this answer
    // has no output.
    const std::optional<TCommandReply> decoded = DecodeReply(cut, 0, nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Error, QString(MaxReplyErrorBytes / 2, QChar(0x00e9)));
}

// The answer's head runs to the end of the output's length field, 18 + 1 + 4 + 8 = 31 bytes before
// good's 3 bytes of output, so left(25) stops inside it. The output bound in these cases is 10.
TEST(CommandProtocol, RefusesWhatIsNotAWholeValidAnswer)
{
    const QByteArray magic = "stashwell-reply 1\n";
    const QByteArray good = TBytes().raw(magic).u8(0).text("").blob("abc").bytes();
    const struct {
        const char *name;
        QByteArray bytes;
        const char *problem;
    } cases[] = {
        {"nothing", "", "the answer ends inside its head"},
        {"another program's bytes", "HTTP/1.1 200 OK\r\n", "not an answer of this program"},
        {"the head cut short", good.left(25), "the answer ends inside its head"},
        {"the output cut short", good.chopped(1), "the answer says 3 bytes of output follow, but 2 do"},
        {"a byte too many", good + 'x', "the answer says 3 bytes of output follow, but 4 do"},
        {"output past the bound", TBytes().raw(magic).u8(0).text("").blob(QByteArray(11, 'a')).bytes(),
         "the output has 11 bytes, more than the 10 allowed"},
        {"status 3", TBytes().raw(magic).u8(3).text("").blob("").bytes(), "the status is 3, not 0, 1 or 2"},
        {"an error line past its bound", TBytes().raw(magic).u8(1).u32(5000).bytes(),
         "the error line has 5000 bytes, more than the 4096 allowed"},
        {"an error line with a break", TBytes().raw(magic).u8(1).text("a\nb").blob("").bytes(),
         "the error line holds a line break"},
        {"an error line of bad UTF-8", TBytes().raw(magic).u8(1).text("\xff").blob("").bytes(),
         "the error line is not valid UTF-8"},
        {"an output length of 2^64 - 1", TBytes().raw(magic).u8(0).text("").u64(~0ULL).bytes(),
         "the output's length 18446744073709551615 is out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        // A 64-bit output length too large to hold is reported as out of range before it is
        // compared with the bound of 10, and a 5000-byte error line is refused on its length
        // before its missing bytes are noticed.
        EXPECT_FALSE(DecodeReply(c.bytes, 10, &problem));
        EXPECT_EQ(problem, QString::fromUtf8(c.problem));
    }
}

// A plain listing is one "ID, tab, caption" line per clip. Tabs, line breaks (with CR LF counting
// as one), other control characters and the Unicode line and paragraph separators each become a
// space; quotes and backslashes pass through unchanged; and a lone surrogate comes out as U+FFFD
// in the UTF-8 output.
TEST(ClipListing, LinesHoldOneClipEach)
{
    QString lone = QStringLiteral("a");
    lone.append(QChar(0xD83D)); // the first half of an emoji, alone
    const struct {
        const char *name;
        QString caption;
        const char *line;
    } cases[] = {
        {"tabs and line breaks", QStringLiteral("one\ttwo\r\nthree\nfour\rfive"), "one two three four five"},
        {"quotes and backslashes", QStringLiteral("say \"hi\" C:\\dir\\"), "say \"hi\" C:\\dir\\"},
        {"control characters", QStringLiteral("bell\a esc\x1b[31m del\x7f nel\u0085"), "bell  esc [31m del  nel "},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), "a b c"},
        {"an emoji and accents", QStringLiteral("\U0001F600 caf\u00e9"), "\xf0\x9f\x98\x80 caf\xc3\xa9"},
        {"a lone surrogate", lone, "a\xef\xbf\xbd"},
        {"nothing", QString(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TClipListing clip;
        clip.Id = 42;
        clip.Caption = c.caption;
        // Every caption must fit on one line, between the ID and its tab and the final line break.
        EXPECT_EQ(FormatClipListing({clip}, false), QByteArray("42\t") + c.line + '\n');
    }
    // No clips print nothing at all, not even a line break.
    EXPECT_EQ(FormatClipListing({}, false), QByteArray());
    TClipListing first, second;
    first.Id = 7;
    first.Caption = QStringLiteral("x");
    second.Id = 3;
    second.Caption = QStringLiteral("y");
    // The clips keep the order they are given in, not the order of their IDs.
    EXPECT_EQ(FormatClipListing({first, second}, false), QByteArray("7\tx\n3\ty\n"));
}

TEST(ClipListing, JsonIsValidForAnyCaption)
{
    QString lone = QStringLiteral("b");
    lone.prepend(QChar(0xDC00)); // a second half with no first
    const struct {
        const char *name;
        QString caption;
        const char *json;
    } cases[] = {
        {"tabs and line breaks", QStringLiteral("one\ttwo\r\nthree"), R"("one\ttwo\r\nthree")"},
        {"quotes and backslashes", QStringLiteral("say \"hi\" C:\\dir\\"), R"("say \"hi\" C:\\dir\\")"},
        {"control characters", QStringLiteral("\x01\a\x1b\x7f\u0085\u2028"), R"("\u0001\u0007\u001b\u007f\u0085\u2028")"},
        {"an emoji", QStringLiteral("\U0001F600"), "\"\xf0\x9f\x98\x80\""},
        {"a byte order mark", QStringLiteral("\ufeffx"), R"("\ufeffx")"},
        {"a lone surrogate", lone, "\"\xef\xbf\xbd" "b\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TClipListing clip;
        clip.Id = 9;
        clip.Caption = c.caption;
        clip.Kind = QStringLiteral("text");
        // With only the ID, caption and kind set, the other fields take their empty forms: false,
        // null for no time, an empty hotkey and an empty list of formats.
        EXPECT_EQ(FormatClipListing({clip}, true),
                  QByteArray("[\n{\"id\":9,\"caption\":") + c.json
                      + ",\"kind\":\"text\",\"pinned\":false,\"created_at\":null,\"hotkey\":\"\",\"formats\":[]}\n]\n");
    }
}

// A time is written in ISO form with its own offset, a half-hour one included, and UTC is written
// as +00:00 rather than Z. The formats keep their order. The objects are separated by a comma and
// a line break, between a "[" line and a "]" line.
TEST(ClipListing, JsonCarriesEveryField)
{
    TClipListing pinned;
    pinned.Id = 12;
    pinned.Caption = QStringLiteral("[Image]");
    pinned.Kind = QStringLiteral("image");
    pinned.Pinned = true;
    // QTimeZone(3600) is a fixed offset of one hour east, which prints as +01:00.
    pinned.CreatedAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
    pinned.Hotkey = QStringLiteral("Ctrl+Alt+1");
    pinned.Formats = {QStringLiteral("image"), QStringLiteral("files")};
    TClipListing west;
    west.Id = 5;
    west.Caption = QStringLiteral("w");
    west.Kind = QStringLiteral("html");
    // -(5 * 3600 + 1800) seconds is five and a half hours west, which prints as -05:30.
    west.CreatedAt = QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0), QTimeZone(-(5 * 3600 + 1800)));
    west.Formats = {QStringLiteral("text"), QStringLiteral("html")};
    TClipListing utc;
    utc.Id = 1;
    utc.CreatedAt = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), QTimeZone::utc());

    EXPECT_EQ(FormatClipListing({pinned, west, utc}, true),
              QByteArray("[\n"
                         R"({"id":12,"caption":"[Image]","kind":"image","pinned":true,"created_at":"2024-03-05T14:07:09+01:00","hotkey":"Ctrl+Alt+1","formats":["image","files"]},)"
                         "\n"
                         R"({"id":5,"caption":"w","kind":"html","pinned":false,"created_at":"1999-12-31T23:59:00-05:30","hotkey":"","formats":["text","html"]},)"
                         "\n"
                         R"({"id":1,"caption":"","kind":"","pinned":false,"created_at":"2030-01-02T03:04:05+00:00","hotkey":"","formats":[]})"
                         "\n]\n"));
    // An empty JSON list is the single line "[]", not the bracketed form with its own lines.
    EXPECT_EQ(FormatClipListing({}, true), QByteArray("[]\n"));
}

} // namespace
