// Sound devices in the real window, against a private PulseAudio or
// PipeWire (QUILLET_SOUND_SERVER) and the sandbox's talking agent: the
// "Audio" settings page lists the server's devices and tests the chosen
// microphone; a voice preview, a past call's recording and a call then play
// into the chosen sink (heard on its monitor, not on the default's), the
// call capturing the chosen source; unplugging the sink, then the source,
// mid-call keeps the call going on the defaults and the call screen says
// so; plugged back in, both are offered again and, chosen, take over the
// call, which goes on; the next call starting with the chosen devices away
// uses the defaults and says so. Runs in a loopback-only network namespace.

#include "AccessibleTree.h"
#include "AppAgainstSandbox.h"
#include "Sandbox.h"
#include "SoundServer.h"
#include "Waits.h"
#include "calls/CallDetailView.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "calls/RecordingPlayerModel.h"
#include "calls/VoicePreviewPlayer.h"
#include "common/SyncWait.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/SettingsWindow.h"
#include "main_window/Sidebar.h"
#include "rest/RESTClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>

using namespace Quillet;

namespace {

// Moves `picker` with Home and the arrow keys, as a keyboard user does, to
// `text`.
bool pickByKeyboard(QComboBox *picker, const QString &text)
{
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Home);
    for (int step = 0; step < picker->count() && picker->currentText() != text; ++step)
        QTest::keyClick(picker, Qt::Key_Down);
    return picker->currentText() == text;
}

// The input whose visible label (its buddy) reads `label`.
template <typename Widget>
Widget *labelledControl(QWidget *root, const QString &label)
{
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (QLabel *each : labels) {
        if (each->text() == label && qobject_cast<Widget *>(each->buddy()))
            return qobject_cast<Widget *>(each->buddy());
    }
    return nullptr;
}

} // namespace

class WindowAudioDevicesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SoundServer> m_sound;
    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<QuilletApp> m_app;
    QString m_agentId;
    int m_chosenSink = -1;
    int m_toneSource = -1;

    // Calls the agent from its pane, shown; `note` is the call screen's
    // device note.
    void startCall(QLabel *&note)
    {
        MainWindow *window = m_app->mainWindow();
        auto *call = shownWidgetNamed(window->detailColumn(), "Call");
        QVERIFY(call);
        QTest::mouseClick(call, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->callViewModel()->isCalling(), 20000);
        auto *screen = waitFor([&] { return qobject_cast<CallView *>(window->detailColumn()->currentScreen()); });
        QVERIFY(screen);
        note = screen->findChild<QLabel *>("deviceNote");
        QVERIFY(note);
    }

    // Opens Settings ▸ Audio, as the keyboard does, and answers its pickers.
    SettingsWindow *openAudioSettings(QComboBox *&speakers, QComboBox *&microphones)
    {
        MainWindow *window = m_app->mainWindow();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        if (!settings)
            return nullptr;
        auto *pages = settings->findChild<QListWidget *>("settingsPages");
        const QList<QListWidgetItem *> audio = pages->findItems("Audio", Qt::MatchExactly);
        if (audio.size() != 1)
            return nullptr;
        pages->setCurrentItem(audio.first());
        speakers = labelledControl<QComboBox>(settings, "Speaker");
        microphones = labelledControl<QComboBox>(settings, "Microphone");
        return speakers && microphones ? settings : nullptr;
    }

    void endCall()
    {
        auto *end = shownWidgetNamed(m_app->mainWindow()->detailColumn(), "End Call");
        QVERIFY(end);
        QTest::mouseClick(end, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->callViewModel()->isCalling(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        describeApplication();
        m_sound = std::make_unique<SoundServer>();
        if (!m_sound->isRunning())
            QSKIP(qPrintable(QStringLiteral("no private sound server: ") + m_sound->problem()));
        // The first sink is the server's default, and its monitor the
        // default source: silent unless something plays into it.
        QVERIFY(m_sound->addNullSink("quillet_default", "Null_Default") >= 0);
        m_chosenSink = m_sound->addNullSink("quillet_chosen", "Null_Chosen");
        m_toneSource = m_sound->addToneSource("quillet_tone", "Tone");
        QVERIFY(m_chosenSink >= 0 && m_toneSource >= 0);

        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        m_agentId = m_sandbox->greetingAgentId();
        QVERIFY(!m_agentId.isEmpty());
        m_app = startAgainst(*m_sandbox);
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow()));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_sandbox.reset();
        m_sound.reset();
    }

    void audioPageListsTestsAndChooses()
    {
        QTest::keyClick(m_app->mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        auto *pages = settings->findChild<QListWidget *>("settingsPages");
        const QList<QListWidgetItem *> audio = pages->findItems("Audio", Qt::MatchExactly);
        QCOMPARE(audio.size(), 1);
        pages->setFocus();
        QTest::keyClick(pages, Qt::Key_Down);
        QCOMPARE(pages->currentItem(), audio.first());

        auto *speakers = labelledControl<QComboBox>(settings, "Speaker");
        auto *microphones = labelledControl<QComboBox>(settings, "Microphone");
        QVERIFY(speakers && microphones);
        QTRY_VERIFY_WITH_TIMEOUT(speakers->isVisible(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(speakers->count(), 3, 20000);
        QCOMPARE(speakers->itemText(0), QStringLiteral("System default"));
        QCOMPARE(speakers->currentText(), QStringLiteral("System default"));
        QVERIFY(pickByKeyboard(speakers, "Null_Chosen"));
        QVERIFY(pickByKeyboard(microphones, "Tone"));

        // The microphone test's meter rises with the tone.
        auto *meter = labelledControl<QProgressBar>(settings, "Input level");
        QVERIFY(meter);
        auto *test = shownWidgetNamed(settings, "Test Microphone");
        QVERIFY(test);
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(meter->value() > 50, 20000);
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(meter->value(), 0, 20000);
        QTest::keyClick(settings, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!settings->isVisible(), 20000);
    }

    void aVoicePreviewPlaysOnTheChosenSpeaker()
    {
        const Kelvra::RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const auto voices = Kelvra::syncWait(rest.getAllVoices());
        QVERIFY(voices.ok() && !voices->isEmpty());
        MonitorRecording chosen("quillet_chosen");
        MonitorRecording other("quillet_default");
        VoicePreviewPlayer::shared().play(voices->first().previewVoiceUrl);
        QTRY_VERIFY_WITH_TIMEOUT(chosen.peakDbfs() > -30.0, 20000);
        QCOMPARE(other.peakDbfs(), -120.0);
        QCOMPARE(VoicePreviewPlayer::shared().problem(), QString());
    }

    void aPastCallsRecordingPlaysOnTheChosenSpeaker()
    {
        Store &store = Store::shared();
        const QList<Kelvra::CallDetails> &calls = store.calls()->items();
        int row = 0;
        while (row < calls.size() && !calls[row].recordingUrl)
            ++row;
        QVERIFY2(row < calls.size(), "a seeded call with a recording");
        MainWindow *window = m_app->mainWindow();
        store.setSelectedIndex(SegmentIndex::call);
        QListView *list = window->sidebar()->listView(SegmentIndex::call);
        list->setCurrentIndex(list->model()->index(row, 0));
        auto *view = waitFor([&] { return qobject_cast<CallDetailView *>(window->detailColumn()->currentScreen()); });
        QVERIFY(view && view->recording());
        QTRY_COMPARE_WITH_TIMEOUT(view->recording()->status(), RecordingPlayerModel::Status::ready, 20000);
        MonitorRecording chosen("quillet_chosen");
        MonitorRecording other("quillet_default");
        auto *play = shownWidgetNamed(view, "Play");
        QVERIFY(play);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(chosen.peakDbfs() > -30.0, 20000);
        QCOMPARE(other.peakDbfs(), -120.0);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->recording()->isPlaying(), 20000);
        store.setSelectedIndex(SegmentIndex::agent);
    }

    void callUsesTheChosenDevicesAndFallsBack()
    {
        MainWindow *window = m_app->mainWindow();
        Store &store = Store::shared();
        CallViewModel &calls = *m_app->callViewModel();
        MonitorRecording chosen("quillet_chosen");
        MonitorRecording fallback("quillet_default");

        QTest::mouseClick(window->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(store.agents()->rowOf(m_agentId) >= 0, 20000);
        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        const QModelIndex row = agents->model()->index(store.agents()->rowOf(m_agentId), 0);
        agents->scrollTo(row);
        QTest::mouseClick(agents->viewport(), Qt::LeftButton, {}, agents->visualRect(row).center());
        QTRY_COMPARE_WITH_TIMEOUT(window->detailColumn()->currentScreen()->objectName(),
                                  QStringLiteral("agentDetailView"), 20000);
        QLabel *note = nullptr;
        startCall(note);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!note->isVisible());

        // The greeting plays into the chosen sink, not the default one; the
        // microphone is the tone (the default source would be silent).
        QTRY_VERIFY_WITH_TIMEOUT(chosen.peakDbfs() > -30.0, 20000);
        QCOMPARE(fallback.peakDbfs(), -120.0);
        QTRY_VERIFY_WITH_TIMEOUT(calls.microphoneLevel() > 0.5, 30000);

        // Unplugged mid-call: the call goes on, on the defaults, and says so.
        QVERIFY(m_sound->unload(m_chosenSink));
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), 30000);
        QVERIFY(note->text().contains(QStringLiteral("“Null_Chosen” is not available")));
        QVERIFY(m_sound->unload(m_toneSource));
        QTRY_VERIFY_WITH_TIMEOUT(note->text().contains(QStringLiteral("“Tone” is not available")), 30000);
        QVERIFY(calls.isCalling());
        QCOMPARE(calls.connectionText(), QStringLiteral("Connected"));

        // Plugged back in during the call: the pickers offer them again, and
        // chosen, the call plays and captures there, and goes on.
        m_chosenSink = m_sound->addNullSink("quillet_chosen", "Null_Chosen");
        m_toneSource = m_sound->addToneSource("quillet_tone", "Tone");
        QVERIFY(m_chosenSink >= 0 && m_toneSource >= 0);
        QComboBox *speakers = nullptr;
        QComboBox *microphones = nullptr;
        SettingsWindow *settings = openAudioSettings(speakers, microphones);
        QVERIFY(settings);
        QTRY_VERIFY_WITH_TIMEOUT(speakers->findText("Null_Chosen") >= 0 && microphones->findText("Tone") >= 0, 20000);
        QVERIFY(m_sound->sinksInUse().contains("quillet_default"));
        QVERIFY(pickByKeyboard(speakers, "System default"));
        QVERIFY(pickByKeyboard(speakers, "Null_Chosen"));
        QVERIFY(pickByKeyboard(microphones, "System default"));
        QVERIFY(pickByKeyboard(microphones, "Tone"));
        QTRY_VERIFY_WITH_TIMEOUT(m_sound->sinksInUse().contains("quillet_chosen"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sound->sourcesInUse().contains("quillet_tone"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 20000);
        QTest::keyClick(settings, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!settings->isVisible(), 20000);
        QVERIFY(calls.isCalling());
        QCOMPARE(calls.connectionText(), QStringLiteral("Connected"));

        // Away again, for the next call to start without them.
        QVERIFY(m_sound->unload(m_chosenSink));
        QVERIFY(m_sound->unload(m_toneSource));
        QTRY_VERIFY_WITH_TIMEOUT(note->text().contains(QStringLiteral("“Tone” is not available")), 30000);
        endCall();
    }

    void aCallStartingWithoutTheChosenDevicesUsesTheDefaults()
    {
        MainWindow *window = m_app->mainWindow();
        MonitorRecording fallback("quillet_default");
        QTRY_COMPARE_WITH_TIMEOUT(window->detailColumn()->currentScreen()->objectName(),
                                  QStringLiteral("agentDetailView"), 20000);
        QLabel *note = nullptr;
        startCall(note);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), 20000);
        QVERIFY(note->text().contains(QStringLiteral("“Null_Chosen” is not available")));
        QVERIFY(note->text().contains(QStringLiteral("“Tone” is not available")));
        // The greeting is heard on the default sink.
        QTRY_VERIFY_WITH_TIMEOUT(fallback.peakDbfs() > -30.0, 20000);

        endCall();
    }
};

QTEST_MAIN(WindowAudioDevicesTest)
#include "tst_window_audio_devices.moc"
