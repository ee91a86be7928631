/*
 * Runs one signalling WebSocket from opening to loss or a wanted close. Socket signals and the
 * ping timer end in two outputs: received() for a decoded message, and lost() for a failure, at
 * most once per open(). The flags in Private decide which of several overlapping socket events may
 * be told. A failed opening takes a detour through the validate endpoint before it is reported,
 * unless the host was not found. Keep-alive runs only after startKeepAlive(), and any frame that
 * arrives counts as a sign of life.
 */
#include "call/signalling/SignalClient.h"

#include "call/Completion.h"
#include "call/signalling/SignalCodec.h"
#include "call/signalling/ValidateRequest.h"

#include "common/Logging.h"
#include "common/Redirects.h"
#include <QDateTime>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#define lcSignal ::Kelvra::signalClientLog

namespace Kelvra::LiveKit::Signal {

bool pingTimedOut(qint64 lastReceivedMs, qint64 nowMs, int timeoutSeconds)
{
    if (timeoutSeconds <= 0)
        return false;
    // Reaching the limit counts as timed out: at 15 s, 14,999 ms is still fine and 15,000 is not.
    // The product is taken in 64 bits so that a large time-out cannot overflow.
    return nowMs - lastReceivedMs >= qint64(timeoutSeconds) * 1000;
}

namespace {

// How much of a refusal's reason is quoted; at four bytes a character at
// most, all of it is in what ValidateRequest reads.
constexpr qsizetype refusalCharactersKept = 500;
static_assert(refusalCharactersKept * 4 <= ValidateRequest::maxBodyBytes);
constexpr auto validationTimeout = std::chrono::seconds(5);

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The names follow the order of the alternatives in Response, as index() picks one. A new
// alternative needs its name at the same position, or the lookup gives a wrong name or reads past
// the end.
QString caseName(const Response &response)
{
    static const char *const names[] = {
        "unhandled",       "join",  "offer", "answer",        "trickle", "update",
        "track_published", "leave", "mute",  "refresh_token", "pong",    "request_response"};
    return QString::fromLatin1(names[response.index()]);
}

} // namespace

class SignalClient::Private {
public:
    SignalClient *q;
    QWebSocket socket;
    QTimer pingTimer;
    QUrl url;
    QString token;
    bool everOpened = false;
    bool closing = false;
    bool reported = false;
    bool explaining = false; // the validate request is out
    qint64 lastReceivedMs = 0;
    std::optional<qint64> roundTripMs; // of the last ping answered
    int pingTimeoutSeconds = 0;

    explicit Private(SignalClient *owner)
        : q(owner)
    {
    }

    // The single way to lost(). The first failure wins, and nothing is told once closing is set.
    // The timer stops too, so a dead connection is not pinged.
    void report(Failure failure, const QString &description)
    {
        if (reported || closing)
            return;
        reported = true;
        pingTimer.stop();
        qCInfo(lcSignal) << "signalling lost:" << failure << description;
        Q_EMIT q->lost(failure, description);
    }

    // QtWebSockets hides the body of a refused upgrade; LiveKit's validate
    // endpoint answers the same request with the reason as text.
    void explainRefusal(const QString &socketError)
    {
        // Set before the request goes out, so that a second error for the same refusal does not
        // start another one. The socket's error text travels along as the fallback description.
        explaining = true;
        new ValidateRequest(
            validationUrl(url), token.toUtf8(), validationTimeout,
            [this, socketError](const ValidateRequest::Answer &answer) { explained(answer, socketError); }, q);
    }

    // Sorts the refusal by HTTP status. A 3xx or 4xx is the server's own decision and becomes
    // `rejected`: a 401 with an empty body reads "HTTP 401". Any other status, such as 200 or 503,
    // explains nothing about the upgrade, so the socket's own error is reported as `unreachable`.
    void explained(const ValidateRequest::Answer &answer, const QString &socketError)
    {
        if (answer.status >= 300 && answer.status < 400) {
            report(Failure::rejected,
                   QStringLiteral("The media server %1; a room's token is only sent to the media server itself, "
                                  "so the call was not started there. Check the media server address.")
                       .arg(refusedRedirectText(answer.status, answer.location)));
            return;
        }
        if (answer.status >= 400 && answer.status < 500) {
            const auto reason = withoutTokens(QString::fromUtf8(answer.body).trimmed().left(refusalCharactersKept));
            report(Failure::rejected, reason.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status) : reason);
            return;
        }
        report(Failure::unreachable, socketError);
    }
};

