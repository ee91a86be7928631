#pragma once

#include <QWidget>

class QCheckBox;

namespace Quillet {

class LlmViewModel;

// "General Tools": one switch per tool of the catalogue; flipping one adds
// or removes the tool and saves at once.
class GeneralToolsSection : public QWidget {
    Q_OBJECT
public:
    GeneralToolsSection(LlmViewModel &model, QWidget *parent = nullptr);

private:
    void refresh();

    LlmViewModel &m_model;
    QList<QCheckBox *> m_switches; // in catalogue order
};

} // namespace Quillet
