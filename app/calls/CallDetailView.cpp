/*
 * Builds the whole pane of a past call in its constructor from one call record. The transcript
 * text becomes entries, which feed the bubbles; a recording adds a player linked to them in both
 * directions. Later changes come from outside: the view model's isCalling switches the call-again
 * button, and measured latencies arrive by callback and go to the header model.
 */
#include "CallDetailView.h"

#include "CallActions.h"
#include "CallExportAction.h"
#include "CallHeaderModel.h"
#include "CallHeaderView.h"
#include "CallView.h"
#include "CallViewModel.h"
#include "LatencySummary.h"
#include "RecordingPlayerModel.h"
#include "RecordingPlayerView.h"
#include "TranscriptText.h"
#include "TranscriptView.h"
#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet {

// The header model is built from m_call, not from the moved-from parameter, which works because
// the class declares m_call before m_headerModel. Keep that order.
CallDetailView::CallDetailView(Store &store, CallViewModel &calls, Kelvra::CallDetails call, QWidget *parent)
    : QWidget(parent)
    , m_call(std::move(call))
    , m_headerModel(new CallHeaderModel(store, m_call, this))
    , m_callButton(new QToolButton(this))
    , m_exportButton(new QPushButton(QStringLiteral("Export…"), this))
{
    setObjectName(QStringLiteral("callDetailView"));
    // A missing transcript is parsed as an empty string. The entries must be in place before their
    // count is compared with the segments and tested for zero below.
    m_entries.setEntries(parseTranscriptText(m_call.transcript.value_or(QString())));
    m_transcript = new TranscriptView(m_entries, this);

    m_callButton->setObjectName(QStringLiteral("callAgainButton"));
    m_callButton->setIcon(symbolIcon(QStringLiteral("phone")));
    m_callButton->setIconSize(QSize(18, 18));
    makeSymbolButton(m_callButton);
    m_callButton->setFocusPolicy(Qt::StrongFocus);
    m_callButton->setToolTip(tr("Call"));
    m_callButton->setAccessibleName(tr("Call"));

    m_exportButton->setObjectName(QStringLiteral("exportCallButton"));
    connect(m_exportButton, &QPushButton::clicked, this, [this, &store] { exportCallRecord(window(), store, m_call); });

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 4, 8, 0);
    header->addWidget(new CallHeaderView(*m_headerModel, this), 1);
    header->addWidget(m_exportButton, 0, Qt::AlignTop);
    header->addWidget(m_callButton, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    if (m_call.recordingUrl) {
        // Timings match the bubbles only when both list the same utterances.
        const QList<Kelvra::TranscriptSegment> segments =
            m_call.transcriptObject.value_or(QList<Kelvra::TranscriptSegment>());
        // Rows and segments are paired by index. With 12 bubbles and 12 segments the timings are
        // used; with 11 segments a shift could mark the wrong bubble, so the timeline is left
        // empty.
        const RecordingTimeline timeline =
            segments.size() == m_entries.rowCount() ? RecordingTimeline(segments) : RecordingTimeline();
        m_recording = new RecordingPlayerModel(QUrl(*m_call.recordingUrl, QUrl::StrictMode), timeline,
                                               calls.chosenSpeaker(), this);
        column->addWidget(new RecordingPlayerView(*m_recording, this));
        connect(m_recording, &RecordingPlayerModel::spokenEntryChanged, m_transcript,
                [this] { m_transcript->setHighlightedRow(m_recording->spokenEntry()); });
        connect(m_transcript, &TranscriptView::rowActivated, m_recording,
                [this](int row) { m_recording->seekToEntry(row); });
        // Without a recording m_recording is null, so bubbles become clickable only here.
        m_transcript->setBubblesActivatable(true);
    }
    column->addSpacing(20);
    column->addWidget(m_transcript, 1);
    // Never a blank pane: without a transcript, a line says why.
    if (m_entries.rowCount() == 0) {
        // A hidden widget takes no space in the layout, so the label gets the stretch the
        // transcript had.
        m_transcript->hide();
        auto *empty = new QLabel(m_headerModel->emptyTranscriptText(), this);
        empty->setObjectName(QStringLiteral("emptyTranscript"));
        empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        empty->setWordWrap(true);
        column->addWidget(empty, 1);
    }

    const bool webCall = m_call.callType == QLatin1String("web_call");
    const auto updateEnabled = [this, &calls, webCall] { m_callButton->setEnabled(webCall && !calls.isCalling()); };
    // The signal does not report the present state, so it is applied once by hand.
    updateEnabled();
    connect(&calls, &CallViewModel::isCallingChanged, m_callButton, updateEnabled);
    connect(m_callButton, &QToolButton::clicked, this,
            [this, &store, &calls] { pressCallButton(store, calls, m_call.agentId); });
    new CallAlert(store, calls, this);

    // The median comes in milliseconds and the model takes seconds: 850 becomes 0.85. An empty
    // list leaves the header without a measured latency.
    calls.measuredLatencies().read(m_call.callId, m_headerModel, [model = m_headerModel](const QList<double> &ms) {
        if (!ms.isEmpty())
            model->setMeasuredLatency(summarise(ms).medianMs / 1000);
    });
}

void CallDetailView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), callScreenBackground(this));
}

} // namespace Quillet
