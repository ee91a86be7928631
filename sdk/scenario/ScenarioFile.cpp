/*
 * Turns a scenario file into a Scenario, or into one FileError that says where the fault is.
 * `read` checks the file on disk and hands its bytes to `parse`, which checks size and encoding,
 * loads the YAML and lets a Reader walk the tree. The Reader wraps mappings in Mapping, which
 * catches unknown and repeated keys, and any refusal is thrown and caught again in `parse`, so the
 * first fault ends the reading. scenarioPaths stands apart and expands folders into the paths of
 * the files to read.
 */
#include "ScenarioFile.h"

#include "common/OutsideText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <vector>

namespace Kelvra::Scenario {

using namespace Qt::StringLiterals;

QString FileError::text() const
{
    if (line <= 0)
        return u"%1: %2"_s.arg(path, message);
    return u"%1:%2:%3: %4"_s.arg(path).arg(line).arg(column).arg(message);
}

// The reader checks a pattern with this and checkTurn matches with it, so a pattern accepted in
// the file behaves the same in a run. The Unicode option makes classes such as \w cover letters
// outside ASCII.
QRegularExpression replyExpression(const QString &pattern)
{
    return QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

namespace {

// yaml-cpp reports its faults by exception; the reader's own refusals take
// the same way out, so that both become one `FileError` where `parse`
// catches them and nothing leaves this file by exception.
struct Refusal {
    // yaml-cpp counts lines and columns from 0 and uses -1 for no place. `parse` adds 1, which
    // gives an editor's numbering and turns -1 into the 0 that FileError takes as “no place”.
    YAML::Mark mark;
    QString message;
};

// Since this never returns, the code after a failed test needs no else branch and may rely on the
// tested condition.
[[noreturn]] void refuse(const YAML::Mark &mark, QString message)
{
    throw Refusal{mark, std::move(message)};
}

[[noreturn]] void refuse(const YAML::Node &node, QString message)
{
    refuse(node.Mark(), std::move(message));
}

QString fromYaml(const std::string &text)
{
    return QString::fromStdString(text);
}

// A text from the file inside a message: escaped, and short.
QString quoted(const QString &text)
{
    return u"“"_s + printableText(text, 80) + u"”"_s;
}

// The second half of the “expected …, found …” messages. A key written without a value loads as
// null and is reported as “nothing”.
QString found(const YAML::Node &node)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar: return quoted(fromYaml(node.Scalar()));
    case YAML::NodeType::Sequence: return node.size() == 0 ? u"an empty list"_s : u"a list"_s;
    case YAML::NodeType::Map: return u"keys and values"_s;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: break;
    }
    return u"nothing"_s;
}

QString listOf(const std::vector<const char *> &names)
{
    // Keeps the order of the key tables, so a message lists the keys as they are declared there.
    QStringList words;
    for (const char *name : names)
        words.append(QString::fromLatin1(name));
    return words.join(u", "_s);
}

// The keys of one mapping, each known and given once.
class Mapping {
public:
    struct Entry {
        std::string key;
        // Kept beside the text of the key so that a fault of the key itself, such as a
        // misspelling, points at the key and not at its value.
        YAML::Node keyNode;
        YAML::Node value;
    };

    // `what` names the mapping in messages ("a turn").
    Mapping(const YAML::Node &node, QString what)
        : m_node(node)
        , m_what(std::move(what))
    {
        // Tested before the loop, because the entries are read as pairs, which a list or a single
        // text does not have.
        if (!node.IsMap())
            refuse(node, u"expected %1 (keys and values), found %2"_s.arg(m_what, found(node)));
        for (auto it = node.begin(); it != node.end(); ++it) {
            // yaml-cpp's iterator hands out a proxy, so the nodes are copied
            // (they share their data).
            const YAML::Node key = it->first;
            if (!key.IsScalar())
                refuse(key, u"expected a key of %1, found %2"_s.arg(m_what, found(key)));
            const std::string &name = key.Scalar();
            // yaml-cpp loads a mapping with a repeated key without an error, and one of the two
            // values would then be dropped unnoticed. The search covers the entries stored so far,
            // so the message points at the second one.
            if (find(name))
                refuse(key, u"%1 is given twice in %2"_s.arg(quoted(fromYaml(name)), m_what));
            m_entries.push_back({name, key, it->second});
        }
    }

