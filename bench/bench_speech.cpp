// What a scripted call's `say` turns cost: each sentence spoken for the
// first time (espeak-ng, resampling to 48 kHz, writing the cache file), then
// the same sentences read back from the cache, as a repeated run does.
// Prints one line per sentence, "<seconds of speech> <first ms> <cached ms>",
// then the medians and the slowest. The library's start (its voice list) is
// measured apart, as it happens once per process.

#include "scenario/CallerAudio.h"
#include "scenario/CallerPcm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Kelvra::Scenario;
using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    const QStringList sentences = {
        u"Hello, I would like to book a table for tonight."_s,
        u"Four people, at eight o'clock please."_s,
        u"My name is Alex Morgan."_s,
        u"Yes, that is right."_s,
        u"Could we sit by the window?"_s,
        u"Actually, can you tell me your opening hours first?"_s,
        u"Thank you very much, that is all."_s,
        u"Goodbye."_s,
        u"Hello, my internet has been slow since yesterday evening. Can you help?"_s,
        u"I already restarted the router twice and nothing changed."_s,
    };
    QTemporaryDir folder;
    const CallerAudio audio{SpeechCache(folder.filePath(u"speech"_s))};

    QElapsedTimer clock;
    clock.start();
    const bool started = audio.knowsVoice(QString());
    const double startMs = double(clock.nsecsElapsed()) / 1e6;
    if (!started)
        qFatal("espeak-ng did not start");
    out << u"library start: %1 ms\n"_s.arg(startMs, 0, 'f', 2);

    std::vector<double> firstMs;
    std::vector<double> cachedMs;
    std::vector<QByteArray> spoken;
    for (const QString &sentence : sentences) {
        clock.restart();
        const auto pcm = audio.pcmFor(SayStep{.text = sentence});
        firstMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!pcm)
            qFatal("%s", qPrintable(pcm.error().description));
        spoken.push_back(*pcm);
    }
    for (std::size_t i = 0; i < std::size_t(sentences.size()); ++i) {
        clock.restart();
        const auto pcm = audio.pcmFor(SayStep{.text = sentences[qsizetype(i)]});
        cachedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!pcm || *pcm != spoken[i])
            qFatal("the cache gave something else back");
        const double seconds = double(pcm->size()) / CallerPcm::bytesPerSample / CallerPcm::sampleRate;
        out << u"%1 s of speech: first %2 ms, cached %3 ms\n"_s.arg(seconds, 0, 'f', 2)
                   .arg(firstMs[i], 0, 'f', 2)
                   .arg(cachedMs[i], 0, 'f', 3);
    }
    if (audio.synthesizedCount() != sentences.size())
        qFatal("expected each sentence synthesized once, counted %d", audio.synthesizedCount());
    out << u"first synthesis: median %1 ms, slowest %2 ms\n"_s.arg(median(firstMs), 0, 'f', 2)
               .arg(*std::max_element(firstMs.begin(), firstMs.end()), 0, 'f', 2);
    out << u"cached: median %1 ms, slowest %2 ms\n"_s.arg(median(cachedMs), 0, 'f', 3)
               .arg(*std::max_element(cachedMs.begin(), cachedMs.end()), 0, 'f', 3);
    return 0;
}
