// Quillet's whole window holding one call, for comparing its cost with
// `kelvra call`'s: the lists load, the agent whose LLM greets the caller is
// selected and called with the window's "Call" button, the call is held for
// QUILLET_BENCH_SECONDS (default 30) and ended with "End Call". Prints the
// same "state: connecting", "state: connected" and "state: disconnected"
// lines as `kelvra call`, by which bench/call_benchmark.py reads the CPU
// time spent in the call.
//
// The call screen is held with its connection details and event inspector
// open. QUILLET_BENCH_WORKBENCH=off holds the same call screen with the
// meters hidden and the details and inspector closed, so they are not
// drawn: the cost of showing them is the difference. (The call engine
// measures levels, statistics and events either way, as it does for
// `kelvra call`.) Takes quillet's options (--base-url, --mic, --speaker, ...).
//
// QUILLET_BENCH_CALLS=N makes N such calls in a row from the same window,
// and after each (once the window has settled) prints a line "call N: cpu
// S s, anonymous K kB, threads T, descriptors D, heap in use H kB": what one
// window that makes call after call holds. The heap in use is what malloc
// has handed out and not taken back: when the anonymous memory grows and it
// does not, what grows is the allocator's keeping, not something of the
// calls kept alive. Like Quillet's main(), the benchmark sets the allocator
// up first (Kelvra::keepFreedMemoryReturned).
#include "AccessibleTree.h"
#include "Polling.h"
#include "calls/CallViewModel.h"
#include "common/ProcessMemory.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/LaunchOptions.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTextStream>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

using namespace Quillet;
using namespace std::chrono_literals;

namespace {

constexpr auto settle = 2s;
constexpr auto listsLimit = 60s;
constexpr auto callLimit = 60s;
const QLatin1String greetingAgent("Northwind Support");

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_window_call: " << why << Qt::endl;
    return 1;
}

// What the process holds and has used, read from the kernel.
struct ProcessFigures {
    double cpuSeconds = 0;
    qint64 anonymousKb = 0;
    qsizetype threads = 0;
    qsizetype descriptors = 0;
    qint64 heapInUseKb = 0;

    static ProcessFigures now()
    {
        ProcessFigures figures;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("RssAnon:"))
                    figures.anonymousKb = line.mid(8).trimmed().split(' ').value(0).toLongLong();
            }
        }
        const struct mallinfo2 heap = mallinfo2();
        figures.heapInUseKb = qint64((heap.uordblks + heap.hblkhd) / 1024);
        figures.threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        figures.descriptors =
            QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size();
        return figures;
    }
};

