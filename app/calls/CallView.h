#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;

namespace Quillet {

class AgentImage;
class CallEventInspector;
class CallButton;
class CallViewModel;
class ImageLoader;
class OutsideLineLabel;
class Store;
class TranscriptView;

// The screen of a live call with one agent: the agent's avatar and name,
// the call's elapsed time, connection and agent state, the reply latency
// summary, level meters of the microphone and the agent, a mute button
// (Ctrl+M), the connection details (round trip, jitter, packet loss, codec)
// under their "Connection Details" button, the event inspector (collapsed),
// the growing transcript, and the button that ends (or starts)
// the call. A failed start shows the "Error" alert.
class CallView : public QWidget {
    Q_OBJECT
public:
    CallView(Store &store, CallViewModel &calls, ImageLoader &images, QString agentId, QWidget *parent = nullptr);

    const QString &agentId() const { return m_agentId; }
    TranscriptView *transcriptView() const { return m_transcript; }
    CallButton *callButton() const { return m_button; }
    QPushButton *muteButton() const { return m_muteButton; }
    QPushButton *connectionDetailsButton() const { return m_detailsButton; }
    QLabel *connectionDetails() const { return m_details; }
    CallEventInspector *eventInspector() const { return m_inspector; }
    // The divider between the tools (connection details, event inspector)
    // and the transcript.
    QSplitter *split() const { return m_split; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showAgentName();
    void fitTools();

    Store &m_store;
    QString m_agentId;
    AgentImage *m_image;
    OutsideLineLabel *m_title;
    QLabel *m_latencySummary; // median, p90 and worst reply latency of the call
    QLabel *m_status; // elapsed time, connection and agent state
    QLabel *m_deviceNote; // a chosen device the call could not use
    QProgressBar *m_microphoneMeter;
    QProgressBar *m_agentMeter;
    QPushButton *m_muteButton;
    QPushButton *m_detailsButton;
    QLabel *m_details;
    CallEventInspector *m_inspector;
    QWidget *m_tools;
    QScrollArea *m_toolsPane; // the tools, scrolled when the divider leaves them less
    QSplitter *m_split;
    TranscriptView *m_transcript;
    CallButton *m_button;
};

// The background of the call screens: near-black in dark appearance, white
// in light.
QColor callScreenBackground(const QWidget *widget);

} // namespace Quillet
