/*
 * Shows the agents, calls and LLM configurations as three searchable lists and turns the user's
 * choices into changes of the Store. The Store leads: a click on another record or segment first
 * goes to the unsaved-changes prompt, then changes the Store, and the Store's signals bring
 * buttons and rows into line. m_following marks rows chosen by the code, so such changes do not
 * travel back. Views show filtered rows, so a view row must be mapped to a record row before it is
 * used on the Store's lists. Agents and LLM configurations are carried by id across questions and
 * menus, as a list may be read again meanwhile.
 */
#include "Sidebar.h"

#include "RowDelegates.h"
#include "Shortcuts.h"
#include "ToolbarButton.h"
#include "UnsavedChangesPrompt.h"
#include "calls/CallExportAction.h"
#include "common/ApiKeyStore.h"
#include "core/APIKeyManager.h"
#include "core/ErrorText.h"
#include "core/ImageLoader.h"
#include "core/KeyPresence.h"
#include "core/PerceivedText.h"
#include "core/RecordFilterModel.h"
#include "core/RecordTransfer.h"
#include "core/Store.h"
#include "widgets/Appearance.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace Quillet {

namespace {

// Rows a list lays out between two events.
constexpr int listLayoutBatch = 2000;

// Takes a record row, not a view row. QList::value() answers a default-made record for a row
// outside the list, -1 included, so a row that is gone does not read past the end; callers test
// for an empty id.
QString recordId(Store &store, SegmentIndex segment, int recordRow)
{
    switch (segment) {
    case SegmentIndex::agent: return store.agents()->items().value(recordRow).agentId;
    case SegmentIndex::llm: return store.llms()->items().value(recordRow).llmId;
    case SegmentIndex::call: return store.calls()->items().value(recordRow).callId;
    }
    return {};
}

// What a text from outside may be as a suggested file name: letters,
// digits, spaces, "-" and "_", at most 60 of them.
QString fileNameFrom(const QString &name, const QString &fallback)
{
    // Each character outside the set becomes "-", so "Sales/EU: v2" turns into "Sales-EU- v2" and
    // no path separator or dot gets through. The limit counts UTF-16 units and is checked before
    // each append. Trimming comes last, so a name of blanks alone gives the fallback, while "///"
    // gives "---".
    QString safe;
    for (const QChar character : name) {
        if (safe.size() == 60)
            break;
        safe.append(character.isLetterOrNumber() || character == u' ' || character == u'-' || character == u'_'
                        ? character
                        : QChar(u'-'));
    }
    safe = safe.trimmed();
    return safe.isEmpty() ? fallback : safe;
}

const QString agentFileFilter = QStringLiteral("Agent files (*.json)");

// The question before deleting an LLM configuration, naming the agents that
// use it (a few of them, each cut short: the names are the platform's).
QString llmDeletionMessage(const QList<Kelvra::AgentDetail> &users)
{
    // With 7 agents the first 5 are named and " and 2 more" follows; with exactly 5 nothing is
    // added.
    constexpr qsizetype namesShown = 5;
    constexpr qsizetype nameLength = 60;
    if (users.isEmpty())
        return QStringLiteral("The LLM configuration is deleted from the platform. This cannot be undone.");
    QStringList names;
    for (const Kelvra::AgentDetail &user : users.first(std::min(users.size(), namesShown))) {
        // simplified() folds line breaks and runs of spaces, so a name cannot break up the
        // question. An agent whose name is blank is shown by its id.
        const QString name = user.agentName.simplified();
        names.append(QStringLiteral("\u201c%1\u201d")
                         .arg(isolatedText(elidedUserPerceived(name.isEmpty() ? user.agentId : name, nameLength))));
    }
    QString listed = names.join(QStringLiteral(", "));
    if (users.size() > namesShown)
        listed += QStringLiteral(" and %1 more").arg(users.size() - namesShown);
    // Joined, not formatted with arg(): a name may hold "%1".
    const QString who = users.size() == 1
        ? QStringLiteral("The agent ") + listed + QStringLiteral(" uses it and can then no longer reach it.")
        : QStringLiteral("These %1 agents use it and can then no longer reach it: ").arg(users.size()) + listed
            + QLatin1Char('.');
    return QStringLiteral("The LLM configuration is deleted from the platform. ") + who
        + QStringLiteral(" This cannot be undone.");
}

} // namespace

