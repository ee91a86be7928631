// Redirects outside the platform's API (the update feed, images): followed
// only to https or loopback addresses, checked at every hop, never with an
// Authorization header.

#include "TestHttpServer.h"
#include "common/NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Reply = TestHttpServer::Reply;
// Registers Reply with Qt's meta-type system, so that a test table can hold whole replies in a
// column and QFETCH can take them out again.
Q_DECLARE_METATYPE(Reply)

class NetworkAccessTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_manager;

    // Gets `url` with an Authorization header set, as a careless caller might.
    std::unique_ptr<QNetworkReply> get(const QString &url)
    {
        // Braces are needed here: with parentheses the line would declare a function instead of a
        // request.
        QNetworkRequest request{QUrl(url)};
        // Set on purpose: the tests' checks that no server saw this header would prove nothing if
        // it were never given.
        request.setRawHeader("Authorization", "Bearer sk-secret");
        std::unique_ptr<QNetworkReply> reply(Kelvra::getFollowingSafeRedirects(m_manager, request));
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would run into the ten seconds. Hence isFinished() is asked first. Callers receive a
        // finished reply and can read it at once.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(10000))
            qFatal("the reply did not finish");
        return reply;
    }

private Q_SLOTS:
    void loopbackHopsAreFollowedWithoutTheKey()
    {
        TestHttpServer first;
        TestHttpServer second;
        // Both answers are queued before get(), which returns only when the whole exchange is
        // over.
        second.enqueue(Reply{.body = "feed"});
        first.enqueue(TestHttpServer::redirect(302, second.baseUrl() + QStringLiteral("feed.json")));

        const std::unique_ptr<QNetworkReply> reply = get(first.baseUrl() + QStringLiteral("start"));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("feed"));
        // The base URL ends in a slash, so appending "feed.json" gives the target /feed.json.
        QCOMPARE(second.lastRequest().target, QByteArray("/feed.json"));
        QVERIFY(!first.lastRequest().hasHeader("Authorization"));
        QVERIFY(!second.lastRequest().hasHeader("Authorization"));
        QVERIFY(Kelvra::refusedRedirect(*reply).isEmpty());
    }

    // Each hop is one new request, relative targets included, and the
    // reply answers as the last hop does; a sixth redirect is not followed.
    void chainsOfRedirectsEndAtTheirAnswer_data()
    {
        // The number of redirects before the final answer; five is the longest chain that succeeds
        // and six the first that fails.
        QTest::addColumn<int>("hops");
        QTest::newRow("one hop") << 1;
        QTest::newRow("two hops") << 2;
        QTest::newRow("five hops") << 5;
        QTest::newRow("six hops are too many") << 6;
    }

    void chainsOfRedirectsEndAtTheirAnswer()
    {
        QFETCH(int, hops);
        TestHttpServer server;
        // The initial request counts too: two hops expect /start, /hop1 and /hop2.
        QList<QByteArray> expectedTargets{"/start"};
        for (int hop = 1; hop <= hops; ++hop) {
            const QByteArray path = "/hop" + QByteArray::number(hop);
            // Every other target is relative to the hop that names it.
            const QString location =
                hop % 2 == 0 ? QString::fromLatin1(path) : server.baseUrl() + QString::fromLatin1(path.mid(1));
            // Hop 1 is a 302 to an absolute URL, hop 2 a 301 to the bare path /hop2, and so on in
            // turn. mid(1) drops the path's slash because the base URL already ends in one.
            server.enqueue(TestHttpServer::redirect(hop % 2 == 0 ? 301 : 302, location));
            expectedTargets.append(path);
        }
        server.enqueue(Reply{.body = "the feed", .contentType = "text/plain"});

        const std::unique_ptr<QNetworkReply> reply = get(server.baseUrl() + QStringLiteral("start"));
        QList<QByteArray> targets;
        for (const TestHttpServer::Request &request : server.requests()) {
            targets.append(request.target);
            QVERIFY(!request.hasHeader("Authorization"));
        }
        if (hops > 5) {
            QCOMPARE(reply->error(), QNetworkReply::TooManyRedirectsError);
            // With six hops, /hop5 gives the sixth redirect. The server has then seen /start to
            // /hop5, six requests, and /hop6 is never asked for.
            QCOMPARE(targets, expectedTargets.mid(0, 6));
            QVERIFY(Kelvra::refusedRedirect(*reply).isEmpty());
            return;
        }
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("text/plain"));
        QCOMPARE(reply->readAll(), QByteArray("the feed"));
        // The reply reports the URL of the last hop, not the one first requested.
        QCOMPARE(reply->url(), QUrl(server.baseUrl() + QStringLiteral("hop%1").arg(hops)));
        QCOMPARE(targets, expectedTargets);
    }

    // The body limit of a reply holds for the answer at the end of a chain,
    // announced or not.
    void theLastHopsAnswerIsLimited_data()
    {
        QTest::addColumn<Reply>("answer");
        // One byte of body, but an announced length far above the limit of 1000, so the
        // announcement alone must end the request.
        QTest::newRow("announced") << Reply{.body = "x", .contentLength = 1000000};
        QTest::newRow("sent") << Reply{.body = QByteArray(100000, 'x')};
    }

    void theLastHopsAnswerIsLimited()
    {
        QFETCH(Reply, answer);
        TestHttpServer server;
        server.enqueue(TestHttpServer::redirect(302, server.baseUrl() + QStringLiteral("one")));
        server.enqueue(TestHttpServer::redirect(302, server.baseUrl() + QStringLiteral("two")));
        server.enqueue(answer);
        QNetworkRequest request{QUrl(server.baseUrl())};
        // get() is no use here, because it returns a finished reply and the limit has to be set
        // before the answer arrives.
        const std::unique_ptr<QNetworkReply> reply(Kelvra::getFollowingSafeRedirects(m_manager, request));
        // Thirty seconds is longer than the ten the spy waits, so the cancellation checked below
        // can only come from the size.
        Kelvra::limitReply(*reply, 1000, std::chrono::seconds(30));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // A refused redirect also ends in OperationCanceledError; the empty URL tells the two
        // cases apart.
        QVERIFY(Kelvra::refusedRedirect(*reply).isEmpty());
    }

    // Every hop is checked: a second redirect to plain http off this
    // machine is refused before anything is sent there.
    void aHopOffLoopbackOverPlainHttpIsRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("a public address") << QStringLiteral("http://192.0.2.7/collect");
        QTest::newRow("a private address") << QStringLiteral("http://10.1.2.3:8080/collect");
        QTest::newRow("a name that starts like loopback") << QStringLiteral("http://127.0.0.1.example.com/collect");
    }

    void aHopOffLoopbackOverPlainHttpIsRefused()
    {
        QFETCH(QString, target);
        TestHttpServer first;
        TestHttpServer second;
        // The first redirect stays on loopback and is followed, so the refusal has to come from
        // checking the second.
        first.enqueue(TestHttpServer::redirect(301, second.baseUrl() + QStringLiteral("next")));
        second.enqueue(TestHttpServer::redirect(307, target));

        const std::unique_ptr<QNetworkReply> reply = get(first.baseUrl());
        // One request means that the second server was reached and gave its 307, and that the
        // chain ended there.
        QCOMPARE(second.requests().size(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(Kelvra::refusedRedirect(*reply), QUrl(target));
    }
};

QTEST_GUILESS_MAIN(NetworkAccessTest)
#include "tst_network_access.moc"
