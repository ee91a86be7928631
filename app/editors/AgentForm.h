#pragma once

#include "rest/AgentRecords.h"

#include <QFrame>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace Quillet {

class AgentDetailViewModel;
class ImageLoader;
class VoicePreviewPlayer;
class RoundedTextField;
class Store;
class VoicePicker;

// The views of the agent form. Each edits fields of the view model's
// editable copy as the user works and follows the copy when it changes
// (a save, Cancel); the view model decides when to send.

// "Agent Name" above a rounded text field.
class AgentNameEditView : public QWidget {
    Q_OBJECT
public:
    explicit AgentNameEditView(AgentDetailViewModel &model, QWidget *parent = nullptr);
    RoundedTextField *field() const { return m_field; }

private:
    RoundedTextField *m_field;
};

// "Voice" and a button with the voice id that opens the voice picker in a
// popover; choosing a voice there sets it at once.
class VoiceEditView : public QWidget {
    Q_OBJECT
public:
    VoiceEditView(AgentDetailViewModel &model, Store &store, ImageLoader &images, VoicePreviewPlayer &previews,
                  QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }
    // The open picker; nullptr while the popover is closed.
    VoicePicker *picker() const;

private:
    void openPicker();

    AgentDetailViewModel &m_model;
    Store &m_store;
    ImageLoader &m_images;
    VoicePreviewPlayer &m_previews;
    QPushButton *m_button;
    QPointer<VoicePicker> m_picker;
};

// "Language" with its help popover, and the languages of the voice's
// provider; a language outside that list stays as it is, unselected.
class LanguageEditView : public QWidget {
    Q_OBJECT
public:
    explicit LanguageEditView(AgentDetailViewModel &model, QWidget *parent = nullptr);
    QComboBox *picker() const { return m_picker; }
    QToolButton *helpButton() const { return m_help; }
    // The open help popover; nullptr while it is closed.
    QWidget *helpPopover() const { return m_helpPopover; }

private:
    void showLanguages();

    AgentDetailViewModel &m_model;
    QComboBox *m_picker;
    QToolButton *m_help;
    QPointer<QWidget> m_helpPopover;
    QString m_languagesOfVoice;
};

// "LLM" and the Store's configurations by title; the tooltip is the
// chosen configuration's prompt.
class LlmPicker : public QWidget {
    Q_OBJECT
public:
    LlmPicker(AgentDetailViewModel &model, Store &store, QWidget *parent = nullptr);
    QComboBox *picker() const { return m_picker; }

private:
    void showConfigurations();
    void showSelection();

    AgentDetailViewModel &m_model;
    Store &m_store;
    QComboBox *m_picker;
};

// The agent's LLM: a switch between a custom WebSocket address typed in a
// field and one of the Store's configurations.
class LLMWebsocketUrlEditView : public QWidget {
    Q_OBJECT
public:
    LLMWebsocketUrlEditView(AgentDetailViewModel &model, Store &store, QWidget *parent = nullptr);
    QCheckBox *customSwitch() const { return m_switch; }
    RoundedTextField *customField() const { return m_field; }
    LlmPicker *llmPicker() const { return m_picker; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showChoice();

    AgentDetailViewModel &m_model;
    Store &m_store;
    QCheckBox *m_switch;
    RoundedTextField *m_field;
    LlmPicker *m_picker;
};

// "<title>: <value with two decimals>" above a continuous slider between a
// tortoise and a hare.
class SliderEditView : public QWidget {
    Q_OBJECT
public:
    SliderEditView(AgentDetailViewModel &model, const QString &title, double Kelvra::AgentDetail::*field,
                   double minimum, double maximum, QWidget *parent = nullptr);
    QSlider *slider() const { return m_slider; }
    QLabel *valueLabel() const { return m_label; }

private:
    void showValue();

    AgentDetailViewModel &m_model;
    QString m_title;
    double Kelvra::AgentDetail::*m_field;
    double m_minimum;
    double m_maximum;
    QLabel *m_label;
    QSlider *m_slider;
};

// The whole form on its rounded, softly shadowed background.
class EditableAgentDetailView : public QFrame {
    Q_OBJECT
public:
    EditableAgentDetailView(AgentDetailViewModel &model, Store &store, ImageLoader &images,
                            VoicePreviewPlayer &previews, QWidget *parent = nullptr);

    AgentNameEditView *nameView() const { return m_name; }
    VoiceEditView *voiceView() const { return m_voice; }
    LanguageEditView *languageView() const { return m_language; }
    QCheckBox *backchannelSwitch() const { return m_backchannel; }
    LLMWebsocketUrlEditView *llmView() const { return m_llm; }
    QCheckBox *optOutSwitch() const { return m_optOut; }
    // "Voice Temperature", "Voice Speed", "Responsiveness".
    SliderEditView *slider(const QString &title) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AgentNameEditView *m_name;
    VoiceEditView *m_voice;
    LanguageEditView *m_language;
    QCheckBox *m_backchannel;
    LLMWebsocketUrlEditView *m_llm;
    QCheckBox *m_optOut;
    QList<SliderEditView *> m_sliders;
};

} // namespace Quillet
