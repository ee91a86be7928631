#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <variant>

class QNetworkReply;

namespace Quillet {

// The newest version a feed describes.
struct UpdateRelease {
    QString version;
    QString notes;
    QUrl downloadUrl;
    bool operator==(const UpdateRelease &) const = default;
};

struct UpToDate {
    QString version;
    bool operator==(const UpToDate &) const = default;
};
struct UpdateAvailable {
    UpdateRelease release;
    bool operator==(const UpdateAvailable &) const = default;
};
struct UpdateCheckFailed {
    QString message; // for the user: what could not be read and why
    bool operator==(const UpdateCheckFailed &) const = default;
};
using UpdateCheckOutcome = std::variant<UpToDate, UpdateAvailable, UpdateCheckFailed>;

// Negative, zero or positive as version `a` is older than, the same as or
// newer than `b` (dotted numbers; missing parts count as zero).
int compareVersions(const QString &a, const QString &b);

// The application's own updater: reads a small JSON feed over HTTPS (plain
// HTTP only on loopback) and compares its version with the running one. The
// feed is an object: "version" (dotted numbers), "download_url" (https, or
// http on loopback) and optional "release_notes".
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    Updater(const QUrl &feedUrl, QString currentVersion, QObject *parent = nullptr);

    // False while a check runs, and when there is no usable feed address.
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Never fails as a task: a feed that cannot be reached, read or
    // understood is an UpdateCheckFailed with a message for the user.
    QCoro::Task<UpdateCheckOutcome> checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool can);
    UpdateCheckOutcome outcomeOf(QNetworkReply &reply) const;

    QUrl m_feedUrl; // empty when the given address is not usable
    QString m_currentVersion;
    bool m_canCheckForUpdates = false;
};

// The menu command's view model: follows the updater's canCheckForUpdates.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    explicit CheckForUpdatesViewModel(Updater &updater, QObject *parent = nullptr);
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    bool m_canCheckForUpdates = false;
};

} // namespace Quillet
