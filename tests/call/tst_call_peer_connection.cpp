// webrtcbin negotiation without a server: the SDP our publisher offers and
// our subscriber answers (the fixes LiveKit's pion needs), and audio from a
// WAV microphone reaching a WAV speaker between two local connections.

#include "WavFiles.h"

#include "call/media/PeerConnection.h"
#include "LiveKitOffer.h"
#include "SdpInspection.h"
#include "call/media/SdpRules.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra::LiveKit;
using Media::PeerConnection;

namespace {

const Media::PeerSettings loopback{.loopbackOnly = true};

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    QString error;
    auto callback()
    {
        return [this](std::optional<T> v, const QString &e) {
            done = true;
            value = std::move(v);
            error = e;
        };
    }
};

} // namespace

class TestPeerConnection : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tone;

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto failure = Media::initialiseGStreamer())
            QFAIL(qPrintable(*failure));
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        QVERIFY(CallTest::writeToneWav(m_tone, 8));
    }

    void publisherOfferSuitsLiveKit()
    {
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        QVERIFY(!publisher.start());
        QString error;
        const auto cid = publisher.attachMicrophone({.wavFile = m_tone}, &error);
        QVERIFY2(cid, qPrintable(error));
        QVERIFY(cid->startsWith("webrtctransceiver"));

        Outcome<QString> offer;
        publisher.createOffer(offer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(offer.done, 5000);
        QVERIFY2(offer.value, qPrintable(offer.error));
        const auto &sdp = *offer.value;

        // max-bundle: one BUNDLE group with the audio m-line first.
        QCOMPARE(SdpInspection::bundleGroup(sdp).size(), 1);
        const auto audio = Media::offeredAudio(sdp);
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0].mlineIndex, 0);
        QCOMPARE(SdpInspection::audioCodecNames(sdp).value(0), QStringList{"111 OPUS"});
        QCOMPARE(SdpInspection::mediaDirections(sdp).value(0), "sendonly");
        // LiveKit binds the RTP track to AddTrackRequest.cid by this id.
        QCOMPARE(SdpInspection::publishedTrackId(sdp), *cid);
        QVERIFY2(sdp.contains("a=ssrc:"), "pion binds incoming RTP by a=ssrc");
        QVERIFY2(sdp.contains("OPUS/48000/2"), "pion matches Opus with two channels");
    }

    void subscriberAnswerSuitsLiveKit()
    {
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback, {.mute = true});
        QVERIFY(!subscriber.start());
        Outcome<QString> answer;
        subscriber.answerOffer(serverOffer(), answer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(answer.done, 5000);
        QVERIFY2(answer.value, qPrintable(answer.error));
        const auto &sdp = *answer.value;

        QCOMPARE(SdpInspection::bundleGroup(sdp), (QStringList{"0", "1"}));
        QCOMPARE(SdpInspection::mediaDirections(sdp).value(1), "recvonly");
        // Opus only, with the offer's payload type: no RED.
        QCOMPARE(SdpInspection::audioCodecNames(sdp), QList<QStringList>{QStringList{"111 OPUS"}});
        QVERIFY(sdp.contains("m=application"));

        // A second offer with the same audio m-line reuses the slot.
        Outcome<QString> again;
        subscriber.answerOffer(serverOffer().replace("o=- 4215775240449105457 2", "o=- 4215775240449105457 3"),
                               again.callback());
        QTRY_VERIFY_WITH_TIMEOUT(again.done, 5000);
        QVERIFY2(again.value, qPrintable(again.error));
        QCOMPARE(SdpInspection::audioCodecNames(*again.value), QList<QStringList>{QStringList{"111 OPUS"}});
    }

    // LiveKit marks the slot of an ended track recvonly, then offers the
    // same slot (same mid) for the next track; webrtcbin 1.22 cannot bring
    // a slot back from inactive, so it must never see it go inactive.
    void subscriberSurvivesSlotReuse()
    {
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback, {.mute = true});
        QVERIFY(!subscriber.start());
        const auto active = serverOffer().replace("a=sendonly", "a=sendrecv");
        auto ended = active;
        ended = ended.left(ended.lastIndexOf("a=ssrc:3735928559 cname")) + "a=recvonly\r\n";
        auto next = active;
        next.replace("3735928559", "98105044").replace("PA_agent|TR_AMx TR_AMx", "PA_next|TR_AMy TR_AMy");
        QVERIFY(ended.contains("a=recvonly") && !ended.contains("TR_AMx"));

        const QList<std::pair<QString, QString>> steps{{active, "recvonly"}, {ended, "inactive"}, {next, "recvonly"}};
        for (const auto &[offer, direction] : steps) {
            Outcome<QString> answer;
            subscriber.answerOffer(offer, answer.callback());
            QTRY_VERIFY_WITH_TIMEOUT(answer.done, 5000);
            QVERIFY2(answer.value, qPrintable(answer.error));
            QCOMPARE(SdpInspection::mediaDirections(*answer.value).value(1), direction);
            QCOMPARE(SdpInspection::audioCodecNames(*answer.value), QList<QStringList>{QStringList{"111 OPUS"}});
        }
    }

    void microphoneFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << "/nonexistent/quillet-mic.wav";
        QTest::newRow("not a WAV") << QString("NOT_WAV");
    }

    void microphoneFailures()
    {
        QFETCH(QString, file);
        if (file == "NOT_WAV") {
            file = m_dir.filePath("garbage.wav");
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
        }
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        QVERIFY(!publisher.start());
        QSignalSpy failed(&publisher, &PeerConnection::microphoneFailed);
        QString error;
        const auto cid = publisher.attachMicrophone({.wavFile = file}, &error);
        // Either refused at once or reported as it starts; never a crash.
        if (cid)
            QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, 5000);
        else
            QVERIFY(!error.isEmpty());
    }

    void audioFlowsBetweenTwoConnections()
    {
        const auto recording = m_dir.filePath("heard.wav");
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback, {.wavFile = recording});
        QVERIFY(!publisher.start());
        QVERIFY(!subscriber.start());
        QStringList candidates;
        connect(&publisher, &PeerConnection::localCandidate, this,
                [&](const Signal::IceCandidate &candidate) { candidates.append(candidate.candidate); });
        connect(&publisher, &PeerConnection::localCandidate, &subscriber, &PeerConnection::addRemoteCandidate);
        connect(&subscriber, &PeerConnection::localCandidate, &publisher, &PeerConnection::addRemoteCandidate);
        QSignalSpy tracks(&subscriber, &PeerConnection::remoteTrack);

        QString error;
        QVERIFY2(publisher.attachMicrophone({.wavFile = m_tone}, &error), qPrintable(error));
        Outcome<QString> offer;
        publisher.createOffer(offer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(offer.done, 5000);
        QVERIFY(offer.value);
        Outcome<QString> answer;
        subscriber.answerOffer(*offer.value, answer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(answer.done, 5000);
        QVERIFY2(answer.value, qPrintable(answer.error));
        Outcome<bool> applied;
        publisher.applyAnswer(*answer.value, applied.callback());
        QTRY_VERIFY_WITH_TIMEOUT(applied.done, 5000);
        QVERIFY2(applied.value, qPrintable(applied.error));

        QTRY_COMPARE_WITH_TIMEOUT(subscriber.state(), PeerConnection::State::connected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tracks.count() > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(CallTest::measureWav(recording).loudSamples > 48000, 10000);
        // A loopback-only connection gathers 127.0.0.1 and nothing else.
        QVERIFY(!candidates.isEmpty());
        for (const auto &candidate : std::as_const(candidates))
            QVERIFY2(candidate.contains(" 127.0.0.1 "), qPrintable(candidate));
        subscriber.close();
        publisher.close();
        // Closing finishes the file: its header now holds the real size.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto header = file.read(44);
        QVERIFY(qFromLittleEndian<quint32>(header.constData() + 4) > 48000);
    }
};

QTEST_GUILESS_MAIN(TestPeerConnection)
#include "tst_call_peer_connection.moc"
