// Reading scenario files: every key into its record, JSON as well as YAML,
// each fault refused at its line and column, and folders of scenarios.

#include "scenario/CallerAudio.h"
#include "scenario/ScenarioFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra::Scenario;

namespace {

// Creates the file or replaces what it held, which lets the rows of refusesFaults() reuse one
// path. A failed QVERIFY2 returns from this helper only: the test is marked as failed, but the
// caller goes on to its next line.
void writeFile(const QString &path, const QByteArray &content)
{
    // Closed by its destructor on return, which also flushes the content, so a caller can read the
    // file right away.
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// What a refusal said, for a test's message; QVERIFY2 builds its message
// whether or not the check fails.
template <typename T>
QByteArray whyNot(const Kelvra::Result<T, FileError> &read)
{
    // error() is asked only of a failed result. That lets callers pass this as a message on every
    // check, including the ones that succeed.
    return read.ok() ? QByteArray() : read.error().text().toUtf8();
}

// Every key of the format, each away from its default.
const QByteArray everyKey = R"(quillet_scenario: 1
name: Books a table
agent_name: Front desk
repeat: 3
timeout_s: 45
turns:
  - say: I want to book a table
    voice: en-gb
    rate: 150
    pause_ms: 0
    expect:
      reply_contains: [table, "for how many"]
      reply_not_contains: sorry
      reply_matches: '\d+ (people|guests)'
      heard_contains: [book, table]
      latency_ms_max: 3000
  - audio: clips/four.wav
    barge_in_ms: 200
    expect:
      agent_stops_within_ms: 800
  - silence_ms: 1500
expect:
  ended_by: agent
  duration_s_max: 60.5
  latency_p50_ms_max: 1200
  latency_p90_ms_max: 2500
  transcript_not_contains: [error, "I am a language model"]
)";

} // namespace

