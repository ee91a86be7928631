#pragma once

// The live call's shared value types and the platform's call event messages:
// JSON objects with an "event_type", sent as data messages by the agent
// (participant identity "server").

#include "common/Json.h"

#include <QList>
#include <QString>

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

// What a call event message changes; `dispatchCallEvent` calls these.
struct CallEventSink {
    std::function<void(const Transcript &)> transcript;
    std::function<void(bool)> agentTalking;
};

// Handles one data message of a call. Messages from any participant but
// "server" are dropped unread; unparseable payloads write one error line to
// the KelvraClient log; "update" delivers the transcript (after printing the
// entries to standard output), "agent_start_talking" and
// "agent_stop_talking" set the talking flag; everything else is ignored.
void dispatchCallEvent(const std::optional<QString> &participantIdentity, const QByteArray &payload,
                       const CallEventSink &sink);

// The entries as a compact JSON array, as printed.
QString transcriptText(const QList<TranscriptEntry> &entries);

} // namespace Kelvra
