/*
 * Shows a recording's playback controls once its model is ready, and until then, or after a
 * failure, a line of text in their place. User input goes to the model as calls, and the widgets
 * change when the model's signals come back, so the button's text and the seek bar show what the
 * model reports. Positions are in milliseconds throughout. The model is held by reference and has
 * to outlive the view's use of it.
 */
#include "RecordingPlayerView.h"

#include "RecordingPlayerModel.h"
#include "rest/CallFacts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <climits>

namespace Quillet {

namespace {

// Index 1 is the normal speed and is selected in the constructor, in step with the model's initial
// rate; a new order needs that index changed too.
constexpr double speeds[] = {0.75, 1.0, 1.25, 1.5, 2.0};

} // namespace

RecordingPlayerView::RecordingPlayerView(RecordingPlayerModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_controls(new QWidget(this))
    , m_play(new QPushButton(QStringLiteral("Play"), m_controls))
    , m_seekBar(new QSlider(Qt::Horizontal, m_controls))
    , m_time(new QLabel(m_controls))
    , m_speed(new QComboBox(m_controls))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("recordingPlayer"));
    m_play->setObjectName(QStringLiteral("playRecordingButton"));
    m_seekBar->setObjectName(QStringLiteral("recordingSeekBar"));
    m_seekBar->setAccessibleName(QStringLiteral("Position"));
    m_seekBar->setSingleStep(1000);
    m_seekBar->setPageStep(10000);
    m_time->setObjectName(QStringLiteral("recordingTime"));
    m_time->setAccessibleName(QStringLiteral("Elapsed and total time"));
    m_speed->setObjectName(QStringLiteral("recordingSpeed"));
    for (const double speed : speeds)
        m_speed->addItem(QStringLiteral("%1×").arg(speed), speed);
    // Chosen before the signal is connected, so building the list does not set the model's rate.
    m_speed->setCurrentIndex(1);
    auto *speedLabel = new QLabel(QStringLiteral("Speed:"), m_controls);
    speedLabel->setBuddy(m_speed);
    m_speed->setAccessibleName(QStringLiteral("Speed"));
    m_status->setObjectName(QStringLiteral("recordingStatus"));
    // A problem can carry text from a server, which must not be read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(m_play);
    controls->addWidget(m_seekBar, 1);
    controls->addWidget(m_time);
    controls->addWidget(speedLabel);
    controls->addWidget(m_speed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    row->addWidget(m_controls, 1);
    row->addWidget(m_status, 1);

    connect(m_play, &QPushButton::clicked, &model, &RecordingPlayerModel::togglePlaying);
    // A drag seeks where it is let go; a click or a key seeks at once.
    connect(m_seekBar, &QSlider::sliderReleased, this, [this] { m_model.seek(m_seekBar->value()); });
    connect(m_seekBar, &QSlider::actionTriggered, this, [this](int action) {
        // When this signal comes, sliderPosition() already has the new position but value() still
        // has the old one.
        if (action != QAbstractSlider::SliderMove)
            m_model.seek(m_seekBar->sliderPosition());
    });
    connect(m_speed, &QComboBox::currentIndexChanged, this,
            [this] { m_model.setRate(m_speed->currentData().toDouble()); });
    connect(&model, &RecordingPlayerModel::statusChanged, this, &RecordingPlayerView::showStatus);
    connect(&model, &RecordingPlayerModel::playingChanged, this,
            [this] { m_play->setText(m_model.isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play")); });
    connect(&model, &RecordingPlayerModel::positionChanged, this, &RecordingPlayerView::showPosition);
    connect(&model, &RecordingPlayerModel::durationChanged, this, &RecordingPlayerView::showPosition);
    // The model may have failed or loaded before the connections were made, so its present state
    // is read once.
    showStatus();
    showPosition();
}

void RecordingPlayerView::showStatus()
{
    const RecordingPlayerModel::Status status = m_model.status();
    const bool ready = status == RecordingPlayerModel::Status::ready;
    m_controls->setVisible(ready);
    m_status->setVisible(!ready);
    m_status->setText(status == RecordingPlayerModel::Status::loading ? QStringLiteral("Loading the recording…")
                                                                      : m_model.problem());
}

void RecordingPlayerView::showPosition()
{
    // The range comes first because setValue() clamps to it.
    m_seekBar->setRange(0, int(std::min<qint64>(m_model.duration(), INT_MAX)));
    // Held back during a drag, so playback does not pull the handle from under the pointer.
    if (!m_seekBar->isSliderDown())
        m_seekBar->setValue(int(std::min<qint64>(m_model.position(), INT_MAX)));
    const QString text =
        Kelvra::durationText(m_model.position()) + QStringLiteral(" / ") + Kelvra::durationText(m_model.duration());
    m_time->setText(text);
}

} // namespace Quillet