// Places one call to the greeting agent from the window and holds it.
QCoro::Task<int> holdCall(QuilletApp *app, std::chrono::seconds seconds, bool workbenchShown)
{
    QTextStream out(stdout);
    Store &store = Store::shared();
    MainWindow *window = app->mainWindow();
    const QList<Kelvra::AgentDetail> &agents = store.agents()->items();
    int row = 0;
    while (row < agents.size() && agents[row].agentName != greetingAgent)
        ++row;
    if (row == agents.size())
        co_return fail(QStringLiteral("no agent named %1").arg(greetingAgent));
    CallViewModel &calls = *app->callViewModel();
    // Both ways open the agent's editor first, as a user picking the agent
    // would, so the two differ only in what is on screen during the call.
    store.setSelectedIndex(SegmentIndex::agent);
    QListView *agentList = window->sidebar()->listView(SegmentIndex::agent);
    agentList->clearSelection();
    agentList->setCurrentIndex({});
    agentList->setCurrentIndex(agentList->model()->index(row, 0));
    QAbstractButton *call = nullptr;
    if (!co_await pollUntil(
            [&] { return (call = shownWidgetNamed(window->detailColumn(), QStringLiteral("Call"))) != nullptr; },
            listsLimit))
        co_return fail(QStringLiteral("no Call button"));
    co_await QCoro::sleepFor(500ms);
    out << "state: connecting" << Qt::endl;
    call->click();
    if (!co_await pollUntil([&] { return calls.isCalling() && calls.connectionText() == QLatin1String("Connected"); },
                            callLimit))
        co_return fail(QStringLiteral("the call did not connect"));
    out << "state: connected" << Qt::endl;
    // Shown: everything the workbench has, the connection details and the
    // event inspector open, as a developer would have them. Not shown: the
    // meters hidden too.
    for (const QLatin1String name : {QLatin1String("connectionDetailsButton"), QLatin1String("eventInspectorButton")}) {
        auto *toggle = window->findChild<QAbstractButton *>(name);
        if (!toggle) {
            const QWidget *shown = window->detailColumn()->currentScreen();
            co_return fail(QStringLiteral("no %1; on screen: %2")
                               .arg(name, shown ? shown->objectName() : QStringLiteral("nothing")));
        }
        if (toggle->isChecked() != workbenchShown)
            toggle->click();
    }
    for (const QLatin1String name : {QLatin1String("microphoneMeter"), QLatin1String("agentMeter")}) {
        auto *meter = window->findChild<QWidget *>(name);
        if (!meter)
            co_return fail(QStringLiteral("no %1").arg(name));
        meter->setVisible(workbenchShown);
    }
    co_await QCoro::sleepFor(seconds);
    if (!calls.isCalling())
        co_return fail(QStringLiteral("the call ended early: %1").arg(calls.connectionText()));
    calls.endCall();
    if (!co_await pollUntil([&] { return !calls.isCalling(); }, callLimit))
        co_return fail(QStringLiteral("the call did not end"));
    out << "state: disconnected" << Qt::endl;
    co_return 0;
}

QCoro::Task<int> holdCalls(QuilletApp *app, int count, std::chrono::seconds seconds, bool workbenchShown)
{
    co_await QCoro::sleepFor(settle);
    ProcessFigures before = ProcessFigures::now();
    for (int number = 1; number <= count; ++number) {
        if (const int failed = co_await holdCall(app, seconds, workbenchShown))
            co_return failed;
        if (count == 1)
            break;
        // What the window does right after a call (the call's record, the
        // next screen) is not what the call left behind.
        co_await QCoro::sleepFor(settle);
        const ProcessFigures after = ProcessFigures::now();
        QTextStream(stdout) << "call " << number << ": cpu "
                            << QString::number(after.cpuSeconds - before.cpuSeconds, 'f', 3) << " s, anonymous "
                            << after.anonymousKb << " kB, threads " << after.threads << ", descriptors "
                            << after.descriptors << ", heap in use " << after.heapInUseKb << " kB" << Qt::endl;
        before = after;
    }
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    Kelvra::keepFreedMemoryReturned();
    QApplication application(argc, argv);
    describeApplication();
    const auto options = parseLaunchOptions(QCoreApplication::arguments());
    if (!options) {
        QTextStream(stderr) << "bench_window_call: " << options.error() << Qt::endl;
        return 2;
    }
    bool secondsOk = false;
    const int seconds = qEnvironmentVariableIntValue("QUILLET_BENCH_SECONDS", &secondsOk);
    const bool workbenchShown = qEnvironmentVariable("QUILLET_BENCH_WORKBENCH") != QLatin1String("off");
    const int count = qMax(1, qEnvironmentVariableIntValue("QUILLET_BENCH_CALLS"));
    QuilletApp app(*options);
    bool started = false;
    QObject::connect(&app, &QuilletApp::listsLoaded, &app, [&] {
        if (std::exchange(started, true))
            return;
        [](QuilletApp *quillet, int calls, std::chrono::seconds held, bool shown) -> QCoro::Task<void> {
            QCoreApplication::exit(co_await holdCalls(quillet, calls, held, shown));
        }(&app, count, std::chrono::seconds(secondsOk ? seconds : 30), workbenchShown);
    });
    QTimer::singleShot(listsLimit, &app, [&started] {
        if (!started)
            QCoreApplication::exit(fail(QStringLiteral("the lists did not load")));
    });
    app.start();
    return QApplication::exec();
}
