// The update check: version comparison, and what a feed served on loopback
// gives, newer, the same, or one that cannot be reached, read or understood
// (a message for the user, never a crash); canCheckForUpdates while it runs.

#include "TestHttpServer.h"
#include "common/SyncWait.h"
#include "core/Updater.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Quillet;
using Kelvra::syncWait;
using Reply = TestHttpServer::Reply;

// Lets whole server replies be a column of the feed table, since QTest stores table values in a
// QVariant.
Q_DECLARE_METATYPE(Reply)

namespace {

// Flattens the three possible outcomes into one line of text, so that a table row can state its
// result as a string. The last branch takes whatever is left to be a failure; with a fourth
// alternative in the variant, std::get would throw for it.
QString describe(const UpdateCheckOutcome &outcome)
{
    if (const auto *upToDate = std::get_if<UpToDate>(&outcome))
        return QStringLiteral("up to date: ") + upToDate->version;
    if (const auto *available = std::get_if<UpdateAvailable>(&outcome))
        return QStringLiteral("available: %1 (%2) at %3")
            .arg(available->release.version, available->release.notes, available->release.downloadUrl.toString());
    return QStringLiteral("failed: ") + std::get<UpdateCheckFailed>(outcome).message;
}

} // namespace

class UpdaterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("same") << "1.2.3" << "1.2.3" << 0;
        QTest::newRow("missing parts are zero") << "1.2" << "1.2.0.0" << 0;
        QTest::newRow("numbers, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        QTest::newRow("major wins") << "2.0" << "1.99.99" << 1;
        QTest::newRow("extra part") << "1.0.0.1" << "1.0.0" << 1;
        QTest::newRow("older") << "0.9.9" << "1.0.0" << -1;
        // The first number is 2^64, one more than an unsigned 64-bit integer can hold, and the
        // second is the largest that fits. A comparison through such integers would overflow and
        // not see the first as newer.
        QTest::newRow("beyond 64 bits") << "1.18446744073709551616" << "1.18446744073709551615" << 1;
        QTest::newRow("suffix ignored") << "1.2.0-beta" << "1.2.0" << 0;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(Quillet::compareVersions(a, b), order);
        // Swapping the arguments must flip the sign, so each row also covers the opposite case.
        // The result is compared exactly and has to be -1, 0 or 1, not just any negative or
        // positive number.
        QCOMPARE(Quillet::compareVersions(b, a), -order);
    }

    // The outcomes assume an installed version of 1.2.3, which checkAgainstTheFeed() gives the
    // updater. They are matched as prefixes, so a row may stop where the wording of a parser or
    // network error begins.
    void checkAgainstTheFeed_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("outcome");
        // A JSON document is built from an array or an object, so the value is unpacked into one
        // of the two. Fields of the reply that are not named here keep their defaults.
        const auto feed = [](const QJsonValue &json) {
            return Reply{.body = json.isArray() ? QJsonDocument(json.toArray()).toJson()
                                                : QJsonDocument(json.toObject()).toJson()};
        };
        const QString failed = QStringLiteral("failed: Quillet could not check for updates: ");
        QTest::newRow("newer version") << feed(QJsonObject{{"version", "1.3.0"},
                                                           {"download_url", "https://example.com/quillet-1.3.0"},
                                                           {"release_notes", "Faster lists."}})
                                       << "available: 1.3.0 (Faster lists.) at https://example.com/quillet-1.3.0";
        // 1.2.10 is newer than 1.2.3 because 10 is greater than 3, although it would sort first as
        // text. Missing notes are allowed and become an empty text, and plain http is accepted for
        // a download on loopback.
        QTest::newRow("newer version without notes")
            << feed(QJsonObject{{"version", "1.2.10"}, {"download_url", "http://127.0.0.1:1/d"}})
            << "available: 1.2.10 () at http://127.0.0.1:1/d";
        QTest::newRow("same version") << feed(
            QJsonObject{{"version", "1.2.3"}, {"download_url", "https://example.com/d"}})
                                      << "up to date: 1.2.3";
        // An older release in the feed counts as up to date, and the version reported is the
        // installed 1.2.3, not the feed's 1.0.
        QTest::newRow("older version") << feed(
            QJsonObject{{"version", "1.0"}, {"download_url", "https://example.com/d"}})
                                       << "up to date: 1.2.3";
        QTest::newRow("not JSON") << Reply{.body = "<html>Not here</html>", .contentType = "text/html"}
                                  << failed + "the update feed cannot be read (";
        QTest::newRow("version is a number")
            << feed(QJsonObject{{"version", 2}, {"download_url", "https://example.com/d"}})
            << failed + "the update feed cannot be read (Cannot decode version";
        QTest::newRow("no download address")
            << feed(QJsonObject{{"version", "2.0"}}) << failed + "the update feed cannot be read (";
        QTest::newRow("a list") << feed(QJsonArray{}) << failed + "the update feed cannot be read (";
        QTest::newRow("version is a word")
            << feed(QJsonObject{{"version", "latest"}, {"download_url", "https://example.com/d"}})
            << failed + "the update feed names no valid version (\"latest\").";
        QTest::newRow("download over plain http elsewhere")
            << feed(QJsonObject{{"version", "2.0"}, {"download_url", "http://example.com/d"}})
            << failed + "the update feed names no valid download address.";
        QTest::newRow("download from a file")
            << feed(QJsonObject{{"version", "2.0"}, {"download_url", "file:///etc/passwd"}})
            << failed + "the update feed names no valid download address.";
        QTest::newRow("not found") << Reply{.status = 404, .body = "missing"}
                                   << failed + "the update feed answered with HTTP status 404.";
        Reply dropped = feed(QJsonObject{{"version", "2.0"}, {"download_url", "https://example.com/d"}});
        dropped.behaviour = Reply::Behaviour::DropMidResponse;
        // The expected text ends early because this row only asks that a broken answer is reported
        // as a failure of the feed. The part received before the drop must not be offered as
        // version 2.0.
        QTest::newRow("dropped mid-answer") << dropped << failed + "the update feed ";
        // A valid feed followed by megabytes more: not read into memory.
        Reply endless = feed(QJsonObject{{"version", "2.0"}, {"download_url", "https://example.com/d"}});
        endless.behaviour = Reply::Behaviour::Flood;
        QTest::newRow("endless answer") << endless << failed + "the update feed's answer was larger than 1024 KB";
    }

    void checkAgainstTheFeed()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, outcome);
        TestHttpServer server;
        server.enqueue(reply);
        Updater updater(QUrl(server.baseUrl() + QStringLiteral("updates/feed.json")), QStringLiteral("1.2.3"));
        CheckForUpdatesViewModel menu(updater);
        QVERIFY(menu.canCheckForUpdates());
        // The spy has to be connected before the check starts, or it would miss the first of the
        // two changes: to unavailable at the start and back to available at the end.
        QSignalSpy availability(&menu, &CheckForUpdatesViewModel::canCheckForUpdatesChanged);

        // The task begins to run when it is called, not when it is awaited, so the updater is
        // already busy on the next line. The task is kept and awaited later, which leaves room to
        // test what happens meanwhile.
        QCoro::Task<UpdateCheckOutcome> checking = updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates());
        QVERIFY(!menu.canCheckForUpdates());
        // A second check during the first fails with a message of its own and does not join or
        // restart the one under way. The single request counted below shows that it sends nothing
        // to the server.
        QVERIFY(describe(syncWait(updater.checkForUpdates())).contains(QLatin1String("already running")));
        const QString result = describe(syncWait(std::move(checking)));

        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        QVERIFY(updater.canCheckForUpdates());
        QCOMPARE(availability.size(), 2);
        QVERIFY(menu.canCheckForUpdates());
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.lastRequest().target, QByteArray("/updates/feed.json"));
        QVERIFY(!server.lastRequest().hasHeader("authorization"));
    }

    void unreachableFeed()
    {
        // Listening on port 0 lets the system pick a free port, and closing the socket leaves a
        // number on which nothing listens. The connection is then refused at once, with no need
        // for a timeout.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        Updater updater(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(port)), QStringLiteral("1.0"));
        const QString result = describe(syncWait(updater.checkForUpdates()));
        QVERIFY2(result.startsWith(
                     QLatin1String("failed: Quillet could not check for updates: the update feed cannot be reached (")),
                 qPrintable(result));
        // A failed check must release the updater as a successful one does, or the user could not
        // try again.
        QVERIFY(updater.canCheckForUpdates());
    }

    void unusableFeedAddressNeverChecks_data()
    {
        QTest::addColumn<QUrl>("feed");
        QTest::newRow("none") << QUrl();
        QTest::newRow("plain http elsewhere") << QUrl(QStringLiteral("http://updates.example.com/feed.json"));
        QTest::newRow("another scheme") << QUrl(QStringLiteral("ftp://127.0.0.1/feed.json"));
        QTest::newRow("relative") << QUrl(QStringLiteral("feed.json"));
    }

    void unusableFeedAddressNeverChecks()
    {
        QFETCH(QUrl, feed);
        Updater updater(feed, QStringLiteral("1.0"));
        CheckForUpdatesViewModel menu(updater);
        QVERIFY(!updater.canCheckForUpdates());
        QVERIFY(!menu.canCheckForUpdates());
        // Calling the check although it is unavailable still completes, with a failure that names
        // the missing address. The task does not hang or throw.
        QCOMPARE(describe(syncWait(updater.checkForUpdates())),
                 QStringLiteral("failed: Quillet could not check for updates: no valid update feed address is set."));
    }
};

QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
