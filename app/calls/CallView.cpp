/*
 * Builds the screen of a live call and binds it to the call's view model. Most parts follow one
 * pattern: a lambda copies a value from the model into a widget, runs once for the present state,
 * and is connected to the signal that announces a change. User actions go the other way, to the
 * model's slots or through pressCallButton. The developer's tools and the transcript share a
 * splitter whose division fitTools sets whenever the tools open or close. The store and the view
 * model are held by reference and must outlive the view.
 */
#include "CallView.h"

#include "AgentImage.h"
#include "CallActions.h"
#include "CallButton.h"
#include "CallEventInspector.h"
#include "CallViewModel.h"
#include "TranscriptView.h"
#include "core/SessionMemory.h"
#include "core/Store.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"
#include "widgets/OutsideLineLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace Quillet {

namespace {

// Both the saving of the tools' height and its reading back use this key; they must agree or the
// height is not found again.
const QString toolsExtentName = QStringLiteral("Call Screen/tools");

} // namespace

QColor callScreenBackground(const QWidget *widget)
{
    return isDarkAppearance(widget) ? QColor(30, 30, 30) : QColor(Qt::white);
}

CallView::CallView(Store &store, CallViewModel &calls, ImageLoader &images, QString agentId, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_agentId(std::move(agentId))
    , m_image(new AgentImage(store, images, this))
    , m_title(new OutsideLineLabel(this))
    , m_latencySummary(new QLabel(this))
    , m_status(new QLabel(this))
    , m_deviceNote(new QLabel(this))
    , m_microphoneMeter(new QProgressBar(this))
    , m_agentMeter(new QProgressBar(this))
    , m_muteButton(new QPushButton(this))
    , m_detailsButton(new QPushButton(tr("Connection Details"), this))
    , m_details(new QLabel(this))
    , m_inspector(new CallEventInspector(*calls.events(), this))
    , m_tools(new QWidget(this))
    , m_toolsPane(new QScrollArea(this))
    , m_split(new QSplitter(Qt::Vertical, this))
    , m_transcript(new TranscriptView(*calls.entries(), this))
    , m_button(new CallButton(this))
{
    setObjectName(QStringLiteral("callView"));
    m_title->setObjectName(QStringLiteral("agentNameTitle"));
    m_title->setFont(titleFont());
    m_title->setAlignment(Qt::AlignCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 40);
    column->setSpacing(0);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addWidget(m_status);
    column->addWidget(m_deviceNote);
    column->addWidget(m_latencySummary);
    auto *meters = new QHBoxLayout;
    meters->setContentsMargins(16, 8, 16, 0);
    // The column has no spacing of its own; a label must not touch its meter.
    meters->setSpacing(8);
    m_microphoneMeter->setObjectName(QStringLiteral("microphoneMeter"));
    m_agentMeter->setObjectName(QStringLiteral("agentMeter"));
    for (auto [meter, name] :
         {std::pair{m_microphoneMeter, tr("Microphone level")}, std::pair{m_agentMeter, tr("Agent level")}}) {
        auto *label = new QLabel(name, this);
        label->setBuddy(meter);
        // The handlers below multiply a level between 0 and 1 by 100 to fit this range, so 0.5
        // fills half the bar.
        meter->setRange(0, 100);
        meter->setTextVisible(false);
        meter->setMaximumHeight(8);
        meter->setAccessibleName(name);
        meters->addWidget(label);
        meters->addWidget(meter, 1);
        meters->addSpacing(8);
    }
    meters->addWidget(m_muteButton);
    meters->addWidget(m_detailsButton);
    column->addLayout(meters);
    // The developer's tools over the transcript, the divider between them
    // the user's: open at the default size, both left the transcript 70 px.
    auto *toolsLayout = new QVBoxLayout(m_tools);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    toolsLayout->setSpacing(0);
    toolsLayout->addWidget(m_details);
    toolsLayout->addWidget(m_inspector, 1);
    toolsLayout->addSpacing(20);
    // The tools scroll rather than hold the divider at their own height:
    // open, they ask for over 300 px.
    m_toolsPane->setObjectName(QStringLiteral("callTools"));
    m_toolsPane->setWidget(m_tools);
    m_toolsPane->setWidgetResizable(true);
    m_toolsPane->setFrameShape(QFrame::NoFrame);
    m_toolsPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_toolsPane->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns background filling on for the widget it takes, so this has to
    // come after it. With both fills off, the background drawn in paintEvent shows through the
    // tools.
    m_tools->setAutoFillBackground(false);
    m_split->setObjectName(QStringLiteral("callSplit"));
    // Neither pane can be dragged shut, so the transcript stays in sight while the tools are open.
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(m_toolsPane);
    m_split->addWidget(m_transcript);
    // When the window grows or shrinks, the transcript takes the difference and the tools keep
    // their height.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    column->addWidget(m_split, 1);
    column->addWidget(m_button, 0, Qt::AlignHCenter);

    // The picture follows the model's agent id, which is cleared when the call ends, while the
    // title follows the agent this view was made for.
    m_image->setAgentId(calls.agentId());
    connect(&calls, &CallViewModel::agentIdChanged, m_image, [this, &calls] { m_image->setAgentId(calls.agentId()); });
    showAgentName();
    connect(m_store.agents(), &RecordListModelBase::itemsReplaced, this, &CallView::showAgentName);

    m_latencySummary->setObjectName(QStringLiteral("latencySummary"));
    m_latencySummary->setAlignment(Qt::AlignCenter);
    m_latencySummary->setTextFormat(Qt::PlainText);
    // An empty summary hides its label, so it takes no room in the column before there is
    // something to show.
    const auto showSummary = [this, &calls] {
        m_latencySummary->setText(calls.latencySummaryText());
        m_latencySummary->setVisible(!calls.latencySummaryText().isEmpty());
    };
    showSummary();
    connect(&calls, &CallViewModel::turnLatenciesChanged, m_latencySummary, showSummary);

    m_status->setObjectName(QStringLiteral("callStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setTextFormat(Qt::PlainText);
    const auto showStatus = [this, &calls] {
        QStringList parts{calls.elapsedText(), calls.connectionText(), calls.agentStateText()};
        // Empty parts go before joining, so no separator stands alone: with no agent state the
        // line reads like "0:05 · Connected".
        parts.removeAll(QString());
        m_status->setText(parts.join(QStringLiteral(" · ")));
    };
    showStatus();
    for (auto changed : {&CallViewModel::elapsedTextChanged, &CallViewModel::connectionTextChanged,
                         &CallViewModel::agentStateTextChanged})
        connect(&calls, changed, m_status, showStatus);
    m_deviceNote->setObjectName(QStringLiteral("deviceNote"));
    m_deviceNote->setAlignment(Qt::AlignCenter);
    m_deviceNote->setTextFormat(Qt::PlainText);
    m_deviceNote->setWordWrap(true);
    const auto showDeviceNote = [this, &calls] {
        m_deviceNote->setText(calls.deviceNote());
        m_deviceNote->setVisible(!calls.deviceNote().isEmpty());
    };
    showDeviceNote();
    connect(&calls, &CallViewModel::deviceNoteChanged, m_deviceNote, showDeviceNote);
    connect(&calls, &CallViewModel::microphoneLevelChanged, m_microphoneMeter,
            [this, &calls] { m_microphoneMeter->setValue(int(calls.microphoneLevel() * 100)); });
    connect(&calls, &CallViewModel::agentLevelChanged, m_agentMeter,
            [this, &calls] { m_agentMeter->setValue(int(calls.agentLevel() * 100)); });

    m_muteButton->setObjectName(QStringLiteral("muteButton"));
    const auto showMute = [this, &calls] {
        m_muteButton->setText(calls.isMuted() ? tr("Unmute") : tr("Mute"));
        // After the text: a button's text sets its shortcut (to its mnemonic).
        m_muteButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
        m_muteButton->setAccessibleName(calls.isMuted() ? tr("Unmute microphone, muted now") : tr("Mute microphone"));
        // Made from the accessible name and the shortcut, so both must be set before it.
        m_muteButton->setToolTip(QStringLiteral("%1 (%2)").arg(
            m_muteButton->accessibleName(), m_muteButton->shortcut().toString(QKeySequence::NativeText)));
        m_muteButton->setEnabled(calls.isCalling());
    };
    showMute();
    connect(&calls, &CallViewModel::isMutedChanged, m_muteButton, showMute);
    connect(&calls, &CallViewModel::isCallingChanged, m_muteButton, showMute);
    connect(m_muteButton, &QAbstractButton::clicked, &calls, &CallViewModel::toggleMute);

    m_detailsButton->setObjectName(QStringLiteral("connectionDetailsButton"));
    m_detailsButton->setCheckable(true);
    m_details->setObjectName(QStringLiteral("connectionDetails"));
    m_details->setAlignment(Qt::AlignCenter);
    m_details->setTextFormat(Qt::PlainText);
    m_details->setAccessibleName(tr("Connection details"));
    m_details->setVisible(false);
    // The text is kept up to date while the label is hidden, so opening it shows the latest
    // figures at once.
    const auto showDetails = [this, &calls] {
        m_details->setText(calls.connectionDetailsText().isEmpty() ? tr("No statistics yet")
                                                                   : calls.connectionDetailsText());
    };
    showDetails();
    connect(&calls, &CallViewModel::connectionStatsChanged, m_details, showDetails);
    // Slots run in the order they were connected. The label must be shown or hidden before
    // fitTools asks the tools for their size hint, since a layout leaves hidden widgets out of it.
    connect(m_detailsButton, &QAbstractButton::toggled, m_details, &QWidget::setVisible);
    connect(m_detailsButton, &QAbstractButton::toggled, this, &CallView::fitTools);
    connect(m_inspector->toggleButton(), &QAbstractButton::toggled, this, &CallView::fitTools);
    connect(m_split, &QSplitter::splitterMoved, this, [this] {
        // Only a height chosen with the inspector open is remembered. Closed, the pane is capped
        // at its content's height, which says nothing of what the user wants when it is open.
        if (m_inspector->toggleButton()->isChecked())
            rememberExtent(toolsExtentName, m_split->sizes().value(0));
    });
    fitTools();

    m_button->setCalling(calls.isCalling());
    connect(&calls, &CallViewModel::isCallingChanged, m_button,
            [this, &calls] { m_button->setCalling(calls.isCalling()); });
    // The sender is the button and not the model, so the model's destruction would not drop this
    // connection: the model has to live as long as the button can be pressed.
    connect(m_button, &QAbstractButton::clicked, this, [this, &calls] { pressCallButton(m_store, calls, m_agentId); });
    new CallAlert(m_store, calls, this);
}

void CallView::showAgentName()
{
    // Looked up by id each time, because a replaced list may have moved or dropped the agent. An
    // agent not in the list leaves the title empty.
    const int row = m_store.agents()->rowOf(m_agentId);
    m_title->setOutsideText(row >= 0 ? m_store.agents()->items().at(row).agentName : QString());
}

void CallView::fitTools()
{
    // Closed, the inspector is one button: the tools take what they need
    // and the transcript the rest. Open, they take the height the user last
    // gave them, at first half.
    if (!m_inspector->toggleButton()->isChecked()) {
        // A cap rather than a fixed height: on a small window the pane can still get lower and
        // scroll.
        m_toolsPane->setMaximumHeight(m_tools->sizeHint().height());
        return;
    }
    // The cap of the closed state must go first, or it would limit the sizes set below.
    m_toolsPane->setMaximumHeight(QWIDGETSIZE_MAX);
    // The handle's width is not the panes' to share. With 500 px left and nothing remembered, each
    // gets 250. With 450 remembered and a transcript that needs at least 120, the tools get 380,
    // so a height kept from a larger window cannot squeeze the transcript out.
    const int total = m_split->height() - m_split->handleWidth();
    const int remembered = rememberedExtent(toolsExtentName);
    const int tools =
        remembered > 0 ? std::min(remembered, total - m_transcript->minimumSizeHint().height()) : total / 2;
    m_split->setSizes({tools, total - tools});
}

void CallView::paintEvent(QPaintEvent *)
{
    // The colour is asked for at each paint, so a change between light and dark shows with the
    // next repaint.
    QPainter(this).fillRect(rect(), callScreenBackground(this));
}

} // namespace Quillet
