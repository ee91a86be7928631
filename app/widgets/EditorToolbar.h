#pragma once

#include <QWidget>

class QPushButton;

namespace Quillet {

class CancelKey;
class SavingIndicator;

// The bar at the top of an editor pane: "Cancel" and "Save", shown only
// while the editor has unsaved changes, and "Saving…" while a save is on
// its way (the button is then disabled; Ctrl+S still reaches the editor,
// which orders its saves). The bar keeps its height when they are hidden,
// so the form below does not jump. Ctrl+S (the desktop's Save
// shortcut) saves from anywhere inside `scope`, the editor pane, while there
// is something to save, and so does Escape cancel, unless a control there
// takes the key (Escape that closes a drop-down only closes it).
class EditorToolbar : public QWidget {
    Q_OBJECT
public:
    EditorToolbar(QWidget *scope, QWidget *parent = nullptr);

    // Whether the editable copy differs from the saved one.
    void setDirty(bool dirty);
    bool isDirty() const { return m_dirty; }
    // Whether a save is on its way.
    void setSaving(bool saving);

    SavingIndicator *savingIndicator() const { return m_saving; }

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    void cancelRequested();
    void saveRequested();

private:
    SavingIndicator *m_saving;
    QPushButton *m_cancel;
    QPushButton *m_save;
    CancelKey *m_cancelKey;
    bool m_dirty = false;
};

} // namespace Quillet