// The order inside matters: the lists exist before the loop that builds their pages, the loop
// fills m_pages and makes the call filter bar, and the three show calls near the end rely on all
// of it.
Sidebar::Sidebar(Store &store, CallViewModel &calls, ImageLoader &images, KeyPresence &keyPresence,
                 UnsavedChangesPrompt &prompt, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_keyPresence(keyPresence)
    , m_prompt(prompt)
    , m_newAction(new QAction(QStringLiteral("New"), this))
    , m_deleteAction(new QAction(QStringLiteral("Delete"), this))
    , m_settingsAction(new QAction(QStringLiteral("Settings"), this))
    , m_findAction(new QAction(QStringLiteral("Find"), this))
    , m_importAction(new QAction(QStringLiteral("Import…"), this))
    , m_transfer(new RecordTransfer(store, this))
    , m_segments(new QButtonGroup(this))
    , m_lists(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(260);
    setMaximumWidth(400);

    m_newAction->setObjectName(QStringLiteral("newAction"));
    m_newAction->setShortcut(QKeySequence::New);
    connect(m_newAction, &QAction::triggered, this, &Sidebar::createItem);
    m_deleteAction->setObjectName(QStringLiteral("deleteAction"));
    m_deleteAction->setShortcut(QKeySequence::Delete);
    // The key acts only in the lists (each adds the action below): in an
    // editor it belongs to the focused control.
    m_deleteAction->setShortcutContext(Qt::WidgetShortcut);
    // The row picked in the view is translated to a record row here, because confirmDeletion()
    // works on the Store's order. With no row selected the key does nothing.
    connect(m_deleteAction, &QAction::triggered, this, [this] {
        const SegmentIndex segment = m_store.selectedIndex();
        const QModelIndexList selected = listView(segment)->selectionModel()->selectedRows();
        if (!selected.isEmpty())
            confirmDeletion(segment, foundRows(segment)->recordRow(selected.constFirst().row()));
    });
    m_findAction->setObjectName(QStringLiteral("findAction"));
    m_findAction->setShortcuts(shortcutsFor(QKeySequence::Find, QKeySequence(Qt::CTRL | Qt::Key_F)));
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_findAction);
    // The field of the segment on screen is looked up at each press. Selecting its text lets the
    // next typing replace the old search.
    connect(m_findAction, &QAction::triggered, this, [this] {
        QLineEdit *search = searchField(m_store.selectedIndex());
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    });
    m_importAction->setObjectName(QStringLiteral("importAction"));
    connect(m_importAction, &QAction::triggered, this, &Sidebar::importAgent);
    m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
    m_settingsAction->setShortcuts(shortcutsFor(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    connect(m_settingsAction, &QAction::triggered, this, &Sidebar::settingsRequested);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 0);
    auto *settingsButton = new ToolbarButton(m_settingsAction, QStringLiteral("gearshape"), this);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    auto *newButton = new ToolbarButton(m_newAction, QStringLiteral("plus"), this);
    newButton->setObjectName(QStringLiteral("newButton"));
    m_newButton = newButton;
    header->addWidget(settingsButton);
    header->addStretch();
    header->addWidget(newButton);

    // A segmented control: exclusive checkable buttons, left to right.
    auto *switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(20, 4, 20, 4);
    switchRow->setSpacing(0);
    // The order here is only the order on screen. The button ids come from the enum values, so it
    // can change without touching the toggle handler.
    const std::pair<QString, SegmentIndex> segments[] = {{QStringLiteral("Agents"), SegmentIndex::agent},
                                                         {QStringLiteral("Calls"), SegmentIndex::call},
                                                         {QStringLiteral("LLMs"), SegmentIndex::llm}};
    // Joined into one rounded track; the chosen segment stands out in the
    // input background, the focused one is outlined.
    const QString segmentStyle = QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); border-left: none; background: palette(button);"
        " padding: 3px 0; }"
        " QPushButton:checked { background: palette(base); font-weight: 600; }"
        " QPushButton:focus { border: 1px solid palette(highlight); }"
        " QPushButton[place=\"first\"] { border-left: 1px solid palette(mid); border-top-left-radius: 6px;"
        " border-bottom-left-radius: 6px; }"
        " QPushButton[place=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }");
    for (const auto &[label, segment] : segments) {
        auto *button = new QPushButton(label, this);
        button->setObjectName(QStringLiteral("segment") + label);
        // The place property is set before the style sheet, whose selectors read it to round the
        // outer corners.
        if (segment == segments[0].second)
            button->setProperty("place", QStringLiteral("first"));
        else if (segment == std::end(segments)[-1].second)
            button->setProperty("place", QStringLiteral("last"));
        button->setStyleSheet(segmentStyle);
        button->setCheckable(true);
        // Announced as one choice of several, as a segmented control is.
        button->setAutoExclusive(true);
        button->setFocusPolicy(Qt::TabFocus);
        m_segments->addButton(button, int(segment));
        switchRow->addWidget(button);
    }
    m_segments->setExclusive(true);
    // React to the check, not the click: an accessibility tool's Toggle
    // checks the button without clicking it. The check goes back to the
    // segment on screen at once; the one asked for is checked once it is
    // shown, when nothing unsaved is in the way or "Save changes?" has been
    // answered.
    connect(m_segments, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A change of segment toggles two buttons; the one being unchecked is ignored. The test
        // against the selected index also stops the call that showSegment() causes when it checks
        // a button itself. Going from Agents to Calls: Calls is toggled on, Agents is checked
        // again, and after the prompt the Store's index changes and showSegment() checks Calls.
        const std::optional<SegmentIndex> segment = segmentIndexFromRaw(id);
        if (!checked || !segment || *segment == m_store.selectedIndex())
            return;
        showSegment();
        m_prompt.leave(window(), [this, segment] { m_store.setSelectedIndex(*segment); }, [this] { showSegment(); });
    });

    m_agentList = makeList(SegmentIndex::agent, QStringLiteral("agentList"));
    // The view does not own its delegate, so the list is given as the parent that deletes it.
    m_agentRows = new AgentRowDelegate(store, calls, images, m_agentList);
    m_agentList->setItemDelegate(m_agentRows);
    connect(m_agentRows, &AgentRowDelegate::inCallMarkChanged, this, &Sidebar::updateInCallMark);
    connect(m_agentRows, &AgentRowDelegate::inCallMarkPulsed, this, &Sidebar::updatePulsingMark);

    m_callList = makeList(SegmentIndex::call, QStringLiteral("callList"));
    // Several calls can be selected to export them together; the pane shows
    // the one clicked last.
    m_callList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_callList->setItemDelegate(new CallRowDelegate(store, images, m_callList));

    m_llmList = makeList(SegmentIndex::llm, QStringLiteral("llmList"));
    m_llmList->setItemDelegate(new LlmRowDelegate(store, images, m_llmList));

    for (const SegmentIndex segment : allSegmentIndexes()) {
        QListView *view = listView(segment);
        // Named as its segment, so a screen reader says which list it is.
        view->setAccessibleName(m_segments->button(int(segment))->text());
        // The casts give the conditional one common type, as the three list models are different
        // classes.
        RecordListModelBase *records = segment == SegmentIndex::agent
            ? static_cast<RecordListModelBase *>(store.agents())
            : segment == SegmentIndex::llm ? static_cast<RecordListModelBase *>(store.llms())
                                           : store.calls();
        auto *rows = new RecordFilterModel(records, view);
        // Must come before the connection to selectionModel() below: setModel() gives the view a
        // new selection model, and a connection to the former one would hear nothing.
        view->setModel(rows);
        // The list, or what to do while it is empty.
        auto *page = new QWidget(m_lists);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        auto *search = new QLineEdit(page);
        search->setObjectName(view->objectName() + QStringLiteral("Search"));
        search->setPlaceholderText(QStringLiteral("Search"));
        search->setAccessibleName(QStringLiteral("Search"));
        search->setClearButtonEnabled(true);
        // Tab reads the page from the top: the field, then its list.
        QWidget::setTabOrder(search, view);
        connect(search, &QLineEdit::textChanged, this, [this, rows, segment](const QString &text) {
            rows->setQuery(text);
            // A selected row that matches again is selected again.
            selectionToView(segment);
            showEmptyStates();
        });
        // Works only while the field itself has the focus, so Escape keeps its usual meaning
        // elsewhere.
        auto *clear = new QAction(search);
        clear->setShortcut(Qt::Key_Escape);
        clear->setShortcutContext(Qt::WidgetShortcut);
        connect(clear, &QAction::triggered, search, &QLineEdit::clear);
        search->addAction(clear);
        auto *searchRow = new QHBoxLayout;
        searchRow->setContentsMargins(8, 0, 8, 0);
        searchRow->addWidget(search);
        pageLayout->addLayout(searchRow);
        if (segment == SegmentIndex::call)
            pageLayout->addWidget(makeCallFilterBar(page));
        auto *problemBar = new QWidget(page);
        auto *problemRow = new QHBoxLayout(problemBar);
        problemRow->setContentsMargins(12, 4, 8, 4);
        auto *problem = new QLabel(problemBar);
        problem->setObjectName(view->objectName() + QStringLiteral("ReadProblem"));
        problem->setTextFormat(Qt::PlainText);
        problem->setWordWrap(true);
        auto *retry = new QPushButton(QStringLiteral("Retry"), problemBar);
        retry->setObjectName(view->objectName() + QStringLiteral("Retry"));
        retry->setAccessibleName(QStringLiteral("Retry"));
        // Whatever failed (the keyring, the key, the network) may have been
        // mended: the key is read again and every list with it.
        connect(retry, &QPushButton::clicked, this, [] { ApiKeyNotifier::instance().post(); });
        problemRow->addWidget(problem, 1);
        problemRow->addWidget(retry, 0, Qt::AlignTop);
        // Read from the top: the field, what went wrong, then the list.
        QWidget::setTabOrder(search, retry);
        QWidget::setTabOrder(retry, view);
        problemBar->hide();
        auto *empty = new QLabel(page);
        empty->setObjectName(view->objectName() + QStringLiteral("EmptyState"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(16, 16, 16, 16);
        auto *loading = new QProgressBar(page);
        loading->setObjectName(view->objectName() + QStringLiteral("Loading"));
        loading->setAccessibleName(QStringLiteral("Loading"));
        // A range of 0 to 0 makes the bar a busy indicator without a percentage.
        loading->setRange(0, 0);
        loading->setTextVisible(false);
        loading->setFixedHeight(4);
        loading->hide();
        // Holds the loading bar back, so a read that ends before the delay shows no bar at all.
        // The timer starts when a read begins, and showReading() stops it when the read ends.
        auto *delay = new QTimer(page);
        delay->setSingleShot(true);
        delay->setInterval(busyIndicatorDelay);
        connect(delay, &QTimer::timeout, this, [this, segment] { showReading(segment); });
        // The values follow the order of Page's fields. Later code reaches the widgets of a
        // segment through this entry, so it has to be stored before the first signal or show call
        // asks for it.
        m_pages.insert(segment, Page{rows, search, empty, problemBar, problem, retry, loading, delay});
        pageLayout->addWidget(loading);
        pageLayout->addWidget(problemBar);
        pageLayout->addWidget(empty);
        pageLayout->addWidget(view, 1);
        m_lists->addWidget(page);
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(rows, signal, this, &Sidebar::showEmptyStates);
        // Selection travels both ways: a click goes to the Store through viewToSelection(), and a
        // list read again has its row chosen anew through selectionToView().
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, segment] { viewToSelection(segment); });
        connect(records, &RecordListModelBase::itemsReplaced, this, [this, segment] { selectionToView(segment); });
    }
    connect(&store, &Store::agentSelectionChanged, this, [this] { selectionToView(SegmentIndex::agent); });
    connect(&store, &Store::llmSelectionChanged, this, [this] { selectionToView(SegmentIndex::llm); });
    connect(&store, &Store::callSelectionChanged, this, [this] { selectionToView(SegmentIndex::call); });
    connect(&store, &Store::selectedIndexChanged, this, &Sidebar::showSegment);
    connect(&store, &Store::callFilterChanged, this, &Sidebar::showCallFilter);
    // The filter names the agent by its listed name.
    connect(store.agents(), &RecordListModelBase::itemsReplaced, this, &Sidebar::showCallFilter);
    connect(&keyPresence, &KeyPresence::isMissingChanged, this, &Sidebar::showEmptyStates);
    connect(&keyPresence, &KeyPresence::isWaitingForKeyringChanged, this, &Sidebar::showEmptyStates);
    connect(&store, &Store::readProblemChanged, this, &Sidebar::showEmptyStates);
    // The beginning of a read only starts the delay; its end updates the bar at once.
    connect(&store, &Store::readingChanged, this, [this](SegmentIndex segment) {
        if (m_store.isReading(segment))
            m_pages[segment].loadingDelay->start();
        else
            showReading(segment);
    });

    // An avatar that arrives redraws the rows that show it.
    connect(&images, &ImageLoader::imageReady, this, [this] {
        m_agentList->viewport()->update();
        m_callList->viewport()->update();
    });
    // The call rows show agents' names and avatars.
    connect(store.agents(), &RecordListModelBase::itemsReplaced, m_callList->viewport(), qOverload<>(&QWidget::update));
    connect(store.voices(), &RecordListModelBase::itemsReplaced, this, [this] {
        m_agentList->viewport()->update();
        m_callList->viewport()->update();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addLayout(switchRow);
    layout->addWidget(m_lists, 1);
    // The connections above report changes only, so the first state is set by hand.
    showSegment();
    showCallFilter();
    showEmptyStates();
    // The Store's first read may have begun before this sidebar.
    for (const SegmentIndex segment : allSegmentIndexes()) {
        if (store.isReading(segment))
            m_pages[segment].loadingDelay->start();
    }
}

QLabel *Sidebar::emptyState(SegmentIndex segment) const
{
    return m_pages.value(segment).emptyState;
}

QLabel *Sidebar::readProblem(SegmentIndex segment) const
{
    return m_pages.value(segment).problem;
}

QAbstractButton *Sidebar::retryButton(SegmentIndex segment) const
{
    return m_pages.value(segment).retry;
}

QProgressBar *Sidebar::loadingIndicator(SegmentIndex segment) const
{
    return m_pages.value(segment).loading;
}

QLineEdit *Sidebar::searchField(SegmentIndex segment) const
{
    return m_pages.value(segment).search;
}

RecordFilterModel *Sidebar::foundRows(SegmentIndex segment) const
{
    return m_pages.value(segment).rows;
}

// Goes from view row to record row to id. When a search leaves record 7 as the first row shown,
// row 0 here answers the id of record 7.
QString Sidebar::recordIdAt(SegmentIndex segment, int viewRow) const
{
    return recordId(m_store, segment, foundRows(segment)->recordRow(viewRow));
}

// Sets m_periodMenu, m_callFilterLabel and m_clearCallFilter, which showCallFilter() uses without
// a check, so the bar must be built before that is first called.
QWidget *Sidebar::makeCallFilterBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(8, 0, 8, 0);
    auto *periodRow = new QHBoxLayout;
    auto *periodLabel = new QLabel(QStringLiteral("&Period:"), bar);
    m_periodMenu = new QComboBox(bar);
    m_periodMenu->setObjectName(QStringLiteral("callPeriodMenu"));
    periodLabel->setBuddy(m_periodMenu);
    // Each entry carries its period as data, so reading and choosing an entry do not depend on its
    // position in the menu.
    for (const CallPeriod period : allCallPeriods())
        m_periodMenu->addItem(callPeriodText(period), int(period));
    // activated() is sent for the user's choice only. When showCallFilter() sets the index,
    // nothing comes back to the Store.
    connect(m_periodMenu, &QComboBox::activated, this, [this](int index) {
        // Changed on a copy of the present filter, so the chosen agent stays.
        CallFilter filter = m_store.callFilter();
        filter.period = CallPeriod(m_periodMenu->itemData(index).toInt());
        m_store.setCallFilter(filter);
    });
    periodRow->addWidget(periodLabel);
    periodRow->addWidget(m_periodMenu, 1);
    layout->addLayout(periodRow);
    auto *activeRow = new QHBoxLayout;
    m_callFilterLabel = new QLabel(bar);
    m_callFilterLabel->setObjectName(QStringLiteral("callFilterLabel"));
    m_callFilterLabel->setTextFormat(Qt::PlainText);
    m_callFilterLabel->setWordWrap(true);
    auto *clear = new QPushButton(QStringLiteral("Clear Filter"), bar);
    clear->setObjectName(QStringLiteral("clearCallFilter"));
    m_clearCallFilter = clear;
    connect(clear, &QPushButton::clicked, this, [this] { m_store.setCallFilter(CallFilter{}); });
    activeRow->addWidget(m_callFilterLabel, 1);
    activeRow->addWidget(clear);
    layout->addLayout(activeRow);
    return bar;
}

