// Makes the README's pictures of the real window against a running sandbox.
// The full tour: the window while a slow list loads, an LLM configuration's
// editor with its states and one state's editor, the agent list with a
// selection and narrowed by a search, the agent editor with an unsaved
// edit, the open voice picker, a failed save's alert with its details, a
// call in progress with its bubbles, and a past call's record with its
// recording. With QUILLET_SCREENSHOT_TOUR=first-run, only the window of a
// first start without a key; with QUILLET_SCREENSHOT_TOUR=read-failed, only
// the agent list kept after the platform went away (the shell command in
// QUILLET_SCREENSHOT_PLATFORM_DOWN stops it) and a read failed. Takes quillet's options (--base-url, --mic,
// --appearance, ...) and writes <scene>-<appearance>.png into
// $QUILLET_SCREENSHOT_DIR. Run by scripts/screenshots, which makes the list
// slow and the save fail through the sandbox's faults.

#include "AccessibleTree.h"
#include "Polling.h"
#include "calls/CallViewModel.h"
#include "calls/VoicePicker.h"
#include "core/Store.h"
#include "editors/AgentDetailView.h"
#include "editors/AgentForm.h"
#include "editors/LlmDetailView.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"
#include "widgets/EditorToolbar.h"
#include "widgets/RoundedTextField.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>

using namespace Quillet;
using namespace std::chrono_literals;

namespace {

class Tour {
public:
    Tour(QuilletApp &app, QString directory, QString appearance)
        : m_app(app)
        , m_directory(std::move(directory))
        , m_appearance(std::move(appearance))
    {
    }

    // A first start without a key: the welcome.
    QCoro::Task<int> runFirstRun()
    {
        co_await QCoro::sleepFor(1500ms);
        save(m_app.mainWindow(), QStringLiteral("first-run"));
        co_return 0;
    }