    // Refuses the first key that is not one of `known`: a misspelt
    // expectation must not be skipped as if it held.
    void refuseUnknownKeys(const std::vector<const char *> &known) const
    {
        for (const Entry &entry : m_entries) {
            const bool isKnown =
                std::any_of(known.begin(), known.end(), [&](const char *name) { return entry.key == name; });
            if (!isKnown)
                refuse(entry.keyNode,
                       u"unknown key %1 in %2; expected one of: %3"_s.arg(quoted(fromYaml(entry.key)), m_what,
                                                                          listOf(known)));
        }
    }

    // Answers null for a key that is not given. The pointer leads into m_entries, which is filled
    // in the constructor only, so it stays valid as long as this Mapping lives.
    const Entry *find(const std::string &key) const
    {
        const auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) { return entry.key == key; });
        return it == m_entries.end() ? nullptr : &*it;
    }

    // A missing key has no place of its own, so the refusal points at the mapping that should hold
    // it.
    const Entry &required(const char *key, const QString &expected) const
    {
        const Entry *entry = find(key);
        if (!entry)
            refuse(m_node, u"%1 has no %2: expected %3"_s.arg(m_what, QString::fromLatin1(key), expected));
        return *entry;
    }

    // Of `keys`, the ones given, in the file's order.
    std::vector<const Entry *> given(const std::vector<const char *> &keys) const
    {
        std::vector<const Entry *> entries;
        // The loop runs over the entries and not over `keys`, which is what gives the file's
        // order. Callers rely on it: of two keys that exclude each other, element 1 is the later
        // one and gets the blame.
        for (const Entry &entry : m_entries)
            if (std::any_of(keys.begin(), keys.end(), [&](const char *name) { return entry.key == name; }))
                entries.push_back(&entry);
        return entries;
    }

    const YAML::Node &node() const { return m_node; }

private:
    YAML::Node m_node;
    QString m_what;
    std::vector<Entry> m_entries;
};

QString keyName(const Mapping::Entry &entry)
{
    return fromYaml(entry.key);
}

// Takes any scalar, so an unquoted 42 is read as the text “42”. A text of spaces alone is refused,
// but outer spaces of an accepted one are kept.
QString readText(const Mapping::Entry &entry)
{
    const YAML::Node &value = entry.value;
    if (!value.IsScalar())
        refuse(value, u"%1: expected a text, found %2"_s.arg(keyName(entry), found(value)));
    const QString result = fromYaml(value.Scalar());
    if (result.trimmed().isEmpty())
        refuse(value, u"%1: expected a text, found an empty one"_s.arg(keyName(entry)));
    if (result.size() > ScenarioFile::maxTextLength)
        refuse(value,
               u"%1: expected a text of at most %2 characters, found %3"_s.arg(keyName(entry))
                   .arg(ScenarioFile::maxTextLength)
                   .arg(result.size()));
    return result;
}

// Both bounds are allowed values. The whole scalar must be a decimal integer: “300” is read, while
// “1.5”, “0x12c” and “300ms” are refused with the same message as a number out of range.
qint64 wholeNumber(const Mapping::Entry &entry, qint64 least, qint64 most)
{
    const YAML::Node &value = entry.value;
    const QString expected = u"%1: expected a whole number from %2 to %3"_s.arg(keyName(entry)).arg(least).arg(most);
    // A quoted value is a text, even when it reads as a number.
    if (!value.IsScalar() || value.Tag() == "!")
        refuse(value, u"%1, found %2"_s.arg(expected, found(value)));
    const QString digits = fromYaml(value.Scalar());
    bool isNumber = false;
    const qint64 number = digits.toLongLong(&isNumber);
    if (!isNumber || number < least || number > most)
        refuse(value, u"%1, found %2"_s.arg(expected, found(value)));
    return number;
}

// The cast loses nothing as long as `least` and `most` fit an int, which the limits below do; the
// largest is 3600000.
int boundedInt(const Mapping::Entry &entry, int least, int most)
{
    return int(wholeNumber(entry, least, most));
}