SignalClient::SignalClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // Qt's default lets a message grow to 2 GiB, and holds it whole.
    d->socket.setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
    // Needed beside the frame limit, since a message may be split over many frames that are each
    // small enough.
    d->socket.setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
    connect(&d->socket, &QWebSocket::connected, this, [this] {
        d->everOpened = true;
        d->lastReceivedMs = nowMs();
        qCDebug(lcSignal) << "signalling socket open";
    });
    connect(&d->socket, &QWebSocket::disconnected, this, [this] {
        if (!d->everOpened)
            return; // reported by errorOccurred
        if (d->socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            d->report(Failure::oversized,
                      QStringLiteral("The media server sent a signalling message larger than %1 MiB, more than "
                                     "any LiveKit message needs, so the call was ended. Check that the media "
                                     "server address is that of a LiveKit server.")
                          .arg(maxMessageBytes / (qint64(1024) * 1024)));
            return;
        }
        // Also reached after a close we asked for; report() drops it then because closing is set.
        d->report(Failure::closed,
                  QStringLiteral("The signalling connection closed (%1)").arg(int(d->socket.closeCode())));
    });
    // Handles failures to open only. Once the socket has been open, its loss is reported by the
    // disconnected handler above, which has the close code.
    connect(&d->socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                // A refused upgrade is reported twice: the answer, then the
                // connection's end. It is explained once.
                if (d->everOpened || d->closing || d->reported || d->explaining)
                    return;
                const auto description = d->socket.errorString();
                qCDebug(lcSignal) << "signalling socket error" << error << description;
                // QtWebSockets reports a refused upgrade (401, 404, ...) much like a
                // refused TCP connection; only the validate endpoint tells them apart.
                if (error == QAbstractSocket::HostNotFoundError)
                    d->report(Failure::unreachable, description);
                else
                    d->explainRefusal(description);
            });
    connect(&d->socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &frame) {
        // Noted before decoding: even an unreadable frame shows that the server is alive.
        d->lastReceivedMs = nowMs();
        auto response = decodeResponse(frame);
        if (!response) {
            qCWarning(lcSignal) << "skipping an unreadable signalling frame of" << frame.size() << "bytes";
            return;
        }
        // The pong returns our own ping's time: a ping of 1,000 answered at 1,045 gives 45 ms. The
        // wall clock may be set back in between, hence the floor of zero.
        if (const auto *pong = std::get_if<Pong>(&*response))
            d->roundTripMs = qMax<qint64>(0, nowMs() - pong->lastPingTimestamp);
        if (const auto *unhandled = std::get_if<Unhandled>(&*response))
            qCDebug(lcSignal) << "skipping signalling message case" << unhandled->caseNumber;
        else
            qCDebug(lcSignal) << "received" << caseName(*response);
        // Pong and Unhandled are passed on as well, so a receiver has to expect them.
        Q_EMIT received(*response);
    });
    connect(&d->socket, &QWebSocket::textMessageReceived, this, [this](const QString &) {
        d->lastReceivedMs = nowMs();
        qCWarning(lcSignal) << "ignoring a text frame; this client speaks binary frames only";
    });
    // The time-out is checked only on a tick, before the next ping. With pings every 5 s and a
    // time-out of 12 s, silence is reported at about 15 s.
    connect(&d->pingTimer, &QTimer::timeout, this, [this] {
        if (pingTimedOut(d->lastReceivedMs, nowMs(), d->pingTimeoutSeconds)) {
            d->report(Failure::pingTimeout,
                      QStringLiteral("No signalling message for %1 s").arg(d->pingTimeoutSeconds));
            return;
        }
        send(PingRequest{.timestamp = nowMs(), .rtt = d->roundTripMs.value_or(0)});
    });
}

std::optional<qint64> SignalClient::roundTripMs() const
{
    return d->roundTripMs;
}

SignalClient::~SignalClient()
{
    // Set before the abort, which can emit disconnected: its handler must not report a loss from a
    // client being destroyed.
    d->closing = true;
    d->socket.abort();
}

// The URL and token are kept for the validate request, should the upgrade be refused. The flags
// are reset so that a new attempt can report its own failure.
void SignalClient::open(const QUrl &signallingUrl, const QString &token)
{
    d->url = signallingUrl;
    d->token = token;
    d->everOpened = false;
    d->closing = false;
    d->reported = false;
    d->explaining = false;
    QNetworkRequest request(signallingUrl);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The query is left out of the log because it can hold the access token
    // (TokenPlacement::query).
    qCInfo(lcSignal) << "connecting to" << signallingUrl.adjusted(QUrl::RemoveQuery).toDisplayString();
    d->socket.open(request);
}

bool SignalClient::isOpen() const
{
    return d->socket.state() == QAbstractSocket::ConnectedState && !d->closing;
}

// A request made while the socket is not connected is dropped without telling the caller.
void SignalClient::send(const Request &request)
{
    if (d->socket.state() != QAbstractSocket::ConnectedState)
        return;
    d->socket.sendBinaryMessage(encodeRequest(request));
}

void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds)
{
    d->pingTimeoutSeconds = timeoutSeconds;
    // Silence is counted from here, not from the last message before the call.
    d->lastReceivedMs = nowMs();
    // Without ticks nothing checks the time-out either, so an interval of zero or less turns off
    // both.
    if (intervalSeconds <= 0) {
        d->pingTimer.stop();
        return;
    }
    d->pingTimer.start(std::chrono::seconds(intervalSeconds));
}

QCoro::Task<void> SignalClient::leave(std::chrono::milliseconds wait)
{
    // The client may be deleted while the coroutine waits; this guard notices.
    QPointer<SignalClient> self(this);
    d->pingTimer.stop();
    if (d->socket.state() == QAbstractSocket::ConnectedState) {
        // Set before sending, so that the server's close is not taken for a loss. send() looks at
        // the socket's state alone, so the leave still goes out.
        d->closing = true;
        send(Leave{.reason = DisconnectReason::clientInitiated, .action = Leave::Action::disconnect});
        d->socket.flush();
        // The server answers a leave with its own leave and a close frame.
        Completion<bool> closed;
        const auto connection = QObject::connect(&d->socket, &QWebSocket::disconnected, this,
                                                 [settle = closed.settler()] { settle(true); });
        closed.settleAfter(wait, false);
        co_await closed.wait();
        // After a deletion neither `d` nor `this` may be touched, so this test comes before
        // anything else.
        if (!self)
            co_return;
        QObject::disconnect(connection);
    }
    close();
}

void SignalClient::close()
{
    d->closing = true;
    d->pingTimer.stop();
    if (d->socket.state() == QAbstractSocket::UnconnectedState)
        return;
    // A closing handshake needs an open connection; a socket still connecting is aborted instead.
    if (d->socket.state() == QAbstractSocket::ConnectedState)
        d->socket.close(QWebSocketProtocol::CloseCodeNormal);
    else
        d->socket.abort();
}

} // namespace Kelvra::LiveKit::Signal
