/*
 * Gives each kind of failure a short fixed name.
 */
#include "Error.h"

namespace Kelvra {

QString kindName(Error::Kind kind)
{
    // Without a default case, compilers can warn when a new kind has no name here; a value outside
    // the enum would reach Q_UNREACHABLE, which is undefined behaviour.
    switch (kind) {
    case Error::Kind::InvalidUrl:
        return QStringLiteral("invalid URL");
    case Error::Kind::Encoding:
        return QStringLiteral("encoding");
    case Error::Kind::Transport:
        return QStringLiteral("transport");
    case Error::Kind::Decoding:
        return QStringLiteral("decoding");
    case Error::Kind::PlatformMessage:
        return QStringLiteral("platform message");
    case Error::Kind::BadServerResponse:
        return QStringLiteral("bad server response");
    }
    Q_UNREACHABLE();
}

} // namespace Kelvra
