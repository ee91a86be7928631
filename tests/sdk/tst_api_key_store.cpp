// The API key in a real Secret Service (a private gnome-keyring): the kelvra
// tool falling back to it when KELVRA_API_KEY is not set, and storing and
// deleting it with login and logout.

#include "TestHttpServer.h"
#include "common/ApiKeyStore.h"
#include "common/ServiceEndpoints.h"
#include "common/SyncWait.h"

#include <QProcess>
#include <QTest>
#include <QThread>

using namespace Kelvra;

// Drives ApiKeyStore in this process and the KELVRA_BINARY tool as a child process against the
// same keyring, so that what one side stores can be observed from the other. Where the tool runs,
// a TestHttpServer plays the service: its base URL selects the keyring item, and the requests it
// recorded tell which key was sent, or that none was. Keyring items outlast a test function, so a
// test that stores a key also ends with it removed, by the store or by logout. This matters
// because storesReadsAndRemovesTheKey starts by requiring an empty item.
class ApiKeyStoreTest : public QObject {
    Q_OBJECT

    // Runs kelvra without KELVRA_API_KEY against `server`, with `input` on
    // standard input.
    static QProcess *kelvra(TestHttpServer &server, const QStringList &arguments, const QByteArray &input = {})
    {
        // The server owns the process, so the returned pointer stays valid until the server goes
        // out of scope at the end of the test, and no caller deletes it.
        auto *process = new QProcess(&server);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child inherits the rest of the environment, including the session bus address
        // through which it finds the same keyring. An API key inherited from the shell that runs
        // the tests would be used instead of the stored one, so it is taken out.
        environment.remove(QStringLiteral("KELVRA_API_KEY"));
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), server.baseUrl());
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KELVRA_BINARY), arguments);
        process->write(input);
        // The child sees end of file after `input`. With the default empty input, login therefore
        // reads "nothing" instead of waiting for a line.
        process->closeWriteChannel();
        // qWaitFor keeps this thread's event loop turning while the child runs, which
        // QProcess::waitForFinished would not. A timeout is fatal because QVERIFY returns from the
        // function without a value and so cannot be used in a helper that returns a pointer.
        if (!QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, 20000))
            qFatal("kelvra did not finish");
        return process;
    }

    // Keeps two outcomes apart: a read that failed ends the run, and a read that succeeded without
    // finding a key gives nullopt. A comparison with nullopt can therefore not pass merely because
    // the keyring did not answer.
    static std::optional<QString> storedKey(const ApiKeyStore &store)
    {
        const auto stored = syncWait(store.read());
        if (!stored)
            qFatal("the keyring could not be read: %s", qPrintable(stored.error()));
        return *stored;
    }

    // What one keyring job answered, and the thread its caller went on in.
    struct Answer {
        // The key that was read, "(none)" when there was none, "done" for a write or removal, or
        // else the error message, so that a failed job shows its reason in the final comparison.
        QString text;
        QThread *thread;
    };

    // `store` is taken by value because the coroutine's frame has to keep it across the co_await.
    // `answers` is a plain pointer, so the list must outlive the coroutine.
    static QCoro::Task<void> noteRead(ApiKeyStore store, QList<Answer> *answers)
    {
        const auto stored = co_await store.read();
        // Two levels are unpacked here: the result may be an error, and a good result may still
        // hold no key. The thread is asked for after the co_await, which makes it the one the
        // coroutine resumed in.
        answers->append(
            {stored ? stored->value_or(QStringLiteral("(none)")) : stored.error(), QThread::currentThread()});
    }

    // Serves both write and remove, whose tasks have the same type. The task is moved in and stays
    // in this coroutine's frame until the job has answered.
    static QCoro::Task<void> noteDone(QCoro::Task<Result<void, QString>> job, QList<Answer> *answers)
    {
        const auto done = co_await std::move(job);
        answers->append({done ? QStringLiteral("done") : done.error(), QThread::currentThread()});
    }