void Sidebar::showCallFilter()
{
    const CallFilter &filter = m_store.callFilter();
    m_periodMenu->setCurrentIndex(m_periodMenu->findData(int(filter.period)));
    // Holds up to two parts, the agent and the period, later joined by a comma. An agent without a
    // listed name is shown by its id.
    QStringList parts;
    if (filter.agentId) {
        QString name = m_store.calls()->agentName(*filter.agentId).simplified();
        if (name.isEmpty())
            name = *filter.agentId;
        parts.append(QStringLiteral("Calls of \u201c%1\u201d").arg(isolatedText(elidedUserPerceived(name, 40))));
    }
    if (filter.period != CallPeriod::all)
        parts.append(callPeriodText(filter.period));
    m_callFilterLabel->setText(parts.join(QStringLiteral(", ")));
    m_callFilterLabel->setVisible(filter.isActive());
    m_clearCallFilter->setVisible(filter.isActive());
}

void Sidebar::showAgentCalls(const QString &agentId)
{
    // Asked first, because switching to the calls leaves the record being edited. The period
    // already chosen is kept and only the agent is replaced. Both changes wait in the callback, so
    // the segment and the filter stay as they are until the prompt lets go.
    m_prompt.leave(window(), [this, agentId] {
        CallFilter filter = m_store.callFilter();
        filter.agentId = agentId;
        m_store.setSelectedIndex(SegmentIndex::call);
        m_store.setCallFilter(filter);
    });
}

