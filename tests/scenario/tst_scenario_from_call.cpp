// A scenario written from a past call, read back by ScenarioFile and by
// yaml-cpp: hostile transcript text stays one string of its own, the turns
// and suggestions land where they belong, what the reader would refuse is
// cut or left out, and the caller's clips are cut from the right
// channel and never written over another file.

#include "rest/CallRecords.h"
#include "scenario/CallerClips.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioFromCall.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <yaml-cpp/yaml.h>

using namespace Kelvra;
using namespace Kelvra::Scenario;

namespace {

// YAML::Load throws on malformed text, so quoting that breaks the syntax stops the test here
// instead of giving a misleading value later. It reads the first document of the text and no
// further one.
YAML::Node parsed(const QString &text)
{
    return YAML::Load(text.toStdString());
}

// The value passes through std::string, which carries its length, so a NUL inside the text
// survives the trip back to QString. A missing key makes as() throw instead of giving an empty
// string that might pass for a real one.
QString stringOf(const YAML::Node &node)
{
    return QString::fromStdString(node.as<std::string>());
}

// Builds greeting, caller, agent, caller. So `said` opens the first turn and `reply` answers it,
// while "And goodbye." is a turn without any reply and must get no suggestion. The greeting and
// the agent id carry line breaks and YAML syntax of their own, so each test built on this call
// also checks that neither adds a turn or a key.
CallDetails callSaying(const QString &said, const QString &reply)
{
    CallDetails call;
    call.callId = QStringLiteral("call_7");
    call.agentId = QStringLiteral("agent_\"x\"\n: y");
    call.callType = QStringLiteral("web_call");
    call.callStatus = QStringLiteral("ended");
    call.transcriptObject = QList<TranscriptSegment>{{std::nullopt, "Welcome.\n- say: injected", "agent"},
                                                     {std::nullopt, said, "user"},
                                                     {std::nullopt, reply, "agent"},
                                                     {std::nullopt, "And goodbye.", "user"}};
    return call;
}

// A stereo 16-bit recording at 1 kHz: the caller's channel counts the
// frames up from 1, the agent's down from -1.
QByteArray stereoWav(int frames)
{
    // Frame f holds f + 1 on the caller's side and -(f + 1) on the agent's, so one sample tells
    // both its frame and its channel. The samples are 16 bits wide, which keeps the scheme valid
    // up to 32767 frames.
    QByteArray samples;
    for (int frame = 0; frame < frames; ++frame) {
        char bytes[4];
        qToLittleEndian<qint16>(qint16(frame + 1), bytes);
        qToLittleEndian<qint16>(qint16(-frame - 1), bytes + 2);
        samples.append(bytes, 4);
    }
    QByteArray wav("RIFF");
    const auto put32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    const auto put16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk with its
    // header and 8 of the data header, 36 in all, plus the samples.
    put32(quint32(36 + samples.size()));
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    // 1000 frames a second at 4 bytes each (two channels of two bytes) give the 4000 bytes a
    // second and the block size of 4 written next. These must change together. At this rate one
    // frame lasts one millisecond, so seconds turn into frame numbers by moving the point.
    put32(1000);
    put32(4000);
    put16(4);
    put16(16);
    wav += "data";
    put32(quint32(samples.size()));
    return wav + samples;
}

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the rows for the slot of the same name without the suffix, which then runs once for each
// row.
class ScenarioFromCallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostileTextReadsBackAsItself_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "I want to book a table";
        // A raw string: the \n in it is a backslash and a letter, and must come back as those two
        // characters, not as a line break.
        QTest::newRow("quotes and backslashes") << R"(say "hi" \n \\ \" ')";
        QTest::newRow("a line break that would start a key") << "fine\nexpect: {reply_contains: [x]}";
        QTest::newRow("a comment and flow characters") << "# not a comment, [a], {b: c}, & * ! | > % @ `";
        // At the start of a line, "..." ends a YAML document and "---" starts another, so unquoted
        // text like this would cut off the keys that follow it.
        QTest::newRow("a document end and a new document") << "x\n...\n---\nquillet_scenario: 2";
        QTest::newRow("control characters") << QString::fromUtf8("\x01\x07\x08\t\x0b\x0c\r\x1b[31m\x7f end");
        // The NUL is added as a QChar because a plain C string literal would end at it and leave
        // the row empty.
        QTest::newRow("a NUL") << QString(QChar(0)) + "after";
        QTest::newRow("C1 controls and NEL") << QString::fromUtf8("\u0085\u009b\u0080");
        QTest::newRow("line and paragraph separators") << QString::fromUtf8("a\u2028b\u2029c");
        QTest::newRow("bidirectional controls") << QString::fromUtf8("\u202eevil\u202c \u2066x\u2069");
        QTest::newRow("byte order mark and non-characters") << QString::fromUtf8("\ufeffa\uffff\ufffe");
        QTest::newRow("letters beyond the basic plane") << QString::fromUtf8("😀 𝄞 é ß 漢字");
        // A plain YAML scalar loses the spaces around it, so only a quoted one brings these back.
        QTest::newRow("leading and trailing spaces") << "  spaced  ";
        QTest::newRow("empty") << "";
        QTest::newRow("words YAML reads as other types") << "yes";
    }

    void hostileTextReadsBackAsItself()
    {
        QFETCH(QString, text);
        // Quoting has to keep the text on one line and write the control characters checked below,
        // tab included, as escapes. Only then can the same result also stand behind a "#", where a
        // raw line break would end the comment and turn the rest into keys.
        const QString quoted = yamlQuoted(text);
        QVERIFY(!quoted.contains(u'\n') && !quoted.contains(u'\r'));
        for (const QChar c : quoted)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f && !(c.unicode() >= 0x80 && c.unicode() <= 0x9f)
                         && !(c.unicode() >= 0x202a && c.unicode() <= 0x202e),
                     qPrintable(quoted));
        // As a value, and inside a comment, the text changes nothing around it.
        const YAML::Node document = parsed("key: " + quoted + "\n# note: " + quoted + "\nnext: 1\n");
        // Two keys, "key" and "next", are all there may be. Text that broke out of the value or
        // the comment would add a key, spoil the next one or fail to parse.
        QCOMPARE(document.size(), std::size_t(2));
        QCOMPARE(stringOf(document["key"]), text);
        QCOMPARE(document["next"].as<int>(), 1);
    }

    void aLoneSurrogateBecomesTheReplacementCharacter()
    {
        // 0xd800 is the first half of a surrogate pair and "x" cannot complete it. UTF-8 has no
        // form for a half pair, so the exact text cannot survive and U+FFFD is expected in its
        // place, with the "x" kept.
        const QString lone = QString(QChar(0xd800)) + "x";
        QCOMPARE(stringOf(parsed("key: " + yamlQuoted(lone))["key"]), QString::fromUtf8("\ufffdx"));
    }

    void theScenarioHasTheCallsTurns()
    {
        const QString hostile = "Book it\n  - say: extra turn\n# expect: {}";
        // The second line of the reply is indented like a key beside reply_contains. If the
        // suggestion were written with a raw line break, this line would become an expectation of
        // its own.
        const CallDetails call = callSaying(hostile, "Sure.\n    reply_not_contains: [x]");
        const QString text = scenarioFromCall(call);
        const YAML::Node scenario = parsed(text);
        QCOMPARE(scenario["quillet_scenario"].as<int>(), 1);
        QCOMPARE(stringOf(scenario["agent"]), call.agentId);
        QCOMPARE(stringOf(scenario["name"]), "From call call_7");
        const YAML::Node turns = scenario["turns"];
        // Four utterances give two turns, one for each caller utterance. The greeting's "- say:
        // injected" and the "- say: extra turn" inside the caller's text must not raise the count.
        QCOMPARE(turns.size(), std::size_t(2));
        QCOMPARE(stringOf(turns[0]["say"]), hostile);
        QCOMPARE(turns[0].size(), std::size_t(1)); // the suggestion is a comment
        QCOMPARE(stringOf(turns[1]["say"]), "And goodbye.");
        // Uncommented, the suggestion is the reply as one phrase.
        QString uncommented = text;
        // Removing "# " from both lines leaves expect at four spaces and reply_contains at six,
        // the nesting a reader needs. The match depends on the writer's exact layout: if that
        // changes, nothing is replaced, expect is missing and the lookups below fail.
        uncommented.replace("    # expect:\n    #   reply_contains:", "    expect:\n      reply_contains:");
        const YAML::Node edited = parsed(uncommented);
        QCOMPARE(stringOf(edited["turns"][0]["expect"]["reply_contains"][0]), "Sure.\n    reply_not_contains: [x]");
        QVERIFY(!edited["turns"][0]["expect"]["reply_not_contains"]);

        // A turn with a clip plays it instead.
        const YAML::Node withClip = parsed(scenarioFromCall(call, {{1, "clips/call_7-turn-01.wav"}}));
        QCOMPARE(stringOf(withClip["turns"][0]["audio"]), "clips/call_7-turn-01.wav");
        QVERIFY(!withClip["turns"][0]["say"]);

        // An id that would end the heading's comment stays in it.
        CallDetails hostileId = call;
        // Three kinds of line break, U+2028, a newline and U+0085, where two of them stand right
        // before something that looks like a key. The id appears in the heading comment and in the
        // name, so the heading must keep it on one line while the name gives it back unchanged.
        hostileId.callId = QString::fromUtf8("c\u2028quillet_scenario: 2\n\u0085name: x");
        const YAML::Node renamed = parsed(scenarioFromCall(hostileId));
        QCOMPARE(renamed["quillet_scenario"].as<int>(), 1);
        QCOMPARE(stringOf(renamed["name"]), "From call " + hostileId.callId);
    }

    // The reader takes what the writer wrote: with the suggestions
    // uncommented, with clips, with texts and turns past its bounds.
    void theReaderTakesTheWrittenScenario()
    {
        const QTemporaryDir dir;
        const QString hostile = QString::fromUtf8("Book it\n  - silence_ms: 5\n\x1b[2J \u202e\"q\" \\");
        CallDetails call = callSaying(hostile, "Sure, \"which\" day?\n# x");
        QString uncommented = scenarioFromCall(call);
        uncommented.replace("    # expect:\n    #   reply_contains:", "    expect:\n      reply_contains:");
        // The type is spelled out in full because both using directives are in force: a bare
        // Scenario could mean the namespace or the type inside it.
        Result<Kelvra::Scenario::Scenario, FileError> read =
            ScenarioFile::parse(uncommented.toUtf8(), dir.filePath("from-call.yaml"));
        // The message asks ok() again so that error() is read only from a result that failed.
        QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.error().text()));
        QCOMPARE(read->agentId, call.agentId);
        QCOMPARE(read->turns.size(), 2);
        // std::get throws if the step is of another kind, so this line also proves that the turn
        // was read as something to say and not as a clip.
        QCOMPARE(std::get<SayStep>(read->turns[0].step).text, hostile);
        QCOMPARE(read->turns[0].expect.replyContains, QStringList{"Sure, \"which\" day?\n# x"});
        QVERIFY(read->turns[1].expect.isEmpty());

        // Clips are found against the file's folder.
        QVERIFY(QDir(dir.path()).mkpath("clips"));
        QFile clip(dir.filePath("clips/c.wav"));
        QVERIFY(clip.open(QIODevice::WriteOnly));
        // With the lead-in and hold seen in clipsAreTheCallersChannel, 0.25 s and 0.4 s, this cut
        // runs from frame 250 to 1400 and so lies inside the 2000 frames of the recording.
        clip.write(callerClip(*readPcmWav(stereoWav(2000)), 0.5, 1.0));
        // Closing flushes the clip, so its bytes are on disk before the scenario that names it is
        // parsed.
        clip.close();
        read =
            ScenarioFile::parse(scenarioFromCall(call, {{1, "clips/c.wav"}}).toUtf8(), dir.filePath("from-call.yaml"));
        QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.error().text()));
        QCOMPARE(std::get<AudioStep>(read->turns[0].step).path, dir.filePath("clips/c.wav"));

        // A caller who talked on and on, in a call of many turns.
        QList<TranscriptSegment> segments;
        // Five characters repeated maxTextLength times give a saying five times as long as the
        // bound.
        const QString longSaying = QString("word ").repeated(ScenarioFile::maxTextLength);
        // Five exchanges more than the list bound. Each caller line gets its own "ok" from the
        // agent, so the lines stand as separate turns.
        for (qsizetype turn = 0; turn < ScenarioFile::maxListLength + 5; ++turn) {
            segments.append({std::nullopt, turn == 0 ? longSaying : QString("line %1").arg(turn), "user"});
            segments.append({std::nullopt, "ok", "agent"});
        }
        call.transcriptObject = segments;
        const QString written = scenarioFromCall(call);
        QVERIFY(written.contains("(cut to its first"));
        QVERIFY(written.contains("later turns are left out"));
        read = ScenarioFile::parse(written.toUtf8(), dir.filePath("from-call.yaml"));
        QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.error().text()));
        QCOMPARE(read->turns.size(), ScenarioFile::maxListLength);
        const QString said = std::get<SayStep>(read->turns[0].step).text;
        // The cut may fall short of the bound but has to be a true beginning of what was said,
        // with no mark added inside the text itself.
        QVERIFY(said.size() <= ScenarioFile::maxTextLength && longSaying.startsWith(said));
    }

    void clipsAreTheCallersChannel()
    {
        const Result<PcmRecording, QString> recording = readPcmWav(stereoWav(3000));
        QVERIFY(recording.ok());
        QCOMPARE(recording->frames(), 3000);
        // 1.0 to 1.5 s with lead-in and hold: frames 750 to 1900.
        const Result<PcmRecording, QString> clip = readPcmWav(callerClip(*recording, 1.0, 1.5));
        QVERIFY(clip.ok());
        QCOMPARE(clip->channels, 1);
        QCOMPARE(clip->sampleRate, 1000);
        // 1.0 s less 0.25 s of lead-in is frame 750, and 1.5 s plus 0.4 s of hold is frame 1900,
        // which leaves 1150 frames.
        QCOMPARE(clip->frames(), 1150);
        // Frame 750 holds 751 on the caller's channel and -751 on the agent's, so the sign shows
        // that the right channel was taken. The last frame, 1899, holds 1900, which makes the end
        // exclusive.
        QCOMPARE(qFromLittleEndian<qint16>(clip->samples.constData()), 751);
        QCOMPARE(qFromLittleEndian<qint16>(clip->samples.constData() + clip->samples.size() - 2), 1900);
        // Kept inside the recording.
        QCOMPARE(readPcmWav(callerClip(*recording, 2.9, 4.0))->frames(), 3000 - 2650);
        // Both ends lie before the recording, even with the hold added (-3.6 s). The result is a
        // readable WAV file with no frames, not an error.
        QCOMPARE(readPcmWav(callerClip(*recording, -5, -4))->frames(), 0);

        QVERIFY(!readPcmWav("RIFF....WAVEjunk").ok());
        QVERIFY(!readPcmWav("not a wav file at all").ok());
    }

    void clipNamesAreSafe_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("name");
        QTest::newRow("an id") << "call_ab-12" << "call_ab-12-turn-03.wav";
        // Dots and slashes are dropped, not replaced, so the parts of a path run together and the
        // name cannot leave its folder.
        QTest::newRow("a path") << "../../etc/passwd" << "etcpasswd-turn-03.wav";
        // When no character of the id is left, "call" stands in, so a name does not begin with the
        // dash of its suffix.
        QTest::newRow("nothing usable") << "/./" << "call-turn-03.wav";
        QTest::newRow("letters of other scripts") << QString::fromUtf8("é漢x") << "x-turn-03.wav";
        // The limit of 64 applies to the id alone. The suffix with the turn number comes after the
        // cut, so two turns of one call keep different names.
        QTest::newRow("too long") << QString(200, u'a') << QString(64, u'a') + "-turn-03.wav";
    }

    void clipNamesAreSafe()
    {
        QFETCH(QString, callId);
        QFETCH(QString, name);
        QCOMPARE(clipFileName(callId, 3), name);
    }

    void clipsNeverReplaceAnotherFile()
    {
        const QTemporaryDir dir;
        // Neither "clips" nor "new" exists yet, so the first write also has to create the whole
        // path.
        const QString folder = dir.filePath("clips/new");
        QCOMPARE(writeClip(folder, "c-turn-01.wav", "one")->name, "c-turn-01.wav");
        // The same bytes again: the file is kept, nothing new is made.
        QCOMPARE(writeClip(folder, "c-turn-01.wav", "one")->name, "c-turn-01.wav");
        // Other bytes take the next free name.
        QCOMPARE(writeClip(folder, "c-turn-01.wav", "two")->name, "c-turn-01-2.wav");
        QCOMPARE(writeClip(folder, "c-turn-01.wav", "three")->name, "c-turn-01-3.wav");
        // Candidates are tried in order until one is free or already holds the same bytes. "two"
        // passes over the first name, which holds "one", and settles on its own earlier file
        // instead of making a fourth.
        QCOMPARE(writeClip(folder, "c-turn-01.wav", "two")->name, "c-turn-01-2.wav");
        QFile first(QDir(folder).filePath("c-turn-01.wav"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), "one");
        // Five writes of three different contents leave three files.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }
};

QTEST_GUILESS_MAIN(ScenarioFromCallTest)
#include "tst_scenario_from_call.moc"
