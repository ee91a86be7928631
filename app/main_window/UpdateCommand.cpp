/*
 * Runs an update check from a menu action and turns the outcome into one dialog. Triggering the
 * action starts check(), a coroutine that suspends until the updater answers and then picks the
 * dialog by the outcome's type. The command is a child of the dialog parent, so it can be
 * destroyed while a check is still running.
 */
#include "UpdateCommand.h"

#include "core/Updater.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QWidget>

namespace Quillet {

namespace {

// A feed is outside input: only a web address is offered for opening.
bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

UpdateCommand::UpdateCommand(Updater &updater, CheckForUpdatesViewModel &viewModel, QWidget *dialogParent)
    : QObject(dialogParent)
    , m_updater(updater)
    , m_dialogParent(dialogParent)
    , m_action(new QAction(QStringLiteral("Check for Updates…"), this))
{
    m_action->setObjectName(QStringLiteral("checkForUpdatesAction"));
    m_action->setEnabled(viewModel.canCheckForUpdates());
    connect(&viewModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, m_action,
            [this, &viewModel] { m_action->setEnabled(viewModel.canCheckForUpdates()); });
    connect(m_action, &QAction::triggered, this, [this] { check(); });
}

QCoro::Task<void> UpdateCommand::check()
{
    // The guard is a local of the coroutine, so it can still be read when the command was
    // destroyed during the wait. Members may be used after co_await only once it is found
    // non-null.
    QPointer<UpdateCommand> self(this);
    const UpdateCheckOutcome outcome = co_await m_updater.checkForUpdates();
    if (!self)
        co_return;
    if (const auto *upToDate = std::get_if<UpToDate>(&outcome)) {
        Dialogs::alert(m_dialogParent, QStringLiteral("You're up to date!"),
                       QStringLiteral("Quillet %1 is the newest version available.").arg(upToDate->version));
    } else if (const auto *available = std::get_if<UpdateAvailable>(&outcome)) {
        const UpdateRelease &release = available->release;
        QString message = QStringLiteral("Quillet %1 is available; you have %2.")
                              .arg(release.version, QCoreApplication::applicationVersion());
        if (!release.notes.isEmpty())
            message += QStringLiteral("\n\n") + release.notes;
        const QString title = QStringLiteral("A new version of Quillet is available!");
        if (isWebAddress(release.downloadUrl)) {
            message += QStringLiteral("\n\nDownload: ") + release.downloadUrl.toString();
            // The Download button's answer arrives as `destructive`; any other answer opens
            // nothing. The handler holds its own copy of the URL, as `outcome` lives only as long
            // as this coroutine.
            Dialogs::confirm(m_dialogParent, title, message, QStringLiteral("Download"),
                             [url = release.downloadUrl](Dialogs::Answer answer) {
                                 if (answer == Dialogs::Answer::destructive)
                                     QDesktopServices::openUrl(url);
                             });
        } else {
            Dialogs::alert(m_dialogParent, title, message);
        }
    } else {
        // The last branch takes whatever the two tests above left. An outcome type added later
        // would land here too, and std::get would throw.
        Dialogs::alert(m_dialogParent, QStringLiteral("Update check failed"),
                       std::get<UpdateCheckFailed>(outcome).message);
    }
}

} // namespace Quillet
