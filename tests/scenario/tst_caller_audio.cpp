// The caller's audio of a scripted call: sentences spoken by espeak-ng into
// a private cache that a later run reads back, sound files of each accepted
// format decoded and resampled, silence, and voices refused by name.

#include "scenario/CallerAudio.h"
#include "scenario/CallerPcm.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sndfile.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace Kelvra::Scenario;

namespace {

// Checks how spoken sentences, sound files and silence become the caller's PCM. Each test and data
// row starts with a new temporary folder and so an empty speech cache; synthesizedCount then tells
// sentences that were spoken from those read back. Fresh speech and decoded files are judged by
// length and loudness, which the helpers here compute from the raw samples, and the tones written
// for decoding have a level known beforehand.
double seconds(const QByteArray &pcm)
{
    // Dividing as double keeps the fraction: 48,000 bytes are 24,000 two-byte samples, or 0.5
    // seconds at 48 kHz.
    return double(pcm.size()) / CallerPcm::bytesPerSample / CallerPcm::sampleRate;
}

// Scales each little-endian sample to between -1 and 1 before squaring, so a constant 16384 gives
// 0.5 and a sine with that peak 0.5 / √2, about 0.354. Empty input gives 0 instead of a division
// by zero.
double rootMeanSquare(const QByteArray &pcm)
{
    double sum = 0;
    const qsizetype count = pcm.size() / CallerPcm::bytesPerSample;
    for (qsizetype i = 0; i < count; ++i) {
        const double sample = qFromLittleEndian<qint16>(pcm.constData() + i * CallerPcm::bytesPerSample) / 32768.0;
        sum += sample * sample;
    }
    return count ? std::sqrt(sum / double(count)) : 0;
}

// Half a second of a 440 Hz tone at half scale in every channel, written by
// libsndfile in `format`.
void writeTone(const QString &path, int format, int rate, int channels)
{
    SF_INFO info{.samplerate = rate, .channels = channels, .format = format};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    std::vector<float> frames;
    // Channels are interleaved and carry the same sample, so averaging them keeps the level while
    // adding two would double it.
    for (int frame = 0; frame < rate / 2; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            frames.push_back(0.5f * float(std::sin(2 * M_PI * 440 * frame / rate)));
    // Counts frames, not single floats: at 44.1 kHz stereo, 22,050 frames take 44,100 floats from
    // the vector.
    QCOMPARE(sf_writef_float(file, frames.data(), rate / 2), sf_count_t(rate / 2));
    // Closing completes the file, which must happen before a test decodes it.
    sf_close(file);
}

} // namespace

class TestCallerAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Replacing the optional's value destroys the previous test's folder along with its files.
        m_folder.emplace();
        QVERIFY(m_folder->isValid());
    }

    void speaksOnceThenReadsBack()
    {
        const QString cacheFolder = m_folder->filePath(u"cache/speech"_qs);
        const SayStep hello{.text = u"Hello, I would like to book a table."_qs};
        QByteArray first;
        QString cachedPath;
        {
            // Lives only in this block, so the second CallerAudio below can know the sentence from
            // the disk alone.
            const CallerAudio audio{SpeechCache(cacheFolder)};
            const auto spoken = audio.pcmFor(hello);
            QVERIFY2(spoken.ok(), spoken.ok() ? "" : qPrintable(spoken.error().description));
            first = *spoken;
            QCOMPARE(audio.synthesizedCount(), 1);
            // Two to three seconds of speech, neither silence nor clipping.
            QVERIFY2(seconds(first) > 1.5 && seconds(first) < 4, qPrintable(QString::number(seconds(first))));
            QVERIFY(first.size() % CallerPcm::bytesPerSample == 0);
            const double level = rootMeanSquare(first);
            QVERIFY2(level > 0.01 && level < 0.7, qPrintable(QString::number(level)));

            const QStringList files = QDir(cacheFolder).entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            cachedPath = QDir(cacheFolder).filePath(files.first());
            // The mask keeps the owner, group and other bits and drops Qt's separate "user" bits,
            // which describe the current user's own access. What remains must equal mode 0700 for
            // the folder and 0600 for the file below, so any right for group or others fails the
            // test.
            QCOMPARE(QFileInfo(cacheFolder).permissions() & 0x7077,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(QFileInfo(cachedPath).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        }
        const QDateTime written = QFileInfo(cachedPath).lastModified();

        // A later run: the same sentence, by another of its voice's names.
        const CallerAudio audio{SpeechCache(cacheFolder)};
        // The first run named no voice and this one names it by its file, yet both must reach the
        // same recording: the cache has to go by the voice a name leads to, not by its spelling.
        const auto again = audio.pcmFor(SayStep{.text = hello.text, .voice = u"gmw/en-US"_qs});
        QVERIFY(again.ok());
        QCOMPARE(audio.synthesizedCount(), 0);
        QCOMPARE(*again, first);
        // An unchanged time shows that the file was read and not written again with equal bytes.
        QCOMPARE(QFileInfo(cachedPath).lastModified(), written);
        QCOMPARE(QDir(cacheFolder).entryList(QDir::Files).size(), 1);

        // Another rate is another recording.
        const auto faster = audio.pcmFor(SayStep{.text = hello.text, .rate = 300});
        QVERIFY(faster.ok());
        QCOMPARE(audio.synthesizedCount(), 1);
        // The bound is relative to the first recording: if that lasted 2.5 seconds, this one must
        // stay under 2.
        QVERIFY2(seconds(*faster) < seconds(first) * 0.8, qPrintable(QString::number(seconds(*faster))));
        QCOMPARE(QDir(cacheFolder).entryList(QDir::Files).size(), 2);
    }

    void voicesByName_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("known");
        QTest::newRow("the default") << QString() << true;
        QTest::newRow("a language") << u"en-gb"_qs << true;
        QTest::newRow("a language in capitals") << u"EN-US"_qs << true;
        QTest::newRow("a voice file") << u"gmw/en-GB-x-rp"_qs << true;
        QTest::newRow("a name") << u"English (America)"_qs << true;
        QTest::newRow("a name as listed") << u"English_(America)"_qs << true;
        QTest::newRow("another language") << u"de"_qs << true;
        QTest::newRow("unknown") << u"vulcan"_qs << false;
        // A name that climbs out of a folder must be refused like any unknown voice.
        QTest::newRow("a path") << u"../../../etc/passwd"_qs << false;
        QTest::newRow("an MBROLA voice") << u"mb/mb-us1"_qs << false;
    }

    // Asks the same question three ways, through knowsVoice, the function voiceCheck returns and
    // pcmFor itself, and the answers must agree.
    void voicesByName()
    {
        QFETCH(QString, voice);
        QFETCH(bool, known);
        const CallerAudio audio{SpeechCache(m_folder->filePath(u"speech"_qs))};
        QCOMPARE(audio.knowsVoice(voice), known);
        QCOMPARE(audio.voiceCheck()(voice), known);
        const auto spoken = audio.pcmFor(SayStep{.text = u"Hi."_qs, .voice = voice});
        QCOMPARE(spoken.ok(), known);
        if (!known) {
            QCOMPARE(spoken.error().kind, CallerAudioError::Kind::UnknownVoice);
            QVERIFY2(spoken.error().description.contains(u"is not an installed voice"_qs),
                     qPrintable(spoken.error().description));
            // The refusal comes before any synthesis, so the count stays at zero.
            QCOMPARE(audio.synthesizedCount(), 0);
        }
    }

    // The rates lie below, and at, the output's 48 kHz, so both resampling and plain decoding are
    // covered; the stereo row covers mixing down to mono.
    void readsSoundFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("WAV, 44.1 kHz stereo") << u"tone.wav"_qs << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 2;
        QTest::newRow("WAV, 48 kHz mono float") << u"tone48.wav"_qs << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 48000 << 1;
        QTest::newRow("FLAC, 22.05 kHz mono") << u"tone.flac"_qs << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 22050 << 1;
        QTest::newRow("Ogg Vorbis, 16 kHz mono") << u"tone.ogg"_qs << (SF_FORMAT_OGG | SF_FORMAT_VORBIS) << 16000 << 1;
    }

    void readsSoundFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QString path = m_folder->filePath(name);
        writeTone(path, format, rate, channels);
        const CallerAudio audio{SpeechCache(m_folder->filePath(u"speech"_qs))};
        const auto pcm = audio.pcmFor(AudioStep{path});
        QVERIFY2(pcm.ok(), pcm.ok() ? "" : qPrintable(pcm.error().description));
        // Half a second at 48 kHz, to the sample; the tone's level kept
        // (a sine at half scale: 0.354), channels averaged rather than added.
        QVERIFY2(std::abs(pcm->size() / CallerPcm::bytesPerSample - CallerPcm::sampleRate / 2) <= 1,
                 qPrintable(QString::number(pcm->size())));
        // The margin leaves room for lossy Vorbis and for resampling, yet two channels added
        // together would reach about 0.707 and fail.
        QVERIFY2(std::abs(rootMeanSquare(*pcm) - 0.354) < 0.02, qPrintable(QString::number(rootMeanSquare(*pcm))));
    }

    void refusesOtherFiles()
    {
        const CallerAudio audio{SpeechCache(m_folder->filePath(u"speech"_qs))};
        const QString aiff = m_folder->filePath(u"tone.aiff"_qs);
        // libsndfile itself can handle AIFF, so the refusal has to come from the list of accepted
        // formats and not from a failed decode.
        writeTone(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1);
        const auto other = audio.pcmFor(AudioStep{aiff});
        QVERIFY(!other.ok());
        QCOMPARE(other.error().kind, CallerAudioError::Kind::SoundFile);
        QCOMPARE(other.error().description, u"“%1” is not a WAV, FLAC or Ogg file"_qs.arg(aiff));

        // The name promises WAV but the content is text, so a check of the extension alone would
        // let it through.
        const QString text = m_folder->filePath(u"notes.wav"_qs);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a sound at all\n");
        file.close();
        const auto notSound = audio.pcmFor(AudioStep{text});
        QVERIFY(!notSound.ok());
        QVERIFY2(notSound.error().description.startsWith(u"“%1” cannot be read as sound"_qs.arg(text)),
                 qPrintable(notSound.error().description));
    }

    void silence()
    {
        const CallerAudio audio{SpeechCache(m_folder->filePath(u"speech"_qs))};
        const auto pcm = audio.pcmFor(SilenceStep{250});
        QVERIFY(pcm.ok());
        // 250 ms × 48 samples per ms × 2 bytes is 24,000 zero bytes.
        QCOMPARE(*pcm, QByteArray(qsizetype(250) * 48 * 2, '\0'));
    }

    // Parallel calls share one process; the synthesizer serves them in turn.
    void speaksFromSeveralThreads()
    {
        const CallerAudio audio{SpeechCache(m_folder->filePath(u"speech"_qs))};
        // Each result starts as an error, so one that no thread filled in fails below. The vector
        // keeps its size and each thread writes only its own element, which needs no lock.
        std::vector<Kelvra::Result<QByteArray, CallerAudioError>> results(
            4, CallerAudioError{CallerAudioError::Kind::Synthesis, {}});
        std::vector<std::thread> threads;
        threads.reserve(results.size());
        // The index is captured by value because the loop changes it while threads run; the rest
        // can go by reference, as the joins below come before those objects are destroyed.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(
                [&, i] { results[i] = audio.pcmFor(SayStep{.text = u"Caller number %1."_qs.arg(i)}); });
        for (std::thread &thread : threads)
            thread.join();
        for (const auto &result : results) {
            QVERIFY(result.ok());
            QVERIFY(seconds(*result) > 0.5);
        }
        // Four different sentences mean four syntheses and four files; a lost count or two threads
        // sharing one file would show here.
        QCOMPARE(audio.synthesizedCount(), 4);
        QCOMPARE(QDir(audio.cache().folder()).entryList(QDir::Files).size(), 4);
    }

private:
    std::optional<QTemporaryDir> m_folder;
};

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestCallerAudio)
#include "tst_caller_audio.moc"
