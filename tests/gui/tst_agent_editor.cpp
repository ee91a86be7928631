// The agent editor in the real window against the sandbox: edits read back
// from the platform with the kelvra tool, Save and Cancel, the LLM switch
// and picker, languages by voice, the voice picker and its preview, a
// refused update, a slow save, the controls' accessible names, and a catalogue of a
// thousand voices.

#include "AppAgainstSandbox.h"
#include "OutsideWords.h"
#include "PopupKeys.h"
#include "Sandbox.h"
#include "Waits.h"
#include "calls/CallButton.h"
#include "calls/VoicePicker.h"
#include "calls/VoicePreviewPlayer.h"
#include "common/Json.h"
#include "common/SyncWait.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/AgentDetailView.h"
#include "editors/AgentDetailViewModel.h"
#include "editors/AgentForm.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"
#include "widgets/Dialogs.h"
#include "widgets/EditorToolbar.h"
#include "widgets/Popover.h"
#include "widgets/RoundedTextField.h"
#include "widgets/SavingIndicator.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

using namespace Quillet;
using Kelvra::AgentDetail;

namespace {

// Whether `node` is named `name` or, as combo boxes are on Linux (whose name
// is their current text), labelled by a label of that text.
bool namedOrLabelled(QAccessibleInterface *node, const QString &name)
{
    // For combo boxes this direct match fails when the name is the current text, "English - US
    // (en-US)" say, and the search is for "Language"; the label relation below then decides.
    if (node->text(QAccessible::Name) == name)
        return true;
    // Each entry pairs an interface with its relation to `node`; `first` is the interface, whose
    // own name is compared. A control without a label gives an empty list, for which any_of
    // answers false.
    const auto labels = node->relations(QAccessible::Label);
    return std::any_of(labels.cbegin(), labels.cend(),
                       [&](const auto &label) { return label.first->text(QAccessible::Name) == name; });
}

// Searches depth first, testing a node before its children, so the first match in tree order wins
// when two controls share a role and a name. Both must fit: the toolbar's "Saving" progress bar is
// not found when static text is asked for. Null means that nothing under `node` matched.
QAccessibleInterface *findControl(QAccessibleInterface *node, QAccessible::Role role, const QString &name)
{
    // Callers pass on what queryAccessibleInterface() and child() return without a check. A null
    // among them counts as an empty subtree here, so one missing child does not end the search of
    // its siblings.
    if (!node)
        return nullptr;
    if (node->role() == role && namedOrLabelled(node, name))
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *found = findControl(node->child(i), role, name))
            return found;
    }
    return nullptr;
}

} // namespace

