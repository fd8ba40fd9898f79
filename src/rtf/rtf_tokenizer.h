/*
 * Splits a byte buffer into RTF tokens, one per call of next(), reading through a raw pointer into
 * bytes that must stay alive and unchanged while the Tokenizer is used. Text tokens carry only
 * byte offsets, so their bytes are read back through data(). A reader can step over binary
 * payloads with skip() or return to a saved position() with rewind(), both clamped to the buffer.
 * Once the bytes are used up, every call returns End.
 */
#pragma once

// The tokens of RTF: group start and end, control words with their optional
// number, control symbols, \'hh escapes, and runs of text. Numbers are
// clamped and over-long words cut, whatever the input.

#include <QByteArray>

#include <limits>

namespace rtf::internal {

enum class TokenKind { GroupOpen, GroupClose, Word, Symbol, HexByte, Text, End };

struct Token {
    TokenKind kind = TokenKind::End;
    QByteArray word;      // control word, without the backslash
    bool hasParam = false;
    int param = 0;
    char symbol = 0;      // control symbol
    quint8 byte = 0;      // \'hh
    qsizetype textBegin = 0, textEnd = 0; // Text: bytes [begin, end)
};

class Tokenizer {
public:
    // Only a pointer into bytes and its size are kept, so the QByteArray must outlive the
    // Tokenizer.
    explicit Tokenizer(const QByteArray &bytes) : m_data(bytes.constData()), m_size(bytes.size()) {}

    qsizetype position() const { return m_pos; }
    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    // A negative n moves nothing, and the position stops at the end: with size 10 and position 8,
    // skip(5) gives 10.
    void skip(qsizetype n) { m_pos = qMin(m_size, m_pos + qMax<qsizetype>(0, n)); }
    void rewind(qsizetype position) { m_pos = qBound<qsizetype>(0, position, m_size); }

    // Returns the token at the current position and advances past it. At the end of input the
    // token is the default one: End, with every field empty.
    Token next()
    {
        Token t;
        // Line breaks of the file are not text.
        while (m_pos < m_size && (m_data[m_pos] == '\r' || m_data[m_pos] == '\n'))
            ++m_pos;
        if (m_pos >= m_size)
            return t;
        const char c = m_data[m_pos];
        if (c == '{') {
            ++m_pos;
            t.kind = TokenKind::GroupOpen;
            return t;
        }
        if (c == '}') {
            ++m_pos;
            t.kind = TokenKind::GroupClose;
            return t;
        }
        if (c == '\\') {
            ++m_pos;
            // A backslash as the very last byte is consumed and yields End.
            if (m_pos >= m_size) {
                t.kind = TokenKind::End;
                return t;
            }
            const char d = m_data[m_pos];
            if (isLetter(d)) {
                const qsizetype start = m_pos;
                // At most 32 letters are kept: for a 40-letter word this loop stops after 32 and
                // the next loop drops the other 8.
                while (m_pos < m_size && isLetter(m_data[m_pos]) && m_pos - start < 32)
                    ++m_pos;
                // A longer word is not one RTF knows: its letters are dropped.
                while (m_pos < m_size && isLetter(m_data[m_pos]))
                    ++m_pos;
                t.word = QByteArray(m_data + start, qMin<qsizetype>(m_pos - start, 32));
                t.kind = TokenKind::Word;
                bool negative = false;
                // A minus counts only when a digit follows it, so in "\li-x" the '-' is left to be
                // read as text.
                if (m_pos < m_size && m_data[m_pos] == '-' && m_pos + 1 < m_size && isDigit(m_data[m_pos + 1])) {
                    negative = true;
                    ++m_pos;
                }
                if (m_pos < m_size && isDigit(m_data[m_pos])) {
                    qint64 v = 0;
                    while (m_pos < m_size && isDigit(m_data[m_pos])) {
                        // Digits stop being added once v reaches INT_MAX but are still consumed.
                        // The largest v before a multiply is INT_MAX - 1, so v*10+9 fits in
                        // qint64. "\fs99999999999" gives INT_MAX, and with a minus it gives
                        // -INT_MAX.
                        if (v < std::numeric_limits<int>::max())
                            v = v * 10 + (m_data[m_pos] - '0');
                        ++m_pos;
                    }
                    v = qMin<qint64>(v, std::numeric_limits<int>::max());
                    t.hasParam = true;
                    t.param = int(negative ? -v : v);
                }
                // One space ends the word and belongs to it.
                if (m_pos < m_size && m_data[m_pos] == ' ')
                    ++m_pos;
                return t;
            }
            // Up to two hex digits are read, and one alone is accepted: "\'4g" gives byte 4 and
            // leaves "g" as text. With no digit at all the token is the symbol '.
            if (d == '\'') {
                ++m_pos;
                int value = 0, digits = 0;
                while (digits < 2 && m_pos < m_size && hexValue(m_data[m_pos]) >= 0) {
                    value = value * 16 + hexValue(m_data[m_pos]);
                    ++m_pos;
                    ++digits;
                }
                if (digits == 0) {
                    t.kind = TokenKind::Symbol;
                    t.symbol = '\'';
                    return t;
                }
                t.kind = TokenKind::HexByte;
                t.byte = quint8(value);
                return t;
            }
            // \r and \n after a backslash are a paragraph mark.
            ++m_pos;
            // Any other character after the backslash, such as '{', '}', '\\' or '~', becomes a
            // Symbol and is consumed.
            t.kind = TokenKind::Symbol;
            t.symbol = d;
            return t;
        }
        // A run is never empty here, because c was already found to be none of the bytes that end
        // it.
        const qsizetype start = m_pos;
        while (m_pos < m_size) {
            const char e = m_data[m_pos];
            if (e == '{' || e == '}' || e == '\\' || e == '\r' || e == '\n')
                break;
            ++m_pos;
        }
        t.kind = TokenKind::Text;
        t.textBegin = start;
        t.textEnd = m_pos;
        return t;
    }

    // Public so that readers can decode hex outside \'hh. It gives 0 to 15, or -1 for anything
    // else.
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace rtf::internal