double positiveNumber(const Mapping::Entry &entry, double most)
{
    const YAML::Node &value = entry.value;
    const QString expected = u"%1: expected a number above 0 and at most %2"_s.arg(keyName(entry)).arg(most);
    if (!value.IsScalar() || value.Tag() == "!")
        refuse(value, u"%1, found %2"_s.arg(expected, found(value)));
    bool isNumber = false;
    const double number = fromYaml(value.Scalar()).toDouble(&isNumber);
    // Written as !(number > 0) so that NaN, for which each comparison is false, is refused too.
    // Infinity is caught by the upper limit.
    if (!isNumber || !(number > 0) || number > most)
        refuse(value, u"%1, found %2"_s.arg(expected, found(value)));
    return number;
}

// Upper bounds that keep a scenario's figures sane.
constexpr int maxRepeat = 10000;
constexpr int maxTimeoutS = 24 * 60 * 60;
// One hour, the limit for pauses, silences and latencies alike.
constexpr int maxMs = 60 * 60 * 1000;
constexpr int minRate = 80; // espeak-ng's own bounds, in words per minute
constexpr int maxRate = 450;

// These tables decide what refuseUnknownKeys lets through. A key added to the reading code below
// must be added here as well, or files that use it are refused before it is read.
const std::vector<const char *> scenarioKeys = {"quillet_scenario", "name",      "agent", "agent_name",
                                                "repeat",           "timeout_s", "turns", "expect"};
// The keys that say what the caller does. They are repeated in turnKeys, since a turn is checked
// against that table first.
const std::vector<const char *> stepKeys = {"say", "audio", "silence_ms"};
const std::vector<const char *> turnKeys = {"say",  "audio",    "silence_ms",  "voice",
                                            "rate", "pause_ms", "barge_in_ms", "expect"};
const std::vector<const char *> turnExpectKeys = {"reply_contains", "reply_not_contains", "reply_matches",
                                                  "heard_contains", "latency_ms_max",     "agent_stops_within_ms"};
const std::vector<const char *> scenarioExpectKeys = {"ended_by", "duration_s_max", "latency_p50_ms_max",
                                                      "latency_p90_ms_max", "transcript_not_contains"};

// Walks one document from the root down. It counts the characters of the texts it has read, so a
// second document needs a new Reader, or it would start with the first one's count.
class Reader {
public:
    Reader(const QString &filePath, const VoiceCheck &voiceKnown)
        : m_folder(QFileInfo(filePath).absoluteDir())
        , m_voiceKnown(voiceKnown)
    {
    }