void Sidebar::exportAgent(const QString &agentId)
{
    // The name serves only to suggest a file name; an agent no longer listed gets "agent.json".
    // The export itself goes by id, so a re-read while the dialog is open does not point it at
    // another agent.
    const int row = m_store.agents()->rowOf(agentId);
    const QString name = row >= 0 ? m_store.agents()->items().at(row).agentName : QString();
    Dialogs::chooseFileToSave(
        window(), QStringLiteral("Export Agent"), fileNameFrom(name, QStringLiteral("agent")) + QStringLiteral(".json"),
        {agentFileFilter},
        [this, agentId](const QString &path, const QString &) { m_transfer->exportAgent(agentId, path); });
}

void Sidebar::importAgent()
{
    // Importing adds an agent to the platform, which needs a key, so without one the user is sent
    // to Settings.
    if (m_keyPresence.isMissing()) {
        Q_EMIT settingsRequested();
        return;
    }
    // The prompt comes after the file is chosen, right before the switch to the agent list that
    // would leave an open editor.
    Dialogs::chooseFileToOpen(window(), QStringLiteral("Import Agent"), {agentFileFilter}, [this](const QString &path) {
        m_prompt.leave(window(), [this, path] {
            m_store.setSelectedIndex(SegmentIndex::agent);
            m_transfer->importAgent(path);
        });
    });
}

