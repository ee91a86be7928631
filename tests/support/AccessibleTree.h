#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QString>
#include <QWidget>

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

// The shown widget of type Widget under `root` that a screen reader names
// `name` (a button by its text or its accessible name); nullptr when none
// is shown.
template <typename Widget = QAbstractButton>
Widget *shownWidgetNamed(QWidget *root, const QString &name)
{
    const QList<Widget *> widgets = root->findChildren<Widget *>();
    for (Widget *widget : widgets) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
        if (widget->isVisible() && node && node->text(QAccessible::Name) == name)
            return widget;
    }
    return nullptr;
}