    // The agent list as last read, marked as not current after a read
    // that found the platform gone.
    QCoro::Task<int> runReadFailed(const bool *listsLoaded)
    {
        MainWindow *window = m_app.mainWindow();
        Store &store = Store::shared();
        co_await pollUntil([=] { return *listsLoaded; }, 60s);
        if (!*listsLoaded)
            co_return fail(QStringLiteral("the lists did not load"));
        store.setSelectedIndex(SegmentIndex::agent);
        co_await QCoro::sleepFor(1500ms); // avatars
        const QString platformDown = qEnvironmentVariable("QUILLET_SCREENSHOT_PLATFORM_DOWN");
        if (platformDown.isEmpty()
            || QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), platformDown}) != 0)
            co_return fail(QStringLiteral("the platform could not be stopped"));
        store.fetchAll();
        QLabel *problem = window->sidebar()->readProblem(SegmentIndex::agent);
        if (!co_await pollUntil([=] { return problem->isVisible(); }, 30s))
            co_return fail(QStringLiteral("the failed read was not shown"));
        co_await QCoro::sleepFor(300ms);
        save(window, QStringLiteral("read-failed"));
        co_return 0;
    }

    QCoro::Task<int> run(const bool *listsLoaded)
    {
        MainWindow *window = m_app.mainWindow();
        Store &store = Store::shared();
        // The LLM list is slowed down: its loading shows first.
        co_await QCoro::sleepFor(1500ms);
        save(window, QStringLiteral("loading"));
        co_await pollUntil([=] { return *listsLoaded; }, 60s);
        if (!*listsLoaded)
            co_return fail(QStringLiteral("the lists did not load"));

        // The configuration with the most states, its editor tall enough to
        // show them, then the editor of its starting state.
        QListView *llms = window->sidebar()->listView(SegmentIndex::llm);
        llms->setCurrentIndex(llms->model()->index(rowOfLlmWithMostStates(store), 0));
        const QSize size = window->size();
        window->resize(size.width(), 820);
        co_await QCoro::sleepFor(800ms);
        auto *editor = qobject_cast<LlmDetailView *>(window->detailColumn()->currentScreen());
        if (!editor)
            co_return fail(QStringLiteral("no LLM editor"));
        save(window, QStringLiteral("llm"));
        editor->openStateEditor(LlmEditRules::StateSlot::at(0));
        co_await QCoro::sleepFor(500ms);
        save(window, QStringLiteral("state"));
        editor->closeStateEditor();
        window->resize(size);

        store.setSelectedIndex(SegmentIndex::agent);
        const int row = rowOfAgentWithGreeting(store);
        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        agents->setCurrentIndex(agents->model()->index(row, 0));
        co_await QCoro::sleepFor(1500ms); // avatars
        save(window, QStringLiteral("main"));

        // The list narrowed by a search, the selection kept.
        QLineEdit *search = window->sidebar()->searchField(SegmentIndex::agent);
        search->setFocus();
        search->setText(QStringLiteral("north"));
        co_await QCoro::sleepFor(500ms);
        save(window, QStringLiteral("search"));
        search->clear();
        co_await QCoro::sleepFor(300ms);

        // The editor with an unsaved rename (Cancel and Save showing), then
        // the voice picker open over the window; the rename is cancelled.
        auto *agentEditor = qobject_cast<AgentDetailView *>(window->detailColumn()->currentScreen());
        if (!agentEditor)
            co_return fail(QStringLiteral("no agent editor"));
        RoundedTextField *name = agentEditor->form()->nameView()->field();
        name->setFocus();
        name->end(false);
        name->insert(QStringLiteral(" (draft)"));
        co_await QCoro::sleepFor(300ms);
        save(window, QStringLiteral("agent-editor"));
        agentEditor->toolbar()->cancelButton()->click();
        agentEditor->form()->voiceView()->button()->click();
        VoicePicker *picker = agentEditor->form()->voiceView()->picker();
        if (!picker)
            co_return fail(QStringLiteral("the voice picker did not open"));
        co_await QCoro::sleepFor(1500ms); // avatars
        saveWithPopup(window, picker->window(), QStringLiteral("voice-picker"));
        picker->window()->close();
        co_await QCoro::sleepFor(300ms);

        // A save the platform answers with an error page: the alert, its
        // details shown. The rename is cancelled afterwards.
        name->setFocus();
        name->end(false);
        name->insert(QStringLiteral(" (renamed)"));
        agentEditor->toolbar()->saveButton()->click();
        QMessageBox *alert = nullptr;
        co_await pollUntil(
            [&] {
                const QList<QMessageBox *> boxes = window->findChildren<QMessageBox *>();
                alert = boxes.isEmpty() ? nullptr : boxes.last();
                return alert && alert->isVisible();
            },
            20s);
        if (!alert)
            co_return fail(QStringLiteral("the failed save showed no alert"));
        for (QAbstractButton *button : alert->buttons()) {
            if (alert->buttonRole(button) == QMessageBox::ActionRole)
                button->click(); // "Show Details…"
        }
        co_await QCoro::sleepFor(500ms);
        saveWithPopup(window, alert, QStringLiteral("error"));
        alert->accept();
        co_await QCoro::sleepFor(300ms);
        agentEditor->toolbar()->cancelButton()->click();
        co_await QCoro::sleepFor(300ms);

        QAbstractButton *call = shownWidgetNamed(window->detailColumn(), QStringLiteral("Call"));
        if (!call)
            co_return fail(QStringLiteral("no call button"));
        const qint64 callStarted = QDateTime::currentMSecsSinceEpoch() - 5000;
        call->click();
        CallViewModel &calls = *m_app.callViewModel();
        if (!co_await pollUntil([&] { return calls.isCalling() && calls.entries()->rowCount() >= 3; }, 90s))
            co_return fail(QStringLiteral("the call did not get three transcript entries"));
        // The workbench open: connection details, and the event inspector
        // with its latest "update" shown as JSON; the window taller for it.
        window->resize(size.width(), 980);
        for (const QLatin1String button :
             {QLatin1String("connectionDetailsButton"), QLatin1String("eventInspectorButton")}) {
            if (auto *toggle = window->findChild<QAbstractButton *>(button); toggle && !toggle->isChecked())
                toggle->click();
        }
        if (auto *events = window->findChild<QListView *>(QStringLiteral("eventList"))) {
            const QAbstractItemModel *rows = events->model();
            for (int event = rows->rowCount() - 1; event >= 0; --event) {
                if (rows->index(event, 0).data().toString().contains(QLatin1String("update"))) {
                    events->setCurrentIndex(rows->index(event, 0));
                    break;
                }
            }
        }
        co_await QCoro::sleepFor(1500ms); // a statistics reading
        save(window, QStringLiteral("call"));
        window->resize(size);
        if (QAbstractButton *end = shownWidgetNamed(window->detailColumn(), QStringLiteral("End Call")))
            end->click();
        if (!co_await pollUntil([&] { return !calls.isCalling(); }, 20s))
            co_return fail(QStringLiteral("the call did not end"));

        store.setSelectedIndex(SegmentIndex::call);
        // The sandbox writes a finished call back, with its transcript, a
        // moment after it ends; it is the newest.
        const auto finished = [&] {
            const QList<Kelvra::CallDetails> &list = store.calls()->items();
            return !list.isEmpty() && list.first().startTimestamp >= callStarted && list.first().transcript
                && list.first().transcript->contains(QLatin1String("User:"));
        };
        for (int attempt = 0; attempt < 15 && !finished(); ++attempt) {
            co_await store.refreshCalls();
            co_await QCoro::sleepFor(2s);
        }
        if (!finished())
            co_return fail(QStringLiteral("the call did not reach the call list with its transcript"));
        QListView *history = window->sidebar()->listView(SegmentIndex::call);
        history->setCurrentIndex(history->model()->index(0, 0));
        co_await QCoro::sleepFor(1000ms);
        save(window, QStringLiteral("history"));
        co_return 0;
    }

