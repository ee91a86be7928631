/*
 * Builds the agent editing form from small widgets that all show and change one shared state, the
 * model's editable copy. A user's edit goes through editAgent into setEditableAgent, whose
 * editableAgentChanged makes the widgets read the copy again; records arriving from the platform
 * reach them by the same signal. Showing a value must therefore not count as an edit, or it would
 * start a save: check boxes and sliders block their signals meanwhile, and combo boxes listen to
 * activated. The voice also decides which languages are offered, and the model's custom flag
 * whether the LLM address is typed or picked.
 */
#include "AgentForm.h"

#include "AgentDetailViewModel.h"
#include "AgentLanguages.h"
#include "calls/VoicePicker.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "widgets/Appearance.h"
#include "widgets/Icons.h"
#include "widgets/OutsideText.h"
#include "widgets/Popover.h"
#include "widgets/RoundedTextField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Quillet {

namespace {

// QSlider holds only integers, so a setting's range is spread over this many positions: for 0 to 2
// one position is worth 0.002, for 0.5 to 2 it is 0.0015.
constexpr int sliderSteps = 1000;
// The LLM combo box adjusts its width to its contents, so an uncut long name would widen the whole
// form.
constexpr int llmTitleLength = 50;

const QString languageHelp = QStringLiteral(
    "This will determine what language the agent would understand (language of speech to text), and what "
    "respective TTS model to use.\n\nYou also need to configure the LLM model to generate responses in the desired "
    "language. This can be as easy as adding something like 'always respond in Spanish' into the prompt.");

// A check box with its label on the left and the box on the right, like a
// switch row in a form. Right to left, the style aligns the label to the
// box within the room the box asks for, which is wider than the label; the
// row asks for no more than the label needs, so the label starts at the
// form's left edge with the other labels.
class SwitchRow final : public QCheckBox {
public:
    SwitchRow(const QString &title, QWidget *parent)
        : QCheckBox(title, parent)
    {
        setLayoutDirection(Qt::RightToLeft);
        // Maximum makes the size hint the upper limit, so a layout with room to spare does not
        // stretch the row and undo the narrowing in sizeHint.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        QSize size = QCheckBox::sizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style measures within the option's rectangle, which initStyleOption sets to the
        // widget's present size. It has to be the hinted size instead, or the result would depend
        // on the layout it is meant to guide.
        option.rect = QRect(QPoint(), size);
        const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
        const int label = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
        // Takes off what the label leaves unused: with a hint 200 wide, room for 170 and a label
        // of 150, the row asks for 180. The max keeps a label wider than its room from widening
        // the hint.
        size.rwidth() -= std::max(0, room - label);
        return size;
    }

