// Export of a past call with a 500-entry transcript in every format, and the
// CSV summary of 1,000 calls. Prints the median of each, in milliseconds.
//
//     bench_export [ROUNDS]

#include "rest/CallExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Kelvra;

namespace {

// Builds an ended web call whose entries alternate between agent and user, 16 timed words each,
// starting with the agent. The fixed seed makes the same call on every run.
CallDetails callWithEntries(int entries)
{
    static const char *const words[] = {"hello", "thanks", "for",   "calling", "how",   "can",     "I",
                                        "help",  "you",    "today", "my",      "order", "arrived", "*yet*"};
    QRandomGenerator random(7);
    CallDetails call;
    call.callId = QStringLiteral("call_bench");
    call.agentId = QStringLiteral("agent_bench");
    call.callType = QStringLiteral("web_call");
    call.callStatus = QStringLiteral("ended");
    call.startTimestamp = 1767225600000;
    QList<TranscriptSegment> segments;
    double clock = 0.5;
    for (int entry = 0; entry < entries; ++entry) {
        TranscriptSegment segment;
        segment.role = entry % 2 ? QStringLiteral("user") : QStringLiteral("agent");
        QList<TranscriptSegment::Word> timed;
        QStringList content;
        for (int word = 0; word < 16; ++word) {
            const QString text = QString::fromLatin1(words[random.bounded(int(std::size(words)))]);
            const double start = clock;
            clock += 0.15 + random.bounded(0.3);
            timed.append({start, text, clock});
            content.append(text);
        }
        segment.content = content.join(u' ');
        segment.words = timed;
        segments.append(segment);
        // A pause of 0.8 s follows each entry, the last one included, so the call ends 0.8 s after
        // its final word.
        clock += 0.8;
    }
    call.transcriptObject = segments;
    // The clock counts seconds and the timestamps milliseconds: a clock of 12.5 adds 12500. The
    // cast drops any fraction of a millisecond.
    call.endTimestamp = call.startTimestamp + qint64(clock * 1000);
    call.e2eLatency = E2ELatency{0.8, 1.2, 1.4, 2.0, 0.5, 250};
    return call;
}

// Times each run of the work and returns the middle of the sorted times, index 10 for the default
// 21 rounds. It needs at least one round, since an empty vector has no middle.
template <typename Work>
double medianMs(int rounds, Work work)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for text that is not a number, so such an argument, like 0 or a negative one,
    // becomes one round.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 21;
    QTextStream out(stdout);
    const CallDetails call = callWithEntries(500);
    // Collects the size of every result and decides the exit code, so the timed work has an effect
    // the program depends on.
    qsizetype sink = 0;
    out << "export of a 500-entry transcript (" << rounds << " rounds, median):\n";
    for (const CallExportFormat format : callExportFormats) {
        qsizetype size = 0;
        const double ms = medianMs(rounds, [&] {
            size = exportCall(call, format, QStringLiteral("Bench Agent"))->size();
            sink += size;
        });
        // The division is between integers, so 2,047 bytes print as 1 KB.
        out << QStringLiteral("  %1  %2 ms  (%3 KB)\n")
                   .arg(callExportFormatName(format), -4)
                   .arg(ms, 7, 'f', 2)
                   .arg(size / 1024);
    }
    QList<CallDetails> calls;
    for (int index = 0; index < 1000; ++index) {
        CallDetails summary = call;
        summary.callId = QStringLiteral("call_%1").arg(index);
        // Only the copy loses its entries; the call it was copied from keeps them.
        summary.transcriptObject.reset();
        calls.append(summary);
    }
    // The callback returns the agent id unchanged, so the time includes no search for a name.
    const double csvMs =
        medianMs(rounds, [&] { sink += callsCsv(calls, [](const QString &agentId) { return agentId; }).size(); });
    out << QStringLiteral("CSV summary of 1,000 calls: %1 ms\n").arg(csvMs, 0, 'f', 2);
    return sink > 0 ? 0 : 1;
}
