// Quillet's peak memory with its lists loaded, then with the longest past
// call of the call list open: the whole application as `quillet` builds it,
// driven like a user who selects that call. Takes quillet's options and
// prints "lists loaded", "call screen" (peak resident kB) and "bubbles".
// Run by scripts/bench-app against a sandbox seeded with a long call.

#include "calls/CallDetailView.h"
#include "calls/TranscriptView.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/LaunchOptions.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"

#include <QApplication>
#include <QCoroTimer>
#include <QFile>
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

qint64 peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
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
    co_return 0;
}

QCoro::Task<void> measureAndQuit(QuilletApp *app)
{
    QCoreApplication::exit(co_await measure(app));
}

} // namespace

int main(int argc, char *argv[])
{
    keepFreedMemoryReturned();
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
