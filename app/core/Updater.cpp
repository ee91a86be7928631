/*
 * Fetches a small JSON feed, checks what it says and turns the result into one of three outcomes:
 * up to date, update available, or failed with a sentence for the user. The constructor accepts or
 * rejects the feed address once. A check then lowers the "can check" flag, waits for the bounded
 * reply, raises the flag again and hands the reply to a chain of tests that ends in the version
 * comparison. That flag is both the guard against overlapping checks and what the view model
 * mirrors for its menu command.
 */
#include "Updater.h"

#include "common/Json.h"
#include "common/NetworkAccess.h"
#include "common/OutsideText.h"
#include "common/ServiceEndpoints.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

namespace Quillet {

namespace {

// What the feed describes: the newest version and where to get it.
struct UpdateFeed {
    QString version;
    QString downloadUrl;
    std::optional<QString> releaseNotes;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("version", self.version);
        v.required("download_url", self.downloadUrl);
        // Absent notes stay unset here and become an empty string in the release handed out.
        v.optional("release_notes", self.releaseNotes);
    }
};

constexpr int feedTimeoutMs = 30'000;
// A feed is a few hundred bytes; release notes a few kilobytes.
constexpr qint64 maxFeedBytes = qint64(1024) * 1024;

// Deletion waits for the event loop, because a coroutine waiting on a reply resumes from the
// reply's own finished signal, where deleting it at once would pull it from under its caller.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

bool isVersionNumber(const QString &text)
{
    // Whole text only: "1.2.3" and "7" match, while "v1.2", "1..2" and "1.2-beta" do not.
    static const QRegularExpression dottedNumbers(QStringLiteral("^\\d+(\\.\\d+)*$"));
    return dottedNumbers.match(text).hasMatch();
}

// The digits of one part without leading zeros, so that numbers of any
// length compare by length, then digit by digit.
QStringView significantDigits(QStringView part)
{
    qsizetype digits = 0;
    while (digits < part.size() && part[digits].isDigit())
        ++digits;
    // The tail goes first, then the zeros: "007rc1" becomes "007" and then "7". The last digit is
    // kept, so "000" gives "0", and a part that starts with no digit gives an empty view.
    part = part.left(digits);
    while (part.size() > 1 && part.front() == QLatin1Char('0'))
        part = part.mid(1);
    return part;
}

UpdateCheckFailed failed(const QString &why)
{
    return UpdateCheckFailed{QStringLiteral("Quillet could not check for updates: %1").arg(why)};
}

// The address the feed names for the download, opened in the browser: the
// same rule as the feed's own address.
std::optional<QUrl> downloadLink(const QString &text)
{
    const Kelvra::Result<QString> valid =
        Kelvra::validatedServiceUrl(text, QStringLiteral("https"), QStringLiteral("http"), false);
    if (!valid)
        return std::nullopt;
    return QUrl(*valid, QUrl::StrictMode);
}

} // namespace

