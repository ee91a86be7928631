#pragma once

#include "AudioDeviceListModel.h"
#include "call/room/AudioDeviceWatch.h"

#include <QObject>

#include <memory>
#include <optional>

namespace Quillet {

// The "Audio" settings: the microphone and the speaker calls and voice
// previews use, chosen among the machine's devices as they come and go, and
// a microphone test. Choices are remembered in QSettings ("Audio/…": the
// device's id and name); none chosen means the system's default. Listing
// starts with watchDevices(), when the page is first shown, so a run that
// never opens it never loads the media engine for it.
class AudioSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(Quillet::AudioDeviceListModel *microphones READ microphones CONSTANT)
    Q_PROPERTY(Quillet::AudioDeviceListModel *speakers READ speakers CONSTANT)
    Q_PROPERTY(int microphoneRow READ microphoneRow NOTIFY microphoneChanged)
    Q_PROPERTY(int speakerRow READ speakerRow NOTIFY speakerChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool isTestingMicrophone READ isTestingMicrophone NOTIFY isTestingMicrophoneChanged)
    Q_PROPERTY(double microphoneTestLevel READ microphoneTestLevel NOTIFY microphoneTestLevelChanged)

public:
    explicit AudioSettings(QObject *parent = nullptr);
    ~AudioSettings() override;

    AudioDeviceListModel *microphones() { return &m_microphones; }
    AudioDeviceListModel *speakers() { return &m_speakers; }
    int microphoneRow() const { return m_microphones.rowOf(idOf(m_microphone)); }
    int speakerRow() const { return m_speakers.rowOf(idOf(m_speaker)); }
    // Why the devices cannot be listed; empty while they can.
    QString problem() const { return m_problem; }
    bool isTestingMicrophone() const { return m_test != nullptr; }
    // The test's level as the call's meters show it, 0 to 1.
    double microphoneTestLevel() const { return m_testLevel; }

    // The device chosen for calls and previews; nothing for the default.
    const std::optional<Kelvra::LiveKit::AudioDevice> &microphone() const { return m_microphone; }
    const std::optional<Kelvra::LiveKit::AudioDevice> &speaker() const { return m_speaker; }

    // Starts listing the devices, live. Idempotent.
    void watchDevices();

public Q_SLOTS:
    // Chooses the device of `row` of its list (0: the default).
    void chooseMicrophone(int row);
    void chooseSpeaker(int row);
    // Starts or stops the microphone test (on the chosen microphone).
    void setTestingMicrophone(bool testing);

Q_SIGNALS:
    void microphoneChanged();
    void speakerChanged();
    // The user chose a microphone or a speaker (perhaps the same again),
    // where the rows' changes above also follow the devices coming and going.
    void deviceChosen();
    void problemChanged();
    void isTestingMicrophoneChanged();
    void microphoneTestLevelChanged();

private:
    static std::optional<QString> idOf(const std::optional<Kelvra::LiveKit::AudioDevice> &device);
    void refreshDevices();
    void setProblem(const QString &problem);
    void setTestLevel(double level);

    AudioDeviceListModel m_microphones;
    AudioDeviceListModel m_speakers;
    std::optional<Kelvra::LiveKit::AudioDevice> m_microphone;
    std::optional<Kelvra::LiveKit::AudioDevice> m_speaker;
    std::unique_ptr<Kelvra::LiveKit::AudioDeviceWatch> m_watch;
    std::unique_ptr<Kelvra::LiveKit::MicrophoneTest> m_test;
    QString m_problem;
    double m_testLevel = 0;
};

} // namespace Quillet
