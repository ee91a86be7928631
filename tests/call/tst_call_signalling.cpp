// The signalling connection against a scripted server on loopback: what the
// client sends and how it treats what arrives, including the edge cases a
// real server rarely shows (unknown cases, silence, a dropped socket, a
// leave for each reason).

#include "Rooms.h"
#include "SignalServerCodec.h"
#include "call/room/Room.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/SignalCodec.h"

#include "common/SyncWait.h"
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Kelvra::LiveKit;
using CallTest::makeRoom;
using namespace Kelvra::LiveKit::Signal;
using CallTest::decodeRequest;
using CallTest::encodeResponse;

Q_DECLARE_METATYPE(Kelvra::LiveKit::RoomError::Type)
Q_DECLARE_METATYPE(Kelvra::LiveKit::Signal::DisconnectReason)

namespace {

// A WebSocket server speaking LiveKit's frames: it records what it
// receives and sends what the test scripts.
class ScriptedServer : public QObject {
public:
    QWebSocketServer server{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> client;
    QList<Request> requests;
    int textFrames = 0;
    bool clientClosed = false;
    QString authorization;
    QUrl requestUrl;
    std::function<void()> onConnected;
    std::function<void(const Request &)> onRequest;

    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            requestUrl = client->requestUrl();
            authorization = QString::fromLatin1(client->request().rawHeader("Authorization"));
            QObject::connect(client, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &frame) {
                if (auto request = decodeRequest(frame)) {
                    requests.append(*request);
                    if (onRequest)
                        onRequest(*request);
                }
            });
            QObject::connect(client, &QWebSocket::textMessageReceived, this, [this] { ++textFrames; });
            QObject::connect(client, &QWebSocket::disconnected, this, [this] { clientClosed = true; });
            if (onConnected)
                onConnected();
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())); }
    void send(const Response &response) { client->sendBinaryMessage(encodeResponse(response)); }
    void sendRaw(const QByteArray &frame) { client->sendBinaryMessage(frame); }

    template <typename T>
    int count() const
    {
        return int(std::count_if(requests.begin(), requests.end(),
                                 [](const Request &r) { return std::holds_alternative<T>(r); }));
    }
};

Join joinResponse(int pingInterval = 0, int pingTimeout = 0)
{
    return Join{.roomName = "room",
                .participant = {.sid = "PA_me", .identity = "user"},
                .subscriberPrimary = true,
                .pingTimeoutSeconds = pingTimeout,
                .pingIntervalSeconds = pingInterval,
                .serverProtocol = 17};
}

class Recorder : public RoomDelegate {
public:
    QStringList states;
    void roomDidUpdateConnectionState(Room &, ConnectionState state, ConnectionState previous) override
    {
        states.append(connectionStateText(state) + "<" + connectionStateText(previous));
    }
    void roomDidReceiveData(Room &, const std::optional<QString> &, const QByteArray &, const QString &) override {}
};

} // namespace

class TestSignalClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinFirstAndUnknownCasesSkipped()
    {
        ScriptedServer server;
        server.onConnected = [&] {
            server.sendRaw(QByteArray::fromHex("c20200")); // a case from a newer server
            server.send(joinResponse());
            server.sendRaw(QByteArray::fromHex("5200")); // speakers_changed
            server.send(RefreshToken{"next"});
        };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "secret.token.value");
        QTRY_COMPARE(received.count(), 4);
        QVERIFY(std::holds_alternative<Unhandled>(received[0][0].value<Response>()));
        QVERIFY(std::holds_alternative<Join>(received[1][0].value<Response>()));
        QVERIFY(std::holds_alternative<Unhandled>(received[2][0].value<Response>()));
        QVERIFY(std::holds_alternative<RefreshToken>(received[3][0].value<Response>()));
        QVERIFY(client.isOpen());
        QCOMPARE(lost.count(), 0);
        // The token travels as a bearer header, never in the URL.
        QCOMPARE(server.authorization, "Bearer secret.token.value");
        QVERIFY(!server.requestUrl.toString().contains("secret"));
        QCOMPARE(server.requestUrl.path(), "/rtc");
    }

    void leaveIsSentBeforeClosing()
    {
        ScriptedServer server;
        server.onConnected = [&] { server.send(joinResponse()); };
        // Like LiveKit: answer a leave with a leave, then close.
        server.onRequest = [&](const Request &request) {
            if (std::holds_alternative<Leave>(request)) {
                server.send(Leave{.reason = DisconnectReason::clientInitiated});
                server.client->close();
            }
        };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        client.send(PingRequest{.timestamp = 1});
        Kelvra::syncWait(client.leave(std::chrono::seconds(5)));
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(std::holds_alternative<PingRequest>(server.requests[0]));
        QVERIFY(std::get<Leave>(server.requests[1])
                == (Leave{.reason = DisconnectReason::clientInitiated, .action = Leave::Action::disconnect}));
        QCOMPARE(server.textFrames, 0);
        QCOMPARE(lost.count(), 0);
        // Leaving twice is harmless.
        Kelvra::syncWait(client.leave(std::chrono::milliseconds(100)));
    }

    void leaveWithoutAnswerIsBounded()
    {
        ScriptedServer server;
        server.onConnected = [&] { server.send(joinResponse()); };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        Kelvra::syncWait(client.leave(std::chrono::milliseconds(300)));
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.count<Leave>(), 1);
    }

    void lossDetected_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<SignalClient::Failure>("failure");
        QTest::newRow("socket dropped") << true << SignalClient::Failure::closed;
        QTest::newRow("server silent past the ping time-out") << false << SignalClient::Failure::pingTimeout;
    }

    void lossDetected()
    {
        QFETCH(bool, serverCloses);
        QFETCH(SignalClient::Failure, failure);
        ScriptedServer server;
        server.onConnected = [&] { server.send(joinResponse(1, 2)); };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        client.startKeepAlive(1, 2);
        if (serverCloses)
            server.client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QCOMPARE(lost[0][0].value<SignalClient::Failure>(), failure);
        if (!serverCloses)
            QVERIFY(server.count<PingRequest>() >= 1);
    }

    void pongsKeepTheConnection()
    {
        ScriptedServer server;
        server.onConnected = [&] { server.send(joinResponse(1, 2)); };
        server.onRequest = [&](const Request &request) {
            if (const auto *ping = std::get_if<PingRequest>(&request))
                server.send(Pong{.lastPingTimestamp = ping->timestamp, .timestamp = ping->timestamp});
        };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        client.startKeepAlive(1, 2);
        QTRY_VERIFY_WITH_TIMEOUT(server.count<PingRequest>() >= 4, 8000);
        QCOMPARE(lost.count(), 0);
        QVERIFY(client.isOpen());
    }

    void serverLeaveEndsTheRoom_data()
    {
        QTest::addColumn<bool>("afterJoin");
        QTest::addColumn<DisconnectReason>("reason");
        QTest::addColumn<RoomError::Type>("type");
        QTest::newRow("leave instead of join")
            << false << DisconnectReason::joinFailure << RoomError::Type::signallingRejected;
        QTest::newRow("removed") << true << DisconnectReason::participantRemoved << RoomError::Type::removedByServer;
        QTest::newRow("duplicate identity")
            << true << DisconnectReason::duplicateIdentity << RoomError::Type::removedByServer;
        QTest::newRow("room deleted") << true << DisconnectReason::roomDeleted << RoomError::Type::roomClosed;
        QTest::newRow("room closed") << true << DisconnectReason::roomClosed << RoomError::Type::roomClosed;
        QTest::newRow("server shutdown") << true << DisconnectReason::serverShutdown << RoomError::Type::roomClosed;
        QTest::newRow("join failure") << true << DisconnectReason::joinFailure << RoomError::Type::connectionFailed;
        QTest::newRow("connection timeout")
            << true << DisconnectReason::connectionTimeout << RoomError::Type::networkLost;
    }

    void serverLeaveEndsTheRoom()
    {
        QFETCH(bool, afterJoin);
        QFETCH(DisconnectReason, reason);
        QFETCH(RoomError::Type, type);
        ScriptedServer server;
        server.onConnected = [&] {
            if (afterJoin)
                server.send(joinResponse());
            server.send(Leave{.reason = reason});
            server.client->close();
        };
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = Kelvra::syncWait(room->connect(server.url().toString(), "t"));
        QVERIFY(error);
        QCOMPARE(error->type, type);
        QCOMPARE(room->connectionState(), ConnectionState::disconnected);
        QCOMPARE(room->disconnectError(), error);
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
    }

    // The sending connection is negotiated with the join, beside the
    // receiving one, before anyone asks for the microphone: its offer
    // carries the microphone's send-only slot, and no add_track came first.
    void publisherNegotiatedWithTheJoin()
    {
        ScriptedServer server;
        server.onConnected = [&] { server.send(joinResponse()); };
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        std::optional<std::optional<RoomError>> outcome;
        // Never connected: the scripted server brings up no media.
        auto task = [](Room *joining, QString url, std::optional<std::optional<RoomError>> *into) -> QCoro::Task<void> {
            *into = co_await joining->connect(url, "t");
        }(room.get(), server.url().toString(), &outcome);
        QTRY_COMPARE_WITH_TIMEOUT(server.count<Offer>(), 1, 10000);
        QCOMPARE(server.count<AddTrack>(), 0);
        const auto offer = std::find_if(server.requests.cbegin(), server.requests.cend(),
                                        [](const Request &request) { return std::holds_alternative<Offer>(request); });
        const QString sdp = std::get<Offer>(*offer).description.sdp;
        QVERIFY2(sdp.contains("m=audio") && sdp.contains("a=sendonly"), qPrintable(sdp));
        Kelvra::syncWait(room->disconnect());
        QTRY_VERIFY(outcome.has_value());
    }

    void disconnectWhileConnecting()
    {
        // A server that accepts the socket and says nothing.
        ScriptedServer server;
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        std::optional<std::optional<RoomError>> outcome;
        auto task = [](Room *joining, QString url, std::optional<std::optional<RoomError>> *into) -> QCoro::Task<void> {
            *into = co_await joining->connect(url, "t");
        }(room.get(), server.url().toString(), &outcome);
        QTRY_VERIFY(server.client);
        Kelvra::syncWait(room->disconnect());
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(*outcome);
        QCOMPARE((*outcome)->type, RoomError::Type::cancelled);
        QCOMPARE(room->disconnectError()->type, RoomError::Type::cancelled);
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
        QTRY_VERIFY(server.clientClosed);
    }
};

QTEST_GUILESS_MAIN(TestSignalClient)
#include "tst_call_signalling.moc"
