#pragma once

#include "common/Json.h"

#include <QString>

#include <optional>
#include <type_traits>

// What the JSON object a subcommand reads from standard input looks like,
// read off the request record's own field table, so the help cannot drift
// from what is decoded: one line per key with its type and whether it must
// be given, nested objects indented under their key.
namespace InputShape {

namespace detail {

template <typename T>
constexpr bool isOptional = false;
template <typename T>
constexpr bool isOptional<std::optional<T>> = true;

template <typename T>
constexpr bool isList = false;
template <typename T>
constexpr bool isList<QList<T>> = true;

// A field's type without the optional around it.
template <typename T>
struct Bare {
    using type = T;
};
template <typename T>
struct Bare<std::optional<T>> {
    using type = T;
};

// The record a field holds, itself or as the elements of a list, if any.
template <typename T>
struct Nested {
    using type = void;
};
template <Kelvra::Json::Record T>
struct Nested<T> {
    using type = T;
};
template <typename T>
struct Nested<QList<T>> : Nested<T> {};

// `plural`: the name of a list's elements.
template <typename T>
QString typeName(bool plural = false)
{
    const auto named = [plural](const char *one, const char *many) { return QLatin1String(plural ? many : one); };
    if constexpr (isOptional<T>)
        return typeName<typename T::value_type>(plural);
    else if constexpr (std::is_same_v<T, QString>)
        return named("text", "texts");
    else if constexpr (std::is_same_v<T, bool>)
        return named("true or false", "true or false values");
    else if constexpr (std::is_same_v<T, double>)
        return named("number", "numbers");
    else if constexpr (std::is_same_v<T, qint64>)
        return named("integer", "integers");
    else if constexpr (std::is_same_v<T, Kelvra::Json::TextMap>)
        return named("object of texts", "objects of texts");
    else if constexpr (isList<T>)
        return QStringLiteral("list of ") + typeName<typename T::value_type>(true);
    else if constexpr (Kelvra::Json::Record<T>)
        return named("object", "objects");
    else
        static_assert(!sizeof(T), "a field type without a name");
}

inline QString valueText(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}
inline QString valueText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
template <typename T>
    requires std::is_arithmetic_v<T>
QString valueText(T value)
{
    return QString::number(value);
}

template <Kelvra::Json::Record T>
void describe(QString &out, int depth);

// Visits a field table the way the codec does, writing a line per key.
class Lister {
public:
    Lister(QString &out, int depth)
        : m_out(out)
        , m_depth(depth)
    {
    }

    template <typename T>
    void required(const char *key, T &)
    {
        line<T>(key, QStringLiteral("required"));
    }
    template <typename T, typename D>
    void withDefault(const char *key, T &, const D &fallback)
    {
        line<T>(key, QStringLiteral("default ") + valueText(fallback));
    }
    template <typename T>
    void optional(const char *key, T &)
    {
        line<T>(key, {});
    }
    // Written as null when left out, which clears the value it names.
    template <typename T>
    void nullable(const char *key, T &)
    {
        line<T>(key, QStringLiteral("cleared when left out"));
    }

private:
    template <typename T>
    void line(const char *key, const QString &rule)
    {
        constexpr qsizetype keyColumn = 34;
        const QString indent(qsizetype(2) * (m_depth + 1), QLatin1Char(' '));
        QString type = typeName<T>();
        if (!rule.isEmpty())
            type += QStringLiteral(", ") + rule;
        m_out +=
            (indent + QLatin1String(key)).leftJustified(keyColumn - 1) + QLatin1Char(' ') + type + QLatin1Char('\n');
        using Inner = typename Nested<typename Bare<T>::type>::type;
        if constexpr (!std::is_void_v<Inner>)
            describe<Inner>(m_out, m_depth + 1);
    }

    QString &m_out;
    int m_depth;
};

template <Kelvra::Json::Record T>
void describe(QString &out, int depth)
{
    T record{};
    Lister lister(out, depth);
    T::jsonFields(record, lister);
}

} // namespace detail

// The keys of request record `T` as lines for a help text.
template <Kelvra::Json::Record T>
QString of()
{
    QString out = QStringLiteral("Standard input: a JSON object with these keys (others are ignored):\n");
    detail::describe<T>(out, 0);
    return out;
}

} // namespace InputShape