    QSize minimumSizeHint() const override { return sizeHint(); }
};

// One edit of the editable copy.
template <typename Change>
void editAgent(AgentDetailViewModel &model, Change change)
{
    // The change is made on a full copy, so the other fields keep their unsaved edits, and the
    // model can still compare the old LLM address with the new one to choose between saving at
    // once and after the delay.
    Kelvra::AgentDetail agent = model.editableAgent();
    change(agent);
    model.setEditableAgent(std::move(agent));
}

// No margins of its own, so that nested parts line up with the form's edge; only the form itself
// sets an outer margin.
QVBoxLayout *column(QWidget *owner, int spacing = 6)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *buddyLabel(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Ties a check box to one bool of the record, named by a member pointer, in both directions.
QCheckBox *makeSwitch(AgentDetailViewModel &model, const QString &title, bool Kelvra::AgentDetail::*field,
                      QWidget *parent)
{
    auto *toggle = new SwitchRow(title, parent);
    const auto show = [&model, toggle, field] {
        // Without the blocker, a record adopted from the platform that flips the box would come
        // back through toggled as a user's edit and start the auto-save delay.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(model.editableAgent().*field);
    };
    show();
    // The toggle is the context object, so the connection ends with it and the captured pointer is
    // not used after it is gone.
    QObject::connect(&model, &AgentDetailViewModel::editableAgentChanged, toggle, show);
    QObject::connect(toggle, &QCheckBox::toggled, &model,
                     [&model, field](bool on) { editAgent(model, [&](Kelvra::AgentDetail &a) { a.*field = on; }); });
    return toggle;
}

} // namespace

AgentNameEditView::AgentNameEditView(AgentDetailViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_field(new RoundedTextField(QString(), this))
{
    m_field->setObjectName(QStringLiteral("agentNameField"));
    auto *layout = column(this);
    layout->addWidget(buddyLabel(QStringLiteral("Agent Name"), m_field, this));
    layout->addWidget(m_field);
    const auto show = [this, &model] { m_field->showText(model.editableAgent().agentName); };
    show();
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this, show);
    // The delayed save skips while the name differs from the saved one, so a name typed here also
    // holds back the delayed save of other fields until Save or Cancel.
    connect(m_field, &RoundedTextField::edited, this,
            [&model](const QString &text) { editAgent(model, [&](Kelvra::AgentDetail &a) { a.agentName = text; }); });
}

VoiceEditView::VoiceEditView(AgentDetailViewModel &model, Store &store, ImageLoader &images,
                             VoicePreviewPlayer &previews, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_store(store)
    , m_images(images)
    , m_previews(previews)
    , m_button(new QPushButton(this))
{
    m_button->setObjectName(QStringLiteral("voiceButton"));
    // A fixed width keeps the row still when a voice id of another length is chosen.
    m_button->setFixedWidth(150);
    m_button->setIcon(symbolIcon(QStringLiteral("chevron.up.chevron.down")));
    m_button->setIconSize(QSize(12, 12));
    // The symbol after the id, as in a menu button.
    m_button->setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buddyLabel(QStringLiteral("Voice"), m_button, this));
    layout->addWidget(m_button);
    layout->addStretch();
    const auto show = [this] {
        m_button->setText(m_model.editableAgent().voiceId);
        // With the name constant and the id as description, a screen reader can tell what the
        // button is for as well as its present value.
        m_button->setAccessibleName(QStringLiteral("Voice"));
        m_button->setAccessibleDescription(m_model.editableAgent().voiceId);
    };
    show();
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this, show);
    connect(m_button, &QPushButton::clicked, this, &VoiceEditView::openPicker);
}

VoicePicker *VoiceEditView::picker() const
{
    return m_picker;
}

void VoiceEditView::openPicker()
{
    // A click while a picker is still there opens no second one over it.
    if (m_picker)
        return;
    auto *picker = new VoicePicker(m_store.voices()->items(), m_store.voicesReadProblem(), m_images, m_previews,
                                   m_model.editableAgent().voiceId);
    m_picker = picker;
    // The picker follows the voice list; its Retry reads the key and every
    // list again, as the sidebar's does.
    const auto follow = [this, picker] { picker->showVoices(m_store.voices()->items(), m_store.voicesReadProblem()); };
    // The picker is the context of both connections: the store's lists can change after the
    // popover has closed, and follow holds a plain pointer to the picker. The read problem has its
    // own signal because it can change without the items being replaced.
    connect(m_store.voices(), &RecordListModelBase::itemsReplaced, picker, follow);
    connect(&m_store, &Store::voicesReadProblemChanged, picker, follow);
    connect(picker, &VoicePicker::retryRequested, this, [] { ApiKeyNotifier::instance().post(); });
    Popover *popover = Popover::open(m_button, picker, QSize(800, 600), QStringLiteral("Voices"));
    // A choice is applied as soon as it is made. Done only closes the popover, so closing it in
    // another way keeps the choice too.
    connect(picker, &VoicePicker::selectedVoiceIdChanged, this, [this](const QString &voiceId) {
        editAgent(m_model, [&](Kelvra::AgentDetail &a) { a.voiceId = voiceId; });
    });
    connect(picker, &VoicePicker::doneRequested, popover, &QWidget::close);
}

