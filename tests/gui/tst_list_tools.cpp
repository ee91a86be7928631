// The lists' tools in the real window against the sandbox: the search field
// of each list (Ctrl+F, Escape, the selection, the empty state), one
// agent's calls and a period through the platform's filter, Copy ID,
// Duplicate, and an agent exported to a file and imported into a second
// sandbox, into the same one, and into one that fails halfway.

#include "AppAgainstSandbox.h"
#include "MemorySecretStore.h"
#include "Sandbox.h"
#include "Waits.h"
#include "common/Json.h"
#include "core/APIKeyManager.h"
#include "core/PerceivedText.h"
#include "core/RecordFilterModel.h"
#include "core/RecordTransfer.h"
#include "core/Store.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"
#include "rest/AgentFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillet;

namespace {

// Output that is not a JSON array, such as that of a failed command, becomes an empty array and
// raises no error. Callers that need records have to check for them.
QJsonArray jsonArray(const QByteArray &printed)
{
    return QJsonDocument::fromJson(printed).array();
}

// Sorted, so two lists can be compared whatever order the platform or the window gives them. A
// record without the key contributes an empty string.
QStringList idsIn(const QJsonArray &records, const QString &key)
{
    QStringList ids;
    for (const auto &record : records)
        ids.append(record.toObject().value(key).toString());
    ids.sort();
    return ids;
}

} // namespace

