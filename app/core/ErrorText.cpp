#include "ErrorText.h"

#include "APIKeyManager.h"
#include "PerceivedText.h"

namespace Quillet {

namespace {

// A whole error page fits; a runaway one does not fill the dialog.
constexpr qsizetype detailsLength = 2000;

// What happened and what to do, as a sentence without its full stop.
QString whatHappened(const Kelvra::Error &error)
{
    // The platform refuses a key with one of these whatever else its
    // answer says, and only the user can mend it.
    constexpr int unauthorized = 401;
    constexpr int forbidden = 403;
    if (error.httpStatus == unauthorized || error.httpStatus == forbidden)
        return QStringLiteral("Your API key was refused — check it in Settings");
    using Kind = Kelvra::Error::Kind;
    switch (error.kind) {
    case Kind::InvalidUrl:
        return QStringLiteral("The platform's address is not valid — check the address Quillet was started with");
    case Kind::Encoding:
        return QStringLiteral("Quillet could not write the request — please report this with the details below");
    case Kind::Transport:
        return QStringLiteral("The platform could not be reached — check your network connection and try again");
    case Kind::Decoding:
        // A failed status with a body that is no error object (a proxy's
        // page) is still an error answer to the user.
        if (error.httpStatus != 0)
            return QStringLiteral("The platform answered with an error — try again later");
        return QStringLiteral("The platform did not answer with data — try again later");
    case Kind::PlatformMessage:
        return QStringLiteral("The platform turned the request down — its reason is in the details");
    case Kind::BadServerResponse: return QStringLiteral("The platform answered with an error — try again later");
    }
    return QStringLiteral("Something went wrong — try again later");
}

} // namespace

QString errorSentence(const Kelvra::Error &error)
{
    return whatHappened(error) + QLatin1Char('.');
}

QString listReadProblem(const Kelvra::Error &error)
{
    // The list's own Retry is what to do when the network failed.
    if (error.kind == Kelvra::Error::Kind::Transport)
        return QStringLiteral("The platform could not be reached");
    return whatHappened(error);
}

QString keptListProblem(const QString &problem)
{
    return QStringLiteral("Not current\n") + problem;
}

QString keyringProblem()
{
    return QStringLiteral("The keyring did not answer — check that it is running and unlocked");
}

QString keyringAlertMessage(const QString &prefix)
{
    return prefix + keyringProblem() + QLatin1Char('.');
}

QString keyringDetails(const KeyringFailure &failure)
{
    return QStringLiteral("Keyring: ") + elidedUserPerceived(failure.description, detailsLength);
}

QString deletedElsewhereMessage(const QString &record)
{
    return QStringLiteral(
               "The %1 no longer exists — it was deleted elsewhere. The list now shows what the platform has.")
        .arg(record);
}

bool isNotFound(const Kelvra::Error &error)
{
    constexpr int notFound = 404;
    return error.httpStatus == notFound;
}

QString errorDetails(const Kelvra::Error &error)
{
    using Kind = Kelvra::Error::Kind;
    QString source;
    switch (error.kind) {
    case Kind::InvalidUrl: source = QStringLiteral("Address"); break;
    case Kind::Encoding: source = QStringLiteral("Request"); break;
    case Kind::Transport: source = QStringLiteral("Network"); break;
    case Kind::Decoding: source = QStringLiteral("Response"); break;
    case Kind::PlatformMessage: source = QStringLiteral("The platform says"); break;
    case Kind::BadServerResponse: source = QStringLiteral("Response"); break;
    }
    // Isolated, so a bidirectional control in the platform's words cannot
    // reorder the source's name or the lines after them.
    return source + QStringLiteral(": ") + isolatedText(elidedUserPerceived(error.description, detailsLength));
}

} // namespace Quillet
