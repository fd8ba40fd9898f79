/*
 * Formats the clips that list and search print: a plain line per clip with its caption made one
 * line, or JSON whose strings go through AppendJsonString, which escapes quotes, backslashes and
 * control characters and turns lone surrogates into U+FFFD through WholeCharacters.
 * AppendClipListing opens the array with the clip marked First, and EndClipListing closes it from
 * the count, so a caller that streams clips sets First once and ends with the same count;
 * FormatClipListing does both for a whole vector.
 */
#include "uCommandOutput.h"

#include <cstdlib>

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

// Nothing a terminal or a picker would take for a line's end or a command.
bool IsControl(char16_t C)
{
    // C0 controls, DEL, the C1 range and the two Unicode separators; tab, LF and CR are among
    // them, so AppendJsonString handles those three before it asks.
    return C < 0x20 || (C >= 0x7F && C <= 0x9F) || C == 0x2028 || C == 0x2029;
}

// Text with each lone surrogate replaced: UTF-8 has no form for one.
QString WholeCharacters(const QString &Text)
{
    QString out = Text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        // A valid pair is stepped over whole; a high surrogate at the end or before anything but a
        // low one, and a low one met on its own, becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar(ReplacementCharacter);
    }
    return out;
}

void AppendJsonString(QByteArray &Out, const QString &Text)
{
    QString escaped;
    escaped.reserve(Text.size() + 2);
    escaped += u'"';
    for (const QChar c : WholeCharacters(Text)) {
        switch (c.unicode()) {
        case u'"':
            escaped += QLatin1String("\\\"");
            break;
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            // A byte order mark too: a reader may drop one that starts a
            // string, as Qt's does.
            if (IsControl(c.unicode()) || c.unicode() == 0xFEFF)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    escaped += u'"';
    Out += escaped.toUtf8();
}

QString IsoWithOffset(const QDateTime &Time)
{
    const int offset = Time.offsetFromUtc();
    // offsetFromUtc is in seconds: -5400 gives 90 minutes and "-01:30"; leftover seconds are
    // dropped.
    const int minutes = std::abs(offset) / 60;
    return Time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(QChar(offset < 0 ? u'-' : u'+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString OneLineCaption(const QString &Caption)
{
    QString out;
    out.reserve(Caption.size());
    for (qsizetype i = 0; i < Caption.size(); ++i) {
        const char16_t c = Caption[i].unicode();
        // So "a\r\nb" becomes "a b", not "a  b".
        if (c == u'\r' && i + 1 < Caption.size() && Caption[i + 1] == u'\n')
            continue; // the LF makes the blank
        out += IsControl(c) ? QChar(u' ') : Caption[i];
    }
    // IsControl leaves surrogates alone, so lone ones are replaced only here.
    return WholeCharacters(out);
}

void AppendClipListing(QByteArray &Out, const TClipListing &Clip, bool Json, bool First)
{
    if (!Json) {
        // The plain form has only the ID and the caption; kind, pinned, time, hotkey and formats
        // appear only in JSON.
        Out += QByteArray::number(Clip.Id) + '\t' + OneLineCaption(Clip.Caption).toUtf8() + '\n';
        return;
    }
    // Objects end without a line break; the next clip's ",\n" or EndClipListing's "\n]\n" supplies
    // it.
    Out += First ? "[\n" : ",\n";
    Out += "{\"id\":" + QByteArray::number(Clip.Id) + ",\"caption\":";
    AppendJsonString(Out, Clip.Caption);
    Out += ",\"kind\":";
    AppendJsonString(Out, Clip.Kind);
    Out += ",\"pinned\":";
    Out += Clip.Pinned ? "true" : "false";
    Out += ",\"created_at\":";
    if (Clip.CreatedAt.isValid())
        AppendJsonString(Out, IsoWithOffset(Clip.CreatedAt));
    else
        Out += "null";
    Out += ",\"hotkey\":";
    AppendJsonString(Out, Clip.Hotkey);
    Out += ",\"formats\":[";
    for (qsizetype f = 0; f < Clip.Formats.size(); ++f) {
        if (f > 0)
            Out += ',';
        AppendJsonString(Out, Clip.Formats[f]);
    }
    Out += "]}";
}

void EndClipListing(QByteArray &Out, bool Json, qsizetype Count)
{
    if (Json)
        Out += Count == 0 ? "[]\n" : "\n]\n";
}

QByteArray FormatClipListing(const QVector<TClipListing> &Clips, bool Json)
{
    QByteArray out;
    for (qsizetype i = 0; i < Clips.size(); ++i)
        AppendClipListing(out, Clips[i], Json, i == 0);
    EndClipListing(out, Json, Clips.size());
    return out;
}
