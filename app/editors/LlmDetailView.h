#pragma once

#include "LlmEditRules.h"
#include "rest/LlmRecords.h"

#include <QWidget>

class QComboBox;
class QStackedWidget;

namespace Quillet {

class EditorToolbar;
class GeneralToolsSection;
class LlmViewModel;
class RoundedTextEditor;
class RoundedTextField;
class StateEditor;
class StatesSection;
class Store;

// The detail pane of one LLM configuration. It makes and owns its
// LlmViewModel from the record it is given, shows the editable copy (the
// WebSocket URL, the model, the prompts, the tools, the states and the
// starting state) with Cancel and Save while it differs from the saved one,
// asks before a state is deleted, and pushes a state's editor over the form
// with a way back.
class LlmDetailView : public QWidget {
    Q_OBJECT
public:
    LlmDetailView(const Kelvra::Llm &llm, Store &store, QWidget *parent = nullptr);

    LlmViewModel *viewModel() const { return m_model; }
    EditorToolbar *toolbar() const { return m_toolbar; }
    StatesSection *statesSection() const { return m_states; }
    // The state editor shown now, nullptr while the form is shown.
    StateEditor *stateEditor() const { return m_stateEditor; }
    void openStateEditor(LlmEditRules::StateSlot slot);
    void closeStateEditor();

private:
    void refresh();
    void confirmDeletion();

    LlmViewModel *m_model;
    QStackedWidget *m_pages;
    QWidget *m_form;
    EditorToolbar *m_toolbar;
    RoundedTextField *m_url;
    QComboBox *m_modelPicker;
    RoundedTextEditor *m_generalPrompt;
    RoundedTextEditor *m_beginMessage;
    GeneralToolsSection *m_tools;
    StatesSection *m_states;
    QComboBox *m_startingState;
    StateEditor *m_stateEditor = nullptr;
};

} // namespace Quillet
