// Quillet's peak memory with its lists loaded, then with the longest past
// call of the call list open, then with a live call running beside that
// screen: the whole application as `quillet` builds it, driven like a user
// who selects that call and calls another agent. Takes quillet's options
// (--mic and --speaker for the call) and prints "lists loaded", "call
// screen", "live call" (peak resident kB) and "bubbles". Run by
// scripts/bench-app against a sandbox seeded with a long call.

#include "PeakMemory.h"
#include "Polling.h"
#include "calls/CallDetailView.h"
#include "calls/CallViewModel.h"
#include "calls/TranscriptModel.h"
#include "calls/TranscriptView.h"
#include "common/ProcessMemory.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/LaunchOptions.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"

#include <QApplication>
#include <QCoroTimer>
#include <QListView>
#include <QTextStream>
#include <QTimer>

using namespace Quillet;
using namespace std::chrono_literals;

namespace {

// Avatars and the follow-up refresh arrive after the lists, as in the
// benchmark's own reading of quillet.
constexpr auto settle = 2s;
constexpr auto listsLimit = 60s;
constexpr auto callLimit = 60s;
// The seeded agent whose LLM greets the caller: its call has a bubble
// without anyone speaking.
const QLatin1String greetingAgent("Northwind Support");

// The greeting agent unless the past call on screen is its own (a call with
// that agent would take the screen's place), else the first other agent.
QString agentToCall(const QString &pastCallAgent)
{
    QString other;
    for (const Kelvra::AgentDetail &agent : Store::shared().agents()->items()) {
        if (agent.agentId == pastCallAgent)
            continue;
        if (agent.agentName == greetingAgent)
            return agent.agentId;
        if (other.isEmpty())
            other = agent.agentId;
    }
    return other;
}

int transcriptLines(const Kelvra::CallDetails &call)
{
    return call.transcript ? int(call.transcript->count(QLatin1Char('\n'))) + 1 : 0;
}

// Run once the lists have loaded.
QCoro::Task<int> measure(QuilletApp *app)
{
    QTextStream out(stdout);
    co_await QCoro::sleepFor(settle);
    out << "lists loaded " << peakKilobytes() << Qt::endl;

    Store &store = Store::shared();
    const QList<Kelvra::CallDetails> &calls = store.calls()->items();
    int longest = 0;
    for (int row = 1; row < calls.size(); ++row) {
        if (transcriptLines(calls[row]) > transcriptLines(calls[longest]))
            longest = row;
    }
    store.setSelectedIndex(SegmentIndex::call);
    QListView *list = app->mainWindow()->sidebar()->listView(SegmentIndex::call);
    list->setCurrentIndex(list->model()->index(longest, 0));
    co_await QCoro::sleepFor(settle);
    auto *screen = qobject_cast<CallDetailView *>(app->mainWindow()->detailColumn()->currentScreen());
    if (!screen || screen->transcriptView()->count() == 0) {
        QTextStream(stderr) << "bench_call_screen: the call's transcript did not show" << Qt::endl;
        co_return 1;
    }
    out << "call screen " << peakKilobytes() << Qt::endl;
    out << "bubbles " << screen->transcriptView()->count() << Qt::endl;

    // A call with another agent: the media engine runs and the call's first
    // bubble arrives while the long transcript stays on screen.
    CallViewModel &callModel = *app->callViewModel();
    const QString agentId = agentToCall(calls[longest].agentId);
    callModel.makeCall(agentId);
    const bool called =
        co_await pollUntil([&] { return callModel.isCalling() && callModel.entries()->rowCount() > 0; }, callLimit);
    if (!called || app->mainWindow()->detailColumn()->currentScreen() != screen) {
        QTextStream(stderr) << "bench_call_screen: the call did not start beside the call screen" << Qt::endl;
        co_return 1;
    }
    co_await QCoro::sleepFor(settle);
    out << "live call " << peakKilobytes() << Qt::endl;
    callModel.makeCall(agentId);
    co_await pollUntil([&] { return !callModel.isCalling(); }, callLimit);
    co_return 0;
}

QCoro::Task<void> measureAndQuit(QuilletApp *app)
{
    QCoreApplication::exit(co_await measure(app));
}

} // namespace

int main(int argc, char *argv[])
{
    Kelvra::keepFreedMemoryReturned();
    QApplication application(argc, argv);
    describeApplication();
    const auto options = parseLaunchOptions(QCoreApplication::arguments());
    if (!options) {
        QTextStream(stderr) << "bench_call_screen: " << options.error() << Qt::endl;
        return 2;
    }
    QuilletApp app(*options);
    QObject::connect(&app, &QuilletApp::listsLoaded, &app, [&app] { measureAndQuit(&app); });
    QTimer::singleShot(listsLimit, &app, [] {
        QTextStream(stderr) << "bench_call_screen: the lists did not load" << Qt::endl;
        QCoreApplication::exit(1);
    });
    app.start();
    return QApplication::exec();
}
