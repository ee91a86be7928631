/*
 * Reads and writes the leaf values of the JSON codec, and parses, checks and prints whole
 * documents. The list and record templates of the header call the read() and write() overloads
 * here for strings, numbers and text maps, and keep a shared Path in step with the nesting. A
 * value that does not fit is thrown as a CodecFailure naming that path, which the outer functions
 * catch and return as an Error. TextEncoder and text() find terminal characters with the same
 * helper, so both kinds of output escape them alike.
 */
#include "Json.h"

#include "OutsideText.h"

#include <QJsonParseError>
#include <QLocale>

#include <charconv>

namespace Kelvra::Json {

// Joins keys with dots and puts indices in brackets: key "turns", index 2, key "words" gives
// "turns[2].words". A part without a key is an index.
QString Path::toString() const
{
    if (m_parts.empty())
        return QStringLiteral("the top level");
    QString text;
    for (const Part &part : m_parts) {
        if (part.key) {
            if (!text.isEmpty())
                text += QLatin1Char('.');
            text += QLatin1String(part.key);
        } else {
            text += QLatin1Char('[') + QString::number(part.index) + QLatin1Char(']');
        }
    }
    return text;
}

namespace detail {

void fail(const Path &path, const char *problem)
{
    // The text is built before the throw, while the keys the path points to still exist. Unwinding
    // does not pop the path, so it is of no use after a failure.
    throw CodecFailure{QStringLiteral("Cannot decode %1: %2").arg(path.toString(), QLatin1String(problem))};
}

} // namespace detail

void Decoder::expect(Reader::Token token, const char *problem)
{
    // Only peeks: the token stays in place for the typed read that follows.
    if (m_reader.peek() != token)
        detail::fail(m_path, problem);
}

void Decoder::read(QString &out)
{
    expect(Reader::Token::String, "expected a string");
    out = m_reader.string();
}

void Decoder::read(bool &out)
{
    const Reader::Token token = m_reader.peek();
    if (token != Reader::Token::True && token != Reader::Token::False)
        detail::fail(m_path, "expected a Boolean");
    out = m_reader.boolean();
}

void Decoder::read(double &out)
{
    expect(Reader::Token::Number, "expected a number");
    bool integral = false;
    const std::string_view text = m_reader.number(integral);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up and fit a double; 1e400 fails here.
    if (error != std::errc() || end != text.data() + text.size())
        detail::fail(m_path, "the number is out of range");
}

void Decoder::read(qint64 &out)
{
    expect(Reader::Token::Number, "expected an integer");
    bool integral = false;
    const std::string_view text = m_reader.number(integral);
    // Integers are parsed directly, not through a double, which would round values beyond 2^53
    // such as 9007199254740993.
    if (integral) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (error != std::errc() || end != text.data() + text.size())
            detail::fail(m_path, "the integer is out of range");
        return;
    }
    // 2.0 and 1e3 are whole numbers too.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit a qint64, while -2^63 does.
    // The range must be checked before the cast below, which is undefined outside it. 1e3 passes
    // as 1000; 2.5 fails because it differs from its truncated value.
    if (error != std::errc() || end != text.data() + text.size() || value != std::trunc(value) || value < -limit
        || value >= limit)
        detail::fail(m_path, "expected an integer");
    out = qint64(value);
}

void Decoder::read(TextMap &out)
{
    expect(Reader::Token::Object, "expected an object of texts");
    m_reader.enterObject();
    out.clear();
    bool first = true;
    std::string_view member;
    while (m_reader.nextMember(first, member)) {
        // The path stores just the pointer, so this copy has to live until the pop.
        const QByteArray key(member.data(), qsizetype(member.size())); // NUL-terminated for the path
        m_path.pushKey(key.constData());
        QString value;
        read(value);
        m_path.pop();
        // When a key occurs twice, the later value replaces the earlier one.
        out.insert(QString::fromUtf8(key), value);
    }
}

QJsonValue Encoder::write(double value) const
{
    // JSON has no form for NaN or infinity, and Qt's writer would silently put null in their
    // place.
    if (!std::isfinite(value))
        throw CodecFailure{QStringLiteral("Cannot encode %1: %2 is not a finite number")
                               .arg(m_path.toString(), QString::number(value))};
    return value;
}

