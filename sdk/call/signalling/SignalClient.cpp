/*
 * Runs a WebSocket from open() to either one lost signal or a close this side asked for. Socket
 * events and the ping timer work on flags shared in Private, and failures go through report(),
 * which lets out the first one after open() and none once closing is set. A connection that never
 * opened may first take a detour over HTTP to learn whether the server refused it. Frames that
 * decode are emitted as received; pings start only with startKeepAlive().
 */
#include "call/signalling/SignalClient.h"

#include "call/Completion.h"
#include "call/signalling/SignalCodec.h"

#include "common/Logging.h"
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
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
    // Widened before multiplying, so a large time-out cannot overflow an int. With 15 s and a last
    // message at 10000, 24999 is still in time and 25000 has timed out.
    return nowMs - lastReceivedMs >= qint64(timeoutSeconds) * 1000;
}

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString caseName(const Response &response)
{
    // Indexed by the variant's position, so the names must keep the order and number of the
    // alternatives in Response; a new alternative without a name here would read past the array.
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
    QNetworkAccessManager network;
    QTimer pingTimer;
    QUrl url;
    QString token;
    // Decides which slot reports a failure: the error slot before the socket has opened, the
    // disconnected slot afterwards.
    bool everOpened = false;
    // Set by close(), leave() and the destructor before they touch the socket, so the disconnect
    // they cause is not reported as a loss.
    bool closing = false;
    bool reported = false;
    qint64 lastReceivedMs = 0;
    std::optional<qint64> roundTripMs; // of the last ping answered
    int pingTimeoutSeconds = 0;

    explicit Private(SignalClient *owner)
        : q(owner)
    {
    }

    void report(Failure failure, const QString &description)
    {
        if (reported || closing)
            return;
        // Set before the signal goes out, and nothing is written after it: a slot may call open(),
        // which clears the flags for a new attempt.
        reported = true;
        pingTimer.stop();
        qCInfo(lcSignal) << "signalling lost:" << failure << description;
        Q_EMIT q->lost(failure, description);
    }

    // QtWebSockets hides the body of a refused upgrade; LiveKit's validate
    // endpoint answers the same request with the reason as text.
    void explainRefusal(const QString &socketError)
    {
        QNetworkRequest request(validationUrl(url));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setTransferTimeout(5000);
        auto *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, q, [this, reply, socketError] {
            reply->deleteLater();
            const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const auto body = withoutTokens(QString::fromUtf8(reply->readAll()).trimmed().left(500));
            // A 4xx answer is the server's own refusal, explained by its text or, if that is
            // empty, by something like "HTTP 404". Any other status, including the 0 of a request
            // that got no HTTP answer, falls back to the socket's error.
            if (status >= 400 && status < 500)
                report(Failure::rejected, body.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : body);
            else
                report(Failure::unreachable, socketError);
        });
    }
};

