/*
 * Turns the bar's clicks and keys into cancelRequested and saveRequested, and leaves the saving or
 * reverting to whoever listens. State comes back through setDirty and setSaving. The two are
 * independent: one shows or hides the buttons and arms the Escape key, the other runs the
 * indicator and disables Save.
 */
#include "EditorToolbar.h"

#include "Appearance.h"
#include "CancelKey.h"
#include "SavingIndicator.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>

namespace Quillet {

EditorToolbar::EditorToolbar(QWidget *scope, QWidget *parent)
    : QWidget(parent)
    , m_saving(new SavingIndicator(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_save(new QPushButton(QStringLiteral("Save"), this))
    , m_cancelKey(new CancelKey(scope))
{
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    makeProminent(m_save);
    m_save->setToolTip(
        QStringLiteral("Save (%1)").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->addStretch();
    layout->addWidget(m_saving);
    layout->addWidget(m_cancel);
    layout->addWidget(m_save);
    // Measured while both buttons still count: a layout leaves out hidden widgets, so after
    // setDirty(false) below the hint could be lower.
    setFixedHeight(sizeHint().height());

    connect(m_cancel, &QPushButton::clicked, this, &EditorToolbar::cancelRequested);
    connect(m_save, &QPushButton::clicked, this, &EditorToolbar::saveRequested);

    auto *saveShortcut = new QAction(this);
    saveShortcut->setShortcut(QKeySequence::Save);
    saveShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // This action stays enabled while the Save button is hidden, so the check for unsaved changes
    // is made here.
    connect(saveShortcut, &QAction::triggered, this, [this] {
        if (m_dirty)
            Q_EMIT saveRequested();
    });
    // The shortcut's context counts from the widget that holds the action; on the bar itself it
    // would miss the form's inputs.
    scope->addAction(saveShortcut);

    // Enabled only while there is something to cancel, so Escape otherwise
    // reaches whatever else wants it.
    connect(m_cancelKey, &CancelKey::pressed, this, &EditorToolbar::cancelRequested);

    setDirty(false);
}

void EditorToolbar::setDirty(bool dirty)
{
    m_dirty = dirty;
    m_cancelKey->setEnabled(dirty);
    m_cancel->setVisible(dirty);
    m_save->setVisible(dirty);
}

void EditorToolbar::setSaving(bool saving)
{
    m_saving->setSaving(saving);
    m_save->setEnabled(!saving);
}

} // namespace Quillet
