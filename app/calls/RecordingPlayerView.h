#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace Quillet {

class RecordingPlayerModel;

// The call's recording: "Play"/"Pause", a seek bar, elapsed and total
// time and the speed; while it loads, or when it cannot be played, a line
// says so. Binds to a RecordingPlayerModel.
class RecordingPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingPlayerView(RecordingPlayerModel &model, QWidget *parent = nullptr);

    QPushButton *playButton() const { return m_play; }
    QSlider *seekBar() const { return m_seekBar; }

private:
    void showStatus();
    void showPosition();

    RecordingPlayerModel &m_model;
    QWidget *m_controls;
    QPushButton *m_play;
    QSlider *m_seekBar;
    QLabel *m_time;
    QComboBox *m_speed;
    QLabel *m_status;
};

} // namespace Quillet
