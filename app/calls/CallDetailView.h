#pragma once

#include "TranscriptModel.h"
#include "rest/CallRecords.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace Quillet {

class CallHeaderModel;
class CallHeaderView;
class CallViewModel;
class RecordingPlayerModel;
class Store;
class TranscriptView;

// A past call: its header (whose call, status, times, id, latency), its
// recording's player when it has one, its transcript as bubbles (or a line
// saying why there is none), "Export…", and a "phone" button that calls the
// same agent again. Only web calls can be repeated, and not while a call
// runs. While the recording plays, the bubble being spoken is outlined and
// kept in sight; a click on a bubble plays from its first word.
class CallDetailView : public QWidget {
    Q_OBJECT
public:
    CallDetailView(Store &store, CallViewModel &calls, Kelvra::CallDetails call, QWidget *parent = nullptr);

    const Kelvra::CallDetails &call() const { return m_call; }
    QToolButton *callButton() const { return m_callButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    TranscriptView *transcriptView() const { return m_transcript; }
    // The header's model; the median of the reply latencies measured here,
    // read in the background, reaches it as its measured latency.
    CallHeaderModel &headerModel() const { return *m_headerModel; }
    // The recording's player; null when the record has no recording.
    RecordingPlayerModel *recording() const { return m_recording; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kelvra::CallDetails m_call;
    TranscriptModel m_entries;
    CallHeaderModel *m_headerModel;
    QToolButton *m_callButton;
    QPushButton *m_exportButton;
    RecordingPlayerModel *m_recording = nullptr;
    TranscriptView *m_transcript;
};

} // namespace Quillet
