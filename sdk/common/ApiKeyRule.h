#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Kelvra {

// Why an API key cannot be used, or nothing when it can. `utf8` is the key's
// bytes as entered or stored; they must be valid UTF-8 without control
// characters, as the key travels in an HTTP header, where a line break would
// start a header of its own. Every place a key enters (a prompt, the
// environment, the keyring, a settings form) and the request pipeline ask
// this one rule.
std::optional<QString> apiKeyProblem(QByteArrayView utf8);

} // namespace Kelvra
