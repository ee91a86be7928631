// The scripted caller's audio as the capture takes it: clips one after
// another in 20 ms frames, silence between them, and each clip's start,
// first voiced frame and end told at the time its samples were sent.

#include "call/room/ScriptedMicrophone.h"

#include <QTest>

#include <cstring>

using Kelvra::LiveKit::ScriptedMicrophone;
using Progress = ScriptedMicrophone::Progress;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype frameBytes = qsizetype(ScriptedMicrophone::frameSamples) * 2;
constexpr auto frameTime = 20ms;

// `frames` frames and `extra` bytes of one value.
QByteArray pcm(qsizetype frames, qsizetype extra, char value)
{
    return QByteArray(frames * frameBytes + extra, value);
}

struct Told {
    int clip;
    Progress::Kind kind;
    std::chrono::microseconds at; // after the start
};

} // namespace

class ScriptedMicrophoneTest : public QObject {
    Q_OBJECT

    ScriptedMicrophone::Clock::time_point m_start = ScriptedMicrophone::Clock::now();
    QList<Told> m_told;

    // Takes `frames` frames and reports each sent a frame's time after the one
    // before, voiced where it holds sound; answers them.
    QList<ScriptedMicrophone::Frame> send(ScriptedMicrophone &microphone, int frames, int &sentSoFar)
    {
        QList<ScriptedMicrophone::Frame> taken;
        for (int i = 0; i < frames; ++i) {
            const ScriptedMicrophone::Frame frame = microphone.nextFrame();
            const bool voiced = frame.pcm.count('\0') != frame.pcm.size();
            microphone.sent(frame.firstSample, ScriptedMicrophone::frameSamples,
                            voiced ? std::optional<std::chrono::nanoseconds>(0ns) : std::nullopt,
                            m_start + sentSoFar++ * frameTime);
            taken.append(frame);
        }
        return taken;
    }

    void listen(ScriptedMicrophone &microphone)
    {
        microphone.setListener([this](const Progress &progress) {
            m_told.append({progress.clip, progress.kind,
                           std::chrono::duration_cast<std::chrono::microseconds>(progress.at - m_start)});
        });
    }

private Q_SLOTS:
    void init() { m_told.clear(); }

    void silenceWithoutClips()
    {
        ScriptedMicrophone microphone;
        listen(microphone);
        const ScriptedMicrophone::Frame first = microphone.nextFrame();
        const ScriptedMicrophone::Frame second = microphone.nextFrame();
        QCOMPARE(first.pcm, QByteArray(frameBytes, '\0'));
        QCOMPARE(first.firstSample, 0u);
        QCOMPARE(second.firstSample, quint64(ScriptedMicrophone::frameSamples));
        QVERIFY(m_told.isEmpty());
    }

    // Two clips queued at once follow each other; a clip's last part frame
    // is filled with silence, and the next starts on the frame after it.
    void clipsFollowEachOther()
    {
        ScriptedMicrophone microphone;
        listen(microphone);
        int sent = 0;
        send(microphone, 3, sent); // silence before anything is played
        QCOMPARE(microphone.play(pcm(1, 100, 'a')), 1);
        QCOMPARE(microphone.play(pcm(2, 0, 'b')), 2);
        const auto frames = send(microphone, 6, sent);
        QCOMPARE(frames[0].pcm, pcm(1, 0, 'a'));
        QCOMPARE(frames[1].pcm, pcm(0, 100, 'a') + QByteArray(frameBytes - 100, '\0'));
        QCOMPARE(frames[2].pcm, pcm(1, 0, 'b'));
        QCOMPARE(frames[3].pcm, pcm(1, 0, 'b'));
        QCOMPARE(frames[4].pcm, QByteArray(frameBytes, '\0'));

        // Frame n was sent at n × 20 ms; clip 1 ends 50 samples (1.04 ms)
        // into its second frame.
        const QList<Told> expected{{1, Progress::Kind::started, 60ms},     {1, Progress::Kind::voiced, 60ms},
                                   {1, Progress::Kind::finished, 81041us}, {2, Progress::Kind::started, 100ms},
                                   {2, Progress::Kind::voiced, 100ms},     {2, Progress::Kind::finished, 140ms}};
        QCOMPARE(m_told.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(m_told[i].clip, expected[i].clip);
            QCOMPARE(m_told[i].kind, expected[i].kind);
            QVERIFY2(std::chrono::abs(m_told[i].at - expected[i].at) < 10us,
                     qPrintable(QStringLiteral("%1: %2 us").arg(i).arg(m_told[i].at.count())));
        }
    }

    // A clip that begins silent is voiced where its sound begins; an empty
    // one still starts and ends.
    void voicedWhereSoundBegins()
    {
        ScriptedMicrophone microphone;
        listen(microphone);
        int sent = 0;
        microphone.play(pcm(2, 0, '\0') + pcm(1, 0, 'x'));
        microphone.play(QByteArray());
        send(microphone, 5, sent);
        QCOMPARE(m_told.size(), 5);
        QCOMPARE(m_told[1].kind, Progress::Kind::voiced);
        QCOMPARE(m_told[1].at, std::chrono::microseconds(2 * frameTime));
        QCOMPARE(m_told[3].clip, 2);
        QCOMPARE(m_told[3].kind, Progress::Kind::started);
        QCOMPARE(m_told[4].kind, Progress::Kind::finished);
    }

    // Once the listener is taken away nothing more is told.
    void listenerRemoved()
    {
        ScriptedMicrophone microphone;
        listen(microphone);
        microphone.setListener({});
        microphone.play(pcm(1, 0, 'a'));
        int sent = 0;
        send(microphone, 2, sent);
        QVERIFY(m_told.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ScriptedMicrophoneTest)
#include "tst_scripted_microphone.moc"
