// The strict codec of the platform records: decoding rules (required,
// defaults, absent, nulls, wrong types, unknown keys) and encoding rules
// (always, left out, null), checked through whole JSON documents.

#include "rest/RESTClient.h"

#include <QJsonDocument>
#include <QTest>

using namespace Kelvra;

namespace {

// Decodes `json` as the record named `record` and encodes the result again,
// which is how the tool prints it: every field the record holds, absent
// optional values left out.
Result<QJsonValue> roundTrip(const QString &record, const QByteArray &json)
{
    // The record type appears in no argument, so it cannot be deduced and each call below has to
    // spell it out with template operator(). A decoding error is returned unchanged, which lets
    // rejectsMalformedBodies check its kind and description.
    const auto through = [&json]<typename T>() -> Result<QJsonValue> {
        Result<T> decoded = Json::decode<T>(json);
        if (!decoded)
            return decoded.error();
        return Json::encodeValue(*decoded);
    };
    // The names are matched by hand: a table row can use a record only if it has a branch here. A
    // name ending in [] stands for a list, whose document must be an array at the top level.
    if (record == QLatin1String("Agent[]"))
        return through.template operator()<QList<Agent>>();
    if (record == QLatin1String("AgentDetail"))
        return through.template operator()<AgentDetail>();
    if (record == QLatin1String("Llm"))
        return through.template operator()<Llm>();
    if (record == QLatin1String("Llm[]"))
        return through.template operator()<QList<Llm>>();
    if (record == QLatin1String("CreateLlmResponse"))
        return through.template operator()<CreateLlmResponse>();
    if (record == QLatin1String("CallDetails"))
        return through.template operator()<CallDetails>();
    if (record == QLatin1String("WebCallDetails"))
        return through.template operator()<WebCallDetails>();
    if (record == QLatin1String("PhoneCallDetails"))
        return through.template operator()<PhoneCallDetails>();
    if (record == QLatin1String("RegisterCallResponse"))
        return through.template operator()<RegisterCallResponse>();
    if (record == QLatin1String("Voice[]"))
        return through.template operator()<QList<Voice>>();
    if (record == QLatin1String("PhoneNumber"))
        return through.template operator()<PhoneNumber>();
    if (record == QLatin1String("ErrorResponse"))
        return through.template operator()<ErrorResponse>();
    // Ends the whole run, so a mistyped record name in a table cannot pass for a rejected body. It
    // does not return, which is why no value follows.
    qFatal("unknown record %s", qPrintable(record));
}

// Turns expected text into a JSON value, so that comparisons ignore white space and the order of
// members: {"a":1,"b":2} equals {"b":2,"a":1}. Text that does not parse is a mistake in the table
// and stops the run.
QJsonValue parsed(const QByteArray &json)
{
    Result<QJsonValue> value = Json::parse(json);
    if (!value)
        qFatal("test JSON does not parse: %s", json.constData());
    return *value;
}

// Gives the encoded body, or the error's description behind "error: ". A table can then hold both
// outcomes in one column; a record's body starts with a brace, so the two cannot be confused.
template <typename T>
QByteArray encoded(const T &record)
{
    Result<QByteArray> bytes = Json::encode(record);
    return bytes ? *bytes : QByteArray("error: ") + bytes.error().description.toUtf8();
}

// The members stand without braces, so a row can append more after a comma and wrap the whole with
// object(). The same holds for the constants below.
const QByteArray agentDetailRequired =
    R"("agent_id":"ag1","last_modification_timestamp":1700000000000,"voice_id":"11labs-Adrian","agent_name":"Ada","llm_websocket_url":"llm-url")";

// The model is left out on purpose: Llm fills in a default for it, while CreateLlmResponse refuses
// a body without it.
const QByteArray llmRequired = R"("llm_id":"l1","llm_websocket_url":"llm-url-1","last_modification_timestamp":5)";

// Has no end_call_after_silence_ms, so a row that does not add one gets the default of 10000 back.
const QByteArray callRequired =
    R"("call_id":"c1","agent_id":"ag1","call_type":"web_call","call_status":"ended","start_timestamp":1700000000000)";

// Voices use camel-case keys, unlike the other records here. The id and the age are missing
// because voice() adds them for each row.
const QByteArray voiceFields =
    R"("previewVoiceUrl":"preview-url","voiceName":"Ann","accent":"American","scenario":"calm","avatarUrl":"avatar-url","providerVoiceId":"ann","provider":"openai","gender":"female")";

QByteArray object(const QByteArray &fields)
{
    return '{' + fields + '}';
}

// Takes the remaining members as bare text, "voiceId" with or without "age", so a row can leave
// the age to its default.
QByteArray voice(const QByteArray &idAndAge)
{
    return object(voiceFields + ',' + idAndAge);
}

} // namespace

