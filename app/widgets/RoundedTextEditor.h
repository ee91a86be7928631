#pragma once

#include <QPlainTextEdit>

namespace Quillet {

// The editors' multi-line text input: plain text at 14 px with 7 px of inner
// space on the palette's input background, in a rounded rectangle. Unlike
// the single-line field it never shows an editing outline.
class RoundedTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit RoundedTextEditor(QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }
    // Shows `text` unless it is already shown (so the cursor and the undo
    // history survive a binding writing back what was just typed), without
    // emitting edited.
    void showText(const QString &text);

Q_SIGNALS:
    // The text changed other than through showText: typed, pasted, undone,
    // composed by an input method, or set by an accessibility tool.
    void edited(const QString &text);

private:
    bool m_showing = false;
};

} // namespace Quillet
