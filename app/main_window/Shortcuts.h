#pragma once

#include <QKeySequence>
#include <QList>

namespace Quillet {

// The platform's keys for `key` and, when they lack it, `fallback`: some
// Linux desktops bind no key to Preferences or Quit at all.
QList<QKeySequence> shortcutsFor(QKeySequence::StandardKey key, const QKeySequence &fallback);

} // namespace Quillet
