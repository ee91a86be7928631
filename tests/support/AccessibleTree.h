#pragma once

#include <QAccessible>
#include <QString>

// The first node under `node` (itself included) with `role` and the
// accessible `name`, depth first through the accessibility tree, as a screen
// reader walks it; nullptr when there is none.
inline QAccessibleInterface *findAccessible(QAccessibleInterface *node, QAccessible::Role role, const QString &name)
{
    if (!node)
        return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *found = findAccessible(node->child(i), role, name))
            return found;
    }
    return nullptr;
}
