#pragma once

// A strict JSON codec for the platform's records.
//
// Each record lists its wire fields once, in a static member template
//
//     template <typename Self, typename Visitor>
//     static void jsonFields(Self &self, Visitor &v)
//     {
//         v.required("agent_id", self.agentId);
//         v.withDefault("voice_speed", self.voiceSpeed, 1.0);
//         v.optional("language", self.language);
//     }
//
// and the same table drives decoding and encoding:
//
// | rule          | decoding                           | encoding                 |
// |---------------|------------------------------------|--------------------------|
// | required      | missing or null fails              | always written           |
// | withDefault   | missing or null takes the default  | always written           |
// | optional      | missing or null stays absent       | left out when absent     |
// | nullable      | missing or null stays absent       | written as null when absent |
//
// Unknown keys are ignored; a value of the wrong JSON type fails the whole
// decoding with a message that names the key path.

#include "JsonReader.h"
#include "Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

namespace Kelvra::Json {

using TextMap = QMap<QString, QString>;

// Accepts any field table; only used to recognise records at compile time.
struct FieldProbe {
    template <typename T>
    void required(const char *, T &);
    template <typename T, typename D>
    void withDefault(const char *, T &, const D &);
    template <typename T>
    void optional(const char *, T &);
    template <typename T>
    void nullable(const char *, T &);
};

template <typename T>
concept Record = requires(T &record, FieldProbe &probe) { T::jsonFields(record, probe); };

// Where in a document the codec is, for error messages. Built as a stack of
// keys and indices; turned into text only when something fails.
class Path {
public:
    void pushKey(const char *key) { m_parts.push_back({key, -1}); }
    void pushIndex(qsizetype index) { m_parts.push_back({nullptr, index}); }
    void pop() { m_parts.pop_back(); }
    QString toString() const;

private:
    struct Part {
        const char *key;
        qsizetype index;
    };
    std::vector<Part> m_parts;
};

namespace detail {

[[noreturn]] void fail(const Path &path, const char *problem);

} // namespace detail

// Reads JSON text straight into typed fields.
class Decoder {
public:
    Decoder(Reader &reader, Path &path)
        : m_reader(reader)
        , m_path(path)
    {
    }

    void read(QString &out);
    void read(bool &out);
    void read(double &out);
    void read(qint64 &out);
    void read(TextMap &out);

    template <typename T>
    void read(QList<T> &out)
    {
        expect(Reader::Token::Array, "expected an array");
        m_reader.enterArray();
        out.clear();
        bool first = true;
        qsizetype index = 0;
        while (m_reader.nextElement(first)) {
            m_path.pushIndex(index++);
            read(out.emplace_back());
            m_path.pop();
        }
    }

    template <Record T>
    void read(T &out)
    {
        expect(Reader::Token::Object, "expected an object");
        m_reader.enterObject();
        std::uint64_t seen = 0;
        bool first = true;
        std::string_view key;
        while (m_reader.nextMember(first, key)) {
            MemberReader member{*this, key, seen};
            T::jsonFields(out, member);
            if (!member.matched)
                m_reader.skipValue();
        }
        MissingFields missing{*this, seen};
        T::jsonFields(out, missing);
    }

private:
    void expect(Reader::Token token, const char *problem);

    // Matches one member's name against a record's field table and reads its
    // value into the field it names. Fields are numbered in table order.
    class MemberReader {
    public:
        MemberReader(Decoder &decoder, std::string_view key, std::uint64_t &seen)
            : m_decoder(decoder)
            , m_key(key)
            , m_seen(seen)
        {
        }

        bool matched = false;

        template <typename T>
        void required(const char *name, T &field)
        {
            if (claim(name) && !nullCountsAsMissing(name, true))
                take(name, field);
        }

        template <typename T, typename D>
        void withDefault(const char *name, T &field, const D &)
        {
            if (claim(name) && !nullCountsAsMissing(name, false))
                take(name, field);
        }

        template <typename T>
        void optional(const char *name, std::optional<T> &field)
        {
            if (claim(name) && !nullCountsAsMissing(name, false))
                take(name, field.emplace());
        }

        template <typename T>
        void nullable(const char *name, std::optional<T> &field)
        {
            optional(name, field);
        }

