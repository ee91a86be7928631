#pragma once

#include "TranscriptModel.h"
#include "rest/CallRecords.h"

#include <QWidget>

class QToolButton;

namespace Quillet {

class CallViewModel;
class Store;
class TranscriptView;

// A past call: its transcript as bubbles, and a "phone" button in the
// header that calls the same agent again. Only web calls can be repeated,
// and not while a call runs.
class CallDetailView : public QWidget {
    Q_OBJECT
public:
    CallDetailView(Store &store, CallViewModel &calls, Kelvra::CallDetails call, QWidget *parent = nullptr);

    const Kelvra::CallDetails &call() const { return m_call; }
    QToolButton *callButton() const { return m_callButton; }
    TranscriptView *transcriptView() const { return m_transcript; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kelvra::CallDetails m_call;
    TranscriptModel m_entries;
    QToolButton *m_callButton;
    TranscriptView *m_transcript;
};

} // namespace Quillet
