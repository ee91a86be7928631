/*
 * Keeps the chosen microphone and speaker in QSettings and feeds the two picker models from the
 * live device list. The constructor loads the remembered choices before any watch exists;
 * watchDevices() then opens the watch, and its callback and each new choice go through
 * refreshDevices(), which rebuilds both models and announces the rows again. A microphone test
 * counts as running while m_test is set.
 */
#include "AudioSettings.h"

#include "CallViewModel.h"
#include "call/room/Room.h"

#include <QSettings>

namespace Quillet {

using Kelvra::LiveKit::AudioDevice;
using Kelvra::LiveKit::AudioDirection;
using Kelvra::LiveKit::Room;

namespace {

QString keyOf(AudioDirection direction)
{
    return direction == AudioDirection::input ? QStringLiteral("Audio/microphone") : QStringLiteral("Audio/speaker");
}

std::optional<AudioDevice> remembered(AudioDirection direction)
{
    const QSettings settings;
    const QString id = settings.value(keyOf(direction)).toString();
    // An empty or missing id reads as no choice, that is, the system default, whatever name is
    // stored beside it.
    if (id.isEmpty())
        return std::nullopt;
    return AudioDevice{.id = id, .name = settings.value(keyOf(direction) + QStringLiteral("Name")).toString()};
}

void remember(AudioDirection direction, const std::optional<AudioDevice> &device)
{
    QSettings settings;
    if (device) {
        settings.setValue(keyOf(direction), device->id);
        settings.setValue(keyOf(direction) + QStringLiteral("Name"), device->name);
    } else {
        // Both keys go together, so a name never outlives the id it belongs to.
        settings.remove(keyOf(direction));
        settings.remove(keyOf(direction) + QStringLiteral("Name"));
    }
}

} // namespace

AudioSettings::AudioSettings(QObject *parent)
    : QObject(parent)
    , m_microphone(remembered(AudioDirection::input))
    , m_speaker(remembered(AudioDirection::output))
{
    // With no watch yet, both lists hold only the default row and, if one is remembered, the
    // chosen device as not connected.
    refreshDevices();
}

AudioSettings::~AudioSettings() = default;

std::optional<QString> AudioSettings::idOf(const std::optional<AudioDevice> &device)
{
    return device ? std::optional(device->id) : std::nullopt;
}

void AudioSettings::watchDevices()
{
    if (m_watch)
        return;
    auto watch = Room::watchAudioDevices([this] { refreshDevices(); });
    // A failure leaves m_watch null, so the next call tries again.
    if (!watch) {
        setProblem(tr("The sound devices cannot be listed: %1").arg(watch.error()));
        return;
    }
    m_watch = std::move(watch).value();
    setProblem({});
    // refreshDevices() reads m_watch, so the first full list can be taken only once the watch is
    // stored.
    refreshDevices();
}

void AudioSettings::refreshDevices()
{
    const auto present = [this](AudioDirection direction) {
        return m_watch ? m_watch->devices(direction) : QList<AudioDevice>();
    };
    m_microphones.setDevices(present(AudioDirection::input), m_microphone);
    m_speakers.setDevices(present(AudioDirection::output), m_speaker);
    // A reset list puts its picker on its first row: set it again.
    Q_EMIT microphoneChanged();
    Q_EMIT speakerChanged();
}

void AudioSettings::chooseMicrophone(int row)
{
    if (row < 0 || row >= m_microphones.rowCount())
        return;
    // The device is read before refreshDevices(), as the rebuild can drop the row of an absent
    // earlier choice. Row 0 gives nothing, which erases the stored choice.
    m_microphone = m_microphones.deviceAt(row);
    remember(AudioDirection::input, m_microphone);
    refreshDevices();
    Q_EMIT deviceChosen();
    // setTestingMicrophone(true) returns at once while a test runs, so the old one is stopped
    // first.
    if (m_test) {
        // The test listens to the microphone chosen now.
        setTestingMicrophone(false);
        setTestingMicrophone(true);
    }
}

void AudioSettings::chooseSpeaker(int row)
{
    if (row < 0 || row >= m_speakers.rowCount())
        return;
    m_speaker = m_speakers.deviceAt(row);
    remember(AudioDirection::output, m_speaker);
    refreshDevices();
    Q_EMIT deviceChosen();
}

void AudioSettings::setTestingMicrophone(bool testing)
{
    if (testing == isTestingMicrophone())
        return;
    if (!testing) {
        m_test.reset();
        setTestLevel(0);
        Q_EMIT isTestingMicrophoneChanged();
        return;
    }
    // A chosen microphone that is away is not there to test: the default is,
    // as a call would use it.
    const bool present = m_watch && m_microphones.isConnected(m_microphones.rowOf(idOf(m_microphone)));
    auto test = Room::testMicrophone(present ? idOf(m_microphone) : std::nullopt,
                                     [this](double dbfs) { setTestLevel(CallViewModel::meterReading(dbfs)); });
    if (!test) {
        setProblem(tr("The microphone cannot be tested: %1").arg(test.error()));
        // The state is still false, but a switch the user just turned on has to read it again.
        Q_EMIT isTestingMicrophoneChanged();
        return;
    }
    m_test = std::move(test).value();
    Q_EMIT isTestingMicrophoneChanged();
}

void AudioSettings::setProblem(const QString &problem)
{
    if (m_problem == problem)
        return;
    m_problem = problem;
    Q_EMIT problemChanged();
}

void AudioSettings::setTestLevel(double level)
{
    m_testLevel = level;
    Q_EMIT microphoneTestLevelChanged();
}

} // namespace Quillet
