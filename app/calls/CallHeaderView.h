#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace Quillet {

class CallHeaderModel;

// The top of a past call's pane: the agent as a link that shows it in the
// agent list, a line saying the call failed when it did, then the call's
// facts (type, status, start, end, duration, id with a copy button, latency
// statistics, the latency measured here). Binds to a CallHeaderModel.
class CallHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit CallHeaderView(CallHeaderModel &model, QWidget *parent = nullptr);

    QPushButton *agentLink() const { return m_agentLink; }
    QToolButton *copyIdButton() const { return m_copyId; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showAgent();
    void showMeasuredLatency();

    CallHeaderModel &m_model;
    QPushButton *m_agentLink;
    QToolButton *m_copyId;
    QLabel *m_measuredLabel;
    QLabel *m_measuredValue;
};

} // namespace Quillet
