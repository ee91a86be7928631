// Typed decoding of a large list-calls response against a bare JSON parse of
// the same bytes. Prints both medians and their ratio.
//
//     bench_decode_calls [RESPONSE.json]
//
// Without a file it builds a response of 1,000 calls with transcripts and
// word timings (about 10 MB).

#include "rest/CallRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Kelvra;

namespace {

// Writes the JSON by appending text, without a serializer, so the words must hold nothing that
// needs escaping. The fixed seed makes the random choices repeat, so runs with the same count
// parse the same bytes. Ten segments of 20 words give each call 200 timed words.
QByteArray syntheticResponse(int calls)
{
    static const char *const words[] = {"hello",   "thanks", "for",   "calling", "how",   "can", "I",
                                        "help",    "you",    "today", "my",      "order", "has", "not",
                                        "arrived", "yet",    "let",   "me",      "check"};
    QRandomGenerator random(42);
    QByteArray out = "[";
    for (int call = 0; call < calls; ++call) {
        QByteArray transcript;
        QByteArray segments;
        // Runs on through all segments of one call, so word times keep rising across speakers, and
        // starts again at 0 for the next call.
        double clock = 0;
        for (int segment = 0; segment < 10; ++segment) {
            const bool agent = segment % 2 == 0;
            QByteArray content;
            QByteArray timed;
            for (int word = 0; word < 20; ++word) {
                const char *text = words[random.bounded(int(std::size(words)))];
                content += (word ? " " : "") + QByteArray(text);
                const double start = clock;
                // A word lasts from 0.1 s to just under 0.5 s, and the next one starts exactly
                // where it ends.
                clock += 0.1 + random.bounded(0.4);
                timed += (word ? "," : "") + QByteArray("{\"word\":\"") + text + "\",\"start\":"
                    + QByteArray::number(start, 'f', 3) + ",\"end\":" + QByteArray::number(clock, 'f', 3) + "}";
            }
            // The doubled backslash writes a backslash and an n, the JSON escape for a line break;
            // a raw line break inside a JSON string would be invalid.
            transcript += (segment ? "\\n" : "") + QByteArray(agent ? "Agent: " : "User: ") + content;
            segments += (segment ? "," : "") + QByteArray("{\"role\":\"") + (agent ? "agent" : "user")
                + "\",\"content\":\"" + content + "\",\"words\":[" + timed + "]}";
        }
        // Calls start a minute apart and last 45 s: call 2 starts at 1700000120000 and ends at
        // 1700000165000. Widening to qint64 before multiplying keeps the product from overflowing
        // int, which would happen from call 35,792 on.
        const qint64 start = 1700000000000 + qint64(call) * 60000;
        out += (call ? "," : "") + QByteArray("{\"call_id\":\"call_") + QByteArray::number(call)
            + "\",\"agent_id\":\"agent_1\",\"call_type\":\"web_call\",\"call_status\":\"ended\",\"start_timestamp\":"
            + QByteArray::number(start) + ",\"end_timestamp\":" + QByteArray::number(start + 45000)
            + ",\"transcript\":\"" + transcript + "\",\"transcript_object\":[" + segments
            + "],\"recording_url\":\"https://example.invalid/rec.wav\",\"e2e_latency\":{\"p50\":0.8,\"p90\":1.2,\"p95\":1.4,\"max\":2.0,\"min\":0.5,\"num\":5},\"end_call_after_silence_ms\":10000}";
    }
    return out + "]";
}

// Times `work` only: what it returns is destroyed after the clock stops,
// so both sides are measured without freeing their results.
template <typename Work>
double medianMilliseconds(int rounds, Work work)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto result = work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // For 15 rounds this is index 7, the eighth smallest time. An even number of rounds would give
    // the upper of the two middle values, and zero rounds would read past an empty vector.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QByteArray body;
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", argv[1]);
        body = file.readAll();
    } else {
        body = syntheticResponse(1000);
    }

    // Decoded once before the clock runs, so a body that does not decode ends the program instead
    // of having its failure timed. The result also supplies the call count printed below.
    const Result<QList<CallDetails>> check = Json::decode<QList<CallDetails>>(body);
    if (!check)
        qFatal("the response does not decode: %s", qPrintable(check.error().description));

    const int rounds = 15;
    const double parse = medianMilliseconds(rounds, [&] { return QJsonDocument::fromJson(body); });
    const double typed = medianMilliseconds(rounds, [&] { return Json::decode<QList<CallDetails>>(body); });

    QTextStream(stdout) << "response: " << check->size() << " calls, " << QString::number(body.size() / 1e6, 'f', 1)
                        << " MB\n"
                        << "bare JSON parse (median of " << rounds << "): " << QString::number(parse, 'f', 1) << " ms\n"
                        << "typed decode    (median of " << rounds << "): " << QString::number(typed, 'f', 1) << " ms\n"
                        << "ratio typed/parse: " << QString::number(typed / parse, 'f', 2) << "x" << Qt::endl;
    return 0;
}