// All tests share one app and one sandbox and run in the order they are declared, so records made
// by one are there for the next. The import test also needs the file the export test wrote.
class ListToolsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<QuilletApp> m_app;
    // Lives as long as the test object and not just one test: the exported agent file is read
    // again by a later test.
    QTemporaryDir m_files;

    Store &store() const { return Store::shared(); }
    MainWindow *window() const { return m_app->mainWindow(); }
    Sidebar *sidebar() const { return window()->sidebar(); }

    // Runs the command-line tool against the same sandbox. It gives a view of what the platform
    // holds that does not pass through the window's own store.
    QByteArray kelvra(const QStringList &arguments) const { return m_sandbox->runKelvra(KELVRA_BINARY, arguments); }

    void chooseSegment(const QString &label)
    {
        // The buttons are found by object name, "segment" plus the label, so "Agents" looks for
        // "segmentAgents".
        QTest::mouseClick(window()->findChild<QAbstractButton *>(QStringLiteral("segment") + label), Qt::LeftButton);
    }

    // The titles of the rows the segment's list shows, as screen readers
    // read them.
    QStringList shownTitles(SegmentIndex segment) const
    {
        QStringList titles;
        // The view's model holds the rows left by the search, so row numbers here are those of the
        // view. They match the store's rows only while nothing is filtered out.
        const QAbstractItemModel *rows = sidebar()->listView(segment)->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            titles.append(rows->index(row, 0).data(Qt::DisplayRole).toString());
        return titles;
    }

    // Gives -1 when no row has the title and the first row when several do. Tests wait for a
    // result of 0 or more before using it.
    int viewRowOf(SegmentIndex segment, const QString &title) const { return int(shownTitles(segment).indexOf(title)); }

    void clickRow(SegmentIndex segment, int row)
    {
        QListView *view = sidebar()->listView(segment);
        const QModelIndex index = view->model()->index(row, 0);
        // A row scrolled out of sight has its rectangle outside the viewport, where the click
        // would miss it.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Opens the row's context menu and triggers the item named `action`.
    void triggerRowAction(SegmentIndex segment, int row, const QString &action)
    {
        QListView *view = sidebar()->listView(segment);
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        // Emits the signal a right click would lead to, with the middle of the row as its
        // position, so the test does not depend on how a platform produces context menu events.
        Q_EMIT view->customContextMenuRequested(view->visualRect(index).center());
        auto *menu = waitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); });
        // A failed check returns from this helper only and the calling test runs on, so the first
        // failure reported is the one to look at.
        QVERIFY(menu);
        QAction *item = menu->findChild<QAction *>(action);
        QVERIFY2(item, qPrintable(action));
        item->trigger();
        menu->close();
    }

    // Searches the records the app has loaded, not the platform. It returns an empty string when
    // the name is unknown and the first match when a name occurs twice.
    QString agentIdNamed(const QString &name) const
    {
        for (const Kelvra::AgentDetail &agent : store().agents()->items()) {
            if (agent.agentName == name)
                return agent.agentId;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        QVERIFY(m_files.isValid());
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        m_app = startAgainst(*m_sandbox);
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowActive(window()));
        // The tests take loaded lists for granted. If a check here fails, Qt Test runs none of
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(store().agents()->rowCount() > 0 && store().calls()->rowCount() > 0
                                     && store().llms()->rowCount() > 0,
                                 20000);
    }

    void cleanupTestCase()
    {
        // The app goes first, while the sandbox it talks to is still running.
        m_app.reset();
        m_sandbox.reset();
    }

    // Runs after each test and each data row, and drops the dialogs recorded so far so that the
    // next one finds only its own.
    void cleanup() { Dialogs::takeShown(); }

    // Ctrl+F reaches the shown list's field; typing narrows the rows, which
    // keep their titles; a selected row that still matches stays selected;
    // a query nothing matches says so; Escape brings every row back.
    void searchInEachList_data()
    {
        QTest::addColumn<QString>("segmentLabel");
        QTest::addColumn<int>("segment");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("found"); // a title every shown row has
        QTest::addColumn<QString>("nothingFound"); // %1: the query as shown
        // The title "Bright Smile Front Desk" does not contain the query, so the match has to come
        // from another text of the agent.
        QTest::newRow("agents by voice") << "Agents" << int(SegmentIndex::agent) << "NOVA"
                                         << "Bright Smile Front Desk" << "No agents match \u201c%1\u201d";
        // No title is given, which skips the title check; the model of each found configuration is
        // compared with the query instead.
        QTest::newRow("LLM configurations by model") << "LLMs" << int(SegmentIndex::llm) << "gpt-4o-mini" << QString()
                                                     << "No LLM configurations match \u201c%1\u201d";
        QTest::newRow("calls by transcript") << "Calls" << int(SegmentIndex::call) << "router"
                                             << "Northwind Support" << "No calls match \u201c%1\u201d";
    }

    void searchInEachList()
    {
        QFETCH(QString, segmentLabel);
        QFETCH(int, segment);
        QFETCH(QString, query);
        QFETCH(QString, found);
        QFETCH(QString, nothingFound);
        const SegmentIndex index = SegmentIndex(segment);
        chooseSegment(segmentLabel);
        QTRY_COMPARE(store().selectedIndex(), index);
        QListView *view = sidebar()->listView(index);
        RecordFilterModel *rows = sidebar()->foundRows(index);
        // The full count is taken only after reading has ended. A list still filling would make
        // the later comparisons with it wrong.
        QTRY_VERIFY(!store().isReading(index));
        const int all = rows->records()->rowCount();

        QLineEdit *search = sidebar()->searchField(index);
        QCOMPARE(search->accessibleName(), QStringLiteral("Search"));
        // The focus starts in the list, so finding it in the search field afterwards is the work
        // of Ctrl+F.
        view->setFocus();
        QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), search);

        QTest::keyClicks(search, query);
        QTRY_VERIFY(rows->rowCount() > 0);
        // Fewer rows than before: a filter that let everything through would otherwise pass.
        QVERIFY(rows->rowCount() < all);
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (!found.isEmpty())
                QCOMPARE(rows->index(row, 0).data(Qt::DisplayRole).toString(), found);
        }
        // Each row found holds the query in one of its texts (the model, for
        // a configuration, is not its title).
        if (index == SegmentIndex::llm) {
            // recordRow() turns a row among the found ones into the row of the full list, which is
            // what items() is indexed by.
            for (int row = 0; row < rows->rowCount(); ++row)
                QCOMPARE(store().llms()->items().at(rows->recordRow(row)).model, query);
        }

        // A row picked among the found stays picked while it matches.
        clickRow(index, 0);
        const QString picked = selectedId(store().selection(index));
        QVERIFY(!picked.isEmpty());
        search->setFocus();
        // Shortens the query by one character, "NOVA" to "NOV" for instance. Whatever matched the
        // longer text still matches, so the rows are filtered anew and the picked one has to
        // survive.
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(view->selectionModel()->selectedRows().constFirst().data(RecordListModelBase::IdRole).toString(),
                 picked);

        search->selectAll();
        QTest::keyClicks(search, QStringLiteral("zzq"));
        QTRY_VERIFY(sidebar()->emptyState(index)->isVisible());
        // The query is quoted back through isolatedText(), so the expected text has to be built
        // with it as well; the bare query would not compare equal.
        QCOMPARE(sidebar()->emptyState(index)->text(), nothingFound.arg(isolatedText("zzq")));
        // The editor keeps the record the user chose.
        QCOMPARE(selectedId(store().selection(index)), picked);

        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(search->text(), QString());
        QTRY_COMPARE(rows->rowCount(), all);
        QVERIFY(!sidebar()->emptyState(index)->isVisible());
        // The row had left the view while nothing matched. It is selected again because the store
        // kept the record and the list takes its selection from there.
        QCOMPARE(view->selectionModel()->selectedRows().constFirst().data(RecordListModelBase::IdRole).toString(),
                 picked);
    }

    // "Show Calls" asks the platform for one agent's calls, a period narrows
    // them further, and the filter shows until it is cleared.
    void callsOfOneAgentAndAPeriod()
    {
        chooseSegment("Agents");
        QTRY_VERIFY(viewRowOf(SegmentIndex::agent, QStringLiteral("Plain Helper")) >= 0);
        const QString agentId = agentIdNamed(QStringLiteral("Plain Helper"));
        triggerRowAction(SegmentIndex::agent, viewRowOf(SegmentIndex::agent, QStringLiteral("Plain Helper")),
                         QStringLiteral("showCallsAction"));
        QTRY_COMPARE(store().selectedIndex(), SegmentIndex::call);
        QCOMPARE(store().callFilter().agentId, std::optional(agentId));
        QTRY_VERIFY(sidebar()->callFilterLabel()->isVisible());
        QCOMPARE(sidebar()->callFilterLabel()->text(), "Calls of \u201c" + isolatedText("Plain Helper") + "\u201d");
        // The expected calls come from the command-line tool asking for the same agent. The check
        // that there are some keeps two empty lists from passing as equal.
        const QStringList agentCalls =
            idsIn(jsonArray(kelvra({"list-calls", "--agent", agentId})), QStringLiteral("call_id"));
        QVERIFY(!agentCalls.isEmpty());
        QTRY_COMPARE(callIds(), agentCalls);

        // A call of today: the seeded ones are all older.
        const QJsonArray numbers = jsonArray(kelvra({"list-phone-numbers"}));
        const QString from = numbers.first().toObject().value(QStringLiteral("phone_number")).toString();
        // The call is placed outside the window, with the first number of the account as the
        // caller, and its id is kept to recognise it in the list.
        const QString today = QJsonDocument::fromJson(kelvra({"create-phone-call", "--from", from, "--to",
                                                              "+14155550100", "--agent", agentId}))
                                  .object()
                                  .value(QStringLiteral("call_id"))
                                  .toString();
        QComboBox *period = sidebar()->periodMenu();
        period->setFocus();
        // One step down from "All", the entry the menu starts on, is "Today". Picking it adds to
        // the agent filter and does not replace it, as the label below shows.
        QTest::keyClick(period, Qt::Key_Down);
        QCOMPARE(period->currentText(), QStringLiteral("Today"));
        QCOMPARE(store().callFilter().period, CallPeriod::today);
        QTRY_COMPARE(callIds(), QStringList{today});
        QCOMPARE(sidebar()->callFilterLabel()->text(),
                 "Calls of \u201c" + isolatedText("Plain Helper") + "\u201d, Today");

        // Copy ID copies the call's id.
        triggerRowAction(SegmentIndex::call, 0, QStringLiteral("copyIdAction"));
        QCOMPARE(QGuiApplication::clipboard()->text(), today);

        // One button takes away both the agent and the period, and the menu has to return to "All"
        // with them, or it would name a filter that no longer applies.
        QTest::mouseClick(sidebar()->clearCallFilterButton(), Qt::LeftButton);
        QVERIFY(!store().callFilter().isActive());
        QTRY_VERIFY(callIds().size() > agentCalls.size());
        QVERIFY(callIds().contains(today));
        QVERIFY(!sidebar()->callFilterLabel()->isVisible());
        QCOMPARE(period->currentText(), QStringLiteral("All"));
    }

    // Duplicate makes a record with the same settings and selects it.
    void duplicateAnAgentAndAnLlmConfiguration()
    {
        chooseSegment("Agents");
        QTRY_VERIFY(viewRowOf(SegmentIndex::agent, QStringLiteral("Bright Smile Front Desk")) >= 0);
        const QString sourceId = agentIdNamed(QStringLiteral("Bright Smile Front Desk"));
        // Made before the action is triggered and used for both copies. Each wait() needs a signal
        // that arrives after it was called, so it belongs right behind its trigger.
        QSignalSpy finished(sidebar()->transfer(), &RecordTransfer::finished);
        triggerRowAction(SegmentIndex::agent, viewRowOf(SegmentIndex::agent, QStringLiteral("Bright Smile Front Desk")),
                         QStringLiteral("duplicateAction"));
        QVERIFY(finished.wait(10000));
        const QString copyId = agentIdNamed(QStringLiteral("Bright Smile Front Desk copy"));
        QVERIFY(!copyId.isEmpty());
        QTRY_COMPARE(selectedId(store().agentSelection()), copyId);
        // Both records are read back from the platform, so the comparison covers what was really
        // saved and not what the window believes.
        const auto source = Kelvra::Json::decode<Kelvra::AgentDetail>(kelvra({"get-agent", sourceId}));
        const auto read = Kelvra::Json::decode<Kelvra::AgentDetail>(kelvra({"get-agent", copyId}));
        QVERIFY(source && read);
        Kelvra::AgentDetail copy = *read;
        // The three fields that may differ are set equal first, and then the whole records are
        // compared. A setting lost in copying therefore shows up without being listed here.
        copy.agentId = source->agentId;
        copy.agentName = source->agentName;
        copy.lastModificationTimestamp = source->lastModificationTimestamp;
        QCOMPARE(copy, *source);

        chooseSegment("LLMs");
        QTRY_VERIFY(!store().isReading(SegmentIndex::llm));
        // A copy, not a reference: the store's list changes when the duplicate arrives, while this
        // one has to keep the old records for the comparison.
        const QList<Kelvra::Llm> before = store().llms()->items();
        const Kelvra::Llm &sourceLlm = before.first();
        // Row 0 of the view stands for the first record of the store. That holds only with no
        // search active, so an earlier test must not leave a query in the field.
        triggerRowAction(SegmentIndex::llm, 0, QStringLiteral("duplicateAction"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(store().llms()->rowCount(), before.size() + 1);
        QString copyLlmId;
        for (const Kelvra::Llm &llm : store().llms()->items()) {
            // A negative row means the id was not there before, which makes this the new
            // configuration.
            if (rowOfId(before, llm.llmId) < 0)
                copyLlmId = llm.llmId;
        }
        QTRY_COMPARE(selectedId(store().llmSelection()), copyLlmId);
        const Kelvra::Llm llmCopy = *store().llmSelection()->llmRecord();
        // Compares only the part both share through their base type. The id is not in it, as the
        // two ids differ.
        QCOMPARE(static_cast<const Kelvra::LlmContent &>(llmCopy), static_cast<const Kelvra::LlmContent &>(sourceLlm));
    }

    // Export writes the agent file; a second workspace imports it with its
    // configuration, and the agent calls the imported configuration.
    void exportAnAgentAndImportItIntoAnotherWorkspace()
    {
        chooseSegment("Agents");
        QTRY_VERIFY(viewRowOf(SegmentIndex::agent, QStringLiteral("Northwind Support")) >= 0);
        const QString path = m_files.filePath(QStringLiteral("northwind.json"));
        // The answer to the file dialog has to be waiting before the menu item is triggered,
        // because the export asks for the file itself.
        Dialogs::answerNextFile(path, QStringLiteral("Agent files (*.json)"));
        QSignalSpy finished(sidebar()->transfer(), &RecordTransfer::finished);
        triggerRowAction(SegmentIndex::agent, viewRowOf(SegmentIndex::agent, QStringLiteral("Northwind Support")),
                         QStringLiteral("exportAction"));
        QVERIFY(finished.wait(10000));
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Export Agent"));
        // The suggested file name comes from the agent's name, while the file is written to the
        // path given as the answer, northwind.json.
        QCOMPARE(shown[0].message, QStringLiteral("Northwind Support.json"));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const auto file = Kelvra::AgentFile::fromJson(written.readAll());
        // error() may be asked only when there is no value, so the message expression tests for
        // one first.
        QVERIFY2(file, qPrintable(file ? QString() : file.error().description));
        QCOMPARE(file->agent.agentName, QStringLiteral("Northwind Support"));
        QVERIFY(file->llm && file->llm->generalPrompt->contains(QStringLiteral("Northwind")));

        Sandbox other;
        QVERIFY2(other.isRunning(), qPrintable(other.problem()));
        // A key store of its own holds the second sandbox's key, so the key manager of the running
        // app is left alone.
        auto secret = std::make_shared<MemorySecretStore::Contents>();
        secret->text = other.apiKey();
        APIKeyManager keys(std::make_unique<MemorySecretStore>(secret));
        // A second store beside the shared one, with its own key and addresses and no window. The
        // locals are destroyed in reverse order, so the transfer goes before its store and the
        // store before the sandbox.
        Store otherStore(keys, Kelvra::ServiceEndpoints{other.baseUrl(), other.mediaUrl(), QStringLiteral("other")});
        RecordTransfer transfer(otherStore);
        QSignalSpy imported(&transfer, &RecordTransfer::finished);
        transfer.importAgent(path);
        QVERIFY(imported.wait(10000));
        QVERIFY(!otherStore.showingAlert());
        QTRY_VERIFY(otherStore.agentSelection().has_value());
        const Kelvra::AgentDetail agent = *otherStore.agentSelection()->agentDetail();
        QCOMPARE(agent.agentName, QStringLiteral("Northwind Support"));
        // The platform gives the imported configuration an address of its own. An agent that kept
        // the one in the file would point back to the first workspace.
        QVERIFY(agent.llmWebsocketUrl != file->agent.llmWebsocketUrl);
        // An agent and its configuration are tied together by this address, so the search is by
        // address and not by id.
        const auto configuration =
            std::find_if(otherStore.llms()->items().cbegin(), otherStore.llms()->items().cend(),
                         [&](const Kelvra::Llm &llm) { return llm.llmWebsocketUrl == agent.llmWebsocketUrl; });
        QVERIFY(configuration != otherStore.llms()->items().cend());
        QCOMPARE(configuration->generalPrompt, file->llm->generalPrompt);
        QCOMPARE(configuration->states, file->llm->states);
    }

    // Import from the List menu into this workspace; one that fails at its
    // second request leaves nothing behind and says what failed.
    void importIntoThisWorkspaceAndAFailedImport()
    {
        const QString path = m_files.filePath(QStringLiteral("northwind.json"));
        // The file comes from the export test, so this test stops here when it is run alone.
        QVERIFY(QFile::exists(path));
        const QStringList agentsBefore = idsIn(jsonArray(kelvra({"list-agents"})), QStringLiteral("agent_id"));
        const QStringList llmsBefore = idsIn(jsonArray(kelvra({"list-llms"})), QStringLiteral("llm_id"));

        QSignalSpy finished(sidebar()->transfer(), &RecordTransfer::finished);
        // The import creates the configuration first and the agent second. Failing only the
        // agent's request leaves a configuration behind that has to be removed again. The fault is
        // not marked sticky, and the second import below gets through.
        const QJsonObject fault{{"path", "/create-agent"},
                                {"kind", "status"},
                                {"status", 500},
                                {"body", "{\"error_message\": \"The agent store is full\"}"}};
        QCOMPARE(m_sandbox->control("POST", "_control/faults", QJsonDocument(fault).toJson()), 201);
        Dialogs::answerNextFile(path, QStringLiteral("Agent files (*.json)"));
        sidebar()->importAction()->trigger();
        // The file dialog is on record as soon as trigger() returns. Taking it out here leaves the
        // error as the one dialog counted below.
        QCOMPARE(Dialogs::takeShown().value(0).title, QStringLiteral("Import Agent"));
        QVERIFY(finished.wait(10000));
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(
            shown[0].message.startsWith("Failed to import agent: Could not create the agent: The agent store is full"),
            qPrintable(shown[0].message));
        QVERIFY(shown[0].message.contains(QStringLiteral("was deleted again")));
        // Asked of the platform itself: the same ids as before, both for the agent that was never
        // made and for the configuration that was made and deleted.
        QCOMPARE(idsIn(jsonArray(kelvra({"list-agents"})), QStringLiteral("agent_id")), agentsBefore);
        QCOMPARE(idsIn(jsonArray(kelvra({"list-llms"})), QStringLiteral("llm_id")), llmsBefore);

        Dialogs::answerNextFile(path, QStringLiteral("Agent files (*.json)"));
        sidebar()->importAction()->trigger();
        QVERIFY(finished.wait(10000));
        QTRY_COMPARE(store().selectedIndex(), SegmentIndex::agent);
        // An agent picked by an earlier test may still be selected, so the wait is for an id that
        // did not exist before the import.
        QTRY_VERIFY(!agentsBefore.contains(selectedId(store().agentSelection())));
        const Kelvra::AgentDetail agent = *store().agentSelection()->agentDetail();
        QCOMPARE(agent.agentName, QStringLiteral("Northwind Support"));
        // Exactly one more than before both imports, so the failed one left nothing in the
        // window's list either.
        QCOMPARE(store().llms()->rowCount(), llmsBefore.size() + 1);
        QVERIFY(std::any_of(store().llms()->items().cbegin(), store().llms()->items().cend(),
                            [&](const Kelvra::Llm &llm) { return llm.llmWebsocketUrl == agent.llmWebsocketUrl; }));
    }

private:
    // Kept out of the slots section, since Qt Test would take a private slot for a test. The ids
    // are sorted like those of idsIn(), so the two can be compared directly.
    QStringList callIds() const
    {
        QStringList ids;
        for (const Kelvra::CallDetails &call : store().calls()->items())
            ids.append(call.callId);
        ids.sort();
        return ids;
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(ListToolsTest)
#include "tst_list_tools.moc"
