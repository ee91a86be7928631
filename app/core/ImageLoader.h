#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

namespace Quillet {

// Remote images (avatars) for the views: one request per URL however many
// rows show it, a disk cache in the user's cache directory and an in-memory
// cache of decoded images.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    ImageLoader(QNetworkAccessManager &network, const QString &diskCacheDirectory, QObject *parent = nullptr);

    // The process's one loader (shared network access, XDG cache directory).
    static ImageLoader &shared();

    // The decoded image when it is at hand; otherwise a null image, and the
    // first call for a URL starts its download. imageReady follows when it
    // arrives; a failed download is not retried in this process.
    QImage image(const QUrl &url);

Q_SIGNALS:
    void imageReady(const QUrl &url);
};

} // namespace Quillet
