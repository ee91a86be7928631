// The signalling connection against a scripted server on loopback: what the
// client sends and how it treats what arrives, including the edge cases a
// real server rarely shows (unknown cases, silence, a dropped socket, a
// leave for each reason).

#include "Rooms.h"
#include "SignalServerCodec.h"
#include "TestHttpServer.h"
#include "call/room/Room.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/SignalCodec.h"

#include "common/SyncWait.h"
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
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
Q_DECLARE_METATYPE(TestHttpServer::Reply)

namespace {

// A WebSocket server speaking LiveKit's frames: it records what it
// receives and sends what the test scripts.
class ScriptedServer : public QObject {
public:
    QWebSocketServer server{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
    // Set when a connection is accepted, so it is null until then; a test must wait for it, or for
    // a received message, before using it. As a QPointer it also returns to null if the socket
    // object is destroyed.
    QPointer<QWebSocket> client;
    // Holds decoded requests in arrival order, which lets a test check the sequence as well as the
    // content.
    QList<Request> requests;
    int textFrames = 0;
    bool clientClosed = false;
    QString authorization;
    QUrl requestUrl;
    std::function<void()> onConnected;
    std::function<void(const Request &)> onRequest;

    ScriptedServer()
    {
        // Port 0 lets the system pick a free port, so parallel runs don't collide; url() reads the
        // chosen port back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            // The handshake details are copied now, so they stay available to the test after the
            // socket has gone.
            requestUrl = client->requestUrl();
            authorization = QString::fromLatin1(client->request().rawHeader("Authorization"));
            QObject::connect(client, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &frame) {
                // A frame that fails to decode is dropped: it neither enters the list nor reaches
                // onRequest.
                if (auto request = decodeRequest(frame)) {
                    // Recorded before the callback runs, so a script that closes the socket in
                    // reply still leaves the request in the list.
                    requests.append(*request);
                    if (onRequest)
                        onRequest(*request);
                }
            });
            QObject::connect(client, &QWebSocket::textMessageReceived, this, [this] { ++textFrames; });
            QObject::connect(client, &QWebSocket::disconnected, this, [this] { clientClosed = true; });
            // Called last, once the handlers above are connected, so whatever the script provokes
            // by sending or closing is already being recorded.
            if (onConnected)
                onConnected();
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())); }
    void send(const Response &response) { client->sendBinaryMessage(encodeResponse(response)); }
    void sendRaw(const QByteArray &frame) { client->sendBinaryMessage(frame); }

    // Counts recorded requests holding alternative T. T must be one of the types in the Request
    // variant, or this doesn't compile.
    template <typename T>
    int count() const
    {
        return int(std::count_if(requests.begin(), requests.end(),
                                 [](const Request &r) { return std::holds_alternative<T>(r); }));
    }
};

// A WebSocket server that writes the frames it is given as they are, to
// show the client what no well-behaved server sends: a frame announcing
// more than it delivers, a message that never ends.
class RawFrameServer : public QObject {
public:
    QTcpServer server;
    QByteArray bytes; // written once the upgrade is answered
    QPointer<QTcpSocket> client;

    RawFrameServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            auto request = std::make_shared<QByteArray>();
            QObject::connect(client, &QTcpSocket::readyRead, this, [this, request] {
                if (request->contains("\r\n\r\n"))
                    return; // the client's close frame, say
                request->append(client->readAll());
                if (!request->contains("\r\n\r\n"))
                    return;
                client->write(upgradeAnswer(*request) + bytes);
            });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())); }

    // A frame from the server (unmasked) whose header announces `length`
    // bytes, followed by `payload`.
    static QByteArray frame(quint8 opcode, bool final, quint64 length, const QByteArray &payload)
    {
        QByteArray frame;
        frame.append(char((final ? 0x80 : 0x00) | opcode));
        if (length < 126) {
            frame.append(char(length));
        } else if (length <= 0xffff) {
            frame.append(char(126));
            for (int shift = 8; shift >= 0; shift -= 8)
                frame.append(char((length >> shift) & 0xff));
        } else {
            frame.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((length >> shift) & 0xff));
        }
        return frame + payload;
    }
    static QByteArray binaryFrame(const QByteArray &payload, bool final = true, bool continuation = false)
    {
        return frame(continuation ? 0x0 : 0x2, final, quint64(payload.size()), payload);
    }

