/*
 * Turns an ICE candidate into compact JSON text and reads it back. Reading checks the JSON type of
 * each member: text that is no JSON object, or a candidate that is missing or not a string, fails
 * the whole call, while an unusable optional member is just left unset.
 */
#include "call/signalling/IceCandidateJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace Kelvra::LiveKit::Signal {

QByteArray iceCandidateToJson(const IceCandidate &candidate)
{
    QJsonObject object{{QStringLiteral("candidate"), candidate.candidate}};
    // An absent value is written as null, which reads back as absent because null is neither a
    // string nor a number.
    object.insert(QStringLiteral("sdpMid"), candidate.sdpMid ? QJsonValue(*candidate.sdpMid) : QJsonValue());
    object.insert(QStringLiteral("sdpMLineIndex"),
                  candidate.sdpMLineIndex ? QJsonValue(*candidate.sdpMLineIndex) : QJsonValue());
    if (candidate.usernameFragment)
        object.insert(QStringLiteral("usernameFragment"), *candidate.usernameFragment);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<IceCandidate> iceCandidateFromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const auto object = document.object();
    const auto candidate = object.value(QStringLiteral("candidate"));
    if (!candidate.isString())
        return std::nullopt;
    IceCandidate result{.candidate = candidate.toString()};
    if (const auto mid = object.value(QStringLiteral("sdpMid")); mid.isString())
        result.sdpMid = mid.toString();
    if (const auto index = object.value(QStringLiteral("sdpMLineIndex")); index.isDouble()) {
        const auto value = index.toDouble();
        // Takes whole numbers from 0 to 65535: 1.5 fails because the cast gives 1, and 70000 is
        // out of range. The range is tested first, since casting a double that does not fit an int
        // is undefined.
        if (value >= 0 && value < 65536 && value == static_cast<int>(value))
            result.sdpMLineIndex = static_cast<int>(value);
    }
    if (const auto fragment = object.value(QStringLiteral("usernameFragment")); fragment.isString())
        result.usernameFragment = fragment.toString();
    return result;
}

} // namespace Kelvra::LiveKit::Signal
