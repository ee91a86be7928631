// The room client's pure parts: URL building, the protobuf wire format,
// candidate JSON, data packets, the ping rule, leave handling, state
// reporting, the SDP decisions for webrtcbin and the turn latency rule.

#include "LiveKitOffer.h"
#include "SdpInspection.h"
#include "SignalServerCodec.h"
#include "call/Completion.h"
#include "call/media/SdpRules.h"
#include "call/media/TurnLatencyMeter.h"
#include "call/room/RoomRules.h"
#include "call/signalling/IceCandidateJson.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/SignalCodec.h"
#include "common/Loopback.h"

#include <QTest>
#include <QUrlQuery>

using namespace Kelvra::LiveKit;
using namespace Kelvra::LiveKit::Signal;
using CallTest::decodeRequest;
using CallTest::encodeResponse;
using CallTest::encodeUserData;

Q_DECLARE_METATYPE(Kelvra::LiveKit::Signal::Request)
Q_DECLARE_METATYPE(Kelvra::LiveKit::Signal::Response)
Q_DECLARE_METATYPE(Kelvra::LiveKit::Signal::IceCandidate)
Q_DECLARE_METATYPE(Kelvra::LiveKit::Signal::DisconnectReason)
Q_DECLARE_METATYPE(Kelvra::LiveKit::RoomError::Type)

class TestCallRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Events as "c:END" (the caller's voice ended at END ms), "a:START-END"
    // (the agent's audio was audible from START to END ms), "talking" and
    // "silent" (the agent reported that it started or stopped talking).
    void turnLatency_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<double>>("latencies");
        QTest::newRow("one reply") << QStringList{"c:1000", "talking", "a:2500-2520", "a:2520-2540", "silent"}
                                   << QList<double>{1500};
        QTest::newRow("the greeting is no turn")
            << QStringList{"talking", "a:0-3000", "silent", "c:4000", "talking", "a:5200-5220"} << QList<double>{1200};
        QTest::newRow("two turns") << QStringList{"c:1000", "talking", "a:2000-3000", "silent",
                                                  "c:5000", "talking", "a:9000-9020"}
                                   << QList<double>{1000, 4000};
        QTest::newRow("two caller sentences before one reply")
            << QStringList{"c:1000", "c:1800", "talking", "a:3000-3100"} << QList<double>{1200};
        QTest::newRow("a long pause inside a reply starts no reply")
            << QStringList{"c:1000", "talking", "a:2000-2500", "a:6000-6800", "silent", "talking", "a:9000-9100"}
            << QList<double>{1000};
        QTest::newRow("the caller speaks in a pause of the reply")
            << QStringList{"c:1000",      "talking", "a:2000-2500", "c:3500",     "a:4500-5000",
                           "a:5400-6000", "silent",  "talking",     "a:8000-8100"}
            << QList<double>{1000, 4500};
        QTest::newRow("the caller speaks over the reply")
            << QStringList{"c:1000",      "talking", "a:2000-4000", "c:3000",     "a:4000-4500",
                           "a:4900-5500", "silent",  "talking",     "a:7000-7100"}
            << QList<double>{1000, 4000};
        QTest::newRow("the caller speaks over the greeting")
            << QStringList{"talking", "a:0-2000", "c:1500", "a:2400-3000", "silent", "talking", "a:4000-4100"}
            << QList<double>{2500};
        QTest::newRow("the agent began before the caller finished")
            << QStringList{"c:1000", "talking", "c:1200", "a:1500-2500", "silent", "talking", "a:4000-4100"}
            << QList<double>{2800};
        QTest::newRow("the end of the last utterance, still arriving, is no reply")
            << QStringList{"c:1000",  "talking",     "a:2000-3000", "c:2600",     "silent",
                           "talking", "a:3000-3040", "a:3040-3080", "a:3500-3600"}
            << QList<double>{1000, 900};
        QTest::newRow("a repeated start is the same utterance")
            << QStringList{"c:1000", "talking", "a:2000-2500", "c:2800", "talking", "a:3500-4000"}
            << QList<double>{1000};
        QTest::newRow("audio without talking reports measures nothing")
            << QStringList{"c:1000", "a:2000-2100", "c:3000", "a:4000-4100"} << QList<double>{};
    }

    void turnLatency()
    {
        QFETCH(QStringList, events);
        QFETCH(QList<double>, latencies);
        QList<TurnLatency> measured;
        Media::TurnLatencyMeter meter([&](const TurnLatency &turn) { measured.append(turn); });
        const Media::TurnLatencyMeter::Clock::time_point zero;
        const auto at = [&](const QString &ms) { return zero + std::chrono::milliseconds(ms.toInt()); };
        for (const QString &event : events) {
            const QStringList times = event.mid(2).split(QLatin1Char('-'));
            if (event == QLatin1String("talking") || event == QLatin1String("silent"))
                meter.agentTalking(event == QLatin1String("talking"));
            else if (event.startsWith(QLatin1String("c:")))
                meter.callerVoiced(at(times[0]));
            else
                meter.agentAudible(at(times[0]), at(times[1]));
        }
        QList<TurnLatency> expected;
        for (qsizetype i = 0; i < latencies.size(); ++i)
            expected.append({int(i + 1), latencies[i]});
        QCOMPARE(measured, expected);
    }

    void signallingUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("placement");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("tokenInQuery");

        QTest::newRow("ws, token as header") << "ws://127.0.0.1:7880" << 0 << "ws" << "/rtc" << false;
        QTest::newRow("http becomes ws") << "http://127.0.0.1:7880/" << 0 << "ws" << "/rtc" << false;
        QTest::newRow("https becomes wss, prefix kept")
            << "https://lk.example.com/base/" << 0 << "wss" << "/base/rtc" << false;
        QTest::newRow("token in query") << "wss://lk.example.com" << 1 << "wss" << "/rtc" << true;
    }

    void signallingUrl()
    {
        QFETCH(QString, server);
        QFETCH(int, placement);
        QFETCH(QString, scheme);
        QFETCH(QString, path);
        QFETCH(bool, tokenInQuery);

        const auto url = Signal::signallingUrl(QUrl(server), "tok.en", TokenPlacement(placement));
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), scheme);
        QCOMPARE(url.path(), path);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("protocol"), "17");
        QCOMPARE(query.queryItemValue("auto_subscribe"), "1");
        QCOMPARE(query.queryItemValue("sdk"), "cpp");
        QVERIFY(!query.hasQueryItem("join_request"));
        QCOMPARE(query.hasQueryItem("access_token"), tokenInQuery);
        if (tokenInQuery)
            QCOMPARE(query.queryItemValue("access_token"), "tok.en");

        const auto validate = validationUrl(url);
        QCOMPARE(validate.path(), path + "/validate");
        QCOMPARE(validate.scheme(), scheme == "wss" ? "https" : "http");
    }

    void unusableServerUrls_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("no host") << "ws:///rtc";
        QTest::newRow("other scheme") << "ftp://127.0.0.1";
        QTest::newRow("empty") << "";
    }

    void unusableServerUrls()
    {
        QFETCH(QString, server);
        QVERIFY(!Signal::signallingUrl(QUrl(server)).isValid());
    }

    void requestRoundTrip_data()
    {
        QTest::addColumn<Request>("request");
        QTest::newRow("offer") << Request(Offer{{.type = "offer", .sdp = "v=0\r\n", .id = 3}});
        QTest::newRow("answer") << Request(Answer{{.type = "answer", .sdp = "v=0\r\n", .id = 7}});
        QTest::newRow("trickle to subscriber")
            << Request(Trickle{.candidate = {.candidate = "candidate:1 1 UDP 2 127.0.0.1 5000 typ host",
                                             .sdpMid = "0",
                                             .sdpMLineIndex = 0},
                               .target = Target::subscriber});
        QTest::newRow("trickle to publisher")
            << Request(Trickle{.candidate = {.candidate = "candidate:2 1 UDP 2 127.0.0.1 5001 typ host"}});
        QTest::newRow("add track") << Request(AddTrack{.cid = "webrtctransceiver0", .name = "microphone"});
        QTest::newRow("mute") << Request(Mute{.trackSid = "TR_AM1", .muted = true});
        QTest::newRow("leave") << Request(Leave{.reason = DisconnectReason::clientInitiated});
        QTest::newRow("ping") << Request(PingRequest{.timestamp = 1765000000000, .rtt = 12});
    }

    void requestRoundTrip()
    {
        QFETCH(Request, request);
        const auto decoded = decodeRequest(encodeRequest(request));
        QVERIFY(decoded);
        QVERIFY(*decoded == request);
    }

    void responseRoundTrip_data()
    {
        QTest::addColumn<Response>("response");
        const ParticipantInfo agent{.sid = "PA_agent",
                                    .identity = "server",
                                    .state = ParticipantInfo::State::active,
                                    .tracks = {{.sid = "TR_AMx", .name = "voice"}},
                                    .agent = true};
        QTest::newRow("join") << Response(Join{.roomName = "call_1",
                                               .roomSid = "RM_1",
                                               .participant = {.sid = "PA_me", .identity = "user"},
                                               .otherParticipants = {agent},
                                               .iceServers = {{.urls = {"stun:127.0.0.1:3478"}}},
                                               .subscriberPrimary = true,
                                               .pingTimeoutSeconds = 15,
                                               .pingIntervalSeconds = 5,
                                               .serverVersion = "1.13.5",
                                               .serverProtocol = 17});
        QTest::newRow("offer with track map")
            << Response(Offer{{.type = "offer", .sdp = serverOffer(), .id = 1, .midToTrackId = {{"1", "TR_AMx"}}}});
        QTest::newRow("answer") << Response(Answer{{.type = "answer", .sdp = "v=0\r\n", .id = 1}});
        QTest::newRow("trickle, final") << Response(
            Trickle{.candidate = {.candidate = "candidate:3 1 udp 2130706431 127.0.0.1 7882 typ host",
                                  .sdpMid = "0",
                                  .sdpMLineIndex = 0},
                    .target = Target::subscriber,
                    .final = true});
        QTest::newRow("participant update") << Response(ParticipantUpdate{{agent}});
        QTest::newRow("track published") << Response(
            TrackPublished{.cid = "webrtctransceiver0", .track = {.sid = "TR_AM1"}});
        QTest::newRow("leave") << Response(Leave{.reason = DisconnectReason::participantRemoved});
        QTest::newRow("leave, reconnect")
            << Response(Leave{.reason = DisconnectReason::stateMismatch, .action = Leave::Action::reconnect});
        QTest::newRow("server mute") << Response(Mute{.trackSid = "TR_AM1", .muted = true});
        QTest::newRow("refresh token") << Response(RefreshToken{"a.b.c"});
        QTest::newRow("pong") << Response(Pong{.lastPingTimestamp = 10, .timestamp = 20});
        QTest::newRow("request response") << Response(RequestResult{.requestId = 4, .reason = 2, .message = "no"});
    }

    void responseRoundTrip()
    {
        QFETCH(Response, response);
        const auto decoded = decodeResponse(encodeResponse(response));
        QVERIFY(decoded);
        QVERIFY(*decoded == response);
    }

    // Hand-made frames pin the field numbers LiveKit uses, which a round
    // trip through our own codec cannot.
    void wireFieldNumbers_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QByteArray>("bytes");
        // SignalRequest.leave (8) { reason (2) = CLIENT_INITIATED (1) }
        QTest::newRow("leave") << Request(Leave{.reason = DisconnectReason::clientInitiated})
                               << QByteArray::fromHex("42021001");
        // SignalRequest.ping_req (16) { timestamp (1) = 5, rtt (2) = 1 }
        QTest::newRow("ping_req") << Request(PingRequest{.timestamp = 5, .rtt = 1})
                                  << QByteArray::fromHex("820104080510"
                                                         "01");
        // SignalRequest.mute (5) { sid (1) = "T", muted (2) = true }
        QTest::newRow("mute") << Request(Mute{.trackSid = "T", .muted = true}) << QByteArray::fromHex("2a050a01541001");
    }

    void wireFieldNumbers()
    {
        QFETCH(Request, request);
        QFETCH(QByteArray, bytes);
        QCOMPARE(encodeRequest(request).toHex(), bytes.toHex());
    }

    void wireResponses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Response>("expected");
        // SignalResponse.leave (8) { reason (2) = ROOM_DELETED (5), action (3) = 0 }
        QTest::newRow("leave") << QByteArray::fromHex("42021005")
                               << Response(Leave{.reason = DisconnectReason::roomDeleted});
        // SignalResponse.refresh_token (16) = "x"
        QTest::newRow("refresh_token") << QByteArray::fromHex("820101"
                                                              "78")
                                       << Response(RefreshToken{"x"});
        // SignalResponse.pong_resp (20) { last_ping_timestamp (1) = 7 }
        QTest::newRow("pong_resp") << QByteArray::fromHex("a2010208"
                                                          "07")
                                   << Response(Pong{.lastPingTimestamp = 7});
        // SignalResponse.trickle (4) { candidateInit (1) = "{}" (no candidate), target (2) = 1 }
        QTest::newRow("trickle to subscriber") << QByteArray::fromHex("2206"
                                                                      "0a027b7d"
                                                                      "1001")
                                               << Response(Trickle{.target = Target::subscriber});
        // Unknown cases: speakers_changed (10), room_update (11), connection_quality (12),
        // subscribed_audio_codec_update (26), one from a future server (40).
        QTest::newRow("speakers_changed skipped") << QByteArray::fromHex("5200") << Response(Unhandled{10});
        QTest::newRow("room_update skipped") << QByteArray::fromHex("5a00") << Response(Unhandled{11});
        QTest::newRow("connection_quality skipped") << QByteArray::fromHex("6200") << Response(Unhandled{12});
        QTest::newRow("case 26 skipped") << QByteArray::fromHex("d20100") << Response(Unhandled{26});
        QTest::newRow("future case 40 skipped") << QByteArray::fromHex("c20200") << Response(Unhandled{40});
        QTest::newRow("track_unpublished skipped") << QByteArray::fromHex("8a0100") << Response(Unhandled{17});
        QTest::newRow("empty frame") << QByteArray() << Response(Unhandled{0});
    }

    void wireResponses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Response, expected);
        const auto decoded = decodeResponse(bytes);
        QVERIFY(decoded);
        QVERIFY(*decoded == expected);
    }

    void unreadableFrame() { QVERIFY(!decodeResponse(QByteArray::fromHex("ffffffff"))); }

    void candidateJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<IceCandidate>("expected");
        const QString line = "candidate:1 1 udp 2130706431 127.0.0.1 7882 typ host";
        QTest::newRow("pion, nulls") << QByteArray(
            R"({"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 7882 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})")
                                     << true << IceCandidate{.candidate = line, .sdpMid = "0", .sdpMLineIndex = 0};
        QTest::newRow("sdpMid null") << QByteArray(
            R"({"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 7882 typ host","sdpMid":null,"sdpMLineIndex":1})")
                                     << true << IceCandidate{.candidate = line, .sdpMLineIndex = 1};
        QTest::newRow("only candidate") << QByteArray(R"({"candidate":""})") << true << IceCandidate{};
        QTest::newRow("with fragment") << QByteArray(R"({"candidate":"x","usernameFragment":"ab"})") << true
                                       << IceCandidate{.candidate = "x", .usernameFragment = "ab"};
        QTest::newRow("negative index ignored")
            << QByteArray(R"({"candidate":"x","sdpMLineIndex":-1})") << true << IceCandidate{.candidate = "x"};
        QTest::newRow("no candidate") << QByteArray(R"({"sdpMid":"0"})") << false << IceCandidate{};
        QTest::newRow("not json") << QByteArray("candidate:1") << false << IceCandidate{};
        QTest::newRow("array") << QByteArray("[]") << false << IceCandidate{};
    }

    void candidateJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(IceCandidate, expected);
        const auto candidate = iceCandidateFromJson(json);
        QCOMPARE(candidate.has_value(), valid);
        if (valid) {
            QVERIFY(*candidate == expected);
            QVERIFY(iceCandidateFromJson(iceCandidateToJson(*candidate)) == candidate);
        }
    }

    void candidateJsonWritesWhatPionReads()
    {
        const auto json = iceCandidateToJson(
            {.candidate = "candidate:1 1 UDP 1 127.0.0.1 9 typ host", .sdpMid = "0", .sdpMLineIndex = 0});
        QCOMPARE(
            json,
            QByteArray(R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpMLineIndex":0,"sdpMid":"0"})"));
    }

    void dataPacketIdentity_data()
    {
        QTest::addColumn<QString>("packetIdentity");
        QTest::addColumn<QString>("userIdentity");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("server-asserted identity") << "server" << "" << "lk-chat" << std::optional<QString>("server");
        QTest::newRow("packet identity wins") << "server" << "old" << "" << std::optional<QString>("server");
        QTest::newRow("user packet fallback") << "" << "agent" << "" << std::optional<QString>("agent");
        QTest::newRow("unknown sender") << "" << "" << "t" << std::optional<QString>();
    }

    void dataPacketIdentity()
    {
        QFETCH(QString, packetIdentity);
        QFETCH(QString, userIdentity);
        QFETCH(QString, topic);
        QFETCH(std::optional<QString>, expected);
        const QByteArray payload = R"({"type":"transcript"})";
        const auto data = decodeUserData(encodeUserData(payload, topic, packetIdentity, userIdentity, "PA_sender"));
        QVERIFY(data);
        QCOMPARE(data->participantIdentity, expected);
        QCOMPARE(data->participantSid, "PA_sender");
        QCOMPARE(data->payload, payload);
        QCOMPARE(data->topic, topic);
    }

    void nonUserDataPacketsIgnored()
    {
        // DataPacket { participant_identity (4) = "s", stream_chunk (14) {} }
        QVERIFY(!decodeUserData(QByteArray::fromHex("220173"
                                                    "7200")));
        QVERIFY(!decodeUserData(QByteArray::fromHex("ff")));
    }

    void tokensLeftOutOfServerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("livekit refusal")
            << "invalid token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJlX18, error: bad"
            << "invalid token: [token], error: bad";
        QTest::newRow("plain reason") << "permissions denied" << "permissions denied";
        QTest::newRow("version numbers stay") << "server 1.13.5" << "server 1.13.5";
    }

    void tokensLeftOutOfServerText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withoutTokens(text), expected);
    }

    void pingTimeout_data()
    {
        QTest::addColumn<qint64>("lastReceived");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("expired");
        QTest::newRow("just received") << qint64(1000) << qint64(1000) << 15 << false;
        QTest::newRow("within time-out") << qint64(1000) << qint64(15999) << 15 << false;
        QTest::newRow("at time-out") << qint64(1000) << qint64(16000) << 15 << true;
        QTest::newRow("long silence") << qint64(1000) << qint64(60000) << 15 << true;
        QTest::newRow("no time-out given") << qint64(0) << qint64(1'000'000) << 0 << false;
    }

    void pingTimeout()
    {
        QFETCH(qint64, lastReceived);
        QFETCH(qint64, now);
        QFETCH(int, timeout);
        QFETCH(bool, expired);
        QCOMPARE(pingTimedOut(lastReceived, now, timeout), expired);
    }

    void leaveErrors_data()
    {
        QTest::addColumn<DisconnectReason>("reason");
        QTest::addColumn<RoomError::Type>("type");
        QTest::newRow("removed") << DisconnectReason::participantRemoved << RoomError::Type::removedByServer;
        QTest::newRow("duplicate identity") << DisconnectReason::duplicateIdentity << RoomError::Type::removedByServer;
        QTest::newRow("room deleted") << DisconnectReason::roomDeleted << RoomError::Type::roomClosed;
        QTest::newRow("room closed") << DisconnectReason::roomClosed << RoomError::Type::roomClosed;
        QTest::newRow("server shutdown") << DisconnectReason::serverShutdown << RoomError::Type::roomClosed;
        QTest::newRow("join failure") << DisconnectReason::joinFailure << RoomError::Type::connectionFailed;
        QTest::newRow("connection timeout") << DisconnectReason::connectionTimeout << RoomError::Type::networkLost;
        QTest::newRow("signal close") << DisconnectReason::signalClose << RoomError::Type::networkLost;
        QTest::newRow("unknown") << DisconnectReason::unknown << RoomError::Type::removedByServer;
    }

    void leaveErrors()
    {
        QFETCH(DisconnectReason, reason);
        QFETCH(RoomError::Type, type);
        const auto error = errorForLeave(reason);
        QCOMPARE(error.type, type);
        QVERIFY(error.description.contains(disconnectReasonName(reason)));
    }

    void leaveRejoin_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("canReconnect");
        QTest::addColumn<bool>("rejoin");
        QTest::newRow("disconnect") << 0 << false << false;
        QTest::newRow("resume: rejoin, no resume in webrtcbin 1.22") << 1 << false << true;
        QTest::newRow("reconnect") << 2 << false << true;
        QTest::newRow("legacy can_reconnect") << 0 << true << true;
    }

    void leaveRejoin()
    {
        QFETCH(int, action);
        QFETCH(bool, canReconnect);
        QFETCH(bool, rejoin);
        QCOMPARE(leaveAsksForRejoin({.canReconnect = canReconnect, .action = Leave::Action(action)}), rejoin);
    }

    void stateReporting_data()
    {
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<QStringList>("reports");
        using S = ConnectionState;
        auto i = [](S s) { return int(s); };
        QTest::newRow("connect") << QList<int>{i(S::connecting), i(S::connected)}
                                 << QStringList{".connecting<.disconnected", ".connected<.connecting"};
        QTest::newRow("repeats reported once")
            << QList<int>{i(S::connecting), i(S::connecting), i(S::connected), i(S::connected)}
            << QStringList{".connecting<.disconnected", ".connected<.connecting"};
        QTest::newRow("drop and recovery")
            << QList<int>{i(S::connecting), i(S::connected), i(S::reconnecting), i(S::connected)}
            << QStringList{".connecting<.disconnected", ".connected<.connecting", ".reconnecting<.connected",
                           ".connected<.reconnecting"};
        QTest::newRow("gives up") << QList<int>{i(S::connecting), i(S::connected), i(S::reconnecting),
                                                i(S::disconnected), i(S::disconnected)}
                                  << QStringList{".connecting<.disconnected", ".connected<.connecting",
                                                 ".reconnecting<.connected", ".disconnected<.reconnecting"};
        QTest::newRow("disconnected twice") << QList<int>{i(S::disconnected)} << QStringList{};
    }

    void stateReporting()
    {
        QFETCH(QList<int>, moves);
        QFETCH(QStringList, reports);
        ConnectionStateTracker tracker;
        QStringList seen;
        for (int move : moves) {
            if (const auto change = tracker.moveTo(ConnectionState(move)))
                seen.append(connectionStateText(change->first) + "<" + connectionStateText(change->second));
        }
        QCOMPARE(seen, reports);
    }

    void completionSettlesOnce()
    {
        Completion<int> completion;
        int resumed = 0;
        int seen = 0;
        auto task = [](Completion<int> *from, int *into, int *count) -> QCoro::Task<void> {
            *into = co_await from->wait();
            ++*count;
        }(&completion, &seen, &resumed);
        completion.settle(1);
        completion.settle(2); // a second outcome changes nothing
        QCOMPARE(resumed, 0); // resumed from the event loop, not inside settle()
        QTRY_COMPARE(resumed, 1);
        QCOMPARE(seen, 1);

        // Settled before anyone waits: the wait ends at once.
        completion.reset();
        completion.settle(3);
        const auto waitInto = [](Completion<int> *from, int *into) -> QCoro::Task<void> {
            *into = co_await from->wait();
        };
        auto readyTask = waitInto(&completion, &seen);
        QCOMPARE(seen, 3);

        // A time-out settles a wait nobody else settles.
        completion.reset();
        completion.settleAfter(std::chrono::milliseconds(10), 4);
        auto timedTask = waitInto(&completion, &seen);
        QTRY_COMPARE(seen, 4);
    }

    void offeredAudioLines()
    {
        const auto audio = Media::offeredAudio(serverOffer());
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0].mlineIndex, 1);
        QCOMPARE(audio[0].mid, "1");
        QCOMPARE(audio[0].opusPayloadType, 111);
        QCOMPARE(SdpInspection::bundleGroup(serverOffer()), (QStringList{"0", "1"}));
        QVERIFY(Media::offeredAudio("not sdp").isEmpty());
    }

    void receiveSlots_data()
    {
        using Media::OfferedAudio;
        QTest::addColumn<QList<OfferedAudio>>("offered");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("added");
        const OfferedAudio first{.mlineIndex = 1, .mid = "1", .opusPayloadType = 111};
        const OfferedAudio second{.mlineIndex = 2, .mid = "2", .opusPayloadType = 96};
        const OfferedAudio noOpus{.mlineIndex = 3, .mid = "3"};
        QTest::newRow("first offer") << QList<OfferedAudio>{first} << QStringList{} << QStringList{"1"};
        QTest::newRow("re-offer adds the new track only")
            << QList<OfferedAudio>{first, second} << QStringList{"0", "1"} << QStringList{"2"};
        QTest::newRow("reused slot keeps its transceiver")
            << QList<OfferedAudio>{first} << QStringList{"0", "1"} << QStringList{};
        QTest::newRow("no Opus, no slot") << QList<OfferedAudio>{noOpus} << QStringList{} << QStringList{};
    }

    void receiveSlots()
    {
        QFETCH(QList<Media::OfferedAudio>, offered);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, added);
        QStringList mids;
        for (const auto &audio : Media::receiversToAdd(offered, existing))
            mids.append(audio.mid);
        QCOMPARE(mids, added);
    }

    void endedSlotsHeldOpen_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("held");
        QTest::newRow("sending: untouched") << "sendrecv" << false;
        QTest::newRow("sendonly: untouched") << "sendonly" << false;
        QTest::newRow("track ended (recvonly)") << "recvonly" << true;
        QTest::newRow("inactive") << "inactive" << true;
    }

    void endedSlotsHeldOpen()
    {
        QFETCH(QString, direction);
        QFETCH(bool, held);
        const auto offer = serverOffer().replace("a=sendonly", "a=" + direction);
        const auto slots = Media::holdInactiveSlots(offer);
        QCOMPARE(slots.inactiveMids, held ? QStringList{"1"} : QStringList{});
        const auto directions = SdpInspection::mediaDirections(slots.offerForWebrtcbin);
        QCOMPARE(directions.value(1), held ? "sendonly" : direction);
        QCOMPARE(directions.value(0), "sendrecv"); // data channels untouched

        const auto answer = serverOffer().replace("a=sendonly", "a=recvonly");
        QCOMPARE(SdpInspection::mediaDirections(Media::markInactive(answer, slots.inactiveMids)).value(1),
                 held ? "inactive" : "recvonly");
    }

    void receiveCapsUseTheOfferedPayloadType()
    {
        const auto caps = Media::opusReceiveCaps(109);
        QVERIFY(caps.contains("encoding-name=(string)OPUS"));
        QVERIFY(caps.contains("payload=(int)109"));
        QVERIFY(caps.contains("clock-rate=(int)48000"));
        QVERIFY(caps.contains("media=(string)audio"));
    }

    void iceServers_data()
    {
        QTest::addColumn<QList<IceServer>>("servers");
        QTest::addColumn<QString>("stun");
        QTest::addColumn<QStringList>("turn");
        QTest::newRow("none") << QList<IceServer>{} << "" << QStringList{};
        QTest::newRow("stun list") << QList<IceServer>{{.urls = {"stun:stun.example.com:3478", "stun:other:19302"}}}
                                   << "stun://stun.example.com:3478" << QStringList{};
        QTest::newRow("turn, escaped credentials")
            << QList<IceServer>{{.urls = {"turn:turn.example.com:3478?transport=udp"},
                                 .username = "1700:user",
                                 .credential = "a/b+c="}}
            << "" << QStringList{"turn://1700%3Auser:a%2Fb%2Bc%3D@turn.example.com:3478?transport=udp"};
    }

    void iceServers()
    {
        QFETCH(QList<IceServer>, servers);
        QFETCH(QString, stun);
        QFETCH(QStringList, turn);
        const auto settings = Media::webrtcbinIceServers(servers);
        QCOMPARE(settings.stunServer, stun);
        QCOMPARE(settings.turnServers, turn);
    }

    void loopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("lan") << "192.168.1.2" << false;
        QTest::newRow("name") << "lk.example.com" << false;
    }

    void loopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(Kelvra::isLoopbackHost(host), loopback);
    }
};

QTEST_GUILESS_MAIN(TestCallRules)
#include "tst_call_rules.moc"
