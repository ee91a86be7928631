/*
 * Supplies the small pieces an LLM editor is put together from: dimmed labels, captioned controls,
 * tinted symbol buttons and a quiet way to fill a combo box. The label and button builders hand
 * back widgets owned by the given parent, while the layout from labelled has no owner until the
 * caller adds it to another. Nothing is kept between calls.
 */
#include "LlmEditorParts.h"

#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet::LlmEditorParts {

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QVBoxLayout *labelled(const QString &text, QWidget *control, QWidget *parent)
{
    QLabel *label = secondaryLabel(text, parent);
    label->setBuddy(control);
    control->setAccessibleName(text);
    auto *group = new QVBoxLayout;
    group->setSpacing(3);
    group->addWidget(label);
    group->addWidget(control);
    return group;
}

// The colour suits the appearance at the time of the call; a later switch of theme needs a new
// call.
QColor removeRed(const QWidget *widget)
{
    return isDarkAppearance(widget) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor addGreen(const QWidget *widget)
{
    return isDarkAppearance(widget) ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QToolButton *symbolButton(const QString &symbol, const QColor &tint, const QString &accessibleName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, tint));
    button->setIconSize(QSize(22, 22));
    makeSymbolButton(button);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void showChoices(QComboBox *picker, const QStringList &items, int current)
{
    QStringList shown;
    for (int row = 0; row < picker->count(); ++row)
        shown.append(picker->itemText(row));
    // An unchanged list is not rebuilt. Signals are blocked during a rebuild, since clear and
    // addItems move the current index.
    if (shown != items) {
        const QSignalBlocker quiet(picker);
        picker->clear();
        picker->addItems(items);
    }
    // Filling an empty combo box selects row 0, so -1 has to be set afterwards.
    if (picker->currentIndex() != current) {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(current);
    }
}

} // namespace Quillet::LlmEditorParts