LanguageEditView::LanguageEditView(AgentDetailViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_picker(new QComboBox(this))
    , m_help(new QToolButton(this))
{
    m_picker->setObjectName(QStringLiteral("languagePicker"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_help->setObjectName(QStringLiteral("languageHelpButton"));
    m_help->setIcon(symbolIcon(QStringLiteral("info.circle")));
    makeSymbolButton(m_help);
    m_help->setAccessibleName(QStringLiteral("Help"));
    m_help->setToolTip(QStringLiteral("Help"));
    auto *title = new QHBoxLayout;
    title->setContentsMargins(0, 0, 0, 0);
    title->addWidget(buddyLabel(QStringLiteral("Language"), m_picker, this));
    title->addWidget(m_help);
    title->addStretch();
    auto *layout = column(this);
    layout->addLayout(title);
    layout->addWidget(m_picker, 0, Qt::AlignLeft);

    showLanguages();
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this, &LanguageEditView::showLanguages);
    // activated comes only from the user's choice, unlike currentIndexChanged, so showLanguages
    // can clear, refill and select without writing to the agent.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString code = m_picker->itemData(index).toString();
        editAgent(m_model, [&](Kelvra::AgentDetail &a) { a.language = code; });
    });
    connect(m_help, &QToolButton::clicked, this, [this] {
        // The button toggles: a click while the help is open closes it.
        if (m_helpPopover) {
            m_helpPopover->close();
            return;
        }
        auto *text = new QLabel(languageHelp);
        text->setObjectName(QStringLiteral("languageHelpText"));
        text->setWordWrap(true);
        text->setContentsMargins(12, 12, 12, 12);
        text->setFixedWidth(300);
        // Wrapped text has a height only for a given width, so the height is asked for at the
        // label's fixed 300. Text needing 180 there gives a popover of 302 by 182.
        m_helpPopover =
            Popover::open(m_help, text, QSize(302, text->heightForWidth(300) + 2), QStringLiteral("Language Help"));
    });
}

void LanguageEditView::showLanguages()
{
    const Kelvra::AgentDetail &agent = m_model.editableAgent();
    // This runs after every edit of any field, each typed character included, so the list is
    // rebuilt only for another voice. The count check covers the first run, when an agent with an
    // empty voice id would already match the empty remembered one.
    if (m_picker->count() == 0 || m_languagesOfVoice != agent.voiceId) {
        m_languagesOfVoice = agent.voiceId;
        m_picker->clear();
        for (const AgentLanguage &language : languagesForVoice(agent.voiceId))
            m_picker->addItem(language.title(), language.code);
    }
    // When the voice does not offer the agent's language, findData gives -1 and the box shows no
    // selection; the agent keeps its language until the user picks another.
    m_picker->setCurrentIndex(m_picker->findData(agent.language));
}

LlmPicker::LlmPicker(AgentDetailViewModel &model, Store &store, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_store(store)
    , m_picker(new QComboBox(this))
{
    m_picker->setObjectName(QStringLiteral("llmPicker"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buddyLabel(QStringLiteral("LLM"), m_picker, this));
    layout->addWidget(m_picker);
    layout->addStretch();
    showConfigurations();
    connect(store.llms(), &LlmListModel::itemsReplaced, this, &LlmPicker::showConfigurations);
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this, &LlmPicker::showSelection);
    // As with the languages, only the user's choice arrives here; refilling the list does not
    // change the agent's address.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString url = m_picker->itemData(index).toString();
        editAgent(m_model, [&](Kelvra::AgentDetail &a) { a.llmWebsocketUrl = url; });
    });
}

void LlmPicker::showConfigurations()
{
    m_picker->clear();
    for (const Kelvra::Llm &llm : m_store.llms()->items())
        m_picker->addItem(leadingUserPerceived(llm.displayName(), llmTitleLength), llm.llmWebsocketUrl);
    // Needed after each refill: clearing drops the selection, and adding to an empty combo box
    // selects the first entry, which need not be the agent's LLM.
    showSelection();
}

void LlmPicker::showSelection()
{
    const QString &url = m_model.editableAgent().llmWebsocketUrl;
    // An address found in no configuration, such as a custom one, gives -1 and an empty selection.
    // When two configurations share an address, this and the search below both take the first, so
    // the tooltip belongs to the entry shown.
    m_picker->setCurrentIndex(m_picker->findData(url));
    const QList<Kelvra::Llm> &llms = m_store.llms()->items();
    const auto chosen =
        std::find_if(llms.cbegin(), llms.cend(), [&](const Kelvra::Llm &llm) { return llm.llmWebsocketUrl == url; });
    // An empty text replaces the tooltip of the LLM chosen before, when the new one has no prompt
    // or is not in the list.
    setOutsideToolTip(m_picker, chosen == llms.cend() ? QString() : chosen->generalPrompt.value_or(QString()));
}

