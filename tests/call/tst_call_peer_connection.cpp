// webrtcbin negotiation without a server: the SDP our publisher offers and
// our subscriber answers (the fixes LiveKit's pion needs), audio from a WAV
// microphone reaching a WAV speaker between two local connections, and the
// connection statistics read from webrtcbin's reports.

#include "WavFiles.h"

#include "LiveKitOffer.h"
#include "SdpInspection.h"
#include "call/media/GStreamerSetup.h"
#include "call/media/LevelMeter.h"
#include "call/media/MicrophoneCapture.h"
#include "call/media/PeerConnection.h"
#include "call/media/SdpRules.h"
#include "call/media/SpeakerOutput.h"
#include "call/media/WebrtcStats.h"
#include "call/room/ScriptedMicrophone.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra::LiveKit;
using Media::PeerConnection;

// Lets QtTest store ConnectionStats in a data table column and fetch it again. The macro has to
// stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(Kelvra::LiveKit::ConnectionStats)

namespace {

const Media::PeerSettings loopback{.loopbackOnly = true};

// What an asynchronous step answered, once it has.
template <typename T>
struct Outcome {
    // Tells three states apart: empty while the step is pending, then either an error or a value.
    // Dereference it only once done() is true.
    std::optional<Media::MediaResult<T>> result;
    bool done() const { return result.has_value(); }
    // Empty while pending and after success, so it can be passed as a QVERIFY2 message whatever
    // the outcome.
    QString error() const { return result && !*result ? result->error().description : QString(); }
    // The lambda keeps a pointer to this object, so the Outcome must stay where it is, uncopied,
    // until the step has answered.
    auto callback()
    {
        return [this](Media::MediaResult<T> answered) { result = std::move(answered); };
    }
};

} // namespace

// Each test builds its own connections; they share only the temporary directory and the tone file
// in it, both ready before the first test runs.
class TestPeerConnection : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the tone that serves as the microphone, written once in initTestCase.
    QString m_tone;

