#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace Quillet {

// Remote images (avatars) for the views: one request per URL however many
// rows show it, a disk cache in the user's cache directory and an in-memory
// cache of decoded images. Only http and https addresses are loaded.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // `network` is given over to images: the loader puts its disk cache on it.
    ImageLoader(QNetworkAccessManager &network, const QString &diskCacheDirectory, QObject *parent = nullptr);

    // The process's one loader (a network access manager of its own, the
    // XDG cache directory's "images" folder).
    static ImageLoader &shared();

    // The decoded image when it is at hand; otherwise a null image, and the
    // first call for a URL starts its download. imageReady follows when it
    // arrives; a failed download is not retried in this process.
    QImage image(const QUrl &url);

Q_SIGNALS:
    void imageReady(const QUrl &url);

private:
    void finish(QNetworkReply &reply, const QUrl &url);

    QNetworkAccessManager &m_network;
    QCache<QUrl, QImage> m_images;
    QSet<QUrl> m_loading;
    QSet<QUrl> m_failed;
};

} // namespace Quillet
