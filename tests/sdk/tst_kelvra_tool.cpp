// The kelvra command-line tool, run as a process against a loopback server:
// arguments to requests, standard input to bodies, results to JSON, errors
// to exit codes.

#include "Sandbox.h"
#include "TestHttpServer.h"
#include "common/OutsideText.h"
#include "common/SyncWait.h"
#include "rest/RESTClient.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Reply = TestHttpServer::Reply;
// The macro has to stand at global scope, outside the unnamed namespace below. It makes the enum
// known to Qt's meta-type system, so that a QVariant can hold it.
Q_DECLARE_METATYPE(Reply::Behaviour)

namespace {

// What one finished kelvra process left behind. The two streams stay apart because the tests hold
// results to standard output and errors to standard error.
struct Run {
    // A process exit code on Unix lies between 0 and 255, so -1 cannot be mistaken for one.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The timestamp is 2^53 + 1, the first whole number a double cannot hold: a detour through double
// would turn 9007199254740993 into 9007199254740992. The null language has to be missing from the
// printed record.
const QByteArray agentList =
    R"([{"agent_id":"a1","last_modification_timestamp":9007199254740993,"voice_id":"openai-Ann","agent_name":"Ada","llm_websocket_url":"u","language":null}])";
// Has no "model" key, so the model printed for this record has to come from kelvra's default.
const QByteArray llmBody = R"({"llm_id":"l1","llm_websocket_url":"u","last_modification_timestamp":1})";

// Whether `output` holds a character a terminal would act on: a C0 control
// but the line feed, DEL, a C1 control or a bidirectional control.
bool hasTerminalControls(const QByteArray &output)
{
    // Decoded first, because the characters looked for can take several bytes: U+009B is C2 9B in
    // UTF-8 and U+202E is E2 80 AE. A search byte by byte would not see them as one character.
    const QString text = QString::fromUtf8(output);
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c != QLatin1Char('\n')
            && (Kelvra::isControlCharacter(c.unicode()) || Kelvra::isBidiControl(c.unicode()));
    });
}

} // namespace

