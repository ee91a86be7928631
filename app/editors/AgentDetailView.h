#pragma once

#include "rest/AgentRecords.h"

#include <QWidget>

namespace Quillet {

class AgentDetailViewModel;
class CallButtonRow;
class CallViewModel;
class EditableAgentDetailView;
class EditorToolbar;
class ImageLoader;
class VoicePreviewPlayer;
class Store;

// The selected agent's pane: "Cancel" and "Save" while there are unsaved
// edits, the form, and the call button while no other agent is in a call.
// It owns its view model, so choosing another agent starts afresh, and it
// shows the model's "Error" alert.
class AgentDetailView : public QWidget {
    Q_OBJECT
public:
    AgentDetailView(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls, ImageLoader &images,
                    VoicePreviewPlayer &previews, QWidget *parent = nullptr);

    AgentDetailViewModel &viewModel() const { return *m_model; }
    EditorToolbar *toolbar() const { return m_toolbar; }
    EditableAgentDetailView *form() const { return m_form; }
    CallButtonRow *callButtonRow() const { return m_callButtons; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showAlertWhenAsked();
    void placeCallButtons();
    void fadeIn();

    AgentDetailViewModel *m_model;
    CallViewModel &m_calls;
    EditorToolbar *m_toolbar;
    EditableAgentDetailView *m_form;
    CallButtonRow *m_callButtons;
    bool m_alertOpen = false;
    bool m_fadedIn = false;
};

} // namespace Quillet
