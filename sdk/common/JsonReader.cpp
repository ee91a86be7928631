/*
 * Reads JSON text by moving one cursor, m_at, towards m_end and handing out values as the caller
 * asks for them. The caller looks at the next token with peek and then calls the matching read; an
 * object or array is entered once and stepped through, with each value read or skipped before the
 * next step. Strings are views of the source unless an escape forces a decoded copy into a scratch
 * buffer. Syntax problems end in syntaxError, which throws with the cursor's offset.
 */
#include "JsonReader.h"

#include <QUtf8StringView>

#include <charconv>
#include <string>
#include <unordered_map>

namespace Kelvra::Json {

namespace {

// Caps the recursion of skipValue: the outermost value is depth 0, so depth 512 is still read and
// depth 513 is refused instead of using up the stack.
constexpr int maximumDepth = 512;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Short texts repeat across records: roles, the words of a transcript's
// timings, a voice's gender and accent, a tool's type. Each thread keeps the
// first copy of each short text it decodes and hands out that copy again
// (implicitly shared) instead of allocating another. Bounded, so texts that
// never repeat cannot make it grow for ever.
class ShortTexts {
public:
    // The limit counts UTF-8 bytes, not characters. Once the map is full, new texts are still
    // decoded but not kept, and nothing is evicted.
    QString text(std::string_view utf8)
    {
        if (utf8.size() > longestShared)
            return decode(utf8);
        if (const auto found = m_texts.find(utf8); found != m_texts.end())
            return found->second;
        QString text = decode(utf8);
        if (m_texts.size() < capacity)
            m_texts.emplace(std::string(utf8), text);
        return text;
    }

private:
    // Keys this short stay in std::string's own buffer.
    static constexpr std::size_t longestShared = 15;
    static constexpr std::size_t capacity = 4096;

    static QString decode(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

    // Hashes a view directly, so that a lookup with a string_view needs no temporary std::string;
    // equal_to<> does the same for the comparison.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

thread_local ShortTexts shortTexts;

// Expects a code point that is not a surrogate; rawString has paired or refused those. For
// example, 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

} // namespace

// The offset is a zero-based byte count taken from where the cursor stands at the throw.
void Reader::syntaxError(const char *problem) const
{
    throw CodecFailure{
        QStringLiteral("The data is not valid JSON: %1 at offset %2").arg(QLatin1String(problem)).arg(m_at - m_begin)};
}

void Reader::skipWhitespace()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
}

void Reader::expect(char c, const char *problem)
{
    skipWhitespace();
    if (m_at == m_end || *m_at != c)
        syntaxError(problem);
    ++m_at;
}

// Judges by the first byte only and leaves it unread: a text such as "tru" is reported as True
// here and refused by boolean.
Reader::Token Reader::peek()
{
    skipWhitespace();
    if (m_at == m_end)
        syntaxError("unexpected end of data");
    switch (*m_at) {
    case '{': return Token::Object;
    case '[': return Token::Array;
    case '"': return Token::String;
    case 't': return Token::True;
    case 'f': return Token::False;
    case 'n': return Token::Null;
    default:
        if (*m_at == '-' || isDigit(*m_at))
            return Token::Number;
        syntaxError("unexpected character");
    }
}

void Reader::enterObject()
{
    expect('{', "expected an object");
}

// The closing brace is tested before the comma, which accepts both an empty object and the end
// after the last member. After a comma a quote must follow, so {"a":1,} fails at the brace.
bool Reader::nextMember(bool &first, std::string_view &key)
{
    skipWhitespace();
    if (m_at < m_end && *m_at == '}') {
        ++m_at;
        return false;
    }
    if (!first) {
        if (m_at == m_end || *m_at != ',')
            syntaxError("expected a comma or the end of the object");
        ++m_at;
        skipWhitespace();
    }
    first = false;
    if (m_at == m_end || *m_at != '"')
        syntaxError("expected a member name");
    // Keys have a scratch buffer of their own, so reading the member's string value does not
    // overwrite an escaped key.
    key = rawString(m_keyScratch);
    expect(':', "expected a colon after the member name");
    return true;
}

void Reader::enterArray()
{
    expect('[', "expected an array");
}

bool Reader::nextElement(bool &first)
{
    skipWhitespace();
    if (m_at < m_end && *m_at == ']') {
        ++m_at;
        return false;
    }
    if (!first) {
        if (m_at == m_end || *m_at != ',')
            syntaxError("expected a comma or the end of the array");
        ++m_at;
        skipWhitespace();
        // Without this check [1,] would answer true with the cursor on the bracket, as if another
        // element followed.
        if (m_at < m_end && *m_at == ']')
            syntaxError("expected a value after the comma");
    }
    first = false;
    return true;
}

// The cursor must be on the opening quote, which is skipped without a test. The first loop handles
// a string without escapes and returns a view straight into the source; at the first backslash the
// second loop takes over and decodes into `scratch`.
std::string_view Reader::rawString(QByteArray &scratch)
{
    ++m_at; // the opening quote
    const char *start = m_at;
    bool ascii = true;
    while (m_at < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_at);
        if (c == '"') {
            const std::string_view text(start, size_t(m_at - start));
            // UTF-8 is validated once for the whole string, and only if a byte of 0x80 or above
            // was seen.
            if (!ascii && !QUtf8StringView(text.data(), qsizetype(text.size())).isValidUtf8())
                syntaxError("invalid UTF-8 in a string");
            ++m_at;
            return text;
        }
        if (c == '\\')
            break;
        if (c < 0x20)
            syntaxError("control character in a string");
        ascii = ascii && c < 0x80;
        ++m_at;
    }
    // Escapes: copy into the scratch buffer.
    scratch.truncate(0);
    // Carries over what the first loop has read; `ascii` keeps its value too, so non-ASCII bytes
    // before the first backslash are still validated.
    scratch.append(start, m_at - start);
    while (m_at < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_at);
        if (c == '"') {
            ++m_at;
            if (!ascii && !QUtf8StringView(scratch).isValidUtf8())
                syntaxError("invalid UTF-8 in a string");
            return std::string_view(scratch.constData(), size_t(scratch.size()));
        }
        if (c < 0x20)
            syntaxError("control character in a string");
        if (c != '\\') {
            ascii = ascii && c < 0x80;
            scratch.append(char(c));
            ++m_at;
            continue;
        }
        if (++m_at == m_end)
            break;
        switch (*m_at++) {
        case '"': scratch.append('"'); break;
        case '\\': scratch.append('\\'); break;
        case '/': scratch.append('/'); break;
        case 'b': scratch.append('\b'); break;
        case 'f': scratch.append('\f'); break;
        case 'n': scratch.append('\n'); break;
        case 'r': scratch.append('\r'); break;
        case 't': scratch.append('\t'); break;
        case 'u': {
            const auto hex4 = [this]() -> char32_t {
                if (m_end - m_at < 4)
                    syntaxError("incomplete \\u escape");
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(*m_at++);
                    if (digit < 0)
                        syntaxError("invalid \\u escape");
                    value = value * 16 + char32_t(digit);
                }
                return value;
            };
            char32_t code = hex4();
            if (code >= 0xDC00 && code <= 0xDFFF)
                syntaxError("lone low surrogate in a \\u escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                    syntaxError("lone high surrogate in a \\u escape");
                m_at += 2;
                const char32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    syntaxError("lone high surrogate in a \\u escape");
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(scratch, code);
            break;
        }
        // Steps back onto the refused letter so that the offset points at it.
        default: --m_at; syntaxError("invalid escape in a string");
        }
    }
    syntaxError("unterminated string");
}

