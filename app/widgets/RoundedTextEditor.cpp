/*
 * Tells text set by showText from other changes: both raise textChanged, and m_showing, true only
 * while showText replaces the text, holds edited back.
 */
#include "RoundedTextEditor.h"

#include <QScopedValueRollback>

namespace Quillet {

RoundedTextEditor::RoundedTextEditor(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Tab moves the focus on, as in the other inputs of a form.
    setTabChangesFocus(true);
    // The document's default margin would add to the 5 px padding and 2 px border.
    document()->setDocumentMargin(0);
    setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: 14px; padding: 5px; border-radius: 5px;"
                                 " background: palette(base); border: 2px solid transparent; }"));
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing)
            Q_EMIT edited(toPlainText());
    });
}

void RoundedTextEditor::showText(const QString &text)
{
    if (toPlainText() == text)
        return;
    const QScopedValueRollback showing(m_showing, true);
    setPlainText(text);
}

} // namespace Quillet