    Scenario scenario(const YAML::Node &root) const
    {
        // Caught before Mapping, which would report a missing mapping but not how a scenario
        // begins.
        if (root.IsNull())
            refuse(root, u"the file holds no scenario; expected “quillet_scenario: 1” and the scenario's keys"_s);
        const Mapping top(root, u"the scenario"_s);
        // The version first: a file of a later format should say so, not
        // that its new keys are unknown.
        const Mapping::Entry &version =
            top.required("quillet_scenario", u"“quillet_scenario: %1” first"_s.arg(Scenario::formatVersion));
        // A quoted version becomes an empty string here and is refused, as quoted numbers are
        // elsewhere.
        const QString number =
            version.value.IsScalar() && version.value.Tag() != "!" ? fromYaml(version.value.Scalar()) : QString();
        // Compared as text, so “01” is not version 1. The number test after it only picks the
        // message: “2” is reported as an unknown version, “one” as no version at all.
        if (number != QString::number(Scenario::formatVersion)) {
            bool isVersion = false;
            number.toUInt(&isVersion);
            refuse(version.value,
                   isVersion ? u"quillet_scenario: version %1 is not known to this program; expected %2"_s.arg(
                                   number, QString::number(Scenario::formatVersion))
                             : u"quillet_scenario: expected the format's version, %1, found %2"_s.arg(
                                   QString::number(Scenario::formatVersion), found(version.value)));
        }
        top.refuseUnknownKeys(scenarioKeys);

        Scenario result;
        result.name = text(top.required("name", u"a name for the scenario"_s));
        // Exactly one of the two must be given; its key then decides whether agentId or agentName
        // is filled, and the other stays empty.
        const std::vector<const Mapping::Entry *> agents = top.given({"agent", "agent_name"});
        if (agents.empty())
            refuse(root, u"the scenario has no agent: expected agent (an agent's id) or agent_name"_s);
        if (agents.size() > 1)
            refuse(agents[1]->keyNode, u"expected agent or agent_name, not both"_s);
        (agents[0]->key == "agent" ? result.agentId : result.agentName) = text(*agents[0]);
        // Optional keys overwrite the defaults set in Scenario, so a file without `repeat` runs
        // once and one without `timeout_s` gets 120 seconds.
        if (const auto *repeat = top.find("repeat"))
            result.repeat = boundedInt(*repeat, 1, maxRepeat);
        if (const auto *timeout = top.find("timeout_s"))
            result.timeoutS = boundedInt(*timeout, 1, maxTimeoutS);

        const Mapping::Entry &turns = top.required("turns", u"a list of the caller's turns"_s);
        if (!turns.value.IsSequence() || turns.value.size() == 0)
            refuse(turns.value, u"turns: expected a list of the caller's turns, found %1"_s.arg(found(turns.value)));
        if (turns.value.size() > std::size_t(ScenarioFile::maxListLength))
            refuse(turns.value, u"turns: expected at most %1 turns"_s.arg(ScenarioFile::maxListLength));
        // The loop variable hides the method of the same name, hence `this->`.
        for (const YAML::Node &turn : turns.value)
            result.turns.append(this->turn(turn));

        if (const auto *expect = top.find("expect"))
            result.expect = scenarioExpectation(expect->value);
        return result;
    }

private:
    // Every text of the file, counted against what a file may hold in all:
    // aliases repeat a text without repeating its bytes.
    QString text(const Mapping::Entry &entry) const
    {
        QString result = readText(entry);
        // Charged at each use: an alias to a text of 1000 characters used 50 times takes 50000
        // from the allowance. The texts of a turn, its phrases and the names all draw on it, so
        // new text keys should be read through this method and not with readText.
        m_textsLeft -= result.size();
        if (m_textsLeft < 0)
            refuse(entry.value,
                   u"the file's texts add up to more than %1 characters; expected a smaller scenario"_s.arg(
                       maxTextsLength));
        return result;
    }

    // A list of phrases, or one phrase on its own.
    QStringList phrases(const Mapping::Entry &entry) const
    {
        const YAML::Node &value = entry.value;
        // A phrase on its own gives a list of one, so the checks need not know which form the file
        // used.
        if (value.IsScalar())
            return {text(entry)};
        if (!value.IsSequence() || value.size() == 0)
            refuse(value, u"%1: expected a phrase or a list of phrases, found %2"_s.arg(keyName(entry), found(value)));
        if (value.size() > std::size_t(ScenarioFile::maxListLength))
            refuse(value,
                   u"%1: expected at most %2 phrases, found %3"_s.arg(keyName(entry))
                       .arg(ScenarioFile::maxListLength)
                       .arg(value.size()));
        QStringList result;
        // The item borrows the list's key, so a message names the key, such as reply_contains, but
        // points at the faulty item.
        for (const YAML::Node &item : value)
            result.append(text({entry.key, entry.keyNode, item}));
        return result;
    }

