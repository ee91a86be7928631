#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;

namespace Quillet {

class CallEventFilterModel;
class CallEventModel;

// The event inspector of the call screen, collapsed under its "Event
// Inspector" button: every event of the call with its time to the
// millisecond and its kind, filtered by the "Kind" box; the event chosen in
// the list shows its indented JSON below, with "Copy". "Save…" writes the
// whole log as JSON lines.
class CallEventInspector : public QWidget {
    Q_OBJECT
public:
    explicit CallEventInspector(CallEventModel &events, QWidget *parent = nullptr);

    QPushButton *toggleButton() const { return m_toggle; }
    QComboBox *kindBox() const { return m_kind; }
    QListView *list() const { return m_list; }
    QPlainTextEdit *details() const { return m_details; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *saveButton() const { return m_save; }

private:
    void showChosenEvent();
    void save();

    CallEventModel &m_events;
    CallEventFilterModel *m_filter;
    QPushButton *m_toggle;
    QWidget *m_panel;
    QComboBox *m_kind;
    QLabel *m_dropped;
    QPushButton *m_save;
    QListView *m_list;
    QPlainTextEdit *m_details;
    QPushButton *m_copy;
    bool m_following = true; // the list shows its end
};

} // namespace Quillet
