// Whole rooms against a real livekit-server on loopback: two of our rooms
// hearing each other, a participant built on LiveKit's own Python SDK
// sending data and audio, the server ending sessions, refused joins, a
// dropped signalling connection and a server that dies mid-call.

#include "LiveKitServer.h"
#include "Rooms.h"
#include "WavFiles.h"

#include "call/room/Room.h"

#include "common/SyncWait.h"
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Kelvra::LiveKit;
using CallTest::makeRoom;
using Kelvra::syncWait;

Q_DECLARE_METATYPE(Kelvra::LiveKit::RoomError::Type)

namespace {

struct Received {
    std::optional<QString> identity;
    QByteArray payload;
    QString topic;
};

class Recorder : public RoomDelegate {
public:
    QStringList states; // "state<previous"
    QList<Received> data;
    QStringList participants; // "+identity" when one comes, "-identity" when one leaves

    void roomDidUpdateConnectionState(Room &, ConnectionState state, ConnectionState previous) override
    {
        states.append(connectionStateText(state) + "<" + connectionStateText(previous));
    }
    void roomDidReceiveData(Room &, const std::optional<QString> &identity, const QByteArray &payload,
                            const QString &topic) override
    {
        data.append({identity, payload, topic});
    }
    void roomParticipantDidChange(Room &, const QString &identity, bool present) override
    {
        participants.append((present ? QStringLiteral("+") : QStringLiteral("-")) + identity);
    }
};

const QStringList connectedStates{".connecting<.disconnected", ".connected<.connecting"};

// Forwards loopback TCP connections to the server, and can cut them all at
// once: a short network drop for the signalling connection.
class TcpProxy {
public:
    explicit TcpProxy(quint16 target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, target] {
            while (auto *client = m_server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, target);
                QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                    if (upstream->state() == QAbstractSocket::ConnectedState)
                        upstream->write(client->readAll());
                });
                QObject::connect(upstream, &QTcpSocket::connected, client,
                                 [client, upstream] { upstream->write(client->readAll()); });
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [client, upstream] { client->write(upstream->readAll()); });
                QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->abort(); });
                QObject::connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
                m_clients.append(client);
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }
    // Refuses new connections from now on (the network stays down).
    void stopListening() { m_server.close(); }
    void dropAll()
    {
        for (const auto &client : std::as_const(m_clients)) {
            if (client)
                client->abort();
        }
        m_clients.clear();
    }

private:
    QTcpServer m_server;
    quint16 m_port = 0;
    QList<QPointer<QTcpSocket>> m_clients;
};

// Runs a room's disconnect() to its end.
void leave(Room &room)
{
    syncWait(room.disconnect());
}

QString describe(const std::optional<RoomError> &error)
{
    return error ? QStringLiteral("%1: %2").arg(int(error->type)).arg(error->description) : QString();
}

} // namespace

class TestRoomLiveKit : public QObject {
    Q_OBJECT

    CallTest::LiveKitServer m_server;
    QTemporaryDir m_dir;
    QString m_tone;