    // Unknown keys are refused first, then the step is chosen, then the start, and the
    // expectations come last because they depend on how the turn starts.
    Turn turn(const YAML::Node &node) const
    {
        const Mapping turn(node, u"a turn"_s);
        turn.refuseUnknownKeys(turnKeys);
        Turn result;
        // yaml-cpp counts from 0, Turn::line from 1.
        result.line = node.Mark().line + 1;

        const std::vector<const Mapping::Entry *> steps = turn.given(stepKeys);
        if (steps.empty())
            refuse(node, u"a turn has nothing for the caller to do: expected one of say, audio or silence_ms"_s);
        if (steps.size() > 1)
            refuse(steps[1]->keyNode,
                   u"a turn does one thing: expected one of say, audio or silence_ms, not both %1 and %2"_s.arg(
                       keyName(*steps[0]), keyName(*steps[1])));
        const Mapping::Entry &step = *steps[0];
        // Given with audio or silence_ms these keys would have no effect, so the first of them is
        // refused instead of ignored.
        if (step.key != "say")
            for (const auto *entry : turn.given({"voice", "rate"}))
                refuse(entry->keyNode, u"%1 applies to a say turn only"_s.arg(keyName(*entry)));
        if (step.key == "say")
            result.step = say(turn, step);
        else if (step.key == "audio")
            result.step = audio(step);
        else
            result.step = SilenceStep{boundedInt(step, 1, maxMs)};

        // Two different clocks: one runs from the end of the agent's speech, the other from the
        // start of its reply. With neither key the turn keeps the default pause of 300 ms. 0 is
        // allowed for both and means no wait.
        const std::vector<const Mapping::Entry *> starts = turn.given({"pause_ms", "barge_in_ms"});
        if (starts.size() > 1)
            refuse(starts[1]->keyNode,
                   u"a turn starts either pause_ms after the agent has finished or barge_in_ms "
                   u"into its reply, not both"_s);
        if (const auto *pause = turn.find("pause_ms"))
            result.pauseMs = boundedInt(*pause, 0, maxMs);
        if (const auto *bargeIn = turn.find("barge_in_ms"))
            result.bargeInMs = boundedInt(*bargeIn, 0, maxMs);

        // Must follow the reading of barge_in_ms, whose presence is passed on.
        if (const auto *expect = turn.find("expect"))
            result.expect = turnExpectation(expect->value, result.bargeInMs.has_value());
        return result;
    }

    SayStep say(const Mapping &turn, const Mapping::Entry &step) const
    {
        SayStep result{.text = text(step)};
        if (const auto *voice = turn.find("voice")) {
            result.voice = text(*voice);
            // Without a VoiceCheck any voice is accepted here, and an unknown one comes to light
            // when CallerAudio::pcmFor makes the sound. With one, the fault is reported at its
            // place in the file.
            if (m_voiceKnown && !m_voiceKnown(result.voice))
                refuse(voice->value,
                       u"voice: %1 is not an installed voice; `espeak-ng --voices` lists them"_s.arg(
                           quoted(result.voice)));
        }
        // Left unset when the key is absent, which SayStep takes as the voice's own speed.
        if (const auto *rate = turn.find("rate"))
            result.rate = boundedInt(*rate, minRate, maxRate);
        return result;
    }

    AudioStep audio(const Mapping::Entry &step) const
    {
        // From a scenario in /tests/calls, “../audio/hi.wav” becomes /tests/audio/hi.wav. The
        // message for a missing file quotes both forms, since the fault is often in the folder the
        // path starts from.
        const QString given = text(step);
        // Taken as a file name only, never through a shell: relative to the
        // scenario's folder, or absolute as written.
        const QString path = QDir::cleanPath(m_folder.absoluteFilePath(given));
        // Looks at the file without opening it as sound. A file that is not a known format passes
        // here and fails later in CallerAudio::pcmFor.
        const QFileInfo file(path);
        if (!file.exists())
            refuse(step.value, u"audio: no file %1 (looked for %2)"_s.arg(quoted(given), quoted(path)));
        if (!file.isFile())
            refuse(step.value, u"audio: %1 is not a file; expected a WAV, FLAC or Ogg file"_s.arg(quoted(path)));
        if (!file.isReadable())
            refuse(step.value, u"audio: %1 cannot be read"_s.arg(quoted(path)));
        return AudioStep{path};
    }

