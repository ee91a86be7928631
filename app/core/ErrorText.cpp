#include "ErrorText.h"

#include "PerceivedText.h"

namespace Quillet {

namespace {

// A whole error page fits; a runaway one does not fill the dialog.
constexpr qsizetype detailsLength = 2000;

} // namespace

QString errorSentence(const Kelvra::Error &error)
{
    // The platform refuses a key with one of these whatever else its
    // answer says, and only the user can mend it.
    constexpr int unauthorized = 401;
    constexpr int forbidden = 403;
    if (error.httpStatus == unauthorized || error.httpStatus == forbidden)
        return QStringLiteral("Your API key was refused — check it in Settings.");
    using Kind = Kelvra::Error::Kind;
    switch (error.kind) {
    case Kind::InvalidUrl:
        return QStringLiteral("The platform's address is not valid — check the address Quillet was started with.");
    case Kind::Encoding:
        return QStringLiteral("Quillet could not write the request — please report this with the details below.");
    case Kind::Transport:
        return QStringLiteral("The platform could not be reached — check your network connection and try again.");
    case Kind::Decoding: return QStringLiteral("The platform did not answer with data — try again later.");
    case Kind::PlatformMessage:
        return QStringLiteral("The platform turned the request down — its reason is in the details.");
    case Kind::BadServerResponse: return QStringLiteral("The platform answered with an error — try again later.");
    }
    return QStringLiteral("Something went wrong — try again later.");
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
