// The "Audio" settings against a private PulseAudio: the pickers' lists
// follow devices as they are plugged and unplugged, "System default" first;
// a choice is remembered, and stays visible ("not connected") while its
// device is away; the microphone test hears the chosen microphone, or the
// default while it is away.

#include "SoundServer.h"
#include "calls/AudioSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Quillet;

namespace {

QStringList rowsOf(const AudioDeviceListModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.data(model.index(row)).toString());
    return rows;
}

} // namespace

class TestAudioSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_server;
    int m_tone = -1;

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        QSettings().clear();
        m_server = std::make_unique<SoundServer>();
        if (!m_server->isRunning())
            QSKIP(qPrintable(QStringLiteral("no private sound server: ") + m_server->problem()));
        QVERIFY(m_server->addNullSink(QStringLiteral("quillet_a"), QStringLiteral("Null_A")) >= 0);
        m_tone = m_server->addToneSource(QStringLiteral("quillet_tone"), QStringLiteral("Tone"));
        QVERIFY(m_tone >= 0);
    }

    void cleanup() { m_server.reset(); }

    void listsFollowDevicesAndTheChoiceIsRemembered()
    {
        AudioSettings settings;
        // Before listing: only the default, which is also the choice.
        QCOMPARE(rowsOf(*settings.speakers()), QStringList{"System default"});
        settings.watchDevices();
        QCOMPARE(settings.problem(), QString());
        QCOMPARE(rowsOf(*settings.speakers()), (QStringList{"System default", "Null_A"}));
        QCOMPARE(rowsOf(*settings.microphones()), (QStringList{"System default", "Tone"}));
        QCOMPARE(settings.speakerRow(), 0);
        QVERIFY(!settings.speaker());

        const int plugged = m_server->addNullSink(QStringLiteral("quillet_b"), QStringLiteral("Null_B"));
        QTRY_COMPARE(rowsOf(*settings.speakers()), (QStringList{"System default", "Null_A", "Null_B"}));
        settings.chooseSpeaker(2);
        settings.chooseMicrophone(1);
        QCOMPARE(settings.speakerRow(), 2);
        QCOMPARE(settings.speaker()->name, QStringLiteral("Null_B"));
        QCOMPARE(settings.microphone()->name, QStringLiteral("Tone"));

        // Unplugged, the choice stays, marked; plugged again, it is whole.
        QSignalSpy rowMoves(&settings, &AudioSettings::speakerChanged);
        QVERIFY(m_server->unload(plugged));
        QTRY_COMPARE(rowsOf(*settings.speakers()), (QStringList{"System default", "Null_A", "Null_B (not connected)"}));
        QCOMPARE(settings.speakerRow(), 2);
        QVERIFY(!rowMoves.isEmpty());
        QCOMPARE(settings.speaker()->name, QStringLiteral("Null_B"));
        QVERIFY(m_server->addNullSink(QStringLiteral("quillet_b"), QStringLiteral("Null_B")) >= 0);
        QTRY_COMPARE(rowsOf(*settings.speakers()), (QStringList{"System default", "Null_A", "Null_B"}));

        // A later run finds the choices.
        AudioSettings later;
        QCOMPARE(later.speaker(), settings.speaker());
        QCOMPARE(later.microphone(), settings.microphone());
        later.watchDevices();
        QCOMPARE(later.speakerRow(), 2);
        QCOMPARE(later.microphoneRow(), 1);

        // Back to the default: nothing remembered.
        later.chooseSpeaker(0);
        QVERIFY(!later.speaker());
        QVERIFY(!AudioSettings().speaker());
    }

    void microphoneTestHearsTheChosenMicrophone()
    {
        AudioSettings settings;
        settings.watchDevices();
        settings.chooseMicrophone(1);
        settings.setTestingMicrophone(true);
        QVERIFY2(settings.isTestingMicrophone(), qPrintable(settings.problem()));
        QTRY_VERIFY(settings.microphoneTestLevel() > 0.5);
        settings.setTestingMicrophone(false);
        QVERIFY(!settings.isTestingMicrophone());
        QCOMPARE(settings.microphoneTestLevel(), 0.0);

        // Away, the chosen microphone gives way to the default, as in a call.
        QVERIFY(m_server->unload(m_tone));
        QTRY_VERIFY(!settings.microphones()->isConnected(1));
        settings.setTestingMicrophone(true);
        QVERIFY(settings.isTestingMicrophone());
        QCOMPARE(settings.problem(), QString());
    }
};

QTEST_GUILESS_MAIN(TestAudioSettings)
#include "tst_audio_settings.moc"
