// A past call's whole record in its pane, against the sandbox's seeded
// calls: the header of an ended and of a failed call, the agent link, the
// copied id, the latency measured here, the rows' status and duration, and
// "Export…" writing each format and a CSV summary through the file dialog
// seam.

#include "MemorySecretStore.h"
#include "Sandbox.h"
#include "calls/CallDetailView.h"
#include "calls/CallExportAction.h"
#include "calls/CallHeaderModel.h"
#include "calls/CallHeaderView.h"
#include "calls/CallViewModel.h"
#include "calls/ChatBubble.h"
#include "calls/LatencySummary.h"
#include "calls/MessageView.h"
#include "calls/RecordingPlayerModel.h"
#include "calls/RecordingPlayerView.h"
#include "calls/TranscriptView.h"
#include "common/SyncWait.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "rest/CallExport.h"
#include "rest/CallFacts.h"
#include "widgets/Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Quillet;

// Starts one sandbox server for the whole class, fetches its seeded data into one Store, and
// builds views and header models on calls picked from that Store. Calls are picked by what they
// hold, not by id, and most expected values are computed from the same record the view was given.
// The Store, the view model, the key manager and the temporary folder are shared, so selection and
// written files last from one test to the next; views end with their test. Dialogs are answered
// ahead: a test queues the answer, clicks, then takes the list of what was shown.
Q_DECLARE_METATYPE(Kelvra::CallExportFormat)

class CallRecordTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // Declared before the Store and the view model, which are built on it: members are destroyed
    // in reverse order, so it also outlives them when cleanupTestCase() has not run.
    std::unique_ptr<APIKeyManager> m_keys;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<CallViewModel> m_calls;
    // One folder for the whole class, removed with it. The export tests share it, so each output
    // needs a file name of its own.
    QTemporaryDir m_files;

    // The first seeded call that `matches`.
    template <typename Predicate>
    Kelvra::CallDetails seededCall(Predicate matches) const
    {
        const QList<Kelvra::CallDetails> &calls = m_store->calls()->items();
        const auto found = std::find_if(calls.cbegin(), calls.cend(), matches);
        // No match gives a default record with an empty callId. initTestCase() checks for that
        // once, which is why the tests use the result without checking again.
        return found == calls.cend() ? Kelvra::CallDetails() : *found;
    }
    Kelvra::CallDetails endedCall() const
    {
        // Latency and transcript are asked for here because the tests dereference both without a
        // check; a looser predicate could hand them a call that lacks one.
        return seededCall([](const Kelvra::CallDetails &call) {
            return call.callStatus == "ended" && call.e2eLatency && call.transcriptObject;
        });
    }
    Kelvra::CallDetails failedCall() const
    {
        return seededCall([](const Kelvra::CallDetails &call) { return Kelvra::callFailed(call); });
    }
    QString agentName(const QString &agentId) const
    {
        // value() rather than at(): a row outside the list gives a default agent, and so an empty
        // name, instead of an assertion.
        return m_store->agents()->items().value(m_store->agents()->rowOf(agentId)).agentName;
    }

    // Reads a label by object name as a user would find it. A label that is missing, one that is
    // hidden and one that is empty all give an empty string, so comparing with QString() shows
    // only that nothing can be read there. isVisibleTo() asks whether the label would show if the
    // view did, so this also works on a view that was never shown.
    static QString textOf(const QWidget &view, const char *name)
    {
        const auto *label = view.findChild<QLabel *>(QLatin1String(name));
        return label && label->isVisibleTo(&view) ? label->text() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sandbox comes first because the API key and both addresses below are read from it.
        // If a check in this method fails, Qt Test runs none of the tests.
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        auto secret = std::make_shared<MemorySecretStore::Contents>();
        secret->text = m_sandbox->apiKey();
        m_keys = std::make_unique<APIKeyManager>(std::make_unique<MemorySecretStore>(secret));
        const Kelvra::ServiceEndpoints endpoints{m_sandbox->baseUrl(), m_sandbox->mediaUrl(),
                                                 QStringLiteral("kelvra_apikey@test")};
        m_store = std::make_unique<Store>(*m_keys, endpoints);
        m_calls =
            std::make_unique<CallViewModel>(*m_keys, endpoints, Kelvra::LiveKit::AudioDevices{.muteSpeaker = true});
        // Blocks until the fetch is over, so from here on the tests read agents and calls straight
        // from the Store without waiting.
        Kelvra::syncWait(m_store->fetchAll());
        QVERIFY(m_store->agents()->rowCount() > 0);
        // The preconditions of the tests: an agent, a call for each of the two predicates, and a
        // folder to write into.
        QVERIFY(!endedCall().callId.isEmpty());
        QVERIFY(!failedCall().callId.isEmpty());
        QVERIFY(m_files.isValid());
    }

    void cleanupTestCase()
    {
        // Users go before what they were built on: the view model and the Store, then the key
        // manager, and last the server they talk to.
        m_calls.reset();
        m_store.reset();
        m_keys.reset();
        m_sandbox.reset();
    }

    // Drops what an earlier test left in the list of shown dialogs; the tests below count its
    // entries and index them from 0.
    void init() { Dialogs::takeShown(); }

    void headerOfAnEndedCall()
    {
        const Kelvra::CallDetails call = endedCall();
        CallDetailView view(*m_store, *m_calls, call);
        view.resize(700, 800);
        view.show();
        // transcriptView()->isVisible() below is true only once the window itself is shown, unlike
        // the check in textOf().
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *link = view.findChild<QPushButton *>("callAgentLink");
        QCOMPARE(link->text(), isolatedText(agentName(call.agentId)));
        QVERIFY(link->isEnabled());
        QCOMPARE(textOf(view, "callStatusValue"), QString("Ended"));
        QCOMPARE(textOf(view, "callTypeValue"), Kelvra::callTypeText(call.callType));
        QCOMPARE(textOf(view, "callStartValue"), callStartLines(call.startTimestamp).join(' '));
        QCOMPARE(textOf(view, "callEndValue"), callStartLines(*call.endTimestamp).join(' '));
        QCOMPARE(textOf(view, "callDurationValue"), Kelvra::durationText(*call.endTimestamp - call.startTimestamp));
        QCOMPARE(textOf(view, "callIdValue"), call.callId);
        const QString latency = textOf(view, "callLatencyValue");
        // Six parts means five separators. The first part has to be p50 and the last the count;
        // the four between are not checked one by one.
        QCOMPARE(latency.split(" · ").size(), 6);
        // The record's p50 is multiplied by 1000 before latencyText() gets it: a p50 of 1.2 is
        // passed as 1200.
        QVERIFY2(latency.startsWith(QStringLiteral("p50 ") + latencyText(*call.e2eLatency->p50 * 1000)),
                 qPrintable(latency));
        QVERIFY(latency.endsWith(QStringLiteral("count %1").arg(*call.e2eLatency->num)));
        QVERIFY(!view.findChild<QLabel *>("callFailedLine"));
        QVERIFY(view.transcriptView()->isVisible());
        QVERIFY(!view.findChild<QLabel *>("emptyTranscript"));

        // The facts are named for screen readers by their labels.
        QAccessibleInterface *status =
            QAccessible::queryAccessibleInterface(view.findChild<QLabel *>("callStatusValue"));
        QCOMPARE(status->text(QAccessible::Name), QString("Status"));
        QCOMPARE(view.findChild<QToolButton *>("copyCallIdButton")->accessibleName(), QString("Copy Call ID"));

        // The latency measured here shows once it is known.
        QCOMPARE(textOf(view, "measuredLatencyValue"), QString());
        // The value is set on the model and read from the label at once, so the header has to
        // follow within the call. nullopt takes the text away again, as when no measurement
        // exists.
        view.headerModel().setMeasuredLatency(0.4321);
        QCOMPARE(textOf(view, "measuredLatencyValue"), QString("0.43 s"));
        view.headerModel().setMeasuredLatency(std::nullopt);
        QCOMPARE(textOf(view, "measuredLatencyValue"), QString());

        // Cleared first, so that an id already on the clipboard cannot pass for the copied one.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(view.findChild<QToolButton *>("copyCallIdButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), call.callId);

        // Starts from the call segment, so that only the click on the link can have brought the
        // agent segment forward.
        m_store->setSelectedIndex(SegmentIndex::call);
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(m_store->selectedIndex(), SegmentIndex::agent);
        // Both pointers are checked before the next line follows them; QVERIFY leaves the test
        // when one is null.
        QVERIFY(m_store->agentSelection() && m_store->agentSelection()->agentDetail());
        QCOMPARE(m_store->agentSelection()->agentDetail()->agentId, call.agentId);
    }

    void headerOfAFailedCall()
    {
        const Kelvra::CallDetails call = failedCall();
        CallDetailView view(*m_store, *m_calls, call);
        view.resize(700, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(textOf(view, "callStatusValue"), QString("Failed"));
        QCOMPARE(textOf(view, "callFailedLine"), QString("This call failed."));
        // Never a blank pane: the transcript's place says what happened.
        QVERIFY(!view.transcriptView()->isVisible());
        QCOMPARE(textOf(view, "emptyTranscript"),
                 QString("This call failed. The platform recorded nothing that was said."));
        QVERIFY(!textOf(view, "callDurationValue").isEmpty());
        QCOMPARE(textOf(view, "callLatencyValue"), QString());
    }

    void headerFollowsTheAgentList()
    {
        Kelvra::CallDetails call = endedCall();
        // Only this copy of the record changes, not the Store. With no such agent in the list, the
        // model shows the bare id as the name.
        call.agentId = QStringLiteral("agent_gone");
        CallHeaderModel model(*m_store, call);
        QCOMPARE(model.agentName(), QString("agent_gone"));
        QVERIFY(!model.agentListed());
        // Selecting an agent that is not listed changes nothing.
        m_store->setSelectedIndex(SegmentIndex::call);
        model.selectAgent();
        QCOMPARE(m_store->selectedIndex(), SegmentIndex::call);
    }

    void rowsSayStatusAndDuration()
    {
        for (const Kelvra::CallDetails &call : {endedCall(), failedCall()}) {
            // The row is looked up by id, since the place of a seeded call in the list is not
            // fixed by this test.
            const QModelIndex index = m_store->calls()->index(m_store->calls()->rowOf(call.callId), 0);
            const QString text = index.data(Qt::AccessibleTextRole).toString();
            // The order of the parts is the order a screen reader speaks them. The duration is
            // dereferenced, so both seeded calls must have one.
            const QString expected = QStringList{agentName(call.agentId), Kelvra::callTypeText(call.callType),
                                                 Kelvra::callStatusText(call.callStatus),
                                                 Kelvra::durationText(*Kelvra::callDurationMs(call)),
                                                 callStartLines(call.startTimestamp).join(' ')}
                                         .join(", ");
            QCOMPARE(text, expected);
        }
    }

    void exportWritesTheChosenFormat_data()
    {
        // QFETCH has to name exactly the type given here, which is why the enum is declared as a
        // metatype at the top.
        QTest::addColumn<Kelvra::CallExportFormat>("format");
        QTest::addColumn<QString>("filter");
        // The row's tag also becomes part of the file name, which keeps the five outputs apart in
        // the shared folder.
        QTest::newRow("md") << Kelvra::CallExportFormat::markdown << "Markdown (*.md)";
        QTest::newRow("txt") << Kelvra::CallExportFormat::plainText << "Plain text (*.txt)";
        QTest::newRow("json") << Kelvra::CallExportFormat::json << "JSON record (*.json)";
        QTest::newRow("srt") << Kelvra::CallExportFormat::srt << "SRT subtitles (*.srt)";
        QTest::newRow("vtt") << Kelvra::CallExportFormat::webVtt << "WebVTT subtitles (*.vtt)";
    }

    void exportWritesTheChosenFormat()
    {
        QFETCH(Kelvra::CallExportFormat, format);
        QFETCH(QString, filter);
        const Kelvra::CallDetails call = endedCall();
        CallDetailView view(*m_store, *m_calls, call);
        // Without a suffix the file gets the format's.
        const QString chosen = m_files.filePath(QStringLiteral("export-") + QTest::currentDataTag());
        // Queued before the click, because the dialog opens while the click is being handled. The
        // path has no suffix, so the filter alone tells the format.
        Dialogs::answerNextFile(chosen, filter);
        QTest::mouseClick(view.exportButton(), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 1);
        // The suggested name ends in "md" for every row: it is made before the dialog's filter is
        // known.
        QCOMPARE(shown[0].message, suggestedExportName(call.callId, "md"));
        // The suffix is added to the chosen path: for the "srt" row that is "export-srt", a dot
        // and the format's name.
        QFile written(chosen + '.' + Kelvra::callExportFormatName(format));
        QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(written.fileName()));
        const QByteArray bytes = written.readAll();
        // Compared with the exporter's own output, byte for byte, so the view may add or convert
        // nothing on the way to the file. The check after it rules out two empty results that
        // match.
        QCOMPARE(bytes, *Kelvra::exportCall(call, format, agentName(call.agentId)));
        QVERIFY(!bytes.isEmpty());
    }

    void exportThatCannotWriteSaysSo()
    {
        const Kelvra::CallDetails call = endedCall();
        CallDetailView view(*m_store, *m_calls, call);
        // The folder is never made, so the file cannot be opened for writing. One click then shows
        // two dialogs, the file dialog and the alert, and each needs its answer queued beforehand.
        Dialogs::answerNextFile(m_files.filePath("missing-folder/call.md"), "Markdown (*.md)");
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(view.exportButton(), Qt::LeftButton);
        const QList<Dialogs::Shown> shown = Dialogs::takeShown();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].title, QString("Could not export"));
        QVERIFY2(shown[1].message.startsWith("“call.md” could not be written: "), qPrintable(shown[1].message));
        // A cancelled dialog writes nothing and says nothing.
        Dialogs::answerNextFile(QString(), QString());
        QTest::mouseClick(view.exportButton(), Qt::LeftButton);
        // takeShown() emptied the list above, so this counts the second click alone: the file
        // dialog, and no alert after it.
        QCOMPARE(Dialogs::takeShown().size(), 1);
    }

    // The seeded recording sounds each word at its time: as it plays the
    // spoken bubble is outlined and follows, and a click on a bubble plays
    // from that utterance's first word.
    void recordingPlaysWithTheSpokenBubbleFollowing()
    {
        const Kelvra::CallDetails call = endedCall();
        QVERIFY(call.recordingUrl && call.transcriptObject->size() >= 3);
        CallDetailView view(*m_store, *m_calls, call);
        view.resize(800, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        RecordingPlayerModel *recording = view.recording();
        QVERIFY(recording);
        // Loading goes on in the event loop, so readiness and then the duration are polled rather
        // than read once.
        QTRY_COMPARE_WITH_TIMEOUT(recording->status(), RecordingPlayerModel::Status::ready, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recording->duration() > 0, 20000);
        // Integer division compares whole seconds: 12040 ms and 12900 ms both count as 12, while
        // 12990 and 13010 would differ.
        QCOMPARE(recording->duration() / 1000, (*call.endTimestamp - call.startTimestamp) / 1000);
        auto *player = view.findChild<RecordingPlayerView *>();
        QCOMPARE(player->playButton()->text(), QString("Play"));

        QTest::mouseClick(player->playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recording->isPlaying(), 10000);
        QCOMPARE(player->playButton()->text(), QString("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(recording->spokenEntry() == 0, 10000);
        TranscriptView *transcript = view.transcriptView();
        QCOMPARE(transcript->highlightedRow(), 0);
        QVERIFY(transcript->messageView(0)->bubble()->isHighlighted());

        // A click on the third bubble plays from its first word.
        const double thirdStart = call.transcriptObject->at(2).words->first().start;
        // messageView() can return null for a row, so it is polled before its bubble is used.
        QTRY_VERIFY(transcript->messageView(2));
        ChatBubble *third = transcript->messageView(2)->bubble();
        QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(8, third->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(recording->spokenEntry(), 2, 5000);
        // Word starts are in seconds and positions in milliseconds: a start of 4.2 becomes 4200.
        // Rounding has to match the player's, or a position one millisecond short would fail.
        QVERIFY(recording->position() >= std::llround(thirdStart * 1000));
        QTRY_VERIFY(third->isHighlighted());
        // A row that has no view at the moment counts as not outlined.
        QVERIFY(!transcript->messageView(0) || !transcript->messageView(0)->bubble()->isHighlighted());

        // Played on, the outline moves to the next utterance by itself.
        const qint64 fourthStart = std::llround(call.transcriptObject->at(3).words->first().start * 1000);
        // Lands 400 ms before the fourth utterance, so that playing, not the seek, crosses into
        // it: with a start at 9000 the seek goes to 8600 and entry 3 is due about 0.4 s later.
        recording->seek(fourthStart - 400);
        QTRY_COMPARE_WITH_TIMEOUT(recording->spokenEntry(), 3, 10000);
        QTRY_COMPARE(transcript->highlightedRow(), 3);
        QVERIFY(recording->position() >= fourthStart);
        QVERIFY(player->seekBar()->value() >= fourthStart - 400);

        // From the keyboard: Tab goes bubble, its copy button, the next
        // bubble; Return on a bubble plays from its first word.
        view.activateWindow();
        // Without an active window QApplication::focusWidget() is null, and the key presses below
        // would have no receiver.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(transcript->messageView(1));
        ChatBubble *second = transcript->messageView(1)->bubble();
        QCOMPARE(second->accessibleName(), QString("Play from here"));
        // Asked for again rather than kept from above, so the test does not rely on the row still
        // having the same view after the playback.
        third = transcript->messageView(2)->bubble();
        second->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second->copyButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), third);
        // Sent to the second bubble itself, although Tab has moved the focus to the third, so
        // entry 1 is the right outcome.
        QTest::keyClick(second, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(recording->spokenEntry(), 1, 5000);
        QVERIFY(recording->position() >= std::llround(call.transcriptObject->at(1).words->first().start * 1000));

        recording->setRate(1.5);
        QCOMPARE(recording->player()->property("playbackRate").toDouble(), 1.5);
        QTest::mouseClick(player->playButton(), Qt::LeftButton);
        QTRY_VERIFY(!recording->isPlaying());
    }

    void aRecordingElsewhereOverPlainHttpIsNotFetched()
    {
        Kelvra::CallDetails call = endedCall();
        call.recordingUrl = QStringLiteral("http://recordings.example/call.wav");
        CallDetailView view(*m_store, *m_calls, call);
        // Checked without any wait: the address is refused while the view is being built, before a
        // request could be under way.
        QCOMPARE(view.recording()->status(), RecordingPlayerModel::Status::failed);
        QCOMPARE(view.recording()->problem(),
                 QString("The recording's address is neither https nor on this computer."));
        QCOMPARE(textOf(view, "recordingStatus"), view.recording()->problem());
    }

    void severalCallsExportAsOneCsv()
    {
        const QList<Kelvra::CallDetails> calls{endedCall(), failedCall()};
        const QString path = m_files.filePath("calls.csv");
        Dialogs::answerNextFile(path, "CSV (*.csv)");
        exportCallSummary(nullptr, *m_store, calls);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().split('\n');
        QCOMPARE(lines.size(), 4); // header, two calls, the final line end
        // Id and name are joined plainly, which holds as long as the agent's name needs no CSV
        // quoting.
        QVERIFY(lines[1].startsWith((calls[0].callId + ',' + agentName(calls[0].agentId)).toUtf8()));
        // The status in the row's words.
        QVERIFY(lines[2].contains(",Failed,"));
    }
};

// Makes a main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CallRecordTest)
#include "tst_call_record.moc"