LLMWebsocketUrlEditView::LLMWebsocketUrlEditView(AgentDetailViewModel &model, Store &store, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_store(store)
    , m_switch(new SwitchRow(QStringLiteral("Use Custom LLM WS URL"), this))
    , m_field(new RoundedTextField(QStringLiteral("Custom LLM WS URL"), this))
    , m_picker(new LlmPicker(model, store, this))
{
    m_switch->setObjectName(QStringLiteral("customLlmSwitch"));
    m_field->setObjectName(QStringLiteral("customLlmField"));
    m_field->setAccessibleName(QStringLiteral("Custom LLM WS URL"));
    m_field->setFixedHeight(50);
    auto *layout = column(this);
    layout->addWidget(m_switch, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    layout->addWidget(m_field);
    layout->addWidget(m_picker);

    showChoice();
    connect(&model, &AgentDetailViewModel::useCustomLlmWebsocketUrlChanged, this, &LLMWebsocketUrlEditView::showChoice);
    // The field is kept up to date while hidden too, so it already holds the picked address when
    // the switch reveals it.
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this,
            [this] { m_field->showText(m_model.editableAgent().llmWebsocketUrl); });
    // The switch changes only which control is shown. The agent's address stays as it is until the
    // user types or picks another.
    connect(m_switch, &QCheckBox::toggled, &model, &AgentDetailViewModel::setUseCustomLlmWebsocketUrl);
    // Each change of the text is a changed LLM address, which the model saves at once instead of
    // after the delay; its queue keeps those saves one after another.
    connect(m_field, &RoundedTextField::edited, this, [this](const QString &text) {
        editAgent(m_model, [&](Kelvra::AgentDetail &a) { a.llmWebsocketUrl = text; });
    });
}

void LLMWebsocketUrlEditView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Detected when the view is shown and not on every edit; otherwise a typed address that
    // happens to match a configuration would hide the field under the user's hands. The user's own
    // setting of the switch lasts until the next show.
    m_model.detectCustomLlmWebsocketUrl(m_store.llms()->items());
}

void LLMWebsocketUrlEditView::showChoice()
{
    const bool custom = m_model.useCustomLlmWebsocketUrl();
    {
        // The model's setter emits without comparing, so an unblocked setChecked that flips the
        // switch would run showChoice again inside itself.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(custom);
    }
    m_field->showText(m_model.editableAgent().llmWebsocketUrl);
    m_field->setVisible(custom);
    m_picker->setVisible(!custom);
}

