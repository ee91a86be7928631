#pragma once

// The signalling connection of a room: one WebSocket to LiveKit's `/rtc`
// endpoint carrying binary protobuf frames. It keeps the connection alive
// with pings once joined and reports the connection's loss, but takes no
// decisions about the room.

#include "call/signalling/SignalMessages.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Signal {

// The largest signalling message, and frame, this client accepts: LiveKit's
// server writes each message as one frame, and its largest, a join response,
// grows by about 580 bytes a participant, by 590,000 for one at the server's
// metadata and attribute limits (512 KiB and 64 KiB). 16 MiB holds a join
// with some 29,000 ordinary participants or 28 at those limits; a server
// that sends more is refused before it can make the process hold gigabytes.
inline constexpr qint64 maxMessageBytes = qint64(16) * 1024 * 1024;

// True once nothing has arrived for `timeoutSeconds` since the last
// received message. A time-out of zero or less never expires.
bool pingTimedOut(qint64 lastReceivedMs, qint64 nowMs, int timeoutSeconds);

class SignalClient : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        unreachable, // the socket never opened (refused, no route, TLS)
        rejected, // the server refused the upgrade; the description holds its reason
        closed, // the socket closed without our asking
        pingTimeout, // nothing arrived within the ping time-out
        oversized, // the server sent a message larger than maxMessageBytes
    };
    Q_ENUM(Failure)

    explicit SignalClient(QObject *parent = nullptr);
    ~SignalClient() override;

    // Opens `signallingUrl` with the token as a bearer header.
    void open(const QUrl &signallingUrl, const QString &token);
    bool isOpen() const;
    void send(const Request &request);

    // Once joined: pings every `interval` seconds and gives up after
    // `timeout` seconds without any message.
    void startKeepAlive(int intervalSeconds, int timeoutSeconds);
    // The round trip of the last ping the server answered (its pong names
    // the ping's time); absent before the first.
    std::optional<qint64> roundTripMs() const;

    // Sends a leave (client initiated), then waits up to `wait` for the
    // server to close the socket, then closes it. Safe in any state.
    QCoro::Task<void> leave(std::chrono::milliseconds wait);
    // Closes at once, without a leave; no `lost` follows.
    void close();

Q_SIGNALS:
    void received(const Kelvra::LiveKit::Signal::Response &response);
    void lost(Kelvra::LiveKit::Signal::SignalClient::Failure failure, const QString &description);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Signal