    // `bargesIn` tells whether the turn interrupts the agent. Without an interruption there is no
    // moment to measure agent_stops_within_ms from, so the key is refused and not left to fail in
    // the run.
    TurnExpectation turnExpectation(const YAML::Node &node, bool bargesIn) const
    {
        const Mapping expect(node, u"a turn's expect"_s);
        expect.refuseUnknownKeys(turnExpectKeys);
        TurnExpectation result;
        if (const auto *entry = expect.find("reply_contains"))
            result.replyContains = phrases(*entry);
        if (const auto *entry = expect.find("reply_not_contains"))
            result.replyNotContains = phrases(*entry);
        if (const auto *entry = expect.find("reply_matches")) {
            const QString pattern = text(*entry);
            // Compiled here only to find faults while their place in the file is known. The
            // pattern is stored as text and compiled again for the check; the error offset counts
            // from 0, hence the + 1.
            const QRegularExpression expression = replyExpression(pattern);
            if (!expression.isValid())
                refuse(entry->value,
                       u"reply_matches: expected a regular expression; at character %1 of %2: %3"_s
                           .arg(expression.patternErrorOffset() + 1)
                           .arg(quoted(pattern), expression.errorString()));
            result.replyMatches = pattern;
        }
        if (const auto *entry = expect.find("heard_contains"))
            result.heardContains = phrases(*entry);
        if (const auto *entry = expect.find("latency_ms_max"))
            result.latencyMsMax = boundedInt(*entry, 1, maxMs);
        if (const auto *entry = expect.find("agent_stops_within_ms")) {
            if (!bargesIn)
                refuse(entry->keyNode,
                       u"agent_stops_within_ms is measured after a barge-in: expected barge_in_ms "
                       u"on this turn"_s);
            result.agentStopsWithinMs = boundedInt(*entry, 1, maxMs);
        }
        return result;
    }

    ScenarioExpectation scenarioExpectation(const YAML::Node &node) const
    {
        const Mapping expect(node, u"the scenario's expect"_s);
        expect.refuseUnknownKeys(scenarioExpectKeys);
        ScenarioExpectation result;
        if (const auto *entry = expect.find("ended_by")) {
            // A list or mapping becomes an empty string, which matches neither word and ends in
            // the refusal below. The words are case-sensitive.
            const QString who = entry->value.IsScalar() ? fromYaml(entry->value.Scalar()) : QString();
            if (who == u"agent"_s)
                result.endedBy = EndedBy::Agent;
            else if (who == u"caller"_s)
                result.endedBy = EndedBy::Caller;
            else
                refuse(entry->value, u"ended_by: expected agent or caller, found %1"_s.arg(found(entry->value)));
        }
        // May have a fraction, unlike the latencies, and is limited to the longest timeout a
        // scenario can set, 86400 seconds.
        if (const auto *entry = expect.find("duration_s_max"))
            result.durationSMax = positiveNumber(*entry, maxTimeoutS);
        if (const auto *entry = expect.find("latency_p50_ms_max"))
            result.latencyP50MsMax = boundedInt(*entry, 1, maxMs);
        if (const auto *entry = expect.find("latency_p90_ms_max"))
            result.latencyP90MsMax = boundedInt(*entry, 1, maxMs);
        if (const auto *entry = expect.find("transcript_not_contains"))
            result.transcriptNotContains = phrases(*entry);
        return result;
    }

    // Twice what the largest file could spell out without aliases.
    static constexpr qsizetype maxTextsLength = 2 * ScenarioFile::maxBytes;

    QDir m_folder;
    // A reference, so the check passed to the constructor must outlive this object. `parse` uses
    // the Reader within one expression, where that holds.
    const VoiceCheck &m_voiceKnown;
    // Mutable because the reading methods are const and this count is the one thing they change.
    mutable qsizetype m_textsLeft = maxTextsLength;
};

// The first line that is not UTF-8, from 1; 0 when every line is.
int firstLineNotUtf8(QByteArrayView text)
{
    int line = 1;
    for (qsizetype start = 0; start < text.size(); ++line) {
        // Cutting at the newline byte is sound in UTF-8, where that byte never occurs inside a
        // longer character.
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        // A new stateless decoder for each line, so a character cut off at the line's end counts
        // as an error of that line and does not carry over. For “a”, a newline and the byte 0xff
        // the answer is 2.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString decoded = decoder.decode(text.sliced(start, end - start));
        if (decoder.hasError())
            return line;
        start = end + 1;
    }
    return 0;
}

} // namespace

