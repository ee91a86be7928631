// The cost of one transcript update that grows only the last entry, with a
// transcript of --entries entries on screen: the model update, the view's
// relayout and the repaint that follows; with --resize, the cost of one step
// of dragging the window's edge instead (one pixel narrower, then a turn of
// the event loop). Meant to run under callgrind (scripts/bench-transcript),
// which counts instructions only while the steps run; it also prints their
// time on the clock.

#include "calls/TranscriptModel.h"
#include "calls/TranscriptView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTextStream>

#include <valgrind/callgrind.h>

using Kelvra::TranscriptEntry;

namespace {

QList<TranscriptEntry> conversation(int count)
{
    QList<TranscriptEntry> entries;
    for (int i = 0; i < count; ++i) {
        entries.append({i % 2 ? QStringLiteral("user") : QStringLiteral("agent"),
                        QStringLiteral("Entry %1: the agent explains the **opening hours** and the caller asks "
                                       "a follow-up question about parking near the office.")
                            .arg(i)});
    }
    return entries;
}

// One live update: the agent's last utterance has one more word.
void growLastEntry(QList<TranscriptEntry> &entries, int word)
{
    entries.last().content += QStringLiteral(" word%1").arg(word);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cost of a transcript update that grows the last entry"));
    parser.addHelpOption();
    const QCommandLineOption entriesOption(QStringLiteral("entries"), QStringLiteral("Entries on screen."),
                                           QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption updatesOption(QStringLiteral("updates"), QStringLiteral("Updates measured."),
                                           QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption resizeOption(
        QStringLiteral("resize"), QStringLiteral("Count steps of dragging the window's edge instead of updates."));
    parser.addOptions({entriesOption, updatesOption, resizeOption});
    parser.process(app);
    const int entryCount = std::max(1, parser.value(entriesOption).toInt());
    const int updates = std::max(1, parser.value(updatesOption).toInt());

    // The entries come to a transcript already on screen, as in a call, so
    // each is measured once at the view's width.
    Quillet::TranscriptModel model;
    Quillet::TranscriptView view(model);
    view.resize(700, 800);
    view.show();
    QCoreApplication::processEvents();
    QList<TranscriptEntry> entries = conversation(entryCount);
    model.setEntries(entries);
    // The scroll bar that appears narrows the rows: they are measured anew
    // before anything is counted.
    do
        QCoreApplication::processEvents();
    while (view.hasStaleRows());

    // Warm the font, glyph and symbol caches before counting.
    int word = 0;
    for (int i = 0; i < 3; ++i) {
        growLastEntry(entries, word++);
        model.setEntries(entries);
        QCoreApplication::processEvents();
    }

    const bool resizing = parser.isSet(resizeOption);
    QElapsedTimer clock;
    clock.start();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < updates; ++i) {
        if (resizing) {
            view.resize(view.width() - 1, view.height());
        } else {
            growLastEntry(entries, word++);
            model.setEntries(entries);
        }
        QCoreApplication::processEvents();
    }
    CALLGRIND_TOGGLE_COLLECT;
    const qint64 elapsed = clock.elapsed();

    QTextStream(stdout) << "entries " << entryCount << (resizing ? " resize steps " : " updates ") << updates << " ms "
                        << elapsed << Qt::endl;
    return 0;
}