// Called from two sides, by the delay timer when it runs out and by the Store's signal when a read
// ends. While the timer runs the bar stays hidden; at timeout a single-shot timer is no longer
// active, so a read still going shows the bar; at the end both are put away. The empty states are
// worked out last, as they ask whether the bar is hidden.
void Sidebar::showReading(SegmentIndex segment)
{
    const Page &page = m_pages[segment];
    const bool reading = m_store.isReading(segment);
    if (!reading)
        page.loadingDelay->stop();
    page.loading->setVisible(reading && !page.loadingDelay->isActive());
    showEmptyStates();
}

// Works out afresh, for each segment, which of problem bar, message and list is visible. It
// depends on the present state and not on what has just changed, so many different signals can
// share it.
void Sidebar::showEmptyStates()
{
    const bool keyMissing = m_keyPresence.isMissing();
    for (const SegmentIndex segment : allSegmentIndexes()) {
        QListView *view = listView(segment);
        const Page &page = m_pages[segment];
        const bool empty = page.rows->rowCount() == 0;
        // isHidden() tells whether the bar was hidden explicitly. isVisible() would also be false
        // on a page that is not on screen, and its list would get the wrong message.
        const bool loadingShown = !page.loading->isHidden();
        // Counts the records behind the search: a list can look empty while its records are kept.
        const bool kept = page.rows->records()->rowCount() > 0;
        // Without a key the lists say to add one, whatever a read said.
        const QString problem = keyMissing ? QString() : m_store.readProblem(segment);
        // An empty list being read again says that it is loading instead.
        const bool saysProblem = !problem.isEmpty() && (kept || !loadingShown);
        page.problemBar->setVisible(saysProblem);
        page.problem->setText(kept ? keptListProblem(problem) : problem);
        // A screen reader on the list hears it too (told only of a change:
        // this runs at every batch of rows).
        if (const QString description = saysProblem && kept ? page.problem->text() : QString();
            description != view->accessibleDescription())
            view->setAccessibleDescription(description);
        QLabel *label = page.emptyState;
        // Where the problem bar already speaks for a list without records, the message is left
        // out. When records exist but the search hides them all, both appear.
        label->setVisible(empty && !(saysProblem && !kept));
        view->setVisible(!empty);
        if (!empty)
            continue;
        // The messages are tried in a fixed order: a search without a match, waiting for the
        // keyring, loading, and last a missing key or a list with nothing in it. The search is
        // named as the reason only when there are records it could hide.
        if (page.rows->isFiltering() && page.rows->records()->rowCount() > 0) {
            const QString query = isolatedText(elidedUserPerceived(page.rows->query().trimmed(), 60));
            const QString pattern = segment == SegmentIndex::agent ? QStringLiteral("No agents match \u201c%1\u201d")
                : segment == SegmentIndex::llm ? QStringLiteral("No LLM configurations match \u201c%1\u201d")
                                               : QStringLiteral("No calls match \u201c%1\u201d");
            label->setText(pattern.arg(query));
            continue;
        }
        if (loadingShown && m_keyPresence.isWaitingForKeyring()) {
            label->setText(Kelvra::ApiKeyStore::waitingSentence);
            continue;
        }
        if (loadingShown) {
            label->setText(segment == SegmentIndex::agent     ? QStringLiteral("Loading agents…")
                               : segment == SegmentIndex::llm ? QStringLiteral("Loading LLM configurations…")
                                                              : QStringLiteral("Loading calls…"));
            continue;
        }
        switch (segment) {
        case SegmentIndex::agent:
            label->setText(keyMissing ? QStringLiteral("Add your API key in Settings to see your agents")
                                      : QStringLiteral("No agents yet — press + to create one"));
            break;
        case SegmentIndex::llm:
            label->setText(keyMissing ? QStringLiteral("Add your API key in Settings to see your LLM configurations")
                                      : QStringLiteral("No LLM configurations yet — press + to create one"));
            break;
        case SegmentIndex::call:
            label->setText(keyMissing ? QStringLiteral("Add your API key in Settings to see your calls")
                                      : QStringLiteral("No calls yet — calls you make with an agent show here"));
            break;
        }
    }
}