// The caller must know from peek that a string comes next. The view may lie in m_scratch, which
// the next string read overwrites, so it is made a QString before returning.
QString Reader::string()
{
    skipWhitespace();
    return shortTexts.text(rawString(m_scratch));
}

bool Reader::boolean()
{
    skipWhitespace();
    if (m_end - m_at >= 4 && std::string_view(m_at, 4) == "true") {
        m_at += 4;
        return true;
    }
    if (m_end - m_at >= 5 && std::string_view(m_at, 5) == "false") {
        m_at += 5;
        return false;
    }
    syntaxError("invalid literal");
}

void Reader::null()
{
    skipWhitespace();
    if (m_end - m_at < 4 || std::string_view(m_at, 4) != "null")
        syntaxError("invalid literal");
    m_at += 4;
}

// Checks the grammar and moves past the number but converts nothing; the view points into the
// source. `integral` describes the spelling, so 1e2 is not integral although its value is 100.
std::string_view Reader::number(bool &integral)
{
    skipWhitespace();
    const char *start = m_at;
    integral = true;
    if (m_at < m_end && *m_at == '-')
        ++m_at;
    if (m_at == m_end || !isDigit(*m_at))
        syntaxError("invalid number");
    // A leading zero stands alone: for 01 this reads 0 and leaves the 1, which nextMember or
    // nextElement then refuses because it is neither a comma nor the end.
    if (*m_at == '0') {
        ++m_at;
    } else {
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    }
    if (m_at < m_end && *m_at == '.') {
        integral = false;
        ++m_at;
        if (m_at == m_end || !isDigit(*m_at))
            syntaxError("invalid number");
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        integral = false;
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (m_at == m_end || !isDigit(*m_at))
            syntaxError("invalid number");
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    }
    return std::string_view(start, size_t(m_at - start));
}

void Reader::skipValue()
{
    skipValue(0);
}

void Reader::skipValue(int depth)
{
    if (depth > maximumDepth)
        syntaxError("too deeply nested");
    switch (peek()) {
    case Token::Object: {
        enterObject();
        bool first = true;
        std::string_view key;
        while (nextMember(first, key))
            skipValue(depth + 1);
        return;
    }
    case Token::Array: {
        enterArray();
        bool first = true;
        while (nextElement(first))
            skipValue(depth + 1);
        return;
    }
    case Token::String: rawString(m_scratch); return;
    case Token::Number: {
        // Refused as Qt's parser refuses it, so that an unknown member never
        // lets through what a known one would not.
        bool integral = false;
        const std::string_view text = number(integral);
        double value = 0;
        // The conversion is run only for its range check: 1e999 fits the grammar but no double.
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
            syntaxError("number out of range");
        return;
    }
    case Token::True:
    case Token::False: boolean(); return;
    case Token::Null: null(); return;
    }
}

void Reader::requireContainer()
{
    const Token token = peek();
    if (token != Token::Object && token != Token::Array)
        syntaxError("the top level must be an object or an array");
}

void Reader::finish()
{
    // Call this once the top-level value has been read to its end; {} followed by x fails here.
    skipWhitespace();
    if (m_at != m_end)
        syntaxError("unexpected data after the top-level value");
}

} // namespace Kelvra::Json
