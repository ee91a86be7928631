/*
 * Holds the parts of the JSON codec that need no template: reading and writing single values and
 * text maps, and working on whole JSON texts. The decoder and both encoders share the caller's
 * Path, pushing a key or index before a nested value and popping it after, so that a failure can
 * say where it happened. Failures inside the codec are thrown as CodecFailure, and the functions
 * that return a Result turn them into an Error.
 */
#include "Json.h"

#include <QJsonParseError>
#include <QLocale>

#include <charconv>

namespace Kelvra::Json {

QString Path::toString() const
{
    if (m_parts.empty())
        return QStringLiteral("the top level");
    QString text;
    for (const Part &part : m_parts) {
        // A part with a null key is an index. Keys are joined by dots and indices are not, so key
        // "words", index 2, key "text" gives words[2].text.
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
    // The path becomes text before the throw, while the keys it points to are still alive.
    throw CodecFailure{QStringLiteral("Cannot decode %1: %2").arg(path.toString(), QLatin1String(problem))};
}

} // namespace detail

void Decoder::expect(Reader::Token token, const char *problem)
{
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
    // The whole token must be used and fit a double; 1e999 fails here.
    if (error != std::errc() || end != text.data() + text.size())
        detail::fail(m_path, "the number is out of range");
}

void Decoder::read(qint64 &out)
{
    expect(Reader::Token::Number, "expected an integer");
    bool integral = false;
    const std::string_view text = m_reader.number(integral);
    // Integers are parsed directly because a double is exact only up to 2^53: 9007199254740993
    // would lose its last digit.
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
    // The upper limit is exclusive because 2^63 is one more than the largest qint64, while -2^63
    // still fits. 2.5 fails the trunc test.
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
        // The path keeps only a pointer, so this copy has to live until the pop below.
        const QByteArray key(member.data(), qsizetype(member.size())); // NUL-terminated for the path
        m_path.pushKey(key.constData());
        QString value;
        read(value);
        m_path.pop();
        // A repeated key replaces the earlier value.
        out.insert(QString::fromUtf8(key), value);
    }
}

QJsonValue Encoder::write(double value) const
{
    // JSON has no NaN or infinity, and Qt would write null for them.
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

void TextEncoder::write(const QString &value)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    m_out += '"';
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = uchar(utf8[i]);
        // U+0080..U+009F are the byte 0xC2 followed by the code point itself, so both bytes must
        // be looked at together.
        const bool isC1 =
            byte == 0xc2 && i + 1 < utf8.size() && uchar(utf8[i + 1]) >= 0x80 && uchar(utf8[i + 1]) <= 0x9f;
        if (byte == '"' || byte == '\\') {
            m_out += '\\';
            m_out += char(byte);
        } else if (byte == '\n') {
            m_out += "\\n";
        } else if (byte == '\t') {
            m_out += "\\t";
        } else if (byte == '\r') {
            m_out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f || isC1) {
            const uchar code = isC1 ? uchar(utf8[++i]) : byte;
            m_out += "\\u00";
            m_out += hex[code >> 4];
            m_out += hex[code & 0xf];
        } else {
            // Other bytes of multi-byte characters pass through unchanged.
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
    // The shortest form that reads back as the same double, so 0.1 stays 0.1.
    m_out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void TextEncoder::write(const TextMap &value)
{
    if (value.isEmpty()) {
        m_out += "{}";
        return;
    }
    m_out += '{';
    ++m_depth;
    int index = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        newLine(index++ > 0);
        write(it.key());
        m_out += ": ";
        write(it.value());
    }
    // The depth drops before the line break so that the closing brace lines up with the line that
    // opened the map.
    --m_depth;
    newLine(false);
    m_out += '}';
}

void TextEncoder::newLine(bool separated)
{
    // The comma goes before the next member rather than after the last one, so none is left
    // trailing.
    if (separated)
        m_out += ',';
    m_out += '\n';
    m_out.append(qsizetype(2) * m_depth, ' ');
}

void TextEncoder::member(const char *key, int index)
{
    newLine(index > 0);
    m_out += '"';
    // The key is copied without escaping, so field tables must use names that need none.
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
    // A document that parsed and is not an array is an object.
    return QJsonValue(document.object());
}

Result<void> validate(const QByteArray &bytes)
{
    Reader reader(bytes.constData(), bytes.constData() + bytes.size());
    try {
        reader.requireContainer();
        reader.skipValue();
        // Runs last, to reject anything that follows the one value.
        reader.finish();
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Decoding, failure.message};
    }
    return {};
}

QByteArray text(const QJsonValue &value, QJsonDocument::JsonFormat format)
{
    // The value must be an object or array; toObject() turns anything else into an empty object,
    // written as {}.
    QByteArray written = value.isArray() ? QJsonDocument(value.toArray()).toJson(format)
                                         : QJsonDocument(value.toObject()).toJson(format);
    // In Qt's UTF-8 output these bytes only occur inside strings: DEL is
    // 0x7F, and U+0080..U+009F are 0xC2 0x80..0x9F.
    if (!written.contains('\x7f') && !written.contains('\xc2'))
        return written;
    QByteArray out;
    out.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const auto byte = uchar(written[i]);
        const bool isC1 =
            byte == 0xc2 && i + 1 < written.size() && uchar(written[i + 1]) >= 0x80 && uchar(written[i + 1]) <= 0x9f;
        if (byte == 0x7f) {
            out += "\\u007f";
        } else if (isC1) {
            // The second byte is 0x80..0x9F, so it always gives the two hex digits the escape
            // needs. Other characters that start with 0xC2, such as U+00A0, are copied as they
            // are.
            out += "\\u00" + QByteArray::number(uchar(written[++i]), 16);
        } else {
            out += char(byte);
        }
    }
    return out;
}

} // namespace Kelvra::Json