QListView *Sidebar::makeList(SegmentIndex segment, const QString &name)
{
    auto *view = new QListView(this);
    view->setObjectName(name);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view measures one row and takes its height for all, which holds because the three
    // delegates share one constant size hint.
    view->setUniformItemSizes(true);
    // Rows are laid out a batch at a time between events, so a list of
    // 100,000 agents never holds the window up while it is laid out.
    view->setLayoutMode(QListView::Batched);
    // At 2000 rows a batch, 100,000 rows take 50 batches.
    view->setBatchSize(listLayoutBatch);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list and elide what does not fit.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The action's shortcut works only in widgets that hold the action, so adding it here is what
    // makes the Delete key act in the list. The shared action finds the right list from the
    // selected segment.
    view->addAction(m_deleteAction);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, segment](const QPoint &position) { showRowMenu(segment, position); });
    return view;
}

QListView *Sidebar::listView(SegmentIndex segment) const
{
    switch (segment) {
    case SegmentIndex::agent: return m_agentList;
    case SegmentIndex::llm: return m_llmList;
    case SegmentIndex::call: return m_callList;
    }
    return m_llmList;
}

void Sidebar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the sidebar fetches every list with the stored key.
    ApiKeyNotifier::instance().post();
}

void Sidebar::showSegment()
{
    const SegmentIndex segment = m_store.selectedIndex();
    // Checking the button reaches the toggle handler, which returns at once as this is already the
    // selected segment.
    if (QAbstractButton *button = m_segments->button(int(segment)))
        button->setChecked(true);
    // Tab stops at the chosen segment, as at a group of radio buttons; the
    // arrow keys move between segments.
    const QList<QAbstractButton *> segmentButtons = m_segments->buttons();
    for (QAbstractButton *button : segmentButtons)
        button->setFocusPolicy(button->isChecked() ? Qt::TabFocus : Qt::NoFocus);
    // The stack holds the pages, not the views; a view's parent is its page, since the page's
    // layout took it over.
    m_lists->setCurrentWidget(listView(segment)->parentWidget());
    // Calls can be neither created nor deleted from the sidebar, so New and Delete are switched
    // off there; a disabled action also ignores its shortcut.
    const bool creates = segment != SegmentIndex::call;
    m_newAction->setEnabled(creates);
    m_newButton->setVisible(creates);
    m_deleteAction->setEnabled(creates);
}

