// The machine's sound devices against a private PulseAudio, and a private
// PipeWire with its PulseAudio layer (QUILLET_SOUND_SERVER): the catalog
// lists its sinks and sources live, each once (monitors left out), by ids
// the same on both servers; the speaker plays into the chosen sink and
// nowhere else, the microphone test hears the chosen source, an output on a
// device the server lacks is reported (or played on the default, as
// PipeWire does), and ids that name no audio device open nothing.

#include "SoundServer.h"
#include "call/media/AudioDeviceCatalog.h"
#include "call/media/DeviceElement.h"
#include "call/media/GStreamerSetup.h"
#include "call/media/SpeakerOutput.h"
#include "call/room/LocalAudio.h"

#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cmath>

using namespace Kelvra::LiveKit;

namespace {

// Keeps the order of the list, so comparing the result with expected names checks the order too.
QStringList namesOf(const QList<AudioDevice> &devices)
{
    QStringList names;
    for (const AudioDevice &device : devices)
        names.append(device.name);
    return names;
}

// The first device of that name wins. An unknown name gives an empty id, which then fails the
// caller's comparison.
QString idOf(const QList<AudioDevice> &devices, const QString &name)
{
    for (const AudioDevice &device : devices)
        if (device.name == name)
            return device.id;
    return {};
}

// 20 ms of a 440 Hz tone at half scale, 16-bit mono at 48 kHz.
QByteArray toneChunk()
{
    // 48000 / 50 = 960 samples, which makes 1920 bytes a chunk.
    constexpr int samples = Media::SpeakerOutput::sampleRate / 50;
    QByteArray data(qsizetype{samples} * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        // The peak of 16000 out of 32768 is about -6 dBFS, well above the -20 dBFS the tests wait
        // for. A chunk holds 8.8 periods, so repeating it jumps in phase at each joint, which does
        // not matter for a level check.
        const auto value =
            static_cast<qint16>(16000 * std::sin(2 * M_PI * 440.0 * i / Media::SpeakerOutput::sampleRate));
        qToLittleEndian<qint16>(value, data.data() + 2 * qsizetype{i});
    }
    return data;
}

} // namespace

class TestAudioDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<SoundServer>();
        // A machine that cannot run the private server skips the tests instead of failing them.
        if (!m_server->isRunning())
            QSKIP(qPrintable(QStringLiteral("no private sound server: ") + m_server->problem()));
        if (const auto ready = Media::initialiseGStreamer(); !ready)
            QFAIL(qPrintable(ready.error().description));
        // A negative result means the device was not loaded; otherwise it is the number that
        // unload() takes.
        QVERIFY(m_server->addNullSink(QStringLiteral("quillet_a"), QStringLiteral("Null_A")) >= 0);
        QVERIFY(m_server->addToneSource(QStringLiteral("quillet_tone"), QStringLiteral("Tone")) >= 0);
    }

    // Runs after the test function has returned, so its local speakers, recordings and watches are
    // gone before the server is.
    void cleanup() { m_server.reset(); }

    void catalogFollowsDevicesLive()
    {
        int changes = 0;
        // The callback holds a reference to `changes`, which is declared first and therefore
        // outlives the watch. `devices` refers into the watch and is valid only as long as it.
        const auto watch = LocalAudio::watchDevices([&changes] { ++changes; });
        QVERIFY2(watch.ok(), qPrintable(watch ? QString() : watch.error()));
        const auto &devices = **watch;
        QCOMPARE(namesOf(devices.devices(AudioDirection::output)), QStringList{QStringLiteral("Null_A")});
        // The sink's monitor is no microphone.
        QCOMPARE(namesOf(devices.devices(AudioDirection::input)), QStringList{QStringLiteral("Tone")});

        const int plugged = m_server->addNullSink(QStringLiteral("quillet_b"), QStringLiteral("Null_B"));
        QVERIFY(plugged >= 0);
        QTRY_VERIFY(changes > 0);
        QTRY_COMPARE(namesOf(devices.devices(AudioDirection::output)),
                     (QStringList{QStringLiteral("Null_A"), QStringLiteral("Null_B")}));
        const auto id = idOf(devices.devices(AudioDirection::output), QStringLiteral("Null_B"));
        QCOMPARE(id, QStringLiteral("pulsesink:device=quillet_b"));

        // Counting from zero again keeps the notifications of the plugging from satisfying the
        // wait for the unplugging.
        changes = 0;
        QVERIFY(m_server->unload(plugged));
        QTRY_VERIFY(changes > 0);
        QTRY_COMPARE(namesOf(devices.devices(AudioDirection::output)), QStringList{QStringLiteral("Null_A")});
    }

    void speakerPlaysIntoTheChosenSinkOnly()
    {
        QVERIFY(m_server->addNullSink(QStringLiteral("quillet_b"), QStringLiteral("Null_B")) >= 0);
        // Null_A is the server's default: the output must not go there.
        MonitorRecording chosen(QStringLiteral("quillet_b"));
        MonitorRecording other(QStringLiteral("quillet_a"));
        Media::SpeakerOutput speaker(std::nullopt, QStringLiteral("pulsesink:device=quillet_b"));
        QVERIFY(speaker.start().ok());
        const QByteArray tone = toneChunk();
        QTimer feed;
        connect(&feed, &QTimer::timeout, this, [&] { speaker.pushPcm(tone.constData(), tone.size()); });
        feed.start(20);
        QTRY_VERIFY(chosen.peakDbfs() > -20.0);
        QCOMPARE(other.peakDbfs(), -120.0);

        // Switched to the default, it plays there.
        QVERIFY(speaker.switchDevice(std::nullopt).ok());
        QTRY_VERIFY(other.peakDbfs() > -20.0);
        feed.stop();
        speaker.close();
    }

    // A device the sound server does not have fails once audio flows: the
    // output's owner hears of it (a room then falls back to the default).
    // PipeWire's session manager plays such a stream on the default itself.
    void anOutputOnADeviceTheServerLacksFailsOrPlaysOnTheDefault()
    {
        std::atomic<int> failures = 0;
        MonitorRecording fallback(QStringLiteral("quillet_a"));
        Media::SpeakerOutput speaker(std::nullopt, QStringLiteral("pulsesink:device=quillet_unplugged"));
        speaker.setFailureHandler([&failures](const QString &) { ++failures; });
        QVERIFY(speaker.start().ok());
        const QByteArray tone = toneChunk();
        QTimer feed;
        connect(&feed, &QTimer::timeout, this, [&] { speaker.pushPcm(tone.constData(), tone.size()); });
        feed.start(20);
        if (m_server->kind() == SoundServer::Kind::pipeWire)
            QTRY_VERIFY(fallback.peakDbfs() > -20.0);
        else
            QTRY_VERIFY(failures > 0);
        feed.stop();
    }

    void microphoneTestHearsTheChosenSource()
    {
        double loudest = -120.0;
        // Keeping the maximum means that a loud reading between two polls of the wait is not lost.
        const auto test = LocalAudio::testMicrophone(QStringLiteral("pulsesrc:device=quillet_tone"),
                                                     [&loudest](double dbfs) { loudest = std::max(loudest, dbfs); });
        QVERIFY2(test.ok(), qPrintable(test ? QString() : test.error()));
        QTRY_VERIFY(loudest > -20.0);
    }

    // The first two rows name devices that init() has loaded, so they can only be refused for
    // their direction. The others break the form of an id: the wrong element, the wrong property,
    // an unknown element, no property at all.
    void idsThatNameNoAudioDeviceOpenNothing_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("id");
        const int input = int(AudioDirection::input);
        const int output = int(AudioDirection::output);
        QTest::newRow("a sink as a microphone") << input << QStringLiteral("pulsesink:device=quillet_a");
        QTest::newRow("a source as a speaker") << output << QStringLiteral("pulsesrc:device=quillet_tone");
        QTest::newRow("a file sink") << output << QStringLiteral("filesink:location=/tmp/quillet-heard");
        QTest::newRow("a property that names no device") << output << QStringLiteral("pulsesink:client-name=x");
        QTest::newRow("no such element") << output << QStringLiteral("nosuchsink:device=x");
        QTest::newRow("no property") << output << QStringLiteral("pulsesink");
    }

    void idsThatNameNoAudioDeviceOpenNothing()
    {
        QFETCH(int, direction);
        QFETCH(QString, id);
        GstElement *element = Media::makeDeviceElement(AudioDirection(direction), id, "device");
        // A new element carries a floating reference; sinking it first makes the unref release it.
        // This comes before the check because a failing QVERIFY returns from the function at once.
        if (element)
            gst_object_unref(gst_object_ref_sink(element));
        QVERIFY(!element);
    }
};

QTEST_GUILESS_MAIN(TestAudioDevices)
#include "tst_audio_devices.moc"
