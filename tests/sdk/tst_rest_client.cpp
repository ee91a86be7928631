// RESTClient over real loopback HTTP: what each operation puts on the wire
// and how every kind of answer becomes a result or an error.

#include "TestHttpServer.h"
#include "rest/RESTClient.h"

#include "common/SyncWait.h"
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Kelvra;
using namespace std::chrono_literals;
using Reply = TestHttpServer::Reply;

// Runs one operation and answers whether it succeeded.
using Operation = std::function<QCoro::Task<Result<void>>(const RESTClient &)>;
// These registrations let the test tables carry operations, error kinds and server behaviours as
// columns.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Error::Kind)
Q_DECLARE_METATYPE(Reply::Behaviour)

namespace {

// Reduces a typed result to success or error, so that operations with different answer types fit
// into one table column. The task is taken by value and therefore lives in this coroutine's frame
// while it is awaited.
template <typename T>
QCoro::Task<Result<void>> succeeded(QCoro::Task<Result<T>> task)
{
    Result<T> result = co_await std::move(task);
    if (!result)
        co_return result.error();
    co_return Result<void>{};
}

// Binds a client method and its arguments into an Operation that runs later on whichever client it
// is given. A call through a member pointer cannot use default arguments, so the rows spell out
// every parameter, absent optionals included.
template <auto Method, typename... Args>
Operation operation(const Args &...args)
{
    // The arguments are captured by copy: the rows are built in the data functions and run after
    // those have returned, when references to their temporaries would dangle.
    return [=](const RESTClient &client) { return succeeded((client.*Method)(args...)); };
}

// Answers that decode into what the operations return. A typed call fails with a Decoding error if
// the body has the wrong shape, so a row that expects success needs a fitting one.
const QByteArray agentDetailBody =
    R"({"agent_id":"ag1","last_modification_timestamp":1,"voice_id":"v","agent_name":"n","llm_websocket_url":"u"})";
const QByteArray llmBody = R"({"llm_id":"l1","llm_websocket_url":"u","last_modification_timestamp":1,"model":"m"})";
const QByteArray callBody =
    R"({"call_id":"c1","agent_id":"a","call_type":"web_call","call_status":"ended","start_timestamp":1})";
const QByteArray webCallBody =
    R"({"call_id":"c","agent_id":"a","call_status":"registered","cost_metadata":{"voice_provider":"o","llm_model":"m","telecommunication":"w"},"opt_out_sensitive_data_storage":false,"call_type":"web_call","access_token":"t"})";
const QByteArray phoneNumberBody =
    R"({"phone_number":"+1","phone_number_pretty":"+1","agent_id":"a","last_modification_timestamp":1})";

// Parses a body so that two can be compared by content, whatever the order of their keys or their
// white space. Bytes that do not parse become an empty object, which differs from the non-empty
// objects the table expects.
QJsonValue json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).isArray() ? QJsonValue(QJsonDocument::fromJson(bytes).array())
                                                    : QJsonValue(QJsonDocument::fromJson(bytes).object());
}

} // namespace

// Each test row gets its own server and builds its client from that server's base URL, so neither
// queued answers nor recorded requests carry over from one row to the next.
class RestClientTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

    // Reads the server's address at the time of the call, so it works only between init() and
    // cleanup(). Tests that are about the key pass their own.
    RESTClient client(const QString &key = QStringLiteral("sk-test")) const
    {
        return RESTClient(key, m_server->baseUrl());
    }

