// The cost of one transcript update that grows only the last entry, with a
// transcript of --entries entries on screen: the model update, the view's
// relayout and the repaint that follows. Meant to run under callgrind
// (scripts/bench-transcript), which counts instructions only while the
// updates run; outside callgrind it just runs them.

#include "call/KelvraClient.h"
#include "calls/TranscriptModel.h"
#include "calls/TranscriptView.h"
#include "common/SyncWait.h"

#include <QApplication>
#include <QCommandLineParser>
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
    const QCommandLineOption mediaOption(QStringLiteral("with-media"),
                                         QStringLiteral("Set up the media engine first, as a live call has it."));
    parser.addOptions({entriesOption, updatesOption, mediaOption});
    parser.process(app);
    if (parser.isSet(mediaOption)) {
        if (const auto failure = Kelvra::syncWait(Kelvra::KelvraClient::mediaReady())) {
            QTextStream(stderr) << "media engine: " << failure->description << Qt::endl;
            return 1;
        }
    }
    // No entries: an empty transcript, the floor for the memory of one.
    const int entryCount = std::max(0, parser.value(entriesOption).toInt());
    const int updates = std::max(1, parser.value(updatesOption).toInt());

    Quillet::TranscriptModel model;
    QList<TranscriptEntry> entries = conversation(entryCount);
    model.setEntries(entries);
    Quillet::TranscriptView view(model);
    view.resize(700, 800);
    view.show();
    QCoreApplication::processEvents();

    if (entries.isEmpty())
        return 0;
    // Warm the font, glyph and symbol caches before counting.
    int word = 0;
    for (int i = 0; i < 3; ++i) {
        growLastEntry(entries, word++);
        model.setEntries(entries);
        QCoreApplication::processEvents();
    }

    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < updates; ++i) {
        growLastEntry(entries, word++);
        model.setEntries(entries);
        QCoreApplication::processEvents();
    }
    CALLGRIND_TOGGLE_COLLECT;

    QTextStream(stdout) << "entries " << entryCount << " updates " << updates << Qt::endl;
    return 0;
}