// Each test gets a fresh server and data folder from init(), and cleanup() takes them away again.
// A typical test prepares replies on m_server, runs the tool with kelvra() and then checks three
// things: the exit code, the two output streams and the requests the server recorded. The methods
// ending in _data fill the rows for the test of the same name. The live call tests at the end talk
// to a Sandbox instead of m_server.
class KelvraToolTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // What kelvra keeps on the machine (the versions it saw), one folder per case.
    std::unique_ptr<QTemporaryDir> m_data;

    // Runs kelvra while this thread's event loop keeps the test server going.
    Run kelvra(const QStringList &arguments, const QByteArray &input = {}, const QString &baseUrl = {},
               const QProcessEnvironment &extraEnvironment = {})
    {
        // The environment is built in layers: the system's, then this class's defaults, then the
        // caller's extras. Input is handed over whole, and the result is read only after the
        // process has ended.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value that is easy to search for: subcommands() expects it in the Authorization header
        // and nowhere in the output.
        environment.insert(QStringLiteral("KELVRA_API_KEY"), QStringLiteral("sk-secret-123"));
        // An empty baseUrl stands for the test server. Tests that need a refused or unreachable
        // address, or the sandbox, pass their own.
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), baseUrl.isEmpty() ? m_server->baseUrl() : baseUrl);
        // Keeps the history of whoever runs the tests out of reach. Runs within one test share the
        // folder, which the version test needs: a later run has to find what an earlier one
        // stored.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data->path());
        // Inserted last, so a caller's value replaces a default of the same name. The live call
        // test swaps in the sandbox's API key this way.
        environment.insert(extraEnvironment);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KELVRA_BINARY), arguments);
        process.write(input);
        // Without the end of file, a subcommand that reads its body from standard input would wait
        // for more. QProcess closes the channel only once the bytes written above have gone out,
        // and with empty input the tool sees the end at once.
        process.closeWriteChannel();
        // The server answers from this thread's event loop while kelvra runs.
        // A call may take the room's first join attempt (20 s) and the tool's
        // bound on leaving (10 s) before it exits, on a sanitizer build.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
            // The process is ended and waited for first, so that the message below can show what
            // it had written up to then and no child is left running.
            process.kill();
            process.waitForFinished();
            // QVERIFY cannot be used here, since on failure it returns without a value and this
            // method has to return a Run. qFatal ends the whole test program instead.
            qFatal("kelvra %s did not finish within 60 s; it wrote:\n%s\n%s", qPrintable(arguments.join(u' ')),
                   process.readAllStandardOutput().constData(), process.readAllStandardError().constData());
        }
        return Run{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each row of a table, so no
    // queued reply, recorded request or stored version passes from one row to the next.
    void init()
    {
        m_server = new TestHttpServer(this);
        m_data = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // The parent given in init() would delete the server only together with the test object.
        // Deleting it here ends it with its own case.
        delete m_server;
        m_data.reset();
    }

    // One row is one run of the tool with one prepared reply. The rows also pin the exit codes: 0
    // for success, 2 for wrong usage, 5 for transport, 6 for an answer that cannot be decoded, 7
    // for a message from the platform and 8 for other bad answers.
    void subcommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("exitCode");
        // The request target as sent, with the query and its percent-encoding. Empty means that no
        // request may reach the server.
        QTest::addColumn<QByteArray>("target");
        // Empty means that the body is not compared, not that it has to be empty.
        QTest::addColumn<QByteArray>("sentBody");
        QTest::addColumn<QByteArray>("output"); // JSON, or the stderr line for failures

        QTest::newRow("list prints every field, absent ones left out")
            << QStringList{"list-agents"} << QByteArray() << Reply{.body = agentList} << 0 << QByteArray("/list-agents")
            << QByteArray()
            << QByteArray(
                   R"([{"agent_id":"a1","last_modification_timestamp":9007199254740993,"voice_id":"openai-Ann","agent_name":"Ada","llm_websocket_url":"u"}])");
        // The reply lacks "model" and the output has it. Compare the list row above, where absent
        // fields stay absent.
        QTest::newRow("read fills defaults")
            << QStringList{"get-llm", "l1"} << QByteArray() << Reply{.body = llmBody} << 0
            << QByteArray("/get-kelvra-llm/l1") << QByteArray()
            << QByteArray(
                   R"({"llm_id":"l1","llm_websocket_url":"u","last_modification_timestamp":1,"model":"gpt-3.5-turbo"})");
        // The input names one key and the request carries six: the five left out go as explicit
        // nulls. What is printed comes from the reply and not from the input, hence gpt-3.5-turbo
        // after sending gpt-4o.
        QTest::newRow("update-llm with only a model sends six keys")
            << QStringList{"update-llm", "l1"} << QByteArray(R"({"model":"gpt-4o"})") << Reply{.body = llmBody} << 0
            << QByteArray("/update-kelvra-llm/l1")
            << QByteArray(
                   R"({"general_prompt":null,"general_tools":null,"states":null,"starting_state":null,"begin_message":null,"model":"gpt-4o"})")
            << QByteArray(
                   R"({"llm_id":"l1","llm_websocket_url":"u","last_modification_timestamp":1,"model":"gpt-3.5-turbo"})");
        // Two things at once: "extra" is not passed on to the platform, and the six settings
        // missing from the reply, voice_temperature to opt_out_sensitive_data_storage, are printed
        // with default values.
        QTest::newRow("create-agent body drops unknown keys")
            << QStringList{"create-agent"}
            << QByteArray(R"({"agent_name":"A","voice_id":"v","llm_websocket_url":"u","extra":1})")
            << Reply{.body =
                         R"({"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"A","llm_websocket_url":"u"})"}
            << 0 << QByteArray("/create-agent")
            << QByteArray(R"({"agent_name":"A","voice_id":"v","llm_websocket_url":"u"})")
            << QByteArray(
                   R"({"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"A","llm_websocket_url":"u","voice_temperature":1,"voice_speed":1,"responsiveness":1,"enable_backchannel":true,"language":"en-US","opt_out_sensitive_data_storage":true})");
        // The plus sign of the number stays as it is in the path. A 204 answer has no body, and
        // the empty output column demands an empty standard output.
        QTest::newRow("delete prints nothing")
            << QStringList{"delete-phone-number", "+14155550100"} << QByteArray() << Reply{.status = 204} << 0
            << QByteArray("/delete-phone-number/+14155550100") << QByteArray() << QByteArray();
        // The repeated --agent values become one JSON array, ["a1","a2"], percent-encoded into a
        // single parameter. The query has its own order: --sort comes first on the command line,
        // but sort_order follows agent_id. The timestamp again needs 64-bit integers to arrive
        // unchanged.
        QTest::newRow("list-calls options become the query")
            << QStringList{"list-calls",       "--sort",  "ascending", "--limit", "5", "--after-start",
                           "9007199254740993", "--agent", "a1",        "--agent", "a2"}
            << QByteArray() << Reply{.body = "[]"} << 0
            << QByteArray(
                   "/v2/list-calls?after_start_timestamp=9007199254740993&agent_id=%5B%22a1%22%2C%22a2%22%5D&sort_order=ascending&limit=5")
            << QByteArray() << QByteArray("[]");
        // A --var is split at its first equals sign, so "plan=a=b" gives the name plan and the
        // value a=b. Zoë checks that text outside ASCII survives the way from the argument to the
        // body.
        QTest::newRow("phone call with variables")
            << QStringList{"create-phone-call", "--from", "+1", "--to", "+2", "--var", "name=Zoë", "--var", "plan=a=b"}
            << QByteArray()
            << Reply{.body =
                         R"({"call_id":"c","agent_id":"a","call_type":"phone_call","audio_encoding":"mulaw","sample_rate":8000,"call_status":"registered","end_call_after_silence_ms":1})"}
            << 0 << QByteArray("/create-phone-call")
            << QByteArray(
                   R"({"from_number":"+1","to_number":"+2","kelvra_llm_dynamic_variables":{"name":"Zoë","plan":"a=b"}})")
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_type":"phone_call","audio_encoding":"mulaw","sample_rate":8000,"call_status":"registered","end_call_after_silence_ms":1})");
        QTest::newRow("platform message exits 7")
            << QStringList{"get-agent", "nope"} << QByteArray()
            << Reply{.status = 404, .body = R"({"error_message":"Agent not found"})"} << 7
            << QByteArray("/get-agent/nope") << QByteArray() << QByteArray("error: Agent not found");
        // The JSON escapes in the reply decode to a real escape, carriage return, NUL and line
        // feed. Printed raw, they could clear the screen and forge a second error line. The
        // expected text ends with the line feed, so nothing else may stand on that line.
        QTest::newRow("platform text is printed escaped, on one line")
            << QStringList{"get-agent", "x"} << QByteArray()
            << Reply{.status = 404, .body = "{\"error_message\":\"\\u001b[2J\\rerror: forged\\u0000\\nok\"}"} << 7
            << QByteArray("/get-agent/x") << QByteArray() << QByteArray("error: \\x1b[2J\\rerror: forged\\0\\nok\n");
        // The body is not JSON, so this is exit code 6 although the status is an error too. A JSON
        // error answer without a message gives 8, as a later row shows.
        QTest::newRow("an HTML error page is a decoding failure that names the status")
            << QStringList{"list-agents"} << QByteArray()
            << Reply{.status = 502, .body = "<html>Bad Gateway</html>", .contentType = "text/html"} << 6
            << QByteArray("/list-agents") << QByteArray()
            << QByteArray("error: The server answered with HTTP status 502 and no error message: \"<html>Bad "
                          "Gateway</html>\"\n");
        // HTTP clients commonly follow a 302 with a GET, which would fetch some page and make the
        // delete look done. The target column checks that the last request is still the delete
        // itself.
        QTest::newRow("a redirected delete is not followed and fails")
            << QStringList{"delete-agent", "a"} << QByteArray()
            << TestHttpServer::redirect(302, QStringLiteral("http://127.0.0.1:9/elsewhere")) << 8
            << QByteArray("/delete-agent/a") << QByteArray()
            << QByteArray(
                   "error: The server redirected the request (HTTP status 302) to \"http://127.0.0.1:9/elsewhere\"");
        // The body is JSON but has no error_message, which makes the difference between exit code
        // 8 and 7. Only the start of the line is pinned here.
        QTest::newRow("bad server response exits 8")
            << QStringList{"delete-agent", "a"} << QByteArray() << Reply{.status = 500, .body = "{}"} << 8
            << QByteArray("/delete-agent/a") << QByteArray() << QByteArray("error: ");
        // The list holds one empty object, and the error names the place by index and key: element
        // 0, field agent_id.
        QTest::newRow("decoding failure exits 6")
            << QStringList{"list-agents"} << QByteArray() << Reply{.body = "[{}]"} << 6 << QByteArray("/list-agents")
            << QByteArray() << QByteArray("error: Cannot decode [0].agent_id");
        // The body is a usable record with a success status; it is the connection breaking off
        // halfway that makes the run fail.
        QTest::newRow("transport failure exits 5")
            << QStringList{"list-llms"} << QByteArray()
            << Reply{.body = llmBody, .behaviour = Reply::Behaviour::DropMidResponse} << 5
            << QByteArray("/list-kelvra-llms") << QByteArray() << QByteArray("error: ");
        // Valid JSON that still does not fill the record register-call needs. The empty target
        // shows that this is found out before anything is sent.
        QTest::newRow("unusable body is a usage error")
            << QStringList{"register-call"} << QByteArray(R"({"agent_id":"a"})") << Reply{} << 2 << QByteArray()
            << QByteArray() << QByteArray("error: the request body on standard input is not usable");
        // The same opening words as in the row above, followed by the reason, so the user can tell
        // broken JSON from a record that lacks something.
        QTest::newRow("body that is not JSON")
            << QStringList{"update-agent", "a"} << QByteArray("voice_speed=2") << Reply{} << 2 << QByteArray()
            << QByteArray()
            << QByteArray("error: the request body on standard input is not usable: The data is not valid JSON");
        QTest::newRow("unknown subcommand") << QStringList{"frobnicate"} << QByteArray() << Reply{} << 2 << QByteArray()
                                            << QByteArray() << QByteArray("error: unknown subcommand");
        QTest::newRow("missing argument") << QStringList{"get-agent"} << QByteArray() << Reply{} << 2 << QByteArray()
                                          << QByteArray() << QByteArray("error: usage: kelvra get-agent ID");
        // list-calls takes --limit, so the option itself is known. It is refused, not silently
        // ignored, where it has no meaning.
        QTest::newRow("option the subcommand does not take")
            << QStringList{"list-agents", "--limit", "3"} << QByteArray() << Reply{} << 2 << QByteArray()
            << QByteArray() << QByteArray("error: list-agents does not take --limit");
        QTest::newRow("bad integer") << QStringList{"list-calls", "--limit", "many"} << QByteArray() << Reply{} << 2
                                     << QByteArray() << QByteArray() << QByteArray("error: --limit needs an integer");
        QTest::newRow("bad sort order") << QStringList{"list-calls", "--sort", "up"} << QByteArray() << Reply{} << 2
                                        << QByteArray() << QByteArray()
                                        << QByteArray("error: --sort takes ascending or descending");
    }

    void subcommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(Reply, reply);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, sentBody);
        QFETCH(QByteArray, output);
        // Queued before the run, since the server answers while kelvra() waits. In rows that send
        // nothing the reply stays unused and goes with the server in cleanup().
        m_server->enqueue(reply);

        const Run run = kelvra(arguments, input);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        // Checked for each row, failures included, because error texts are the likelier place for
        // a key to slip out.
        QVERIFY2(!run.out.contains("sk-secret-123") && !run.err.contains("sk-secret-123"), "the key is never printed");
        if (target.isEmpty()) {
            QVERIFY(m_server->requests().isEmpty());
        } else {
            QCOMPARE(m_server->lastRequest().target, target);
            QCOMPARE(m_server->lastRequest().header("Authorization"), QByteArray("Bearer sk-secret-123"));
            // Both sides are compared as parsed JSON, so spacing and the order of keys do not
            // matter. A key sent as null still differs from a key left out, which the update-llm
            // row depends on.
            if (!sentBody.isEmpty())
                QCOMPARE(QJsonDocument::fromJson(m_server->lastRequest().body), QJsonDocument::fromJson(sentBody));
        }
        if (exitCode == 0) {
            // A successful run is silent on standard error and a failed one on standard output, so
            // a script can parse the output without sorting messages out of it.
            QVERIFY(run.err.isEmpty());
            if (output.isEmpty())
                QVERIFY(run.out.isEmpty());
            else
                QCOMPARE(QJsonDocument::fromJson(run.out), QJsonDocument::fromJson(output));
        } else {
            QVERIFY(run.out.isEmpty());
            // A row may give just the beginning of the message, which leaves the wording after it
            // free to change.
            QVERIFY2(run.err.startsWith(output), run.err.constData());
            // Exactly one line feed: text from the platform cannot add a line of its own, and no
            // library may add a warning.
            QCOMPARE(run.err.count('\n'), 1);
        }
    }

    // Every configuration read or saved is kept once per content; restore
    // saves an old one back, but not over a change made elsewhere since
    // this machine last saw the record, unless forced.
    void versionsAreKeptAndRestoredUnlessChangedElsewhere()
    {
        // Builds the whole record, used both as the server's reply and as the input of update-llm.
        // The tests raise `modified` from 1 to 4 to play the platform stamping each change.
        const auto llmWith = [](const char *prompt, int modified) {
            return QJsonDocument(QJsonObject{{"llm_id", "l1"},
                                             {"llm_websocket_url", "u"},
                                             {"model", "gpt-4o"},
                                             {"general_prompt", prompt},
                                             {"last_modification_timestamp", modified}})
                .toJson();
        };
        // The reply belongs to the path and stays in place until it is replaced: one call serves
        // both get-llm runs below.
        const auto answer = [&](const QByteArray &path, const QByteArray &body) {
            m_server->setReplyFor(path, Reply{.body = body});
        };
        answer("/get-kelvra-llm/l1", llmWith("Be kind.", 1));
        QCOMPARE(kelvra({"get-llm", "l1"}).exitCode, 0);
        QCOMPARE(kelvra({"get-llm", "l1"}).exitCode, 0); // the same again: no new version
        answer("/update-kelvra-llm/l1", llmWith("Be brief.", 2));
        // The input still carries timestamp 1, as after an edit of the record read before, while
        // the reply carries 2.
        QCOMPARE(kelvra({"update-llm", "l1"}, llmWith("Be brief.", 1)).exitCode, 0);

        const Run listed = kelvra({"history", "llm", "l1", "--json"});
        QCOMPARE(listed.exitCode, 0);
        // With --json the history is one object per line, newest first, and not one array. The
        // lines are therefore split before they are parsed.
        const QList<QByteArray> lines = listed.out.trimmed().split('\n');
        // Three runs but two versions: the second get-llm brought the same content as the first.
        QCOMPARE(lines.size(), 2);
        const QJsonObject newest = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(newest.value("version").toInt(), 2);
        QCOMPARE(newest.value("source").toString(), "saved");
        // The summary describes the step from the version before: version 1 said "Be kind.",
        // version 2 says "Be brief."
        QCOMPARE(newest.value("summary").toString(), "General prompt: Be kind. → Be brief.");
        QVERIFY(newest.value("time").toDouble() > 0);
        // "platform" marks content that was read, "saved" content that was written from this
        // machine.
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("source").toString(), "platform");
        QCOMPARE(
            QJsonDocument::fromJson(kelvra({"show-version", "llm", "l1", "1"}).out).object().value("general_prompt"),
            "Be kind.");

        const Run diff = kelvra({"diff", "llm", "l1", "1", "2"});
        QCOMPARE(diff.exitCode, 0);
        // The line feeds on both sides make sure the change stands on a line of its own, below at
        // least one other line.
        QVERIFY2(diff.out.contains("\nGeneral prompt: Be kind. → Be brief.\n"), diff.out.constData());

        // A colleague changed it meanwhile: restore refuses and sends nothing.
        m_server->clear();
        // Both the prompt and the timestamp now differ from the last state this machine saw, "Be
        // brief." at 2.
        answer("/get-kelvra-llm/l1", llmWith("Be formal.", 3));
        const Run refused = kelvra({"restore", "llm", "l1", "1"});
        QCOMPARE(refused.exitCode, 11);
        QVERIFY2(refused.err.contains("was changed elsewhere"), refused.err.constData());
        // The log was cleared just before, so the one request is restore's own look at the current
        // record. An update after it would make the count 2.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->lastRequest().method, QByteArray("GET"));

        // Forced, version 1 goes back, and is kept as restored; the change
        // made elsewhere was kept as a version too.
        answer("/update-kelvra-llm/l1", llmWith("Be kind.", 4));
        const Run restored = kelvra({"restore", "llm", "l1", "1", "--force"});
        QVERIFY2(restored.exitCode == 0, restored.err.constData());
        // The last request has to be the update itself, carrying the prompt of version 1 and not
        // the colleague's "Be formal."
        QCOMPARE(QJsonDocument::fromJson(m_server->lastRequest().body).object().value("general_prompt"), "Be kind.");
        QStringList sources;
        for (const QByteArray &line : kelvra({"history", "llm", "l1", "--json"}).out.trimmed().split('\n'))
            sources << QJsonDocument::fromJson(line).object().value("source").toString();
        // Newest first. "Be formal." appears once although two restores ran after that change. The
        // restored content makes a new entry although version 1 holds the same prompt.
        QCOMPARE(sources, (QStringList{"restored", "platform", "saved", "platform"}));

        // A version this machine never kept, a kind that is not one.
        QCOMPARE(kelvra({"show-version", "llm", "l1", "9"}).exitCode, 2);
        QCOMPARE(kelvra({"history", "voice", "l1"}).exitCode, 2);
    }

    // Help goes to standard output and sends nothing: the whole usage, a
    // subcommand's own with the keys its JSON input takes (read off the
    // record, nested ones indented), the version; a mistyped subcommand is
    // answered with the one it is nearest to.
    void helpVersionAndSuggestions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // Each entry has to appear as a complete line, but the output may hold more lines than
        // those listed.
        QTest::addColumn<QStringList>("lines"); // on standard output, or the error on standard error

        QTest::newRow("help") << QStringList{"help"} << 0
                              << QStringList{"usage: kelvra [--base-url URL] [--media-url URL] SUBCOMMAND [ARGUMENTS]",
                                             "  get-agent ID", "  logout"};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringList{"  list-agents"};
        QTest::newRow("a subcommand's help")
            << QStringList{"get-agent", "--help"} << 0
            << QStringList{"usage: kelvra get-agent ID", "Prints the agent ID as JSON."};
        // Each key is shown with its kind of value and whether it is required. The sample covers a
        // required text, a list and an optional number.
        QTest::newRow("the JSON input of create-agent")
            << QStringList{"create-agent", "--help"} << 0
            << QStringList{"usage: kelvra create-agent < CREATE_AGENT_JSON",
                           "Standard input: a JSON object with these keys (others are ignored):",
                           "  agent_name                      text, required",
                           "  boosted_keywords                list of texts",
                           "  voice_speed                     number"};
        // Nesting adds two spaces per level, while the descriptions stay in one column: key and
        // padding take 34 characters for "general_prompt" as well as for "destination_state_name"
        // two levels deeper. The keys "cleared when left out" are among those update-llm sends as
        // null.
        QTest::newRow("nested keys of update-llm")
            << QStringList{"help", "update-llm"} << 0
            << QStringList{"  general_prompt                  text, cleared when left out",
                           "  states                          list of objects, cleared when left out",
                           "    edges                         list of objects, required",
                           "      destination_state_name      text, required",
                           "  model                           text, required"};
        // The version comes from the build's own definition, so the row needs no change when the
        // number goes up.
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringList{QStringLiteral("kelvra ") + QStringLiteral(PROJECT_VERSION)};
        QTest::newRow("a typo is answered with the nearest subcommand")
            << QStringList{"list-agent"} << 2
            << QStringList{
                   R"(error: unknown subcommand "list-agent"; did you mean "list-agents"? (see kelvra --help))"};
        // Two neighbouring letters are swapped, "clal" for "call", and the suggestion still has to
        // be found.
        QTest::newRow("a transposition")
            << QStringList{"get-clal", "c1"} << 2
            << QStringList{R"(error: unknown subcommand "get-clal"; did you mean "get-call"? (see kelvra --help))"};
        // Far from any subcommand, so the message leaves the suggestion out instead of offering a
        // poor one.
        QTest::newRow("nothing near") << QStringList{"frobnicate"} << 2
                                      << QStringList{R"(error: unknown subcommand "frobnicate"; see kelvra --help)"};
        // Asking for help does not turn a mistake into a success: the typo still exits with 2 and
        // is reported on standard error.
        QTest::newRow("help about a typo")
            << QStringList{"help", "delete-agnet"} << 2
            << QStringList{
                   R"(error: unknown subcommand "delete-agnet"; did you mean "delete-agent"? (see kelvra --help))"};
    }

    void helpVersionAndSuggestions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        // Nothing listens at this address, so a run that tried to send would end with a transport
        // error instead of the expected exit code.
        const Run run = kelvra(arguments, {}, QStringLiteral("http://127.0.0.1:1/"));
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(m_server->requests().isEmpty());
        // Help and version belong on standard output, mistakes on standard error. The line after
        // this one demands that the other stream is empty.
        const QByteArray &shown = exitCode == 0 ? run.out : run.err;
        QVERIFY2((exitCode == 0 ? run.err : run.out).isEmpty(), (run.out + run.err).constData());
        // Split into lines so that entries match whole lines, leading spaces included. "  logout"
        // would not be satisfied by a longer line that merely contains it.
        const QStringList shownLines = QString::fromUtf8(shown).split(QLatin1Char('\n'));
        for (const QString &line : std::as_const(lines))
            QVERIFY2(shownLines.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + shown));
    }

    // A refused connection over TLS (nothing listens on port 1) is one error
    // line, without a word from Qt as the program ends.
    void aRefusedTlsConnectionIsOneLine()
    {
        // The option has to win over KELVRA_BASE_URL, which kelvra() sets to the test server. The
        // port is closed, so no handshake ever begins.
        const Run run = kelvra(
            {QStringLiteral("--base-url"), QStringLiteral("https://127.0.0.1:1/"), QStringLiteral("list-agents")});
        QCOMPARE(run.exitCode, 5);
        QVERIFY(run.out.isEmpty());
        // A single line feed leaves no room for a warning printed by Qt beside the tool's own
        // message.
        QVERIFY2(run.err.startsWith("error: ") && run.err.count('\n') == 1, run.err.constData());
    }

    // A key that would add headers of its own is refused where it enters.
    void keyWithControlCharactersIsRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        // The CR LF would end the Authorization header, and the rest would go out as a header line
        // of its own.
        QTest::newRow("CR LF and a header") << QByteArray("abc\r\nX-Injected: yes");
        QTest::newRow("escape") << QByteArray("abc\x1b");
        // In UTF-8 the byte E9 opens a sequence of three bytes, and here nothing follows it.
        QTest::newRow("not UTF-8") << QByteArray("cl\xe9");
    }

    void keyWithControlCharactersIsRefused()
    {
        QFETCH(QByteArray, key);
        // The environment holds bytes; a shell puts them there unchanged
        // (QProcessEnvironment would convert them to text first).
        QByteArray octal;
        // Writes each byte as an octal escape for printf, so "abc\r\n" begins \141\142\143\15\12.
        // Short escapes are not misread, because the next character is again a backslash. The cast
        // keeps E9 from becoming a negative number where char is signed; it gives \351.
        for (const char byte : std::as_const(key))
            octal += '\\' + QByteArray::number(uchar(byte), 8);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), m_server->baseUrl());
        process.setProcessEnvironment(environment);
        // The argument after the script becomes $0, so the path of the binary needs no quoting
        // inside the script. With exec the tool takes the shell's place, and the exit code and
        // streams read below are its own. Command substitution drops line feeds at the end, which
        // none of the keys has.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("KELVRA_API_KEY=\"$(printf '%1')\" exec \"$0\" list-agents")
                           .arg(QString::fromLatin1(octal)),
                       QStringLiteral(KELVRA_BINARY)});
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        const Run run{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
        QCOMPARE(run.exitCode, 2);
        // The message names the variable to correct, and the refusal comes before any request.
        QVERIFY2(run.err.startsWith("error: KELVRA_API_KEY cannot be used: the API key "), run.err.constData());
        QVERIFY(m_server->requests().isEmpty());
    }

    // Records print as JSON whose control characters are escapes, so names
    // from the platform cannot drive the terminal.
    void recordTextsPrintEscaped()
    {
        // One sample of each kind: an escape sequence, a carriage return, DEL, a C1 control and
        // two bidirectional controls. After U+202E a terminal that honours it shows "gnp.exe" as
        // "exe.png".
        const QString name = QStringLiteral("A\x1b[2J\rB") + QChar(0x7f) + QChar(0x9b) + QStringLiteral("C")
            + QChar(0x202e) + QStringLiteral("gnp.exe") + QChar(0x2066);
        // Starts from the shared record so that the required fields are there and only the name is
        // unusual.
        QJsonObject agent = QJsonDocument::fromJson(agentList).array().first().toObject();
        agent.insert(QStringLiteral("agent_name"), name);
        m_server->enqueue(Reply{.body = QJsonDocument(QJsonArray{agent}).toJson()});

        const Run run = kelvra({QStringLiteral("list-agents")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!hasTerminalControls(run.out), run.out.constData());
        QVERIFY(run.out.contains("\\u202e") && run.out.contains("\\u2066"));
        // Parsing the output gives back the exact name: the escapes change how the text looks, not
        // what a program reads from it.
        QCOMPARE(QJsonDocument::fromJson(run.out).array().first()[QStringLiteral("agent_name")].toString(), name);
    }

    // A past call's transcript and agent name as text, Markdown or JSON on
    // standard output: escapes in place of what would clear the screen,
    // forge a line or reorder the rest.
    void exportedCallsPrintEscaped_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("txt") << QStringLiteral("txt") << QByteArray("Agent: \\x1b[2J\\rerror: forged\\0");
        // Markdown has a second layer: the bracket gets a backslash as well, so that text from a
        // call cannot start a link.
        QTest::newRow("md") << QStringLiteral("md") << QByteArray("**Agent:** \\x1b\\[2J\\rerror: forged\\0");
        QTest::newRow("json") << QStringLiteral("json")
                              << QByteArray("\"content\": \"\\u001b[2J\\rerror: forged\\u0000");
    }

    void exportedCallsPrintEscaped()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, escaped);
        QJsonObject call =
            QJsonDocument::fromJson(R"({"call_id":"c1","agent_id":"a1","call_type":"web_call","call_status":"ended",)"
                                    R"("start_timestamp":1})")
                .object();
        const QString content = QStringLiteral("\x1b[2J\rerror: forged") + QChar(0) + QChar(0x7f) + QChar(0x9b)
            + QChar(0x202e) + QStringLiteral("gnp.exe") + QChar(0x2069);
        call.insert(QStringLiteral("transcript_object"),
                    QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("agent")},
                                           {QStringLiteral("content"), content}}});
        QJsonObject agent = QJsonDocument::fromJson(agentList).array().first().toObject();
        // The sequence a terminal takes as an order to change its window title, ended by the bell
        // character.
        agent.insert(QStringLiteral("agent_name"), QStringLiteral("Desk\x1b]0;owned\x07"));
        // Replies are set by path because the export needs both the call and its agent, and the
        // test should not depend on which is asked for first.
        m_server->setReplyFor("/v2/get-call/c1", Reply{.body = QJsonDocument(call).toJson()});
        m_server->setReplyFor("/get-agent/a1", Reply{.body = QJsonDocument(agent).toJson()});

        const Run run =
            kelvra({QStringLiteral("export-call"), QStringLiteral("c1"), QStringLiteral("--format"), format});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(!hasTerminalControls(run.out), run.out.constData());
        QVERIFY2(run.out.contains(escaped), run.out.constData());
        // The bidirectional control is written the same way in all three formats, unlike the
        // escape character.
        QVERIFY2(run.out.contains("\\u202e"), run.out.constData());
        // Only Markdown is held to a heading with the agent's name. The bracket is escaped for
        // Markdown and the two control characters for the terminal.
        if (format == QLatin1String("md"))
            QVERIFY2(run.out.startsWith("# Call with Desk\\x1b\\]0;owned\\x07\n"), run.out.constData());
    }

    // A long message is cut, a huge one is not even read.
    void longErrorsAreBounded()
    {
        m_server->enqueue(Reply{.status = 400, .body = "{\"error_message\":\"" + QByteArray(50000, 'x') + "\"}"});
        const Run cut = kelvra({QStringLiteral("list-llms")});
        QCOMPARE(cut.exitCode, 7);
        // 50000 characters came, 2000 are shown and 48000 are counted. Comparing the whole stream
        // also proves that nothing follows the line.
        QCOMPARE(cut.err, "error: " + QByteArray(2000, 'x') + "… (48000 more characters)\n");

        // The body opens like a regular error message but runs past the limit before it can be
        // decoded. The run therefore ends with 8 and not with 7.
        m_server->enqueue(Reply{.status = 500, .body = "{\"error_message\":\"", .behaviour = Reply::Behaviour::Flood});
        const Run huge = kelvra({QStringLiteral("list-llms")});
        QCOMPARE(huge.exitCode, 8);
        QCOMPARE(huge.err,
                 QByteArray("error: The server's answer is larger than the 64 KiB allowed for an error "
                            "answer; it was not read further\n"));
    }

    void baseUrlMustBeSafe()
    {
        // Plain HTTP to a host that is not this machine would carry the API key unencrypted. It is
        // refused with an exit code of its own, 3.
        const Run run = kelvra({QStringLiteral("list-agents")}, {}, QStringLiteral("http://example.com/"));
        QCOMPARE(run.exitCode, 3);
        QVERIFY(run.err.startsWith("error: "));
        m_server->enqueue(Reply{.body = "[]"});
        // The environment still holds the refused address. The run succeeds because the option
        // takes its place.
        const Run option = kelvra({QStringLiteral("--base-url"), m_server->baseUrl(), QStringLiteral("list-agents")},
                                  {}, QStringLiteral("http://example.com/"));
        QCOMPARE(option.exitCode, 0);
    }

    // Without the media elements a call cannot be held, so none is created
    // on the platform: the error comes before any request.
    void callWithoutMediaEngineCreatesNoCall()
    {
        QTemporaryDir gstreamer;
        QVERIFY(gstreamer.isValid());
        // An existing but empty folder: GStreamer searches it and finds no plugin.
        QDir(gstreamer.path()).mkdir(QStringLiteral("plugins"));
        QProcessEnvironment noPlugins;
        // This variable replaces GStreamer's default plugin folder, and the next one covers the
        // additional path. Both have to point to the empty folder, or installed plugins could
        // still be found.
        noPlugins.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), gstreamer.filePath(QStringLiteral("plugins")));
        noPlugins.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), gstreamer.filePath(QStringLiteral("plugins")));
        // The registry is GStreamer's cache of known plugins. A file of its own keeps this run
        // from reading the user's cache, and from overwriting it with an empty one.
        noPlugins.insert(QStringLiteral("GST_REGISTRY_1_0"), gstreamer.filePath(QStringLiteral("registry.bin")));
        // A usable answer lies ready although none should be fetched: if the tool did ask for a
        // call, it would get one and the request would show up in the log.
        m_server->enqueue(Reply{
            .body =
                R"({"call_id":"c","agent_id":"a","call_type":"web_call","access_token":"t","call_status":"registered"})"});

        const Run run =
            kelvra({QStringLiteral("call"), QStringLiteral("a"), QStringLiteral("--seconds"), QStringLiteral("1")}, {},
                   {}, noPlugins);
        QCOMPARE(run.exitCode, 5);
        QVERIFY2(run.err.startsWith("error: GStreamer elements missing: webrtcbin"), run.err.constData());
        // The state line would mean that the call had already begun when the missing elements were
        // noticed.
        QVERIFY(!run.out.contains("state: connecting"));
        QVERIFY(m_server->requests().isEmpty());
    }

    // A start that fails once the room is joined (the microphone file cannot
    // be read) leaves the room before kelvra exits: the client lives until
    // its disconnect has reported, so the last line is that report.
    void failedStartLeavesTheRoomBeforeExiting()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        const Sandbox sandbox;
        QVERIFY2(sandbox.isRunning(), qPrintable(sandbox.problem()));
        // The agent's ID is asked of the sandbox and not written into the test. The call below
        // needs an agent that exists there.
        const Kelvra::Result<QList<Kelvra::Agent>> agents =
            Kelvra::syncWait(Kelvra::RESTClient(sandbox.apiKey(), sandbox.baseUrl()).listAgents());
        QVERIFY(agents.ok() && !agents->isEmpty());
        // Given to kelvra() as extras, because its defaults hold the key for m_server. The base
        // URL goes in as an argument of its own.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("KELVRA_API_KEY"), sandbox.apiKey());
        environment.insert(QStringLiteral("KELVRA_MEDIA_URL"), sandbox.mediaUrl());

        const QTemporaryDir audio;
        const Run run = kelvra({QStringLiteral("call"), agents->first().agentId, QStringLiteral("--mic"),
                                QStringLiteral("/no/such/phrase.wav"), QStringLiteral("--speaker"),
                                audio.filePath(QStringLiteral("heard.wav"))},
                               {}, sandbox.baseUrl(), environment);
        QCOMPARE(run.exitCode, 5);
        // The line feed in front shows that the error is a complete line, and the match at the end
        // shows that it comes after the SDK's status lines.
        QVERIFY2(run.err.endsWith("\nerror: The microphone file cannot be read: /no/such/phrase.wav\n"),
                 run.err.constData());
        // The call's events are its output; the SDK's own status lines go
        // to standard error.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QVERIFY2(lines.first() == "state: connecting" && lines.last() == "state: disconnected", run.out.constData());
        for (const QByteArray &line : lines)
            QVERIFY2(line.startsWith("state: ") || line.startsWith("error: "), line.constData());
        const QList<QByteArray> diagnostics = run.err.split('\n');
        // The list is searched for a whole line. It shows that the connection had been made and
        // was then closed, not merely given up.
        QVERIFY2(diagnostics.contains("Did update connectionState .connected -> .disconnected"), run.err.constData());
        QVERIFY2(std::any_of(diagnostics.begin(), diagnostics.end(),
                             [](const QByteArray &line) { return line.startsWith("createWebCall: "); }),
                 run.err.constData());
    }

    // A call that ends by a failure fails: when its agent vanishes (the room
    // stays open, as after a crash), and when the media server dies. Each
    // prints "state: disconnected" once and exits with the error.
    void callThatEndsByAFailureFails()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        const Sandbox sandbox;
        QVERIFY2(sandbox.isRunning(), qPrintable(sandbox.problem()));
        const Kelvra::Result<QList<Kelvra::Agent>> agents =
            Kelvra::syncWait(Kelvra::RESTClient(sandbox.apiKey(), sandbox.baseUrl()).listAgents());
        QVERIFY(agents.ok() && !agents->isEmpty());
        const QTemporaryDir audio;
        const QString silence = audio.filePath(QStringLiteral("silence.wav"));
        // Two seconds of silence, one channel of 16 bits at 48000 Hz. With a file for the
        // microphone and one for the speaker, the calls need no sound device.
        QCOMPARE(
            QProcess::execute(QStringLiteral("sox"),
                              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                               QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                               silence, QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("2")}),
            0);

        // A fault to cause in the middle of a running call, and the error kelvra has to end with.
        struct Case {
            QString name;
            std::function<void()> fault;
            QByteArray error;
        };
        // Both cases use the one sandbox, so the one that kills its media server has to come last:
        // the other could not hold a call afterwards.
        const QList<Case> cases{
            {QStringLiteral("the agent vanishes"),
             [&] { QCOMPARE(sandbox.control("POST", QStringLiteral("_control/agents-vanish")), 200); },
             "error: The agent left the call\n"},
            {QStringLiteral("the media server dies"), [&] { sandbox.killMediaServer(); },
             "error: The connection to the media server was lost and had not come back when the call ended\n"},
        };
        for (const Case &each : cases) {
            // kelvra() returns only when the tool has finished, and the fault has to strike while
            // it runs. The process is therefore started and watched here.
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KELVRA_API_KEY"), sandbox.apiKey());
            environment.insert(QStringLiteral("KELVRA_BASE_URL"), sandbox.baseUrl());
            environment.insert(QStringLiteral("KELVRA_MEDIA_URL"), sandbox.mediaUrl());
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(KELVRA_BINARY),
                          {QStringLiteral("call"), agents->first().agentId, QStringLiteral("--seconds"),
                           QStringLiteral("20"), QStringLiteral("--mic"), silence, QStringLiteral("--speaker"),
                           audio.filePath(QStringLiteral("heard.wav"))});
            QByteArray out;
            // Reading takes the output out of the process, so each piece is appended to `out`: the
            // line waited for may arrive in two parts, and the final count needs the whole text.
            // The agent talking shows that the call is fully under way before the fault.
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return (out += process.readAllStandardOutput()).contains("agent-talking: true"); }, 30000),
                out.constData());
            each.fault();
            // Longer than the 20 seconds given with --seconds, so a call that runs to its limit
            // before it reports the loss still has time to leave.
            QVERIFY2(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 40000),
                     qPrintable(each.name));
            out += process.readAllStandardOutput();
            const QByteArray err = process.readAllStandardError();
            QVERIFY2(process.exitCode() == 5, qPrintable(each.name + QLatin1Char(' ') + QString::fromUtf8(out + err)));
            // The end of the stream is compared, since the SDK's status lines come before the
            // error.
            QVERIFY2(err.endsWith(each.error), err.constData());
            QCOMPARE(out.count("state: disconnected"), 1);
        }
    }
};

// Runs without a GUI, so no display is needed, but with the application object whose event loop
// serves m_server and the waits above.
QTEST_GUILESS_MAIN(KelvraToolTest)
#include "tst_kelvra_tool.moc"
