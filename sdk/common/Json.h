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

// Raised inside the codec only; `decode` and `encode` turn it into an Error.
struct CodecFailure {
    QString message;
};

namespace detail {

[[noreturn]] void fail(const Path &path, const char *problem);

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {};

} // namespace detail

// Reads one JSON value into a typed field.
class Decoder {
public:
    explicit Decoder(Path &path) : m_path(path) {}

    void read(const QJsonValue &value, QString &out);
    void read(const QJsonValue &value, bool &out);
    void read(const QJsonValue &value, double &out);
    void read(const QJsonValue &value, qint64 &out);
    void read(const QJsonValue &value, TextMap &out);

    template <typename T>
    void read(const QJsonValue &value, QList<T> &out)
    {
        if (!value.isArray())
            detail::fail(m_path, "expected an array");
        const QJsonArray array = value.toArray();
        out.clear();
        out.reserve(array.size());
        qsizetype index = 0;
        for (const QJsonValue &element : array) {
            m_path.pushIndex(index++);
            read(element, out.emplace_back());
            m_path.pop();
        }
    }

    template <Record T>
    void read(const QJsonValue &value, T &out)
    {
        if (!value.isObject())
            detail::fail(m_path, "expected an object");
        ObjectReader reader{*this, value.toObject()};
        T::jsonFields(out, reader);
    }

private:
    // The visitor that a record's field table is run with while decoding.
    class ObjectReader {
    public:
        ObjectReader(Decoder &decoder, QJsonObject object) : m_decoder(decoder), m_object(std::move(object)) {}

        template <typename T>
        void required(const char *key, T &field)
        {
            m_decoder.m_path.pushKey(key);
            const QJsonValue value = m_object.value(QLatin1String(key));
            if (value.isUndefined())
                detail::fail(m_decoder.m_path, "the required key is missing");
            if (value.isNull())
                detail::fail(m_decoder.m_path, "the required value is null");
            m_decoder.read(value, field);
            m_decoder.m_path.pop();
        }

        template <typename T, typename D>
        void withDefault(const char *key, T &field, const D &fallback)
        {
            m_decoder.m_path.pushKey(key);
            const QJsonValue value = m_object.value(QLatin1String(key));
            if (value.isUndefined() || value.isNull())
                field = T(fallback);
            else
                m_decoder.read(value, field);
            m_decoder.m_path.pop();
        }

        template <typename T>
        void optional(const char *key, std::optional<T> &field)
        {
            m_decoder.m_path.pushKey(key);
            const QJsonValue value = m_object.value(QLatin1String(key));
            if (value.isUndefined() || value.isNull()) {
                field.reset();
            } else {
                T decoded{};
                m_decoder.read(value, decoded);
                field = std::move(decoded);
            }
            m_decoder.m_path.pop();
        }

        template <typename T>
        void nullable(const char *key, std::optional<T> &field)
        {
            optional(key, field);
        }

    private:
        Decoder &m_decoder;
        QJsonObject m_object;
    };

    Path &m_path;
};

// Writes typed fields as JSON values.
class Encoder {
public:
    explicit Encoder(Path &path) : m_path(path) {}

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
        explicit ObjectWriter(Encoder &encoder) : m_encoder(encoder) {}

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

// Decodes a whole response body (a record or a list of records).
template <typename T>
Result<T> decode(const QByteArray &bytes);

// Decodes an already parsed value; used for nested payloads.
template <typename T>
Result<T> decodeValue(const QJsonValue &value)
{
    Path path;
    T out{};
    try {
        Decoder(path).read(value, out);
    } catch (const CodecFailure &failure) {
        return Error{Error::Kind::Decoding, failure.message};
    }
    return out;
}

Result<QJsonValue> parse(const QByteArray &bytes);

template <typename T>
Result<T> decode(const QByteArray &bytes)
{
    Result<QJsonValue> document = parse(bytes);
    if (!document)
        return document.error();
    return decodeValue<T>(*document);
}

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

// Encodes a record as compact JSON bytes, as sent on the wire.
template <typename T>
Result<QByteArray> encode(const T &value)
{
    Result<QJsonValue> encoded = encodeValue(value);
    if (!encoded)
        return encoded.error();
    if (encoded->isArray())
        return QJsonDocument(encoded->toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(encoded->toObject()).toJson(QJsonDocument::Compact);
}

} // namespace Kelvra::Json