// Most of the slots come in pairs, a table and the check that runs once per row. The decoding
// checks go through roundTrip, or through Json::decode where the syntax itself is tested. The
// encoding table holds bodies already encoded, so that work happens while its rows are built. No
// row depends on another.
class RecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesAndReencodes_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        // Five members go in and eleven come out: the six optional ones are filled with their
        // defaults.
        QTest::newRow("agent detail fills every default")
            << "AgentDetail" << object(agentDetailRequired)
            << object(
                   agentDetailRequired
                   + R"(,"voice_temperature":1.0,"voice_speed":1.0,"responsiveness":1.0,"enable_backchannel":true,"language":"en-US","opt_out_sensitive_data_storage":true)");
        // False and zero must not be taken for absent. The defaults here are true and 1.0, so a
        // decoder that mixed them up would show it.
        QTest::newRow("agent detail keeps false and zero")
            << "AgentDetail"
            << object(
                   agentDetailRequired
                   + R"(,"enable_backchannel":false,"opt_out_sensitive_data_storage":false,"voice_speed":0.0,"voice_temperature":0.5,"responsiveness":0,"language":"de-DE")")
            << object(
                   agentDetailRequired
                   + R"(,"voice_temperature":0.5,"voice_speed":0.0,"responsiveness":0,"enable_backchannel":false,"language":"de-DE","opt_out_sensitive_data_storage":false)");
        // For a member with a default, null gives that default: voice_speed becomes 1.0 and
        // language "en-US". A null in a required member is an error instead, as the next table
        // shows.
        QTest::newRow("nulls count as missing")
            << "AgentDetail" << object(agentDetailRequired + R"(,"voice_speed":null,"language":null)")
            << object(
                   agentDetailRequired
                   + R"(,"voice_temperature":1.0,"voice_speed":1.0,"responsiveness":1.0,"enable_backchannel":true,"language":"en-US","opt_out_sensitive_data_storage":true)");
        // Agent has no defaults for its optional members, unlike AgentDetail: the null language is
        // left out rather than becoming "en-US". The unknown "colour" is dropped without an error.
        QTest::newRow("agent list keeps optional values absent, ignores unknown keys")
            << "Agent[]"
            << QByteArray(
                   R"([{"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"n","llm_websocket_url":"u","colour":"red","language":null}])")
            << QByteArray(
                   R"([{"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"n","llm_websocket_url":"u"}])");
        QTest::newRow("empty agent list") << "Agent[]" << QByteArray("[]") << QByteArray("[]");
        // The number is 2^53 + 1, which a double would round to 9007199254740992. It survives only
        // if it stays a 64-bit integer all the way through decoding and encoding.
        QTest::newRow("timestamp above 2^53 survives exactly")
            << "AgentDetail"
            << object(
                   R"("agent_id":"a","last_modification_timestamp":9007199254740993,"voice_id":"v","agent_name":"n","llm_websocket_url":"u")")
            << object(
                   R"("agent_id":"a","last_modification_timestamp":9007199254740993,"voice_id":"v","agent_name":"n","llm_websocket_url":"u","voice_temperature":1.0,"voice_speed":1.0,"responsiveness":1.0,"enable_backchannel":true,"language":"en-US","opt_out_sensitive_data_storage":true)");
        // One above the lowest 64-bit integer, so the sign and the full range are both exercised.
        QTest::newRow("negative timestamp")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":-9223372036854775807})")
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":-9223372036854775807})");
        QTest::newRow("llm without model takes the default")
            << "Llm" << object(llmRequired) << object(llmRequired + R"(,"model":"gpt-3.5-turbo")");
        // The second state has no edges, yet its empty list must be printed, because a state
        // without that member is refused. The tool's absent description is left out, not written
        // as null.
        QTest::newRow("llm with states, empty edges, tools without description")
            << "Llm"
            << object(
                   llmRequired
                   + R"(,"model":"gpt-4o","general_prompt":"Be kind","begin_message":"Hi","starting_state":"s1","states":[{"name":"s1","state_prompt":"p","edges":[{"destination_state_name":"s2","description":"go"}]},{"name":"s2","state_prompt":"q","edges":[]}],"general_tools":[{"type":"end_call","name":"end"}])")
            << object(
                   llmRequired
                   + R"(,"model":"gpt-4o","general_prompt":"Be kind","begin_message":"Hi","starting_state":"s1","states":[{"name":"s1","state_prompt":"p","edges":[{"destination_state_name":"s2","description":"go"}]},{"name":"s2","state_prompt":"q","edges":[]}],"general_tools":[{"type":"end_call","name":"end"}])");
        QTest::newRow("create llm response with model")
            << "CreateLlmResponse" << object(llmRequired + R"(,"model":"m")")
            << object(llmRequired + R"(,"model":"m")");
        // CallDetails has no sample_rate, so the member counts as unknown and vanishes, whereas
        // PhoneCallDetails below keeps it. The silence limit is filled with its default.
        QTest::newRow("call without optional keys, sample_rate ignored")
            << "CallDetails" << object(callRequired + R"(,"sample_rate":24000)")
            << object(callRequired + R"(,"end_call_after_silence_ms":10000)");
        // An empty e2e_latency object stays an empty object, as present but empty differs from
        // absent. The second segment has no words and gains none, and the 5000 given wins over the
        // default of 10000.
        QTest::newRow("call with transcript, words and empty latency")
            << "CallDetails"
            << object(
                   callRequired
                   + R"(,"end_timestamp":1700000005000,"transcript":"Agent: Hi / User: Yo","transcript_object":[{"role":"agent","content":"Hi","words":[{"word":"Hi","start":0.1,"end":0.4}]},{"role":"user","content":"Yo"}],"e2e_latency":{},"end_call_after_silence_ms":5000)")
            << object(
                   callRequired
                   + R"(,"end_timestamp":1700000005000,"transcript":"Agent: Hi / User: Yo","transcript_object":[{"role":"agent","content":"Hi","words":[{"word":"Hi","start":0.1,"end":0.4}]},{"role":"user","content":"Yo"}],"e2e_latency":{},"end_call_after_silence_ms":5000)");
        QTest::newRow("web call details")
            << "WebCallDetails"
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_status":"registered","cost_metadata":{"voice_provider":"openai","llm_model":"m","telecommunication":"web"},"opt_out_sensitive_data_storage":false,"call_type":"web_call","access_token":"t"})")
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_status":"registered","cost_metadata":{"voice_provider":"openai","llm_model":"m","telecommunication":"web"},"opt_out_sensitive_data_storage":false,"call_type":"web_call","access_token":"t"})");
        // Keys inside the text maps are data, not member names of a record, so "Name_X" must come
        // back with its exact spelling.
        QTest::newRow("phone call details with text maps")
            << "PhoneCallDetails"
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_type":"phone_call","audio_encoding":"mulaw","sample_rate":8000,"call_status":"registered","end_call_after_silence_ms":600000,"metadata":{"k":"v"},"kelvra_llm_dynamic_variables":{"Name_X":"Y"}})")
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_type":"phone_call","audio_encoding":"mulaw","sample_rate":8000,"call_status":"registered","end_call_after_silence_ms":600000,"metadata":{"k":"v"},"kelvra_llm_dynamic_variables":{"Name_X":"Y"}})");
        // The first voice gets the default age "Young"; the second shows that a given age is not
        // overwritten.
        QTest::newRow("voice without age is young, with age keeps it")
            << "Voice[]"
            << '[' + voice(R"("voiceId":"openai-Ann")") + ',' + voice(R"("voiceId":"openai-Old","age":"Old")") + ']'
            << '[' + voice(R"("voiceId":"openai-Ann","age":"Young")") + ','
                + voice(R"("voiceId":"openai-Old","age":"Old")") + ']';
        QTest::newRow("phone number without area code")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+14155550100","phone_number_pretty":"(415) 555-0100","agent_id":"a","last_modification_timestamp":3})")
            << QByteArray(
                   R"({"phone_number":"+14155550100","phone_number_pretty":"(415) 555-0100","agent_id":"a","last_modification_timestamp":3})");
        QTest::newRow("phone number with area code")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":3,"area_code":415})")
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":3,"area_code":415})");
        // What counts is the value, not the spelling: 2.0 has no fraction and becomes 2, while 1.5
        // is refused in the next table.
        QTest::newRow("integral number written as 2.0 is an integer")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":2.0})")
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":2})");
        // The message is optional, so an empty object is a valid error body and encodes to an
        // empty object again.
        QTest::newRow("error body without message") << "ErrorResponse" << QByteArray("{}") << QByteArray("{}");
    }

    void decodesAndReencodes()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const Result<QJsonValue> result = roundTrip(record, input);
        // The description is read only from a failed result, since QVERIFY2 may evaluate its
        // message even when the check holds.
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
        QCOMPARE(*result, parsed(expected));
    }

    void rejectsMalformedBodies_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("input");
        // Text that the error's description must contain: usually the path to the member at fault,
        // with list positions counted from zero.
        QTest::addColumn<QString>("where");

        QTest::newRow("missing required key")
            << "AgentDetail" << QByteArray(R"({"agent_id":"a"})") << "last_modification_timestamp";
        // Replaces the value together with its quotes, so the member holds a real null and not the
        // text "null".
        QTest::newRow("required key null")
            << "AgentDetail" << object(agentDetailRequired).replace(R"("Ada")", "null") << "agent_name";
        // One bad entry fails the whole list instead of being dropped from it. The path [1] points
        // to the second entry.
        QTest::newRow("one list entry lacks agent_name")
            << "Agent[]"
            << QByteArray(
                   R"([{"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"n","llm_websocket_url":"u"},{"agent_id":"b","last_modification_timestamp":1,"voice_id":"v","llm_websocket_url":"u"}])")
            << "[1].agent_name";
        QTest::newRow("text where a number belongs")
            << "AgentDetail" << object(agentDetailRequired + R"(,"voice_speed":"fast")") << "voice_speed";
        // Values are not converted between types: 1 is not taken for true, just as 7 below is not
        // taken for a text.
        QTest::newRow("number where a Boolean belongs")
            << "AgentDetail" << object(agentDetailRequired + R"(,"enable_backchannel":1)") << "enable_backchannel";
        QTest::newRow("number where a text belongs")
            << "AgentDetail" << object(agentDetailRequired + R"(,"language":7)") << "language";
        QTest::newRow("fraction where an integer belongs")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":1.5})")
            << "last_modification_timestamp";
        // 1e300 has no fraction but lies far above the largest 64-bit integer, about 9.2e18, so it
        // must be refused before it is converted.
        QTest::newRow("integer beyond 64 bits")
            << "PhoneNumber"
            << QByteArray(
                   R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":1e300})")
            << "last_modification_timestamp";
        // A missing list is an error here and not an empty list; the path leads through the
        // state's position to the member.
        QTest::newRow("state without edges")
            << "Llm" << object(llmRequired + R"(,"states":[{"name":"s","state_prompt":"p"}])") << "states[0].edges";
        QTest::newRow("edge without description")
            << "Llm"
            << object(llmRequired
                      + R"(,"states":[{"name":"s","state_prompt":"p","edges":[{"destination_state_name":"t"}]}])")
            << "states[0].edges[0].description";
        QTest::newRow("tool without name")
            << "Llm" << object(llmRequired + R"(,"general_tools":[{"type":"end_call"}])") << "general_tools[0].name";
        // The first entry is complete, as only its optional model is absent. The second fails at
        // the member after llm_id.
        QTest::newRow("one bad llm fails the list")
            << "Llm[]" << "[" + object(llmRequired) + R"(,{"llm_id":"x"})" + "]" << "[1].llm_websocket_url";
        // The same members are enough for Llm, which has a default model; this record has none and
        // requires it.
        QTest::newRow("create llm response without model") << "CreateLlmResponse" << object(llmRequired) << "model";
        QTest::newRow("word without end")
            << "CallDetails"
            << object(callRequired
                      + R"(,"transcript_object":[{"role":"agent","content":"Hi","words":[{"word":"Hi","start":0.1}]}])")
            << "transcript_object[0].words[0].end";
        QTest::newRow("latency that is not a number")
            << "CallDetails" << object(callRequired + R"(,"e2e_latency":{"p50":"slow"})") << "e2e_latency.p50";
        QTest::newRow("web call without access token")
            << "WebCallDetails"
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_status":"registered","cost_metadata":{"voice_provider":"o","llm_model":"m","telecommunication":"w"},"opt_out_sensitive_data_storage":false,"call_type":"web_call"})")
            << "access_token";
        QTest::newRow("web call without cost metadata")
            << "WebCallDetails"
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_status":"registered","opt_out_sensitive_data_storage":false,"call_type":"web_call","access_token":"t"})")
            << "cost_metadata";
        // Every value of a text map has to be text, so 1 is not turned into "1". The path ends in
        // the map's own key.
        QTest::newRow("text map with a number")
            << "PhoneCallDetails"
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_type":"p","audio_encoding":"m","sample_rate":8000,"call_status":"r","end_call_after_silence_ms":1,"metadata":{"k":1}})")
            << "metadata.k";
        // The snake-case keys count as unknown and are ignored, so the error is about the
        // camel-case member that is then missing.
        QTest::newRow("voice with snake-case keys")
            << "Voice[]"
            << QByteArray(
                   R"([{"voice_id":"openai-a","voice_name":"A","preview_voice_url":"p","avatar_url":"a","provider":"openai","provider_voice_id":"a","accent":"x","scenario":"y","gender":"f"}])")
            << "[0].previewVoiceUrl";
        // With no member to name, the description speaks of the top level. These two bodies are
        // valid JSON of the wrong shape, unlike the texts below, which fail as JSON.
        QTest::newRow("object where a list belongs") << "Agent[]" << QByteArray("{}") << "the top level";
        QTest::newRow("list where an object belongs") << "ErrorResponse" << QByteArray("[]") << "the top level";
        QTest::newRow("error message that is not text")
            << "ErrorResponse" << QByteArray(R"({"error_message":42})") << "error_message";
        QTest::newRow("empty body") << "AgentDetail" << QByteArray() << "not valid JSON";
        QTest::newRow("HTML body") << "ErrorResponse" << QByteArray("<html><body>Bad gateway</body></html>")
                                   << "not valid JSON";
        // A single string is refused already as JSON, because the reader accepts just an object or
        // an array at the top level.
        QTest::newRow("bare string") << "ErrorResponse" << QByteArray(R"("oops")") << "not valid JSON";
    }

    void rejectsMalformedBodies()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, input);
        QFETCH(QString, where);
        const Result<QJsonValue> result = roundTrip(record, input);
        QVERIFY(!result.ok());
        // Broken syntax and a wrong shape share this one kind; the description tells them apart.
        QCOMPARE(result.error().kind, Error::Kind::Decoding);
        QVERIFY2(result.error().description.contains(where), qPrintable(result.error().description));
    }

    void readsStrictJson_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("problem"); // empty when the text is accepted

        // A good member that stands beside the broken one in many rows, so that the broken piece
        // is the sole reason for a refusal. Where the row is accepted, it gives the check a
        // message to compare.
        const QByteArray ok = R"("error_message":"x")";
        QTest::newRow("white space everywhere") << QByteArray(" \n{ \t\"error_message\" :\r\n \"x\" }\n") << QString();
        QTest::newRow("escapes and a surrogate pair")
            << QByteArray("{\"error_message\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"}") << QString();
        QTest::newRow("unknown members of any shape are skipped")
            << QByteArray(R"({"a":[1,-2.5e-3,{"b":[true,false,null]}],"c":{},"error_message":"x","d":""})")
            << QString();
        QTest::newRow("escaped member name") << QByteArray("{\"error_\\u006dessage\":\"x\"}") << QString();
        QTest::newRow("later duplicate wins")
            << QByteArray(R"({"error_message":"a","error_message":"x"})") << QString();
        QTest::newRow("trailing comma in an object") << '{' + ok + ",}" << "expected a member name";
        QTest::newRow("trailing comma in an array")
            << '{' + QByteArray(R"("a":[1,],)") + ok + '}' << "expected a value after the comma";
        QTest::newRow("missing comma") << QByteArray(R"({"a":1 "error_message":"x"})") << "expected a comma";
        QTest::newRow("data after the value") << '{' + ok + "} {}" << "unexpected data after the top-level value";
        QTest::newRow("unterminated string") << QByteArray("{\"error_message\":\"x") << "unterminated string";
        // The \n is resolved by C++, so a real line feed stands inside the JSON string, where only
        // the escaped form is allowed.
        QTest::newRow("raw line break in a string")
            << QByteArray("{\"error_message\":\"a\nb\"}") << "control character";
        QTest::newRow("unknown escape") << QByteArray("{\"error_message\":\"\\q\"}") << "invalid escape";
        QTest::newRow("lone high surrogate") << QByteArray("{\"error_message\":\"\\ud83d\"}") << "lone high surrogate";
        QTest::newRow("lone low surrogate") << QByteArray("{\"error_message\":\"\\ude00\"}") << "lone low surrogate";
        // 0xc3 opens a two-byte sequence, but 0x28 is an ordinary parenthesis and cannot continue
        // it.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"error_message\":\"\xc3\x28\"}") << "invalid UTF-8";
        // The number ends after the 0, and the 1 then stands where a comma is expected; hence the
        // wording of the error.
        QTest::newRow("leading zero") << '{' + QByteArray(R"("a":01,)") + ok + '}' << "expected a comma";
        QTest::newRow("bare minus") << '{' + QByteArray(R"("a":-,)") + ok + '}' << "invalid number";
        QTest::newRow("fraction without digits") << '{' + QByteArray(R"("a":1.,)") + ok + '}' << "invalid number";
        // A member the record does not know is skipped only after its value has been read
        // strictly, so a number beyond the range of a double still fails the text.
        QTest::newRow("huge number in an unknown member")
            << '{' + QByteArray(R"("a":5.1111111111111111111e1111111112,)") + ok + '}' << "number out of range";
        // The value is closer to zero than the smallest double and would turn into zero; it is
        // refused rather than changed.
        QTest::newRow("number too small for a double in an unknown member")
            << '{' + QByteArray(R"("a":[-1e-400],)") + ok + '}' << "number out of range";
        // The other side of that limit: this rounds to the smallest positive double, not to zero,
        // and is accepted.
        QTest::newRow("smallest double in an unknown member")
            << '{' + QByteArray(R"("a":5e-324,)") + ok + '}' << QString();
        QTest::newRow("NaN") << '{' + QByteArray(R"("a":NaN,)") + ok + '}' << "unexpected character";
        // Begins like null and is therefore reported as a bad literal, whereas the capital N above
        // cannot begin any value.
        QTest::newRow("misspelt literal") << '{' + QByteArray(R"("a":nul,)") + ok + '}' << "invalid literal";
        // The 600 brackets are never closed. The error must be about depth and not about the end
        // of the data, so the reader's limit has to lie below 600.
        QTest::newRow("nesting without end in an unknown member")
            << "{\"a\":" + QByteArray(600, '[') << "too deeply nested";
        QTest::newRow("empty text") << QByteArray() << "unexpected end of data";
        QTest::newRow("a bare number") << QByteArray("42") << "the top level must be an object or an array";
    }

    void readsStrictJson()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, problem);
        const Result<ErrorResponse> result = Json::decode<ErrorResponse>(input);
        if (problem.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
            QVERIFY(result->errorMessage.has_value());
            // Qt's own parser serves as a second opinion: a text accepted here must be an object
            // for Qt too and give the same message, with escapes and duplicates treated alike.
            QVERIFY(QJsonDocument::fromJson(input).isObject());
            QCOMPARE(*result->errorMessage,
                     QJsonDocument::fromJson(input).object().value(QStringLiteral("error_message")).toString());
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().kind, Error::Kind::Decoding);
            // The problem has to follow the fixed opening directly; anything after it, in the same
            // description, is left open.
            QVERIFY2(result.error().description.startsWith(QStringLiteral("The data is not valid JSON: ") + problem),
                     qPrintable(result.error().description));
        }
    }

    void encodesRequestBodies_data()
    {
        QTest::addColumn<QByteArray>("actual");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("create agent with only its required fields")
            << encoded(CreateAgentRequest{.agentName = "Ada", .llmWebsocketUrl = "llm-url", .voiceId = "openai-Ann"})
            << QByteArray(R"({"agent_name":"Ada","llm_websocket_url":"llm-url","voice_id":"openai-Ann"})");
        // An empty list that was set is sent as [], while an unset one is left out as in the row
        // above. The two must stay distinct.
        QTest::newRow("create agent sends an empty keyword list")
            << encoded(CreateAgentRequest{
                   .agentName = "A", .boostedKeywords = QStringList(), .llmWebsocketUrl = "u", .voiceId = "v"})
            << QByteArray(R"({"agent_name":"A","boosted_keywords":[],"llm_websocket_url":"u","voice_id":"v"})");
        // The values are given by position, so they follow the order in which the fields are
        // declared. Neighbours of one type, such as the speed 1.25 and the temperature 0.0, could
        // be swapped without a compile error; this row would then fail.
        QTest::newRow("create agent with everything")
            << encoded(CreateAgentRequest{"A", "office", QStringList{"Kelvra"}, false, true, "en-GB", "u", false, 0.5,
                                          "v", 1.25, 0.0, "hook-url"})
            << QByteArray(
                   R"({"agent_name":"A","ambient_sound":"office","boosted_keywords":["Kelvra"],"enable_backchannel":false,"format_text":true,"language":"en-GB","llm_websocket_url":"u","opt_out_sensitive_data_storage":false,"responsiveness":0.5,"voice_id":"v","voice_speed":1.25,"voice_temperature":0.0,"webhook_url":"hook-url"})");
        QTest::newRow("update agent with only the name")
            << encoded(UpdateAgentRequest{.agentName = QString("Bea")}) << QByteArray(R"({"agent_name":"Bea"})");
        // With nothing set the body is still an object, not an empty text.
        QTest::newRow("empty update agent") << encoded(UpdateAgentRequest{}) << QByteArray("{}");

        // Unset fields of this record are written as null, unlike those of UpdateAgentRequest
        // above, which are left out. The same single setting on CreateLlmRequest below gives a
        // body with the model alone.
        UpdateLlmRequest updateModelOnly;
        updateModelOnly.model = QStringLiteral("gpt-4o");
        QTest::newRow("update llm with only the model writes five nulls")
            << encoded(updateModelOnly)
            << QByteArray(
                   R"({"general_prompt":null,"general_tools":null,"states":null,"starting_state":null,"begin_message":null,"model":"gpt-4o"})");
        CreateLlmRequest createModelOnly;
        createModelOnly.model = QStringLiteral("gpt-4o");
        QTest::newRow("create llm with only the model")
            << encoded(createModelOnly) << QByteArray(R"({"model":"gpt-4o"})");
        // A copy, so it already carries the model, which is why the expected body has it.
        CreateLlmRequest createWithState = createModelOnly;
        // The last braces are the state's empty list of edges. It must be sent as [], matching the
        // decoder, which refuses a state without edges.
        createWithState.states = QList<LlmState>{{"s", "p", {}}};
        createWithState.generalTools = QList<GeneralTool>{{"end_call", "end", std::nullopt}};
        QTest::newRow("state with no edges writes an empty array, tool without description")
            << encoded(createWithState)
            << QByteArray(
                   R"({"model":"gpt-4o","states":[{"name":"s","state_prompt":"p","edges":[]}],"general_tools":[{"type":"end_call","name":"end"}]})");
        QTest::newRow("web call") << encoded(CreateWebCallRequest{"ag"}) << QByteArray(R"({"agent_id":"ag"})");
        QTest::newRow("phone call without options")
            << encoded(CreatePhoneCallRequest{"+1", "+2", std::nullopt, std::nullopt})
            << QByteArray(R"({"from_number":"+1","to_number":"+2"})");
        // The variable names are the caller's own, so the capital in "customer_Name" has to
        // survive, as does the non-ASCII value.
        QTest::newRow("phone call variables keep their keys")
            << encoded(CreatePhoneCallRequest{"+1", "+2", QString("ag"), Json::TextMap{{"customer_Name", "Zoë"}}})
            << QByteArray(
                   R"({"from_number":"+1","to_number":"+2","override_agent_id":"ag","kelvra_llm_dynamic_variables":{"customer_Name":"Zoë"}})");
        QTest::newRow("register call")
            << encoded(RegisterCallRequest{"ag", "web", "s16le", 24000, 10000})
            << QByteArray(
                   R"({"agent_id":"ag","audio_websocket_protocol":"web","audio_encoding":"s16le","sample_rate":24000,"end_call_after_silence_ms":10000})");
        QTest::newRow("phone number without area code")
            << encoded(CreatePhoneNumberRequest{"ag", std::nullopt}) << QByteArray(R"({"agent_id":"ag"})");
        // JSON has no way to write infinity, so encoding fails and names the member by its JSON
        // key. The "error: " in front comes from encoded().
        QTest::newRow("a number that is not finite cannot be sent")
            << encoded(UpdateAgentRequest{.voiceSpeed = std::numeric_limits<double>::infinity()})
            << QByteArray("error: Cannot encode voice_speed: inf is not a finite number");
    }

    void encodesRequestBodies()
    {
        QFETCH(QByteArray, actual);
        QFETCH(QByteArray, expected);
        // These rows are not JSON, and parsed() would stop the run on them, so they are compared
        // as plain bytes first.
        if (expected.startsWith("error: ")) {
            QCOMPARE(actual, expected);
            return;
        }
        // Checked on the raw bytes because parsing discards white space. It also looks inside
        // strings, so no value in the table may hold a colon followed by a space.
        QVERIFY2(!actual.contains('\n') && !actual.contains(": "), "bodies are compact JSON");
        QCOMPARE(parsed(actual), parsed(expected));
    }

    void llmDisplayName_data()
    {
        QTest::addColumn<std::optional<QString>>("prompt");
        QTest::addColumn<QString>("expected");
        // Without a usable prompt the name falls back to the id; an unset, an empty and a blank
        // prompt are treated alike.
        QTest::newRow("no prompt") << std::optional<QString>() << "llm_1";
        QTest::newRow("empty prompt") << std::optional<QString>(QString()) << "llm_1";
        QTest::newRow("only blanks and line breaks") << std::optional<QString>(" \n\t \r\n") << "llm_1";
        // White space matters just for deciding whether the prompt is blank; the name keeps the
        // spaces and the line break.
        QTest::newRow("text is returned untrimmed") << std::optional<QString>("  Be brief\n") << "  Be brief\n";
    }

    void llmDisplayName()
    {
        QFETCH(std::optional<QString>, prompt);
        QFETCH(QString, expected);
        Llm llm;
        llm.llmId = QStringLiteral("llm_1");
        llm.generalPrompt = prompt;
        QCOMPARE(llm.displayName(), expected);
    }

    // Two calls compare equal although their transcript segments and latency differ, but a
    // different transcript text or end time makes them unequal. The steps change one copy at a
    // time so that each comparison has a known cause.
    void callEqualityIgnoresTimingsAndLatency()
    {
        CallDetails a;
        a.callId = QStringLiteral("c");
        // By position this is words, content and role, an order that differs from the JSON samples
        // above.
        a.transcriptObject = QList<TranscriptSegment>{{std::nullopt, "Hi", "agent"}};
        a.e2eLatency = E2ELatency{.p50 = 0.8};
        CallDetails b = a;
        b.transcriptObject = QList<TranscriptSegment>{};
        b.e2eLatency.reset();
        QCOMPARE(a, b);
        b.transcript = QStringLiteral("Agent: Hi");
        QVERIFY(a != b);
        // Starts again from an equal copy; otherwise the transcript set above would already make
        // the two differ and the end time would prove nothing.
        b = a;
        // Zero is a real time here and must not compare equal to an unset one.
        b.endTimestamp = 0;
        QVERIFY2(a != b, "absent is equal only to absent");
    }

    void dropsTestVoices_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("mixed") << QStringList{"a", "b-test", "C-TEST"} << QStringList{"a"};
        // The word may stand anywhere in the id and in any mix of capitals, so "openai-Testy" and
        // "xtestx" go as well. With nothing left the result is an empty list.
        QTest::newRow("all test in any case") << QStringList{"tEsT", "openai-Testy", "xtestx"} << QStringList{};
        // These ids are not in alphabetical order, so a result that was sorted on the way would
        // fail.
        QTest::newRow("order kept") << QStringList{"openai-b", "11labs-a", "deepgram-c"}
                                    << QStringList{"openai-b", "11labs-a", "deepgram-c"};
    }

    void dropsTestVoices()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, kept);
        QList<Voice> voices;
        // Every voice is named "test voice", whatever its id. A filter that looked at the name
        // would drop them all, so the kept ids show that the id alone decides.
        for (const QString &id : ids)
            voices.append(Voice{.voiceName = QStringLiteral("test voice"), .voiceId = id});
        QStringList result;
        for (const Voice &voice : withoutTestVoices(voices))
            result.append(voice.voiceId);
        QCOMPARE(result, kept);
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
