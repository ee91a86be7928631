/*
 * Describes, prints and acts on the data messages of a call. A payload can take two independent
 * paths: dataMessageKind and dataMessageJson turn it into an event log entry whatever it holds,
 * while dispatchCallEvent acts on it only if the agent sent it. Both read the type through one
 * small header decode, and the transcript is decoded only after the header says "update". No state
 * is kept between messages; the sink's callbacks run before dispatchCallEvent returns.
 */
#include "CallEvents.h"

#include "common/Logging.h"

#include <QJsonArray>

namespace Kelvra {

namespace {

// What every call event message says about itself.
struct CallEventHeader {
    // Optional, so that an object without an "event_type" can be told from one that fails to
    // decode; readers test both.
    std::optional<QString> eventType;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("event_type", self.eventType);
    }
};

} // namespace

const QStringList &callEventKinds()
{
    // Holds every result of dataMessageKind, so a type added there belongs here too.
    static const QStringList kinds{QStringLiteral("connection"),
                                   QStringLiteral("participant_joined"),
                                   QStringLiteral("participant_left"),
                                   QStringLiteral("track_subscribed"),
                                   QStringLiteral("update"),
                                   QStringLiteral("agent_start_talking"),
                                   QStringLiteral("agent_stop_talking"),
                                   QStringLiteral("metadata"),
                                   QStringLiteral("unknown")};
    return kinds;
}

QString dataMessageKind(const QByteArray &payload)
{
    // The room's own kinds are left out: a message whose "event_type" is "connection" counts as
    // "unknown" and cannot pass for a change of the room.
    static const QStringList eventTypes{QStringLiteral("update"), QStringLiteral("agent_start_talking"),
                                        QStringLiteral("agent_stop_talking"), QStringLiteral("metadata")};
    const Result<CallEventHeader> header = Json::decode<CallEventHeader>(payload);
    if (header && header->eventType && eventTypes.contains(*header->eventType))
        return *header->eventType;
    return QStringLiteral("unknown");
}

QByteArray dataMessageJson(const QByteArray &payload)
{
    if (const Result<QJsonValue> parsed = Json::parse(payload); parsed && (parsed->isObject() || parsed->isArray()))
        return Json::text(*parsed, QJsonDocument::Compact);
    // Wrapping the text in an array gets it escaped as a JSON string: hi becomes ["hi"], six
    // bytes, and mid(1, 4) leaves "hi" with its quotes. This needs the compact form, which puts no
    // white space inside the brackets.
    QByteArray quoted = Json::text(QJsonArray{QString::fromUtf8(payload)}, QJsonDocument::Compact);
    // The one element of "[...]".
    return quoted.mid(1, quoted.size() - 2);
}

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

    // Checked apart from the header decode, so that only broken JSON reaches the log.
    if (const Result<void> valid = Json::validate(payload); !valid) {
        qCCritical(kelvraClientLog, "Error decoding data received: %s", qPrintable(valid.error().description));
        return;
    }
    // Valid JSON of another shape (an array, an "event_type" that is not a
    // text) is not a call event and is dropped without a word.
    const Result<CallEventHeader> header = Json::decode<CallEventHeader>(payload);
    if (!header || !header->eventType)
        return;

    const QString &type = *header->eventType;
    if (type == QLatin1String("update")) {
        const Result<UpdateEvent> update = Json::decode<UpdateEvent>(payload);
        if (!update) {
            if (sink.statusLine)
                sink.statusLine(update.error().description);
            return;
        }
        // Each callback is tested first, as calling an empty std::function throws; a sink may set
        // only some of them.
        if (sink.statusLine)
            sink.statusLine(transcriptText(update->transcript));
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
