// The main window as a user drives it, against the sandbox with a private
// Secret Service: one application entry for the whole run, as a user's
// session goes: started without a key, a key entered in the settings, then
// browsing, creating and deleting, failures, the update check and quitting.

#include "OutputCapture.h"
#include "Sandbox.h"
#include "Waits.h"
#include "calls/CallViewModel.h"
#include "calls/TranscriptText.h"
#include "common/SyncWait.h"
#include "core/APIKeyManager.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/LlmViewModel.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/SettingsWindow.h"
#include "main_window/Sidebar.h"
#include "rest/RESTClient.h"
#include "widgets/Dialogs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Quillet;

namespace {

// Anchored at both ends, so a line counts only when it is a complete timing line, and the capture
// keeps just the fetch's name: "fetchLlms: Time elapsed: 1.2e-05 seconds" yields "fetchLlms". The
// character class admits "e" and "-" for times written with an exponent.
const QRegularExpression elapsedLine(QStringLiteral("^(fetch\\w+): Time elapsed: [0-9.e-]+ seconds$"));

// The names of the timed fetches among `lines`, in order.
QStringList fetchesIn(const QStringList &lines)
{
    QStringList names;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = elapsedLine.match(line);
        // Lines of other kinds are passed over, so output without timings gives an empty list, not
        // a failure. Repeated fetches stay repeated, which holdsFullFetch relies on.
        if (match.hasMatch())
            names.append(match.captured(1));
    }
    return names;
}

// What a screen reader calls `widget`: its accessible name, or for an input
// named by its value (a combo box) the label that names it.
QString spokenName(QWidget *widget)
{
    // Qt gives null for an object it has no accessible interface for; the empty name then shows up
    // as a mismatch in the caller's comparison.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    if (!node)
        return QString();
    // Each relation is a pair of the related interface and the kind of relation. A label wins over
    // the widget's own name whenever there is one, and the first label is taken.
    const auto labels = node->relations(QAccessible::Label);
    if (!labels.isEmpty())
        return labels.first().first->text(QAccessible::Name);
    return node->text(QAccessible::Name);
}

