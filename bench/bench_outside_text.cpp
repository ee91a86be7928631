// How long the window stops answering while it shows a huge text from
// outside: an "Error" alert whose message is 5 MB (a server's error body),
// then a transcript whose one entry is 200 KB. A 5 ms timer ticks through
// both; the longest gap between its ticks is how long the event loop was
// held, what a user feels as a frozen window. Prints one line per case:
// "<case> <longest gap in ms> <ms until shown>".

#include "calls/TranscriptModel.h"
#include "calls/TranscriptView.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Runs `show`, waits until `shown` answers true, and measures the longest
// stall of the event loop meanwhile and a second after.
void measure(const QString &name, const std::function<void()> &show, const std::function<bool()> &shown)
{
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    clock.start();
    heartbeat.start();
    QTimer::singleShot(0, show);
    if (!QTest::qWaitFor(shown, 600'000))
        qFatal("%s was not shown", qPrintable(name));
    const qint64 shownAfter = clock.elapsed();
    QTest::qWait(1000);
    QTextStream(stdout) << name << ' ' << longestGap << ' ' << shownAfter << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(900, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    const QString message = QStringLiteral("The server failed. ").repeated(5 * 1024 * 1024 / 19);
    measure(
        QStringLiteral("alert-5MB"), [&] { Quillet::Dialogs::alert(&window, QStringLiteral("Error"), message); },
        [&] {
            auto *box = window.findChild<QMessageBox *>();
            return box && box->isVisible();
        });
    delete window.findChild<QMessageBox *>();

    Quillet::TranscriptModel model;
    Quillet::TranscriptView transcript(model);
    transcript.resize(600, 700);
    measure(
        QStringLiteral("bubble-200KB"),
        [&] {
            model.setEntries({{QStringLiteral("agent"), QStringLiteral("word ").repeated(40'000)}});
            transcript.show();
        },
        [&] { return transcript.isVisible() && transcript.messageView(0); });
    return 0;
}
