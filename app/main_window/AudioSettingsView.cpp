/*
 * Binds the audio page's widgets to AudioSettings, which holds the state; the page keeps none of
 * its own. User input goes to the settings through the pickers' activated and the button's toggled
 * signals, and the settings' change signals bring the result back into the widgets. Being shown or
 * hidden drives the device watching and the end of a microphone test.
 */
#include "AudioSettingsView.h"

#include "calls/AudioSettings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillet {

AudioSettingsView::AudioSettingsView(AudioSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_microphones(new QComboBox(this))
    , m_speakers(new QComboBox(this))
    , m_problem(new QLabel(this))
    , m_test(new QPushButton(tr("Test Microphone"), this))
    , m_level(new QProgressBar(this))
{
    auto *form = new QFormLayout;
    // The label becomes the picker's buddy, which also gives assistive tools a name for it.
    const auto addPicker = [this, form](QComboBox *picker, const QString &name, const QString &objectName) {
        picker->setObjectName(objectName);
        auto *label = new QLabel(name, this);
        label->setBuddy(picker);
        form->addRow(label, picker);
    };
    addPicker(m_microphones, tr("Microphone"), QStringLiteral("microphonePicker"));
    addPicker(m_speakers, tr("Speaker"), QStringLiteral("speakerPicker"));
    m_microphones->setModel(settings.microphones());
    m_speakers->setModel(settings.speakers());
    // Only the user's choice chooses: a list that changes under the picker
    // moves its current row without that being a choice.
    connect(m_microphones, &QComboBox::activated, &settings, &AudioSettings::chooseMicrophone);
    connect(m_speakers, &QComboBox::activated, &settings, &AudioSettings::chooseSpeaker);
    // Runs once now and again on either change signal. setCurrentIndex does not emit activated, so
    // showing a choice never counts as making one.
    const auto showChoices = [this] {
        m_microphones->setCurrentIndex(m_settings.microphoneRow());
        m_speakers->setCurrentIndex(m_settings.speakerRow());
    };
    showChoices();
    connect(&settings, &AudioSettings::microphoneChanged, this, showChoices);
    connect(&settings, &AudioSettings::speakerChanged, this, showChoices);

    m_test->setObjectName(QStringLiteral("testMicrophoneButton"));
    m_test->setCheckable(true);
    connect(m_test, &QAbstractButton::toggled, &settings, &AudioSettings::setTestingMicrophone);
    // The test can also end without a click, as hideEvent does it, so the button follows the
    // settings. Unblocked, setChecked would emit toggled and call setTestingMicrophone again from
    // within its own change signal.
    connect(&settings, &AudioSettings::isTestingMicrophoneChanged, this, [this] {
        const QSignalBlocker blocker(m_test);
        m_test->setChecked(m_settings.isTestingMicrophone());
    });
    m_level->setObjectName(QStringLiteral("microphoneTestMeter"));
    m_level->setRange(0, 100);
    m_level->setTextVisible(false);
    m_level->setAccessibleName(tr("Input level"));
    // The level is a fraction of 1 and the cast drops decimals: 0.426 shows as 42 on the 0 to 100
    // range.
    connect(&settings, &AudioSettings::microphoneTestLevelChanged, m_level,
            [this] { m_level->setValue(int(m_settings.microphoneTestLevel() * 100)); });
    form->addRow(QString(), m_test);
    auto *levelLabel = new QLabel(tr("Input level"), this);
    levelLabel->setBuddy(m_level);
    form->addRow(levelLabel, m_level);

    m_problem->setObjectName(QStringLiteral("audioProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    // Hidden while there is no problem, so the empty label takes no room in the layout.
    const auto showProblem = [this] {
        m_problem->setText(m_settings.problem());
        m_problem->setVisible(!m_settings.problem().isEmpty());
    };
    showProblem();
    connect(&settings, &AudioSettings::problemChanged, this, showProblem);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(m_problem);
}

void AudioSettingsView::showEvent(QShowEvent *event)
{
    m_settings.watchDevices();
    QWidget::showEvent(event);
}

// Leaving the page must not keep the microphone test running. The button is not touched here; it
// unchecks when the settings report the change.
void AudioSettingsView::hideEvent(QHideEvent *event)
{
    m_settings.setTestingMicrophone(false);
    QWidget::hideEvent(event);
}

} // namespace Quillet