private:
    static QByteArray upgradeAnswer(const QByteArray &request)
    {
        QByteArray key;
        for (const QByteArray &line : request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: "
            + accept + "\r\n\r\n";
    }
};

// `message` grown to exactly `size` bytes by a field no LiveKit message
// has, which protobuf readers skip.
QByteArray paddedTo(QByteArray message, qint64 size)
{
    constexpr int lengthBytes = 4; // a varint for 2^21 up to 2^28
    const QByteArray tag = QByteArray::fromHex("c23e"); // field 1000, length-delimited
    const qint64 padding = size - message.size() - tag.size() - lengthBytes;
    Q_ASSERT(padding >= (qint64(1) << 21) && padding < (qint64(1) << 28));
    message += tag;
    for (int i = 0; i < lengthBytes; ++i)
        message.append(char(((padding >> (7 * i)) & 0x7f) | (i + 1 < lengthBytes ? 0x80 : 0)));
    return message + QByteArray(padding, 'x');
}

// Builds a minimal join. The arguments go interval first, then time-out, while the fields below
// are in the opposite order, so joinResponse(1, 2) gives an interval of 1 second and a time-out of
// 2.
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
    // "identity+" for one who came, "identity-" for one who left.
    QStringList participants;
    void roomDidUpdateConnectionState(Room &, ConnectionState state, ConnectionState previous) override
    {
        states.append(connectionStateText(state) + "<" + connectionStateText(previous));
    }
    void roomDidReceiveData(Room &, const std::optional<QString> &, const QByteArray &, const QString &) override {}
    void roomParticipantDidChange(Room &, const QString &identity, bool present) override
    {
        participants.append(identity + (present ? "+" : "-"));
    }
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
        // Four frames must give four signals: an unknown case is reported as Unhandled rather than
        // swallowed, and doesn't stop the frames behind it.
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
        // The server's own URL has no path, so "/rtc" comes from signallingUrl().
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
        // Waiting for the join proves that the socket is open before anything is sent.
        QTRY_COMPARE(received.count(), 1);
        client.send(PingRequest{.timestamp = 1});
        Kelvra::syncWait(client.leave(std::chrono::seconds(5)));
        QTRY_VERIFY(server.clientClosed);
        // Exactly two requests, ping then leave: the leave neither overtakes the earlier message
        // nor is sent twice.
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(std::holds_alternative<PingRequest>(server.requests[0]));
        QVERIFY(std::get<Leave>(server.requests[1])
                == (Leave{.reason = DisconnectReason::clientInitiated, .action = Leave::Action::disconnect}));
        // Requests must travel as binary frames only.
        QCOMPARE(server.textFrames, 0);
        // A close that the client asked for must not be reported as a lost connection, even though
        // the server closes its end here.
        QCOMPARE(lost.count(), 0);
        // Leaving twice is harmless.
        Kelvra::syncWait(client.leave(std::chrono::milliseconds(100)));
    }

    // The server records the leave but never answers, so the client has to give up after its 300
    // ms and close the socket by itself.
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
        // The join announces the same interval and time-out that the test passes to
        // startKeepAlive() below.
        server.onConnected = [&] { server.send(joinResponse(1, 2)); };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        client.startKeepAlive(1, 2);
        // abort() drops the connection without a WebSocket closing handshake. In the other row the
        // socket stays open and pings go unanswered, so silence is the only sign of loss.
        if (serverCloses)
            server.client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QCOMPARE(lost[0][0].value<SignalClient::Failure>(), failure);
        // Shows that the time-out followed a real ping, not just an idle period.
        if (!serverCloses)
            QVERIFY(server.count<PingRequest>() >= 1);
    }

    void pongsKeepTheConnection()
    {
        ScriptedServer server;
        // Server and client share this thread, so a stall of the process
        // holds back the pongs too: a 3 s time-out outlasts a stall of 2 s,
        // and without pongs still ends the connection before a fourth ping.
        server.onConnected = [&] { server.send(joinResponse(1, 3)); };
        server.onRequest = [&](const Request &request) {
            if (const auto *ping = std::get_if<PingRequest>(&request))
                server.send(Pong{.lastPingTimestamp = ping->timestamp, .timestamp = ping->timestamp});
        };
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 1);
        client.startKeepAlive(1, 3);
        QTRY_VERIFY_WITH_TIMEOUT(server.count<PingRequest>() >= 4, 8000);
        QCOMPARE(lost.count(), 0);
        QVERIFY(client.isOpen());
    }

    void serverLeaveEndsTheRoom_data()
    {
        QTest::addColumn<bool>("afterJoin");
        QTest::addColumn<DisconnectReason>("reason");
        QTest::addColumn<RoomError::Type>("type");
        // The same joinFailure reason appears again below with a different result: before a join
        // it means signallingRejected, after one connectionFailed.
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
            // Leave and close follow the join at once, so the room is still connecting when they
            // arrive.
            server.send(Leave{.reason = reason});
            server.client->close();
        };
        // Declared before the room, so it is destroyed after it and the delegate pointer stays
        // valid throughout.
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = Kelvra::syncWait(room->connect(server.url().toString(), "t"));
        QVERIFY(error);
        QCOMPARE(error->type, type);
        QCOMPARE(room->connectionState(), ConnectionState::disconnected);
        // The error returned by connect() and the one kept by the room must agree.
        QCOMPARE(room->disconnectError(), error);
        // No connected state appears, even in the rows where the join was received: a join alone
        // doesn't complete the connection.
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
    }

    void refusalExplained_data()
    {
        using Reply = TestHttpServer::Reply;
        QTest::addColumn<Reply>("validation");
        QTest::addColumn<QString>("reason"); // how the description starts
        QTest::newRow("reason quoted, token left out")
            << Reply{.status = 401, .body = "invalid token: eyJhbGciOiJIUzI1.eyJzdWIiOiJ1c2Vy.c2lnbmF0dXJl"}
            << "invalid token: [token]";
        QTest::newRow("no reason") << Reply{.status = 404, .body = ""} << "HTTP 404";
        QTest::newRow("reason in chunks") << Reply{.status = 400,
                                                   .body = "5\r\nempty\r\n9\r\n identity\r\n0\r\n\r\n",
                                                   .extraHeaders = {"Transfer-Encoding: chunked"}}
                                          << "empty identity";
        // Only its start is read; the rest is never taken from the socket.
        // (401 is LiveKit's refusal of a token, and the answer Qt's own
        // HTTP client reads whole before it shows any of it.)
        QTest::newRow("endless reason") << Reply{.status = 401,
                                                 .body = "permission denied" + QByteArray(3000, 'x'),
                                                 .behaviour = Reply::Behaviour::Flood,
                                                 .floodBytes = qint64(128) * 1024 * 1024}
                                        << "permission denied" + QString(483, u'x');
        QTest::newRow("server error") << Reply{.status = 500, .body = "oops"} << "";
    }

    // A refused upgrade is explained by LiveKit's validate endpoint.
    void refusalExplained()
    {
        QFETCH(TestHttpServer::Reply, validation);
        QFETCH(QString, reason);
        TestHttpServer server;
        server.setReplyFor("/rtc", TestHttpServer::Reply{.status = 401, .body = "refused"});
        server.setReplyFor("/rtc/validate", validation);
        SignalClient client;
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(QUrl(server.baseUrl())), "secret.token.value");
        QTRY_COMPARE(lost.count(), 1);
        const auto failure = lost[0][0].value<SignalClient::Failure>();
        const auto description = lost[0][1].toString();
        QCOMPARE(failure,
                 validation.status < 500 ? SignalClient::Failure::rejected : SignalClient::Failure::unreachable);
        if (!reason.isEmpty())
            QCOMPARE(description, reason);
        QCOMPARE(server.lastRequest().header("Authorization"), "Bearer secret.token.value");
        if (validation.behaviour == TestHttpServer::Reply::Behaviour::Flood)
            QTRY_COMPARE(server.floodsCutShort(), 1);
    }

    // The validate request carries the room's token: a redirect is the
    // answer, and nothing goes where it points.
    void validationNeverRedirected_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("302 found") << 302;
        QTest::newRow("307 temporary") << 307;
        QTest::newRow("308 permanent") << 308;
    }

    void validationNeverRedirected()
    {
        QFETCH(int, status);
        TestHttpServer media;
        TestHttpServer elsewhere;
        const QString target = elsewhere.baseUrl() + "collect";
        media.setReplyFor("/rtc", TestHttpServer::Reply{.status = 401});
        media.setReplyFor("/rtc/validate", TestHttpServer::redirect(status, target));
        SignalClient client;
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(QUrl(media.baseUrl())), "secret.token.value");
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(elsewhere.requests().isEmpty());
        QCOMPARE(media.requests().size(), 2); // the upgrade and its explanation, once
        QCOMPARE(lost[0][0].value<SignalClient::Failure>(), SignalClient::Failure::rejected);
        const auto description = lost[0][1].toString();
        QVERIFY2(description.contains(QStringLiteral("(HTTP status %1) to \"%2\"").arg(status).arg(target)),
                 qPrintable(description));
        QVERIFY2(description.contains("Check the media server address"), qPrintable(description));
    }

    // The token goes in the clear only to this machine.
    void plainMediaServerOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ws to an address") << "ws://192.0.2.10:7880";
        QTest::newRow("http to a name") << "http://media.example.com";
        QTest::newRow("ws to a name that contains localhost") << "ws://localhost.example.com";
    }

    void plainMediaServerOnlyOnLoopback()
    {
        QFETCH(QString, url);
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = Kelvra::syncWait(room->connect(url, "secret.token.value"));
        QVERIFY(error);
        QCOMPARE(error->type, RoomError::Type::connectionFailed);
        QVERIFY2(error->description.contains("Use a wss:// or https:// address"), qPrintable(error->description));
        QVERIFY(recorder.states.isEmpty());
    }

    void messageSizeBounded_data()
    {
        QTest::addColumn<QByteArray>("frames");
        const QByteArray megabyte(qsizetype(1024) * 1024, '\0');
        // Announced, and never delivered whole: refused on its header.
        QTest::newRow("a frame over the limit")
            << RawFrameServer::frame(0x2, true, quint64(maxMessageBytes) + 1, megabyte);
        QByteArray fragments = RawFrameServer::binaryFrame(megabyte, false);
        for (qint64 sent = megabyte.size(); sent <= maxMessageBytes; sent += megabyte.size())
            fragments += RawFrameServer::binaryFrame(megabyte, false, true);
        QTest::newRow("a message in fragments that never ends") << fragments;
    }

    // However large a hostile server's message, the client holds at most
    // the limit of it and ends the call with a plain error.
    void messageSizeBounded()
    {
        QFETCH(QByteArray, frames);
        RawFrameServer server;
        server.bytes = frames;
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = Kelvra::syncWait(room->connect(server.url().toString(), "t"));
        QVERIFY(error);
        QCOMPARE(error->type, RoomError::Type::connectionFailed);
        QVERIFY2(error->description.startsWith("The media server sent a signalling message larger than 16 MiB"),
                 qPrintable(error->description));
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
    }

    // The limit leaves room for LiveKit's largest messages: a join of the
    // limit's size, in one frame as LiveKit writes it, arrives.
    void messageAtTheLimitArrives()
    {
        RawFrameServer server;
        const QByteArray join = paddedTo(encodeResponse(joinResponse()), maxMessageBytes);
        QCOMPARE(qint64(join.size()), maxMessageBytes);
        server.bytes =
            RawFrameServer::binaryFrame(join) + RawFrameServer::binaryFrame(encodeResponse(RefreshToken{"next"}));
        SignalClient client;
        QSignalSpy received(&client, &SignalClient::received);
        QSignalSpy lost(&client, &SignalClient::lost);
        client.open(signallingUrl(server.url()), "t");
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(std::get<Join>(received[0][0].value<Response>()), joinResponse());
        QCOMPARE(lost.count(), 0);
    }

    // Another participant sent off because the room closes (LiveKit tells
    // the others before it sends them their own leave): the room ends as
    // closed, with no departure said first. One that left by itself just
    // left.
    void departureWhenTheRoomCloses_data()
    {
        QTest::addColumn<DisconnectReason>("reason");
        QTest::addColumn<bool>("roomEnds");
        QTest::newRow("server shutdown") << DisconnectReason::serverShutdown << true;
        QTest::newRow("room deleted") << DisconnectReason::roomDeleted << true;
        QTest::newRow("room closed") << DisconnectReason::roomClosed << true;
        QTest::newRow("left by itself") << DisconnectReason::clientInitiated << false;
        QTest::newRow("removed") << DisconnectReason::participantRemoved << false;
    }

    void departureWhenTheRoomCloses()
    {
        QFETCH(DisconnectReason, reason);
        QFETCH(bool, roomEnds);
        const ParticipantInfo agent{
            .sid = "PA_agent", .identity = "agent", .state = ParticipantInfo::State::active, .agent = true};
        ScriptedServer server;
        server.onConnected = [&] {
            Join join = joinResponse();
            join.otherParticipants = {agent};
            server.send(join);
            ParticipantInfo gone = agent;
            gone.state = ParticipantInfo::State::disconnected;
            gone.disconnectReason = reason;
            server.send(ParticipantUpdate{{gone}});
        };
        Recorder recorder;
        const std::unique_ptr<Room> room = makeRoom(&recorder, {.muteSpeaker = true});
        // Shared with the connecting task, which a failed check leaves behind.
        const auto outcome = std::make_shared<std::optional<std::optional<RoomError>>>();
        auto task = [](Room *joining, QString url,
                       std::shared_ptr<std::optional<std::optional<RoomError>>> into) -> QCoro::Task<void> {
            *into = co_await joining->connect(url, "t");
        }(room.get(), server.url().toString(), outcome);
        if (roomEnds) {
            QTRY_VERIFY(outcome->has_value());
            QVERIFY(**outcome);
            QCOMPARE((**outcome)->type, RoomError::Type::roomClosed);
            QVERIFY2((**outcome)->description.contains(disconnectReasonName(reason)),
                     qPrintable((**outcome)->description));
            QCOMPARE(room->disconnectError(), **outcome);
            QCOMPARE(recorder.participants, QStringList{"agent+"});
        } else {
            QTRY_COMPARE(recorder.participants, (QStringList{"agent+", "agent-"}));
            QVERIFY(!outcome->has_value());
            QCOMPARE(room->connectionState(), ConnectionState::connecting);
            Kelvra::syncWait(room->disconnect());
            QTRY_VERIFY(outcome->has_value());
        }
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
        // The outer optional says whether connect() has finished, the inner one whether it failed.
        // Empty outside means still pending; a value holding an empty inner optional would mean
        // success.
        std::optional<std::optional<RoomError>> outcome;
        // The lambda captures nothing and takes its inputs as parameters, because parameters are
        // kept in the coroutine's frame while captures would die with the temporary lambda at the
        // end of this statement.
        auto task = [](Room *joining, QString url, std::optional<std::optional<RoomError>> *into) -> QCoro::Task<void> {
            *into = co_await joining->connect(url, "t");
        }(room.get(), server.url().toString(), &outcome);
        // Once the server has accepted the socket, connect() is waiting for a join that never
        // comes, which is the moment to interrupt.
        QTRY_VERIFY(server.client);
        Kelvra::syncWait(room->disconnect());
        // disconnect() must also release the pending connect(), which then ends with cancelled
        // instead of hanging.
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(*outcome);
        QCOMPARE((*outcome)->type, RoomError::Type::cancelled);
        QCOMPARE(room->disconnectError()->type, RoomError::Type::cancelled);
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
        QTRY_VERIFY(server.clientClosed);
    }
};

// Supplies a main() with a core application and no GUI, enough for the event loop that sockets and
// timers need.
QTEST_GUILESS_MAIN(TestSignalClient)
#include "tst_call_signalling.moc"
