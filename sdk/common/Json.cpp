#include "Json.h"

#include <QJsonParseError>

namespace Kelvra::Json {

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
    throw CodecFailure{QStringLiteral("Cannot decode %1: %2").arg(path.toString(), QLatin1String(problem))};
}

} // namespace detail

void Decoder::read(const QJsonValue &value, QString &out)
{
    if (!value.isString())
        detail::fail(m_path, "expected a string");
    out = value.toString();
}

void Decoder::read(const QJsonValue &value, bool &out)
{
    if (!value.isBool())
        detail::fail(m_path, "expected a Boolean");
    out = value.toBool();
}

void Decoder::read(const QJsonValue &value, double &out)
{
    if (!value.isDouble())
        detail::fail(m_path, "expected a number");
    out = value.toDouble();
}

void Decoder::read(const QJsonValue &value, qint64 &out)
{
    if (!value.isDouble())
        detail::fail(m_path, "expected an integer");
    // toInteger answers its fallback for fractions and out-of-range values;
    // asking with two fallbacks tells a real 0 from a refusal.
    const qint64 integer = value.toInteger(0);
    if (integer == 0 && value.toInteger(1) != 0)
        detail::fail(m_path, "expected an integer");
    out = integer;
}

void Decoder::read(const QJsonValue &value, TextMap &out)
{
    if (!value.isObject())
        detail::fail(m_path, "expected an object of texts");
    const QJsonObject object = value.toObject();
    out.clear();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            const QByteArray key = it.key().toUtf8();
            m_path.pushKey(key.constData());
            detail::fail(m_path, "expected a string");
        }
        out.insert(it.key(), it.value().toString());
    }
}

QJsonValue Encoder::write(double value) const
{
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
    return QJsonValue(document.object());
}

} // namespace Kelvra::Json