Result<Scenario, FileError> ScenarioFile::parse(const QByteArray &text, const QString &path,
                                                const VoiceCheck &voiceKnown)
{
    const auto fault = [&](int line, int column, QString message) {
        return FileError{.path = path, .line = line, .column = column, .message = std::move(message)};
    };
    // Tested here as well as in `read`, because bytes can be passed in directly and `read` may
    // hand over one byte too many on purpose.
    if (text.size() > maxBytes)
        return fault(0, 0, u"the file is larger than %1 KiB; a scenario file is at most that"_s.arg(maxBytes / 1024));
    // Done before YAML is loaded, since converting to QString later would replace bad bytes
    // silently and lose their place.
    if (const int line = firstLineNotUtf8(text))
        return fault(line, 1, u"expected UTF-8 text"_s);
    try {
        // Loads all documents and not just the first, so that a second one after “---” is refused
        // below and not ignored.
        const std::vector<YAML::Node> documents = YAML::LoadAll(text.toStdString());
        if (documents.empty())
            return fault(0, 0, u"the file is empty; expected “quillet_scenario: 1” and the scenario's keys"_s);
        if (documents.size() > 1) {
            const YAML::Mark mark = documents[1].Mark();
            return fault(mark.line + 1, mark.column + 1, u"expected one scenario in a file, found a second document"_s);
        }
        Scenario scenario = Reader(path, voiceKnown).scenario(documents.front());
        // Set here and not in the Reader, which keeps only the folder of the path.
        scenario.filePath = QFileInfo(path).absoluteFilePath();
        return scenario;
    } catch (const Refusal &refusal) {
        return fault(refusal.mark.line + 1, refusal.mark.column + 1, refusal.message);
    } catch (const YAML::Exception &error) {
        // yaml-cpp's own words ("end of map not found") say what it expected.
        return fault(error.mark.line + 1, error.mark.column + 1, u"not valid YAML: %1"_s.arg(fromYaml(error.msg)));
    }
}

Result<Scenario, FileError> ScenarioFile::read(const QString &path, const VoiceCheck &voiceKnown)
{
    // Line and column stay 0, as faults found before parsing belong to the file and not to a place
    // in it.
    const auto fault = [&](QString message) { return FileError{.path = path, .message = std::move(message)}; };
    const QFileInfo info(path);
    if (!info.exists())
        return fault(u"no such file"_s);
    if (!info.isFile())
        return fault(u"not a file; expected a scenario file (YAML or JSON)"_s);
    // Spares reading a file that is known to be too large.
    if (info.size() > maxBytes)
        return fault(u"the file is larger than %1 KiB; a scenario file is at most that"_s.arg(maxBytes / 1024));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fault(u"cannot be read: %1"_s.arg(file.errorString()));
    // One byte more than allowed tells a file that grew since it was looked at.
    const QByteArray text = file.read(maxBytes + 1);
    // A failed read can still return the bytes it got, and a file cut off at a line's end may well
    // be valid YAML, so the error is tested before parsing.
    if (file.error() != QFileDevice::NoError)
        return fault(u"cannot be read: %1"_s.arg(file.errorString()));
    return parse(text, path, voiceKnown);
}

// Keeps the order of the arguments and puts a folder's files in its place. Subfolders are not
// searched, a path given twice is listed twice, and the first bad argument fails the whole call.
Result<QStringList, FileError> ScenarioFile::scenarioPaths(const QStringList &filesOrFolders)
{
    QStringList paths;
    for (const QString &given : filesOrFolders) {
        const QFileInfo info(given);
        if (!info.exists())
            return FileError{.path = given, .message = u"no such file or folder"_s};
        // A file named directly is taken whatever its extension; the name filters apply to
        // folders.
        if (!info.isDir()) {
            paths.append(given);
            continue;
        }
        const QDir folder(given);
        QStringList names = folder.entryList({u"*.yaml"_s, u"*.yml"_s, u"*.json"_s}, QDir::Files, QDir::NoSort);
        // Refused by name, since an empty list would hide that one of several folders added
        // nothing.
        if (names.isEmpty())
            return FileError{.path = given, .message = u"no scenario files (*.yaml, *.yml, *.json) in this folder"_s};
        // By code point, so the order is the same whatever the locale.
        std::sort(names.begin(), names.end());
        // as_const keeps the loop from detaching the list, which would copy it if it were shared.
        for (const QString &name : std::as_const(names))
            paths.append(folder.filePath(name));
    }
    return paths;
}

} // namespace Kelvra::Scenario
