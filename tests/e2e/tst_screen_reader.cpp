// Quillet as a screen reader meets it: the real application, in its own
// process on a virtual display, against the sandbox, read and driven only
// through the accessibility bus (AT-SPI). This sees what the in-process
// tests cannot: windows Qt leaves out of the tree, roles as the bridge
// announces them, and actions as a screen reader's commands run them.
// Run by ctest under xvfb-run and scripts/with-secret-service, which give
// it a display and a private D-Bus session (where the accessibility bus
// starts on demand).

#include "Sandbox.h"
#include "ScreenReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

bool isWindow(const AccessibleNode &node)
{
    return node.role() == ATSPI_ROLE_FRAME || node.role() == ATSPI_ROLE_DIALOG || node.role() == ATSPI_ROLE_WINDOW;
}

QJsonArray jsonArray(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

    // The application's top-level window of this role and name, as a screen
    // reader lists them; empty while there is none.
    AccessibleNode window(AtspiRole role, const QString &name) const
    {
        const QList<AccessibleNode> windows = m_application.children();
        for (const AccessibleNode &each : windows) {
            if (each.role() == role && each.name() == name)
                return each;
        }
        return {};
    }

    QStringList windowNames() const
    {
        QStringList names;
        const QList<AccessibleNode> windows = m_application.children();
        for (const AccessibleNode &each : windows)
            names.append(each.name());
        return names;
    }

    // Asks `find` until it answers a node, for up to `timeout` ms; the last
    // answer, empty when none came.
    static AccessibleNode waitForNode(const std::function<AccessibleNode()> &find, int timeout = 5000)
    {
        AccessibleNode found;
        // The answer is in `found`: empty when the time ran out.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                found = find();
                return bool(found);
            },
            timeout));
        return found;
    }

    // Titled by the workspace: the sandbox is not the hosted platform.
    AccessibleNode mainWindow() const
    {
        return window(ATSPI_ROLE_FRAME, QStringLiteral("Quillet — ") + m_sandbox->baseUrl());
    }

    AccessibleNode control(AtspiRole role, const QString &name) const { return mainWindow().find(role, name); }

    // The rows of the list the sidebar shows.
    QStringList rowNames() const
    {
        const AccessibleNode list = mainWindow().find([](const AccessibleNode &node) {
            return node.role() == ATSPI_ROLE_LIST && node.hasState(ATSPI_STATE_SHOWING);
        });
        QStringList names;
        const QList<AccessibleNode> rows = list.children();
        for (const AccessibleNode &row : rows) {
            if (row.role() == ATSPI_ROLE_LIST_ITEM)
                names.append(row.name());
        }
        return names;
    }

    void chooseSegment(const QString &label)
    {
        const AccessibleNode segment = control(ATSPI_ROLE_RADIO_BUTTON, label);
        QVERIFY2(segment, qPrintable(label));
        QVERIFY(segment.doAction(QStringLiteral("Toggle")) || segment.doAction(QStringLiteral("Press")));
        QTRY_VERIFY(control(ATSPI_ROLE_RADIO_BUTTON, label).hasState(ATSPI_STATE_CHECKED));
    }

    // Selects the sidebar's row of this name with the row's own action
    // (which would unselect a selected row).
    void selectRow(const QString &name)
    {
        const AccessibleNode row = waitForNode([&] { return mainWindow().find(ATSPI_ROLE_LIST_ITEM, name); }, 20000);
        QVERIFY2(row, qPrintable(name));
        if (row.hasState(ATSPI_STATE_SELECTED))
            return;
        QVERIFY2(row.doAction(QStringLiteral("Toggle")), qPrintable(row.actionNames().join(QLatin1Char(','))));
        QTRY_VERIFY(mainWindow().find(ATSPI_ROLE_LIST_ITEM, name).hasState(ATSPI_STATE_SELECTED));
    }

    // The control of this role and name that is on screen now.
    AccessibleNode shownControl(AtspiRole role, const QString &name) const
    {
        return mainWindow().find([&](const AccessibleNode &node) {
            return node.role() == role && node.name() == name && node.hasState(ATSPI_STATE_SHOWING);
        });
    }

    // The text input of this name on screen now, one line or several.
    AccessibleNode textField(const QString &name) const
    {
        return mainWindow().find([&](const AccessibleNode &node) {
            return (node.role() == ATSPI_ROLE_TEXT || node.role() == ATSPI_ROLE_ENTRY) && node.name() == name
                && node.hasState(ATSPI_STATE_SHOWING);
        });
    }

    QByteArray kelvra(const QStringList &arguments) const
    {
        return m_sandbox->runKelvra(QStringLiteral(KELVRA_BINARY), arguments);
    }

    // The voice the platform holds for the agent of this name.
    QString agentVoice(const QString &agentName) const
    {
        const QJsonArray agents = jsonArray(kelvra({"list-agents"}));
        for (const auto &agent : agents) {
            const QJsonObject fields = agent.toObject();
            if (fields.value(QStringLiteral("agent_name")).toString() == agentName)
                return fields.value(QStringLiteral("voice_id")).toString();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        QProcess login;
        login.start(QStringLiteral(KELVRA_BINARY), {"--base-url", m_sandbox->baseUrl(), "login"});
        login.write(m_sandbox->apiKey().toUtf8() + '\n');
        login.closeWriteChannel();
        QVERIFY(login.waitForFinished(20000) && login.exitCode() == 0);

        QVERIFY2(atspi_init() >= 0, "no accessibility bus");
        // The bus and its registry are up before Quillet looks for them.
        QVERIFY(AccessibleNode(atspi_get_desktop(0)));
        QVERIFY(AccessibleNode(atspi_get_desktop(0)).childCount() >= 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tests' own runner asks for the offscreen platform, which has
        // no accessibility bridge.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        m_quillet.setProcessEnvironment(environment);
        m_quillet.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_quillet.start(QStringLiteral(QUILLET_BINARY),
                        {"--base-url", m_sandbox->baseUrl(), "--media-url", m_sandbox->mediaUrl()});
        QVERIFY(m_quillet.waitForStarted());
        m_application = waitForNode([&] { return AccessibleNode::application(m_quillet.processId()); }, 30000);
        QVERIFY(m_application);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow(), 20000);
    }

    void cleanupTestCase()
    {
        m_application = {};
        m_quillet.terminate();
        if (!m_quillet.waitForFinished(10000))
            m_quillet.kill();
        m_sandbox.reset();
    }

    void segmentsSwitchTheList()
    {
        chooseSegment(QStringLiteral("Agents"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNames().contains(QStringLiteral("Bright Smile Front Desk")), 20000);
        QVERIFY(!control(ATSPI_ROLE_RADIO_BUTTON, QStringLiteral("LLMs")).hasState(ATSPI_STATE_CHECKED));
        chooseSegment(QStringLiteral("LLMs"));
        QTRY_VERIFY(!rowNames().contains(QStringLiteral("Bright Smile Front Desk")));
        QVERIFY(!rowNames().isEmpty());
    }

    // A call reads as its row draws it: the agent's name, the call type and
    // when it started, never the agent's id.
    void callRowsReadAsDrawn()
    {
        chooseSegment(QStringLiteral("Calls"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowNames().isEmpty(), 20000);
        QTRY_VERIFY(rowNames().filter(QStringLiteral("agent_")).isEmpty());
        const QStringList rows = rowNames();
        const QRegularExpression drawn(
            QStringLiteral("^.+, (Web Call|Twilio Call), [A-Z][a-z]+(, \\d+:\\d\\d(:\\d\\d)?)?, "
                           "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        for (const QString &row : std::as_const(rows))
            QVERIFY2(drawn.match(row).hasMatch(), qPrintable(row));
    }

    // The voice picker is a dialog in the tree; its controls and tiles are
    // reachable, and a tile's toggle chooses the voice.
    void theVoicePickerIsReachable()
    {
        chooseSegment(QStringLiteral("Agents"));
        selectRow(QStringLiteral("Bright Smile Front Desk"));
        const AccessibleNode voice =
            waitForNode([&] { return control(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Voice")); }, 10000);
        QVERIFY(voice);
        // Tooltips of outside words (the LLM's prompt) read as words, not markup.
        QVERIFY(!mainWindow().find([](const AccessibleNode &node) { return node.description().contains("<p"); }));
        QVERIFY(mainWindow().find(
            [](const AccessibleNode &node) { return node.description().startsWith("You book, move and cancel"); }));
        const QString before = voice.description();
        QVERIFY(voice.doAction(QStringLiteral("Press")));
        const AccessibleNode picker = waitForNode([&] { return window(ATSPI_ROLE_DIALOG, QStringLiteral("Voices")); });
        QVERIFY2(picker, qPrintable(windowNames().join(QLatin1Char(','))));
        // Named by its value, labelled "Provider".
        QVERIFY(picker.find([](const AccessibleNode &node) { return node.role() == ATSPI_ROLE_COMBO_BOX; }));
        QVERIFY(picker.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Play Voice")));
        const AccessibleNode done = picker.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Done"));
        QVERIFY(done);
        const AccessibleNode tile = waitForNode([&] {
            return picker.find([&](const AccessibleNode &node) {
                return node.role() == ATSPI_ROLE_CHECK_BOX && !node.hasState(ATSPI_STATE_CHECKED)
                    && node.description() != before;
            });
        });
        QVERIFY(tile);
        const QString chosen = tile.description();
        QVERIFY(tile.doAction(QStringLiteral("Toggle")));
        QTRY_COMPARE(control(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Voice")).description(), chosen);
        QVERIFY(done.doAction(QStringLiteral("Press")));
        QTRY_VERIFY(!window(ATSPI_ROLE_DIALOG, QStringLiteral("Voices")));
        QTRY_COMPARE_WITH_TIMEOUT(agentVoice(QStringLiteral("Bright Smile Front Desk")), chosen, 10000);
    }

    // A tool switch toggled by a screen reader saves, as a click does.
    void aToolSwitchSavesWhenToggled()
    {
        QString blankId;
        const QJsonArray llms = jsonArray(kelvra({"list-llms"}));
        for (const auto &llm : llms) {
            const QJsonObject fields = llm.toObject();
            if (fields.value(QStringLiteral("general_prompt")).toString().trimmed().isEmpty())
                blankId = fields.value(QStringLiteral("llm_id")).toString();
        }
        QVERIFY(!blankId.isEmpty());
        QVERIFY(!kelvra({"get-llm", blankId}).contains("end_call"));
        chooseSegment(QStringLiteral("LLMs"));
        selectRow(blankId);
        const AccessibleNode endCall =
            waitForNode([&] { return control(ATSPI_ROLE_CHECK_BOX, QStringLiteral("end_call")); }, 10000);
        QVERIFY(endCall);
        QVERIFY(!endCall.hasState(ATSPI_STATE_CHECKED));
        QVERIFY(endCall.doAction(QStringLiteral("Toggle")));
        QTRY_VERIFY_WITH_TIMEOUT(kelvra({"get-llm", blankId}).contains("end_call"), 10000);
        QVERIFY(control(ATSPI_ROLE_CHECK_BOX, QStringLiteral("end_call")).hasState(ATSPI_STATE_CHECKED));
    }

    // Text that a screen reader, a dictation tool or an input method puts
    // into a field over the bus is an edit as typing is: the editor offers
    // Save (or saves at once, as it does a typed address) and the platform
    // gets the text. A record's own text shown in the fields is not an
    // edit: nothing is offered before the tool writes.
    void textFromTheBusIsAnEdit_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("agent name, set") << "Agents" << "Plain Helper" << "" << "Agent Name" << false
                                         << "Plain Helper Spoken" << "Plain Helper Spoken";
        QTest::newRow("agent name, inserted") << "Agents" << "Notas Tranquilas" << "" << "Agent Name" << true
                                              << " Dictadas" << "Notas Tranquilas Dictadas";
        QTest::newRow("custom LLM address") << "Agents" << "Custom Brain" << "" << "Custom LLM WS URL" << false
                                            << "ws://127.0.0.1:9/dictated" << "ws://127.0.0.1:9/dictated";
        QTest::newRow("edge description") << "LLMs" << "dental" << "collect_details" << "Description" << false
                                          << "Dictated edge." << "Dictated edge.";
        QTest::newRow("general prompt") << "LLMs" << "dental" << "" << "General Prompt" << false << "Dictated prompt."
                                        << "Dictated prompt.";
    }

    void textFromTheBusIsAnEdit()
    {
        QFETCH(QString, segment);
        QFETCH(QString, row);
        QFETCH(QString, state);
        QFETCH(QString, field);
        QFETCH(bool, inserted);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const QStringList list = {segment == "Agents" ? "list-agents" : "list-llms"};
        QVERIFY(!kelvra(list).contains(stored.toUtf8()));
        chooseSegment(segment);
        if (row == "dental") {
            // A configuration's row reads as its prompt.
            QTRY_VERIFY_WITH_TIMEOUT(!rowNames().filter(QRegularExpression("^You book, move and cancel")).isEmpty(),
                                     20000);
            row = rowNames().filter(QRegularExpression("^You book, move and cancel")).constFirst();
        }
        selectRow(row);
        if (!state.isEmpty()) {
            const AccessibleNode open = waitForNode([&] { return shownControl(ATSPI_ROLE_PUSH_BUTTON, state); }, 10000);
            QVERIFY2(open, qPrintable(state));
            QVERIFY(!shownControl(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Save")));
            QVERIFY(open.doAction(QStringLiteral("Press")));
        }
        const AccessibleNode input = waitForNode([&] { return textField(field); }, 10000);
        QVERIFY2(input, qPrintable(field));
        // The state editor has a Save of its own, always there.
        if (state.isEmpty())
            QVERIFY(!shownControl(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Save")));
        const QString before = input.text();
        QVERIFY(inserted ? input.insertText(int(before.size()), text) : input.setText(text));
        QTRY_COMPARE(textField(field).text(), inserted ? before + text : text);
        if (!state.isEmpty()) {
            QVERIFY(shownControl(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Back")).doAction(QStringLiteral("Press")));
            QTRY_VERIFY(!textField(field));
        }
        if (field != "Custom LLM WS URL") {
            const AccessibleNode save =
                waitForNode([&] { return shownControl(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Save")); });
            QVERIFY2(save, "no Save offered");
            QVERIFY(save.doAction(QStringLiteral("Press")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(kelvra(list).contains(stored.toUtf8()), 10000);
        QTRY_VERIFY(!shownControl(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Save")));
    }

    // Settings is announced as a dialog, and its Cancel closes it.
    void settingsIsADialog()
    {
        const AccessibleNode gear = control(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Settings"));
        QVERIFY(gear);
        QVERIFY(gear.doAction(QStringLiteral("Press")));
        const AccessibleNode settings =
            waitForNode([&] { return window(ATSPI_ROLE_DIALOG, QStringLiteral("Settings")); });
        QVERIFY2(settings, qPrintable(windowNames().join(QLatin1Char(','))));
        QVERIFY(settings.find(ATSPI_ROLE_PASSWORD_TEXT, QStringLiteral("API Key")));
        const AccessibleNode cancel = settings.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QVERIFY(cancel.doAction(QStringLiteral("Press")));
        QTRY_VERIFY(!window(ATSPI_ROLE_DIALOG, QStringLiteral("Settings")).hasState(ATSPI_STATE_SHOWING));
    }

    // A list kept after a failed read is marked as not current where a
    // screen reader reads it, the list's description included, and its
    // Retry is a button it presses.
    void aListKeptAfterAFailedReadIsNotCurrent()
    {
        chooseSegment(QStringLiteral("Agents"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowNames().isEmpty(), 20000);
        for (const QByteArray path : {"/list-agents", "/list-kelvra-llms", "/v2/list-calls", "/get-all-voices"})
            QCOMPARE(m_sandbox->control("POST", "_control/faults",
                                        "{\"path\": \"" + path + "\", \"kind\": \"drop\", \"sticky\": true}"),
                     201);
        // Choosing a segment reads its list.
        chooseSegment(QStringLiteral("Calls"));
        const QString marked = QStringLiteral("Not current\nThe platform could not be reached");
        const auto shown = [this](AtspiRole role, const QString &name) {
            return mainWindow().find([&](const AccessibleNode &node) {
                return node.role() == role && node.name() == name && node.hasState(ATSPI_STATE_SHOWING);
            });
        };
        QVERIFY(waitForNode([&] { return shown(ATSPI_ROLE_LABEL, marked); }, 20000));
        const AccessibleNode list = mainWindow().find([](const AccessibleNode &node) {
            return node.role() == ATSPI_ROLE_LIST && node.hasState(ATSPI_STATE_SHOWING);
        });
        QCOMPARE(list.description(), marked);
        QVERIFY(!rowNames().isEmpty());

        QVERIFY(m_sandbox->control("DELETE", "_control/faults") < 300);
        const AccessibleNode retry = shown(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry"));
        QVERIFY(retry);
        QVERIFY(retry.doAction(QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(!shown(ATSPI_ROLE_LABEL, marked), 20000);
        QTRY_COMPARE(mainWindow()
                         .find([](const AccessibleNode &node) {
                             return node.role() == ATSPI_ROLE_LIST && node.hasState(ATSPI_STATE_SHOWING);
                         })
                         .description(),
                     QString());
    }

    // Every window the application shows is announced as a window.
    void everyWindowIsAWindow()
    {
        const QList<AccessibleNode> windows = m_application.children();
        QVERIFY(!windows.isEmpty());
        for (const AccessibleNode &each : windows)
            QVERIFY2(isWindow(each), qPrintable(each.name()));
    }

private:
    std::unique_ptr<Sandbox> m_sandbox;
    QProcess m_quillet;
    AccessibleNode m_application;
};

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