// Follows the Store's selection in three cases. A row that is found becomes current and is
// scrolled to. An empty id clears the list's selection. An id whose row is not shown, because the
// search hides it or the list lacks it, leaves the view alone, and the row is chosen when a later
// search or read brings it back.
void Sidebar::selectionToView(SegmentIndex segment)
{
    QListView *view = listView(segment);
    const QString id = selectedId(m_store.selection(segment));
    int row = -1;
    if (!id.isEmpty()) {
        switch (segment) {
        case SegmentIndex::agent: row = m_store.agents()->rowOf(id); break;
        case SegmentIndex::llm: row = m_store.llms()->rowOf(id); break;
        case SegmentIndex::call: row = m_store.calls()->rowOf(id); break;
        }
        row = row < 0 ? -1 : foundRows(segment)->rowOfRecord(row);
    }
    // Set around the changes below, so that viewToSelection() does not take them for a click and
    // ask about unsaved changes.
    m_following = true;
    if (row >= 0) {
        const QModelIndex index = view->model()->index(row, 0);
        // A row already among several selected keeps the others selected.
        view->selectionModel()->setCurrentIndex(index,
                                                view->selectionModel()->isSelected(index)
                                                    ? QItemSelectionModel::NoUpdate
                                                    : QItemSelectionModel::ClearAndSelect);
        view->scrollTo(index);
    } else if (id.isEmpty()) {
        view->selectionModel()->clear();
    }
    m_following = false;
}

void Sidebar::viewToSelection(SegmentIndex segment)
{
    if (m_following)
        return;
    const QItemSelectionModel *selection = listView(segment)->selectionModel();
    const QModelIndexList selected = selection->selectedRows();
    // Rows that leave with a re-read leave the Store's selection alone.
    if (selected.isEmpty())
        return;
    // In the call list Ctrl+click can deselect the current row while others stay selected; the
    // first selected row is then the one to show.
    const QModelIndex current = selection->currentIndex();
    const QString id =
        recordIdAt(segment, selection->isSelected(current) ? current.row() : selected.constFirst().row());
    // The record is looked up again once the user has answered: the list
    // may have been read again meanwhile.
    const auto select = [this, segment, id] { m_store.selectRecord(segment, id); };
    // Choosing the same record again leaves nothing behind, so no question is asked.
    if (id == selectedId(m_store.selection(segment))) {
        select();
        return;
    }
    // By now the view already highlights the new row. If the user stays, selectionToView() moves
    // the highlight back to the record the Store still holds.
    m_prompt.leave(window(), select, [this, segment] { selectionToView(segment); });
}

void Sidebar::createItem()
{
    // The segment is taken before the question is asked, so the answer creates the kind of item
    // New was pressed for.
    const SegmentIndex segment = m_store.selectedIndex();
    if (segment == SegmentIndex::call)
        return;
    // Without a key nothing can be created: the way on is Settings.
    if (m_keyPresence.isMissing()) {
        Q_EMIT settingsRequested();
        return;
    }
    m_prompt.leave(window(), [this, segment] {
        if (segment == SegmentIndex::agent)
            m_store.createAgent();
        else
            m_store.createLlm();
    });
}

// row counts in the Store's order, not in the view's; the key handler translates it and the row
// menu takes it from rowOf(). An empty id means that there is no such record to delete.
void Sidebar::confirmDeletion(SegmentIndex segment, int row)
{
    if (segment == SegmentIndex::call)
        return;
    const QString id = recordId(m_store, segment, row);
    if (id.isEmpty())
        return;
    // Read from the model behind the search, which uses the same rows as the Store.
    QString name = foundRows(segment)->records()->index(row, 0).data(Qt::DisplayRole).toString().simplified();
    if (name.isEmpty())
        name = id;
    const bool agent = segment == SegmentIndex::agent;
    const QString title = QStringLiteral("Delete \u201c%1\u201d?").arg(isolatedText(elidedUserPerceived(name, 60)));
    const QString message = agent ? QStringLiteral("The agent is deleted from the platform. This cannot be undone.")
                                  : llmDeletionMessage(m_store.agentsUsingLlm(id));
    // The id is kept from now: the list may be read again while the
    // question is open.
    Dialogs::confirm(window(), title, message, QStringLiteral("Delete"), [this, agent, id](Dialogs::Answer answer) {
        // Any answer but the destructive one leaves the record as it is.
        if (answer != Dialogs::Answer::destructive)
            return;
        if (agent)
            m_store.deleteAgent(id);
        else
            m_store.deleteLlm(id);
    });
}

