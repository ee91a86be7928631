/*
 * Builds the editing pane of one LLM configuration as a stack of two kinds of page: the form, and
 * a state editor laid over it on request. Both work on the same view model. The controls send user
 * changes to that model, and its editableLlmChanged signal leads to refresh, which writes the
 * editable copy back into the controls. Requests to delete a state also come from the model, and
 * its stored action runs only after the user confirms.
 */
#include "LlmDetailView.h"

#include "GeneralToolsSection.h"
#include "LlmEditorParts.h"
#include "LlmViewModel.h"
#include "StateEditor.h"
#include "StatesSection.h"
#include "widgets/Dialogs.h"
#include "widgets/EditorToolbar.h"
#include "widgets/RoundedTextEditor.h"
#include "widgets/RoundedTextField.h"
#include "widgets/TextEditing.h"

#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Quillet {

using namespace LlmEditorParts;

namespace {

// Sole entry of the starting state picker while there are no states. It is display text and is not
// handed to the model as a state name.
const QString noStatesText = QStringLiteral("No States Available");

} // namespace

// The initialisers rely on the order of the members in the header: the model has to exist before
// the tools and states sections take a reference to it, and the form before the toolbar that is
// placed in it.
LlmDetailView::LlmDetailView(const Kelvra::Llm &llm, Store &store, QWidget *parent)
    : QWidget(parent)
    , m_model(new LlmViewModel(llm, store, this))
    , m_pages(new QStackedWidget(this))
    , m_form(new QWidget(m_pages))
    , m_toolbar(new EditorToolbar(m_form, m_form))
    , m_url(new RoundedTextField(QString(), this))
    , m_modelPicker(new QComboBox(this))
    , m_generalPrompt(new RoundedTextEditor(this))
    , m_beginMessage(new RoundedTextEditor(this))
    , m_tools(new GeneralToolsSection(*m_model, this))
    , m_states(new StatesSection(*m_model, this))
    , m_startingState(new QComboBox(this))
{
    setObjectName(QStringLiteral("llmDetailView"));
    m_url->setObjectName(QStringLiteral("llmUrlField"));
    m_url->setReadOnly(true);
    m_url->setFixedHeight(50);
    m_modelPicker->setObjectName(QStringLiteral("modelPicker"));
    m_modelPicker->addItems(LlmViewModel::models());
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_generalPrompt->setObjectName(QStringLiteral("generalPromptField"));
    m_beginMessage->setObjectName(QStringLiteral("beginMessageField"));
    for (auto [editor, height] : {std::pair{m_generalPrompt, 80}, std::pair{m_beginMessage, 40}}) {
        editor->setFixedHeight(height);
        // A fixed height that does not claim the form's spare room.
        editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_startingState->setObjectName(QStringLiteral("startingStatePicker"));
    m_startingState->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto *content = new QWidget(m_form);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(20, 12, 20, 20);
    form->setSpacing(14);
    form->addLayout(labelled(QStringLiteral("LLM WS URL"), m_url, content));
    auto *modelGroup = labelled(QStringLiteral("Model"), m_modelPicker, content);
    // Aligned left, the picker keeps its own width instead of stretching across the form.
    modelGroup->setAlignment(m_modelPicker, Qt::AlignLeft);
    form->addLayout(modelGroup);
    form->addLayout(labelled(QStringLiteral("General Prompt"), m_generalPrompt, content));
    form->addLayout(labelled(QStringLiteral("Begin Message"), m_beginMessage, content));
    form->addWidget(m_tools);
    form->addWidget(m_states);
    auto *startingGroup = labelled(QStringLiteral("Starting State"), m_startingState, content);
    startingGroup->setAlignment(m_startingState, Qt::AlignLeft);
    form->addLayout(startingGroup);
    // Takes up spare height, so the groups stay together at the top of a tall window.
    form->addStretch();
    auto *scroll = new QScrollArea(m_form);
    // Tab goes to the controls inside, which it scrolls into view, not to
    // the area itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName(QStringLiteral("llmFormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(m_toolbar);
    // The toolbar sits outside the scroll area and so stays visible while the form scrolls; the
    // stretch of 1 gives the remaining height to the form.
    formLayout->addWidget(scroll, 1);
    m_pages->addWidget(m_form);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    connect(m_model, &LlmViewModel::savingChanged, this, [this] { m_toolbar->setSaving(m_model->isSaving()); });
    connect(m_toolbar, &EditorToolbar::cancelRequested, m_model, &LlmViewModel::discardChanges);
    connect(m_toolbar, &EditorToolbar::saveRequested, m_model, [this] { m_model->saveChanges(); });
    // activated reports user choices only, so the selection that refresh sets does not return to
    // the model as a change.
    connect(m_modelPicker, &QComboBox::activated, this,
            [this](int index) { m_model->changeModel(m_modelPicker->itemText(index)); });
    connect(m_generalPrompt, &RoundedTextEditor::edited, m_model, &LlmViewModel::setGeneralPrompt);
    connect(m_beginMessage, &RoundedTextEditor::edited, m_model, &LlmViewModel::setBeginMessage);
    connect(m_startingState, &QComboBox::activated, this, [this](int index) {
        const QString name = m_startingState->itemText(index);
        // Decided from the record and not from the entry's text, so a real state called "No States
        // Available" can still be chosen. Without states, picking the placeholder clears the
        // starting state.
        const bool hasStates = !m_model->editableLlm().states.value_or(QList<Kelvra::LlmState>()).isEmpty();
        m_model->setStartingState(hasStates ? std::optional<QString>(name) : std::nullopt);
    });
    connect(m_states, &StatesSection::stateEditorRequested, this, &LlmDetailView::openStateEditor);
    connect(m_model, &LlmViewModel::editableLlmChanged, this, &LlmDetailView::refresh);
    connect(m_model, &LlmViewModel::endTextEditingRequested, this, &endTextEditing);
    // Presented on the next turn, like a sheet after the change that asked
    // for it, once the message and the action are in place.
    connect(m_model, &LlmViewModel::showingConfirmationDialogChanged, this, &LlmDetailView::confirmDeletion,
            Qt::QueuedConnection);
    // The connections above only report later changes, so the first fill is done by hand.
    refresh();
}

// Runs after every change of the editable copy, including those typed here, so it must not disturb
// a control the user is working in.
void LlmDetailView::refresh()
{
    const Kelvra::Llm &llm = m_model->editableLlm();
    m_toolbar->setDirty(m_model->hasChanges());
    // Setting the text leaves the cursor at the end, which would show the tail of a long address;
    // moving it to 0 shows the beginning.
    if (m_url->text() != llm.llmWebsocketUrl) {
        m_url->setText(llm.llmWebsocketUrl);
        m_url->setCursorPosition(0);
    }
    // A model outside the offered list has index -1 and shows as no selection, while the record
    // keeps its value.
    showChoices(m_modelPicker, LlmViewModel::models(), int(LlmViewModel::models().indexOf(llm.model)));
    m_generalPrompt->showText(llm.generalPrompt.value_or(QString()));
    m_beginMessage->showText(llm.beginMessage.value_or(QString()));

    QStringList names;
    for (const Kelvra::LlmState &state : llm.states.value_or(QList<Kelvra::LlmState>()))
        names.append(state.name);
    // With states "a" and "b", a starting state of "b" selects index 1, and an absent or unknown
    // one gives -1. With no states, the placeholder is selected only if no starting state is set;
    // a leftover name shows as unselected, and picking the placeholder then clears it.
    if (names.isEmpty())
        showChoices(m_startingState, {noStatesText}, llm.startingState ? -1 : 0);
    else
        showChoices(m_startingState, names, llm.startingState ? int(names.indexOf(*llm.startingState)) : -1);
}

void LlmDetailView::confirmDeletion()
{
    // The signal reports a change in either direction and arrives queued, so the flag is read
    // afresh and a lowered one opens no dialog.
    if (!m_model->showingConfirmationDialog())
        return;
    // The answer may come after this view, and the model it owns, are gone; the guarded pointer
    // turns null then.
    QPointer<LlmViewModel> model(m_model);
    Dialogs::confirm(this, QStringLiteral("Confirm Deletion"), m_model->confirmationDialogMessage(),
                     QStringLiteral("Delete"), [model](Dialogs::Answer answer) {
                         if (!model)
                             return;
                         // Only the destructive answer runs the action, but every answer lowers
                         // the flag, and it does so after the action has run.
                         if (answer == Dialogs::Answer::destructive)
                             model->confirmationAction()();
                         model->setShowingConfirmationDialog(false);
                     });
}

void LlmDetailView::openStateEditor(LlmEditRules::StateSlot slot)
{
    // Closing first keeps at most one state editor in the stack. It may put the focus on a row of
    // the form, which the name field takes over below.
    closeStateEditor();
    m_stateEditor = new StateEditor(*m_model, slot, m_pages);
    m_pages->addWidget(m_stateEditor);
    m_pages->setCurrentWidget(m_stateEditor);
    m_stateEditor->nameField()->setFocus(Qt::OtherFocusReason);
    // The close request is queued, so the editor is not taken down in the middle of its own
    // signal. By the time it arrives another editor may be open; the guarded copy makes sure that
    // a late request closes only the editor that sent it.
    QPointer<StateEditor> editor(m_stateEditor);
    connect(
        m_stateEditor, &StateEditor::closeRequested, this,
        [this, editor] {
            if (editor && editor == m_stateEditor)
                closeStateEditor();
        },
        Qt::QueuedConnection);
}

void LlmDetailView::closeStateEditor()
{
    if (!m_stateEditor)
        return;
    // Read now because the pointer is cleared before the slot is needed.
    const LlmEditRules::StateSlot slot = m_stateEditor->slot();
    m_pages->setCurrentWidget(m_form);
    // removeWidget only takes the page out of the stack and does not delete it, hence the
    // deleteLater.
    m_pages->removeWidget(m_stateEditor);
    m_stateEditor->deleteLater();
    m_stateEditor = nullptr;
    // Tests whether a position is present, not its value, so position 0 gets the focus back too; a
    // slot for a new state has no row to return to.
    if (slot.position)
        m_states->focusState(*slot.position);
}

} // namespace Quillet