// One sandbox and one application serve all the tests, which Qt Test runs in the order they are
// declared. What a test saves stays for the next: aRenameWaitsForSave turns "Plain Helper" into
// "Plain Helper Renamed", the name cancelPutsTheSavedAgentBack then selects. Moving, renaming or
// running one test alone can therefore change what another finds. Unsaved edits, open questions,
// popovers and faults do not carry over, as cleanup() clears them.
class AgentEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // Declared after the sandbox, so it would also be destroyed before it if cleanupTestCase()
    // never ran. It is null until startAgainst() succeeds, and the accessors below dereference it
    // without a check.
    std::unique_ptr<QuilletApp> m_app;

    Store &store() const { return Store::shared(); }
    MainWindow *window() const { return m_app->mainWindow(); }
    AgentDetailView *editor() const
    {
        // The cast gives null while the detail column shows another kind of screen, such as an
        // LLM's editor. Conditions that wait for a pane therefore test editor() first and only
        // then touch the model.
        return qobject_cast<AgentDetailView *>(window()->detailColumn()->currentScreen());
    }
    // form() and model() dereference editor(), so they may be called only while an agent's editor
    // is on screen. They look it up afresh at each call; a widget pointer kept in a test belongs
    // to one pane and has to be fetched again after moving to another agent or segment.
    EditableAgentDetailView *form() const { return editor()->form(); }
    // The model holds two copies of the agent: agent() is the saved one, which the tests compare
    // with the platform's after a save, and editableAgent() is the one with the edits in it. After
    // a refused save the two differ.
    AgentDetailViewModel &model() const { return editor()->viewModel(); }

    // The agent as the platform stores it, read with `kelvra get-agent`.
    AgentDetail storedAgent(const QString &agentId) const
    {
        // Asks the platform through a separate program, not through the application's store, so a
        // value the editor merely believes to be saved does not pass for a stored one.
        const auto agent =
            Kelvra::Json::decode<AgentDetail>(m_sandbox->runKelvra(KELVRA_BINARY, {"get-agent", agentId}));
        // QVERIFY cannot be used here, since it expands to a plain `return;` and this function has
        // to return an agent. qFatal ends the whole run instead, so a caller always gets an agent
        // that was decoded.
        if (!agent)
            qFatal("kelvra get-agent printed no agent: %s", qPrintable(agent.error().description));
        return *agent;
    }

    // The agent as the sidebar's list has it, a third copy beside the platform's and the editor's.
    // It is brought up to date on its own time after a save, so the tests wait for it with QTRY_
    // where they compare the platform's copy at once.
    AgentDetail listedAgent(const QString &agentId) const
    {
        // QList::value() checks its index: for a row outside the list it returns a default-made
        // agent, so a comparison fails or is tried again instead of reading past the end.
        return store().agents()->items().value(store().agents()->rowOf(agentId));
    }

    // Gives the first agent with exactly this name, or an empty string when there is none. The
    // names are those in the list now, so a rename saved by an earlier test counts.
    QString agentIdNamed(const QString &name) const
    {
        const QList<AgentDetail> &agents = store().agents()->items();
        const auto found = std::find_if(agents.cbegin(), agents.cend(),
                                        [&](const AgentDetail &agent) { return agent.agentName == name; });
        return found == agents.cend() ? QString() : found->agentId;
    }

    // Clicks the agent's row in the sidebar.
    void clickAgent(const QString &agentId)
    {
        QListView *list = window()->sidebar()->listView(SegmentIndex::agent);
        // The store's row number is used as the row of the view's model, so this holds only while
        // the sidebar lists the agents in the store's order with none left out.
        const QModelIndex row = list->model()->index(store().agents()->rowOf(agentId), 0);
        // visualRect() is in the viewport's coordinates. For a row scrolled out of sight its
        // centre would lie outside the viewport and the click would miss, so the row is brought
        // into view first.
        list->scrollTo(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    }

    // Selects the agent named `name` in the sidebar and waits for its editor.
    void selectAgent(const QString &name)
    {
        // The name is turned into an id once, and the wait below goes by the id: the editor of the
        // agent shown before can still be there after the click, and its presence alone would
        // prove nothing. A check that fails in this helper returns from the helper only; the
        // calling test goes on to its next line.
        const QString agentId = agentIdNamed(name);
        QVERIFY2(!agentId.isEmpty(), qPrintable(name));
        clickAgent(agentId);
        QTRY_VERIFY(editor() && model().agentId() == agentId);
        // The tests go on to send clicks and keys and to ask whether widgets are visible, which
        // needs the window to be on screen and not merely created.
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    // Away to the LLMs and back: the agent editor is made anew.
    void switchSegmentsAndBack()
    {
        const AgentDetailView *before = editor();
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentLLMs"), Qt::LeftButton);
        // Waiting for the pane to be gone keeps the second wait from being met by the old one. A
        // question about unsaved changes would stop the move here, so callers come with edits that
        // save on their own, not with a typed name.
        QTRY_VERIFY(!editor());
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        QTRY_VERIFY(editor() && editor() != before);
    }

    // The questions shown now, as the user sees them.
    static QList<QMessageBox *> openQuestions()
    {
        // topLevelWidgets() also lists windows that are hidden, so a box that was answered but not
        // yet deleted is left out by the visibility test below.
        QList<QMessageBox *> boxes;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *each : windows) {
            if (auto *box = qobject_cast<QMessageBox *>(each); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }

    // The label is compared without the ampersand that marks a mnemonic, so a button whose text is
    // "&Discard" is found as "Discard". text() returns a copy, so removing the mark there leaves
    // the button as it is. Null when no button has the label.
    static QAbstractButton *buttonOf(QMessageBox *box, const QString &label)
    {
        const QList<QAbstractButton *> buttons = box->buttons();
        const auto found = std::find_if(buttons.cbegin(), buttons.cend(), [&](QAbstractButton *button) {
            return button->text().remove(QLatin1Char('&')) == label;
        });
        return found == buttons.cend() ? nullptr : *found;
    }

    // The label's full text, "Voice Speed: 1.10" for instance, so comparing two of them compares
    // the speeds to two decimals as the user reads them.
    QString speedText() const { return form()->slider("Voice Speed")->valueLabel()->text(); }

    // Waits until the editor holds no unsaved edit and none is in flight:
    // the save delay, the update and the re-read, each a round trip to the
    // sandbox (one of them held 2 s on purpose), on a sanitizer build.
    void waitUntilSaved() { QTRY_VERIFY_WITH_TIMEOUT(!model().hasChanges() && !model().autoSavePending(), 20000); }

    // Clicks the form's voice button and returns the picker once its window is on screen. Null
    // stands for both failures, no picker made and a window not shown in time, so one QVERIFY in
    // the caller covers them.
    VoicePicker *openVoicePicker()
    {
        VoiceEditView *voice = form()->voiceView();
        QTest::mouseClick(voice->button(), Qt::LeftButton);
        VoicePicker *picker = voice->picker();
        if (picker && !QTest::qWaitForWindowExposed(picker->window()))
            return nullptr;
        return picker;
    }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        // The sandbox has to be running before startAgainst() is given it. When it is not, the
        // test stops here with the sandbox's own account of the problem, not with lists that never
        // fill.
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        m_app = startAgainst(*m_sandbox);
        QVERIFY(m_app);
        // A widget has the keyboard focus only in the active window. Without this wait the later
        // checks of hasFocus() could fail for a reason that has nothing to do with the editor.
        QVERIFY(QTest::qWaitForWindowActive(window()));
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        // All three lists are awaited because the tests use them at once: agents are looked up by
        // name, LLMs by the picker's row and voices by id. An editor opened before they arrived
        // would show empty pickers.
        QTRY_VERIFY_WITH_TIMEOUT(store().agents()->rowCount() > 0 && store().voices()->rowCount() > 0
                                     && store().llms()->rowCount() > 0,
                                 20000);
    }

    void cleanupTestCase()
    {
        // The application goes first, so whatever it still does while closing finds the sandbox
        // there.
        m_app.reset();
        m_sandbox.reset();
    }

    void cleanup()
    {
        // Runs after every test, a failed one too, which may have stopped halfway with a picker or
        // a help popover open. Popovers are windows of their own, so they are found among the
        // top-level widgets and not under the main window.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (auto *popover = qobject_cast<Popover *>(window))
                popover->close();
        }
        // Faults go before the edits are dropped and before the next test begins. A sticky one,
        // such as the dropped voice list, would otherwise go on failing requests in tests that
        // expect answers.
        m_sandbox->control("DELETE", "_control/faults");
        // A failed test leaves no question open and no edit behind for the
        // next one to trip over, and every test starts in the active window
        // (a window that closes activates no other on this platform).
        for (QMessageBox *question : openQuestions())
            question->reject();
        // editor() is tested first because model() dereferences it, and a test may end on the LLM
        // or the call segment. Dropping the changes also keeps the next move to another agent from
        // raising the question about saving.
        if (editor() && model().hasChanges())
            model().discardChanges();
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    // Follows one slider edit through every copy of the agent: the label changes at once, Save
    // shows while the edit waits, then the platform, the model and at last the sidebar's list have
    // the new speed. Nothing presses Save.
    void theSpeedSliderSavesOnItsOwn()
    {
        selectAgent("Bright Smile Front Desk");
        const QString agentId = model().agentId();
        // Switches sit on the left, their label first, the rest of the row
        // empty, the label's text where the form's other labels begin.
        const auto labels = form()->findChildren<QLabel *>();
        // The label is found by its text, and the place where its text starts becomes the line the
        // switches are measured against. contentsRect() leaves out the label's margins, and
        // mapTo() puts the point into the form's coordinates, which the switches are mapped to as
        // well.
        const auto nameLabel =
            std::find_if(labels.cbegin(), labels.cend(), [](QLabel *label) { return label->text() == "Agent Name"; });
        QVERIFY(nameLabel != labels.cend());
        const int labelsLeft = (*nameLabel)->mapTo(form(), (*nameLabel)->contentsRect().topLeft()).x();
        for (QCheckBox *toggle :
             {form()->backchannelSwitch(), form()->optOutSwitch(), form()->llmView()->customSwitch()}) {
            // The point is the switch's right edge, so the whole switch, its label included, has
            // to fit in the left half of the form.
            QVERIFY(toggle->mapTo(form(), QPoint(toggle->width(), 0)).x() < form()->width() / 2);
            // Right to left, the style draws the text at the right of its room, beside the box.
            QStyleOptionButton option;
            option.initFrom(toggle);
            option.text = toggle->text();
            const QRect room = toggle->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, toggle);
            // QRect::right() is the last pixel inside, hence the 1 added to get the edge. With a
            // room from 20 that is 100 wide, right() is 119 and the edge 120; a text 80 wide then
            // starts at 40. Two pixels of difference are allowed when this is compared with the
            // labels.
            const int textLeft = room.right() + 1 - toggle->fontMetrics().horizontalAdvance(toggle->text());
            QVERIFY2(qAbs(toggle->mapTo(form(), QPoint(textLeft, 0)).x() - labelsLeft) <= 2,
                     qPrintable(toggle->text()));
        }
        SliderEditView *speed = form()->slider("Voice Speed");
        QCOMPARE(speed->valueLabel()->text(), QStringLiteral("Voice Speed: 1.10"));
        speed->slider()->setFocus();
        QTest::keyClick(speed->slider(), Qt::Key_PageUp);
        // One page step is 0.15, from 1.10 to 1.25. The label has it straight after the key,
        // without waiting for the save.
        QCOMPARE(speed->valueLabel()->text(), QStringLiteral("Voice Speed: 1.25"));
        QVERIFY(editor()->toolbar()->saveButton()->isVisible());
        waitUntilSaved();
        QVERIFY(!editor()->toolbar()->saveButton()->isVisible());
        QCOMPARE(storedAgent(agentId).voiceSpeed, model().agent().voiceSpeed);
        // Equality between platform and model would also hold if neither had changed, so the value
        // itself is checked too. The small tolerance is for a speed worked out in floating point
        // from slider steps.
        QVERIFY(qAbs(model().agent().voiceSpeed - 1.25) < 1e-9);
        QTRY_COMPARE(listedAgent(agentId).voiceSpeed, model().agent().voiceSpeed);
        // The slider keeps the focus through the save, so the keyboard goes on working.
        QVERIFY(speed->slider()->hasFocus());
    }

    // A saved edit outlives its pane: the editor made again shows what the
    // platform has, and an edit from there reaches the platform. The second
    // round leaves the pane before the delayed save, which the new pane then
    // follows.
    void aSavedEditSurvivesTheEditorBeingMadeAgain()
    {
        selectAgent("Bright Smile Front Desk");
        const QString agentId = model().agentId();
        // Both rounds end at the speed they began with, so the second starts from the same state.
        // After the slider test before it, a round goes 1.25, 1.10 and back to 1.25.
        for (const bool leaveBeforeTheSave : {false, true}) {
            const double before = storedAgent(agentId).voiceSpeed;
            form()->slider("Voice Speed")->slider()->setFocus();
            QTest::keyClick(form()->slider("Voice Speed")->slider(), Qt::Key_PageDown);
            const QString shown = speedText();
            if (!leaveBeforeTheSave)
                waitUntilSaved();
            // In the second round this runs while the edit is still unsaved. The new pane may
            // start from the old speed and take up the save later, which is why the label is
            // awaited and not compared at once.
            switchSegmentsAndBack();
            QCOMPARE(model().agentId(), agentId);
            QTRY_COMPARE(speedText(), shown);
            waitUntilSaved();
            QVERIFY(storedAgent(agentId).voiceSpeed < before);
            QCOMPARE(model().agent().voiceSpeed, storedAgent(agentId).voiceSpeed);

            // Back up to where it was: the platform hears of it.
            form()->slider("Voice Speed")->slider()->setFocus();
            // The step up from the new pane proves that it is a working editor and not just a
            // correct picture: the edit has to reach the platform and the sidebar's list from
            // there.
            QTest::keyClick(form()->slider("Voice Speed")->slider(), Qt::Key_PageUp);
            waitUntilSaved();
            QVERIFY(qAbs(storedAgent(agentId).voiceSpeed - before) < 1e-9);
            QTRY_VERIFY(qAbs(listedAgent(agentId).voiceSpeed - before) < 1e-9);
        }
    }

    // The Delete key deletes a record only from the list; in the editor it
    // belongs to the focused control, and nothing asks or goes.
    void theDeleteKeyBelongsToTheFocusedControl_data()
    {
        // The three rows are controls of different kinds, a slider, a check box and a push button,
        // which do not handle keys alike.
        QTest::addColumn<QString>("control");
        QTest::newRow("slider") << "slider";
        QTest::newRow("switch") << "switch";
        QTest::newRow("call button") << "call button";
    }

    void theDeleteKeyBelongsToTheFocusedControl()
    {
        QFETCH(QString, control);
        selectAgent("Bright Smile Front Desk");
        const QString agentId = model().agentId();
        // The casts give the branches of the conditional one type. The controls are of different
        // classes, and without a common pointer type the expression would not compile.
        QWidget *focused = control == "slider" ? static_cast<QWidget *>(form()->slider("Voice Speed")->slider())
            : control == "switch"              ? static_cast<QWidget *>(form()->backchannelSwitch())
                                               : static_cast<QWidget *>(editor()->callButtonRow()->button());
        focused->setFocus();
        QTRY_VERIFY(focused->hasFocus());
        // takeShown() hands over the dialogs recorded so far and empties the record. Calling it
        // before the key leaves only what the key raised for the check after it.
        Dialogs::takeShown();
        QTest::keyClick(focused, Qt::Key_Delete);
        QVERIFY(Dialogs::takeShown().isEmpty());
        QVERIFY(!model().hasChanges());
        // Reads the agent from the platform again. Had the key deleted it, `kelvra get-agent`
        // would have no agent to print and storedAgent() would end the run, so reaching the
        // comparison already says that it is still there.
        QCOMPARE(storedAgent(agentId).agentId, agentId);
        QVERIFY(store().agents()->rowOf(agentId) >= 0);
    }

    // A name waiting for Save is not dropped without asking: Cancel and
    // Escape keep the user where they were, Save saves before moving on,
    // Discard moves on without it.
    void anUnsavedNameAsksBeforeItIsLeft()
    {
        selectAgent("Custom Brain");
        const QString agentId = model().agentId();
        const QString otherId = agentIdNamed("Northwind Support");
        RoundedTextField *name = form()->nameView()->field();
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "Custom Brain Kept");
        Dialogs::takeShown();

        // The answer is set before the click that raises the question, as the question takes it
        // when it appears. One answer serves one question, so each move below sets its own.
        Dialogs::answerNext(Dialogs::Answer::cancel);
        clickAgent(otherId);
        QList<Dialogs::Shown> shown = waitForDialogs();
        // The question names the agent as it is saved, not the name typed into the field. value(0)
        // gives an empty record after a time-out, so a missing question fails this comparison and
        // does not crash.
        QCOMPARE(shown.value(0).title, "Save changes to \u201c" + isolatedText("Custom Brain") + "\u201d?");
        QCOMPARE(model().agentId(), agentId);
        QCOMPARE(name->text(), QStringLiteral("Custom Brain Kept"));
        // Cancel has to undo the move everywhere: the store's selection, the highlighted row and
        // the editor with the typed name must all still be the first agent's. The click could have
        // moved the highlight ahead of the answer.
        QCOMPARE(store().agentSelection()->agentDetail()->agentId, agentId);
        QListView *list = window()->sidebar()->listView(SegmentIndex::agent);
        QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), store().agents()->rowOf(agentId));

        Dialogs::answerNext(Dialogs::Answer::save);
        clickAgent(otherId);
        QTRY_VERIFY(editor() && model().agentId() == otherId);
        // The agent keeps this name on the platform from here on, so no later test can select it
        // as "Custom Brain".
        QCOMPARE(storedAgent(agentId).agentName, QStringLiteral("Custom Brain Kept"));
        QCOMPARE(Dialogs::takeShown().size(), 1);

        // Escape in the editor does what Cancel does.
        name = form()->nameView()->field();
        const QString otherName = name->text();
        name->setFocus();
        QTest::keyClicks(name, " Draft");
        QTest::keyClick(name, Qt::Key_Escape);
        QTRY_COMPARE(name->text(), otherName);
        QVERIFY(!model().hasChanges());

        QTest::keyClicks(name, " Draft");
        Dialogs::answerNext(Dialogs::Answer::destructive);
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentLLMs"), Qt::LeftButton);
        QTRY_COMPARE(store().selectedIndex(), SegmentIndex::llm);
        QCOMPARE(Dialogs::takeShown().size(), 1);
        // The discarded " Draft" must not have reached the platform, neither when the question was
        // answered nor through a delayed save. The editor opened again below has to show the old
        // name as well.
        QCOMPARE(storedAgent(otherId).agentName, otherName);
        QTest::mouseClick(window()->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        QTRY_VERIFY(editor() && model().agentId() == otherId);
        QCOMPARE(form()->nameView()->field()->text(), otherName);
    }

    // Escape that closes a drop-down, a popover or a menu only closes it:
    // the name typed and the switch ticked stay. Escape in the form itself
    // then cancels them.
    void escapeClosingAPopupKeepsTheEdits_data()
    {
        QTest::addColumn<QString>("popup");
        QTest::newRow("Language picker") << "Language picker";
        QTest::newRow("LLM picker") << "LLM picker";
        QTest::newRow("voice picker") << "voice picker";
        // The value differs from the row's title on purpose of the test below: "provider list"
        // does not end in " picker", so it takes its own branch there and not that of the combo
        // boxes in the form.
        QTest::newRow("the voice picker's provider list") << "provider list";
        QTest::newRow("language help") << "language help";
        QTest::newRow("the name field's menu") << "the name field's menu";
    }

    void escapeClosingAPopupKeepsTheEdits()
    {
        QFETCH(QString, popup);
        selectAgent("Bright Smile Front Desk");
        // The platform's copy from before the edits. It gives the values the form must return to,
        // and at the end the whole record is compared with it, so a change to any field would
        // show.
        const AgentDetail before = storedAgent(model().agentId());
        RoundedTextField *name = form()->nameView()->field();
        name->setFocus();
        // Moves the cursor to the end without selecting, so the typed text is added and the name
        // becomes "Bright Smile Front Desk Draft". With the name selected, typing would replace
        // it.
        name->end(false);
        QTest::keyClicks(name, " Draft");
        QTest::mouseClick(form()->backchannelSwitch(), Qt::LeftButton);
        QVERIFY(model().hasChanges());

        // Opens the popup as a user does; its window.
        QWidget *opener = nullptr;
        // Closing may hide the popup or delete it, depending on its kind. The guarded pointer
        // turns null on deletion, so the wait after Escape can accept both without touching a
        // freed widget.
        QPointer<QWidget> shown;
        // The popover a list opened in, which the list's Escape leaves open.
        QPointer<QWidget> voicePicker;
        // Takes the Language and LLM pickers, whose lists are drop-downs of combo boxes. The voice
        // picker's name ends the same way, but it is a popover with a window of its own and is
        // opened by the helper.
        if (popup.endsWith(" picker") && popup != "voice picker") {
            QComboBox *picker =
                popup == "LLM picker" ? form()->llmView()->llmPicker()->picker() : form()->languageView()->picker();
            opener = picker;
            QTest::mouseClick(picker, Qt::LeftButton);
            shown = picker->view()->window();
        } else if (popup == "voice picker") {
            opener = form()->voiceView()->button();
            VoicePicker *picker = openVoicePicker();
            shown = picker ? picker->window() : nullptr;
        } else if (popup == "provider list") {
            VoicePicker *picker = openVoicePicker();
            QVERIFY(picker);
            voicePicker = picker->window();
            opener = form()->voiceView()->button();
            QTest::mouseClick(picker->providerPicker(), Qt::LeftButton);
            shown = picker->providerPicker()->view()->window();
        } else if (popup == "language help") {
            opener = form()->languageView()->helpButton();
            QTest::mouseClick(opener, Qt::LeftButton);
            shown = form()->languageView()->helpPopover();
        } else {
            opener = name;
            // A context-menu event with the keyboard as its reason is sent to the field directly,
            // as the menu key would cause it. The menu is made by the field, so the only way to it
            // is to ask the application for its active popup.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), name->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(name, &menu);
            shown = QApplication::activePopupWidget();
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        pressEscapeIn(shown);
        QTRY_VERIFY(!shown || !shown->isVisible());
        // Two popups are nested here. The first Escape may close only the provider list; the
        // second goes to the voice picker's window, which is deleted on closing, so the wait is
        // for the guarded pointer to turn null.
        if (popup == "provider list") {
            QVERIFY(voicePicker && voicePicker->isVisible());
            pressEscapeIn(voicePicker);
            QTRY_VERIFY(!voicePicker);
        }

        QVERIFY(editor());
        // Both edits have to survive, the typed name and the switch. Had the popup's Escape also
        // reached the form, it would have cancelled them, as the one sent to the opener further
        // down does.
        QVERIFY(model().hasChanges());
        QCOMPARE(name->text(), before.agentName + " Draft");
        QCOMPARE(form()->backchannelSwitch()->isChecked(), !before.enableBackchannel);

        // Back in the main window, as a click there would bring the user.
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        opener->setFocus();
        QTRY_VERIFY(opener->hasFocus());
        QTest::keyClick(opener, Qt::Key_Escape);
        QTRY_VERIFY(!model().hasChanges());
        QCOMPARE(name->text(), before.agentName);
        QCOMPARE(form()->backchannelSwitch()->isChecked(), before.enableBackchannel);
        // A save still under way could reach the platform after the read below and go unnoticed,
        // so the platform is read only when none is pending.
        QTRY_VERIFY(!model().autoSavePending());
        QCOMPARE(storedAgent(model().agentId()), before);
    }

    // "Save changes?" comes before the move: while it is open the segment
    // control still shows the segment on screen, and an answer acts on the
    // move asked for last, also when a screen reader asked for another one
    // while the question was open (its actions reach a window behind a
    // modal question).
    void theQuestionComesBeforeTheSegmentMoves()
    {
        selectAgent("Northwind Support");
        const QString agentId = model().agentId();
        const QString otherName = QStringLiteral("Bright Smile Front Desk");
        const QString otherId = agentIdNamed(otherName);
        const QString savedName = storedAgent(agentId).agentName;
        RoundedTextField *name = form()->nameView()->field();
        name->setFocus();
        name->end(false);
        QTest::keyClicks(name, " Draft");
        Dialogs::takeShown();
        auto *agents = window()->findChild<QAbstractButton *>("segmentAgents");
        auto *calls = window()->findChild<QAbstractButton *>("segmentCalls");

        // No answer is set beforehand, so a real message box opens and stays open. That lets the
        // test look at the segment buttons while the question is still unanswered, and then press
        // the box's own buttons.
        QTest::mouseClick(calls, Qt::LeftButton);
        QMessageBox *question = waitFor([] { return openQuestions().value(0); });
        QVERIFY(question);
        QVERIFY(agents->isChecked());
        QVERIFY(!calls->isChecked());
        QCOMPARE(store().selectedIndex(), SegmentIndex::agent);
        QTest::mouseClick(buttonOf(question, "Cancel"), Qt::LeftButton);
        QTRY_VERIFY(openQuestions().isEmpty());
        QVERIFY(agents->isChecked());
        QVERIFY(!calls->isChecked());
        QCOMPARE(store().selectedIndex(), SegmentIndex::agent);
        QCOMPARE(model().agentId(), agentId);
        QCOMPARE(name->text(), savedName + " Draft");

        QTest::mouseClick(calls, Qt::LeftButton);
        question = waitFor([] { return openQuestions().value(0); });
        QVERIFY(question);
        QListView *list = window()->sidebar()->listView(SegmentIndex::agent);
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QAccessibleInterface *row = nullptr;
        // The row is found by the name a screen reader would read, and the loop stops at the first
        // match. Acting on it through the accessibility interface passes by the modal box, which
        // would block a mouse click on the list.
        for (int i = 0; i < rows->childCount() && !row; ++i) {
            if (rows->child(i)->text(QAccessible::Name) == otherName)
                row = rows->child(i);
        }
        QVERIFY(row && row->actionInterface());
        row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // The second request must not open a second question over the first; it replaces the move
        // that the open one is about. The call segment was asked for first, the other agent last.
        QCOMPARE(openQuestions().size(), 1);
        QVERIFY(agents->isChecked());
        // The open box is looked up again, so the step does not depend on the box found earlier
        // being the one still open.
        QTest::mouseClick(buttonOf(openQuestions().first(), "Discard"), Qt::LeftButton);
        QTRY_VERIFY(editor() && model().agentId() == otherId);
        QVERIFY(openQuestions().isEmpty());
        QCOMPARE(store().selectedIndex(), SegmentIndex::agent);
        QVERIFY(agents->isChecked());
        QVERIFY(!calls->isChecked());
        QCOMPARE(store().agentSelection()->agentDetail()->agentId, otherId);
        QCOMPARE(storedAgent(agentId).agentName, savedName);
        // Two questions in all, one for each click on the call segment. The screen reader's
        // request raised none of its own; had it done so, the count would be three.
        QCOMPARE(Dialogs::takeShown().size(), 2);
    }

    void aRenameWaitsForSave()
    {
        selectAgent("Plain Helper");
        const QString agentId = model().agentId();
        RoundedTextField *name = form()->nameView()->field();
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "Plain Helper Renamed");
        // A slider edit would save on its own, but a changed name holds it back: no save is
        // pending, the changes remain and the platform still has "Plain Helper". Save then sends
        // both edits together.
        QTest::keyClick(form()->slider("Responsiveness")->slider(), Qt::Key_PageDown);
        QTRY_VERIFY(!model().autoSavePending());
        QVERIFY(model().hasChanges());
        QCOMPARE(storedAgent(agentId).agentName, QStringLiteral("Plain Helper"));
        QPushButton *save = editor()->toolbar()->saveButton();
        QVERIFY(save->isVisible());
        QTest::mouseClick(save, Qt::LeftButton);
        waitUntilSaved();
        const AgentDetail stored = storedAgent(agentId);
        QCOMPARE(stored.agentName, QStringLiteral("Plain Helper Renamed"));
        QCOMPARE(stored.responsiveness, model().agent().responsiveness);
        // The comparison before this would also pass if the step down had never happened. A value
        // below 1.0 shows that the slider's edit was really made and stored.
        QVERIFY(stored.responsiveness < 1.0);
        QTRY_COMPARE(store().agents()->index(store().agents()->rowOf(agentId), 0).data().toString(),
                     QStringLiteral("Plain Helper Renamed"));
        // Pressing Save ends the renaming: the field gives up the keyboard, so further keys do not
        // start another edit of the name.
        QVERIFY(!name->hasFocus());
    }

    void cancelPutsTheSavedAgentBack()
    {
        // Selects the agent by the name the previous test saved, so it depends on that test having
        // passed.
        selectAgent("Plain Helper Renamed");
        const AgentDetail before = storedAgent(model().agentId());
        RoundedTextField *name = form()->nameView()->field();
        QTest::keyClicks(name, " again");
        // The slider and the switch would save on their own, but the name typed first holds them
        // back. Cancel therefore has three unsaved edits to undo, and the record read at the end
        // must equal the first one in every field.
        QTest::keyClick(form()->slider("Voice Temperature")->slider(), Qt::Key_PageUp);
        QTest::mouseClick(form()->backchannelSwitch(), Qt::LeftButton);
        QVERIFY(editor()->toolbar()->cancelButton()->isVisible());
        QTest::mouseClick(editor()->toolbar()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!model().hasChanges());
        QCOMPARE(name->text(), before.agentName);
        QCOMPARE(form()->backchannelSwitch()->isChecked(), before.enableBackchannel);
        QVERIFY(!editor()->toolbar()->cancelButton()->isVisible());
        QTRY_VERIFY(!model().autoSavePending());
        QCOMPARE(storedAgent(model().agentId()), before);
    }

    void aCustomAddressAndBackToAConfiguration()
    {
        selectAgent("Northwind Support");
        const QString agentId = model().agentId();
        LLMWebsocketUrlEditView *llm = form()->llmView();
        QVERIFY(!llm->customSwitch()->isChecked());
        QVERIFY(llm->llmPicker()->isVisible());
        QVERIFY(!llm->customField()->isVisible());
        // The picker's row is used as the row in the store's list of LLMs, which holds while the
        // picker lists them all in the same order. The tooltip of the chosen row is then compared
        // with that configuration's prompt.
        const int configured = llm->llmPicker()->picker()->currentIndex();
        QVERIFY(configured >= 0);
        // The prompt as written (rich text drops a line break at its end).
        QCOMPARE(shownWords(llm->llmPicker()->picker()->toolTip()).trimmed(),
                 store().llms()->items().at(configured).generalPrompt.value_or(QString()).trimmed());

        // The switch alone changes nothing.
        QTest::mouseClick(llm->customSwitch(), Qt::LeftButton);
        QVERIFY(llm->customField()->isVisible());
        QVERIFY(!llm->llmPicker()->isVisible());
        QVERIFY(!model().hasChanges());

        llm->customField()->setFocus();
        llm->customField()->selectAll();
        QTest::keyClicks(llm->customField(), "ws://127.0.0.1:9/own");
        // The address differs from the saved one after every character, so saves can start while
        // typing is still going on. This wait ends only when the last text has been saved.
        waitUntilSaved();
        QCOMPARE(storedAgent(agentId).llmWebsocketUrl, QStringLiteral("ws://127.0.0.1:9/own"));
        // Typing went on through the saves of every character.
        QVERIFY(llm->customField()->hasFocus());

        QTest::mouseClick(llm->customSwitch(), Qt::LeftButton);
        QComboBox *picker = llm->llmPicker()->picker();
        QVERIFY(picker->isVisible());
        // The saved address belongs to no configuration now, so the picker has nothing to select:
        // no current row, and no prompt in its tooltip. Falling back to the first row would show a
        // configuration the agent does not use.
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(picker->toolTip(), QString());
        picker->setFocus();
        // From no selection, the Down key goes to the first row. The row reached is read back from
        // the picker and not assumed, and the store's entry at that row says what must be saved.
        QTest::keyClick(picker, Qt::Key_Down);
        const Kelvra::Llm chosen = store().llms()->items().at(picker->currentIndex());
        // The picker cuts a configuration's name to its first 50 characters, so the full name is
        // cut the same way before comparing.
        QCOMPARE(picker->currentText(), chosen.displayName().left(50));
        waitUntilSaved();
        QCOMPARE(storedAgent(agentId).llmWebsocketUrl, chosen.llmWebsocketUrl);
        QCOMPARE(shownWords(picker->toolTip()).trimmed(), chosen.generalPrompt.value_or(QString()).trimmed());
        // A screen reader reads the tooltip's words, not its markup.
        QCOMPARE(QAccessible::queryAccessibleInterface(picker)->text(QAccessible::Description),
                 chosen.generalPrompt.value_or(QString()));
    }

    void languagesFollowTheVoice()
    {
        selectAgent("Bright Smile Front Desk");
        QComboBox *languages = form()->languageView()->picker();
        QCOMPARE(languages->count(), 8);
        QCOMPARE(languages->itemText(0), QStringLiteral("German - DE (de-DE)"));
        QCOMPARE(languages->itemText(7), QStringLiteral("Portuguese - Portugal (pt-PT)"));
        // Its "en-GB" is not among them: kept, and nothing is selected.
        QCOMPARE(model().editableAgent().language, QStringLiteral("en-GB"));
        QCOMPARE(languages->currentIndex(), -1);

        // Help opens and closes its popover.
        QToolButton *help = form()->languageView()->helpButton();
        QTest::mouseClick(help, Qt::LeftButton);
        QTRY_VERIFY(form()->languageView()->helpPopover());
        auto *text = form()->languageView()->helpPopover()->findChild<QLabel *>("languageHelpText");
        QVERIFY(text->text().startsWith("This will determine what language the agent would understand"));
        QVERIFY(text->text().contains(".\n\nYou also need"));
        // Escape closes it, and so does a click on Help.
        QTest::keyClick(form()->languageView()->helpPopover(), Qt::Key_Escape);
        QTRY_VERIFY(!form()->languageView()->helpPopover());
        QTest::mouseClick(help, Qt::LeftButton);
        QTRY_VERIFY(form()->languageView()->helpPopover());
        QTest::mouseClick(help, Qt::LeftButton);
        QTRY_VERIFY(!form()->languageView()->helpPopover());

        // Voice and language are changed together on a copy, which is handed to the model in one
        // step, without going through the picker. The form has to follow a change that did not
        // come from its own controls: the list shrinks from eight languages to one.
        AgentDetail deepgram = model().editableAgent();
        deepgram.voiceId = "deepgram-Orion";
        deepgram.language = "es-ES";
        model().setEditableAgent(deepgram);
        QCOMPARE(languages->count(), 1);
        QCOMPARE(languages->itemText(0), QStringLiteral("English - US (en-US)"));
        // A language the provider does not list stays, unselected.
        QCOMPARE(languages->currentIndex(), -1);
        // The trial voice is dropped again, and the eight languages coming back show that the list
        // follows the voice in both directions.
        model().discardChanges();
        QTRY_COMPARE(languages->count(), 8);
    }

    void theVoicePickerChoosesAVoice()
    {
        selectAgent("Notas Tranquilas");
        const QString agentId = model().agentId();
        const QString before = model().agent().voiceId;
        QCOMPARE(form()->voiceView()->button()->text(), before);
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        QCOMPARE(picker->window()->size(), QSize(800, 600));
        // The picker opens at the provider of the agent's current voice. The provider's id, as the
        // voices carry it, is kept as the item's data, while the text shown has a capital first
        // letter; the checks below go by the id.
        QCOMPARE(picker->selectedProvider(), QStringLiteral("openai"));
        QCOMPARE(picker->providerPicker()->currentText(), QStringLiteral("Openai"));
        QStringList providers;
        for (int i = 0; i < picker->providerPicker()->count(); ++i)
            providers.append(picker->providerPicker()->itemData(i).toString());
        QStringList sorted = providers;
        sorted.sort();
        QCOMPARE(providers, sorted);
        QVERIFY(providers.contains("11labs") && providers.contains("deepgram"));

        picker->providerPicker()->setFocus();
        const int elevenLabs = picker->providerPicker()->findData("11labs");
        // The providers are sorted, and digits sort before letters, so "11labs" lies above
        // "openai" and the Up key leads there. The check that "11labs" is listed comes first:
        // findData() answers -1 for a missing entry, a row the loop could never reach.
        while (picker->providerPicker()->currentIndex() > elevenLabs)
            QTest::keyClick(picker->providerPicker(), Qt::Key_Up);
        QCOMPARE(picker->selectedProvider(), QStringLiteral("11labs"));
        QStringList titles = picker->grid()->sectionTitles();
        QVERIFY(!titles.isEmpty());
        // Each title must already begin with a capital where its first character has one. An empty
        // title is compared with itself, because at(0) may not be called on an empty string.
        for (const QString &title : titles)
            QCOMPARE(title, title.isEmpty() ? title : title.at(0).toUpper() + title.mid(1));

        QString chosenId;
        // Picks the first voice of this provider that the agent does not already use, and the loop
        // further down picks the next one after it. Two different voices are needed to see that
        // choosing one clears the other.
        for (const Kelvra::Voice &voice : store().voices()->items()) {
            if (voice.provider == "11labs" && voice.voiceId != before && chosenId.isEmpty())
                chosenId = voice.voiceId;
        }
        // A screen reader's toggle chooses a voice as a click does, and
        // toggling the chosen one leaves it chosen.
        QString otherId;
        for (const Kelvra::Voice &voice : store().voices()->items()) {
            if (voice.provider == "11labs" && voice.voiceId != before && voice.voiceId != chosenId && otherId.isEmpty())
                otherId = voice.voiceId;
        }
        // Tiles exist only near the visible part of the grid, so one cannot be looked up by id
        // alone. revealTile() makes the tile if needed and returns it, or null for a voice the
        // grid does not show.
        VoiceTile *other = picker->grid()->revealTile(otherId);
        QVERIFY(other);
        const auto toggle = [](VoiceTile *tile) {
            QAccessible::queryAccessibleInterface(tile)->actionInterface()->doAction(
                QAccessibleActionInterface::toggleAction());
        };
        toggle(other);
        QCOMPARE(picker->selectedVoiceId(), otherId);
        QCOMPARE(form()->voiceView()->button()->text(), otherId);
        // Toggling an ordinary check box twice would clear it. A tile behaves like one of a set:
        // the second toggle must leave the voice chosen, as an agent cannot be without one.
        toggle(other);
        QVERIFY(other->isChecked());
        QCOMPARE(picker->selectedVoiceId(), otherId);

        VoiceTile *tile = picker->grid()->revealTile(chosenId);
        QVERIFY(tile);
        QVERIFY(!tile->isChecked());
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(tile->isChecked());
        QVERIFY(!other->isChecked());
        QCOMPARE(picker->selectedVoiceId(), chosenId);
        QCOMPARE(form()->voiceView()->button()->text(), chosenId);
        QTest::mouseClick(picker->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(!form()->voiceView()->picker());

        waitUntilSaved();
        QCOMPARE(storedAgent(agentId).voiceId, chosenId);
        QTRY_COMPARE(listedAgent(agentId).voiceId, chosenId);
        // The row's avatar is the new voice's.
        QVERIFY(store().voices()->avatarUrl(chosenId) != store().voices()->avatarUrl(before));
        // The two addresses would also differ if the new voice had none, so this rules out the
        // empty one.
        QVERIFY(!store().voices()->avatarUrl(chosenId).isEmpty());
    }

    void playVoiceStartsThePreview()
    {
        selectAgent("Bright Smile Front Desk");
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        VoicePreviewPlayer &preview = VoicePreviewPlayer::shared();
        // The spy is set up before the click because the player is replaced while the click is
        // handled; the count is compared right after it, without a wait.
        QSignalSpy replaced(&preview, &VoicePreviewPlayer::playerReplaced);
        const Kelvra::Voice *voice = store().voices()->findVoice(picker->selectedVoiceId());
        QVERIFY(voice);
        QTest::mouseClick(picker->playButton(), Qt::LeftButton);
        QCOMPARE(replaced.size(), 1);
        auto *first = qobject_cast<QMediaPlayer *>(preview.player());
        QVERIFY(first);
        QCOMPARE(first->source(), QUrl(voice->previewVoiceUrl));
        QTRY_COMPARE_WITH_TIMEOUT(first->playbackState(), QMediaPlayer::PlayingState, 10000);
        // A player can report that it is playing before any sound has come. A position past zero
        // shows that the preview was fetched, decoded and started.
        QTRY_VERIFY_WITH_TIMEOUT(first->position() > 0, 10000);

        // Again: a new player from the start.
        QTest::mouseClick(picker->playButton(), Qt::LeftButton);
        QCOMPARE(replaced.size(), 2);
        auto *second = qobject_cast<QMediaPlayer *>(preview.player());
        QVERIFY(second);
        // The first player had already moved past zero, so a position of zero right after the
        // click shows that the preview did not go on with the old one.
        QVERIFY(second->position() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(second->position() > 0, 10000);
        second->stop();
    }

    // A preview that cannot play raises no alert: the player keeps the
    // reason, and the picker says so beside its button until the next play.
    void anUnplayablePreviewSaysSoBesideItsButton()
    {
        VoicePreviewPlayer &preview = VoicePreviewPlayer::shared();
        QSignalSpy replaced(&preview, &VoicePreviewPlayer::playerReplaced);
        // Text that is no address is refused before a player is made, so the count stays at zero
        // and the reason is there at once.
        preview.play("not a url at all");
        QCOMPARE(replaced.size(), 0);
        QCOMPARE(preview.problem(), QStringLiteral("This voice has no preview address"));
        // This address is well formed but leads to no voice. A player is made and the earlier
        // reason cleared; the new reason arrives only when the fetch has failed, hence the wait.
        preview.play(m_sandbox->baseUrl() + "voices/nobody/preview.wav");
        QCOMPARE(replaced.size(), 1);
        QVERIFY(preview.problem().isEmpty());
        QVERIFY(qobject_cast<QMediaPlayer *>(preview.player()));
        QTRY_VERIFY_WITH_TIMEOUT(preview.problem().startsWith(QStringLiteral("The preview cannot be played: ")), 10000);

        selectAgent("Bright Smile Front Desk");
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        // Another player's problem is not this picker's.
        QVERIFY(!picker->previewProblem()->isVisible());
        const Kelvra::Voice *voice = store().voices()->findVoice(picker->selectedVoiceId());
        QVERIFY(voice);
        // The next request for this one preview is answered with 404. The fault matches by path,
        // so the address is reduced to it, and 201 is the sandbox's word that the fault was set.
        QCOMPARE(m_sandbox->control("POST", "_control/faults",
                                    QJsonDocument(QJsonObject{{"path", QUrl(voice->previewVoiceUrl).path()},
                                                              {"kind", "status"},
                                                              {"status", 404},
                                                              {"body", "no such file"},
                                                              {"content_type", "text/plain"}})
                                        .toJson()),
                 201);
        QTest::mouseClick(picker->playButton(), Qt::LeftButton);
        QLabel *problem = picker->previewProblem();
        QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 10000);
        // The words beside the button are short and fixed. The full reason goes into the
        // accessible description and the tooltip, so it can be read without a dialog, and the last
        // check makes sure that none opened.
        QCOMPARE(problem->text(), QStringLiteral("Preview unavailable"));
        QCOMPARE(problem->accessibleDescription(), preview.problem());
        QVERIFY(!problem->toolTip().isEmpty());
        QVERIFY(Dialogs::takeShown().isEmpty());

        // The fault applied once: played again, it plays and the words go.
        QTest::mouseClick(picker->playButton(), Qt::LeftButton);
        // The words go as soon as Play is pressed, not when the sound starts, so an old failure is
        // never shown beside a new attempt. They must still be gone after the player is stopped,
        // which is not a failure.
        QVERIFY(!problem->isVisible());
        auto *playing = qobject_cast<QMediaPlayer *>(preview.player());
        QTRY_COMPARE_WITH_TIMEOUT(playing->playbackState(), QMediaPlayer::PlayingState, 10000);
        playing->stop();
        QVERIFY(!problem->isVisible());
    }

    // The preview is fetched by the application, not the player: a redirect
    // off https and off this computer is refused and said.
    void aPreviewIsNotRedirectedToPlainHttpElsewhere()
    {
        selectAgent("Bright Smile Front Desk");
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        const Kelvra::Voice *voice = store().voices()->findVoice(picker->selectedVoiceId());
        QVERIFY(voice);
        // The sandbox answers the preview's request with a redirect to plain http on another host.
        // The sandbox itself is reached on this computer, so the first address is allowed and only
        // the second is refused.
        QCOMPARE(m_sandbox->control("POST", "_control/faults",
                                    QJsonDocument(QJsonObject{{"path", QUrl(voice->previewVoiceUrl).path()},
                                                              {"kind", "status"},
                                                              {"status", 302},
                                                              {"body", ""},
                                                              {"location", "http://192.0.2.1/preview.wav"}})
                                        .toJson()),
                 201);
        VoicePreviewPlayer &preview = VoicePreviewPlayer::shared();
        QTest::mouseClick(picker->playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(picker->previewProblem()->isVisible(), 10000);
        // The reason names the address the redirect leads to and why it was not followed. The
        // whole sentence is compared, since it is what the user has to go by.
        QCOMPARE(preview.problem(),
                 QStringLiteral("The preview cannot be played: it is redirected to "
                                "“http://192.0.2.1/preview.wav”, which is neither https nor on "
                                "this computer"));
    }

    void aRefusedUpdateShowsTheErrorAndKeepsTheEdits()
    {
        selectAgent("Bright Smile Front Desk");
        // Any update of an agent is turned down with status 422 and a JSON body. The wildcard
        // stands for the agent's id, so the test does not have to build the path.
        QCOMPARE(m_sandbox->control(
                     "POST", "_control/faults",
                     QJsonDocument(QJsonObject{{"path", "/update-agent/*"},
                                               {"kind", "status"},
                                               {"status", 422},
                                               {"body", R"({"error_message": "voice_temperature is out of range"})"}})
                         .toJson()),
                 201);
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::ok);
        // The saved copy as the editor has it. The platform must still hold exactly this after the
        // refusal, while the editable copy keeps the higher temperature.
        const AgentDetail before = model().agent();
        QTest::keyClick(form()->slider("Voice Temperature")->slider(), Qt::Key_PageUp);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().title, QStringLiteral("Error"));
        QCOMPARE(shown.first().message,
                 QStringLiteral("Failed to update agent: The platform turned the request down — "
                                "its reason is in the details."));
        // The platform's own words are kept out of the message and appear in the details,
        // introduced as the platform's and passed through isolatedText(), like the agent's name in
        // the question about saving.
        QCOMPARE(shown.first().details,
                 QStringLiteral("The platform says: ") + isolatedText("voice_temperature is out of range"));
        QTRY_VERIFY(!model().showingAlert());
        QVERIFY(model().hasChanges());
        QVERIFY(model().editableAgent().voiceTemperature > before.voiceTemperature);
        QVERIFY(editor()->toolbar()->saveButton()->isVisible());
        QCOMPARE(storedAgent(model().agentId()), before);
        // The refused edit would stay in the editor as an unsaved change, so it is dropped here
        // and the test ends with nothing to save.
        model().discardChanges();
        QTRY_VERIFY(!model().hasChanges());
    }

    // A save held on its way by the platform shows in the toolbar, to the
    // eye and to a screen reader, and Save waits for it.
    void aSaveOnItsWayShowsInTheToolbar()
    {
        selectAgent("Bright Smile Front Desk");
        // Holding the update for 2000 ms gives the test time to look at the toolbar while the save
        // is on its way. Without it a save to a local sandbox could be over before the first
        // check.
        const QByteArray slowSave =
            QJsonDocument(QJsonObject{{"path", "/update-agent/*"}, {"kind", "latency"}, {"latency_ms", 2000}}).toJson();
        QCOMPARE(m_sandbox->control("POST", "_control/faults", slowSave), 201);
        EditorToolbar *toolbar = editor()->toolbar();
        QTest::keyClick(form()->slider("Voice Temperature")->slider(), Qt::Key_PageDown);
        QTRY_VERIFY(model().isSaving());
        QTRY_VERIFY(toolbar->savingIndicator()->isVisible());
        QVERIFY(toolbar->saveButton()->isVisible());
        // Save stays in its place but cannot be pressed, so a second update cannot be started from
        // the toolbar while the first is under way.
        QVERIFY(!toolbar->saveButton()->isEnabled());
        QAccessibleInterface *pane = QAccessible::queryAccessibleInterface(toolbar);
        // Both parts of the indicator must be in the accessibility tree: the text, which ends in
        // an ellipsis, and the progress bar, whose name has none. The names are compared exactly.
        QVERIFY(findControl(pane, QAccessible::StaticText, QStringLiteral("Saving…")));
        QVERIFY(findControl(pane, QAccessible::ProgressBar, QStringLiteral("Saving")));

        waitUntilSaved();
        QTRY_VERIFY(!model().isSaving());
        QVERIFY(!toolbar->savingIndicator()->isVisible());
        QVERIFY(toolbar->saveButton()->isEnabled());
    }

    void controlsAreNamedByTheirLabels_data()
    {
        // The role travels through the test table as an int, a type Qt Test handles without
        // further registration, and is turned back into QAccessible::Role where the control is
        // searched for.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("name field") << int(QAccessible::EditableText) << "Agent Name";
        QTest::newRow("voice") << int(QAccessible::Button) << "Voice";
        QTest::newRow("language") << int(QAccessible::ComboBox) << "Language";
        QTest::newRow("help") << int(QAccessible::Button) << "Help";
        QTest::newRow("backchannel") << int(QAccessible::CheckBox) << "Enable Backchannel";
        QTest::newRow("custom LLM") << int(QAccessible::CheckBox) << "Use Custom LLM WS URL";
        QTest::newRow("LLM") << int(QAccessible::ComboBox) << "LLM";
        QTest::newRow("opt out") << int(QAccessible::CheckBox) << "Opt Out Sensitive Data Storage";
        QTest::newRow("temperature") << int(QAccessible::Slider) << "Voice Temperature";
        QTest::newRow("speed") << int(QAccessible::Slider) << "Voice Speed";
        QTest::newRow("responsiveness") << int(QAccessible::Slider) << "Responsiveness";
        QTest::newRow("provider") << int(QAccessible::ComboBox) << "Provider";
        QTest::newRow("play") << int(QAccessible::Button) << "Play Voice";
        QTest::newRow("done") << int(QAccessible::Button) << "Done";
        QTest::newRow("tile") << int(QAccessible::CheckBox) << "Nova";
        QTest::newRow("voice picker") << int(QAccessible::Dialog) << "Voices";
        QTest::newRow("cancel") << int(QAccessible::Button) << "Cancel";
        QTest::newRow("save") << int(QAccessible::Button) << "Save";
    }

    void controlsAreNamedByTheirLabels()
    {
        QFETCH(int, role);
        QFETCH(QString, name);
        selectAgent("Bright Smile Front Desk");
        // Cancel and Save exist only while there is something to save.
        AgentDetail edited = model().editableAgent();
        // A changed name waits for Save, so Cancel and Save stay on screen for as long as the
        // search needs them. A slider's edit would be saved on its own and the buttons would go.
        edited.agentName += " (editing)";
        model().setEditableAgent(edited);
        // Opened for every row, as "Provider", "Play Voice", "Done", the "Nova" tile and the
        // "Voices" dialog exist only in the picker's window.
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        // From the application down, as a screen reader reaches them: the
        // picker's window is in the tree too.
        QAccessibleInterface *found =
            findControl(QAccessible::queryAccessibleInterface(qApp), QAccessible::Role(role), name);
        QVERIFY2(found, qPrintable(name));
        picker->window()->close();
        model().discardChanges();
        QTRY_VERIFY(!model().hasChanges());
    }

    // Last: adds a thousand voices to the sandbox.
    // A voice list whose read failed says so in the picker, over the voices
    // kept from before, and its Retry reads them again.
    void theVoicePickerSaysThatItsListIsNotCurrent()
    {
        selectAgent("Bright Smile Front Desk");
        QCOMPARE(m_sandbox->control("POST", "_control/faults",
                                    "{\"path\": \"/get-all-voices\", \"kind\": \"drop\", \"sticky\": true}"),
                 201);
        // Waits for the read to finish, failed or not, before the picker is opened. The fault is
        // sticky, so it goes on dropping connections until it is deleted, and the picker cannot
        // quietly recover in between.
        Kelvra::syncWait(store().fetchVoices());
        QVERIFY(store().voices()->rowCount() > 0);
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        QVERIFY(picker->readProblem()->isVisible());
        QCOMPARE(picker->readProblem()->text(), QStringLiteral("Not current\nThe platform could not be reached"));
        QVERIFY(picker->grid()->builtTileCount() > 0);
        QCOMPARE(QAccessible::queryAccessibleInterface(picker->retryButton())->text(QAccessible::Name),
                 QStringLiteral("Retry"));
        // The fault has to be gone before Retry is pressed, or the new read would fail as well and
        // the words would stay. Any status below 300 counts as done.
        QVERIFY(m_sandbox->control("DELETE", "_control/faults") < 300);
        QTest::mouseClick(picker->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!picker->readProblem()->isVisible(), 20000);
        // The list read again replaces the tiles; the grid makes the new
        // ones on a later turn of the event loop, where it then stands.
        QTRY_VERIFY(picker->grid()->builtTileCount() > 0);
    }

    // The voices added here stay in the sandbox and in the store, so this test stands at the end,
    // where no other has to work with the long list.
    void aThousandVoicesOpenLazily()
    {
        // The voices are written by a script into the sandbox's data folder, not through the
        // application. execute() returns when the script has ended, with its exit code, so the
        // list fetched next has them.
        QCOMPARE(QProcess::execute(Sandbox::repositoryPath("scripts/sandbox"),
                                   {"seed-scale", "1000", "--data", m_sandbox->dataDir()}),
                 0);
        Kelvra::syncWait(store().fetchVoices());
        QVERIFY(store().voices()->rowCount() > 1000);
        selectAgent("Bright Smile Front Desk");
        VoicePicker *picker = openVoicePicker();
        QVERIFY(picker);
        // The voices of the provider the picker opened at, in the store's order: the ones the grid
        // has to offer, built or not. The list is put together by a lambda called on the spot so
        // that it can be const.
        const QList<Kelvra::Voice> shown = [&] {
            QList<Kelvra::Voice> voices;
            for (const Kelvra::Voice &voice : store().voices()->items()) {
                if (voice.provider == picker->selectedProvider())
                    voices.append(voice);
            }
            return voices;
        }();
        // With fewer than a hundred voices the limit on built tiles below would hold even if every
        // tile were made at once, so the size is checked first.
        QVERIFY(shown.size() > 100);
        // Only the tiles near the visible part exist.
        QVERIFY2(picker->grid()->builtTileCount() < 100, qPrintable(QString::number(picker->grid()->builtTileCount())));
        // Far down the grid, a tile is made when it is needed.
        VoiceTile *far = picker->grid()->revealTile(shown.last().voiceId);
        QVERIFY(far);
        QVERIFY(far->isVisible());
        // Jumping to the last voice must not build every tile on the way; the total stays below
        // the number of voices.
        QVERIFY(picker->grid()->builtTileCount() < shown.size());
    }
};

// Supplies main(): it makes the application object and runs the private slots in the order
// declared, with initTestCase() first and cleanupTestCase() last.
QTEST_MAIN(AgentEditorTest)
#include "tst_agent_editor.moc"
