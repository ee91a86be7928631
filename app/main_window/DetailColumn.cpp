#include "DetailColumn.h"

#include "UnsavedChangesPrompt.h"
#include "calls/CallDetailView.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "common/Logging.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/AgentDetailView.h"
#include "editors/AgentDetailViewModel.h"
#include "editors/LlmDetailView.h"
#include "editors/LlmViewModel.h"

#include <QLabel>

namespace Quillet {

using Kelvra::printLine;

namespace {

QString placeholderText(SegmentIndex segment)
{
    switch (segment) {
    case SegmentIndex::agent: return QStringLiteral("Select an agent from the sidebar");
    case SegmentIndex::llm: return QStringLiteral("Select a LLM from the sidebar");
    case SegmentIndex::call: return QStringLiteral("Select a call from the sidebar");
    }
    return {};
}

} // namespace

DetailColumn::DetailColumn(Store &store, CallViewModel &calls, ImageLoader &images, VoicePreviewPlayer &previews,
                           UnsavedChangesPrompt &prompt, QWidget *parent)
    : QStackedWidget(parent)
    , m_store(store)
    , m_calls(calls)
    , m_images(images)
    , m_previews(previews)
    , m_prompt(prompt)
    , m_placeholder(new QLabel(this))
{
    setObjectName(QStringLiteral("detailColumn"));
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    addWidget(m_placeholder);

    for (auto signal : {&Store::selectedIndexChanged, &Store::agentSelectionChanged, &Store::llmSelectionChanged,
                        &Store::callSelectionChanged})
        connect(&store, signal, this, &DetailColumn::refresh);
    connect(&store, &Store::agentDetailRead, this, &DetailColumn::refresh);
    connect(&calls, &CallViewModel::isCallingChanged, this, &DetailColumn::refresh);
    connect(&calls, &CallViewModel::agentIdChanged, this, &DetailColumn::refresh);
    refresh();
}

DetailColumn::Content DetailColumn::wanted() const
{
    using Kind = Content::Kind;
    const SegmentIndex segment = m_store.selectedIndex();
    // Qualified: QFrame, a base of this class, has an enumerator Panel.
    const std::optional<Quillet::Panel> &selection = m_store.selection(segment);
    if (!selection)
        return {Kind::placeholder, segment, {}};
    const auto inTheCall = [this](const QString &agentId) {
        return m_calls.isCalling() && m_calls.agentId() == agentId;
    };
    if (const Kelvra::AgentDetail *agent = selection->agentDetail()) {
        if (inTheCall(agent->agentId))
            return {Kind::callScreen, segment, agent->agentId};
        if (!m_store.hasAgentDetail(agent->agentId))
            return {Kind::agentUnread, segment, agent->agentId, m_store.agentDetailProblem(agent->agentId)};
        return {Kind::agent, segment, agent->agentId};
    }
    if (const Kelvra::CallDetails *call = selection->callDetails()) {
        if (inTheCall(call->agentId))
            return {Kind::callScreen, segment, call->agentId};
        return {Kind::callDetails, segment, call->callId};
    }
    if (const Kelvra::Llm *llm = selection->llmRecord())
        return {Kind::llm, segment, llm->llmId};
    return {Kind::callScreen, segment, *selection->activeCallAgentId()};
}

void DetailColumn::refresh()
{
    const Content content = wanted();
    if (m_shown == content)
        return;
    m_shown = content;
    printLine(QStringLiteral("DetailView init"));
    m_prompt.setSession(nullptr, nullptr);
    QWidget *screen = build(content);
    if (m_screen) {
        removeWidget(m_screen);
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    if (screen) {
        m_screen = screen;
        addWidget(screen);
        setCurrentWidget(screen);
    } else {
        setCurrentWidget(m_placeholder);
    }
}

QWidget *DetailColumn::build(const Content &content)
{
    using Kind = Content::Kind;
    const std::optional<Quillet::Panel> &selection = m_store.selection(content.segment);
    switch (content.kind) {
    case Kind::placeholder: m_placeholder->setText(placeholderText(content.segment)); return nullptr;
    case Kind::agentUnread:
        // The editor waits for the agent's detail; F5 tries a failed read again.
        if (content.note.isEmpty())
            m_store.requestAgentDetail(content.id);
        m_placeholder->setText(content.note.isEmpty()
                                   ? QStringLiteral("Reading the agent\u2026")
                                   : QStringLiteral("The agent could not be read: %1\nPress F5 to try again.")
                                         .arg(boundedForDisplay(content.note, 300)));
        return nullptr;
    case Kind::agent: {
        printLine(QStringLiteral("AgentDetailView init"));
        auto *editor = new AgentDetailView(*selection->agentDetail(), m_store, m_calls, m_images, m_previews, this);
        m_prompt.setSession(&editor->viewModel(), editor);
        return editor;
    }
    case Kind::callScreen: return new CallView(m_store, m_calls, m_images, content.id, this);
    case Kind::callDetails: return new CallDetailView(m_store, m_calls, *selection->callDetails(), this);
    case Kind::llm: {
        printLine(QStringLiteral("LlmDetailView init"));
        auto *editor = new LlmDetailView(*selection->llmRecord(), m_store, this);
        m_prompt.setSession(editor->viewModel(), editor);
        return editor;
    }
    }
    return nullptr;
}

} // namespace Quillet