private:
    // The seeded agent whose LLM greets the caller, so the call has bubbles
    // from the start; else the first.
    static int rowOfAgentWithGreeting(Store &store)
    {
        const QList<Kelvra::AgentDetail> &agents = store.agents()->items();
        for (qsizetype row = 0; row < agents.size(); ++row) {
            if (agents[row].agentName == QLatin1String("Northwind Support"))
                return int(row);
        }
        return 0;
    }

    static int rowOfLlmWithMostStates(Store &store)
    {
        const QList<Kelvra::Llm> &llms = store.llms()->items();
        int best = 0;
        for (qsizetype row = 0; row < llms.size(); ++row) {
            if (llms[row].states.value_or(QList<Kelvra::LlmState>()).size()
                > llms[best].states.value_or(QList<Kelvra::LlmState>()).size())
                best = int(row);
        }
        return best;
    }

    void save(QWidget *window, const QString &scene)
    {
        const QString path = QDir(m_directory).filePath(QStringLiteral("%1-%2.png").arg(scene, m_appearance));
        window->grab().save(path, "PNG");
        QTextStream(stderr) << "screenshot: " << path << Qt::endl;
    }

    // The window with `popup` (a window of its own) drawn where it stands.
    void saveWithPopup(QWidget *window, QWidget *popup, const QString &scene)
    {
        const QString path = QDir(m_directory).filePath(QStringLiteral("%1-%2.png").arg(scene, m_appearance));
        QPixmap picture = window->grab();
        QPainter painter(&picture);
        painter.drawPixmap(popup->geometry().topLeft() - window->geometry().topLeft(), popup->grab());
        painter.end();
        picture.save(path, "PNG");
        QTextStream(stderr) << "screenshot: " << path << Qt::endl;
    }

    int fail(const QString &why)
    {
        QTextStream(stderr) << "quillet_screenshots: " << why << Qt::endl;
        return 1;
    }

    QuilletApp &m_app;
    QString m_directory;
    QString m_appearance;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    describeApplication();
    const auto options = parseLaunchOptions(QCoreApplication::arguments());
    if (!options) {
        QTextStream(stderr) << "quillet_screenshots: " << options.error() << Qt::endl;
        return 2;
    }
    const QString appearance = options->appearance.value_or(QStringLiteral("light"));
    applyAppearance(appearance);
    QuilletApp app(*options);
    Tour tour(app, qEnvironmentVariable("QUILLET_SCREENSHOT_DIR", QStringLiteral(".")), appearance);
    bool loaded = false;
    QObject::connect(&app, &QuilletApp::listsLoaded, [&] { loaded = true; });
    app.start();
    app.mainWindow()->resize(1200, 760);
    const QString tourName = qEnvironmentVariable("QUILLET_SCREENSHOT_TOUR");
    [](Tour *run, const bool *listsLoaded, QString scenes) -> QCoro::Task<void> {
        // Not one conditional expression of co_awaits: GCC 12 ran them all.
        int status = 0;
        if (scenes == QLatin1String("first-run"))
            status = co_await run->runFirstRun();
        else if (scenes == QLatin1String("read-failed"))
            status = co_await run->runReadFailed(listsLoaded);
        else
            status = co_await run->run(listsLoaded);
        QCoreApplication::exit(status);
    }(&tour, &loaded, tourName);
    return QApplication::exec();
}