private Q_SLOTS:
    // GStreamer has to be initialised before a test creates elements. If a check fails here,
    // QtTest runs none of the tests.
    void initTestCase()
    {
        if (const auto ready = Media::initialiseGStreamer(); !ready)
            QFAIL(qPrintable(ready.error().description));
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        // Eight seconds leave ample room for the audio test, which waits for little more than one
        // second of tone to arrive.
        QVERIFY(CallTest::writeToneWav(m_tone, 8));
    }

    // The microphone is attached before the offer is made, because the offer describes the tracks
    // present at that moment.
    void publisherOfferSuitsLiveKit()
    {
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        QVERIFY(publisher.start().ok());
        const auto cid = publisher.attachMicrophone({.input = {.wavFile = m_tone}});
        QVERIFY2(cid, qPrintable(cid ? QString() : cid.error().description));
        // GStreamer's default names for webrtcbin transceivers begin like this, so the cid is tied
        // to the transceiver. The same string must come back as the track id in the SDP below.
        QVERIFY(cid->startsWith("webrtctransceiver"));

        Outcome<QString> offer;
        publisher.createOffer(offer.callback());
        // The wait keeps the event loop running, and the result is read only after done() holds.
        QTRY_VERIFY_WITH_TIMEOUT(offer.done(), 5000);
        QVERIFY2(*offer.result, qPrintable(offer.error()));
        const auto &sdp = offer.result->value();

        // max-bundle: one BUNDLE group with the audio m-line first.
        QCOMPARE(SdpInspection::bundleGroup(sdp).size(), 1);
        const auto audio = Media::offeredAudio(sdp);
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0].mlineIndex, 0);
        // With no audio section, value(0) gives an empty list, so the comparison fails instead of
        // reading out of range.
        QCOMPARE(SdpInspection::audioCodecNames(sdp).value(0), QStringList{"111 OPUS"});
        QCOMPARE(SdpInspection::mediaDirections(sdp).value(0), "sendonly");
        // LiveKit binds the RTP track to AddTrackRequest.cid by this id.
        QCOMPARE(SdpInspection::publishedTrackId(sdp), *cid);
        QVERIFY2(sdp.contains("a=ssrc:"), "pion binds incoming RTP by a=ssrc");
        QVERIFY2(sdp.contains("OPUS/48000/2"), "pion matches Opus with two channels");
    }

    // The server's offer has a data section and, at index 1, an audio section. The answer must
    // accept both in one bundle and only receive on the audio.
    void subscriberAnswerSuitsLiveKit()
    {
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback);
        QVERIFY(subscriber.start().ok());
        Outcome<QString> answer;
        subscriber.answerOffer(serverOffer(), answer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(answer.done(), 5000);
        QVERIFY2(*answer.result, qPrintable(answer.error()));
        const auto &sdp = answer.result->value();

        QCOMPARE(SdpInspection::bundleGroup(sdp), (QStringList{"0", "1"}));
        QCOMPARE(SdpInspection::mediaDirections(sdp).value(1), "recvonly");
        // Opus only, with the offer's payload type: no RED.
        QCOMPARE(SdpInspection::audioCodecNames(sdp), QList<QStringList>{QStringList{"111 OPUS"}});
        QVERIFY(sdp.contains("m=application"));

        // A second offer with the same audio m-line reuses the slot.
        Outcome<QString> again;
        // The last number of the o= line is the session version. Raising it from 2 to 3 under the
        // same session id marks this as an update of the same session.
        subscriber.answerOffer(serverOffer().replace("o=- 4215775240449105457 2", "o=- 4215775240449105457 3"),
                               again.callback());
        QTRY_VERIFY_WITH_TIMEOUT(again.done(), 5000);
        QVERIFY2(*again.result, qPrintable(again.error()));
        // Still one entry: a slot added for the second offer would show up as a second list of
        // codecs.
        QCOMPARE(SdpInspection::audioCodecNames(again.result->value()), QList<QStringList>{QStringList{"111 OPUS"}});
    }

    // LiveKit marks the slot of an ended track recvonly, then offers the
    // same slot (same mid) for the next track; webrtcbin 1.22 cannot bring
    // a slot back from inactive, so it must never see it go inactive.
    void subscriberSurvivesSlotReuse()
    {
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback);
        QVERIFY(subscriber.start().ok());
        // The offers here use sendrecv for a live track, and the subscriber must still answer
        // recvonly.
        const auto active = serverOffer().replace("a=sendonly", "a=sendrecv");
        auto ended = active;
        // Drops everything from the track's ssrc lines to the end and closes with the new
        // direction. This relies on the audio section being the last one in the offer.
        ended = ended.left(ended.lastIndexOf("a=ssrc:3735928559 cname")) + "a=recvonly\r\n";
        auto next = active;
        // The next track gets its own ssrc and ids, while the mid is left alone, so the offer
        // points at the same slot.
        next.replace("3735928559", "98105044").replace("PA_agent|TR_AMx TR_AMx", "PA_next|TR_AMy TR_AMy");
        // Guards the text edits above: if the ssrc line were not found, left(-1) would return the
        // whole offer, and TR_AMx would still be in it.
        QVERIFY(ended.contains("a=recvonly") && !ended.contains("TR_AMx"));

        // The middle answer is inactive because the server only receives on that slot and the
        // subscriber has nothing to send. The third step must bring the same slot back to
        // recvonly.
        const QList<std::pair<QString, QString>> steps{{active, "recvonly"}, {ended, "inactive"}, {next, "recvonly"}};
        for (const auto &[offer, direction] : steps) {
            // A fresh Outcome for each round, so an earlier answer cannot satisfy the wait. The
            // subscriber itself is kept, as the test is about its history.
            Outcome<QString> answer;
            subscriber.answerOffer(offer, answer.callback());
            QTRY_VERIFY_WITH_TIMEOUT(answer.done(), 5000);
            QVERIFY2(*answer.result, qPrintable(answer.error()));
            QCOMPARE(SdpInspection::mediaDirections(answer.result->value()).value(1), direction);
            QCOMPARE(SdpInspection::audioCodecNames(answer.result->value()),
                     QList<QStringList>{QStringList{"111 OPUS"}});
        }
    }

    void microphoneFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << "/nonexistent/quillet-mic.wav";
        // A marker, not a path: the test replaces it with a file it creates in the temporary
        // directory.
        QTest::newRow("not a WAV") << QString("NOT_WAV");
    }

    void microphoneFailures()
    {
        QFETCH(QString, file);
        if (file == "NOT_WAV") {
            file = m_dir.filePath("garbage.wav");
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // The file exists and can be read, so the failure has to come from its content. The
            // QFile leaves scope with this block, which flushes and closes it before the
            // microphone opens the path.
            garbage.write(QByteArray(4096, 'x'));
        }
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        QVERIFY(publisher.start().ok());
        // Set up before the microphone is attached, so that a failure signalled during the attach
        // is counted too.
        QSignalSpy failed(&publisher, &PeerConnection::microphoneFailed);
        const auto cid = publisher.attachMicrophone({.input = {.wavFile = file}});
        // Either refused at once or reported as it starts; never a crash.
        if (cid)
            QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, 5000);
        else
            QVERIFY(!cid.error().description.isEmpty());
    }

    // A live capture (here a scripted caller, which sends silence until
    // then) sends nothing until it may, and everything from then on. Its
    // level is measured ahead of the hold, on the same streaming thread:
    // three reports take four measured buffers, by when the first three
    // have been encoded and reached the hold.
    void microphoneHeldBackUntilSending()
    {
        std::unique_ptr<GstElement, decltype(&gst_object_unref)> pipeline(gst_pipeline_new("held"), gst_object_unref);
        auto *sink = gst_element_factory_make("fakesink", nullptr);
        // Without sync the sink takes buffers as they come instead of by the clock. Without async
        // it does not wait for a first buffer to change state, which is why PLAYING below must be
        // reached with SUCCESS at once; no buffer can arrive yet.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline.get()), sink);
        // Atomic because the pad probe counts on a streaming thread while the test reads on its
        // own.
        std::atomic<int> sent{0};
        // gst_element_get_static_pad returns a new reference, which the shared_ptr releases. The
        // ssrc appears twice, as a number and inside the caps, and both must agree.
        Media::SendSlot slot{.pad = std::shared_ptr<GstPad>(gst_element_get_static_pad(sink, "sink"), gst_object_unref),
                             .cid = QStringLiteral("held"),
                             .ssrc = 1234,
                             .sendCaps = Media::opusSendCaps() + QStringLiteral(", ssrc=(uint)1234")};
        // Counts each buffer that reaches the sink, meaning it got past the hold, and lets it
        // through.
        gst_pad_add_probe(
            slot.pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer count) {
                ++*static_cast<std::atomic<int> *>(count);
                return GST_PAD_PROBE_OK;
            },
            &sent, nullptr);
        QCOMPARE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        // Elements must be in the NULL state before they are freed. Declared after the pipeline,
        // the guard runs before the pipeline is released, also when a failed check returns early.
        const auto stop = qScopeGuard([&] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
        std::atomic<int> measured{0};
        auto level = std::make_shared<Media::LevelMeter>([&](double) { ++measured; });

        auto capture = Media::MicrophoneCapture::attach(
            pipeline.get(), slot, {.caller = std::make_shared<Kelvra::LiveKit::ScriptedMicrophone>()}, {}, level);
        QVERIFY2(capture, qPrintable(capture ? QString() : capture.error().description));
        QVERIFY(QTest::qWaitFor([&] { return measured >= 3; }, 10000));
        QCOMPARE(sent.load(), 0);

        (*capture)->startSending();
        QVERIFY(QTest::qWaitFor([&] { return sent > 0; }, 10000));
    }

    // Reports shaped as webrtcbin 1.22 makes them, one entry a line in
    // GStreamer's text form, read into the figures of the call screen.
    void statsFromReports_data()
    {
        // Each row gives the report's entries, the figures known beforehand and the figures
        // expected once the report has been added to them.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<ConnectionStats>("known");
        QTest::addColumn<ConnectionStats>("expected");
        const QString opus = "codec-stats-src_0, type=(GstWebRTCStatsType)codec, id=(string)codec-stats-src_0, "
                             "payload-type=(uint)96, clock-rate=(uint)48000, mime-type=(string)audio/OPUS";
        // Its codec-id names the codec entry above. The jitter of 0.0042 s reads as 4.2 ms, and 2
        // lost against 98 received is 2 / 100, or 2.0 percent.
        const QString inbound = "rtp-inbound-stream-stats_1, type=(GstWebRTCStatsType)inbound-rtp, "
                                "id=(string)rtp-inbound-stream-stats_1, codec-id=(string)codec-stats-src_0, "
                                "jitter=(double)0.0042, packets-lost=(guint64)2, packets-received=(guint64)98";
        // Here the loss comes from the fraction, 0.25 being 25 percent, and the packet count of -1
        // plays no part. The times are in seconds: 0.0125 becomes 12.5 ms.
        const QString remoteInbound = "rtp-remote-inbound-stream-stats_7, type=(GstWebRTCStatsType)remote-inbound-rtp, "
                                      "id=(string)rtp-remote-inbound-stream-stats_7, round-trip-time=(double)0.0125, "
                                      "fraction-lost=(double)0.25, jitter=(double)0.003, packets-lost=(int)-1";
        QTest::newRow("the audio received")
            << QStringList{opus, inbound} << ConnectionStats{} << ConnectionStats{std::nullopt, 4.2, 2.0, "opus"};
        QTest::newRow("the audio sent, as the server reports it")
            << QStringList{remoteInbound} << ConnectionStats{} << ConnectionStats{12.5, 3.0, 25.0, {}};
        // The server's entry comes first in the list, yet jitter and loss are those of the audio
        // received. Only the round trip is taken from the server's entry.
        QTest::newRow("the audio received comes first") << QStringList{remoteInbound, opus, inbound}
                                                        << ConnectionStats{} << ConnectionStats{12.5, 4.2, 2.0, "opus"};
        // The round trip was missing and is filled in; the known 4.2 and 2.0 are not replaced by
        // the server's 3.0 and 25.0.
        QTest::newRow("figures known from the other connection stay")
            << QStringList{remoteInbound} << ConnectionStats{std::nullopt, 4.2, 2.0, "opus"}
            << ConnectionStats{12.5, 4.2, 2.0, "opus"};
        // A lost count can be negative, and with none received there is no meaningful share, so
        // the figure stays unset instead of becoming 0.
        QTest::newRow("nothing received yet: no loss figure")
            << QStringList{"rtp-inbound-stream-stats_1, type=(GstWebRTCStatsType)inbound-rtp, "
                           "packets-lost=(int)-3, packets-received=(guint64)0"}
            << ConnectionStats{} << ConnectionStats{};
        // The angle brackets and the exclamation mark go and the rest is lowered, so OP<b>US!
        // becomes opbus. No inbound entry is needed for the codec to be read.
        QTest::newRow("a codec named by the server keeps only safe characters")
            << QStringList{"codec-stats-src_0, type=(GstWebRTCStatsType)codec, id=(string)codec-stats-src_0, "
                           "mime-type=(string)\"audio/OP<b>US!\""}
            << ConnectionStats{} << ConnectionStats{std::nullopt, std::nullopt, std::nullopt, "opbus"};
        QTest::newRow("entries of other types") << QStringList{"peer-connection-stats, "
                                                               "type=(GstWebRTCStatsType)peer-connection, "
                                                               "data-channels-opened=(uint)0"}
                                                << ConnectionStats{} << ConnectionStats{};
    }

    void statsFromReports()
    {
        QFETCH(QStringList, entries);
        QFETCH(ConnectionStats, known);
        QFETCH(ConnectionStats, expected);
        // Registers the enum type the text names.
        g_type_class_unref(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
        GstStructure *report = gst_structure_new_empty("application/x-webrtc-stats");
        for (const QString &text : entries) {
            GstStructure *entry = gst_structure_from_string(text.toUtf8().constData(), nullptr);
            QVERIFY2(entry, qPrintable(text));
            // The report stores a copy of the entry under the entry's own name, so the entry is
            // freed right after.
            gst_structure_set(report, gst_structure_get_name(entry), GST_TYPE_STRUCTURE, entry, nullptr);
            gst_structure_free(entry);
        }
        // Updates known in place, which is why the comparisons below read it as the result.
        Media::addConnectionStats(report, known);
        gst_structure_free(report);
        QCOMPARE(known.codec, expected.codec);
        // Presence is compared on its own, since value_or(0) further down would make a missing
        // figure look equal to 0.
        QCOMPARE(known.roundTripMs.has_value(), expected.roundTripMs.has_value());
        QCOMPARE(known.jitterMs.has_value(), expected.jitterMs.has_value());
        QCOMPARE(known.packetLossPercent.has_value(), expected.packetLossPercent.has_value());
        // Compared to one decimal place, so 4.2 ms becomes 42 on both sides and floating-point
        // error from the unit conversion does not matter.
        QCOMPARE(qRound(known.roundTripMs.value_or(0) * 10), qRound(expected.roundTripMs.value_or(0) * 10));
        QCOMPARE(qRound(known.jitterMs.value_or(0) * 10), qRound(expected.jitterMs.value_or(0) * 10));
        QCOMPARE(qRound(known.packetLossPercent.value_or(0) * 10), qRound(expected.packetLossPercent.value_or(0) * 10));
    }

    // Runs the whole path: tone file, publisher, loopback network, subscriber, speaker, WAV file.
    // Offer, answer and applyAnswer must follow in this order, since each step needs the text the
    // one before produced.
    void audioFlowsBetweenTwoConnections()
    {
        const auto recording = m_dir.filePath("heard.wav");
        auto speaker = std::make_shared<Media::SpeakerOutput>(recording);
        QVERIFY(speaker->start().ok());
        PeerConnection publisher(PeerConnection::Role::publisher, loopback);
        PeerConnection subscriber(PeerConnection::Role::subscriber, loopback, speaker);
        QVERIFY(publisher.start().ok());
        QVERIFY(subscriber.start().ok());
        QStringList candidates;
        // Connected before the negotiation starts, so that the list checked at the end misses no
        // candidate.
        connect(&publisher, &PeerConnection::localCandidate, this,
                [&](const Signal::IceCandidate &candidate) { candidates.append(candidate.candidate); });
        // Hands each side's candidates straight to the other, the part a signalling server plays
        // in a real call.
        connect(&publisher, &PeerConnection::localCandidate, &subscriber, &PeerConnection::addRemoteCandidate);
        connect(&subscriber, &PeerConnection::localCandidate, &publisher, &PeerConnection::addRemoteCandidate);

        QVERIFY(publisher.attachMicrophone({.input = {.wavFile = m_tone}}).ok());
        publisher.startSendingMicrophone();
        Outcome<QString> offer;
        publisher.createOffer(offer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(offer.done(), 5000);
        QVERIFY2(*offer.result, qPrintable(offer.error()));
        Outcome<QString> answer;
        subscriber.answerOffer(offer.result->value(), answer.callback());
        QTRY_VERIFY_WITH_TIMEOUT(answer.done(), 5000);
        QVERIFY2(*answer.result, qPrintable(answer.error()));
        Outcome<void> applied;
        publisher.applyAnswer(answer.result->value(), applied.callback());
        QTRY_VERIFY_WITH_TIMEOUT(applied.done(), 5000);
        QVERIFY2(*applied.result, qPrintable(applied.error()));

        QTRY_COMPARE_WITH_TIMEOUT(subscriber.state(), PeerConnection::State::connected, 10000);
        // The file is measured while it is still being written. A sine with a peak of 16000 is
        // above 1000 for about 96 percent of its samples, so 48000 loud ones take roughly 50000
        // samples, just over a second at 48 kHz.
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(recording).loudSamples > 48000; }, 10000));
        // A loopback-only connection gathers 127.0.0.1 and nothing else.
        QVERIFY(!candidates.isEmpty());
        for (const auto &candidate : std::as_const(candidates))
            QVERIFY2(candidate.contains(" 127.0.0.1 "), qPrintable(candidate));
        // webrtcbin's own report of the audio received: Opus, nothing lost.
        std::optional<ConnectionStats> stats;
        // Starts from empty figures, so whatever is set afterwards was read from this connection's
        // report.
        subscriber.readStats({}, [&](const ConnectionStats &read) { stats = read; });
        QTRY_VERIFY_WITH_TIMEOUT(stats.has_value(), 5000);
        QCOMPARE(stats->codec, QStringLiteral("opus"));
        QVERIFY(stats->jitterMs.has_value());
        // The fallback of -1 makes a missing figure fail, where 0 would pass unnoticed.
        QCOMPARE(stats->packetLossPercent.value_or(-1), 0.0);
        // The sending side names its codec too.
        std::optional<ConnectionStats> sent;
        publisher.readStats({}, [&](const ConnectionStats &read) { sent = read; });
        QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 5000);
        QCOMPARE(sent->codec, QStringLiteral("opus"));
        subscriber.close();
        publisher.close();
        // Closed after the subscriber that plays into it.
        speaker->close();
        // Closing the output finishes the file: its header now holds the real size.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto header = file.read(44);
        // Bytes 4 to 7 of a WAV header hold the RIFF size. More than 48000 loud samples of two
        // bytes each were seen above, over 96000 bytes, so a finished header is well beyond this
        // bound.
        QVERIFY(qFromLittleEndian<quint32>(header.constData() + 4) > 48000);
    }
};

// Provides an event loop without a GUI, which the waits and asynchronous callbacks above need.
QTEST_GUILESS_MAIN(TestPeerConnection)
#include "tst_call_peer_connection.moc"