// Walks both versions part by part and stops at the first difference. "1.10" against "1.9" ties on
// 1, then "10" is longer than "9", so the result is 1; "1.2" against "1.2.0" pads the shorter one
// with "0" and gives 0.
int compareVersions(const QString &a, const QString &b)
{
    const QList<QStringView> left = QStringView(a).split(QLatin1Char('.'));
    const QList<QStringView> right = QStringView(b).split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QStringView x = i < left.size() ? significantDigits(left[i]) : QStringView(u"0");
        const QStringView y = i < right.size() ? significantDigits(right[i]) : QStringView(u"0");
        // An empty part (no digits) counts as zero.
        const QStringView first = x.isEmpty() ? QStringView(u"0") : x;
        const QStringView second = y.isEmpty() ? QStringView(u"0") : y;
        // With leading zeros gone, the longer number is the larger one, and at equal length text
        // order equals numeric order. Nothing is converted to an integer, so a long part cannot
        // overflow.
        if (first.size() != second.size())
            return first.size() < second.size() ? -1 : 1;
        if (const int order = first.compare(second); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

Updater::Updater(const QUrl &feedUrl, QString currentVersion, QObject *parent)
    : QObject(parent)
    , m_currentVersion(std::move(currentVersion))
{
    // A rejected address leaves the URL empty and the flag false for good, since the flag is only
    // raised again by a check that got past it.
    const Kelvra::Result<QString> valid = Kelvra::validatedServiceUrl(
        feedUrl.toString(QUrl::FullyEncoded), QStringLiteral("https"), QStringLiteral("http"), false);
    if (valid) {
        m_feedUrl = QUrl(*valid, QUrl::StrictMode);
        m_canCheckForUpdates = true;
    }
}

void Updater::setCanCheckForUpdates(bool can)
{
    m_canCheckForUpdates = can;
    Q_EMIT canCheckForUpdatesChanged();
}

QCoro::Task<UpdateCheckOutcome> Updater::checkForUpdates()
{
    if (!m_canCheckForUpdates) {
        // The flag is down for two reasons, and the empty URL tells them apart.
        co_return failed(m_feedUrl.isEmpty() ? QStringLiteral("no valid update feed address is set.")
                                             : QStringLiteral("a check is already running."));
    }
    // The updater may be destroyed while the reply is awaited, so it is watched from here. The
    // flag drops before the first suspension, which makes a second call during the wait return a
    // failure at once.
    QPointer<Updater> self(this);
    setCanCheckForUpdates(false);
    QNetworkRequest request(m_feedUrl);
    request.setTransferTimeout(feedTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(Kelvra::sendRequest(
        [&request](QNetworkAccessManager &manager) { return Kelvra::getFollowingSafeRedirects(manager, request); }));
    Kelvra::limitReply(*reply, maxFeedBytes, std::chrono::milliseconds(feedTimeoutMs));
    co_await reply.get();
    // Members may be touched only after this test; the reply belongs to the coroutine and outlives
    // the updater.
    if (!self)
        co_return failed(QStringLiteral("the check was stopped."));
    setCanCheckForUpdates(true);
    co_return outcomeOf(*reply);
}

// The order of the tests decides which message the user sees: a refused redirect and a cut-off
// reply come first, because later tests would describe them less exactly.
UpdateCheckOutcome Updater::outcomeOf(QNetworkReply &reply) const
{
    if (const QUrl refused = Kelvra::refusedRedirect(reply); !refused.isEmpty())
        return failed(QStringLiteral("the update feed redirected to \"%1\", which is neither https nor on this "
                                     "computer.")
                          .arg(Kelvra::printableText(refused.toDisplayString(), 200)));
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return failed(QStringLiteral("the update feed's answer was larger than %1 KB or took longer than %2 s, "
                                     "so it was not read further.")
                          .arg(maxFeedBytes / 1024)
                          .arg(feedTimeoutMs / 1000));
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer such as 404 sets an error as well as a status, so it passes this test and is
    // reported by its number below. Only a reply without any status counts as unreachable.
    if (reply.error() != QNetworkReply::NoError && !status.isValid())
        return failed(QStringLiteral("the update feed cannot be reached (%1).").arg(reply.errorString()));
    if (status.toInt() < 200 || status.toInt() > 299)
        return failed(QStringLiteral("the update feed answered with HTTP status %1.").arg(status.toInt()));
    const Kelvra::Result<UpdateFeed> feed = Kelvra::Json::decode<UpdateFeed>(reply.readAll());
    if (!feed)
        return failed(QStringLiteral("the update feed cannot be read (%1).").arg(feed.error().description));
    if (!isVersionNumber(feed->version))
        return failed(QStringLiteral("the update feed names no valid version (\"%1\").").arg(feed->version));
    // Checked before the comparison, so a feed with an unusable address fails even when its
    // version is not newer.
    const std::optional<QUrl> download = downloadLink(feed->downloadUrl);
    if (!download)
        return failed(QStringLiteral("the update feed names no valid download address."));
    // An older feed version also counts as up to date, so a downgrade is never offered.
    if (compareVersions(feed->version, m_currentVersion) <= 0)
        return UpToDate{m_currentVersion};
    return UpdateAvailable{UpdateRelease{feed->version, feed->releaseNotes.value_or(QString()), *download}};
}

CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater &updater, QObject *parent)
    : QObject(parent)
{
    const auto follow = [this, &updater] {
        m_canCheckForUpdates = updater.canCheckForUpdates();
        Q_EMIT canCheckForUpdatesChanged();
    };
    connect(&updater, &Updater::canCheckForUpdatesChanged, this, follow);
    // The signal reports changes only, so the starting value is copied by hand.
    follow();
}

} // namespace Quillet