private Q_SLOTS:
    // Qt Test calls this before each row, but after the data function has filled the table. Rows
    // therefore cannot refer to the server and hold Operations that receive a client later.
    void init() { m_server = new TestHttpServer(this); }

    // Runs after failed rows too. A test that deletes the server itself must set the pointer to
    // null, which makes this delete a no-op.
    void cleanup() { delete m_server; }

    // Each row gives an operation, the method, target and body it must put on the wire, and an
    // answer that lets it succeed. An empty body column means that the request must have none.
    void operationsOnTheWire_data()
    {
        QTest::addColumn<Operation>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("reply");

        // Only the model is set here and only the prompt in the create request below, so the
        // expected bodies show what happens to fields left unset: the update sends them as null,
        // while the create request leaves them out and fills in a default model.
        UpdateLlmRequest update;
        update.model = QStringLiteral("gpt-4o");
        CreateLlmRequest create;
        create.generalPrompt = QStringLiteral("Be kind");

        QTest::newRow("list agents") << operation<&RESTClient::listAgents>() << QByteArray("GET")
                                     << QByteArray("/list-agents") << QByteArray() << QByteArray("[]");
        QTest::newRow("get agent") << operation<&RESTClient::getAgent>(QStringLiteral("ag1")) << QByteArray("GET")
                                   << QByteArray("/get-agent/ag1") << QByteArray() << agentDetailBody;
        QTest::newRow("create agent") << operation<&RESTClient::createAgent>(
            CreateAgentRequest{.agentName = "n", .llmWebsocketUrl = "u", .voiceId = "v"})
                                      << QByteArray("POST") << QByteArray("/create-agent")
                                      << QByteArray(R"({"agent_name":"n","llm_websocket_url":"u","voice_id":"v"})")
                                      << agentDetailBody;
        // Unlike the update of an LLM, this one leaves unset fields out of the body, so only the
        // new name is sent.
        QTest::newRow("update agent") << operation<&RESTClient::updateAgent>(
            QStringLiteral("ag1"), UpdateAgentRequest{.agentName = QString("m")})
                                      << QByteArray("PATCH") << QByteArray("/update-agent/ag1")
                                      << QByteArray(R"({"agent_name":"m"})") << agentDetailBody;
        // A delete needs no content in its answer, so an empty body is a success here.
        QTest::newRow("delete agent") << operation<&RESTClient::deleteAgent>(QStringLiteral("ag1"))
                                      << QByteArray("DELETE") << QByteArray("/delete-agent/ag1") << QByteArray()
                                      << QByteArray();
        QTest::newRow("list llms") << operation<&RESTClient::listLlms>() << QByteArray("GET")
                                   << QByteArray("/list-kelvra-llms") << QByteArray() << QByteArray("[]");
        QTest::newRow("get llm") << operation<&RESTClient::getLlm>(QStringLiteral("l1")) << QByteArray("GET")
                                 << QByteArray("/get-kelvra-llm/l1") << QByteArray() << llmBody;
        QTest::newRow("create llm") << operation<&RESTClient::createLlm>(create) << QByteArray("POST")
                                    << QByteArray("/create-kelvra-llm")
                                    << QByteArray(R"({"general_prompt":"Be kind","model":"gpt-3.5-turbo"})") << llmBody;
        QTest::newRow("update llm")
            << operation<&RESTClient::updateLlm>(QStringLiteral("l1"), update) << QByteArray("PATCH")
            << QByteArray("/update-kelvra-llm/l1")
            << QByteArray(
                   R"({"general_prompt":null,"general_tools":null,"states":null,"starting_state":null,"begin_message":null,"model":"gpt-4o"})")
            << llmBody;
        QTest::newRow("delete llm") << operation<&RESTClient::deleteLlm>(QStringLiteral("l1")) << QByteArray("DELETE")
                                    << QByteArray("/delete-kelvra-llm/l1") << QByteArray() << QByteArray();
        QTest::newRow("create web call") << operation<&RESTClient::createWebCall>(CreateWebCallRequest{"ag1"})
                                         << QByteArray("POST") << QByteArray("/v2/create-web-call")
                                         << QByteArray(R"({"agent_id":"ag1"})") << webCallBody;
        QTest::newRow("get call") << operation<&RESTClient::getCall>(QStringLiteral("c1")) << QByteArray("GET")
                                  << QByteArray("/v2/get-call/c1") << QByteArray() << callBody;
        QTest::newRow("list calls as the application does")
            << operation<&RESTClient::listCalls>(FilterCriteria{}, SortOrder::descending, qint64(100))
            << QByteArray("GET") << QByteArray("/v2/list-calls?sort_order=descending&limit=100") << QByteArray()
            << QByteArray("[]");
        // The timestamp is 2^53 + 1, the first whole number a double cannot hold. Had it passed
        // through one, the query would end in 992 instead of 993.
        QTest::newRow("list calls after a start time")
            << operation<&RESTClient::listCalls>(FilterCriteria{.afterStartTimestamp = 9007199254740993},
                                                 SortOrder::ascending, qint64(5))
            << QByteArray("GET")
            << QByteArray("/v2/list-calls?after_start_timestamp=9007199254740993&sort_order=ascending&limit=5")
            << QByteArray() << QByteArray("[]");
        // The list of agents travels as one JSON array, ["a 1","b&c"], percent-encoded as a whole.
        // The & must become %26, or it would end the parameter and begin another.
        QTest::newRow("list calls of two agents")
            << operation<&RESTClient::listCalls>(FilterCriteria{.agentId = QStringList{"a 1", "b&c"}},
                                                 SortOrder::descending, qint64(1))
            << QByteArray("GET")
            << QByteArray("/v2/list-calls?agent_id=%5B%22a%201%22%2C%22b%26c%22%5D&sort_order=descending&limit=1")
            << QByteArray() << QByteArray("[]");
        // Both optionals are absent and must be missing from the body, not sent as null.
        QTest::newRow("create phone call without options")
            << operation<&RESTClient::createPhoneCall>(QStringLiteral("+14155550100"), QStringLiteral("+14155550101"),
                                                       std::optional<QString>(), std::optional<Json::TextMap>())
            << QByteArray("POST") << QByteArray("/create-phone-call")
            << QByteArray(R"({"from_number":"+14155550100","to_number":"+14155550101"})")
            << QByteArray(
                   R"({"call_id":"c","agent_id":"a","call_type":"phone_call","audio_encoding":"mulaw","sample_rate":8000,"call_status":"registered","end_call_after_silence_ms":1})");
        QTest::newRow("register call")
            << operation<&RESTClient::registerCall>(RegisterCallRequest{"a", "web", "s16le", 24000, 10000})
            << QByteArray("POST") << QByteArray("/register-call")
            << QByteArray(
                   R"({"agent_id":"a","audio_websocket_protocol":"web","audio_encoding":"s16le","sample_rate":24000,"end_call_after_silence_ms":10000})")
            << QByteArray(
                   R"({"agent_id":"a","audio_encoding":"s16le","audio_websocket_protocol":"web","call_id":"c","call_status":"registered","end_call_after_silence_ms":10000,"sample_rate":24000,"start_timestamp":1})");
        QTest::newRow("get all voices") << operation<&RESTClient::getAllVoices>() << QByteArray("GET")
                                        << QByteArray("/get-all-voices") << QByteArray() << QByteArray("[]");
        QTest::newRow("create phone number without area code")
            << operation<&RESTClient::createPhoneNumber>(QStringLiteral("a"), std::optional<qint64>())
            << QByteArray("POST") << QByteArray("/create-phone-number") << QByteArray(R"({"agent_id":"a"})")
            << phoneNumberBody;
        // The area code is sent as a JSON number, not as a string; the row above shows that the
        // field disappears when there is none.
        QTest::newRow("create phone number with area code")
            << operation<&RESTClient::createPhoneNumber>(QStringLiteral("a"), std::optional<qint64>(415))
            << QByteArray("POST") << QByteArray("/create-phone-number")
            << QByteArray(R"({"agent_id":"a","area_code":415})") << phoneNumberBody;
        // A plus sign is legal in a path and stays as it is, unlike the characters in the id rows
        // further down.
        QTest::newRow("get phone number keeps the plus")
            << operation<&RESTClient::getPhoneNumber>(QStringLiteral("+14155550100")) << QByteArray("GET")
            << QByteArray("/get-phone-number/+14155550100") << QByteArray() << phoneNumberBody;
        QTest::newRow("list phone numbers") << operation<&RESTClient::listPhoneNumbers>() << QByteArray("GET")
                                            << QByteArray("/list-phone-numbers") << QByteArray() << QByteArray("[]");
        QTest::newRow("update phone number")
            << operation<&RESTClient::updatePhoneNumber>(QStringLiteral("+1"), QStringLiteral("ag2"))
            << QByteArray("PATCH") << QByteArray("/update-phone-number/+1") << QByteArray(R"({"agent_id":"ag2"})")
            << phoneNumberBody;
        QTest::newRow("delete phone number")
            << operation<&RESTClient::deletePhoneNumber>(QStringLiteral("+1")) << QByteArray("DELETE")
            << QByteArray("/delete-phone-number/+1") << QByteArray() << QByteArray();
        // The id stays one path segment: / becomes %2F, ? becomes %3F and # becomes %23. The
        // percent sign is encoded as well, so the id's own %20 arrives as %2520 and decodes back
        // to the same text. Dots and = need no encoding.
        QTest::newRow("an id cannot change the path or add a query")
            << operation<&RESTClient::getAgent>(QStringLiteral("../x/y?admin=1#f%20")) << QByteArray("GET")
            << QByteArray("/get-agent/..%2Fx%2Fy%3Fadmin=1%23f%2520") << QByteArray() << agentDetailBody;
        // The letter is U+00E9, whose UTF-8 form is the two bytes C3 A9.
        QTest::newRow("a non-ASCII id is percent-encoded as UTF-8")
            << operation<&RESTClient::getCall>(QStringLiteral("é")) << QByteArray("GET")
            << QByteArray("/v2/get-call/%C3%A9") << QByteArray() << callBody;
    }

    void operationsOnTheWire()
    {
        QFETCH(Operation, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        // The answer has to be queued before the call, because syncWait returns only when the
        // operation has ended.
        m_server->enqueue(Reply{.status = 200, .body = reply});

        const Result<void> result = syncWait(call(client()));
        // The conditional keeps error() from being called on a successful result, even if the
        // macro evaluates its message when the check passes.
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
        // Exactly one request per operation; the checks on lastRequest() below therefore look at
        // the only one there was.
        QCOMPARE(m_server->requests().size(), 1);
        const TestHttpServer::Request request = m_server->lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-test"));
        // A request without a body must not announce a content type either.
        if (body.isEmpty()) {
            QVERIFY(request.body.isEmpty());
            QVERIFY(!request.hasHeader("Content-Type"));
        } else {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            // Compared as parsed JSON, because the order of the keys is not part of what the
            // operation promises.
            QCOMPARE(json(request.body), json(body));
        }
    }

    // A row must fill every column, so successful rows carry an error kind too, but the test
    // returns before it looks at it. An empty description stands for any text that is not empty.
    void answersBecomeResultsOrErrors_data()
    {
        QTest::addColumn<Operation>("call");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<Error::Kind>("kind");
        QTest::addColumn<QString>("description");

        // Two operations cover the two ways an answer is handled: getAgent has to decode a record
        // from it, while deleteAgent goes by the status alone.
        const Operation getAgent = operation<&RESTClient::getAgent>(QStringLiteral("ag1"));
        const Operation deleteAgent = operation<&RESTClient::deleteAgent>(QStringLiteral("ag1"));
        const auto any = QString();

        QTest::newRow("any 2xx status is success")
            << getAgent << Reply{.status = 201, .body = agentDetailBody} << true << Error::Kind::Decoding << any;
        // The status is a success, but there is no record to decode, so the typed call still
        // fails. A delete would accept this answer.
        QTest::newRow("204 without body on a typed call")
            << getAgent << Reply{.status = 204} << false << Error::Kind::Decoding << any;
        QTest::newRow("2xx body of the wrong shape")
            << getAgent << Reply{.status = 200, .body = "[]"} << false << Error::Kind::Decoding << any;
        // The spaces at the front and the line break at the end must survive: the platform's
        // message is passed on without trimming, and its escaped quotes and non-ASCII letters are
        // decoded.
        QTest::newRow("error_message is reported exactly")
            << getAgent
            << Reply{.status = 400, .body = "{\"error_message\":\"  Agent \\\"x\\\" not found: \u00fcn\u00efcode\\n\"}"}
            << false << Error::Kind::PlatformMessage << "  Agent \"x\" not found: ünïcode\n";
        // A JSON object that lacks error_message is a BadServerResponse. A body that is no such
        // object, or whose error_message has the wrong type, is a Decoding error, as the rows
        // below show.
        QTest::newRow("500 with an empty object")
            << getAgent << Reply{.status = 500, .body = "{}"} << false << Error::Kind::BadServerResponse << any;
        QTest::newRow("502 with an HTML page names the status and quotes the page")
            << getAgent
            << Reply{.status = 502, .body = "<html><body>Bad Gateway</body></html>", .contentType = "text/html"}
            << false << Error::Kind::Decoding
            << "The server answered with HTTP status 502 and no error message: \"<html><body>Bad Gateway</body></html>\"";
        QTest::newRow("500 with an empty body names the status")
            << getAgent << Reply{.status = 500} << false << Error::Kind::Decoding
            << "The server answered with HTTP status 500 and an empty body";
        // The body is 306 characters: six special ones, then 300 times x. The quote keeps the
        // first 200, that is the six and 194 x, and reports the other 106. The cut counts
        // characters of the body, not the longer escapes written for them. The explicit length 6
        // is needed because the sixth byte is a NUL, at which a plain string would end.
        QTest::newRow("the quoted body is escaped and cut")
            << getAgent
            << Reply{.status = 503,
                     .body = QByteArray("\x1b[2J\r\0", 6) + QByteArray(300, 'x'),
                     .contentType = "text/plain"}
            << false << Error::Kind::Decoding
            << "The server answered with HTTP status 503 and no error message: \"\\x1b[2J\\r\\0"
                + QString(194, QLatin1Char('x')) + "… (106 more characters)\"";
        QTest::newRow("error_message of the wrong type")
            << getAgent << Reply{.status = 401, .body = R"({"error_message":17})"} << false << Error::Kind::Decoding
            << R"(The server answered with HTTP status 401 and no error message: "{"error_message":17}")";
        // Success means 2xx only, so a 300 is a failed answer even with a well-formed body.
        QTest::newRow("a 3xx without a location")
            << getAgent << Reply{.status = 300, .body = "{}"} << false << Error::Kind::BadServerResponse << any;
        // The status line said 200, yet the answer is incomplete, so this counts as a failure of
        // the connection and not as an answer.
        QTest::newRow("connection dropped mid-response")
            << getAgent << Reply{.status = 200, .body = agentDetailBody, .behaviour = Reply::Behaviour::DropMidResponse}
            << false << Error::Kind::Transport << any;
        // The half second in the text is the idle time-out that the test passes to its client.
        QTest::newRow("no answer until the time-out")
            << getAgent << Reply{.behaviour = Reply::Behaviour::Hang} << false << Error::Kind::Transport
            << "The request timed out: the server sent nothing for 0.5 s";
        QTest::newRow("delete ignores any 2xx body")
            << deleteAgent << Reply{.status = 200, .body = "<not json>"} << true << Error::Kind::Decoding << any;
        // A failed delete does not read its body, so the platform's message is not passed on and
        // the kind is BadServerResponse instead of PlatformMessage.
        QTest::newRow("failed delete ignores error_message")
            << deleteAgent << Reply{.status = 404, .body = R"({"error_message":"no such agent"})"} << false
            << Error::Kind::BadServerResponse << any;
        QTest::newRow("delete that times out")
            << deleteAgent << Reply{.behaviour = Reply::Behaviour::Hang} << false << Error::Kind::Transport << any;
    }

    void answersBecomeResultsOrErrors()
    {
        QFETCH(Operation, call);
        QFETCH(Reply, reply);
        QFETCH(bool, succeeds);
        QFETCH(Error::Kind, kind);
        QFETCH(QString, description);
        m_server->enqueue(reply);

        // The idle time-out is cut to half a second so that the rows in which the server hangs end
        // soon.
        const Result<void> result = syncWait(
            call(RESTClient(QStringLiteral("sk-test"), m_server->baseUrl(), RequestLimits{.idleTimeout = 500ms})));
        QCOMPARE(result.ok(), succeeds);
        // A successful result has no error to inspect, and the remaining columns mean nothing for
        // it.
        if (succeeds)
            return;
        QCOMPARE(result.error().kind, kind);
        QVERIFY(!result.error().description.isEmpty());
        // A failed answer keeps its status (a refused key is told by it,
        // whatever its body); an exchange that never got one, or a 2xx body
        // that did not decode, has none.
        const bool answeredWithFailure = reply.behaviour == Reply::Behaviour::Respond && reply.status >= 300;
        // For example, the 404 of a failed delete is kept as 404, while a 200 that did not decode
        // and a request that timed out both give 0.
        QCOMPARE(result.error().httpStatus, answeredWithFailure ? reply.status : 0);
        if (!description.isEmpty())
            QCOMPARE(result.error().description, description);
    }

    void refusedConnectionIsATransportError()
    {
        // The address must be read before the server goes. Once it is deleted nothing listens on
        // its port, and the connection is refused.
        const QString base = m_server->baseUrl();
        delete m_server;
        // Without this, cleanup() would delete the server a second time.
        m_server = nullptr;
        const Result<QList<Agent>> result = syncWait(RESTClient(QStringLiteral("k"), base).listAgents());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Error::Kind::Transport);
    }

    void invalidBaseUrlSendsNothing()
    {
        // The bracket of the IPv6 host is never closed, so the text is no valid URL, and the call
        // must fail before any connection is tried.
        const Result<QList<Agent>> listed =
            syncWait(RESTClient(QStringLiteral("k"), QStringLiteral("http://[::1")).listAgents());
        QVERIFY(!listed.ok());
        QCOMPARE(listed.error().kind, Error::Kind::InvalidUrl);
        // listCalls also puts a query on its URL and must report the same error for the same base.
        const Result<QList<CallDetails>> calls = syncWait(
            RESTClient(QStringLiteral("k"), QStringLiteral("http://[::1")).listCalls({}, SortOrder::descending, 100));
        QCOMPARE(calls.error().kind, Error::Kind::InvalidUrl);
        QVERIFY(m_server->requests().isEmpty());
    }

    void dotSegmentIdsSendNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
    }

    // "." and ".." are legal segments, but an HTTP stack resolves them and
    // would send the request to another endpoint.
    void dotSegmentIdsSendNothing()
    {
        QFETCH(QString, id);
        // Once resolved, /delete-agent/.. is just /, which is no longer the endpoint that was
        // called. The error must therefore come from building the URL, before anything is sent.
        const Result<void> deleted = syncWait(client().deleteAgent(id));
        QVERIFY(!deleted.ok());
        QCOMPARE(deleted.error().kind, Error::Kind::InvalidUrl);
        QVERIFY(m_server->requests().isEmpty());
    }

    void unencodableBodySendsNothing()
    {
        // JSON has no way to write NaN, so the body cannot be encoded. The call ends with an
        // Encoding error instead of sending a null or a damaged number.
        const Result<AgentDetail> result =
            syncWait(client().updateAgent(QStringLiteral("a"), UpdateAgentRequest{.responsiveness = std::nan("")}));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Error::Kind::Encoding);
        QVERIFY(m_server->requests().isEmpty());
    }

    void changesAreSentOnce_data()
    {
        QTest::addColumn<Operation>("call");
        QTest::addColumn<Reply::Behaviour>("behaviour");

        // Operations that change something on the server, with POST, PATCH and DELETE among them.
        // Each is paired with both behaviours below, which makes eight rows.
        const QList<std::pair<const char *, Operation>> changes{
            {"create agent",
             operation<&RESTClient::createAgent>(
                 CreateAgentRequest{.agentName = "n", .llmWebsocketUrl = "u", .voiceId = "v"})},
            {"create web call", operation<&RESTClient::createWebCall>(CreateWebCallRequest{"ag1"})},
            {"update agent",
             operation<&RESTClient::updateAgent>(QStringLiteral("ag1"), UpdateAgentRequest{.agentName = QString("m")})},
            {"delete agent", operation<&RESTClient::deleteAgent>(QStringLiteral("ag1"))},
        };
        for (const auto &[name, call] : changes) {
            // The two ways to fail before a usable answer: the connection closes without a word,
            // or what comes back is not HTTP.
            QTest::addRow("%s, silent close", name) << call << Reply::Behaviour::Close;
            QTest::addRow("%s, answer not HTTP", name) << call << Reply::Behaviour::NotHttp;
        }
    }

    // Qt's HTTP stack re-sends a request whose connection fails before an
    // answer; the server may already have acted on the first one.
    void changesAreSentOnce()
    {
        QFETCH(Operation, call);
        QFETCH(Reply::Behaviour, behaviour);
        // Set as the default and not queued once, so that a repeated request would meet the same
        // failure and still be counted.
        m_server->setDefaultReply(Reply{.behaviour = behaviour});

        const Result<void> result = syncWait(call(client()));
        // Qt reports the failure only after its last attempt, so a re-sent
        // request would have arrived by now.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Error::Kind::Transport);
        // The message must tell the caller that the request was not repeated, since whether the
        // change took effect is unknown.
        QVERIFY2(result.error().description.contains(QStringLiteral("not sent again")),
                 qPrintable(result.error().description));
    }

    // The key stays with the base URL's origin: a redirect is an answer,
    // never followed, whatever the method and wherever it points.
    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<Operation>("call");
        QTest::addColumn<int>("status");

        // A read, a create and a delete, because HTTP clients treat redirects differently by
        // method: after a 303 they go on with GET, while 307 and 308 keep method and body.
        const QList<std::pair<const char *, Operation>> calls{
            {"get agent", operation<&RESTClient::getAgent>(QStringLiteral("ag1"))},
            {"create agent",
             operation<&RESTClient::createAgent>(
                 CreateAgentRequest{.agentName = "n", .llmWebsocketUrl = "u", .voiceId = "v"})},
            {"delete agent", operation<&RESTClient::deleteAgent>(QStringLiteral("ag1"))},
        };
        for (const auto &[name, call] : calls) {
            // Five statuses for each of the three operations make fifteen rows.
            for (const int status : {301, 302, 303, 307, 308})
                QTest::addRow("%s, %d", name, status) << call << status;
        }
    }

    void redirectsAreNotFollowed()
    {
        QFETCH(Operation, call);
        QFETCH(int, status);
        TestHttpServer elsewhere;
        // The other server would answer with a valid agent. A client that followed the redirect
        // would thus succeed, and both the request count and the result would give it away.
        elsewhere.setDefaultReply(Reply{.status = 200, .body = agentDetailBody});
        const QString target = elsewhere.baseUrl() + QStringLiteral("collect");
        m_server->enqueue(TestHttpServer::redirect(status, target));

        const Result<void> result = syncWait(call(client(QStringLiteral("sk-secret"))));
        QVERIFY(elsewhere.requests().isEmpty());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Error::Kind::BadServerResponse);
        // The error names the status and the target, so that a wrong base URL can be recognised
        // from the message alone.
        QVERIFY2(result.error().description.contains(QString::number(status))
                     && result.error().description.contains(target),
                 qPrintable(result.error().description));
    }

    // A slow or endless answer ends at its limit, which the error names;
    // lists may be larger than single records, error answers smaller.
    void limitsEndTheRequest_data()
    {
        QTest::addColumn<Operation>("call");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Error::Kind>("kind");
        QTest::addColumn<QString>("description"); // empty: success

        // One operation for each kind of answer that has its own wording in the size error: a
        // record, a list, and an answer without content.
        const Operation getAgent = operation<&RESTClient::getAgent>(QStringLiteral("ag1"));
        const Operation listAgents = operation<&RESTClient::listAgents>();
        const Operation deleteAgent = operation<&RESTClient::deleteAgent>(QStringLiteral("ag1"));
        // Builds a valid list that is too large for a record but not for a list. Each element
        // takes 105 bytes with its comma, so the loop stops after thirty of them at 3151 bytes,
        // between the limits of 1024 and 4096.
        QByteArray threeKiB = "[";
        while (threeKiB.size() < qsizetype(3) * 1024)
            threeKiB +=
                R"({"agent_id":"a","last_modification_timestamp":1,"voice_id":"v","agent_name":"n","llm_websocket_url":"u"},)";
        // The last element left a comma behind; overwriting it closes the array and keeps the JSON
        // valid.
        threeKiB.back() = ']';

        // Bytes keep arriving, so the idle time-out of five seconds starts anew and never ends the
        // request. Only the deadline for the whole exchange does.
        QTest::newRow("a body trickled a byte at a time meets the deadline")
            << getAgent << Reply{.body = agentDetailBody, .behaviour = Reply::Behaviour::Drip, .dripInterval = 40}
            << Error::Kind::Transport << "The server did not finish its answer within 0.4 s";
        // The announced length is compared with the limit, so the request can end without waiting
        // for that many bytes.
        QTest::newRow("a record whose announced length is too large")
            << getAgent << Reply{.body = "{", .behaviour = Reply::Behaviour::Flood, .contentLength = 10000000000LL}
            << Error::Kind::BadServerResponse
            << "The server's answer is larger than the 1 KiB allowed for a single record; it was not read further";
        // No length is announced, so the limit has to be applied to the bytes as they arrive.
        QTest::newRow("an endless list without a length")
            << listAgents << Reply{.body = "[", .behaviour = Reply::Behaviour::Flood} << Error::Kind::BadServerResponse
            << "The server's answer is larger than the 4 KiB allowed for a list; it was not read further";
        // The status picks the limit: the same operation may read 1 KiB when it succeeds, but only
        // 512 bytes of an error.
        QTest::newRow("an endless error message")
            << getAgent << Reply{.status = 500, .body = "{\"error_message\":\"", .behaviour = Reply::Behaviour::Flood}
            << Error::Kind::BadServerResponse
            << "The server's answer is larger than the 512 bytes allowed for an error answer; it was not read further";
        // A successful delete has no content to read, so it falls under the small limit of error
        // answers, though the message words it differently.
        QTest::newRow("an endless answer to a delete")
            << deleteAgent << Reply{.body = "", .behaviour = Reply::Behaviour::Flood} << Error::Kind::BadServerResponse
            << "The server's answer is larger than the 512 bytes allowed for an answer without content; it was not "
               "read further";
        // qCompress puts four bytes with the length in front of its zlib stream. mid(4) removes
        // them, which leaves what HTTP calls deflate. 64 MiB of spaces shrink so far that Qt takes
        // the body for a decompression bomb and gives up; the client must report that in Qt's
        // words and not as a size limit of its own.
        QTest::newRow("an over-compressed body is Qt's refusal, not an HTTP answer")
            << getAgent
            << Reply{.body = qCompress(QByteArray(qsizetype(64) * 1024 * 1024, ' ')).mid(4),
                     .extraHeaders = {"Content-Encoding: deflate"}}
            << Error::Kind::BadServerResponse << "The server's answer could not be read: Decompression failed";
        // The empty description marks success, and the error kind is only there to fill the
        // column.
        QTest::newRow("a list may be larger than a record")
            << listAgents << Reply{.body = threeKiB} << Error::Kind::Decoding << QString();
    }

    void limitsEndTheRequest()
    {
        QFETCH(Operation, call);
        QFETCH(Reply, reply);
        QFETCH(Error::Kind, kind);
        QFETCH(QString, description);
        m_server->enqueue(reply);
        // The three sizes differ, so the text of an error shows which limit was applied. The
        // deadline is shorter than the idle time-out, so that a slow answer meets the deadline
        // first.
        const RequestLimits limits{.idleTimeout = 5s,
                                   .deadline = 400ms,
                                   .listBytes = qint64(4) * 1024,
                                   .recordBytes = 1024,
                                   .errorBytes = 512};

        const Result<void> result = syncWait(call(RESTClient(QStringLiteral("sk-test"), m_server->baseUrl(), limits)));
        if (description.isEmpty()) {
            // The conditional avoids asking a successful result for its error.
            QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().description));
            return;
        }
        QVERIFY(!result.ok());
        // The text is compared in full because it names the limit; several rows share the same
        // kind and could not be told apart by it.
        QCOMPARE(result.error().description, description);
        QCOMPARE(result.error().kind, kind);
    }

    // A key's line break would end the Authorization header and start one of
    // the key's own; such a key is never sent.
    void keyThatCouldInjectHeadersIsNotSent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("CR LF") << QStringLiteral("abc\r\nX-Injected: yes");
        // A lone line feed must be refused as well, since some servers accept it as the end of a
        // header line.
        QTest::newRow("LF alone") << QStringLiteral("abc\nX-Injected: yes");
        // No line break this time: the check covers control characters in general, not just those
        // that end a header.
        QTest::newRow("NUL") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
    }

    void keyThatCouldInjectHeadersIsNotSent()
    {
        QFETCH(QString, key);
        // The key is checked when the request is built, so the call fails with an Encoding error
        // and the server sees no request at all.
        const Result<QList<Agent>> result = syncWait(client(key).listAgents());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Error::Kind::Encoding);
        QVERIFY2(result.error().description.contains(QStringLiteral("control character")),
                 qPrintable(result.error().description));
        QVERIFY(m_server->requests().isEmpty());
    }

    void emptyKeyIsRefusedByThePlatform()
    {
        // An empty key is not stopped locally, unlike one with control characters. The request
        // goes out, and the platform's own message reaches the caller.
        m_server->enqueue(Reply{.status = 401, .body = R"({"error_message":"Unauthorized"})"});
        const Result<QList<Llm>> result = syncWait(client(QString()).listLlms());
        // Trimmed because nothing follows the scheme, and the blank after it may or may not
        // survive the transfer.
        QCOMPARE(m_server->lastRequest().header("Authorization").trimmed(), QByteArray("Bearer"));
        QCOMPARE(result.error().kind, Error::Kind::PlatformMessage);
        QCOMPARE(result.error().description, QStringLiteral("Unauthorized"));
    }

    void timestampsAreExactEndToEnd()
    {
        // The start time is 2^53 + 1 and the end time the largest qint64. Read as doubles, the
        // first would lose its last digit and the second would round up to 2^63, which no longer
        // fits.
        m_server->enqueue(Reply{
            .body =
                R"([{"call_id":"c","agent_id":"a","call_type":"web_call","call_status":"ended","start_timestamp":9007199254740993,"end_timestamp":9223372036854775807}])"});
        const Result<QList<CallDetails>> result = syncWait(client().listCalls({}, SortOrder::descending, 1));
        QVERIFY(result.ok());
        QCOMPARE(result->first().startTimestamp, Q_INT64_C(9007199254740993));
        QCOMPARE(result->first().endTimestamp, std::optional<qint64>(std::numeric_limits<qint64>::max()));
        // Encoding the decoded call again shows that the numbers stay exact in both directions;
        // the text is searched because parsing it could hide a rounding.
        const Result<QByteArray> reencoded = Json::encode(result->first());
        QVERIFY(reencoded->contains("\"start_timestamp\":9007199254740993"));
        QVERIFY(reencoded->contains("\"end_timestamp\":9223372036854775807"));
    }

    void voiceCatalogueDropsTestVoices()
    {
        // All voices built here carry the name "test", including the one that must stay. Only the
        // id differs, so the filter has to go by that.
        const auto voice = [](const char *id) {
            return QByteArray(
                       R"({"previewVoiceUrl":"p","voiceName":"test","accent":"a","scenario":"s","avatarUrl":"a","providerVoiceId":"x","provider":"openai","gender":"male","voiceId":")")
                + id + "\"}";
        };
        // Of the three ids, b-test and C-TEST are dropped, which shows that the case of the
        // letters does not matter; openai-a remains.
        m_server->enqueue(Reply{.body = '[' + voice("openai-a") + ',' + voice("b-test") + ',' + voice("C-TEST") + ']'});
        const Result<QList<Voice>> result = syncWait(client().getAllVoices());
        QVERIFY(result.ok());
        QCOMPARE(result->size(), 1);
        QCOMPARE(result->first().voiceId, QStringLiteral("openai-a"));
    }

    // The second column is the normalised text that an accepted URL turns into. An empty one means
    // that the input must be refused.
    void baseUrlOverrides_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("accepted");
        // The missing slash at the end is added, so that paths can be appended to the result
        // directly.
        QTest::newRow("https anywhere") << "https://api.example.com" << "https://api.example.com/";
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8080/";
        // The whole 127 block is loopback, not just its first address. A path in the base URL is
        // kept and gets its closing slash.
        QTest::newRow("http on another loopback address") << "http://127.3.4.5:1/base" << "http://127.3.4.5:1/base/";
        QTest::newRow("http on ::1") << "http://[::1]:9/" << "http://[::1]:9/";
        QTest::newRow("http on localhost") << "http://localhost:9/" << "http://localhost:9/";
        // Scheme and host are put in lower case, port 443 is dropped as the default of https, and
        // the two slashes at the end become one. Different spellings of one service thus give the
        // same text.
        QTest::newRow("one text per service: case, default port, trailing slashes")
            << "HTTPS://API.Example.com:443/v1//" << "https://api.example.com/v1/";
        QTest::newRow("the default port of http") << "http://LOCALHOST:80" << "http://localhost/";
        QTest::newRow("another port stays") << "https://api.example.com:8443" << "https://api.example.com:8443/";
        QTest::newRow("http elsewhere is refused") << "http://api.example.com/" << QString();
        QTest::newRow("http on a private address is refused") << "http://192.168.1.2/" << QString();
        // The host is a name under example.com, not an IP address, so a check of the first
        // characters alone would be fooled.
        QTest::newRow("http on a name that starts like loopback") << "http://127.0.0.1.example.com/" << QString();
        QTest::newRow("other schemes are refused") << "ftp://127.0.0.1/" << QString();
        QTest::newRow("relative text is refused") << "api/v1" << QString();
        // A path appended after ?x=1 would become part of the query, so a base URL may not have
        // one.
        QTest::newRow("a query is refused") << "https://api.example.com/?x=1" << QString();
    }

    void baseUrlOverrides()
    {
        QFETCH(QString, input);
        QFETCH(QString, accepted);
        const Result<QString> result = validatedRestBaseUrl(input);
        if (accepted.isEmpty()) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().kind, Error::Kind::InvalidUrl);
        } else {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
            QCOMPARE(*result, accepted);
        }
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop that networking needs
// without requiring a display.
QTEST_GUILESS_MAIN(RestClientTest)
#include "tst_rest_client.moc"