    private:
        // True when this is the field the member names; numbers the field.
        bool claim(const char *name)
        {
            const int index = m_index++;
            if (matched || m_key != name)
                return false;
            matched = true;
            m_matchedIndex = index;
            return true;
        }

        bool nullCountsAsMissing(const char *name, bool required)
        {
            if (m_decoder.m_reader.peek() != Reader::Token::Null)
                return false;
            if (required) {
                m_decoder.m_path.pushKey(name);
                detail::fail(m_decoder.m_path, "the required value is null");
            }
            m_decoder.m_reader.null();
            m_seen &= ~(std::uint64_t(1) << m_matchedIndex);
            return true;
        }

        template <typename T>
        void take(const char *name, T &field)
        {
            m_decoder.m_path.pushKey(name);
            m_decoder.read(field);
            m_decoder.m_path.pop();
            m_seen |= std::uint64_t(1) << m_matchedIndex;
        }

        Decoder &m_decoder;
        std::string_view m_key;
        std::uint64_t &m_seen;
        int m_index = 0;
        int m_matchedIndex = -1;
    };

    // After an object: fails on a missing required field, fills defaults and
    // clears optional fields that were missing or null.
    class MissingFields {
    public:
        MissingFields(Decoder &decoder, std::uint64_t seen)
            : m_decoder(decoder)
            , m_seen(seen)
        {
        }

        template <typename T>
        void required(const char *name, T &)
        {
            if (!wasSeen()) {
                m_decoder.m_path.pushKey(name);
                detail::fail(m_decoder.m_path, "the required key is missing");
            }
        }

        template <typename T, typename D>
        void withDefault(const char *, T &field, const D &fallback)
        {
            if (!wasSeen())
                field = T(fallback);
        }

        template <typename T>
        void optional(const char *, std::optional<T> &field)
        {
            if (!wasSeen())
                field.reset();
        }

        template <typename T>
        void nullable(const char *name, std::optional<T> &field)
        {
            optional(name, field);
        }

    private:
        bool wasSeen() { return m_seen & (std::uint64_t(1) << m_index++); }

        Decoder &m_decoder;
        std::uint64_t m_seen;
        int m_index = 0;
    };

    Reader &m_reader;
    Path &m_path;
};

// Writes typed fields as JSON values.
class Encoder {
public:
    explicit Encoder(Path &path)
        : m_path(path)
    {
    }

    QJsonValue write(const QString &value) const { return value; }
    QJsonValue write(bool value) const { return value; }
    QJsonValue write(qint64 value) const { return value; }
    QJsonValue write(double value) const;
    QJsonValue write(const TextMap &value) const;

    template <typename T>
    QJsonValue write(const QList<T> &values)
    {
        QJsonArray array;
        qsizetype index = 0;
        for (const T &element : values) {
            m_path.pushIndex(index++);
            array.append(write(element));
            m_path.pop();
        }
        return array;
    }

    template <Record T>
    QJsonValue write(const T &record)
    {
        ObjectWriter writer{*this};
        T::jsonFields(record, writer);
        return writer.object();
    }

private:
    // The visitor that a record's field table is run with while encoding.
    class ObjectWriter {
    public:
        explicit ObjectWriter(Encoder &encoder)
            : m_encoder(encoder)
        {
        }

        template <typename T>
        void required(const char *key, const T &field)
        {
            put(key, field);
        }

        template <typename T, typename D>
        void withDefault(const char *key, const T &field, const D &)
        {
            put(key, field);
        }

        template <typename T>
        void optional(const char *key, const std::optional<T> &field)
        {
            if (field)
                put(key, *field);
        }

        template <typename T>
        void nullable(const char *key, const std::optional<T> &field)
        {
            if (field)
                put(key, *field);
            else
                m_object.insert(QLatin1String(key), QJsonValue::Null);
        }

        QJsonObject object() const { return m_object; }

    private:
        template <typename T>
        void put(const char *key, const T &field)
        {
            m_encoder.m_path.pushKey(key);
            m_object.insert(QLatin1String(key), m_encoder.write(field));
            m_encoder.m_path.pop();
        }

        Encoder &m_encoder;
        QJsonObject m_object;
    };