QJsonValue Encoder::write(const TextMap &value) const
{
    QJsonObject object;
    for (auto it = value.begin(); it != value.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

namespace {

// A character that JSON leaves as it is but that a terminal acts on: DEL,
// a C1 control or a bidirectional control (isBidiControl).
struct TerminalCharacter {
    qsizetype bytes; // its length in UTF-8
    uint codePoint;
};

// The terminal character that starts at `i` in UTF-8 text, if one does:
// DEL is 0x7F, U+0080..U+009F are 0xC2 0x80..0x9F, U+202A..U+202E are
// 0xE2 0x80 0xAA..0xAE and U+2066..U+2069 are 0xE2 0x81 0xA6..0xA9.
std::optional<TerminalCharacter> terminalCharacterAt(const QByteArray &utf8, qsizetype i)
{
    // Reading past the end gives 0, which fails the range checks below, so a sequence cut short is
    // no match and needs no length test.
    const auto byteAt = [&utf8](qsizetype at) { return at < utf8.size() ? uchar(utf8[at]) : uchar(0); };
    const uchar byte = byteAt(i);
    if (byte == 0x7f)
        return TerminalCharacter{1, byte};
    // For these characters the second byte equals the code point: U+0085 is 0xC2 0x85.
    if (byte == 0xc2 && byteAt(i + 1) >= 0x80 && byteAt(i + 1) <= 0x9f)
        return TerminalCharacter{2, byteAt(i + 1)};
    if (byte != 0xe2)
        return std::nullopt;
    // The three bytes of U+2xxx are 1110'0010, 10xx'xxxx, 10yy'yyyy.
    const uint codePoint = 0x2000 | ((byteAt(i + 1) & 0x3fu) << 6) | (byteAt(i + 2) & 0x3fu);
    // Both following bytes must be continuation bytes (10xxxxxx), or the computed code point means
    // nothing. 0xE2 0x80 0xAE gives 0x2000 | 0 | 0x2E = U+202E.
    if ((byteAt(i + 1) & 0xc0) != 0x80 || (byteAt(i + 2) & 0xc0) != 0x80 || !isBidiControl(char16_t(codePoint)))
        return std::nullopt;
    return TerminalCharacter{3, codePoint};
}

void appendUnicodeEscape(QByteArray &out, uint codePoint)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(codePoint >> shift) & 0xf];
}

} // namespace

void TextEncoder::write(const QString &value)
{
    // Works byte by byte on UTF-8: bytes of longer characters are 0x80 or above, so they cannot be
    // mistaken for a quote, a backslash or a control character.
    const QByteArray utf8 = value.toUtf8();
    m_out += '"';
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = uchar(utf8[i]);
        if (byte == '"' || byte == '\\') {
            m_out += '\\';
            m_out += char(byte);
        } else if (byte == '\n') {
            m_out += "\\n";
        } else if (byte == '\t') {
            m_out += "\\t";
        } else if (byte == '\r') {
            m_out += "\\r";
        } else if (byte < 0x20) {
            appendUnicodeEscape(m_out, byte);
        } else if (const std::optional<TerminalCharacter> character = terminalCharacterAt(utf8, i)) {
            appendUnicodeEscape(m_out, character->codePoint);
            // The loop's own ++i covers one byte, so a three-byte character skips two more here.
            i += character->bytes - 1;
        } else {
            m_out += char(byte);
        }
    }
    m_out += '"';
}

void TextEncoder::write(double value)
{
    if (!std::isfinite(value))
        throw CodecFailure{QStringLiteral("Cannot encode %1: %2 is not a finite number")
                               .arg(m_path.toString(), QString::number(value))};
    // Writes the fewest digits that read back as the same double, so 0.1 stays 0.1.
    m_out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void TextEncoder::write(const TextMap &value)
{
    if (value.isEmpty()) {
        m_out += "{}";
        return;
    }
    m_out += '{';
    // Raised before the entries and lowered before the closing brace, which puts the brace back at
    // the level of the line that opened the map.
    ++m_depth;
    int index = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        newLine(index++ > 0);
        // Map keys are arbitrary text and need the same escapes as values, unlike the field names
        // that member() writes.
        write(it.key());
        m_out += ": ";
        write(it.value());
    }
    --m_depth;
    newLine(false);
    m_out += '}';
}

void TextEncoder::newLine(bool separated)
{
    if (separated)
        m_out += ',';
    m_out += '\n';
    // Two spaces a level: depth 2 indents by four.
    m_out.append(qsizetype(2) * m_depth, ' ');
}

void TextEncoder::member(const char *key, int index)
{
    newLine(index > 0);
    m_out += '"';
    // Written without escaping, so a field table's names must not contain quotes, backslashes or
    // control characters.
    m_out += key;
    m_out += "\": ";
}

Result<QJsonValue> parse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error{Error::Kind::Decoding,
                     QStringLiteral("The data is not valid JSON: %1 at offset %2")
                         .arg(parseError.errorString())
                         .arg(parseError.offset)};
    if (document.isArray())
        return QJsonValue(document.array());
    // Qt's parser accepts only an array or an object at the top level, so what is not an array
    // here is an object.
    return QJsonValue(document.object());
}

Result<void> validate(const QByteArray &bytes)
{
    Reader reader(bytes.constData(), bytes.constData() + bytes.size());
    try {
        // The same steps as decode(), with skipValue() in place of the typed read, so field names
        // and types play no part in the result.
        reader.requireContainer();
        reader.skipValue();
        reader.finish();
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Decoding, failure.message};
    }
    return {};
}

QByteArray text(const QJsonValue &value, QJsonDocument::JsonFormat format)
{
    // Expects an array or an object; toObject() turns any other value into an empty object,
    // written as {}.
    QByteArray written = value.isArray() ? QJsonDocument(value.toArray()).toJson(format)
                                         : QJsonDocument(value.toObject()).toJson(format);
    // In Qt's UTF-8 output these bytes only occur inside strings, where
    // each terminal character becomes its escape.
    if (!written.contains('\x7f') && !written.contains('\xc2') && !written.contains('\xe2'))
        return written;
    // 0xC2 and 0xE2 also begin ordinary characters, such as the euro sign (0xE2 0x82 0xAC); these
    // pass through the loop unchanged.
    QByteArray out;
    out.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (const std::optional<TerminalCharacter> character = terminalCharacterAt(written, i)) {
            appendUnicodeEscape(out, character->codePoint);
            i += character->bytes - 1;
        } else {
            out += written[i];
        }
    }
    return out;
}

} // namespace Kelvra::Json
