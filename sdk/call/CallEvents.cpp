#include "CallEvents.h"

#include "common/Logging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace Kelvra {

static const QString agentIdentity = QStringLiteral("server");

QString transcriptText(const QList<TranscriptEntry> &entries)
{
    const Result<QByteArray> encoded = Json::encode(entries);
    return encoded ? QString::fromUtf8(*encoded) : encoded.error().description;
}

void dispatchCallEvent(const std::optional<QString> &participantIdentity, const QByteArray &payload,
                       const CallEventSink &sink)
{
    if (!participantIdentity || *participantIdentity != agentIdentity)
        return;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCCritical(kelvraClientLog, "Error decoding data received: %s", qPrintable(parseError.errorString()));
        return;
    }
    if (!document.isObject())
        return;
    const QJsonValue eventType = document.object().value(QLatin1String("event_type"));
    if (!eventType.isString())
        return;

    const QString type = eventType.toString();
    if (type == QLatin1String("update")) {
        const Result<UpdateEvent> update = Json::decode<UpdateEvent>(payload);
        if (!update) {
            printLine(update.error().description);
            return;
        }
        printLine(transcriptText(update->transcript));
        if (sink.transcript)
            sink.transcript(Transcript{update->transcript});
    } else if (type == QLatin1String("agent_start_talking")) {
        if (sink.agentTalking)
            sink.agentTalking(true);
    } else if (type == QLatin1String("agent_stop_talking")) {
        if (sink.agentTalking)
            sink.agentTalking(false);
    }
}

} // namespace Kelvra
