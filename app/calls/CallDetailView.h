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
class Store;
class TranscriptView;

// A past call: its header (whose call, status, times, id, latency), its
// transcript as bubbles (or a line saying why there is none), "Export…",
// and a "phone" button that calls the same agent again. Only web calls can
// be repeated, and not while a call runs.
class CallDetailView : public QWidget {
    Q_OBJECT
public:
    CallDetailView(Store &store, CallViewModel &calls, Kelvra::CallDetails call, QWidget *parent = nullptr);

    const Kelvra::CallDetails &call() const { return m_call; }
    QToolButton *callButton() const { return m_callButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    TranscriptView *transcriptView() const { return m_transcript; }
    // Where the latency measured on this machine reaches the header
    // (CallHeaderModel::setMeasuredLatency).
    CallHeaderModel &headerModel() const { return *m_headerModel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kelvra::CallDetails m_call;
    TranscriptModel m_entries;
    CallHeaderModel *m_headerModel;
    QToolButton *m_callButton;
    QPushButton *m_exportButton;
    TranscriptView *m_transcript;
};

} // namespace Quillet
