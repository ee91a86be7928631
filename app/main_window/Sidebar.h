#pragma once

#include "core/SegmentIndex.h"

#include <QHash>
#include <QWidget>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QTimer;
class QStackedWidget;

namespace Quillet {

class AgentRowDelegate;
class CallViewModel;
class ImageLoader;
class KeyPresence;
class RecordFilterModel;
class RecordTransfer;
class Store;
class UnsavedChangesPrompt;

// The main window's left column: the segment switch ("Agents", "Calls",
// "LLMs"), the list of the chosen segment and the header bar with the "+"
// ("New") and "Settings" buttons. Each segment has its own list view, so
// its selection and scroll position stay while another segment is shown;
// the views' selections follow the Store's and set it when the user clicks.
// Before a click, a segment switch or "New" takes an editor with unsaved
// changes away, `prompt` asks; deleting asks first too. An empty list says
// what to do; while no API key is stored, it and "New" lead to Settings. A
// read that takes more than a moment shows a busy bar over the list (and
// "Loading …" in place of an empty one, or that it waits for the keyring). A
// list whose last read failed says why, with a "Retry"; rows kept from an
// earlier read are marked as not current. Each list has a search field above
// it; the call list also asks the platform for one agent's calls or a
// period's ("Show Calls" on an agent, the period menu).
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(Store &store, CallViewModel &calls, ImageLoader &images, KeyPresence &keyPresence,
            UnsavedChangesPrompt &prompt, QWidget *parent = nullptr);

    // Ctrl+N: create an agent or an LLM configuration (not offered on "Calls").
    QAction *newAction() const { return m_newAction; }
    // Delete the selected agent or LLM configuration, after asking: from the
    // menu, or with the Delete key while a list has the focus.
    QAction *deleteAction() const { return m_deleteAction; }
    // Ctrl+,: open the settings window.
    QAction *settingsAction() const { return m_settingsAction; }
    // Ctrl+F: move to the shown list's search field.
    QAction *findAction() const { return m_findAction; }
    // Create an agent from an agent file, with its LLM configuration.
    QAction *importAction() const { return m_importAction; }
    // Duplicates, exports and imports, for tests to wait on.
    RecordTransfer *transfer() const { return m_transfer; }

    QListView *listView(SegmentIndex segment) const;
    // What the segment's list says while it has no rows.
    QLabel *emptyState(SegmentIndex segment) const;
    // Why the segment's last read failed, over the rows kept from before
    // ("Not current") or in place of them, and its "Retry".
    QLabel *readProblem(SegmentIndex segment) const;
    QAbstractButton *retryButton(SegmentIndex segment) const;
    // Shown while a read of the segment's list is on its way, from a
    // moment after it began.
    QProgressBar *loadingIndicator(SegmentIndex segment) const;
    // The segment's search field and the rows it leaves.
    QLineEdit *searchField(SegmentIndex segment) const;
    RecordFilterModel *foundRows(SegmentIndex segment) const;
    // The call list's period menu, what it says while a filter is on and
    // the button that takes the filter off.
    QComboBox *periodMenu() const { return m_periodMenu; }
    QLabel *callFilterLabel() const { return m_callFilterLabel; }
    QAbstractButton *clearCallFilterButton() const { return m_clearCallFilter; }

Q_SIGNALS:
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListView *makeList(SegmentIndex segment, const QString &name);
    void showSegment();
    void showEmptyStates();
    void showReading(SegmentIndex segment);
    void selectionToView(SegmentIndex segment);
    void viewToSelection(SegmentIndex segment);
    void createItem();
    // Asks "Delete “…”?" and deletes the row's record when confirmed.
    void confirmDeletion(SegmentIndex segment, int row);
    void showRowMenu(SegmentIndex segment, const QPoint &position);
    // "Export…" of the call in `row`, or of every selected call when the
    // row is one of them.
    void addCallExport(QMenu *menu, int row);
    // The agent list's row of `agentId` as the search shows it; -1 when
    // it shows none.
    int agentListRowOf(const QString &agentId) const;
    void updateInCallMark(const QString &agentId);
    void updatePulsingMark(const QString &agentId);
    // The record id of the view's row; empty when there is none.
    QString recordIdAt(SegmentIndex segment, int viewRow) const;
    QWidget *makeCallFilterBar(QWidget *parent);
    void showCallFilter();
    void showAgentCalls(const QString &agentId);
    void exportAgent(const QString &agentId);
    void importAgent();

    Store &m_store;
    KeyPresence &m_keyPresence;
    UnsavedChangesPrompt &m_prompt;
    QAction *m_newAction;
    QAction *m_deleteAction;
    QAction *m_settingsAction;
    QAction *m_findAction;
    QAction *m_importAction;
    RecordTransfer *m_transfer;
    QButtonGroup *m_segments;
    QAbstractButton *m_newButton = nullptr;
    QStackedWidget *m_lists;
    QListView *m_agentList = nullptr;
    QListView *m_callList = nullptr;
    QListView *m_llmList = nullptr;
    // What each segment's page shows besides its list.
    struct Page {
        RecordFilterModel *rows = nullptr;
        QLineEdit *search = nullptr;
        QLabel *emptyState = nullptr;
        QWidget *problemBar = nullptr;
        QLabel *problem = nullptr;
        QAbstractButton *retry = nullptr;
        QProgressBar *loading = nullptr;
        // Started with a read, so a fast answer shows nothing.
        QTimer *loadingDelay = nullptr;
    };
    QHash<SegmentIndex, Page> m_pages;
    AgentRowDelegate *m_agentRows = nullptr;
    QComboBox *m_periodMenu = nullptr;
    QLabel *m_callFilterLabel = nullptr;
    QAbstractButton *m_clearCallFilter = nullptr;
    // Set while a view's selection is written from the Store's, so the write
    // does not echo back.
    bool m_following = false;
};

} // namespace Quillet
