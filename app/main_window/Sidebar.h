#pragma once

#include "core/SegmentIndex.h"

#include <QWidget>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QListView;
class QStackedWidget;

namespace Quillet {

class AgentRowDelegate;
class CallViewModel;
class ImageLoader;
class Store;

// The main window's left column: the segment switch ("Agents", "Calls",
// "LLMs"), the list of the chosen segment and the header bar with the "+"
// ("New") and "Settings" buttons. Each segment has its own list view, so
// its selection and scroll position stay while another segment is shown;
// the views' selections follow the Store's and set it when the user clicks.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(Store &store, CallViewModel &calls, ImageLoader &images, QWidget *parent = nullptr);

    // Ctrl+N: create an agent or an LLM configuration (not offered on "Calls").
    QAction *newAction() const { return m_newAction; }
    // Delete: delete the selected agent or LLM configuration.
    QAction *deleteAction() const { return m_deleteAction; }
    // Ctrl+,: open the settings window.
    QAction *settingsAction() const { return m_settingsAction; }

    QListView *listView(SegmentIndex segment) const;

Q_SIGNALS:
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListView *makeList(SegmentIndex segment, const QString &name);
    void showSegment();
    void selectionToView(SegmentIndex segment);
    void viewToSelection(SegmentIndex segment);
    void createItem();
    void deleteRecord(SegmentIndex segment, const QString &id);
    void showRowMenu(SegmentIndex segment, const QPoint &position);
    void updateInCallMark(const QString &agentId);

    Store &m_store;
    QAction *m_newAction;
    QAction *m_deleteAction;
    QAction *m_settingsAction;
    QButtonGroup *m_segments;
    QAbstractButton *m_newButton = nullptr;
    QStackedWidget *m_lists;
    QListView *m_agentList = nullptr;
    QListView *m_callList = nullptr;
    QListView *m_llmList = nullptr;
    AgentRowDelegate *m_agentRows = nullptr;
    // Set while a view's selection is written from the Store's, so the write
    // does not echo back.
    bool m_following = false;
};

} // namespace Quillet
