/*
 * Drives text inputs, a dirty-state toolbar, message boxes and the settings window with simulated
 * keys and clicks, then checks signals, visible text and focus. Two small fixtures build the
 * widgets: one puts a field, an editor and a toolbar in one window, the other opens the settings
 * on a key store held in memory. Dialogs are either found as children of their window and answered
 * with keys, or given an answer in advance and read back from a shared record of what was shown.
 * That record outlives a single test, so tests that read it empty it first.
 */
#include "MemorySecretStore.h"
#include "OutsideWords.h"
#include "Waits.h"
#include "calls/AudioSettings.h"
#include "core/APIKeyManager.h"
#include "main_window/SettingsWindow.h"
#include "widgets/Dialogs.h"
#include "widgets/EditorToolbar.h"
#include "widgets/OutsideText.h"
#include "widgets/RoundedTextEditor.h"
#include "widgets/RoundedTextField.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Quillet;

// The inputs and the Cancel/Save bar the editors share, on real widgets in
// an active window.
class EditorWidgetsTest : public QObject {
    Q_OBJECT

private:
    // The settings window on a key store in memory that holds "sk-old" (and
    // refuses writes when asked to), shown with the stored key in its field.
    struct SettingsForm {
        // Shared with the store built from it, so a test can seed the key, make writes fail and
        // read back what was really stored. Members are initialised in declaration order: this one
        // has to come before keys, keys and audio before settings, and settings before the field
        // looked up inside it.
        std::shared_ptr<MemorySecretStore::Contents> contents = std::make_shared<MemorySecretStore::Contents>();
        APIKeyManager keys;
        AudioSettings audio;
        SettingsWindow settings;
        QLineEdit *field;

        explicit SettingsForm(bool refusesWrites)
            : keys(std::make_unique<MemorySecretStore>(contents))
            , settings(keys, audio, QUrl())
            , field(settings.findChild<QLineEdit *>(QStringLiteral("apiKeyField")))
        {
            // The key is put in place only after the window has been constructed, so it reaches
            // the field through a later read. That is why show() waits for it.
            contents->text = QStringLiteral("sk-old");
            contents->refusesWrites = refusesWrites;
        }

        // True once the window is exposed and the stored key has arrived in the field. Typing
        // before that could be overwritten by the key still being read.
        bool show()
        {
            settings.show();
            return QTest::qWaitForWindowExposed(&settings)
                && QTest::qWaitFor([this] { return field->text() == QStringLiteral("sk-old"); });
        }
    };

    struct Form {
        // Owns the three widgets below as their parent and deletes them with itself, so the raw
        // pointers are valid as long as the form is and must not be deleted by a test.
        QWidget window;
        RoundedTextField *field = new RoundedTextField(QStringLiteral("Custom LLM WS URL"), &window);
        RoundedTextEditor *editor = new RoundedTextEditor(&window);
        EditorToolbar *toolbar = new EditorToolbar(&window, &window);

        Form()
        {
            auto *layout = new QVBoxLayout(&window);
            layout->addWidget(toolbar);
            layout->addWidget(field);
            layout->addWidget(editor);
        }
        // Waits for the window to be active, not merely exposed, because keyboard focus and
        // shortcuts work only in an active window.
        bool show()
        {
            window.show();
            window.activateWindow();
            return QTest::qWaitForWindowActive(&window);
        }
    };

private Q_SLOTS:
    // A name from outside between our own words, laid out by Qt's text
    // engine: whatever bidirectional controls the name holds, the words
    // before it stay on its left and those after it on its right, in their
    // own order.
    void outsideNamesCannotReorderTheirSurroundings_data()
    {
        QTest::addColumn<QString>("name");
        // Drawn without protection, the letters after U+202E run right to left, so "gnp.exe" reads
        // as "exe.png", and the words after the name would be pulled into the same run.
        QTest::newRow("right-to-left override") << QString("Support\u202Egnp.exe");
        QTest::newRow("right-to-left embedding") << QString("a\u202Bb c");
        // U+2069 closes an isolate. Had the name simply been wrapped in one, this character would
        // end it early and the override after it would act on our own words.
        QTest::newRow("a terminator it did not open") << QString("x\u2069\u202Eevil");
        // U+2067 opens a right-to-left isolate that the name never closes, so a single closing
        // mark added after the name would close this one and not the one around the name.
        QTest::newRow("an isolate left open") << QString("\u2067open \u202Eend");
        // No control characters here: right-to-left letters alone are enough to move neutral
        // neighbours such as quotes and spaces.
        QTest::newRow("Hebrew") << QString("\u05E9\u05DC\u05D5\u05DD");
    }

