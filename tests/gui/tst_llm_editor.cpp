// The LLM editor as a user drives it in the real window against the sandbox,
// each step read back from the platform with `kelvra get-llm`: a new
// configuration, states added (the first one starts), an edge and its
// description, a rename that edges and the starting state follow, reordering
// by drag and by keyboard, the deletion confirmation, the end_call switch,
// the model, the general prompt, an invalid name, a save that fails and one
// that takes its time.

#include "AppAgainstSandbox.h"
#include "LlmNotation.h"
#include "OutputCapture.h"
#include "PopupKeys.h"
#include "Sandbox.h"
#include "Waits.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/EdgeView.h"
#include "editors/LlmDetailView.h"
#include "editors/LlmEditRules.h"
#include "editors/LlmViewModel.h"
#include "editors/StateEditor.h"
#include "editors/StatesSection.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "widgets/Dialogs.h"
#include "widgets/EditorToolbar.h"
#include "widgets/RoundedTextEditor.h"
#include "widgets/RoundedTextField.h"
#include "widgets/SavingIndicator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace Quillet;

namespace {

// Has to match what textOf gives for a field the platform holds no value for, since the prompt and
// begin message checks compare the two as text.
QString noneText()
{
    return QStringLiteral("(absent)");
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one sandbox, one
// application and one configuration. Each test starts from what the earlier ones left: the rename
// needs the states "start" and "qualify", and the failed save later expects the prompt written
// under the old name "start". Moving a test or running one alone changes what it finds.
class LlmEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // Tests note how many lines there are, act, and then look at the lines after that mark to tell
    // whether a save was begun.
    std::unique_ptr<OutputCapture> m_output;
    // Declared after the sandbox, so even without cleanupTestCase the application is destroyed
    // before the platform it talks to.
    std::unique_ptr<QuilletApp> m_app;
    // Set by newConfigurationHasNoStates from the row it creates. stored() passes it to the tool,
    // so no test may read the platform before that one has run.
    QString m_llmId;

    MainWindow *window() const { return m_app->mainWindow(); }
    // Null while the detail column shows another kind of screen. It is looked up afresh on each
    // call because a segment switch replaces the editor, and a pointer kept across one would be
    // stale.
    LlmDetailView *editor() const { return qobject_cast<LlmDetailView *>(window()->detailColumn()->currentScreen()); }
    // Null when no state is open, which the tests use as the sign that the state editor has
    // closed.
    StateEditor *stateEditor() const { return editor() ? editor()->stateEditor() : nullptr; }
    // Searches all descendants of the current editor, hidden ones included, and gives null when no
    // child has both the name and the type T. An editor must be on screen when it is called.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return editor()->findChild<T *>(name);
    }

    // The configuration as the platform stores it, read with the tool.
    Kelvra::Llm stored() const
    {
        // Runs the tool anew on each call, so a QTRY_COMPARE around stored() polls the platform
        // until the value arrives, while a QCOMPARE takes a single reading.
        Kelvra::Result<Kelvra::Llm> llm =
            Kelvra::Json::decode<Kelvra::Llm>(m_sandbox->runKelvra(KELVRA_BINARY, {"get-llm", m_llmId}));
        // QVERIFY returns without a value and so cannot be used in a function that returns one;
        // qFatal ends the whole run instead.
        if (!llm)
            qFatal("kelvra get-llm printed no LLM: %s", qPrintable(llm.error().description));
        return *llm;
    }

    // States in their stored order, parted by " | ", each followed by ">" and its edge's
    // destination. Two states pointing at each other read "start>qualify | qualify>start"; without
    // edges they read "start | qualify".
    QString storedStates() const { return notationOf(stored().states); }
    QString storedStartingState() const { return textOf(stored().startingState); }

    // The position counts rows as they stand now, so after a reorder or a deletion the same number
    // can mean another state.
    void openState(qsizetype position)
    {
        QTest::mouseClick(editor()->statesSection()->stateButtons().at(position), Qt::LeftButton);
        QTRY_VERIFY(stateEditor());
        QCOMPARE(window()->findChild<QWidget *>("stateEditorTitle")->property("text").toString(),
                 QStringLiteral("Edit State"));
    }

