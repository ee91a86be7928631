#pragma once

#include <QLineEdit>

namespace Quillet {

// The editors' single-line text input: 14 px text with 7 px of inner space
// on the palette's input background, in a rounded rectangle whose 2 px
// outline is blue while the user is editing (from focus in until focus out
// or Return) and clear otherwise.
class RoundedTextField : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool editing READ isEditing NOTIFY editingChanged)
public:
    explicit RoundedTextField(const QString &placeholder = {}, QWidget *parent = nullptr);

    bool isEditing() const { return m_editing; }

    // Shows `text` unless it is already shown, so the cursor stays where the
    // user left it when a binding writes back what was just typed, without
    // emitting edited.
    void showText(const QString &text);

Q_SIGNALS:
    void editingChanged(bool editing);
    // The text changed other than through showText: typed, pasted, undone,
    // composed by an input method, or set by an accessibility tool (a
    // screen reader or a dictation tool sets the whole text, for which Qt
    // emits textChanged but not textEdited).
    void edited(const QString &text);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setEditing(bool editing);

    bool m_editing = false;
    bool m_showing = false;
};

} // namespace Quillet