private Q_SLOTS:
    void storesReadsAndRemovesTheKey()
    {
        const ApiKeyStore store;
        QCOMPARE(storedKey(store), std::nullopt);
        // Letters outside ASCII, a slash and a double quote must come back unchanged, which covers
        // the encoding on the way in and out.
        QVERIFY(syncWait(store.write(QStringLiteral("key_ünï/\"1"))));
        QCOMPARE(storedKey(store), std::optional(QStringLiteral("key_ünï/\"1")));
        // Writing over an existing key replaces it: the next read gives key_2, with no removal in
        // between.
        QVERIFY(syncWait(store.write(QStringLiteral("key_2"))));
        QCOMPARE(storedKey(store), std::optional(QStringLiteral("key_2")));
        QVERIFY(syncWait(store.remove()));
        QCOMPARE(storedKey(store), std::nullopt);
        // Removing a key that is already gone counts as success. The second logout in
        // loginAndLogout expects the same of the tool.
        QVERIFY(syncWait(store.remove()));
    }

    // A key saved for a sandbox's address lives in its own item and leaves
    // the hosted platform's key alone, and the other way round.
    void keepsOneItemPerBaseUrl()
    {
        // Without an address the item has the bare name; with one, the address follows an "@", so
        // the two names cannot coincide.
        QCOMPARE(ApiKeyStore::itemKeyFor(std::nullopt), QStringLiteral("kelvra_apikey"));
        const QString sandboxUrl = QStringLiteral("http://127.0.0.1:8787");
        QCOMPARE(ApiKeyStore::itemKeyFor(sandboxUrl), QStringLiteral("kelvra_apikey@http://127.0.0.1:8787"));

        const ApiKeyStore hosted;
        const ApiKeyStore sandbox(ApiKeyStore::itemKeyFor(sandboxUrl));
        QVERIFY(syncWait(hosted.write(QStringLiteral("sk-hosted"))));
        QVERIFY(syncWait(sandbox.write(QStringLiteral("sk-sandbox"))));
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));
        QCOMPARE(storedKey(sandbox), std::optional(QStringLiteral("sk-sandbox")));
        // The sandbox's key goes first, while the hosted one is still stored, so that the read
        // after it can show that removal touched one item.
        QVERIFY(syncWait(sandbox.remove()));
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));
        QVERIFY(syncWait(hosted.remove()));
    }

    // Jobs asked for all at once, as the application's start-up does, run
    // one after another in the order asked, and every caller goes on in its
    // own thread.
    void overlappingJobsRunInTheOrderAsked()
    {
        // No request is made to this address. It serves to give the six jobs an item that the
        // other tests do not use.
        const ApiKeyStore store(ApiKeyStore::itemKeyFor(QStringLiteral("http://127.0.0.1:9/")));
        QList<Answer> answers;
        // None of these calls waits for the one before it, which is what makes the jobs overlap.
        // The returned tasks are dropped: a QCoro coroutine runs on without its Task object and
        // reports through `answers`.
        noteDone(store.write(QStringLiteral("sk-1")), &answers);
        noteRead(store, &answers);
        noteDone(store.write(QStringLiteral("sk-2")), &answers);
        noteRead(store, &answers);
        noteDone(store.remove(), &answers);
        noteRead(store, &answers);
        // The jobs finish through the event loop, which this macro keeps running. Six is one
        // answer for each call above, appended in the order the callers were resumed.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 6, 20000);
        QStringList texts;
        for (const Answer &answer : std::as_const(answers)) {
            texts.append(answer.text);
            QCOMPARE(answer.thread, QThread::currentThread());
        }
        // The order shows in the values. If the write of sk-2 overtook the first read, the second
        // text would be "sk-2" instead of "sk-1"; if the removal overtook the second read, the
        // fourth would be "(none)".
        QCOMPARE(texts,
                 QStringList({QStringLiteral("done"), QStringLiteral("sk-1"), QStringLiteral("done"),
                              QStringLiteral("sk-2"), QStringLiteral("done"), QStringLiteral("(none)")}));
    }

    // One service has one item however its address is written; a key kept
    // by an earlier version under the address as written is found there
    // once and moved.
    void keyMovesToTheNormalisedItem()
    {
        TestHttpServer server;
        server.setDefaultReply(TestHttpServer::Reply{.body = "[]"});
        const QString written = server.baseUrl().toUpper() + QStringLiteral("ok//");
        const Result<ServiceEndpoints> endpoints = ServiceEndpoints::resolve(written);
        QVERIFY(endpoints.ok());
        QCOMPARE(endpoints->apiKeyItem, QStringLiteral("kelvra_apikey@%1ok/").arg(server.baseUrl()));
        QCOMPARE(endpoints->formerApiKeyItem, std::optional(QStringLiteral("kelvra_apikey@") + written));
        const ApiKeyStore former(*endpoints->formerApiKeyItem);
        // The key is planted under the former name alone, so the tool can find it nowhere else.
        QVERIFY(syncWait(former.write(QStringLiteral("sk-kept-before"))));

        // The helper kelvra() is not used because it passes the server's own base URL; here the
        // address has to reach the tool exactly as written, through --base-url.
        auto *process = new QProcess(&server);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("KELVRA_API_KEY"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KELVRA_BINARY),
                       {QStringLiteral("--base-url"), written, QStringLiteral("list-agents")});
        QVERIFY(QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process->exitCode(), 0);
        // The request path has a single slash after "ok", so the normalised address is used for
        // the request as well as for the item name.
        QCOMPARE(server.lastRequest().target, QByteArray("/ok/list-agents"));
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-kept-before"));
        // One run has to both send the key and move it: the former item is empty afterwards and
        // the normalised one holds the same key.
        QCOMPARE(storedKey(former), std::nullopt);
        const ApiKeyStore normalised(endpoints->apiKeyItem);
        QCOMPARE(storedKey(normalised), std::optional(QStringLiteral("sk-kept-before")));
        QVERIFY(syncWait(normalised.remove()));
    }

    // A keyring that cannot be reached is the keyring's failure (exit 9),
    // not a usage error.
    void unreachableKeyringExitsWithItsCode()
    {
        TestHttpServer server;
        auto *process = new QProcess(&server);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("KELVRA_API_KEY"));
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), server.baseUrl());
        // Changed for the child alone: it finds no bus at this path, while the test process keeps
        // its own connection to the keyring.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KELVRA_BINARY), {QStringLiteral("list-agents")});
        QVERIFY(QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, 20000));
        // Reading drains the channel, so the text is kept for both the check and its failure
        // message.
        const QByteArray error = process->readAllStandardError();
        QCOMPARE(process->exitCode(), 9);
        QVERIFY2(error.startsWith("error: the keyring could not give the API key: "), error.constData());
        // The tool gave up before contacting the service, rather than sending a request without a
        // key.
        QVERIFY(server.requests().isEmpty());
    }

    // A key put in the keyring by another program may hold what the key
    // rule refuses: it is the keyring's failure (exit 9), and never sent.
    void unusableStoredKeyIsNotSent()
    {
        TestHttpServer server;
        const QString item = ApiKeyStore::itemKeyFor(server.baseUrl());
        QProcess store;
        // These attributes have to match the ones ApiKeyStore searches by. Otherwise the tool
        // would find no key and exit with 2, as in kelvraFallsBackToTheKeyring, instead of 9.
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=planted"), QStringLiteral("user"), item,
                     QStringLiteral("server"), ApiKeyStore::service, QStringLiteral("type"),
                     QStringLiteral("plaintext")});
        // CR LF ends a header line in HTTP, so in an Authorization header the rest of this value
        // would be read as a header of its own. secret-tool takes the secret from standard input
        // up to its end, hence the closed channel.
        store.write("sk-1\r\nX-Injected: yes");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(10000) && store.exitCode() == 0);

        QProcess *list = kelvra(server, {QStringLiteral("list-agents")});
        QCOMPARE(list->exitCode(), 9);
        // The whole text is compared, which also establishes that the message does not quote the
        // key.
        QCOMPARE(list->readAllStandardError(),
                 QByteArray("error: the keyring could not give the API key: the stored key cannot be used: the API "
                            "key contains a control character (such as a line break); copy it again without it (or "
                            "set KELVRA_API_KEY)\n"));
        QVERIFY(server.requests().isEmpty());
        QVERIFY(syncWait(ApiKeyStore(item).remove()));
    }

    void kelvraFallsBackToTheKeyring()
    {
        TestHttpServer server;
        // An empty JSON array is a valid answer for list-agents, which then exits with 0.
        server.setDefaultReply(TestHttpServer::Reply{.body = "[]"});
        // kelvra reads the item of the base URL it was pointed at.
        const ApiKeyStore store(ApiKeyStore::itemKeyFor(server.baseUrl()));
        QVERIFY(syncWait(store.write(QStringLiteral("sk-from-keyring"))));
        QProcess *withKey = kelvra(server, {QStringLiteral("list-agents")});
        QCOMPARE(withKey->exitCode(), 0);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-from-keyring"));

        QVERIFY(syncWait(store.remove()));
        // Forgets the first run's request; otherwise the check for no requests below would see it.
        server.clear();
        QProcess *withoutKey = kelvra(server, {QStringLiteral("list-agents")});
        // A keyring that answers but holds no key gives exit code 2; code 9 is for a keyring that
        // fails or holds an unusable key.
        QCOMPARE(withoutKey->exitCode(), 2);
        QVERIFY(withoutKey->readAllStandardError().startsWith("error: no API key"));
        QVERIFY(server.requests().isEmpty());
    }

    // login keeps the key in the item of the base URL it is pointed at, where
    // kelvra finds it; the hosted platform's key stays as it was; logout
    // deletes only that item.
    void loginAndLogout()
    {
        TestHttpServer server;
        server.setDefaultReply(TestHttpServer::Reply{.body = "[]"});
        const ApiKeyStore hosted;
        const ApiKeyStore sandbox(ApiKeyStore::itemKeyFor(server.baseUrl()));
        QVERIFY(syncWait(hosted.write(QStringLiteral("sk-hosted"))));

        // The first line counts, without the white space around it: "  sk-logged-in " is stored as
        // "sk-logged-in" and "second line" is ignored.
        QProcess *login = kelvra(server, {QStringLiteral("login")}, "  sk-logged-in \nsecond line\n");
        QCOMPARE(login->exitCode(), 0);
        // With a pipe as standard input there is no prompt; loginDoesNotEchoTheKey, on a terminal,
        // waits for one.
        QCOMPARE(login->readAllStandardOutput() + login->readAllStandardError(), QByteArray());
        // login stores the key without trying it out on the service.
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(storedKey(sandbox), std::optional(QStringLiteral("sk-logged-in")));
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));

        QProcess *list = kelvra(server, {QStringLiteral("list-agents")});
        QCOMPARE(list->exitCode(), 0);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-logged-in"));

        QProcess *logout = kelvra(server, {QStringLiteral("logout")});
        QCOMPARE(logout->exitCode(), 0);
        QCOMPARE(storedKey(sandbox), std::nullopt);
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));
        QCOMPARE(kelvra(server, {QStringLiteral("logout")})->exitCode(), 0);
        QVERIFY(syncWait(hosted.remove()));
    }

    void loginRefusesAKeyItCannotUse_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("error");
        const QByteArray none("error: no API key on standard input\n");
        const QByteArray control("error: the key on standard input cannot be used: the API key contains a control "
                                 "character (such as a line break); copy it again without it\n");
        QTest::newRow("nothing") << QByteArray() << none;
        // An empty first line already means no key; the second line is not used in its place.
        QTest::newRow("an empty line") << QByteArray("\nsk-on-the-second-line\n") << none;
        QTest::newRow("white space") << QByteArray(" \t\n") << none;
        // Trimming works on the ends, so a carriage return between other characters remains and is
        // refused.
        QTest::newRow("a carriage return inside") << QByteArray("sk-1\rX-Injected: yes\n") << control;
        QTest::newRow("an escape") << QByteArray("sk-\x1b[2J\n") << control;
        // In UTF-8 the byte E9 opens a sequence of three bytes, and the line ends right after it,
        // so the text cannot be decoded.
        QTest::newRow("not UTF-8") << QByteArray("sk-cl\xe9\n")
                                   << QByteArray("error: the key on standard input cannot be used: the API key is not "
                                                 "UTF-8 text; copy it again\n");
    }

    void loginRefusesAKeyItCannotUse()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, error);
        TestHttpServer server;
        QProcess *login = kelvra(server, {QStringLiteral("login")}, input);
        QCOMPARE(login->exitCode(), 2);
        QCOMPARE(login->readAllStandardError(), error);
        // The refusal has to come before anything is written to the keyring.
        QCOMPARE(storedKey(ApiKeyStore(ApiKeyStore::itemKeyFor(server.baseUrl()))), std::nullopt);
    }

    // Typed at a terminal, the key is not echoed: login runs on a pseudo
    // terminal (through script(1)), and the key is typed after the prompt.
    void loginDoesNotEchoTheKey()
    {
        TestHttpServer server;
        QProcess terminal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), server.baseUrl());
        terminal.setProcessEnvironment(environment);
        // --return makes script exit with the code of the command, so the exit code checked below
        // is login's. The command is run by a shell, hence the quotes around the path, and
        // /dev/null takes the transcript.
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("--quiet"), QStringLiteral("--return"), QStringLiteral("--command"),
                        QStringLiteral("'%1' login").arg(QStringLiteral(KELVRA_BINARY)), QStringLiteral("/dev/null")});
        // Output arrives in pieces and the prompt may be split between two reads, so everything is
        // gathered here and searched as a whole.
        QByteArray shown;
        QVERIFY(
            QTest::qWaitFor([&] { return (shown += terminal.readAllStandardOutput()).contains("API key: "); }, 20000));
        terminal.write("sk-typed-in\n");
        QVERIFY(QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, 20000));
        // Takes what arrived after the prompt, where an echoed key would appear.
        shown += terminal.readAllStandardOutput();
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY2(!shown.contains("sk-typed-in"), shown.constData());
        const ApiKeyStore sandbox(ApiKeyStore::itemKeyFor(server.baseUrl()));
        QCOMPARE(storedKey(sandbox), std::optional(QStringLiteral("sk-typed-in")));
        QVERIFY(syncWait(sandbox.remove()));
    }
};

QTEST_GUILESS_MAIN(ApiKeyStoreTest)
#include "tst_api_key_store.moc"
