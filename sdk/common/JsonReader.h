#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace Kelvra::Json {

// Raised inside the codec only (by the reader on malformed text, by the
// decoder and encoder on a value that does not fit); `decode` and `encode`
// turn it into an Error.
struct CodecFailure {
    QString message;
};

// A strict pull reader over JSON text (RFC 8259, UTF-8). The record decoder
// walks it directly, so a response becomes records without an intermediate
// document. Malformed text raises CodecFailure with the offset.
class Reader {
public:
    enum class Token { Object, Array, String, Number, True, False, Null };

    Reader(const char *begin, const char *end)
        : m_begin(begin)
        , m_at(begin)
        , m_end(end)
    {
    }

    // The next value's kind, after any white space.
    Token peek();

    // Objects: `enterObject`, then `nextMember` until it answers false; each
    // true leaves the reader at that member's value. `first` starts true.
    // `key` stays valid until the next call.
    void enterObject();
    bool nextMember(bool &first, std::string_view &key);

    // Arrays: `enterArray`, then `nextElement` until it answers false.
    void enterArray();
    bool nextElement(bool &first);

    QString string();
    bool boolean();
    void null();
    // The text of a number; `integral` tells whether it has neither a
    // fraction nor an exponent.
    std::string_view number(bool &integral);

    void skipValue();
    // The document must start with an object or an array.
    void requireContainer();
    // Only white space may follow the top-level value.
    void finish();

private:
    [[noreturn]] void syntaxError(const char *problem) const;
    void skipWhitespace();
    void expect(char c, const char *problem);
    // Reads a string's UTF-8 bytes into `out`; answers a view of them that
    // stays valid until the next read.
    std::string_view rawString(QByteArray &scratch);
    void skipValue(int depth);

    const char *m_begin;
    const char *m_at;
    const char *m_end;
    QByteArray m_scratch;
    QByteArray m_keyScratch;
};

} // namespace Kelvra::Json
