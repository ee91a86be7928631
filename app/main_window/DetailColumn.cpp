/*
 * Keeps one detail screen in step with the Store's selection and the running call. The watched
 * signals all lead to refresh(), which takes from wanted() a small description of what should show
 * and, when it differs from the last one, has build() make the screen. The placeholder and the
 * welcome page are made once and reused, while editors and call screens come and go with the
 * description. As that holds a record's id and not its contents, a change inside the same record
 * leaves the open editor in place.
 */
#include "DetailColumn.h"

#include "UnsavedChangesPrompt.h"
#include "calls/CallDetailView.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "common/Logging.h"
#include "core/KeyPresence.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/AgentDetailView.h"
#include "editors/AgentDetailViewModel.h"
#include "editors/LlmDetailView.h"
#include "editors/LlmViewModel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn when a new segment is left out.
    return {};
}

} // namespace

DetailColumn::DetailColumn(Store &store, CallViewModel &calls, ImageLoader &images, VoicePreviewPlayer &previews,
                           KeyPresence &keyPresence, UnsavedChangesPrompt &prompt, QWidget *parent)
    : QStackedWidget(parent)
    , m_store(store)
    , m_calls(calls)
    , m_images(images)
    , m_previews(previews)
    , m_keyPresence(keyPresence)
    , m_prompt(prompt)
    , m_placeholder(new QLabel(this))
    , m_welcome(makeWelcome())
{
    setObjectName(QStringLiteral("detailColumn"));
    // A width of its own: left to the screen it shows, choosing a record
    // (a past call's header, say) would widen the window, and the window
    // could not be narrowed again while it shows.
    setMinimumWidth(minimumDetailWidth);
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    // The label also shows the text of a failed read, which must appear as it is and not be taken
    // for markup.
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    addWidget(m_placeholder);
    addWidget(m_welcome);
    connect(&keyPresence, &KeyPresence::isMissingChanged, this, &DetailColumn::refresh);

    for (auto signal : {&Store::selectedIndexChanged, &Store::agentSelectionChanged, &Store::llmSelectionChanged,
                        &Store::callSelectionChanged})
        connect(&store, signal, this, &DetailColumn::refresh);
    // Moves an unread agent on: wanted() asks hasAgentDetail() again and can now choose the
    // editor.
    connect(&store, &Store::agentDetailRead, this, &DetailColumn::refresh);
    connect(&calls, &CallViewModel::isCallingChanged, this, &DetailColumn::refresh);
    // The call test in wanted() needs both isCalling() and agentId(), so a change of either is
    // watched.
    connect(&calls, &CallViewModel::agentIdChanged, this, &DetailColumn::refresh);
    // m_shown is still empty, so this first call cannot match it and always chooses a page.
    refresh();
}

QWidget *DetailColumn::makeWelcome()
{
    auto *welcome = new QWidget(this);
    welcome->setObjectName(QStringLiteral("welcome"));
    auto *title = new QLabel(QStringLiteral("Welcome to Quillet"), welcome);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *text = new QLabel(QStringLiteral("Add your Kelvra API key in Settings to see and edit your agents, "
                                           "LLM configurations and calls."),
                            welcome);
    text->setObjectName(QStringLiteral("welcomeText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto *open = new QPushButton(QStringLiteral("Open Settings"), welcome);
    open->setObjectName(QStringLiteral("openSettingsButton"));
    connect(open, &QPushButton::clicked, this, &DetailColumn::settingsRequested);
    auto *layout = new QVBoxLayout(welcome);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(text);
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->setSpacing(16);
    layout->setContentsMargins(60, 0, 60, 0);
    return welcome;
}

DetailColumn::Content DetailColumn::wanted() const
{
    using Kind = Content::Kind;
    const SegmentIndex segment = m_store.selectedIndex();
    // Qualified: QFrame, a base of this class, has an enumerator Panel.
    const std::optional<Quillet::Panel> &selection = m_store.selection(segment);
    if (!selection)
        return {m_keyPresence.isMissing() ? Kind::welcome : Kind::placeholder, segment, {}};
    const auto inTheCall = [this](const QString &agentId) {
        return m_calls.isCalling() && m_calls.agentId() == agentId;
    };
    if (const Kelvra::AgentDetail *agent = selection->agentDetail()) {
        // Tested before the detail, so an agent in a call shows the call even while its detail is
        // unread.
        if (inTheCall(agent->agentId))
            return {Kind::callScreen, segment, agent->agentId};
        // The problem text takes part in the comparison: a note that goes from empty to "timed
        // out" makes a different Content, so the placeholder's text is set again.
        if (!m_store.hasAgentDetail(agent->agentId))
            return {Kind::agentUnread, segment, agent->agentId, m_store.agentDetailProblem(agent->agentId)};
        return {Kind::agent, segment, agent->agentId};
    }
    if (const Kelvra::CallDetails *call = selection->callDetails()) {
        // The id is now the agent's and not the call's. With agent a1 in a call, its past calls c1
        // and c2 both give {callScreen, call, a1}, so moving between them keeps the same CallView.
        if (inTheCall(call->agentId))
            return {Kind::callScreen, segment, call->agentId};
        return {Kind::callDetails, segment, call->callId};
    }
    if (const Kelvra::Llm *llm = selection->llmRecord())
        return {Kind::llm, segment, llm->llmId};
    // What is left must be the active call's panel: the dereference needs activeCallAgentId() to
    // hold a value, so a new kind of panel needs its own branch above.
    return {Kind::callScreen, segment, *selection->activeCallAgentId()};
}

void DetailColumn::refresh()
{
    const Content content = wanted();
    if (m_shown == content)
        return;
    // Recorded before build(), so a refresh() set off during the building returns at once if
    // nothing else has changed.
    m_shown = content;
    printLine(QStringLiteral("DetailView init"));
    // Lets go of the old editor before it is deleted. Only the two editor cases in build() set a
    // new session, so the other screens leave the prompt with none.
    m_prompt.setSession(nullptr, nullptr);
    QWidget *screen = build(content);
    if (m_screen) {
        removeWidget(m_screen);
        // Deferred, because the signal that led here may have come from a control inside this
        // screen. It is destroyed once control is back in the event loop.
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    if (screen) {
        m_screen = screen;
        addWidget(screen);
        setCurrentWidget(screen);
    } else {
        // An unread agent also ends here, on the label whose text build() has just set.
        setCurrentWidget(content.kind == Content::Kind::welcome ? m_welcome : m_placeholder);
    }
}

QWidget *DetailColumn::build(const Content &content)
{
    using Kind = Content::Kind;
    // The dereferences below rely on wanted() having just found the matching record in this same
    // selection, so build() must directly follow it, as in refresh().
    const std::optional<Quillet::Panel> &selection = m_store.selection(content.segment);
    switch (content.kind) {
    case Kind::welcome: return nullptr;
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
