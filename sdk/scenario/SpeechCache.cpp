/*
 * Keeps raw samples on disk, one file per key, with the path derived from the key alone. `find`
 * treats whatever it cannot use as a miss, so the caller simply synthesizes again, while `store`
 * reports its failures in words. No state is held besides the folder's name.
 */
#include "SpeechCache.h"

#include "CallerPcm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Kelvra::Scenario {

using namespace Qt::StringLiterals;

namespace {

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions ownerOnlyFolder = ownerOnly | QFile::ExeOwner;

} // namespace

SpeechCache::SpeechCache(QString folder)
    : m_folder(std::move(folder))
{
}

QString SpeechCache::defaultFolder()
{
    // The generic location has no application name in it, so programs using this default share one
    // cache.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/quillet/speech"_s;
}

QString SpeechCache::pathFor(const QString &key) const
{
    return m_folder + u'/' + key + u".s16"_s;
}

std::optional<QByteArray> SpeechCache::find(const QString &key) const
{
    QFile file(pathFor(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file that cannot be a sentence's samples is synthesized again.
    if (file.size() > CallerPcm::maxBytes || file.size() % CallerPcm::bytesPerSample != 0)
        return std::nullopt;
    QByteArray pcm = file.readAll();
    // `readAll` returns what it got before an error, so a partial sentence must be refused here.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return pcm;
}

Result<void, QString> SpeechCache::store(const QString &key, const QByteArray &pcm) const
{
    const QFileInfo folder(m_folder);
    // Permissions are set only on a folder made here; one that already exists is left as it is.
    if (!folder.isDir()) {
        if (!QDir().mkpath(folder.absoluteFilePath()))
            return u"cannot make the folder %1"_s.arg(m_folder);
        // Made by mkpath with the umask's permissions; the cache holds what
        // test calls say, which is the user's business alone.
        if (!QFile::setPermissions(m_folder, ownerOnlyFolder))
            return u"cannot make the folder %1 private"_s.arg(m_folder);
    }
    QSaveFile file(pathFor(key));
    if (!file.open(QIODevice::WriteOnly))
        return u"cannot write %1: %2"_s.arg(file.fileName(), file.errorString());
    // The order matters: access is narrowed before the samples are written, and the file takes its
    // final name only in `commit`, after a complete write.
    if (!file.setPermissions(ownerOnly) || file.write(pcm) != pcm.size() || !file.commit())
        return u"cannot write %1: %2"_s.arg(file.fileName(), file.errorString());
    return {};
}

} // namespace Kelvra::Scenario
