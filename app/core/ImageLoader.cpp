#include "ImageLoader.h"

#include "common/NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>

namespace Quillet {

namespace {

// Decoded images kept in memory, in kilobytes.
constexpr int decodedCacheKilobytes = 64 * 1024;
// An avatar is a few kilobytes: one larger than this, or slower than this,
// is given up rather than held in memory.
constexpr qint64 maxAvatarBytes = qint64(4) * 1024 * 1024;
constexpr std::chrono::seconds avatarDeadline{30};

} // namespace

ImageLoader::ImageLoader(QNetworkAccessManager &network, const QString &diskCacheDirectory, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_images(decodedCacheKilobytes)
{
    auto *diskCache = new QNetworkDiskCache(&network);
    diskCache->setCacheDirectory(diskCacheDirectory);
    network.setCache(diskCache);
}

ImageLoader &ImageLoader::shared()
{
    static QPointer<ImageLoader> loader;
    if (!loader) {
        // A network access manager of its own: a disk cache on the shared
        // one would also keep the platform's REST answers on disk.
        auto *network = new QNetworkAccessManager;
        loader = new ImageLoader(
            *network, QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images"),
            QCoreApplication::instance());
        network->setParent(loader);
    }
    return *loader;
}

QImage ImageLoader::image(const QUrl &url)
{
    if (const QImage *decoded = m_images.object(url))
        return *decoded;
    if (m_loading.contains(url) || m_failed.contains(url))
        return {};
    // Only web addresses: an avatar address comes from the platform and
    // must not make the loader read local files.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        m_failed.insert(url);
        return {};
    }
    m_loading.insert(url);
    QNetworkRequest request(url);
    // Avatars hardly change: an image on disk is used without asking again.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // Redirects are followed to https (or loopback) addresses only.
    QNetworkReply *reply = Kelvra::getFollowingSafeRedirects(m_network, request);
    Kelvra::limitReply(*reply, maxAvatarBytes, avatarDeadline);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(*reply, url); });
    return {};
}

void ImageLoader::finish(QNetworkReply &reply, const QUrl &url)
{
    reply.deleteLater();
    m_loading.remove(url);
    QImage decoded;
    if (reply.error() == QNetworkReply::NoError)
        decoded = QImage::fromData(reply.readAll());
    if (decoded.isNull()) {
        m_failed.insert(url);
        return;
    }
    const qsizetype kilobytes = std::max<qsizetype>(1, decoded.sizeInBytes() / 1024);
    m_images.insert(url, new QImage(std::move(decoded)), kilobytes);
    Q_EMIT imageReady(url);
}

} // namespace Quillet
