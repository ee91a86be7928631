#pragma once

// The signalling messages the room client exchanges with a LiveKit server,
// as plain SDK values. SignalCodec converts them to and from the protobuf
// wire format; nothing outside it sees protobuf types.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>

namespace Kelvra::LiveKit::Signal {

enum class Target { publisher = 0, subscriber = 1 };

// LiveKit's DisconnectReason values this client tells apart.
enum class DisconnectReason {
    unknown = 0,
    clientInitiated = 1,
    duplicateIdentity = 2,
    serverShutdown = 3,
    participantRemoved = 4,
    roomDeleted = 5,
    stateMismatch = 6,
    joinFailure = 7,
    migration = 8,
    signalClose = 9,
    roomClosed = 10,
    userUnavailable = 11,
    userRejected = 12,
    sipTrunkFailure = 13,
    connectionTimeout = 14,
    mediaFailure = 15,
    agentError = 16,
};

QString disconnectReasonName(DisconnectReason reason);

// An RTCIceCandidateInit as carried (as JSON text) in a trickle message.
struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
    std::optional<QString> usernameFragment;

    bool operator==(const IceCandidate &) const = default;
};

struct SessionDescription {
    QString type; // "offer" or "answer"
    QString sdp;
    quint32 id = 0;
    QMap<QString, QString> midToTrackId;

    bool operator==(const SessionDescription &) const = default;
};

struct TrackInfo {
    QString sid;
    QString name;
    bool audio = true;
    bool muted = false;

    bool operator==(const TrackInfo &) const = default;
};

struct ParticipantInfo {
    enum class State { joining = 0, joined = 1, active = 2, disconnected = 3 };
    QString sid;
    QString identity;
    QString name;
    State state = State::joining;
    QList<TrackInfo> tracks;
    bool agent = false;
    // Why a disconnected participant left.
    DisconnectReason disconnectReason = DisconnectReason::unknown;

    bool operator==(const ParticipantInfo &) const = default;
};

struct IceServer {
    QStringList urls;
    QString username;
    QString credential;

    bool operator==(const IceServer &) const = default;
};

// ---- server to client

struct Join {
    QString roomName;
    QString roomSid;
    ParticipantInfo participant;
    QList<ParticipantInfo> otherParticipants;
    QList<IceServer> iceServers;
    bool subscriberPrimary = false;
    int pingTimeoutSeconds = 0;
    int pingIntervalSeconds = 0;
    QString serverVersion;
    int serverProtocol = 0;

    bool operator==(const Join &) const = default;
};

struct Offer {
    SessionDescription description;
    bool operator==(const Offer &) const = default;
};

struct Answer {
    SessionDescription description;
    bool operator==(const Answer &) const = default;
};

struct Trickle {
    IceCandidate candidate;
    Target target = Target::publisher;
    bool final = false;

    bool operator==(const Trickle &) const = default;
};

struct ParticipantUpdate {
    QList<ParticipantInfo> participants;
    bool operator==(const ParticipantUpdate &) const = default;
};

struct TrackPublished {
    QString cid;
    TrackInfo track;
    bool operator==(const TrackPublished &) const = default;
};

struct Leave {
    enum class Action { disconnect = 0, resume = 1, reconnect = 2 };
    bool canReconnect = false;
    DisconnectReason reason = DisconnectReason::unknown;
    Action action = Action::disconnect;

    bool operator==(const Leave &) const = default;
};

struct Mute {
    QString trackSid;
    bool muted = false;
    bool operator==(const Mute &) const = default;
};

struct RefreshToken {
    QString token;
    bool operator==(const RefreshToken &) const = default;
};

struct Pong {
    qint64 lastPingTimestamp = 0;
    qint64 timestamp = 0;
    bool operator==(const Pong &) const = default;
};

struct RequestResult {
    quint32 requestId = 0;
    int reason = 0; // RequestResponse.Reason, 0 = OK
    QString message;
    bool operator==(const RequestResult &) const = default;
};

// A message case this client does not handle (speakers, quality, ...),
// identified by its field number. Skipped, never an error.
struct Unhandled {
    int caseNumber = 0;
    bool operator==(const Unhandled &) const = default;
};

using Response = std::variant<Unhandled, Join, Offer, Answer, Trickle, ParticipantUpdate, TrackPublished, Leave, Mute,
                              RefreshToken, Pong, RequestResult>;

// ---- client to server

struct AddTrack {
    QString cid;
    QString name;
    bool muted = false;
    bool operator==(const AddTrack &) const = default;
};

struct PingRequest {
    qint64 timestamp = 0; // milliseconds since the epoch
    qint64 rtt = 0; // last measured round trip, milliseconds
    bool operator==(const PingRequest &) const = default;
};

using Request = std::variant<Offer, Answer, Trickle, AddTrack, Mute, Leave, PingRequest>;

// ---- data channel payloads

// A user data message as delivered: the sender as the server asserts it.
struct UserData {
    std::optional<QString> participantIdentity;
    QString participantSid; // the sender's SID, when the server gave one
    QByteArray payload;
    QString topic;
    bool operator==(const UserData &) const = default;
};

} // namespace Kelvra::LiveKit::Signal
