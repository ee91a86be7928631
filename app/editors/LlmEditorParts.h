#pragma once

#include <QColor>
#include <QStringList>

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Small pieces the LLM editor's views share.
namespace Quillet::LlmEditorParts {

// `text` in the secondary text colour 3 px above `control`, which screen
// readers announce by that text.
QVBoxLayout *labelled(const QString &text, QWidget *control, QWidget *parent);
QLabel *secondaryLabel(const QString &text, QWidget *parent);

// The red of remove buttons and the green of add buttons, for the palette's
// appearance.
QColor removeRed(const QWidget *widget);
QColor addGreen(const QWidget *widget);

// A borderless button showing a 22 px symbol, named `accessibleName`.
QToolButton *symbolButton(const QString &symbol, const QColor &tint, const QString &accessibleName, QWidget *parent);

// Gives `picker` these items and selects `current` (-1: none), rebuilding the
// items only when they differ, so an open menu is not disturbed.
void showChoices(QComboBox *picker, const QStringList &items, int current);

} // namespace Quillet::LlmEditorParts