SignalClient::SignalClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    connect(&d->socket, &QWebSocket::connected, this, [this] {
        d->everOpened = true;
        d->lastReceivedMs = nowMs();
        qCDebug(lcSignal) << "signalling socket open";
    });
    connect(&d->socket, &QWebSocket::disconnected, this, [this] {
        if (!d->everOpened)
            return; // reported by errorOccurred
        d->report(Failure::closed,
                  QStringLiteral("The signalling connection closed (%1)").arg(int(d->socket.closeCode())));
    });
    connect(&d->socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                // Once the socket has opened, an error is left to the disconnected slot, which
                // reports the loss with the close code.
                if (d->everOpened || d->closing || d->reported)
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
        // Counted before decoding, so even an unreadable frame proves that the connection is
        // alive.
        d->lastReceivedMs = nowMs();
        auto response = decodeResponse(frame);
        if (!response) {
            qCWarning(lcSignal) << "skipping an unreadable signalling frame of" << frame.size() << "bytes";
            return;
        }
        // The pong echoes our ping's time: sent at 1000 and answered at 1045 gives 45 ms. The
        // clamp covers a system clock set back in between. Stored before received is emitted, so
        // slots already see the new value.
        if (const auto *pong = std::get_if<Pong>(&*response))
            d->roundTripMs = qMax<qint64>(0, nowMs() - pong->lastPingTimestamp);
        if (const auto *unhandled = std::get_if<Unhandled>(&*response))
            qCDebug(lcSignal) << "skipping signalling message case" << unhandled->caseNumber;
        else
            qCDebug(lcSignal) << "received" << caseName(*response);
        Q_EMIT received(*response);
    });
    connect(&d->socket, &QWebSocket::textMessageReceived, this, [this](const QString &) {
        d->lastReceivedMs = nowMs();
        qCWarning(lcSignal) << "ignoring a text frame; this client speaks binary frames only";
    });
    connect(&d->pingTimer, &QTimer::timeout, this, [this] {
        // Silence is noticed only on a tick. With a 10 s interval and a 15 s time-out, the tick at
        // 10 s still pings and the one at 20 s reports the loss.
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
    d->closing = true;
    d->socket.abort();
}

void SignalClient::open(const QUrl &signallingUrl, const QString &token)
{
    d->url = signallingUrl;
    d->token = token;
    d->everOpened = false;
    d->closing = false;
    d->reported = false;
    QNetworkRequest request(signallingUrl);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The query can hold the access token (TokenPlacement::query), so it is kept out of the log.
    qCInfo(lcSignal) << "connecting to" << signallingUrl.adjusted(QUrl::RemoveQuery).toDisplayString();
    d->socket.open(request);
}

bool SignalClient::isOpen() const
{
    return d->socket.state() == QAbstractSocket::ConnectedState && !d->closing;
}

void SignalClient::send(const Request &request)
{
    // A request made while the socket is not connected is dropped, not queued.
    if (d->socket.state() != QAbstractSocket::ConnectedState)
        return;
    d->socket.sendBinaryMessage(encodeRequest(request));
}

void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds)
{
    d->pingTimeoutSeconds = timeoutSeconds;
    // Restarts the silence count, so time spent before this call does not count towards the
    // time-out.
    d->lastReceivedMs = nowMs();
    // Without a tick there is no time-out check either, whatever timeoutSeconds says.
    if (intervalSeconds <= 0) {
        d->pingTimer.stop();
        return;
    }
    d->pingTimer.start(std::chrono::seconds(intervalSeconds));
}

QCoro::Task<void> SignalClient::leave(std::chrono::milliseconds wait)
{
    // The client may be destroyed while the coroutine is suspended; this pointer then turns null,
    // and no member may be touched after the wait.
    QPointer<SignalClient> self(this);
    d->pingTimer.stop();
    if (d->socket.state() == QAbstractSocket::ConnectedState) {
        // From here isOpen() is false and the server's close is not reported as lost. send() looks
        // only at the socket's state, so the leave still goes out.
        d->closing = true;
        send(Leave{.reason = DisconnectReason::clientInitiated, .action = Leave::Action::disconnect});
        d->socket.flush();
        // The server answers a leave with its own leave and a close frame.
        Completion<bool> closed;
        const auto connection = QObject::connect(&d->socket, &QWebSocket::disconnected, this,
                                                 [settle = closed.settler()] { settle(true); });
        closed.settleAfter(wait, false);
        co_await closed.wait();
        if (!self)
            co_return;
        // After a time-out the socket is still connected, and close() would otherwise trigger this
        // slot for a wait that is already over.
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
    // A close handshake needs an established connection; in the other states, such as connecting,
    // the attempt is aborted.
    if (d->socket.state() == QAbstractSocket::ConnectedState)
        d->socket.close(QWebSocketProtocol::CloseCodeNormal);
    else
        d->socket.abort();
}

} // namespace Kelvra::LiveKit::Signal
