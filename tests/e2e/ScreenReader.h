#pragma once

// What a screen reader sees of another process: its accessibility tree over
// the AT-SPI bus, read with libatspi, the library screen readers use. Every
// question goes over the bus (no cache), so an answer is what the
// application says now.

#include <QString>
#include <QStringList>

#include <atspi/atspi.h>

#include <algorithm>
#include <functional>
#include <memory>

class AccessibleNode {
public:
    AccessibleNode() = default;
    // Takes a reference libatspi gave.
    explicit AccessibleNode(AtspiAccessible *node)
    {
        if (node)
            m_node.reset(node, g_object_unref);
    }

    explicit operator bool() const { return bool(m_node); }
    AtspiAccessible *get() const { return m_node.get(); }

    AtspiRole role() const { return m_node ? atspi_accessible_get_role(get(), nullptr) : ATSPI_ROLE_INVALID; }
    QString name() const { return taken(m_node ? atspi_accessible_get_name(get(), nullptr) : nullptr); }
    QString description() const { return taken(m_node ? atspi_accessible_get_description(get(), nullptr) : nullptr); }
    int childCount() const { return m_node ? atspi_accessible_get_child_count(get(), nullptr) : 0; }
    AccessibleNode child(int index) const
    {
        return AccessibleNode(atspi_accessible_get_child_at_index(get(), index, nullptr));
    }
    QList<AccessibleNode> children() const
    {
        QList<AccessibleNode> list;
        for (int i = 0, count = childCount(); i < count; ++i) {
            if (AccessibleNode node = child(i))
                list.append(std::move(node));
        }
        return list;
    }

    bool hasState(AtspiStateType state) const
    {
        if (!m_node)
            return false;
        AtspiStateSet *states = atspi_accessible_get_state_set(get());
        const bool has = states && atspi_state_set_contains(states, state);
        if (states)
            g_object_unref(states);
        return has;
    }

    QStringList actionNames() const
    {
        QStringList names;
        AtspiAction *actions = m_node ? atspi_accessible_get_action_iface(get()) : nullptr;
        if (!actions)
            return names;
        for (int i = 0, count = atspi_action_get_n_actions(actions, nullptr); i < count; ++i)
            names.append(taken(atspi_action_get_action_name(actions, i, nullptr)));
        g_object_unref(actions);
        return names;
    }

    // Runs the action of this name (as the application names it, case
    // aside), as a screen reader's command does; false when it has none.
    bool doAction(const QString &action) const
    {
        const QStringList names = actionNames();
        const auto found = std::find_if(names.cbegin(), names.cend(), [&](const QString &name) {
            return name.compare(action, Qt::CaseInsensitive) == 0;
        });
        if (found == names.cend())
            return false;
        const auto index = found - names.cbegin();
        AtspiAction *actions = atspi_accessible_get_action_iface(get());
        const bool done = atspi_action_do_action(actions, int(index), nullptr);
        g_object_unref(actions);
        return done;
    }

    // The text of a text control; empty for other nodes.
    QString text() const
    {
        AtspiText *text = m_node ? atspi_accessible_get_text_iface(get()) : nullptr;
        if (!text)
            return {};
        const QString all = taken(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
        return all;
    }

    // Replaces the whole text, as a screen reader's or a dictation tool's
    // "set text" does; false when the control refuses or has no editable
    // text.
    bool setText(const QString &text) const
    {
        return editText([&](AtspiEditableText *editable) {
            return atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), nullptr);
        });
    }

    // Inserts `text` at `position` (in characters), as an input method
    // committing a word does.
    bool insertText(int position, const QString &text) const
    {
        return editText([&](AtspiEditableText *editable) {
            const QByteArray utf8 = text.toUtf8();
            return atspi_editable_text_insert_text(editable, position, utf8.constData(), int(text.size()), nullptr);
        });
    }

    // The first node under this one (itself included), depth first, that
    // `matches`; an empty node when there is none.
    AccessibleNode find(const std::function<bool(const AccessibleNode &)> &matches) const
    {
        if (!m_node)
            return {};
        if (matches(*this))
            return *this;
        for (const AccessibleNode &node : children()) {
            if (AccessibleNode found = node.find(matches))
                return found;
        }
        return {};
    }

    AccessibleNode find(AtspiRole role, const QString &name) const
    {
        return find([&](const AccessibleNode &node) { return node.role() == role && node.name() == name; });
    }

    // The application with this process id on the desktop, asked without
    // a cache; empty while it has not registered.
    static AccessibleNode application(qint64 processId)
    {
        const AccessibleNode desktop(atspi_get_desktop(0));
        for (const AccessibleNode &application : desktop.children()) {
            if (atspi_accessible_get_process_id(application.get(), nullptr) == processId) {
                atspi_accessible_set_cache_mask(application.get(), ATSPI_CACHE_NONE);
                return application;
            }
        }
        return {};
    }

private:
    template <typename Edit>
    bool editText(Edit edit) const
    {
        AtspiEditableText *editable = m_node ? atspi_accessible_get_editable_text_iface(get()) : nullptr;
        if (!editable)
            return false;
        const bool done = edit(editable);
        g_object_unref(editable);
        return done;
    }

    static QString taken(gchar *text)
    {
        const QString value = QString::fromUtf8(text);
        g_free(text);
        return value;
    }

    std::shared_ptr<AtspiAccessible> m_node;
};