void Sidebar::showRowMenu(SegmentIndex segment, const QPoint &position)
{
    QListView *view = listView(segment);
    const QModelIndex index = view->indexAt(position);
    // Importing needs no row: the agent list offers it anywhere.
    if (!index.isValid() && segment != SegmentIndex::agent)
        return;
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    auto *menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The row is valid here, as a click beside the calls has already returned above.
    if (segment == SegmentIndex::call)
        addCallExport(menu, index.row());
    // The id is read now: the list may be re-read while the menu is open.
    const QString id = index.isValid() ? recordIdAt(segment, index.row()) : QString();
    // The callable is moved into the connection, so each entry keeps its own copy of the id it
    // captured.
    const auto addItem = [this, menu](const QString &label, const QString &name, auto action) {
        QAction *item = menu->addAction(label);
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, std::move(action));
    };
    if (!id.isEmpty()) {
        addItem(QStringLiteral("Copy ID"), QStringLiteral("copyIdAction"),
                [id] { QGuiApplication::clipboard()->setText(id); });
    }
    if (!id.isEmpty() && segment == SegmentIndex::agent) {
        addItem(QStringLiteral("Show Calls"), QStringLiteral("showCallsAction"), [this, id] { showAgentCalls(id); });
        addItem(QStringLiteral("Duplicate"), QStringLiteral("duplicateAction"),
                [this, id] { m_transfer->duplicateAgent(id); });
        addItem(QStringLiteral("Export…"), QStringLiteral("exportAction"), [this, id] { exportAgent(id); });
    }
    if (!id.isEmpty() && segment == SegmentIndex::llm) {
        addItem(QStringLiteral("Duplicate"), QStringLiteral("duplicateAction"),
                [this, id] { m_transfer->duplicateLlm(id); });
    }
    if (segment == SegmentIndex::agent)
        menu->addAction(m_importAction);
    if (!id.isEmpty() && segment != SegmentIndex::call) {
        menu->addSeparator();
        // The row is looked up again when the entry is chosen. If a read has moved the record from
        // row 3 to row 5, row 5 is asked about; if it is gone, nothing happens.
        addItem(QStringLiteral("Delete…"), QStringLiteral("deleteRowAction"), [this, segment, id] {
            const int row = segment == SegmentIndex::agent ? m_store.agents()->rowOf(id) : m_store.llms()->rowOf(id);
            if (row >= 0)
                confirmDeletion(segment, row);
        });
    }
    menu->popup(view->viewport()->mapToGlobal(position));
}

void Sidebar::addCallExport(QMenu *menu, int row)
{
    // The calls are copied now: the list may be re-read while the menu is
    // open. A row among several selected exports them all as one summary.
    QList<Kelvra::CallDetails> calls;
    const QItemSelectionModel *selection = m_callList->selectionModel();
    const QList<Kelvra::CallDetails> &items = m_store.calls()->items();
    const RecordFilterModel *rows = foundRows(SegmentIndex::call);
    // row is a view row. If it belongs to the selection, the selected calls are taken together,
    // otherwise this one alone: with rows 2, 5 and 7 selected, a menu for row 5 exports three
    // calls and one for row 4 exports a single call.
    if (selection->isRowSelected(row)) {
        const QModelIndexList selected = selection->selectedRows();
        for (const QModelIndex &index : selected)
            calls.append(items.value(rows->recordRow(index.row())));
    } else {
        calls.append(items.value(rows->recordRow(row)));
    }
    QAction *exportCalls = menu->addAction(QStringLiteral("Export…"));
    exportCalls->setObjectName(QStringLiteral("exportCallsAction"));
    connect(exportCalls, &QAction::triggered, this, [this, calls] {
        if (calls.size() == 1)
            exportCallRecord(window(), m_store, calls.constFirst());
        else
            exportCallSummary(window(), m_store, calls);
    });
}

// An empty id, which the delegate also announces when a mark first appears or goes away, gives -1,
// and the callers then repaint nothing.
int Sidebar::agentListRowOf(const QString &agentId) const
{
    return agentId.isEmpty() ? -1 : foundRows(SegmentIndex::agent)->rowOfRecord(m_store.agents()->rowOf(agentId));
}

void Sidebar::updateInCallMark(const QString &agentId)
{
    // The whole row is repainted, because the title gives up room to the mark or takes it back.
    if (const int row = agentListRowOf(agentId); row >= 0)
        m_agentList->update(m_agentList->model()->index(row, 0));
}

// Runs at each step of the pulse, about ten times a second, so it does nothing when the list or
// the row is out of sight. Only the mark's rectangle is repainted: for a row 260 px wide and 52
// high at y = 104 that is 20 by 20 px at (231, 120).
void Sidebar::updatePulsingMark(const QString &agentId)
{
    if (!m_agentList->isVisible())
        return;
    if (const int row = agentListRowOf(agentId); row >= 0) {
        const QRect shown = m_agentList->visualRect(m_agentList->model()->index(row, 0));
        if (shown.intersects(m_agentList->viewport()->rect()))
            m_agentList->viewport()->update(AgentRowDelegate::inCallMarkRect(shown));
    }
}

} // namespace Quillet