// Edits one double of the record, named by a member pointer. The maximum must be greater than the
// minimum, since showValue divides by their difference.
SliderEditView::SliderEditView(AgentDetailViewModel &model, const QString &title, double Kelvra::AgentDetail::*field,
                               double minimum, double maximum, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_title(title)
    , m_field(field)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_label(new QLabel(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
{
    m_slider->setRange(0, sliderSteps);
    // An arrow key moves a hundredth of the range and a page step a tenth: 0.02 and 0.2 for a
    // range of 0 to 2.
    m_slider->setSingleStep(sliderSteps / 100);
    m_slider->setPageStep(sliderSteps / 10);
    m_slider->setFixedWidth(300);
    m_slider->setAccessibleName(title);
    m_label->setBuddy(m_slider);
    auto *tortoise = new QLabel(this);
    tortoise->setPixmap(symbolPixmap(QStringLiteral("tortoise.fill"), QSize(18, 18), this));
    tortoise->setAccessibleName(QStringLiteral("Slower"));
    auto *hare = new QLabel(this);
    hare->setPixmap(symbolPixmap(QStringLiteral("hare.fill"), QSize(18, 18), this));
    hare->setAccessibleName(QStringLiteral("Faster"));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(tortoise);
    row->addWidget(m_slider);
    row->addWidget(hare);
    row->addStretch();
    auto *layout = column(this);
    layout->addWidget(m_label);
    layout->addLayout(row);

    showValue();
    connect(&model, &AgentDetailViewModel::editableAgentChanged, this, &SliderEditView::showValue);
    // valueChanged also fires for positions set by code, which is why showValue blocks it. While
    // dragging, each move restarts the auto-save delay, so the value is sent once the handle
    // rests.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        // Position 400 in the range 0.5 to 2 gives 0.5 + 1.5 * 400 / 1000 = 1.1. The
        // multiplication comes first and in doubles, so the division does not truncate.
        const double value = m_minimum + (m_maximum - m_minimum) * position / sliderSteps;
        editAgent(m_model, [&](Kelvra::AgentDetail &a) { a.*m_field = value; });
    });
}

void SliderEditView::showValue()
{
    const double value = m_model.editableAgent().*m_field;
    // The label shows the record's own value, not the slider's rounded one; at two decimals,
    // neighbouring positions may read the same.
    m_label->setText(m_title + QStringLiteral(": ") + QString::asprintf("%.2f", value));
    // A stored value need not lie on a slider position: 1.2345 in 0 to 2 lands on 617, which
    // stands for 1.234. Unblocked, merely showing it would write that back as an edit.
    const QSignalBlocker blocker(m_slider);
    // Rounded to the nearest position, because a value computed from a position may come back a
    // hair below it and truncation would move the handle down by one. A value outside the range
    // puts the handle at the end, while the label still shows it.
    m_slider->setValue(int(std::lround((value - m_minimum) / (m_maximum - m_minimum) * sliderSteps)));
}

EditableAgentDetailView::EditableAgentDetailView(AgentDetailViewModel &model, Store &store, ImageLoader &images,
                                                 VoicePreviewPlayer &previews, QWidget *parent)
    : QFrame(parent)
    , m_name(new AgentNameEditView(model, this))
    , m_voice(new VoiceEditView(model, store, images, previews, this))
    , m_language(new LanguageEditView(model, this))
    , m_backchannel(
          makeSwitch(model, QStringLiteral("Enable Backchannel"), &Kelvra::AgentDetail::enableBackchannel, this))
    , m_llm(new LLMWebsocketUrlEditView(model, store, this))
    , m_optOut(makeSwitch(model, QStringLiteral("Opt Out Sensitive Data Storage"),
                          &Kelvra::AgentDetail::optOutSensitiveDataStorage, this))
{
    setObjectName(QStringLiteral("agentForm"));
    m_backchannel->setObjectName(QStringLiteral("backchannelSwitch"));
    m_optOut->setObjectName(QStringLiteral("optOutSwitch"));
    m_sliders = {
        new SliderEditView(model, QStringLiteral("Voice Temperature"), &Kelvra::AgentDetail::voiceTemperature, 0, 2,
                           this),
        new SliderEditView(model, QStringLiteral("Voice Speed"), &Kelvra::AgentDetail::voiceSpeed, 0.5, 2, this),
        new SliderEditView(model, QStringLiteral("Responsiveness"), &Kelvra::AgentDetail::responsiveness, 0, 1, this),
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // These four go in first because the switches below are inserted by index among them; adding
    // or reordering a part here means adjusting those indexes.
    for (QWidget *part : std::initializer_list<QWidget *>{m_name, m_voice, m_language, m_llm})
        layout->addWidget(part);
    // Switches keep to the left, the rest of the row empty.
    layout->insertWidget(3, m_backchannel, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    // With the backchannel switch at 3 the LLM part has moved to 4, so 5 is the place right after
    // it; the sliders then follow.
    layout->insertWidget(5, m_optOut, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    for (SliderEditView *slider : std::as_const(m_sliders))
        layout->addWidget(slider);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    // The effect works on what the widget paints, so the shadow follows the rounded shape from
    // paintEvent. The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
}

// Finds a slider by the exact title given to its constructor, which is kept as the accessible
// name, so changing that name breaks this lookup. Null when none matches.
SliderEditView *EditableAgentDetailView::slider(const QString &title) const
{
    for (SliderEditView *slider : m_sliders) {
        if (slider->slider()->accessibleName() == title)
            return slider;
    }
    return nullptr;
}

void EditableAgentDetailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Read from the palette at each paint, so the card follows a change of colour scheme. QFrame's
    // own painting is not called, so no frame is drawn, and the corners outside the curve stay
    // unpainted.
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace Quillet
