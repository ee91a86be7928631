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

class NetworkAccessTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_manager;

    // Gets `url` with an Authorization header set, as a careless caller might.
    std::unique_ptr<QNetworkReply> get(const QString &url)
    {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer sk-secret");
        std::unique_ptr<QNetworkReply> reply(Kelvra::getFollowingSafeRedirects(m_manager, request));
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
        second.enqueue(Reply{.body = "feed"});
        first.enqueue(TestHttpServer::redirect(302, second.baseUrl() + QStringLiteral("feed.json")));

        const std::unique_ptr<QNetworkReply> reply = get(first.baseUrl() + QStringLiteral("start"));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("feed"));
        QCOMPARE(second.lastRequest().target, QByteArray("/feed.json"));
        QVERIFY(!first.lastRequest().hasHeader("Authorization"));
        QVERIFY(!second.lastRequest().hasHeader("Authorization"));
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
        first.enqueue(TestHttpServer::redirect(301, second.baseUrl() + QStringLiteral("next")));
        second.enqueue(TestHttpServer::redirect(307, target));

        const std::unique_ptr<QNetworkReply> reply = get(first.baseUrl());
        QCOMPARE(second.requests().size(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(Kelvra::refusedRedirect(*reply), QUrl(target));
    }
};

QTEST_GUILESS_MAIN(NetworkAccessTest)
#include "tst_network_access.moc"
