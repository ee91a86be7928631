// Avatars through the image loader: one request per address however many
// rows ask, decoded images kept in memory, downloads kept on disk for the
// next start, and addresses that give no image.

#include "TestHttpServer.h"
#include "core/ImageLoader.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Quillet::ImageLoader;
using Reply = TestHttpServer::Reply;
// Lets a whole reply be a column of a data table and be fetched back by QFETCH.
Q_DECLARE_METATYPE(Reply)

namespace {

// Encodes a single-colour image in memory. Width and height differ, so a size check would notice
// them swapped, and PNG is lossless, so the colour can be compared exactly after decoding.
QByteArray png(QColor colour)
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The tests share one directory for the disk cache, so what one downloads is still there for the
// next. The tests that download therefore ask for file names of their own; a reused name could be
// answered from disk and upset the request counts.
class ImageLoaderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_cacheDirectory;

private Q_SLOTS:
    // image() never waits: it returns a null image while the download runs and announces the
    // result through imageReady. Later calls return the decoded image directly.
    void oneRequestPerAddressThenFromMemory()
    {
        TestHttpServer server;
        server.setReplyFor("/avatar.png", Reply{.body = png(Qt::red), .contentType = "image/png"});
        QNetworkAccessManager network;
        ImageLoader loader(network, m_cacheDirectory.filePath(QStringLiteral("images")));
        const QUrl url(server.baseUrl() + QStringLiteral("avatar.png"));
        QSignalSpy ready(&loader, &ImageLoader::imageReady);

        // The five calls run without returning to the event loop, so the later ones meet a
        // download that is still under way and must join it.
        for (int row = 0; row < 5; ++row)
            QVERIFY(loader.image(url).isNull());
        QVERIFY(ready.wait(5000));
        const QImage image = loader.image(url);
        QCOMPARE(image.size(), QSize(6, 4));
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
        // One signal serves all five callers, which recognise their image by the address it
        // carries.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toUrl(), url);
        QCOMPARE(loader.image(url), image);
        QCOMPARE(server.requests().size(), 1);
    }

    // A loader of a later start finds the image on disk and asks nobody.
    void laterStartReadsTheDiskCache()
    {
        TestHttpServer server;
        // The copy counts as fresh for 86400 seconds, one day, so the second loader can use it
        // moments later without asking the server.
        server.setReplyFor(
            "/blue.png",
            Reply{.body = png(Qt::blue), .contentType = "image/png", .extraHeaders = {"Cache-Control: max-age=86400"}});
        const QUrl url(server.baseUrl() + QStringLiteral("blue.png"));
        const QString directory = m_cacheDirectory.filePath(QStringLiteral("images"));
        {
            // The block ends the first loader and its network manager, and with them the images in
            // memory. What the second loader finds can then come from the directory alone. The
            // loader is declared after the manager it uses, so it is destroyed first.
            QNetworkAccessManager network;
            ImageLoader loader(network, directory);
            QSignalSpy ready(&loader, &ImageLoader::imageReady);
            loader.image(url);
            QVERIFY(ready.wait(5000));
        }
        QNetworkAccessManager network;
        ImageLoader loader(network, directory);
        QSignalSpy ready(&loader, &ImageLoader::imageReady);
        // A copy on disk is delivered like a download: null at first, then the signal.
        QVERIFY(loader.image(url).isNull());
        QVERIFY(ready.wait(5000));
        QCOMPARE(loader.image(url).pixelColor(1, 1), QColor(Qt::blue));
        // The one request is the first loader's.
        QCOMPARE(server.requests().size(), 1);
    }

    // The failures differ in kind, but each row expects a single request: an address that gave no
    // image is remembered, not tried again.
    void addressesWithoutAnImage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("requests");
        QTest::newRow("not found") << "missing.png" << Reply{.status = 404, .body = "no"} << 1;
        QTest::newRow("not an image") << "page.html" << Reply{.body = "<html></html>", .contentType = "text/html"} << 1;
        // The body is a valid image but the connection breaks during the response, so what did
        // arrive must not be shown as an image.
        QTest::newRow("dropped") << "dropped.png"
                                 << Reply{.body = png(Qt::green),
                                          .contentType = "image/png",
                                          .behaviour = Reply::Behaviour::DropMidResponse}
                                 << 1;
        // An image followed by 16 MiB more is given up, not held in memory.
        QTest::newRow("endless") << "endless.png"
                                 << Reply{.body = png(Qt::green),
                                          .contentType = "image/png",
                                          .behaviour = Reply::Behaviour::Flood}
                                 << 1;
    }

    void addressesWithoutAnImage()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        QFETCH(int, requests);
        TestHttpServer server;
        // The server finds replies by path with a leading slash, while baseUrl() already ends in
        // one, so the slash is added here and not to the address below.
        server.setReplyFor('/' + path.toUtf8(), reply);
        QNetworkAccessManager network;
        ImageLoader loader(network, m_cacheDirectory.filePath(QStringLiteral("images")));
        const QUrl url(server.baseUrl() + path);
        QVERIFY(loader.image(url).isNull());
        QTRY_COMPARE(server.requests().size(), requests);
        // Replies are children of the network manager, so none left means that the download is
        // over and cleaned up. Asking earlier could meet the running download, and the unchanged
        // count would then not prove that the failure is remembered.
        QTRY_VERIFY(network.findChildren<QNetworkReply *>().isEmpty());
        // Not asked again in this process.
        QVERIFY(loader.image(url).isNull());
        QCOMPARE(server.requests().size(), requests);
    }

    // Local files, resources and an empty address give a null image without a network request. A
    // request would show up as a reply object under the manager.
    void onlyWebAddressesAreLoaded()
    {
        QNetworkAccessManager network;
        ImageLoader loader(network, m_cacheDirectory.filePath(QStringLiteral("images")));
        QVERIFY(loader.image(QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))).isNull());
        QVERIFY(loader.image(QUrl(QStringLiteral("qrc:/icons/avatar.png"))).isNull());
        QVERIFY(loader.image(QUrl()).isNull());
        QVERIFY(network.findChildren<QNetworkReply *>().isEmpty());
    }
};

QTEST_MAIN(ImageLoaderTest)
#include "tst_image_loader.moc"
