/*
 * Keeps two separate states over QLineEdit. Focus, Return and typing go through setEditing, which
 * drives the outline. The edited signal comes from textChanged instead, and m_showing mutes it
 * while showText replaces the text.
 */
#include "RoundedTextField.h"

#include "Appearance.h"

#include <QScopedValueRollback>
#include <QStyle>

namespace Quillet {

RoundedTextField::RoundedTextField(const QString &placeholder, QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setProperty("editing", false);
    // 5 px of padding inside the 2 px outline: 7 px from the edge to the text.
    setStyleSheet(QStringLiteral("QLineEdit { font-size: 14px; padding: 5px; border-radius: 5px;"
                                 " background: palette(base); border: 2px solid transparent; }"
                                 " QLineEdit[editing=\"true\"] { border-color: %1; }")
                      .arg(accentBlue().name()));
    connect(this, &QLineEdit::returnPressed, this, [this] { setEditing(false); });
    // Return ends editing without giving up the focus, so typing on has to start it again; no
    // focus event would.
    connect(this, &QLineEdit::textEdited, this, [this] { setEditing(true); });
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_showing)
            Q_EMIT edited(text);
    });
}

void RoundedTextField::showText(const QString &text)
{
    if (this->text() == text)
        return;
    const QScopedValueRollback showing(m_showing, true);
    setText(text);
}

void RoundedTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    setEditing(true);
}

void RoundedTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    setEditing(false);
}

void RoundedTextField::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    // The property reads isEditing, so m_editing must change before the restyling below looks at
    // it.
    m_editing = editing;
    // The outline's colour is chosen by the style sheet from this property.
    setProperty("editing", editing);
    // A changed property does not restyle the widget by itself; this makes the style sheet's
    // editing rule apply or lapse.
    style()->unpolish(this);
    style()->polish(this);
    Q_EMIT editingChanged(editing);
}

} // namespace Quillet