    Path &m_path;
};

// Writes a record (or a list of records) straight to indented JSON text,
// two spaces a level, keys in the order of the record's field table, with
// the escapes of `text` below. It skips Qt's intermediate value tree, which
// took most of the time of writing a call's record with thousands of word
// timings. Fails as the Encoder does.
class TextEncoder {
public:
    TextEncoder(Path &path, QByteArray &out)
        : m_path(path)
        , m_out(out)
    {
    }

    void write(const QString &value);
    void write(bool value) { m_out += value ? "true" : "false"; }
    void write(qint64 value) { m_out += QByteArray::number(value); }
    void write(double value);
    void write(const TextMap &value);

    template <typename T>
    void write(const QList<T> &values)
    {
        if (values.isEmpty()) {
            m_out += "[]";
            return;
        }
        m_out += '[';
        ++m_depth;
        qsizetype index = 0;
        for (const T &element : values) {
            newLine(index > 0);
            m_path.pushIndex(index++);
            write(element);
            m_path.pop();
        }
        --m_depth;
        newLine(false);
        m_out += ']';
    }

    template <Record T>
    void write(const T &record)
    {
        m_out += '{';
        ++m_depth;
        MemberWriter writer{*this};
        T::jsonFields(record, writer);
        --m_depth;
        if (writer.count > 0)
            newLine(false);
        m_out += '}';
    }

private:
    // The visitor that a record's field table is run with.
    struct MemberWriter {
        TextEncoder &encoder;
        int count = 0;

        template <typename T>
        void required(const char *key, const T &field)
        {
            put(key, field);
        }
        template <typename T, typename D>
        void withDefault(const char *key, const T &field, const D &)
        {
            put(key, field);
        }
        template <typename T>
        void optional(const char *key, const std::optional<T> &field)
        {
            if (field)
                put(key, *field);
        }
        template <typename T>
        void nullable(const char *key, const std::optional<T> &field)
        {
            if (field) {
                put(key, *field);
            } else {
                encoder.member(key, count++);
                encoder.m_out += "null";
            }
        }
        template <typename T>
        void put(const char *key, const T &field)
        {
            encoder.member(key, count++);
            encoder.m_path.pushKey(key);
            encoder.write(field);
            encoder.m_path.pop();
        }
    };

    // A line break (after a comma when `separated`) and the indentation.
    void newLine(bool separated);
    void member(const char *key, int index);

    Path &m_path;
    QByteArray &m_out;
    int m_depth = 0;
};

// Decodes a whole response body (a record or a list of records). Like Qt's
// parser it accepts only an object or an array at the top level.
template <typename T>
Result<T> decode(const QByteArray &bytes)
{
    Reader reader(bytes.constData(), bytes.constData() + bytes.size());
    Path path;
    T out{};
    try {
        reader.requireContainer();
        Decoder(reader, path).read(out);
        reader.finish();
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Decoding, failure.message};
    }
    return out;
}

// Parses any JSON text into Qt's document form, for payloads that are not
// records.
Result<QJsonValue> parse(const QByteArray &bytes);

// Checks that `bytes` is JSON text as `decode` reads it (one object or array
// and nothing after it) without decoding anything; the error says what is
// wrong and where. Tells malformed text apart from a record of another shape.
Result<void> validate(const QByteArray &bytes);

// Encodes a record (or list of records) as a JSON value.
template <typename T>
Result<QJsonValue> encodeValue(const T &value)
{
    Path path;
    try {
        return Encoder(path).write(value);
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Encoding, failure.message};
    }
}

// An object or array as JSON text. Besides the control characters JSON
// requires escaped, DEL, the C1 controls and the bidirectional controls
// (isBidiControl) are written as \u escapes too, so the text can go to a
// terminal as it is and shows on it in the order it holds.
QByteArray text(const QJsonValue &value, QJsonDocument::JsonFormat format);

// A record as indented JSON text ending in a line break (TextEncoder).
template <typename T>
Result<QByteArray> encodeText(const T &value)
{
    Path path;
    QByteArray out;
    try {
        TextEncoder(path, out).write(value);
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Encoding, failure.message};
    }
    out += '\n';
    return out;
}

// Encodes a record as compact JSON bytes, as sent on the wire.
template <typename T>
Result<QByteArray> encode(const T &value)
{
    Result<QJsonValue> encoded = encodeValue(value);
    if (!encoded)
        return encoded.error();
    return text(*encoded, QJsonDocument::Compact);
}

} // namespace Kelvra::Json
