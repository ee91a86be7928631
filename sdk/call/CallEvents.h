#pragma once

// The live call's shared value types and the platform's call event messages:
// JSON objects with an "event_type", sent as data messages by the agent
// (participant identity "server").

#include "common/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Kelvra {

// The platform's agent in the call's room: the sender of call events.
inline const QString agentIdentity = QStringLiteral("server");

enum class CallState { connected, disconnected };

// One utterance of the live transcript.
struct TranscriptEntry {
    QString role; // "agent", "user", or whatever the platform sends
    QString content;

    // Entries with the same role and words share one identity.
    QString id() const { return role + QLatin1Char(':') + content; }
    bool operator==(const TranscriptEntry &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("role", self.role);
        v.required("content", self.content);
    }
};

// The whole transcript of a call so far, oldest first.
struct Transcript {
    QList<TranscriptEntry> transcript;

    bool operator==(const Transcript &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("transcript", self.transcript);
    }
};

// The decoded form of an "update" message.
struct UpdateEvent {
    QString eventType;
    QList<TranscriptEntry> transcript;

    bool operator==(const UpdateEvent &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("event_type", self.eventType);
        v.required("transcript", self.transcript);
    }
};

// One entry of a call's event log, as this client saw it: a change of the
// room (connection, participants, tracks) or a data message.
struct CallEventRecord {
    QDateTime at; // when it arrived, to the millisecond
    qint64 elapsedMs = 0; // since the call was started
    QString kind; // one of callEventKinds()
    std::optional<QString> participant; // a data message's sender, when known
    QByteArray json; // compact JSON: a data message as sent, else a small object
};

// Every kind a CallEventRecord can have: "connection", "participant_joined",
// "participant_left", "track_subscribed", the call event types "update",
// "agent_start_talking", "agent_stop_talking", "metadata", and "unknown" for
// any other data message.
const QStringList &callEventKinds();

// The kind of a data message: its "event_type" when that is one of the
// known ones, "unknown" otherwise.
QString dataMessageKind(const QByteArray &payload);

// The payload of a data message as compact JSON text on one line: the
// object or array it holds, else the text it holds (invalid UTF-8 replaced)
// as a JSON string.
QByteArray dataMessageJson(const QByteArray &payload);

// What a call event message changes; `dispatchCallEvent` calls these.
struct CallEventSink {
    std::function<void(const Transcript &)> transcript;
    std::function<void(bool)> agentTalking;
    // The status line of an update: its entries, or why it did not decode.
    std::function<void(const QString &)> statusLine;
};

// Handles one data message of a call. Messages from any participant but
// "server" are dropped unread; unparseable payloads write one error line to
// the KelvraClient log; "update" delivers the transcript (after passing its
// entries as a status line), "agent_start_talking" and "agent_stop_talking"
// set the talking flag; everything else is ignored.
void dispatchCallEvent(const std::optional<QString> &participantIdentity, const QByteArray &payload,
                       const CallEventSink &sink);

// The entries as a compact JSON array, as printed.
QString transcriptText(const QList<TranscriptEntry> &entries);

} // namespace Kelvra
