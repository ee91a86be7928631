// How long Quillet's window stops answering when an agent's name is almost
// a megabyte long: the whole application as `quillet` builds it, opened on
// the LLM configurations, then showing "Agents", then choosing the agent
// with that name, then back on its row. A 5 ms timer ticks throughout; the
// longest gap between its ticks in each step is how long a click or a key
// would have waited. Takes quillet's options; prints one line per step:
// "<step> <longest stall in ms> <ms the step took>" and the peak memory.
// Run by scripts/bench-long-name against a sandbox that holds such an agent.

#include "PeakMemory.h"
#include "Polling.h"
#include "common/ProcessMemory.h"
#include "core/RecordFilterModel.h"
#include "core/Store.h"
#include "main_window/LaunchOptions.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QListView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace Quillet;
using namespace std::chrono_literals;

namespace {

constexpr auto settle = 2s;
constexpr auto listsLimit = 120s;
constexpr qsizetype longNameAtLeast = 100'000;

// The longest gap between two turns of the event loop since the last
// `restart`, measured by a 5 ms timer.
class StallMeter {
public:
    StallMeter()
    {
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_sinceBeat.restart()); });
        m_sinceBeat.start();
        m_beat.start();
    }
    void restart()
    {
        m_longest = 0;
        m_sinceBeat.restart();
    }
    qint64 longest() const { return std::max(m_longest, m_sinceBeat.elapsed()); }

private:
    QTimer m_beat;
    QElapsedTimer m_sinceBeat;
    qint64 m_longest = 0;
};

// Runs a step begun just before: waits until `done`, then a settle, and
// prints its longest stall and the time until `done`.
QCoro::Task<bool> finishStep(StallMeter *meter, const char *name, std::function<bool()> done)
{
    QElapsedTimer took;
    took.start();
    const bool reached = co_await pollUntil(done, listsLimit);
    const qint64 ms = took.elapsed();
    co_await QCoro::sleepFor(settle);
    QTextStream(stdout) << name << ' ' << meter->longest() << ' ' << ms << Qt::endl;
    meter->restart();
    co_return reached;
}

int longNameRow(Store &store)
{
    const QList<Kelvra::AgentDetail> &agents = store.agents()->items();
    for (int row = 0; row < agents.size(); ++row) {
        if (agents[row].agentName.size() >= longNameAtLeast)
            return row;
    }
    return -1;
}

QCoro::Task<int> measure(QuilletApp *app, StallMeter *meter, qint64 startedMs)
{
    QTextStream out(stdout);
    co_await QCoro::sleepFor(settle);
    out << "start " << meter->longest() << ' ' << startedMs << Qt::endl;
    meter->restart();
    Store &store = Store::shared();
    const int row = longNameRow(store);
    if (row < 0) {
        QTextStream(stderr) << "bench_long_name: no agent with a long name" << Qt::endl;
        co_return 1;
    }
    MainWindow *window = app->mainWindow();
    QListView *agents = window->sidebar()->listView(SegmentIndex::agent);

    window->findChild<QAbstractButton *>(QStringLiteral("segmentAgents"))->click();
    if (!co_await finishStep(meter, "show Agents", [&] { return agents->isVisible(); }))
        co_return 1;

    RecordFilterModel *found = window->sidebar()->foundRows(SegmentIndex::agent);
    const QModelIndex index = found->index(found->rowOfRecord(row), 0);
    agents->scrollTo(index);
    agents->setCurrentIndex(index);
    if (!co_await finishStep(meter, "choose the agent", [&] { return store.agentSelection().has_value(); }))
        co_return 1;

    // Its row repainted as the selection moves off it and back.
    agents->setCurrentIndex(found->index(index.row() == 0 ? 1 : 0, 0));
    agents->setCurrentIndex(index);
    if (!co_await finishStep(meter, "back on its row", [] { return true; }))
        co_return 1;
    out << "peak kB " << peakKilobytes() << Qt::endl;
    co_return 0;
}

QCoro::Task<void> measureAndQuit(QuilletApp *app, StallMeter *meter, qint64 startedMs)
{
    QCoreApplication::exit(co_await measure(app, meter, startedMs));
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer started;
    started.start();
    Kelvra::keepFreedMemoryReturned();
    QApplication application(argc, argv);
    describeApplication();
    const auto options = parseLaunchOptions(QCoreApplication::arguments());
    if (!options) {
        QTextStream(stderr) << "bench_long_name: " << options.error() << Qt::endl;
        return 2;
    }
    StallMeter stalls;
    QuilletApp app(*options);
    QObject::connect(&app, &QuilletApp::listsLoaded, &app,
                     [&app, &stalls, &started] { measureAndQuit(&app, &stalls, started.elapsed()); });
    QTimer::singleShot(listsLimit, &app, [] {
        QTextStream(stderr) << "bench_long_name: the lists did not load" << Qt::endl;
        QCoreApplication::exit(1);
    });
    app.start();
    return QApplication::exec();
}