    // With the old text selected, the first key replaces it, so the field ends up holding exactly
    // the given text. Real key events are sent so that the field reacts as it does to a user.
    void typeInto(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Saves the open state editor and waits for it to close.
    void saveStateEditor()
    {
        // Fits saves that are expected to succeed, since the editor stays open on a refused name,
        // an unchanged state or a failed save. It closes after the platform has answered, so a
        // caller may read stored() straight afterwards without retrying.
        QTest::mouseClick(stateEditor()->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!stateEditor());
    }

    void addState(const QString &name)
    {
        QTest::mouseClick(find<QPushButton>("addStateButton"), Qt::LeftButton);
        QTRY_VERIFY(stateEditor());
        // A new state cannot have edges before it is saved once.
        QVERIFY(!stateEditor()->addEdgeButton()->isEnabled());
        typeInto(stateEditor()->nameField(), name);
        // The prompt is derived from the name given here and does not follow a rename: the state
        // later called "greeting" still has "Prompt of start".
        QTest::keyClicks(stateEditor()->promptField(), "Prompt of " + name);
        saveStateEditor();
    }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        // Capturing starts before the application does, so that its output is caught from the
        // first line.
        m_output = std::make_unique<OutputCapture>();
        m_app = startAgainst(*m_sandbox, {"--speaker", QDir(m_sandbox->dataDir()).filePath("heard.wav")});
        QVERIFY(m_app);
        // Keyboard focus needs an active window; without it the hasFocus checks further on would
        // fail.
        QVERIFY(QTest::qWaitForWindowActive(window()));
        window()->resize(1100, 900);
    }

    // Takes things down in the reverse order of their making, so the application never runs
    // without its platform.
    void cleanupTestCase()
    {
        m_app.reset();
        m_output.reset();
        m_sandbox.reset();
    }

    void newConfigurationHasNoStates()
    {
        Store &store = Store::shared();
        // Waits for the first load of the list. Counting earlier would give 0, and the loaded rows
        // would then be mistaken for the new one.
        QTRY_VERIFY(store.llms()->rowCount() > 0);
        const int before = store.llms()->rowCount();
        QTest::mouseClick(window()->findChild<QAbstractButton *>("newButton"), Qt::LeftButton);
        QTRY_COMPARE(store.llms()->rowCount(), before + 1);
        // The new configuration is expected at the top of the list, and its id is what the
        // remaining tests work with.
        m_llmId = store.llms()->items().first().llmId;
        // The null check comes first because another screen, or none, may still be showing while
        // this is retried.
        QTRY_VERIFY(editor() && editor()->viewModel()->llm().llmId == m_llmId);

        QCOMPARE(find<QLineEdit>("llmUrlField")->text(), store.llms()->items().first().llmWebsocketUrl);
        QVERIFY(find<QLineEdit>("llmUrlField")->isReadOnly());
        QCOMPARE(find<QComboBox>("modelPicker")->currentText(), QStringLiteral("gpt-3.5-turbo"));
        QVERIFY(editor()->statesSection()->stateButtons().isEmpty());
        QVERIFY(find<QPushButton>("addStateButton")->isVisible());
        auto *starting = find<QComboBox>("startingStatePicker");
        // Without states the picker is not empty: it holds one placeholder entry, hence a count of
        // 1.
        QCOMPARE(starting->count(), 1);
        QCOMPARE(starting->currentText(), QStringLiteral("No States Available"));
        // The Save button is visible just while there are edits to send, and a fresh configuration
        // has none.
        QVERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }

    // Each row is a separate run of the test below. The column names must equal the QFETCH names
    // there, and the values must follow the order in which the columns are added.
    void inputsAreNamedByTheirLabels_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        QTest::newRow("url") << "llmUrlField" << "LLM WS URL";
        QTest::newRow("model") << "modelPicker" << "Model";
        QTest::newRow("general prompt") << "generalPromptField" << "General Prompt";
        QTest::newRow("begin message") << "beginMessageField" << "Begin Message";
        QTest::newRow("starting state") << "startingStatePicker" << "Starting State";
        QTest::newRow("end_call switch") << "toolSwitch_end_call" << "end_call";
    }

    // Named by their label, or, for pickers, whose name on Linux is their
    // value, labelled by it.
    void inputsAreNamedByTheirLabels()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, name);
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(find(objectName));
        QVERIFY(control);
        if (control->role() == QAccessible::ComboBox) {
            // Asks which objects label the picker. Each entry pairs an interface with its
            // relation, so the first "first" takes the entry and the second one the label's
            // interface.
            const auto labels = control->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first().first->text(QAccessible::Name), name);
        } else {
            QCOMPARE(control->text(QAccessible::Name), name);
        }
    }

    void addStatesTheFirstStarts()
    {
        addState("start");
        QTRY_COMPARE(storedStates(), QStringLiteral("start"));
        QCOMPARE(storedStartingState(), QStringLiteral("start"));
        QCOMPARE(stored().states->first().statePrompt, QStringLiteral("Prompt of start"));
        // A second state must leave the starting state alone: the platform then holds "start |
        // qualify" and still starts with "start".
        addState("qualify");
        QTRY_COMPARE(storedStates(), QStringLiteral("start | qualify"));
        QCOMPARE(storedStartingState(), QStringLiteral("start"));
        QCOMPARE(find<QComboBox>("startingStatePicker")->currentText(), QStringLiteral("start"));
        QCOMPARE(editor()->statesSection()->stateButtons().at(1)->text(), QStringLiteral("qualify"));
    }

    void addEdgesWithADescription()
    {
        openState(0);
        QCOMPARE(stateEditor()->nameField()->text(), QStringLiteral("start"));
        QCOMPARE(QAccessible::queryAccessibleInterface(stateEditor()->nameField())->text(QAccessible::Name),
                 QStringLiteral("Name"));
        QVERIFY(stateEditor()->addEdgeButton()->isEnabled());
        QTest::mouseClick(stateEditor()->addEdgeButton(), Qt::LeftButton);
        QTRY_COMPARE(stateEditor()->edgeViews().size(), 1);
        EdgeView *edge = stateEditor()->edgeViews().first();
        // A new edge comes with a destination already chosen. A state is not offered itself, so
        // with two states "start" gets "qualify", and "qualify" below gets "start" and has none
        // left for a second edge.
        QCOMPARE(edge->destinationPicker()->currentText(), QStringLiteral("qualify"));
        QCOMPARE(QAccessible::queryAccessibleInterface(edge->descriptionField())->text(QAccessible::Name),
                 QStringLiteral("Description"));
        QTest::keyClicks(edge->descriptionField(), "caller is interested");
        // Edges wait for the toolbar's Save; the way back keeps them.
        QTest::keyClick(stateEditor(), Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(!stateEditor());
        QVERIFY(editor()->toolbar()->saveButton()->isVisible());
        // No ">" in the notation yet: the platform has not been told of the edge.
        QCOMPARE(storedStates(), QStringLiteral("start | qualify"));

        openState(1);
        QTest::mouseClick(stateEditor()->addEdgeButton(), Qt::LeftButton);
        QTRY_COMPARE(stateEditor()->edgeViews().size(), 1);
        QCOMPARE(stateEditor()->edgeViews().first()->destinationPicker()->currentText(), QStringLiteral("start"));
        // Every destination is in use now: nothing more is added.
        QTest::mouseClick(stateEditor()->addEdgeButton(), Qt::LeftButton);
        QCOMPARE(stateEditor()->edgeViews().size(), 1);
        // Leaving with Escape keeps the edge just as Alt+Left did, because the Save below sends
        // the edges of both states.
        QTest::keyClick(stateEditor()->nameField(), Qt::Key_Escape);
        QTRY_VERIFY(!stateEditor());

        QTest::mouseClick(editor()->toolbar()->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(storedStates(), QStringLiteral("start>qualify | qualify>start"));
        QCOMPARE(stored().states->first().edges.first().description, QStringLiteral("caller is interested"));
        QTRY_VERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }

    void renameCarriesEdgesAndStartingState()
    {
        openState(0);
        // The blanks around the name are typed on purpose: they are trimmed and "greeting" is
        // stored. A blank inside a name is refused instead, as the next test shows.
        typeInto(stateEditor()->nameField(), "  greeting ");
        saveStateEditor();
        // The edge in "qualify" pointed at "start" by name and has to be rewritten to "greeting",
        // or it would lead to a state that no longer exists.
        QTRY_COMPARE(storedStates(), QStringLiteral("greeting>qualify | qualify>greeting"));
        // Read without retrying: by the time the new name is stored, the starting state must have
        // changed with it.
        QCOMPARE(storedStartingState(), QStringLiteral("greeting"));
        QCOMPARE(editor()->statesSection()->stateButtons().first()->text(), QStringLiteral("greeting"));
        QCOMPARE(find<QComboBox>("startingStatePicker")->currentText(), QStringLiteral("greeting"));
    }

    // The test opens the second state, "qualify", so "greeting" clashes with the first one. The
    // expected messages come from the rules themselves and follow any change of wording.
    void invalidNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("inner blank") << "bad name" << LlmEditRules::stateNameRuleMessage();
        QTest::newRow("another state's name") << "greeting" << LlmEditRules::stateNameTakenMessage();
    }

    void invalidNamesAreRefused()
    {
        QFETCH(QString, name);
        // A copy rather than a reference, so the comparison at the end can reveal a change made to
        // the editable configuration in between.
        const Kelvra::Llm before = editor()->viewModel()->editableLlm();
        openState(1);
        typeInto(stateEditor()->nameField(), name);
        // Drops dialogs recorded by earlier steps, so that the count below covers this click
        // alone.
        Dialogs::takeShown();
        // The answer has to be lined up before the click, since the dialog opens while the click
        // is being handled.
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(stateEditor()->saveButton(), Qt::LeftButton);
        // Taken without waiting: the name is refused before any request is made. The failed save
        // further down has to wait for its dialog because that one follows the platform's reply.
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, QStringLiteral("Invalid Name"));
        QTEST(shown.first().message, "message");
        QVERIFY(stateEditor());
        QCOMPARE(stateEditor()->nameField()->text(), name);
        QCOMPARE(editor()->viewModel()->editableLlm(), before);
        QTest::mouseClick(window()->findChild<QPushButton *>("backButton"), Qt::LeftButton);
        QTRY_VERIFY(!stateEditor());
    }

    void unchangedStateSavesNothingAndStaysOpen()
    {
        openState(1);
        // The output so far. Anything from this index on was printed because of the click.
        const qsizetype mark = m_output->lines().size();
        QTest::mouseClick(stateEditor()->saveButton(), Qt::LeftButton);
        // A save announces itself before it sends anything.
        QVERIFY(m_output->lines().mid(mark).filter(QRegularExpression("^saveChanges: ")).isEmpty());
        QVERIFY(stateEditor());
        QTest::keyClick(stateEditor(), Qt::Key_Escape);
        QTRY_VERIFY(!stateEditor());
    }

    void reorderByDragAndByKeyboard()
    {
        StatesSection *states = editor()->statesSection();
        QWidget *firstRow = states->stateButtons().first();
        // A point one pixel below the upper edge of the first row, in the states section's own
        // coordinates. A drop there puts the dragged state before that row.
        const QPointF top = firstRow->mapTo(states, QPoint(firstRow->width() / 2, 1));
        // Stands for a drag of row 1, "qualify". The drag events keep a plain pointer to this
        // data, so it has to live until the drop has been handled.
        std::unique_ptr<QMimeData> data(StatesSection::dragData(1));
        // Enter, move and drop are sent by hand in the order Qt delivers them, because a real drag
        // would run its own loop and hold up the test. In a real drag the drop comes only if the
        // enter and move were accepted, hence the checks.
        QDragEnterEvent enter(top.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(states, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(top.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(states, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(top, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(states, &drop);
        QVERIFY(drop.isAccepted());
        // The rows change at once, whereas the platform's copy follows when the save arrives and
        // is therefore polled.
        QCOMPARE(states->stateButtons().first()->text(), QStringLiteral("qualify"));
        QTRY_COMPARE(storedStates(), QStringLiteral("qualify>greeting | greeting>qualify"));
        // The starting state goes by name and not by position: "greeting" remains it although it
        // is now second.
        QCOMPARE(storedStartingState(), QStringLiteral("greeting"));
        // Waits until the editor holds what the platform has, so that the keyboard move does not
        // begin in the middle of this save.
        QTRY_COMPARE(editor()->viewModel()->llm(), stored());

        QPushButton *qualify = states->stateButtons().first();
        qualify->setFocus();
        QTest::keyClick(qualify, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(states->stateButtons().at(1)->text(), QStringLiteral("qualify"));
        // The focus goes along with the moved state, so pressing Alt+Down again acts on the same
        // one.
        QVERIFY(states->stateButtons().at(1)->hasFocus());
        QTRY_COMPARE(storedStates(), QStringLiteral("greeting>qualify | qualify>greeting"));
        QTRY_COMPARE(editor()->viewModel()->llm(), stored());
        // Up from the top and down from the bottom do nothing.
        QTest::keyClick(states->stateButtons().at(1), Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(states->stateButtons().at(1)->text(), QStringLiteral("qualify"));
    }

    // Both rows switch the tool on and off again, so each finds it off at the start and the
    // following tests do too.
    void endCallSwitchesOnAndOff_data()
    {
        QTest::addColumn<bool>("throughAccessibility");
        QTest::newRow("clicked") << false;
        QTest::newRow("a screen reader's toggle") << true;
    }

    void endCallSwitchesOnAndOff()
    {
        QFETCH(bool, throughAccessibility);
        auto *endCall = find<QCheckBox>("toolSwitch_end_call");
        const auto flip = [&] {
            if (throughAccessibility)
                QAccessible::queryAccessibleInterface(endCall)->actionInterface()->doAction(
                    QAccessibleActionInterface::toggleAction());
            else
                QTest::mouseClick(endCall, Qt::LeftButton);
        };
        QVERIFY(!endCall->isChecked());
        flip();
        // Switched on, the platform holds a list with just the catalogue's first tool. The switch
        // saves by itself, without the toolbar's Save.
        QTRY_COMPARE(stored().generalTools,
                     (std::optional<QList<Kelvra::GeneralTool>>({LlmEditRules::generalToolCatalogue().first()})));
        QTRY_VERIFY(endCall->isChecked());
        flip();
        // Switched off, the field is absent again and not an empty list; the two would compare as
        // different.
        QTRY_COMPARE(stored().generalTools, std::nullopt);
        QTRY_VERIFY(!endCall->isChecked());
        QTRY_VERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }

    void modelChangeSaves()
    {
        auto *picker = find<QComboBox>("modelPicker");
        picker->setFocus();
        // End moves the closed picker to its last entry, and that alone saves the change.
        QTest::keyClick(picker, Qt::Key_End);
        QCOMPARE(picker->currentText(), QStringLiteral("claude-3-haiku"));
        QTRY_COMPARE(stored().model, QStringLiteral("claude-3-haiku"));
        // The list's copy must follow as well. QList::value gives a default configuration for a
        // row out of range, so a row not found makes the comparison fail instead of stopping the
        // program.
        QTRY_COMPARE(Store::shared().llms()->items().value(Store::shared().llms()->rowOf(m_llmId)).model,
                     QStringLiteral("claude-3-haiku"));
    }

    void generalPromptWaitsForSave()
    {
        auto *prompt = find<RoundedTextEditor>("generalPromptField");
        prompt->setFocus();
        QTest::keyClicks(prompt, "You book appointments.");
        QVERIFY(editor()->toolbar()->saveButton()->isVisible());
        // Typing alone sends nothing, unlike the switch and the model picker: the platform still
        // has no prompt while Save is showing.
        QCOMPARE(textOf(stored().generalPrompt), noneText());
        QTest::mouseClick(editor()->toolbar()->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(textOf(stored().generalPrompt), QStringLiteral("You book appointments."));
        QTRY_VERIFY(!editor()->toolbar()->saveButton()->isVisible());
        // The save ended the text editing.
        QVERIFY(!prompt->hasFocus());
    }

    // The saved prompt outlives the editor: made again after a segment
    // switch it shows what the platform has, and the next save at once (the
    // end_call switch) sends that, not the copy the row was clicked with.
    void aSavedPromptSurvivesTheEditorBeingMadeAgain()
    {
        // Kept to be compared with the new editor and not to be followed, since the object may be
        // gone after the switch.
        const LlmDetailView *before = editor();
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        QTRY_VERIFY(!editor());
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentLLMs"), Qt::LeftButton);
        QTRY_VERIFY(editor() && editor() != before);
        QCOMPARE(editor()->viewModel()->llm().llmId, m_llmId);
        QCOMPARE(find<RoundedTextEditor>("generalPromptField")->text(), QStringLiteral("You book appointments."));

        auto *endCall = find<QCheckBox>("toolSwitch_end_call");
        QTest::mouseClick(endCall, Qt::LeftButton);
        QTRY_VERIFY(stored().generalTools.has_value());
        QCOMPARE(textOf(stored().generalPrompt), QStringLiteral("You book appointments."));
        // Puts the switch back to off for the tests that follow; this second save must not lose
        // the prompt either.
        QTest::mouseClick(endCall, Qt::LeftButton);
        QTRY_COMPARE(stored().generalTools, std::nullopt);
        QCOMPARE(textOf(stored().generalPrompt), QStringLiteral("You book appointments."));
        QTRY_VERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }

    // Choosing the model already chosen sends nothing, so it cannot save
    // edits waiting for Save either; Escape then cancels them.
    void rechoosingTheModelSavesNothing()
    {
        auto *prompt = find<RoundedTextEditor>("generalPromptField");
        prompt->setFocus();
        QTest::keyClicks(prompt, " Draft");
        const qsizetype mark = m_output->lines().size();
        auto *picker = find<QComboBox>("modelPicker");
        // QComboBox emits activated even when the user picks the entry already chosen, so emitting
        // it with the current index stands for that choice.
        Q_EMIT picker->activated(picker->currentIndex());
        // The draft must still be waiting: neither saved along with the model nor thrown away.
        QVERIFY(editor()->viewModel()->hasChanges());
        QVERIFY(m_output->lines().mid(mark).filter(QRegularExpression("^saveChanges: ")).isEmpty());
        QCOMPARE(textOf(stored().generalPrompt), QStringLiteral("You book appointments."));
        prompt->setFocus();
        QTest::keyClick(prompt, Qt::Key_Escape);
        QTRY_VERIFY(!editor()->viewModel()->hasChanges());
        QCOMPARE(prompt->text(), QStringLiteral("You book appointments."));
    }

    // Escape that closes a drop-down's list only closes it: the begin
    // message typed, or the state editor with its unsaved name, stays.
    // Escape in the pane itself then cancels, or goes back.
    void escapeClosingAListKeepsTheEdits_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::newRow("model") << "modelPicker";
        QTest::newRow("starting state") << "startingStatePicker";
        QTest::newRow("an edge's destination") << "edgeDestinationPicker";
    }

    void escapeClosingAListKeepsTheEdits()
    {
        QFETCH(QString, picker);
        // The edge's picker exists only inside a state editor, so that row opens the first state
        // and types a name, while the others type a begin message in the pane.
        const bool inStateEditor = picker == "edgeDestinationPicker";
        const QString storedBefore = storedStates();
        QPointer<QLineEdit> stateName;
        auto *beginMessage = find<RoundedTextEditor>("beginMessageField");
        if (inStateEditor) {
            openState(0);
            stateName = stateEditor()->nameField();
            typeInto(stateName, "greetings");
        } else {
            beginMessage->setFocus();
            QTest::keyClicks(beginMessage, "Hello there");
            QVERIFY(editor()->viewModel()->hasChanges());
        }
        // Gone with the state editor, should Escape close it.
        QPointer<QComboBox> list = find<QComboBox>(picker);
        QVERIFY(list);
        QTest::mouseClick(list, Qt::LeftButton);
        // The window around the list's view is the drop-down itself. It may be hidden or deleted
        // on closing, and the QPointer lets the check below accept both.
        QPointer<QWidget> popup = list->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        pressEscapeIn(popup);
        QTRY_VERIFY(!popup || !popup->isVisible());

        if (inStateEditor) {
            QVERIFY(stateEditor() && stateName);
            QCOMPARE(stateName->text(), QStringLiteral("greetings"));
        } else {
            QVERIFY(editor()->viewModel()->hasChanges());
            QCOMPARE(beginMessage->text(), QStringLiteral("Hello there"));
        }

        // The second Escape goes to the closed picker, where there is no list left to close, so it
        // reaches the pane and cancels or goes back.
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Escape);
        if (inStateEditor)
            QTRY_VERIFY(!stateEditor());
        QTRY_VERIFY(!editor()->viewModel()->hasChanges());
        QCOMPARE(find<RoundedTextEditor>("beginMessageField")->text(), QString());
        // The typed name "greetings" was dropped with the state editor: names and edges are stored
        // as before.
        QCOMPARE(storedStates(), storedBefore);
        QCOMPARE(textOf(stored().beginMessage), noneText());
    }

    // The Delete key in the editor belongs to the focused control: the
    // configuration is neither deleted nor asked about.
    void theDeleteKeyLeavesTheConfiguration()
    {
        auto *endCall = find<QCheckBox>("toolSwitch_end_call");
        endCall->setFocus();
        QTRY_VERIFY(endCall->hasFocus());
        Dialogs::takeShown();
        QTest::keyClick(endCall, Qt::Key_Delete);
        QVERIFY(Dialogs::takeShown().isEmpty());
        QCOMPARE(stored().llmId, m_llmId);
        QVERIFY(Store::shared().llms()->rowOf(m_llmId) >= 0);
    }

    void failedSaveKeepsEditsAndTheStateEditor()
    {
        // Makes the platform answer the next update with status 503 and a reason of its own. The
        // 201 says that the fault was registered.
        QCOMPARE(m_sandbox->control("POST", "_control/faults",
                                    "{\"path\": \"/update-kelvra-llm/*\", \"kind\": \"status\", \"status\": 503,"
                                    " \"body\": \"{\\\"error_message\\\": \\\"maintenance\\\"}\"}"),
                 201);
        openState(0);
        auto *prompt = stateEditor()->promptField();
        prompt->setFocus();
        prompt->selectAll();
        QTest::keyClicks(prompt, "Greet warmly.");
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(stateEditor()->saveButton(), Qt::LeftButton);
        // The dialog appears once the platform's refusal has come back, so it has to be waited
        // for.
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().title, QStringLiteral("Error"));
        QCOMPARE(shown.first().message,
                 QStringLiteral("Failed to update LLM: The platform turned the request down "
                                "— its reason is in the details."));
        // The platform's own words are shown in the details and not in the message, passed through
        // isolatedText before they are displayed.
        QCOMPARE(shown.first().details, QStringLiteral("The platform says: ") + isolatedText("maintenance"));
        QVERIFY(stateEditor());
        QCOMPARE(stateEditor()->promptField()->text(), QStringLiteral("Greet warmly."));
        // The edit stays in the editable copy although the save failed, which is what lets the
        // second Save send it without typing it again.
        QCOMPARE(editor()->viewModel()->editableLlm().states->first().statePrompt, QStringLiteral("Greet warmly."));
        QVERIFY(editor()->viewModel()->hasChanges());
        QCOMPARE(stored().states->first().statePrompt, QStringLiteral("Prompt of start"));

        // The fault applied once: Save again goes through.
        saveStateEditor();
        QCOMPARE(stored().states->first().statePrompt, QStringLiteral("Greet warmly."));
        QTRY_VERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }

    void deleteAfterConfirmation()
    {
        StatesSection *states = editor()->statesSection();
        // Collects the visible delete buttons anew on each call, so the result matches the rows as
        // they are at that moment. Index 1 belongs to the second state, "qualify".
        const auto deleteButtons = [&] {
            QList<QAbstractButton *> buttons;
            for (QAbstractButton *button : states->findChildren<QAbstractButton *>("deleteStateButton")) {
                if (button->isVisible())
                    buttons.append(button);
            }
            return buttons;
        };
        QCOMPARE(deleteButtons().size(), 2);
        QCOMPARE(QAccessible::queryAccessibleInterface(deleteButtons().at(1))->text(QAccessible::Name),
                 QStringLiteral("Delete State"));
        const QString before = storedStates();

        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::cancel);
        QTest::mouseClick(deleteButtons().at(1), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().title, QStringLiteral("Confirm Deletion"));
        QCOMPARE(shown.first().message, QStringLiteral("Are you sure you want to delete the state 'qualify'?"));
        // The view model's flag has to clear after Cancel too, before the second attempt asks
        // again.
        QTRY_VERIFY(!editor()->viewModel()->showingConfirmationDialog());
        QCOMPARE(states->stateButtons().size(), 2);
        QCOMPARE(storedStates(), before);

        Dialogs::answerNext(Dialogs::Answer::destructive);
        QTest::mouseClick(deleteButtons().at(1), Qt::LeftButton);
        // Deleting "qualify" also removes the edge that led to it: the notation is "greeting" and
        // not "greeting>qualify".
        QTRY_COMPARE(storedStates(), QStringLiteral("greeting"));
        QCOMPARE(storedStartingState(), QStringLiteral("greeting"));
        QVERIFY(!editor()->viewModel()->showingConfirmationDialog());
        QTRY_COMPARE(states->stateButtons().size(), 1);
    }

    // A save held on its way shows beside its Save, in the pane's toolbar
    // and in the state editor, and that Save waits for it.
    void aSaveOnItsWayShows()
    {
        // Holds one update back for 1500 ms: long enough to see the indicator, and well within the
        // five seconds a QTRY check waits by default.
        const QByteArray slowSave = "{\"path\": \"/update-kelvra-llm/*\", \"kind\": \"latency\", \"latency_ms\": 1500}";
        QCOMPARE(m_sandbox->control("POST", "_control/faults", slowSave), 201);
        EditorToolbar *toolbar = editor()->toolbar();
        auto *prompt = find<RoundedTextEditor>("generalPromptField");
        prompt->setFocus();
        QTest::keyClicks(prompt, " Be brief.");
        QTest::mouseClick(toolbar->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(toolbar->savingIndicator()->isVisible());
        // Disabled while the save is on its way, so a second click cannot send it again. Once it
        // is done the button is hidden but enabled, ready for the next edit.
        QVERIFY(!toolbar->saveButton()->isEnabled());
        QTRY_VERIFY(!toolbar->saveButton()->isVisible());
        QVERIFY(!toolbar->savingIndicator()->isVisible());
        QVERIFY(toolbar->saveButton()->isEnabled());
        QVERIFY(textOf(stored().generalPrompt).contains(QStringLiteral(" Be brief.")));

        // The first delay was used up by the save above, so the state editor's save needs its own.
        QCOMPARE(m_sandbox->control("POST", "_control/faults", slowSave), 201);
        openState(0);
        RoundedTextEditor *statePrompt = stateEditor()->promptField();
        statePrompt->setFocus();
        statePrompt->selectAll();
        QTest::keyClicks(statePrompt, "Keep it short.");
        QTest::mouseClick(stateEditor()->saveButton(), Qt::LeftButton);
        // Looked up while the state editor is open; the indicator belongs to it and must not be
        // used once it has closed.
        const auto *indicator = stateEditor()->findChild<SavingIndicator *>();
        QTRY_VERIFY(indicator->isVisible());
        QVERIFY(!stateEditor()->saveButton()->isEnabled());
        QTRY_VERIFY(!stateEditor());
        QCOMPARE(stored().states->first().statePrompt, QStringLiteral("Keep it short."));
    }

    void unknownModelShowsNoSelection()
    {
        Store &store = Store::shared();
        const QList<Kelvra::Llm> &llms = store.llms()->items();
        const auto unknown = std::find_if(llms.begin(), llms.end(), [](const Kelvra::Llm &llm) {
            return !LlmViewModel::models().contains(llm.model);
        });
        // The sandbox's data must include a configuration whose model is not among
        // LlmViewModel::models(); without one this test fails here.
        QVERIFY(unknown != llms.end());
        // Selected through the store instead of by a click, since the row's place in the list is
        // of no interest here.
        store.setLlmSelection(Panel::llm(*unknown));
        QTRY_VERIFY(editor() && editor()->viewModel()->llm().llmId == unknown->llmId);
        auto *picker = find<QComboBox>("modelPicker");
        // Index -1 means no selection. Falling back to the first entry would show a model the
        // configuration does not have, and the count of 5 shows that the unknown one is not added
        // to the choices.
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(picker->count(), 5);
        // Showing an unknown model must not count as an edit, or the next save could replace it.
        QVERIFY(!editor()->toolbar()->saveButton()->isVisible());
    }
};

// Supplies main with a QApplication and runs the slots. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(LlmEditorTest)
#include "tst_llm_editor.moc"
