/*
 * Looks up a standard key's platform bindings and appends the fallback unless they already contain
 * it, which avoids a duplicate.
 */
#include "Shortcuts.h"

namespace Quillet {

QList<QKeySequence> shortcutsFor(QKeySequence::StandardKey key, const QKeySequence &fallback)
{
    QList<QKeySequence> shortcuts = QKeySequence::keyBindings(key);
    if (!shortcuts.contains(fallback))
        shortcuts.append(fallback);
    return shortcuts;
}

} // namespace Quillet
