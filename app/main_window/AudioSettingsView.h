#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Quillet {

class AudioSettings;

// The settings' "Audio" page: the "Microphone" and "Speaker" pickers over
// the devices present (live), and "Test Microphone" with its "Input level"
// meter. Shown, it starts listing the devices; hidden, it ends the test.
class AudioSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AudioSettingsView(AudioSettings &settings, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    AudioSettings &m_settings;
    QComboBox *m_microphones;
    QComboBox *m_speakers;
    QLabel *m_problem;
    QPushButton *m_test;
    QProgressBar *m_level;
};

} // namespace Quillet