// The tests write scenarios into one temporary folder and hand them to ScenarioFile::read(), or
// give the text straight to ScenarioFile::parse() with a path to go by. Successful reads are
// compared field by field; refusals by message, line and column. The folder outlives a single
// test, so files written earlier are still there later, and tests keep to their own file names.
class TestScenarioFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function, and again before every row of a data-driven
    // one. Repeating it does no harm: mkpath() succeeds on a folder that exists, and the clip is
    // written over.
    void init()
    {
        // QTemporaryDir reports a folder it could not create only through isValid(), so this comes
        // before any path is built from it.
        QVERIFY(m_folder.isValid());
        QVERIFY(QDir(m_folder.path()).mkpath(u"clips"_qs));
        // Four bytes are no playable WAV, yet scenarios naming this clip are accepted. Reading a
        // scenario therefore asks for a file at that path and does not decode it.
        writeFile(m_folder.filePath(u"clips/four.wav"_qs), "RIFF");
    }

    void readsEveryKey()
    {
        // The scenario sits beside the clips folder, because its audio path is relative and is
        // looked up from the scenario's own folder.
        const QString path = m_folder.filePath(u"booking.yaml"_qs);
        writeFile(path, everyKey);
        const auto read = ScenarioFile::read(path);
        // Leaves the test on a refusal, before the result is dereferenced below.
        QVERIFY2(read.ok(), whyNot(read).constData());
        const Scenario &scenario = *read;

        QCOMPARE(scenario.filePath, QFileInfo(path).absoluteFilePath());
        QCOMPARE(scenario.name, u"Books a table"_qs);
        QCOMPARE(scenario.agentName, u"Front desk"_qs);
        // The scenario names its agent by agent_name, so the id stays empty. The two are
        // alternatives, and refusesFaults() has rows for both and for neither.
        QVERIFY(scenario.agentId.isEmpty());
        QCOMPARE(scenario.repeat, 3);
        QCOMPARE(scenario.timeoutS, 45);
        QCOMPARE(scenario.turns.size(), 3);

        const Turn &first = scenario.turns[0];
        // Checked before std::get, which would throw on another kind of step and end the test with
        // an exception instead of a plain failure.
        QVERIFY(std::holds_alternative<SayStep>(first.step));
        const auto &say = std::get<SayStep>(first.step);
        QCOMPARE(say.text, u"I want to book a table"_qs);
        QCOMPARE(say.voice, u"en-gb"_qs);
        QCOMPARE(say.rate, 150);
        // A written 0 must survive as 0 and not turn into the default of 300 that defaults()
        // checks.
        QCOMPARE(first.pauseMs, 0);
        QCOMPARE(first.bargeInMs, std::nullopt);
        // The line of the turn's first key, counted from 1. Six lines come before it, from
        // quillet_scenario to turns.
        QCOMPARE(first.line, 7);
        QCOMPARE(first.expect.replyContains, QStringList({u"table"_qs, u"for how many"_qs}));
        // Written as a bare phrase in the file and not as a list, so a single phrase must become a
        // list of one.
        QCOMPARE(first.expect.replyNotContains, QStringList{u"sorry"_qs});
        // Single quotes in YAML keep a backslash as it is, so the pattern arrives with \d intact.
        // The backslash is doubled here only for the C++ literal; the scenario above is a raw
        // string.
        QCOMPARE(first.expect.replyMatches, u"\\d+ (people|guests)"_qs);
        QCOMPARE(first.expect.heardContains, QStringList({u"book"_qs, u"table"_qs}));
        QCOMPARE(first.expect.latencyMsMax, 3000);
        QCOMPARE(first.expect.agentStopsWithinMs, std::nullopt);

        const Turn &second = scenario.turns[1];
        QVERIFY(std::holds_alternative<AudioStep>(second.step));
        // The relative path from the file comes back joined to the scenario's folder.
        QCOMPARE(std::get<AudioStep>(second.step).path, m_folder.filePath(u"clips/four.wav"_qs));
        QCOMPARE(second.bargeInMs, 200);
        QCOMPARE(second.expect.agentStopsWithinMs, 800);
        QCOMPARE(second.line, 17);

        const Turn &third = scenario.turns[2];
        QVERIFY(std::holds_alternative<SilenceStep>(third.step));
        QCOMPARE(std::get<SilenceStep>(third.step).durationMs, 1500);
        // A turn without an expect block gets an expectation that asks for nothing.
        QVERIFY(third.expect.isEmpty());

        QCOMPARE(scenario.expect.endedBy, EndedBy::Agent);
        QCOMPARE(scenario.expect.durationSMax, 60.5);
        QCOMPARE(scenario.expect.latencyP50MsMax, 1200);
        QCOMPARE(scenario.expect.latencyP90MsMax, 2500);
        QCOMPARE(scenario.expect.transcriptNotContains, QStringList({u"error"_qs, u"I am a language model"_qs}));
    }

    // The smallest scenario used here that is accepted: a version, a name, an agent and one turn.
    // Its path is never written to disk, so parse() must work from the bytes alone.
    void defaults()
    {
        const auto read = ScenarioFile::parse("quillet_scenario: 1\nname: n\nagent: agent_1\nturns:\n  - say: Hi\n",
                                              m_folder.filePath(u"x.yaml"_qs));
        QVERIFY2(read.ok(), whyNot(read).constData());
        QCOMPARE(read->agentId, u"agent_1"_qs);
        QCOMPARE(read->repeat, 1);
        QCOMPARE(read->timeoutS, 120);
        QCOMPARE(read->turns[0].pauseMs, 300);
        const auto &say = std::get<SayStep>(read->turns[0].step);
        QVERIFY(say.voice.isEmpty());
        // Rate and ended_by stay unset instead of taking a value, so later code can tell “not
        // given” from a number or a choice.
        QCOMPARE(say.rate, std::nullopt);
        QCOMPARE(read->expect.endedBy, std::nullopt);
    }

    void readsJson()
    {
        const QString path = m_folder.filePath(u"greeting.json"_qs);
        writeFile(path, R"({
  "quillet_scenario": 1,
  "name": "Greets",
  "agent": "agent_7",
  "repeat": 2,
  "turns": [
    {"say": "Hello", "expect": {"reply_contains": ["help"], "latency_ms_max": 2500}},
    {"audio": "clips/four.wav", "pause_ms": 100}
  ],
  "expect": {"ended_by": "caller", "duration_s_max": 30}
})");
        // The same call as for YAML, and the results land in the same records.
        const auto read = ScenarioFile::read(path);
        QVERIFY2(read.ok(), whyNot(read).constData());
        QCOMPARE(read->agentId, u"agent_7"_qs);
        QCOMPARE(read->repeat, 2);
        QCOMPARE(read->turns.size(), 2);
        QCOMPARE(read->turns[0].expect.replyContains, QStringList{u"help"_qs});
        QCOMPARE(read->turns[0].expect.latencyMsMax, 2500);
        QCOMPARE(read->turns[1].pauseMs, 100);
        QCOMPARE(read->expect.endedBy, EndedBy::Caller);
        // Written as the whole number 30, which must be taken for a bound that may also have a
        // fraction, such as 60.5 in readsEveryKey().
        QCOMPARE(read->expect.durationSMax, 30.0);

        // JSON's strings are quoted, and a quoted number is a text.
        const auto quotedNumber = ScenarioFile::parse(
            R"({"quillet_scenario": 1, "name": "n", "agent": "a", "repeat": "2", "turns": [{"say": "Hi"}]})", path);
        QVERIFY(!quotedNumber.ok());
        QCOMPARE(quotedNumber.error().line, 1);
        // Column 62 is the opening quote of “2”. The fault is laid at the value, not at the key,
        // which starts in column 52.
        QCOMPARE(quotedNumber.error().column, 62);
    }

    void refusesFaults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("said");

        // Each body follows "quillet_scenario: 1\nname: n\n" unless it starts
        // with "!"; lines count from the file's first.
        const QByteArray turn = "agent: a\nturns:\n  - say: Hi\n";
        QTest::newRow("no version") << QByteArray("!name: n\nagent: a\nturns:\n  - say: Hi\n") << 1 << 1
                                    << u"no quillet_scenario"_qs;
        QTest::newRow("a later version") << QByteArray("!quillet_scenario: 2\nname: n\n" + turn) << 1 << 19
                                         << u"version 2 is not known"_qs;
        QTest::newRow("version as text") << QByteArray("!quillet_scenario: one\n" + turn) << 1 << 19
                                         << u"expected the format's version, 1, found “one”"_qs;
        QTest::newRow("unknown key") << QByteArray("agent: a\nrepeats: 2\nturns:\n  - say: Hi\n") << 4 << 1
                                     << u"unknown key “repeats” in the scenario"_qs;
        QTest::newRow("misspelt expectation") << QByteArray(turn + "    expect:\n      reply_contain: [table]\n") << 7
                                              << 7 << u"unknown key “reply_contain” in a turn's expect"_qs;
        QTest::newRow("unknown turn key")
            << QByteArray(turn + "    speed: 3\n") << 6 << 5 << u"unknown key “speed” in a turn"_qs;
        // The second of the two keys is the fault, so the line is 4 and not 3.
        QTest::newRow("key given twice") << QByteArray("agent: a\nagent: b\nturns:\n  - say: Hi\n") << 4 << 1
                                         << u"given twice"_qs;
        QTest::newRow("no name") << QByteArray("!quillet_scenario: 1\n" + turn) << 1 << 1 << u"no name"_qs;
        QTest::newRow("name a list") << QByteArray("!quillet_scenario: 1\nname: [a]\n" + turn) << 2 << 7
                                     << u"name: expected a text, found a list"_qs;
        QTest::newRow("empty name") << QByteArray("!quillet_scenario: 1\nname: ''\n" + turn) << 2 << 7
                                    << u"found an empty one"_qs;
        QTest::newRow("no agent") << QByteArray("turns:\n  - say: Hi\n") << 1 << 1 << u"has no agent"_qs;
        QTest::newRow("both agents") << QByteArray("agent: a\nagent_name: b\nturns:\n  - say: Hi\n") << 4 << 1
                                     << u"not both"_qs;
        QTest::newRow("repeat zero") << QByteArray("agent: a\nrepeat: 0\nturns:\n  - say: Hi\n") << 4 << 9
                                     << u"repeat: expected a whole number from 1 to 10000, found “0”"_qs;
        QTest::newRow("repeat a fraction")
            << QByteArray("agent: a\nrepeat: 1.5\nturns:\n  - say: Hi\n") << 4 << 9 << u"found “1.5”"_qs;
        QTest::newRow("negative timeout") << QByteArray("agent: a\ntimeout_s: -5\nturns:\n  - say: Hi\n") << 4 << 12
                                          << u"timeout_s: expected a whole number from 1"_qs;
        QTest::newRow("no turns") << QByteArray("agent: a\n") << 1 << 1 << u"has no turns"_qs;
        QTest::newRow("turns empty") << QByteArray("agent: a\nturns: []\n") << 4 << 8
                                     << u"turns: expected a list of the caller's turns, found an empty list"_qs;
        QTest::newRow("turn a text") << QByteArray("agent: a\nturns:\n  - Hi\n") << 5 << 5
                                     << u"expected a turn (keys and values)"_qs;
        QTest::newRow("turn does nothing")
            << QByteArray("agent: a\nturns:\n  - pause_ms: 5\n") << 5 << 5 << u"nothing for the caller to do"_qs;
        QTest::newRow("say and silence") << QByteArray("agent: a\nturns:\n  - say: Hi\n    silence_ms: 5\n") << 6 << 5
                                         << u"not both say and silence_ms"_qs;
        QTest::newRow("voice on silence") << QByteArray("agent: a\nturns:\n  - silence_ms: 5\n    voice: en\n") << 6
                                          << 5 << u"voice applies to a say turn only"_qs;
        QTest::newRow("rate too fast") << QByteArray(turn + "    rate: 9000\n") << 6 << 11
                                       << u"rate: expected a whole number from 80 to 450"_qs;
        QTest::newRow("zero silence") << QByteArray("agent: a\nturns:\n  - silence_ms: 0\n") << 5 << 17
                                      << u"silence_ms: expected a whole number from 1"_qs;
        // Zero is a valid pause, as readsEveryKey() shows, so the lowest number differs from that
        // of silence_ms, which must be at least 1.
        QTest::newRow("negative pause") << QByteArray(turn + "    pause_ms: -1\n") << 6 << 15
                                        << u"pause_ms: expected a whole number from 0"_qs;
        QTest::newRow("barge-in with pause")
            << QByteArray(turn + "    pause_ms: 10\n    barge_in_ms: 10\n") << 7 << 5 << u"not both"_qs;
        // A time to stop is measured from an interruption, so the expectation makes sense only on
        // a turn with barge_in_ms.
        QTest::newRow("stops without barge-in") << QByteArray(turn + "    expect:\n      agent_stops_within_ms: 500\n")
                                                << 7 << 7 << u"expected barge_in_ms on this turn"_qs;
        // Two positions are involved. Column 22 is where the quoted pattern starts in the file,
        // while character 11 counts within the pattern: it is ten characters long, so the
        // parenthesis is missed just past its end. The last words come from the regular expression
        // library, and a change in its wording would fail this row.
        QTest::newRow("bad regular expression")
            << QByteArray(turn + "    expect:\n      reply_matches: 'table (for'\n") << 7 << 22
            << u"at character 11 of “table (for”: missing closing parenthesis"_qs;
        QTest::newRow("reply_contains a mapping")
            << QByteArray(turn + "    expect:\n      reply_contains: {a: 1}\n") << 7 << 23
            << u"expected a phrase or a list of phrases, found keys and values"_qs;
        // The position is that of the empty item in column 28, not of the list, which opens in
        // column 23.
        QTest::newRow("empty phrase") << QByteArray(turn + "    expect:\n      heard_contains: [hi, '']\n") << 7 << 28
                                      << u"heard_contains: expected a text, found an empty one"_qs;
        QTest::newRow("zero latency bound") << QByteArray(turn + "    expect:\n      latency_ms_max: 0\n") << 7 << 23
                                            << u"latency_ms_max: expected a whole number from 1"_qs;
        QTest::newRow("missing audio file") << QByteArray("agent: a\nturns:\n  - audio: clips/none.wav\n") << 5 << 12
                                            << u"audio: no file “clips/none.wav”"_qs;
        // init() makes clips as a folder, so the path exists and must still be refused.
        QTest::newRow("audio a folder") << QByteArray("agent: a\nturns:\n  - audio: clips\n") << 5 << 12
                                        << u"is not a file"_qs;
        QTest::newRow("ended_by someone else") << QByteArray(turn + "expect:\n  ended_by: nobody\n") << 7 << 13
                                               << u"ended_by: expected agent or caller, found “nobody”"_qs;
        QTest::newRow("unknown scenario expectation")
            << QByteArray(turn + "expect:\n  latency_p99_ms_max: 5\n") << 7 << 3
            << u"unknown key “latency_p99_ms_max” in the scenario's expect"_qs;
        QTest::newRow("duration not positive") << QByteArray(turn + "expect:\n  duration_s_max: -1\n") << 7 << 19
                                               << u"duration_s_max: expected a number above 0"_qs;
        QTest::newRow("not YAML") << QByteArray("agent: a\nturns: [\n") << 5 << 1 << u"not valid YAML"_qs;
        // JSON goes through the same parser, hence the mention of YAML in the message.
        QTest::newRow("JSON missing a brace")
            << QByteArray("!{\"quillet_scenario\": 1,\n \"name\": \"n\"\n") << 3 << 1 << u"not valid YAML"_qs;
        QTest::newRow("two documents") << QByteArray(turn + "---\nname: m\n") << 7 << 1 << u"a second document"_qs;
        // The byte 0xE9 is an “é” in Latin-1, but in UTF-8 it would have to be followed by two
        // more bytes of a sequence. For this fault the line is exact and the column is always
        // given as 1 here, although the byte stands further along.
        QTest::newRow("not UTF-8") << QByteArray("agent: a\nturns:\n  - say: caf\xe9\n") << 5 << 1
                                   << u"expected UTF-8 text"_qs;
        // One character over the limit, so the row fails if the bound moves or becomes exclusive
        // by mistake.
        QTest::newRow("sentence too long")
            << QByteArray("agent: a\nturns:\n  - say: " + QByteArray(ScenarioFile::maxTextLength + 1, 'a') + '\n') << 5
            << 10 << u"at most 2000 characters"_qs;
        {
            // Aliases repeat a text a million times over without making the
            // file longer. An alias is the node it names, so the fault is
            // said where that node is written.
            QByteArray aliases =
                "agent: a\nturns:\n  - {say: Hi, expect: {reply_contains: &many [&long " + QByteArray(2000, 'a');
            // With the anchored text this makes 1000 phrases of 2000 characters, 2,000,000 in all,
            // from about 9 KB of file. The limit on file size can't catch that, so the texts
            // themselves have to be added up.
            for (int i = 0; i < 999; ++i)
                aliases += ", *long";
            aliases += "]}}\n";
            for (int i = 0; i < 3; ++i)
                aliases += "  - {say: Hi, expect: {reply_contains: *many}}\n";
            QTest::newRow("aliases repeating texts") << aliases << 5 << 47 << u"texts add up to more than"_qs;
        }
        // Line and column 0 mean that the fault has no place in the file. The lone “!” is taken
        // off, which leaves no bytes at all.
        QTest::newRow("empty file") << QByteArray("!") << 0 << 0 << u"the file is empty"_qs;
        QTest::newRow("only a comment") << QByteArray("!# nothing\n") << 0 << 0 << u"the file is empty"_qs;
        // A written null is content, unlike a comment, so this fault does have a position.
        QTest::newRow("only null") << QByteArray("!~\n") << 1 << 1 << u"holds no scenario"_qs;
    }

    void refusesFaults()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, said);

        // The mark is cut off and the rest used as the whole file. Other bodies get the version
        // and the name in front, so that they fail for the fault they are about and not for a
        // missing key.
        const QByteArray text = body.startsWith('!') ? body.mid(1) : "quillet_scenario: 1\nname: n\n" + body;
        const QString path = m_folder.filePath(u"bad.yaml"_qs);
        writeFile(path, text);
        const auto read = ScenarioFile::read(path);
        QVERIFY(!read.ok());
        const FileError &error = read.error();
        // Compared before the position, so that a row refused for the wrong reason shows the full
        // message instead of two differing numbers.
        QVERIFY2(error.message.contains(said), qPrintable(error.text()));
        QCOMPARE(error.path, path);
        QCOMPARE(error.line, line);
        QCOMPARE(error.column, column);
        // The printed form is path:line:column: message, for example “bad.yaml:4:9: …” after the
        // folder. A fault without a position leaves both numbers out instead of printing zeros.
        QCOMPARE(error.text(),
                 line ? u"%1:%2:%3: %4"_qs.arg(path).arg(line).arg(column).arg(error.message)
                      : u"%1: %2"_qs.arg(path, error.message));
    }

    void checksVoicesWhenAsked()
    {
        const QByteArray text = "quillet_scenario: 1\nname: n\nagent: a\nturns:\n  - say: Hi\n    voice: vulcan\n";
        const QString path = m_folder.filePath(u"v.yaml"_qs);
        // Without a voice check any voice name is accepted, so a scenario can be read without
        // knowing which voices are installed.
        QVERIFY(ScenarioFile::parse(text, path).ok());
        const auto refused = ScenarioFile::parse(text, path, [](const QString &voice) { return voice == u"en"_qs; });
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().line, 6);
        QCOMPARE(refused.error().column, 12);
        QVERIFY2(refused.error().message.contains(u"“vulcan” is not an installed voice"_qs),
                 qPrintable(refused.error().message));
    }

    void refusesLargeAndMissingFiles()
    {
        const QString large = m_folder.filePath(u"large.yaml"_qs);
        // Three bytes over the limit: the two in front, the line break and maxBytes letters
        // between them. It is all one comment, so without the size check the refusal would speak
        // of an empty file instead.
        writeFile(large, "# " + QByteArray(ScenarioFile::maxBytes, 'x') + '\n');
        const auto tooLarge = ScenarioFile::read(large);
        QVERIFY(!tooLarge.ok());
        QCOMPARE(tooLarge.error().line, 0);
        QVERIFY2(tooLarge.error().message.contains(u"larger than 1024 KiB"_qs), qPrintable(tooLarge.error().text()));

        // A missing file has no line to point at, so the text is the path and the message alone.
        const auto missing = ScenarioFile::read(m_folder.filePath(u"none.yaml"_qs));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().text(), m_folder.filePath(u"none.yaml"_qs) + u": no such file"_qs);
    }

    void listsFolders()
    {
        const QDir folder(m_folder.path());
        QVERIFY(folder.mkpath(u"suite/nested"_qs));
        // The files are empty and no valid scenarios, which shows that listing goes by names and
        // leaves reading to a later step. The text file, the hidden file and the one in the nested
        // folder must not be listed.
        for (const char *name : {"suite/b.yml", "suite/a.yaml", "suite/C.json", "suite/notes.txt", "suite/.hidden.yaml",
                                 "suite/nested/d.yaml", "single.txt"})
            writeFile(folder.filePath(QString::fromLatin1(name)), "");

        const QString suite = folder.filePath(u"suite"_qs);
        const QString single = folder.filePath(u"single.txt"_qs);
        const auto paths = ScenarioFile::scenarioPaths({single, suite});
        QVERIFY2(paths.ok(), whyNot(paths).constData());
        // Arguments keep their order, and a file named outright is taken whatever its suffix.
        // Within a folder the names are sorted by character code, so the capital in C.json comes
        // before a.yaml.
        QCOMPARE(*paths, QStringList({single, suite + u"/C.json"_qs, suite + u"/a.yaml"_qs, suite + u"/b.yml"_qs}));

        // Leads back up to clips, which holds only the audio file. A folder without scenarios is
        // an error and not an empty list, so a mistyped path can't pass as a run with nothing to
        // do.
        const auto empty = ScenarioFile::scenarioPaths({folder.filePath(u"suite/nested/../../clips"_qs)});
        QVERIFY(!empty.ok());
        QVERIFY2(empty.error().message.contains(u"no scenario files"_qs), qPrintable(empty.error().text()));
        const auto missing = ScenarioFile::scenarioPaths({folder.filePath(u"gone"_qs)});
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().message, u"no such file or folder"_qs);
    }

    // The examples the format's page points to are files this reader takes.
    void readsTheExamples()
    {
        const auto paths = ScenarioFile::scenarioPaths({QStringLiteral(QUILLET_SOURCE_DIR "/examples/scenarios")});
        QVERIFY2(paths.ok(), whyNot(paths).constData());
        // Guards the loop below, which would pass without checking anything if the list were short
        // or empty.
        QVERIFY(paths->size() >= 5);
        // The speech cache is placed in the temporary folder, so the test uses no cache of the
        // user's.
        const CallerAudio audio{SpeechCache(m_folder.filePath(u"speech"_qs))};
        for (const QString &path : *paths) {
            // Reads with a voice check, unlike the other tests that read files, so an example
            // naming a voice that is not installed is refused too.
            const auto read = ScenarioFile::read(path, audio.voiceCheck());
            QVERIFY2(read.ok(), whyNot(read).constData());
        }
    }

private:
    // Created with the test object and deleted with everything in it when the object goes.
    QTemporaryDir m_folder;
};

// A core application is enough here, since the tests work on files and text and need no display.
QTEST_GUILESS_MAIN(TestScenarioFile)
#include "tst_scenario_file.moc"