    QString roomName() const
    {
        return QString::fromLatin1(QTest::currentTestFunction()) + "-" + CallTest::randomText(4);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_server.available())
            QSKIP("No livekit-server binary in the cache; run scripts/build-livekit-server");
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        QVERIFY(CallTest::writeToneWav(m_tone, 30));
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
    }

    void twoRoomsHearEachOther()
    {
        const auto room = roomName();
        const auto heard = m_dir.filePath("bob-heard.wav");
        Recorder alice, bob;
        const std::unique_ptr<Room> aliceRoom = makeRoom(&alice, {.microphoneWav = m_tone, .muteSpeaker = true});
        const std::unique_ptr<Room> bobRoom = makeRoom(&bob, {.speakerWav = heard});

        // Enabled before connecting: published with the join.
        QCOMPARE(syncWait(aliceRoom->setMicrophoneEnabled(true)), std::nullopt);
        const auto aliceError = syncWait(aliceRoom->connect(m_server.url(), m_server.token("alice", room)));
        QVERIFY2(!aliceError, qPrintable(describe(aliceError)));
        const auto bobError = syncWait(bobRoom->connect(m_server.url(), m_server.token("bob", room)));
        QVERIFY2(!bobError, qPrintable(describe(bobError)));
        QCOMPARE(alice.states, connectedStates);
        QCOMPARE(bob.states, connectedStates);
        QCOMPARE(aliceRoom->localIdentity(), "alice");
        QVERIFY(aliceRoom->localSid().startsWith("PA_"));

        // Each hears of the other once: Bob from his join, Alice when he came.
        QTRY_COMPARE_WITH_TIMEOUT(alice.participants, QStringList{"+bob"}, 10000);
        QCOMPARE(bob.participants, QStringList{"+alice"});

        // Alice's tone reaches Bob's speaker file: a second of loud samples.
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard).loudSamples > 48000; }, 20000));

        leave(*bobRoom);
        QTRY_COMPARE_WITH_TIMEOUT(alice.participants, (QStringList{"+bob", "-bob"}), 10000);
        QCOMPARE(bob.participants, QStringList{"+alice"});
        QCOMPARE(bobRoom->connectionState(), ConnectionState::disconnected);
        QCOMPARE(bobRoom->disconnectError()->type, RoomError::Type::cancelled);
        QCOMPARE(bob.states.last(), ".disconnected<.connected");
        // Leaving finished the recording: its header holds the real size.
        QFile recording(heard);
        QVERIFY(recording.open(QIODevice::ReadOnly));
        const auto bytes = recording.readAll();
        QCOMPARE(qint64(qFromLittleEndian<quint32>(bytes.constData() + 4)), bytes.size() - 8);
        // Again, and again: no further reports.
        leave(*bobRoom);
        leave(*bobRoom);
        QCOMPARE(bob.states.size(), 3);
        QCOMPARE(bobRoom->disconnectError()->type, RoomError::Type::cancelled);

        leave(*aliceRoom);
        QCOMPARE(alice.states.last(), ".disconnected<.connected");
    }

    // LiveKit recycles the inactive receive slot of a track that ended for
    // the next one (same mid, new msid, no new pad in webrtcbin 1.22): the
    // second speaker must be heard through the same slot.
    void receiveSlotReusedForTheNextTrack()
    {
        const auto room = roomName();
        const auto heard = m_dir.filePath("listener-heard.wav");
        Recorder listenerStates, firstStates, secondStates;
        const std::unique_ptr<Room> listener = makeRoom(&listenerStates, {.speakerWav = heard});
        QVERIFY(!syncWait(listener->connect(m_server.url(), m_server.token("listener", room))));

        {
            const std::unique_ptr<Room> first = makeRoom(&firstStates, {.microphoneWav = m_tone, .muteSpeaker = true});
            QCOMPARE(syncWait(first->setMicrophoneEnabled(true)), std::nullopt);
            QVERIFY(!syncWait(first->connect(m_server.url(), m_server.token("first", room))));
            QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard).loudSamples > 48000; }, 20000));
            leave(*first);
        }
        // The first track has ended for the listener once a second of silence
        // follows its tone (its slot went inactive with the server's next offer).
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard).quietAtEnd >= 48000; }, 10000));
        const auto before = CallTest::measureWav(heard).samples;

        const std::unique_ptr<Room> second = makeRoom(&secondStates, {.microphoneWav = m_tone, .muteSpeaker = true});
        QCOMPARE(syncWait(second->setMicrophoneEnabled(true)), std::nullopt);
        QVERIFY(!syncWait(second->connect(m_server.url(), m_server.token("second", room))));
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard, before).loudSamples > 48000; }, 20000));
        // Through the same session: no rejoin was needed for it.
        QCOMPARE(listenerStates.states, connectedStates);
        leave(*second);
        leave(*listener);
    }

    void peerOnLiveKitsPythonSdk()
    {
        const QString python = QStringLiteral(QUILLET_SOURCE_DIR "/.venv/bin/python");
        if (!QFileInfo(python).isExecutable())
            QSKIP("No Python environment with LiveKit's SDK at .venv");
        const auto room = roomName();
        const auto heard = m_dir.filePath("heard-from-python.wav");
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.microphoneWav = m_tone, .speakerWav = heard});
        const auto error = syncWait(ours->connect(m_server.url(), m_server.token("user", room)));
        QVERIFY2(!error, qPrintable(describe(error)));
        // Enabled while connected: add_track, track_published, offer.
        const auto microphone = syncWait(ours->setMicrophoneEnabled(true));
        QVERIFY2(!microphone, qPrintable(describe(microphone)));

        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(python,
                   {QStringLiteral(QUILLET_SOURCE_DIR "/tests/call/livekit_peer.py"), m_server.url(),
                    m_server.token("py-agent", room), "kelvra.test"});
        QVERIFY(peer.waitForStarted());
        auto stopPeer = qScopeGuard([&peer] {
            peer.kill();
            peer.waitForFinished(5000);
        });

        QTRY_VERIFY2_WITH_TIMEOUT(!recorder.data.isEmpty(), qPrintable(QString::fromUtf8(peer.readAll())), 30000);
        const auto first = recorder.data.first();
        QCOMPARE(first.identity, std::optional<QString>("py-agent"));
        QCOMPARE(first.topic, "kelvra.test");
        QCOMPARE(first.payload, QByteArray(R"({"type":"hello"})"));
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard).loudSamples > 48000; }, 20000));
        // And LiveKit's SDK hears our microphone.
        QByteArray peerOutput;
        const auto peerHeardUs = [&] {
            peerOutput += peer.readAll();
            return peerOutput.contains("heard audio");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(peerHeardUs(), peerOutput.constData(), 20000);

        leave(*ours);
        QCOMPARE(recorder.states, (connectedStates + QStringList{".disconnected<.connected"}));
    }

    void serverEndsTheSession_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<RoomError::Type>("type");
        QTest::newRow("participant removed") << "RemoveParticipant" << RoomError::Type::removedByServer;
        QTest::newRow("room deleted") << "DeleteRoom" << RoomError::Type::roomClosed;
    }

    void serverEndsTheSession()
    {
        QFETCH(QString, method);
        QFETCH(RoomError::Type, type);
        const auto room = roomName();
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = syncWait(ours->connect(m_server.url(), m_server.token("user", room)));
        QVERIFY2(!error, qPrintable(describe(error)));

        QCOMPARE(m_server.roomService(method, {{"room", room}, {"identity", "user"}}, room), 200);
        QTRY_COMPARE_WITH_TIMEOUT(ours->connectionState(), ConnectionState::disconnected, 10000);
        QVERIFY(ours->disconnectError());
        QCOMPARE(ours->disconnectError()->type, type);
        QCOMPARE(recorder.states, (connectedStates + QStringList{".disconnected<.connected"}));
    }

    void joinRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<RoomError::Type>("type");
        const auto room = QStringLiteral("refused");
        QTest::newRow("token signed with another secret")
            << m_server.url() << m_server.token("user", room, {}, CallTest::randomText(48))
            << RoomError::Type::signallingRejected;
        QTest::newRow("no join grant") << m_server.url() << m_server.token("user", room, {{"roomJoin", false}})
                                       << RoomError::Type::signallingRejected;
        QTest::newRow("nothing listening") << QStringLiteral("ws://127.0.0.1:%1").arg(CallTest::freePort(false))
                                           << m_server.token("user", room) << RoomError::Type::connectionFailed;
    }

    void joinRefused()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(RoomError::Type, type);
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.muteSpeaker = true});
        const auto error = syncWait(ours->connect(url, token));
        QVERIFY(error);
        QCOMPARE(error->type, type);
        QVERIFY(!error->description.isEmpty());
        QVERIFY2(!error->description.contains(token), "the token never appears in an error");
        QCOMPARE(ours->disconnectError(), error);
        QCOMPARE(recorder.states, (QStringList{".connecting<.disconnected", ".disconnected<.connecting"}));
    }

    // A room serves one call after another (the application keeps one for
    // all of them): each call starts without the previous one's microphone,
    // so a microphone that cannot be opened leaves every call connected
    // without it, instead of ending the join that would publish it.
    void missingMicrophoneIsAnErrorInEveryCall()
    {
        Recorder recorder;
        const std::unique_ptr<Room> ours =
            makeRoom(&recorder, {.microphoneWav = m_dir.filePath("no-such-microphone.wav"), .muteSpeaker = true});
        for (int call = 1; call <= 2; ++call) {
            const auto error = syncWait(ours->connect(m_server.url(), m_server.token("user", roomName())));
            QVERIFY2(!error, qPrintable(QStringLiteral("call %1: %2").arg(call).arg(describe(error))));
            const auto microphone = syncWait(ours->setMicrophoneEnabled(true));
            QVERIFY(microphone);
            QCOMPARE(microphone->type, RoomError::Type::microphoneFailure);
            // The room itself stays up.
            QCOMPARE(ours->connectionState(), ConnectionState::connected);
            leave(*ours);
        }
        const QStringList oneCall = connectedStates + QStringList{".disconnected<.connected"};
        QCOMPARE(recorder.states, oneCall + oneCall);
    }

    // The system's default microphone and speaker (GStreamer's automatic
    // elements): on a machine without audio devices the microphone fails
    // with an error, never a crash, and the room stays up either way.
    void defaultDevices()
    {
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder);
        const auto error = syncWait(ours->connect(m_server.url(), m_server.token("user", roomName())));
        QVERIFY2(!error, qPrintable(describe(error)));
        const auto microphone = syncWait(ours->setMicrophoneEnabled(true));
        if (microphone)
            QCOMPARE(microphone->type, RoomError::Type::microphoneFailure);
        QCOMPARE(ours->connectionState(), ConnectionState::connected);
        leave(*ours);
        QCOMPARE(recorder.states, (connectedStates + QStringList{".disconnected<.connected"}));
    }

    void rejoinsAfterShortSignallingDrop()
    {
        TcpProxy proxy(m_server.httpPort);
        const auto room = roomName();
        const auto heard = m_dir.filePath("heard-after-drop.wav");
        const auto ourRecording = m_dir.filePath("recorded-across-drop.wav");
        Recorder recorder, listener;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.microphoneWav = m_tone, .speakerWav = ourRecording});
        const std::unique_ptr<Room> other = makeRoom(&listener, {.microphoneWav = m_tone, .speakerWav = heard});
        ours->setReconnectTimeout(std::chrono::seconds(20));
        QCOMPARE(syncWait(ours->setMicrophoneEnabled(true)), std::nullopt);
        QCOMPARE(syncWait(other->setMicrophoneEnabled(true)), std::nullopt);
        const auto error = syncWait(ours->connect(proxy.url(), m_server.token("user", room)));
        QVERIFY2(!error, qPrintable(describe(error)));
        QVERIFY(!syncWait(other->connect(m_server.url(), m_server.token("listener", room))));
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(ourRecording).loudSamples > 48000; }, 20000));
        const auto recordedBeforeDrop = CallTest::measureWav(ourRecording);

        proxy.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.states.size(), 4, 20000);
        QCOMPARE(recorder.states,
                 (connectedStates + QStringList{".reconnecting<.connected", ".connected<.reconnecting"}));
        QCOMPARE(ours->connectionState(), ConnectionState::connected);

        // The rejoined session publishes again: the listener hears it.
        const auto before = CallTest::measureWav(heard).samples;
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard, before).loudSamples > 48000; }, 20000));
        // And it receives again, into the same recording, which kept what
        // was heard before the drop.
        QVERIFY(QTest::qWaitFor(
            [&] { return CallTest::measureWav(ourRecording, recordedBeforeDrop.samples).loudSamples > 48000; }, 20000));
        QVERIFY(CallTest::measureWav(ourRecording).loudSamples >= recordedBeforeDrop.loudSamples);
        leave(*other);
        leave(*ours);
        QCOMPARE(recorder.states.last(), ".disconnected<.connected");
    }

    void disconnectWhileReconnecting()
    {
        TcpProxy proxy(m_server.httpPort);
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.muteSpeaker = true});
        ours->setReconnectTimeout(std::chrono::seconds(30));
        const auto error = syncWait(ours->connect(proxy.url(), m_server.token("user", roomName())));
        QVERIFY2(!error, qPrintable(describe(error)));

        proxy.stopListening();
        proxy.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(ours->connectionState(), ConnectionState::reconnecting, 10000);
        leave(*ours);
        QCOMPARE(ours->connectionState(), ConnectionState::disconnected);
        QCOMPARE(ours->disconnectError()->type, RoomError::Type::cancelled);
        QCOMPARE(recorder.states,
                 (connectedStates + QStringList{".reconnecting<.connected", ".disconnected<.reconnecting"}));
        // No retry wakes up afterwards.
        QTest::qWait(1500);
        QCOMPARE(recorder.states.size(), 4);
    }

    // Last: it ends the server.
    void serverDiesMidCall()
    {
        Recorder recorder;
        const std::unique_ptr<Room> ours = makeRoom(&recorder, {.microphoneWav = m_tone, .muteSpeaker = true});
        ours->setReconnectTimeout(std::chrono::seconds(3));
        QCOMPARE(syncWait(ours->setMicrophoneEnabled(true)), std::nullopt);
        const auto error = syncWait(ours->connect(m_server.url(), m_server.token("user", roomName())));
        QVERIFY2(!error, qPrintable(describe(error)));

        m_server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(ours->connectionState(), ConnectionState::disconnected, 20000);
        QVERIFY(ours->disconnectError());
        QCOMPARE(ours->disconnectError()->type, RoomError::Type::networkLost);
        QCOMPARE(recorder.states,
                 (connectedStates + QStringList{".reconnecting<.connected", ".disconnected<.reconnecting"}));
        // Leaving a dead room is harmless.
        leave(*ours);
        QCOMPARE(recorder.states.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestRoomLiveKit)
#include "tst_call_room_livekit.moc"