    void outsideNamesCannotReorderTheirSurroundings()
    {
        QFETCH(QString, name);
        const QString before = QStringLiteral("Delete \u201C");
        const QString after = QStringLiteral("\u201D now?");
        const QString text = before + outsideLine(name) + after;
        QTextLayout layout(text, QApplication::font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Only one line is created, so it has to be wide enough for the whole text. A wrapped text
        // would leave positions that cursorToX() on this line cannot tell.
        line.setLineWidth(100000);
        layout.endLayout();
        const qsizetype afterStart = text.size() - after.size();
        // The rightmost x of the name is searched over all its positions, since in right-to-left
        // text the last character may well be the leftmost one.
        qreal nameRight = 0;
        for (qsizetype at = before.size(); at <= afterStart; ++at)
            nameRight = std::max(nameRight, line.cursorToX(int(at)));
        // Each cursor position in the words before the name must lie strictly left of the next.
        // The prefix has 8 characters, so positions 0 to 7 are each compared with their successor,
        // the last with the start of the name.
        for (qsizetype at = 0; at < before.size(); ++at)
            QVERIFY2(line.cursorToX(int(at)) < line.cursorToX(int(at + 1)), qPrintable(QString::number(at)));
        QVERIFY(line.cursorToX(int(before.size())) <= nameRight);
        for (qsizetype at = afterStart; at < text.size(); ++at) {
            // The half pixel allows for rounding in the fractional positions the text engine
            // returns.
            QVERIFY2(line.cursorToX(int(at)) >= nameRight - 0.5, qPrintable(QString::number(at)));
            QVERIFY2(line.cursorToX(int(at)) < line.cursorToX(int(at + 1)), qPrintable(QString::number(at)));
        }
    }

    void fieldOutlinesWhileEditing()
    {
        Form form;
        QVERIFY(form.show());
        // The focus is parked in the editor first, so the field starts from a known state and the
        // spy made afterwards counts only the changes this test causes.
        form.editor->setFocus();
        QTRY_VERIFY(!form.field->isEditing());
        QSignalSpy editing(form.field, &RoundedTextField::editingChanged);

        form.field->setFocus();
        QTRY_VERIFY(form.field->isEditing());
        QTest::keyClicks(form.field, QStringLiteral("wss://x"));
        QTest::keyClick(form.field, Qt::Key_Return);
        // Return ends editing although the focus stays in the field, so editing is not the same as
        // having the focus.
        QVERIFY(!form.field->isEditing());
        // Typing again after Return is editing again.
        QTest::keyClick(form.field, Qt::Key_A);
        QVERIFY(form.field->isEditing());
        form.editor->setFocus();
        QTRY_VERIFY(!form.field->isEditing());
        // One signal per change of state: on with the focus, off with Return, on with the next
        // key, off when the focus leaves. The seven characters typed in between add none.
        QCOMPARE(editing.size(), 4);
        QCOMPARE(form.field->text(), QStringLiteral("wss://xa"));
    }

    void showTextKeepsTheCursorAndStaysQuiet()
    {
        Form form;
        QVERIFY(form.show());
        form.field->setText(QStringLiteral("abcdef"));
        form.field->setCursorPosition(2);
        // Showing the text that is already there must leave the cursor at 2 and not send it to the
        // end at 6; otherwise a refresh would disturb someone who is typing.
        form.field->showText(QStringLiteral("abcdef"));
        QCOMPARE(form.field->cursorPosition(), 2);
        // A text shown is no edit; one an accessibility tool sets is.
        QSignalSpy fieldEdited(form.field, &RoundedTextField::edited);
        form.field->showText(QStringLiteral("wss://shown"));
        QCOMPARE(fieldEdited.size(), 0);
        QAccessible::queryAccessibleInterface(form.field)
            ->editableTextInterface()
            ->insertText(11, QStringLiteral("/x"));
        QCOMPARE(fieldEdited.size(), 1);
        QCOMPARE(fieldEdited.at(0).at(0).toString(), QStringLiteral("wss://shown/x"));

        QSignalSpy edited(form.editor, &RoundedTextEditor::edited);
        form.editor->showText(QStringLiteral("You are a helpful agent."));
        QCOMPARE(edited.size(), 0);
        form.editor->setFocus();
        // Ctrl+End puts the cursor behind the last character wherever showText() left it, so the
        // typed mark lands at the end.
        QTest::keyClick(form.editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(form.editor, QStringLiteral("!"));
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("You are a helpful agent.!"));
        const int cursor = form.editor->textCursor().position();
        // Feeds the editor its own text, as happens when an edit is stored and shown again. The
        // cursor must stay behind the typed mark.
        form.editor->showText(form.editor->text());
        QCOMPARE(form.editor->textCursor().position(), cursor);
    }

    void toolbarOffersCommandsOnlyWhileDirty()
    {
        Form form;
        QVERIFY(form.show());
        // Measured while the buttons are hidden and compared once they show: the toolbar heads the
        // layout, so a change in its height would push the field and the editor down.
        const int height = form.toolbar->height();
        QSignalSpy saves(form.toolbar, &EditorToolbar::saveRequested);
        QSignalSpy cancels(form.toolbar, &EditorToolbar::cancelRequested);
        QVERIFY(!form.toolbar->saveButton()->isVisible());
        QVERIFY(!form.toolbar->cancelButton()->isVisible());

        // Ctrl+S from an input of the pane does nothing while clean...
        form.editor->setFocus();
        QTRY_VERIFY(form.editor->hasFocus());
        QTest::keySequence(&form.window, QKeySequence::Save);
        QCOMPARE(saves.size(), 0);

        // ...and saves once dirty.
        form.toolbar->setDirty(true);
        QVERIFY(form.toolbar->saveButton()->isVisible());
        QCOMPARE(form.toolbar->height(), height);
        QTest::keySequence(&form.window, QKeySequence::Save);
        QCOMPARE(saves.size(), 1);
        // The click only asks for a cancel. The toolbar stays dirty until setDirty(false) is
        // called, which is why Escape further down can ask a second time.
        QTest::mouseClick(form.toolbar->cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels.size(), 1);

        // Escape cancels from inside the pane while dirty, and is left alone
        // while clean.
        QTest::keyClick(form.editor, Qt::Key_Escape);
        QCOMPARE(cancels.size(), 2);
        form.toolbar->setDirty(false);
        QTest::keyClick(form.editor, Qt::Key_Escape);
        QCOMPARE(cancels.size(), 2);
    }

    // The questions that can lose work default to Cancel, which Return and
    // Escape answer; their destructive button reads as such.
    void questionsDefaultToCancel_data()
    {
        QTest::addColumn<bool>("askToSave");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("buttons");
        const QStringList confirm{"Delete", "Cancel"};
        const QStringList save{"Save", "Discard", "Cancel"};
        // Both dialogs are crossed with both keys. The key travels as an int because that is the
        // column's type, and it is turned back into a Qt::Key when it is pressed.
        QTest::newRow("delete, Return") << false << int(Qt::Key_Return) << confirm;
        QTest::newRow("delete, Escape") << false << int(Qt::Key_Escape) << confirm;
        QTest::newRow("unsaved changes, Return") << true << int(Qt::Key_Return) << save;
        QTest::newRow("unsaved changes, Escape") << true << int(Qt::Key_Escape) << save;
    }

    void questionsDefaultToCancel()
    {
        QFETCH(bool, askToSave);
        QFETCH(int, key);
        QFETCH(QStringList, buttons);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Empty until the callback runs, so a dialog that never answered cannot be mistaken for
        // one that answered cancel.
        std::optional<Dialogs::Answer> answer;
        const auto done = [&](Dialogs::Answer given) { answer = given; };
        if (askToSave)
            Dialogs::askToSave(&window, QStringLiteral("Save changes to \u201cA\u201d?"), QString(), done);
        else
            Dialogs::confirm(&window, QStringLiteral("Delete \u201cA\u201d?"), QString(), QStringLiteral("Delete"),
                             done);
        // Asking does not block: the call returns with the box open as a child of the window, and
        // the answer comes later through the callback.
        auto *box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QStringList labels;
        for (QAbstractButton *button : box->buttons())
            labels.append(button->text().remove(QLatin1Char('&')));
        // The platform's style decides the order of the buttons, so both lists are sorted and only
        // the set of labels counts. The mnemonic ampersands were stripped for the same comparison.
        std::sort(labels.begin(), labels.end());
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(labels, buttons);
        QCOMPARE(box->defaultButton()->text().remove(QLatin1Char('&')), QStringLiteral("Cancel"));
        const QList<QAbstractButton *> all = box->buttons();
        // Looked up by role and not by label, so one check serves both the delete and the save
        // question.
        const auto destructive = std::find_if(all.cbegin(), all.cend(), [&](QAbstractButton *button) {
            return box->buttonRole(button) == QMessageBox::DestructiveRole;
        });
        QVERIFY(destructive != all.cend());
        QVERIFY((*destructive)->styleSheet().contains(QStringLiteral("color")));
        QTest::keyClick(box, Qt::Key(key));
        QTRY_COMPARE(answer, std::optional(Dialogs::Answer::cancel));
    }

    // A key the keyring refuses is reported; the form stays open with it
    // and the key in use stays the old one.
    void aRefusedKeyringWriteIsReported()
    {
        SettingsForm form(true);
        QVERIFY(form.show());
        const auto &contents = form.contents;
        SettingsWindow &settings = form.settings;
        QLineEdit *field = form.field;
        QSignalSpy closes(settings.apiKeyForm(), &EnterKelvraAPIKeyView::closeRequested);
        // With everything selected, the first key typed replaces the old key; otherwise the new
        // one would be added to it.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("sk-new-0123456789"));
        // Empties the record so that entry 0 below is this test's dialog. The answer has to be
        // queued before the click, since the error may open as soon as the save fails.
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(settings.findChild<QAbstractButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        // value(0) gives an empty entry when no dialog was shown, so the comparison fails cleanly
        // where an index would be out of range.
        QCOMPARE(shown.value(0).title, QStringLiteral("Error"));
        QVERIFY2(shown.value(0).message.startsWith("Failed to save API key: The keyring refused the write"),
                 qPrintable(shown.value(0).message));
        QVERIFY(closes.isEmpty());
        QVERIFY(settings.isVisible());
        QCOMPARE(field->text(), QStringLiteral("sk-new-0123456789"));
        QCOMPARE(contents->text, std::optional(QStringLiteral("sk-old")));
    }

    // A key that would break the request's header (a line break, a control
    // character) is refused where it is typed, before the keyring.
    void aKeyWithControlCharactersIsRefused()
    {
        // This store accepts writes, so finding "sk-old" in it at the end shows that the new key
        // was stopped before it got there.
        SettingsForm form(false);
        QVERIFY(form.show());
        const auto &contents = form.contents;
        SettingsWindow &settings = form.settings;
        form.field->setText(QStringLiteral("abc\r\nX-Injected: yes"));
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(settings.findChild<QAbstractButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY2(shown.value(0).message.startsWith("This API key cannot be used: "),
                 qPrintable(shown.value(0).message));
        QVERIFY(settings.isVisible());
        QCOMPARE(contents->text, std::optional(QStringLiteral("sk-old")));
    }

    // A dialog's title and message carry words from outside (a release's
    // version, the platform's error text): shown as written, whatever tags
    // they hold, and an image tag names no file that is read.
    void outsideWordsInADialogAreShownAsWritten()
    {
        QTemporaryDir folder;
        const QString path = savedBigPicture(folder);
        QVERIFY(!path.isEmpty());
        const QString title = QStringLiteral("<b>Quillet</b> 9.9 is available");
        // Read as rich text, this would load the picture, swallow <Enter> as an unknown tag and
        // drop the line break. The picture really exists, so loading it would show.
        const QString message = QStringLiteral("<img src=\"%1\"> Press <Enter>\nto <b>go on</b>.").arg(path);

        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool answered = false;
        Dialogs::alert(&window, title, message, [&] { answered = true; });
        QMessageBox *box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));

        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        const auto shows = [&](const QString &words) {
            return std::any_of(labels.cbegin(), labels.cend(),
                               [&](const QLabel *label) { return shownWords(label) == words; });
        };
        QVERIFY(shows(title));
        QVERIFY(shows(message));
        // A picture that was drawn would stretch its label, while these few words need only a few
        // lines.
        for (const QLabel *label : labels)
            QVERIFY2(label->sizeHint().height() < 200, qPrintable(label->text()));

        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(answered);
    }

    // A title or a message of megabytes from outside is cut with a marker:
    // the dialog lays out a bounded text and fits the screen.
    void aHugeOutsideTextIsCutInADialog()
    {
        // 5 * 1024 * 1024 = 5,242,880 characters, used for both title and message so that each has
        // to be cut on its own.
        const QString huge = QStringLiteral("x").repeated(qsizetype(5) * 1024 * 1024);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Dialogs::takeShown();
        Dialogs::alert(&window, huge, huge);
        QMessageBox *box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        for (const QLabel *label : box->findChildren<QLabel *>())
            QVERIFY2(label->text().size() < 3000, qPrintable(QString::number(label->text().size())));
        QVERIFY(box->accessibleDescription().endsWith(QStringLiteral("more characters not shown)")));
        QVERIFY(box->height() <= box->screen()->availableGeometry().height());
        // Only what the box displays is cut: the record of shown dialogs keeps the message at its
        // full length.
        QCOMPARE(Dialogs::takeShown().value(0).message.size(), huge.size());
        // Nothing else answers this box, so it is closed by hand before its parent window goes out
        // of scope.
        box->done(0);
    }
};

QTEST_MAIN(EditorWidgetsTest)
#include "tst_editor_widgets.moc"
