/*
 * Builds the pane for one agent and keeps its parts in step with the view model. The toolbar's
 * requests go to the model, and the model's signals come back as the toolbar's dirty and saving
 * state, the end of text editing, and the error alert. The call buttons instead follow the shared
 * call model. The pane fades in the first time it is shown.
 */
#include "AgentDetailView.h"

#include "AgentDetailViewModel.h"
#include "AgentForm.h"
#include "calls/CallButton.h"
#include "calls/CallViewModel.h"
#include "widgets/Dialogs.h"
#include "widgets/EditorToolbar.h"
#include "widgets/TextEditing.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Quillet {

namespace {

constexpr int fadeMs = 200;

} // namespace

// The form and the call buttons get no parent here; the column layout gives them to the scrolled
// content. The form uses the model, which the member order in the class creates first.
AgentDetailView::AgentDetailView(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls,
                                 ImageLoader &images, VoicePreviewPlayer &previews, QWidget *parent)
    : QWidget(parent)
    , m_model(new AgentDetailViewModel(agent, store, this))
    , m_calls(calls)
    , m_toolbar(new EditorToolbar(this, this))
    , m_form(new EditableAgentDetailView(*m_model, store, images, previews))
    , m_callButtons(new CallButtonRow(store, calls, agent.agentId))
{
    setObjectName(QStringLiteral("agentDetailView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(5, 10, 5, 50);
    column->setSpacing(20);
    column->addWidget(m_form);
    column->addWidget(m_callButtons);
    column->addStretch();
    auto *scroll = new QScrollArea(this);
    // Tab goes to the controls inside, which it scrolls into view, not to
    // the area itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    content->setBackgroundRole(QPalette::Window);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(scroll, 1);

    const auto showDirty = [this] { m_toolbar->setDirty(m_model->hasChanges()); };
    // Both signals are needed: when the model adopts a record it announces the edited copy before
    // it replaces the saved one, so only the second signal sees the final difference.
    connect(m_model, &AgentDetailViewModel::editableAgentChanged, this, showDirty);
    connect(m_model, &AgentDetailViewModel::agentChanged, this, showDirty);
    connect(m_model, &AgentDetailViewModel::savingChanged, this, [this] { m_toolbar->setSaving(m_model->isSaving()); });
    connect(m_toolbar, &EditorToolbar::cancelRequested, m_model, &AgentDetailViewModel::discardChanges);
    connect(m_toolbar, &EditorToolbar::saveRequested, m_model, [this] { m_model->saveChanges(); });
    connect(m_model, &AgentDetailViewModel::textEditingShouldEnd, this, &endTextEditing);
    connect(m_model, &AgentDetailViewModel::showingAlertChanged, this, &AgentDetailView::showAlertWhenAsked);
    connect(&calls, &CallViewModel::isCallingChanged, this, &AgentDetailView::placeCallButtons);
    connect(&calls, &CallViewModel::agentIdChanged, this, &AgentDetailView::placeCallButtons);
    // The signals tell of later changes only, so a call already running is taken into account
    // here.
    placeCallButtons();
}

void AgentDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the pane is hidden and shown, but the fade runs once.
    if (!m_fadedIn) {
        m_fadedIn = true;
        fadeIn();
    }
}

void AgentDetailView::fadeIn()
{
    auto *effect = new QGraphicsOpacityEffect(this);
    // Transparent before the first paint, so the pane does not flash at full opacity. The widget
    // owns the effect, and setting a null one deletes it.
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(fadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect draws the pane into a buffer; once opaque it only costs.
    connect(animation, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AgentDetailView::showAlertWhenAsked()
{
    // The signal also fires when the alert is dismissed, which the first test ignores. The second
    // keeps another failure from stacking a dialog on the open one.
    if (!m_model->showingAlert() || m_alertOpen)
        return;
    m_alertOpen = true;
    Dialogs::alert(
        this, QStringLiteral("Error"), m_model->alertMessage(),
        [self = QPointer(this)] {
            // The pane can be gone by the time the alert is closed.
            if (!self)
                return;
            self->m_alertOpen = false;
            // This emits the signal again and so re-enters the method, which returns at once
            // because the model no longer shows an alert.
            self->m_model->setShowingAlert(false);
        },
        m_model->alertDetails());
}

// Present unless a call runs with another agent.
void AgentDetailView::placeCallButtons()
{
    // With no call running the buttons show; during a call with agent A they show in A's pane and
    // hide in B's.
    m_callButtons->setVisible(!m_calls.isCalling() || m_calls.agentId() == m_model->agentId());
}

} // namespace Quillet
