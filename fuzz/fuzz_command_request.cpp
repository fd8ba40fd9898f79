// What a process of the user may send to the instance socket, and what the
// command line may get back: any bytes, cut anywhere. A request or answer is
// either refused with a reason or decoded into fields that encode to exactly
// the same bytes (there is one way to write each); the head read from any
// start of the bytes agrees with the head read from all of them; a request
// never announces more than the bound. The same bytes as a caption give one
// line of text without a control character, and JSON that parses back to
// the caption.
//
// Input: the bytes sent.

#include "fuzz_support.h"

#include "uCommandOutput.h"
#include "uCommandProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

constexpr qint64 MaxInput = 4096;

void CheckRequest(const QByteArray &Input)
{
    QString problem;
    const std::optional<TCommandRequest> request = DecodeRequest(Input, MaxInput, &problem);
    const TRequestHead head = ReadRequestHead(Input, MaxInput);
    if (request) {
        FUZZ_CHECK(problem.isEmpty());
        FUZZ_CHECK(CommandRequestProblem(*request).isEmpty());
        FUZZ_CHECK(request->Input.size() <= MaxInput);
        FUZZ_CHECK(EncodeRequest(*request) == Input);
        FUZZ_CHECK(head.Kind == TRequestHead::Command && head.HeadBytes + head.BodyBytes == Input.size());
    } else {
        FUZZ_CHECK(!problem.isEmpty());
    }
    if (head.Kind == TRequestHead::Command)
        FUZZ_CHECK(head.BodyBytes >= 0 && head.BodyBytes <= MaxInput + CommandRequestMarginBytes);
    FUZZ_CHECK((head.Kind == TRequestHead::Refused) == !head.Problem.isEmpty());
    // Read as it arrives, the head is decided no later and no differently.
    const TRequestHead early = ReadRequestHead(QByteArrayView(Input).first(Input.size() / 2), MaxInput);
    FUZZ_CHECK(early.Kind == TRequestHead::NeedMore || early.Kind == head.Kind);
    if (early.Kind != TRequestHead::NeedMore)
        FUZZ_CHECK(early.HeadBytes == head.HeadBytes && early.BodyBytes == head.BodyBytes);
}

void CheckReply(const QByteArray &Input)
{
    QString problem;
    const std::optional<TCommandReply> reply = DecodeReply(Input, MaxInput, &problem);
    const TReplyHead head = ReadReplyHead(Input);
    if (reply) {
        FUZZ_CHECK(reply->Status >= 0 && reply->Status <= 2);
        FUZZ_CHECK(!reply->Error.contains(u'\n') && !reply->Error.contains(u'\r'));
        FUZZ_CHECK(EncodeReply(*reply) == Input);
        FUZZ_CHECK(head.Kind == TReplyHead::Reply && head.HeadBytes + head.OutBytes == Input.size());
    } else {
        FUZZ_CHECK(!problem.isEmpty());
    }
    const TReplyHead early = ReadReplyHead(QByteArrayView(Input).first(Input.size() / 2));
    FUZZ_CHECK(early.Kind == TReplyHead::NeedMore || early.Kind == head.Kind);
    if (early.Kind == TReplyHead::Reply)
        FUZZ_CHECK(early.HeadBytes == head.HeadBytes && early.OutBytes == head.OutBytes && early.Error == head.Error);
}

void CheckListing(const QByteArray &Input)
{
    // UTF-16 as it is, lone surrogates and all.
    const QString caption(reinterpret_cast<const QChar *>(Input.constData()), Input.size() / 2);
    TClipListing clip;
    clip.Id = 1;
    clip.Caption = caption;
    clip.Hotkey = caption;

    const QByteArray line = FormatClipListing({clip}, false);
    FUZZ_CHECK(line.startsWith("1\t") && line.endsWith('\n'));
    // Valid UTF-8, a byte order mark kept as the character it is.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = strict.decode(line.mid(2).chopped(1));
    FUZZ_CHECK(!strict.hasError());
    for (const QChar c : text)
        FUZZ_CHECK(c.category() != QChar::Other_Control && c != QChar(0x2028) && c != QChar(0x2029));

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(FormatClipListing({clip}, true), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    const QString parsed = json.array().at(0).toObject().value(QLatin1String("caption")).toString();
    FUZZ_CHECK(parsed.size() == caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const bool paired = (caption[i].isHighSurrogate() && i + 1 < caption.size() && caption[i + 1].isLowSurrogate())
            || (caption[i].isLowSurrogate() && i > 0 && caption[i - 1].isHighSurrogate());
        FUZZ_CHECK(parsed[i] == (caption[i].isSurrogate() && !paired ? QChar(0xFFFD) : caption[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    CheckRequest(input);
    CheckReply(input);
    CheckListing(input);
    return 0;
}