// Whether `names` holds a whole fetchAll: agents, calls, LLMs, voices in order
// (other fetches may run alongside).
bool holdsFullFetch(const QStringList &names)
{
    // The names must appear as a subsequence, not side by side. With fetchAgents, fetchLlms,
    // fetchCalls, fetchLlms, fetchVoices, `next` goes 1, 1, 2, 3, 4 and the answer is true;
    // without the second fetchLlms it stays at 2 and the answer is false.
    const QStringList order{"fetchAgents", "fetchCalls", "fetchLlms", "fetchVoices"};
    qsizetype next = 0;
    for (const QString &name : names) {
        // The bound is tested first: once all four are found `next` is 4, and any later name would
        // otherwise index past the end of `order`.
        if (next < order.size() && name == order[next])
            ++next;
    }
    return next == order.size();
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<OutputCapture> m_output;

    // Taken as a mark before an action; linesSince(mark) then holds only what was written after
    // it. Without the mark, a line from an earlier test could satisfy a check.
    qsizetype linesSoFar() { return m_output->lines().size(); }
    QStringList linesSince(qsizetype since) { return m_output->lines().mid(since); }
    // Declared after the capture and the sandbox, so that it is destroyed before them even if
    // cleanupTestCase does not reset it.
    std::unique_ptr<QuilletApp> m_app;

    MainWindow *window() const { return m_app->mainWindow(); }
    Store &store() const { return Store::shared(); }
    Sidebar *sidebar() const { return window()->sidebar(); }
    QListView *list(SegmentIndex segment) const { return sidebar()->listView(segment); }
    // Deletes the selected record, confirming the question and taking the
    // alert that follows; both dialogs end up in `shown`.
    void deleteSelectionAnsweringItsTwoDialogs(QList<Dialogs::Shown> &shown) const
    {
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::destructive);
        Dialogs::answerNext(Dialogs::Answer::ok);
        sidebar()->deleteAction()->trigger();
        shown = waitForDialogs();
        QTRY_VERIFY([&] {
            shown += Dialogs::takeShown();
            return shown.size() >= 2;
        }());
    }
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return window()->findChild<T *>(name);
    }
    QString placeholder() const
    {
        auto *label = qobject_cast<QLabel *>(window()->detailColumn()->currentScreen());
        return label && label->objectName() == QLatin1String("placeholder") ? label->text() : QString();
    }

    // Closing a window activates no other one on the offscreen platform.
    void activateMainWindow()
    {
        window()->activateWindow();
        // QVERIFY returns from this helper only: a failure is recorded, but the calling test goes
        // on to its next line.
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    void chooseSegment(const QString &label)
    {
        // The object name is built from the visible label, so "Agents" clicks "segmentAgents". The
        // spelling and the case must match the button's object name exactly.
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("segment") + label), Qt::LeftButton);
    }

    // Shows the first agent and types " draft" after its name, which then
    // waits for Save; answers the field and the name as saved.
    bool draftFirstAgentsName(QLineEdit *&name, QString &saved)
    {
        activateMainWindow();
        chooseSegment("Agents");
        clickRow(SegmentIndex::agent, 0);
        name = waitFor([this] { return find<QLineEdit>("agentNameField"); });
        if (!name)
            return false;
        saved = name->text();
        name->setFocus();
        QTest::keyClicks(name, " draft");
        return true;
    }

    void clickRow(SegmentIndex segment, int row)
    {
        QListView *view = list(segment);
        const QModelIndex index = view->model()->index(row, 0);
        // A row outside the visible part has a rectangle outside the viewport, where a click would
        // miss it, so it is scrolled into view before visualRect is asked. That rectangle is in
        // viewport coordinates, which is why the click goes to the viewport and not to the list.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // The names of the controls that `key` (Tab or Shift+Tab) focuses in
    // turn, from `start` until it comes round to `start` again.
    static QStringList tabWalk(QWidget *start, Qt::Key key)
    {
        start->setFocus(Qt::OtherFocusReason);
        // If the focus never arrives, the marker is returned so that the caller's comparison fails
        // with a readable reason instead of a walk from some other widget.
        if (!QTest::qWaitFor([&] { return start->hasFocus(); }))
            return {QStringLiteral("(no focus)")};
        QStringList names{spokenName(start)};
        // Stops a walk that never comes back to `start`, for instance when the focus is caught
        // between two other widgets. The result then holds 61 names, the start and 60 steps, and
        // cannot match an expected order.
        constexpr int longestWalk = 60;
        for (int step = 0; step < longestWalk; ++step) {
            // The key goes to whichever widget has the focus now, as real typing would, so each
            // step continues from the last one.
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget *focused = QApplication::focusWidget();
            // Checked before the name is added, so `start` appears once, at the front: a ring of
            // A, B and C gives A, B, C. Losing the focus altogether also ends the walk, and the
            // short list shows where.
            if (!focused || focused == start)
                break;
            names.append(spokenName(focused));
        }
        return names;
    }

    // Compares whole lines, not parts of them: a line with anything before or after the expected
    // text does not count.
    bool lineWritten(qsizetype since, const QString &line) { return linesSince(since).contains(line); }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        // The sandbox comes first because its addresses and data folder go into the launch options
        // below.
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        // Must exist before the application starts, or lines written during the start, which
        // startsWithoutKey looks for, would be lost.
        m_output = std::make_unique<OutputCapture>();
        // Parsed like a real command line, with the program's name as the first element. The
        // feed's path is appended directly to the base URL, which therefore has to end in a slash.
        const auto options =
            parseLaunchOptions({"quillet", "--base-url", m_sandbox->baseUrl(), "--media-url", m_sandbox->mediaUrl(),
                                "--update-feed", m_sandbox->baseUrl() + "updates/feed.json", "--speaker",
                                QDir(m_sandbox->dataDir()).filePath("heard.wav")});
        // Has to pass before `*options` is read on the next line.
        QVERIFY(options.ok());
        m_app = std::make_unique<QuilletApp>(*options);
        m_app->start();
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    void cleanupTestCase()
    {
        // The reverse of the order of creation: the application goes while its server and the
        // capture of its output are still there.
        m_app.reset();
        m_output.reset();
        m_sandbox.reset();
    }

    void startsWithoutKey()
    {
        // The start continues in the event loop after start() returned, so these lines are waited
        // for, not looked up once.
        QTRY_VERIFY(m_output->lines().contains("Active"));
        QTRY_VERIFY(holdsFullFetch(fetchesIn(m_output->lines())));
        // One snapshot for the checks below, taken after the full fetch was timed. The failure
        // lines are not waited for, so they must have been written by then.
        const QStringList lines = m_output->lines();
        QVERIFY(lines.contains("CallViewModel::init"));
        for (const QString prefix : {"Failed to fetch llms: ", "Failed to fetch agents: ",
                                     "Failed to fetch call details: ", "Failed to fetch voices: "})
            QVERIFY2(
                std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); }),
                qPrintable(prefix));
        // The failed reads at the start are written to the output only; no dialog may greet a user
        // who has not entered a key yet.
        QVERIFY(Dialogs::takeShown().isEmpty());
        QCOMPARE(store().selectedIndex(), SegmentIndex::llm);
        QCOMPARE(list(SegmentIndex::llm)->model()->rowCount(), 0);
        // Not a blank window: a welcome that leads to Settings, and lists
        // that say what they need.
        QTRY_COMPARE(window()->detailColumn()->currentScreen()->objectName(), QStringLiteral("welcome"));
        QVERIFY(find(QStringLiteral("openSettingsButton"))->isVisible());
        QVERIFY(!list(SegmentIndex::llm)->isVisible());
        QCOMPARE(sidebar()->emptyState(SegmentIndex::llm)->text(),
                 QStringLiteral("Add your API key in Settings to see your LLM configurations"));
        QVERIFY(sidebar()->emptyState(SegmentIndex::llm)->isVisible());
        QVERIFY(find(QStringLiteral("split"))->isVisible());
        // The default size is larger than the offscreen screen: the window
        // is made to fit it.
        QVERIFY(window()->screen()->availableGeometry().contains(window()->frameGeometry()));
        QCOMPARE(sidebar()->minimumWidth(), 260);
        QCOMPARE(sidebar()->maximumWidth(), 400);
    }

    // Without a key, "+" and the welcome's button open Settings, and
    // nothing is created or reported.
    void withoutAKeyTheWayOnIsSettings_data()
    {
        // Both ways in go through the same test body; each row holds the object name of the button
        // to click.
        QTest::addColumn<QString>("control");
        QTest::newRow("+") << "newButton";
        QTest::newRow("Open Settings") << "openSettingsButton";
    }

    void withoutAKeyTheWayOnIsSettings()
    {
        QFETCH(QString, control);
        const qsizetype mark = linesSoFar();
        QTest::mouseClick(find<QAbstractButton>(control), Qt::LeftButton);
        // Keeps asking until the active window is a settings window, and gives null if none
        // becomes active in time.
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        // Escape closes it.
        QTest::keyClick(settings, Qt::Key_Escape);
        QTRY_VERIFY(!settings->isVisible());
        activateMainWindow();
        QVERIFY(Dialogs::takeShown().isEmpty());
        // Only lines since the click are searched, so the fetch failures from the start do not
        // matter here.
        QVERIFY(linesSince(mark).filter(QStringLiteral("Failed to create")).isEmpty());
    }

    void cancelKeepsTheStoredKey()
    {
        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        QCOMPARE(settings->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(settings->size(), QSize(800, 600));
        auto *field = settings->findChild<QLineEdit *>("apiKeyField");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTRY_COMPARE(field->text(), QString());
        QTest::keyClicks(field, "not-the-key-123456");
        QTest::mouseClick(settings->findChild<QAbstractButton *>("cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(!settings->isVisible());
        QTRY_COMPARE(field->text(), QString());
        QCOMPARE(Kelvra::syncWait(APIKeyManager::shared().apiKey()).value(), QString());

        // The settings button opens the same window again, in front.
        QTest::mouseClick(find<QAbstractButton>("settingsButton"), Qt::LeftButton);
        QTRY_VERIFY(settings->isVisible());
        const QWidgetList windows = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](QWidget *each) { return qobject_cast<SettingsWindow *>(each); }),
                 1);
        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::activeWindow(), settings);
        settings->close();
        activateMainWindow();
    }

    // A key the platform refuses: "+" says so in plain words and leads to
    // Settings, with the platform's own words under the details.
    void aRefusedKeyIsSaidPlainly()
    {
        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        QTest::keyClicks(settings->findChild<QLineEdit *>("apiKeyField"), "not-the-key-123456");
        QTest::mouseClick(settings->findChild<QAbstractButton *>("saveButton"), Qt::LeftButton);
        QTRY_VERIFY(!settings->isVisible());
        activateMainWindow();
        QTRY_COMPARE(Kelvra::syncWait(APIKeyManager::shared().apiKey()).value(), QStringLiteral("not-the-key-123456"));
        // The list says so too, not that the account is empty.
        QTRY_COMPARE(sidebar()->readProblem(SegmentIndex::llm)->text(),
                     QStringLiteral("Your API key was refused — check it in Settings"));
        QVERIFY(sidebar()->readProblem(SegmentIndex::llm)->isVisible());
        QVERIFY(sidebar()->retryButton(SegmentIndex::llm)->isVisible());
        QVERIFY(!sidebar()->emptyState(SegmentIndex::llm)->isVisible());
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(find<QAbstractButton>("newButton"), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, QStringLiteral("Error"));
        QCOMPARE(shown.first().message,
                 QStringLiteral("Failed to create llm: Your API key was refused — check it in Settings."));
        QCOMPARE(shown.first().details, QStringLiteral("The platform says: ") + isolatedText("invalid API key"));
    }

    void saveFetchesEverything()
    {
        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        auto *field = settings->findChild<QLineEdit *>("apiKeyField");
        // The refused key is replaced.
        QTRY_VERIFY(!field->text().isEmpty());
        field->selectAll();
        const qsizetype mark = linesSoFar();
        QTest::keyClicks(field, m_sandbox->apiKey());
        QTest::mouseClick(settings->findChild<QAbstractButton *>("saveButton"), Qt::LeftButton);
        QTRY_VERIFY(!settings->isVisible());
        activateMainWindow();
        QTRY_VERIFY(store().llms()->rowCount() > 0 && store().agents()->rowCount() > 0
                    && store().calls()->rowCount() > 0 && store().voices()->rowCount() > 0);
        QTRY_VERIFY(holdsFullFetch(fetchesIn(linesSince(mark))));
        QCOMPARE(Kelvra::syncWait(APIKeyManager::shared().apiKey()).value(), m_sandbox->apiKey());
        QVERIFY(lineWritten(mark, "updated: " + maskedKey(m_sandbox->apiKey())));
        // Nothing printed the key while it was typed, not even masked: the
        // masked lines of each keystroke would spell it out in order.
        QCOMPARE(linesSince(mark).filter(QStringLiteral("********")),
                 QStringList{"updated: " + maskedKey(m_sandbox->apiKey())});
        QCOMPARE(list(SegmentIndex::llm)->model()->rowCount(), store().llms()->rowCount());
        // With a key, the placeholder and the lists.
        QTRY_COMPARE(placeholder(), QStringLiteral("Select a LLM from the sidebar"));
        QVERIFY(list(SegmentIndex::llm)->isVisible());
        QVERIFY(!sidebar()->emptyState(SegmentIndex::llm)->isVisible());
    }

    void keyNeverPrinted()
    {
        // Covers everything written since the capture began, so this has to run after
        // saveFetchesEverything, where the real key is typed and saved.
        const QStringList lines = m_output->lines();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(m_sandbox->apiKey()), qPrintable(line));
    }

    void segmentsAndPlaceholders()
    {
        auto *newButton = find(QStringLiteral("newButton"));
        chooseSegment("Agents");
        QCOMPARE(store().selectedIndex(), SegmentIndex::agent);
        QCOMPARE(placeholder(), QStringLiteral("Select an agent from the sidebar"));
        QVERIFY(newButton->isVisible());
        QVERIFY(list(SegmentIndex::agent)->isVisible());
        chooseSegment("Calls");
        QCOMPARE(placeholder(), QStringLiteral("Select a call from the sidebar"));
        QVERIFY(!newButton->isVisible());
        // The action is checked as well as the button: hiding the button alone would leave the
        // action open to its other triggers.
        QVERIFY(!sidebar()->newAction()->isEnabled());
        QVERIFY(list(SegmentIndex::call)->isVisible());
        chooseSegment("LLMs");
        QCOMPARE(placeholder(), QStringLiteral("Select a LLM from the sidebar"));
        QVERIFY(newButton->isVisible());
    }

    void selectionsShowTheirRecord()
    {
        chooseSegment("LLMs");
        qsizetype mark = linesSoFar();
        clickRow(SegmentIndex::llm, 0);
        QTRY_VERIFY(window()->detailColumn()->currentScreen()->objectName() == "llmDetailView");
        // Row 0 of the list is the first of the store's items. The copy is compared by value with
        // what the selection and the fields show.
        const Kelvra::Llm first = store().llms()->items().first();
        QCOMPARE(store().llmSelection(), Panel::llm(first));
        QCOMPARE(find<QLineEdit>("llmUrlField")->text(), first.llmWebsocketUrl);
        // The picker offers only the models in models(). For a configuration with any other model
        // nothing is chosen and its text is empty, so that is what is expected then.
        QCOMPARE(find<QComboBox>("modelPicker")->currentText(),
                 LlmViewModel::models().contains(first.model) ? first.model : QString());
        QVERIFY(lineWritten(mark, "DetailView init"));
        QVERIFY(lineWritten(mark, "LlmDetailView init"));

        chooseSegment("Agents");
        // A configuration is still selected in the LLMs segment, yet this segment has no selection
        // of its own and must show its placeholder.
        QCOMPARE(placeholder(), QStringLiteral("Select an agent from the sidebar"));
        mark = linesSoFar();
        clickRow(SegmentIndex::agent, 1);
        const Kelvra::AgentDetail agent = store().agents()->items().at(1);
        QTRY_COMPARE(store().agentSelection(), Panel::agent(agent));
        QCOMPARE(find<QLineEdit>("agentNameField")->text(), agent.agentName);
        QVERIFY(lineWritten(mark, "AgentDetailView init"));
        // The selection may be written more than once on the way, so the last line is the one that
        // must name the clicked agent.
        const QStringList selectionLines = linesSince(mark).filter(QRegularExpression("^agentSelection: "));
        QVERIFY(!selectionLines.isEmpty());
        QVERIFY2(selectionLines.last().contains(agent.agentId), qPrintable(selectionLines.last()));

        // Each segment keeps its own selection.
        chooseSegment("LLMs");
        QCOMPARE(window()->detailColumn()->currentScreen()->objectName(), QStringLiteral("llmDetailView"));
        // value(0) gives an invalid index, whose row is -1, when nothing is selected; the
        // comparison then fails instead of reading past the end of the list.
        QCOMPARE(list(SegmentIndex::llm)->selectionModel()->selectedRows().value(0).row(), 0);
        chooseSegment("Agents");
        QCOMPARE(find<QLineEdit>("agentNameField")->text(), agent.agentName);
        QCOMPARE(list(SegmentIndex::agent)->selectionModel()->selectedRows().value(0).row(), 1);
    }

    // Tab walks the window in reading order: the sidebar's buttons, the
    // chosen segment, its list, then the editor from top to bottom (the
    // state rows before "Add New State", no stop at the scrolling area);
    // Shift+Tab walks back the same way. The agent editor and the settings
    // window likewise.
    void tabFollowsTheReadingOrder()
    {
        chooseSegment("LLMs");
        const QList<Kelvra::Llm> &llms = store().llms()->items();
        // Two states are the least that can show the rows in their order, one after the other. A
        // configuration without a list of states counts as having none.
        const auto withStates = std::find_if(llms.begin(), llms.end(), [](const Kelvra::Llm &llm) {
            return llm.states.value_or(QList<Kelvra::LlmState>()).size() >= 2;
        });
        QVERIFY(withStates != llms.end());
        // "LLMs" stands here twice, first for the segment button and then for the list with the
        // same spoken name; "Agents" does the same in the other walk.
        QStringList expected{"Settings",   "New",   "LLMs",           "Search",        "LLMs",
                             "LLM WS URL", "Model", "General Prompt", "Begin Message", "end_call"};
        // Two states named a and b add "Delete State", "a", "Delete State", "b": the button comes
        // before the name in each row.
        for (const Kelvra::LlmState &state : *withStates->states)
            expected << "Delete State" << state.name;
        expected << "Add New State" << "Starting State";
        // Selected through the store instead of by a click, since the configuration with enough
        // states can be in any row.
        store().setLlmSelection(Panel::llm(*withStates));
        QTRY_VERIFY(window()->detailColumn()->currentScreen()->objectName() == QStringLiteral("llmDetailView"));
        activateMainWindow();
        QCOMPARE(tabWalk(find("settingsButton"), Qt::Key_Tab), expected);
        // Both walks begin at Settings, so it stays in front and only the rest is reversed: A, B,
        // C forwards is A, C, B backwards.
        QStringList backwards = expected.mid(1);
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(tabWalk(find("settingsButton"), Qt::Key_Backtab), QStringList{"Settings"} + backwards);

        chooseSegment("Agents");
        clickRow(SegmentIndex::agent, 0);
        QTRY_VERIFY(window()->detailColumn()->currentScreen()->objectName() == QStringLiteral("agentDetailView"));
        QStringList agentWalk = tabWalk(find("settingsButton"), Qt::Key_Tab);
        // A slider's name carries its value ("Voice Speed: 0.80").
        for (QString &name : agentWalk)
            name = name.section(QLatin1Char(':'), 0, 0);
        // The cut at the first colon leaves "Voice Speed" whatever the slider's value, so the
        // order can be checked without knowing this agent's settings. Names without a colon are
        // kept whole.
        QCOMPARE(
            agentWalk,
            (QStringList{"Settings", "New", "Agents", "Search", "Agents", "Agent Name", "Voice", "Language", "Help",
                         "Enable Backchannel", "Use Custom LLM WS URL", "LLM", "Opt Out Sensitive Data Storage",
                         "Voice Temperature", "Voice Speed", "Responsiveness", "Call"}));

        QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        QCOMPARE(tabWalk(settings->findChild<QWidget *>("apiKeyField"), Qt::Key_Tab),
                 (QStringList{"API Key", "Help", "Cancel", "Save", "Settings"}));
        settings->close();
        activateMainWindow();
    }

    void rowsReadAsTheyAreDrawn()
    {
        for (const SegmentIndex segment : {SegmentIndex::agent, SegmentIndex::llm}) {
            QListView *view = list(segment);
            QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(view);
            QVERIFY(interface);
            QVERIFY(interface->childCount() > 0);
            QAccessibleInterface *row = interface->child(0);
            QVERIFY(row);
            // The accessible name must be the very text the model gives for display, so a change
            // to one without the other fails here.
            QCOMPARE(row->text(QAccessible::Name), view->model()->index(0, 0).data().toString());
            QVERIFY(!row->text(QAccessible::Name).isEmpty());
        }
        // A call reads as its row shows it: the agent's name, not its id,
        // the call type, status and duration, and when it started.
        QAccessibleInterface *calls = QAccessible::queryAccessibleInterface(list(SegmentIndex::call));
        QVERIFY(calls && calls->childCount() > 0);
        const Kelvra::CallDetails &call = store().calls()->items().first();
        // rowOf gives -1 for an id that is not in the list. The call must belong to a listed
        // agent, or there would be no name to expect.
        const int agentRow = store().agents()->rowOf(call.agentId);
        QVERIFY(agentRow >= 0);
        const QStringList start = callStartLines(call.startTimestamp);
        // The start's lines are joined by a space first, so that they form one part; the parts are
        // then joined by commas, with the agent's name in front and the start at the end.
        QCOMPARE(calls->child(0)->text(QAccessible::Name),
                 (QStringList{store().agents()->items().at(agentRow).agentName} + callRowFacts(call)
                  + QStringList{start.join(' ')})
                     .join(", "));
        // An LLM configuration is titled by its prompt, or by its id when the
        // prompt is blank.
        const QList<Kelvra::Llm> &llms = store().llms()->items();
        for (qsizetype row = 0; row < llms.size(); ++row)
            QCOMPARE(store().llms()->index(int(row), 0).data().toString(), llms[row].displayName());
    }

    void controlsAreNamed_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // Roles are stored as int, and the role found is cast to int as well, so that QTEST
        // compares two values of the column's type.
        QTest::newRow("segment Agents") << "segmentAgents" << "Agents" << int(QAccessible::RadioButton);
        QTest::newRow("segment Calls") << "segmentCalls" << "Calls" << int(QAccessible::RadioButton);
        QTest::newRow("segment LLMs") << "segmentLLMs" << "LLMs" << int(QAccessible::RadioButton);
        QTest::newRow("plus") << "newButton" << "New" << int(QAccessible::Button);
        QTest::newRow("gear") << "settingsButton" << "Settings" << int(QAccessible::Button);
        QTest::newRow("API key field") << "apiKeyField" << "API Key" << int(QAccessible::EditableText);
        QTest::newRow("help") << "helpButton" << "Help" << int(QAccessible::Button);
        QTest::newRow("cancel") << "cancelButton" << "Cancel" << int(QAccessible::Button);
        QTest::newRow("save") << "saveButton" << "Save" << int(QAccessible::Button);
        QTest::newRow("settings window") << "settingsWindow" << "Settings" << int(QAccessible::Dialog);
    }

    void controlsAreNamed()
    {
        QFETCH(QString, objectName);
        // Opened for every row, because some rows name controls of the main window and others
        // those of the settings.
        sidebar()->settingsAction()->trigger();
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        // The main window is searched first. findChild looks only below an object and never
        // returns the object itself, so the settings window's own name is compared separately.
        QObject *control = window()->findChild<QWidget *>(objectName);
        if (!control)
            control = settings->objectName() == objectName ? settings : settings->findChild<QWidget *>(objectName);
        QVERIFY(control);
        QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(control);
        QVERIFY(interface);
        QTEST(interface->text(QAccessible::Name), "name");
        QTEST(int(interface->role()), "role");
        settings->close();
        activateMainWindow();
    }

    // A keyboard user sees which symbol button has the focus.
    void symbolButtonsShowTheFocus_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::newRow("+") << "newButton";
        QTest::newRow("settings") << "settingsButton";
    }

    void symbolButtonsShowTheFocus()
    {
        QFETCH(QString, objectName);
        chooseSegment("LLMs");
        // Moves the focus away from the button, which may still have it from an earlier step;
        // otherwise the first picture could already show the focus.
        list(SegmentIndex::llm)->setFocus();
        auto *button = find<QAbstractButton>(objectName);
        QTRY_VERIFY(!button->hasFocus());
        const QImage unfocused = button->grab().toImage();
        // The reason says that the focus came from the keyboard, which a style may draw
        // differently from a focus set by a click.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        // Any differing pixel is enough: the test requires the focus to be visible, not a
        // particular way of drawing it.
        QVERIFY(button->grab().toImage() != unfocused);
    }

    void refreshKey()
    {
        const qsizetype mark = linesSoFar();
        QTest::keyClick(window(), Qt::Key_F5);
        QTRY_VERIFY(holdsFullFetch(fetchesIn(linesSince(mark))));
    }

    // A slow read shows that the list is loading, a moment after it began
    // (so a fast one shows nothing), until the answer comes.
    void aSlowRefreshShowsThatTheListIsLoading()
    {
        chooseSegment("Agents");
        QProgressBar *loading = sidebar()->loadingIndicator(SegmentIndex::agent);
        // The refresh of the test before may still be running. Its read must be over, or
        // isReading() below could be true because of that one and not the delayed one.
        QTRY_VERIFY(!store().isReading(SegmentIndex::agent));
        QVERIFY(!loading->isVisible());
        const int status = m_sandbox->control("POST", "_control/faults",
                                              R"({"path": "/list-agents", "kind": "latency", "latency_ms": 2000})");
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));
        QTest::keyClick(window(), Qt::Key_F5);
        QTRY_VERIFY(store().isReading(SegmentIndex::agent));
        // Checked as soon as the read is seen to run, with the answer held back for 2000 ms: the
        // indicator must not appear at once. The next line waits for it to appear.
        QVERIFY(!loading->isVisible());
        QTRY_VERIFY(loading->isVisible());
        // The usual wait is five seconds. The longer limit leaves room for a slow machine on top
        // of the two seconds of delay.
        QTRY_VERIFY_WITH_TIMEOUT(!loading->isVisible(), 10000);
        QVERIFY(list(SegmentIndex::agent)->isVisible());
    }

    // Ctrl+click selects several calls; the pane shows the last one and the
    // row menu's "Export…" writes them all as one CSV summary.
    void severalCallsExportFromTheCallList()
    {
        chooseSegment("Calls");
        QListView *calls = list(SegmentIndex::call);
        clickRow(SegmentIndex::call, 0);
        // The first selection has to be in place before the Ctrl+click adds to it.
        QTRY_VERIFY(store().callSelection());
        const QModelIndex second = calls->model()->index(1, 0);
        QTest::mouseClick(calls->viewport(), Qt::LeftButton, Qt::ControlModifier, calls->visualRect(second).center());
        QTRY_COMPARE(store().callSelection()->callDetails()->callId, store().calls()->items().at(1).callId);
        QCOMPARE(calls->selectionModel()->selectedRows().size(), 2);

        const QTemporaryDir folder;
        const QString path = folder.filePath("calls.csv");
        Dialogs::answerNextFile(path, "CSV (*.csv)");
        // The signal is emitted directly, standing in for a right click at the second row. The
        // menu is opened by the list's handler, so exportCallsAction can be looked up only after
        // this.
        Q_EMIT calls->customContextMenuRequested(calls->visualRect(second).center());
        auto *exportCalls = calls->findChild<QAction *>("exportCallsAction");
        QVERIFY(exportCalls);
        exportCalls->trigger();
        // Triggering an action from code does not close its menu. The menu is the action's parent,
        // and left open it would take the mouse and key events meant for the windows.
        qobject_cast<QMenu *>(exportCalls->parent())->close();
        activateMainWindow();
        // Declared after `folder`, so the file is closed before the temporary folder is removed at
        // the end of the test.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray csv = written.readAll();
        QCOMPARE(Dialogs::takeShown().size(), 1); // the file dialog, answered
        // One line end for the header and one for each of the two calls. The loop below then looks
        // for each id between a line end and a comma, that is, as the first field of its line.
        QCOMPARE(csv.count("\r\n"), 3);
        for (int row = 0; row < 2; ++row)
            QVERIFY(csv.contains("\r\n" + store().calls()->items().at(row).callId.toUtf8() + ','));

        // A plain click selects one call again.
        clickRow(SegmentIndex::call, 2);
        QTRY_COMPARE(calls->selectionModel()->selectedRows().size(), 1);
        QTRY_COMPARE(store().callSelection()->callDetails()->callId, store().calls()->items().at(2).callId);
    }

    void createAndDeleteAgent()
    {
        chooseSegment("Agents");
        const int before = store().agents()->rowCount();
        QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(store().agents()->rowCount(), before + 1);
        const Kelvra::AgentDetail created = store().agents()->items().first();
        QCOMPARE(created.agentName, QStringLiteral("New Agent"));
        // The new row comes first; its selection follows 300 ms later.
        QVERIFY(store().agentSelection() != Panel::agent(created));
        QTRY_COMPARE(store().agentSelection(), Panel::agent(created));
        QTRY_COMPARE(list(SegmentIndex::agent)->selectionModel()->selectedRows().value(0).row(), 0);
        QCOMPARE(find<QLineEdit>("agentNameField")->text(), QStringLiteral("New Agent"));

        // The Delete key in the list asks first, naming the agent; Cancel,
        // the default, keeps it.
        list(SegmentIndex::agent)->setFocus();
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::cancel);
        QTest::keyClick(list(SegmentIndex::agent), Qt::Key_Delete);
        QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, "Delete \u201c" + isolatedText("New Agent") + "\u201d?");
        QVERIFY(store().agents()->rowOf(created.agentId) >= 0);
        QCOMPARE(store().agentSelection(), Panel::agent(created));

        Dialogs::answerNext(Dialogs::Answer::destructive);
        QTest::keyClick(list(SegmentIndex::agent), Qt::Key_Delete);
        QTRY_COMPARE(store().agents()->rowOf(created.agentId), -1);
        QTRY_COMPARE(store().agentSelection(), std::nullopt);
        QCOMPARE(placeholder(), QStringLiteral("Select an agent from the sidebar"));
        QCOMPARE(store().agents()->rowCount(), before);
        QCOMPARE(Dialogs::takeShown().size(), 1);
    }

    // An agent deleted elsewhere (another window, the tool) is said to be
    // gone, not a platform error, and leaves the list.
    void deletingAnAgentDeletedElsewhere()
    {
        chooseSegment("Agents");
        QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
        const auto created = waitFor([this] {
            const Panel *selected = store().agentSelection() ? &*store().agentSelection() : nullptr;
            return selected && selected->agentDetail() && selected->agentDetail()->agentName == "New Agent"
                ? selected->agentDetail()
                : nullptr;
        });
        QVERIFY(created);
        const QString agentId = created->agentId;
        QVERIFY(Kelvra::syncWait(Kelvra::RESTClient(m_sandbox->apiKey(), m_sandbox->baseUrl()).deleteAgent(agentId)));
        QList<Dialogs::Shown> shown;
        deleteSelectionAnsweringItsTwoDialogs(shown);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown.last().message,
                 QStringLiteral("The agent no longer exists — it was deleted elsewhere. The list "
                                "now shows what the platform has."));
        QTRY_COMPARE(store().agents()->rowOf(agentId), -1);
        QTRY_COMPARE(store().agentSelection(), std::nullopt);
    }

    void createAndDeleteLlmFromTheRowMenu()
    {
        chooseSegment("LLMs");
        const int before = store().llms()->rowCount();
        QTest::mouseClick(find<QAbstractButton>("newButton"), Qt::LeftButton);
        QTRY_COMPARE(store().llms()->rowCount(), before + 1);
        const Kelvra::Llm created = store().llms()->items().first();
        QCOMPARE(created.model, QStringLiteral("gpt-3.5-turbo"));
        QTRY_COMPARE(store().llmSelection(), Panel::llm(created));
        QTRY_COMPARE(find<QLineEdit>("llmUrlField")->text(), created.llmWebsocketUrl);

        QListView *view = list(SegmentIndex::llm);
        Q_EMIT view->customContextMenuRequested(view->visualRect(view->model()->index(0, 0)).center());
        auto *menu = waitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); });
        QVERIFY(menu);
        QAction *remove = menu->findChild<QAction *>("deleteRowAction");
        QCOMPARE(remove->text(), QStringLiteral("Delete\u2026"));
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::destructive);
        remove->trigger();
        QCOMPARE(Dialogs::takeShown().value(0).title,
                 QStringLiteral("Delete \u201c%1\u201d?").arg(isolatedText(created.displayName())));
        menu->close();
        QTRY_COMPARE(store().llms()->rowOf(created.llmId), -1);
        QTRY_COMPARE(store().llmSelection(), std::nullopt);
        QCOMPARE(placeholder(), QStringLiteral("Select a LLM from the sidebar"));
    }

    // The question before deleting a configuration that agents use names
    // them; Cancel keeps it.
    void deletingAnLlmInUseNamesItsAgents()
    {
        chooseSegment("LLMs");
        // A configuration one agent uses, as the sandbox has several.
        int row = -1;
        QStringList users;
        for (int each = 0; each < store().llms()->rowCount() && users.size() != 1; ++each) {
            row = each;
            users.clear();
            for (const Kelvra::AgentDetail &agent : store().agents()->items()) {
                if (agent.llmWebsocketUrl == store().llms()->items().at(each).llmWebsocketUrl)
                    users.append(agent.agentName);
            }
        }
        QCOMPARE(users.size(), 1);
        clickRow(SegmentIndex::llm, row);
        QTRY_COMPARE(store().llmSelection(), Panel::llm(store().llms()->items().at(row)));
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::cancel);
        sidebar()->deleteAction()->trigger();
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().message,
                 QStringLiteral("The LLM configuration is deleted from the platform. The agent \u201c%1\u201d uses it "
                                "and can then no longer reach it. This cannot be undone.")
                     .arg(isolatedText(users.first())));
        QTRY_VERIFY(store().llms()->rowOf(store().llms()->items().at(row).llmId) >= 0);
    }

    void failedDeleteShowsTheErrorAndKeepsTheRow()
    {
        chooseSegment("Agents");
        clickRow(SegmentIndex::agent, 0);
        const Kelvra::AgentDetail agent = store().agents()->items().first();
        QTRY_COMPARE(store().agentSelection(), Panel::agent(agent));
        QCOMPARE(m_sandbox->control("POST", "_control/faults", "{\"path\": \"/delete-agent/*\", \"kind\": \"status\"}"),
                 201);
        QList<Dialogs::Shown> shown;
        deleteSelectionAnsweringItsTwoDialogs(shown);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.first().title, QStringLiteral("Delete \u201c%1\u201d?").arg(isolatedText(agent.agentName)));
        QCOMPARE(shown.last().title, QStringLiteral("Error"));
        QVERIFY2(shown.last().message.startsWith("Failed to delete agent: "), qPrintable(shown.last().message));
        // The status is a detail, under the plain sentence.
        QVERIFY2(shown.last().details.contains("500"), qPrintable(shown.last().details));
        QTRY_VERIFY(!store().showingAlert());
        QVERIFY(store().agents()->rowOf(agent.agentId) >= 0);
        QCOMPARE(store().agentSelection(), Panel::agent(agent));
    }

    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("controlPath");
        QTest::addColumn<QByteArray>("controlBody");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("up to date") << QByteArray("_control/update-feed") << QByteArray(R"({"version": "0.1.0"})")
                                    << "You're up to date!" << "Quillet 0.1.0 is the newest version";
        QTest::newRow("newer version") << QByteArray("_control/update-feed")
                                       << QByteArray(R"({"version": "9.2.0", "release_notes": "Faster lists."})")
                                       << "A new version of Quillet is available!" << "Faster lists.";
        QTest::newRow("feed is not JSON")
            << QByteArray("_control/faults") << QByteArray(R"({"path": "/updates/feed.json", "kind": "not_json"})")
            << "Update check failed" << "";
    }

    void updateCheck()
    {
        QFETCH(QByteArray, controlPath);
        QFETCH(QByteArray, controlBody);
        // A fault is added with POST, while the feed's content is replaced with PUT; the path in
        // the row decides which.
        QVERIFY(m_sandbox->control(controlPath.startsWith("_control/faults") ? "POST" : "PUT",
                                   QString::fromLatin1(controlPath), controlBody)
                < 300);
        QAction *check = window()->checkForUpdatesAction();
        QCOMPARE(check->text(), QStringLiteral("Check for Updates…"));
        // Triggering a disabled action does nothing, so the test waits until a check can be
        // started.
        QTRY_VERIFY(check->isEnabled());
        Dialogs::answerNext(Dialogs::Answer::cancel);
        check->trigger();
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QTEST(shown.first().title, "title");
        QFETCH(QString, message);
        QVERIFY2(shown.first().message.contains(message), qPrintable(shown.first().message));
        QVERIFY(!shown.first().message.isEmpty());
    }

    void aboutComesBeforeTheUpdateCheck()
    {
        // The first menu of the menu bar is meant, whatever its title; the positions of its first
        // two entries are part of the check.
        const QList<QAction *> actions = window()->menuBar()->actions().first()->menu()->actions();
        QVERIFY(actions.size() >= 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("About Quillet"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Check for Updates…"));
        // About is news, not a warning.
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::ok);
        actions[0]->trigger();
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, QStringLiteral("About Quillet"));
        QVERIFY(!shown.first().warns);
    }

    // Another row clicked with a name waiting for Save: while the question
    // is open the list still marks the agent on screen, and Cancel keeps
    // both the row and the edit.
    void theListStaysOnTheRecordAskedAbout()
    {
        QLineEdit *name = nullptr;
        QString saved;
        QVERIFY(draftFirstAgentsName(name, saved));
        const auto openQuestion = [this]() -> QMessageBox * {
            for (QMessageBox *box : window()->findChildren<QMessageBox *>())
                if (box->isVisible())
                    return box;
            return nullptr;
        };
        clickRow(SegmentIndex::agent, 1);
        QMessageBox *box = waitFor(openQuestion);
        QVERIFY(box);
        QCOMPARE(list(SegmentIndex::agent)->currentIndex().row(), 0);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!openQuestion());
        QCOMPARE(list(SegmentIndex::agent)->currentIndex().row(), 0);
        QCOMPARE(name->text(), saved + " draft");
        QTest::keyClick(name, Qt::Key_Escape);
        QTRY_COMPARE(name->text(), saved);
    }

    // Quitting with a name waiting for Save asks; Cancel keeps the window
    // and the edit.
    void quittingAsksAboutUnsavedChanges()
    {
        QLineEdit *name = nullptr;
        QString saved;
        QVERIFY(draftFirstAgentsName(name, saved));
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::cancel);
        QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QCOMPARE(shown.value(0).title, QStringLiteral("Save changes to \u201c%1\u201d?").arg(isolatedText(saved)));
        QVERIFY(window()->isVisible());
        QCOMPARE(name->text(), saved + " draft");
        QTest::keyClick(name, Qt::Key_Escape);
        QTRY_COMPARE(name->text(), saved);
    }

    // Last: ends the application's event loop. Ctrl+Q in the settings
    // window closes the main window, which quits although settings are open.
    void quitWithSettingsOpen()
    {
        sidebar()->settingsAction()->trigger();
        auto *settings = waitFor([] { return qobject_cast<SettingsWindow *>(QApplication::activeWindow()); });
        QVERIFY(settings);
        // Delayed until the event loop runs: exec() starts below, and a quit requested before it
        // would have no effect on it.
        QTimer::singleShot(0, settings, [settings] { QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier); });
        // Fails the test instead of hanging when closing does not quit.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
        // A normal quit returns 0 and the timer above returns 1, so this tells the two apart.
        QCOMPARE(QApplication::exec(), 0);
        // The window is hidden but still exists, since m_app owns it until cleanupTestCase.
        QVERIFY(!window()->isVisible());
    }
};

// Supplies main() with a QApplication and runs the slots. The class is defined in a source file
// and uses Q_OBJECT, so the generated code has to be included at the end of it.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
