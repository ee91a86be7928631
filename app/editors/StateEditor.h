#pragma once

#include "LlmEditRules.h"

#include <QWidget>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Quillet {

class EdgeView;
class LlmViewModel;
class RoundedTextEditor;
class RoundedTextField;

// "Edit State": the name and prompt of one state (an existing one or a new
// one), kept here until Save, and its edges, which change the configuration's
// editable copy at once. Save checks the name ("Invalid Name" alert), then
// applies the edit; the editor asks to close once that is saved. Ctrl+S
// saves too; "Back" (Alt+Left, Escape) leaves without applying the name and
// prompt.
class StateEditor : public QWidget {
    Q_OBJECT
public:
    StateEditor(LlmViewModel &model, LlmEditRules::StateSlot slot, QWidget *parent = nullptr);

    LlmEditRules::StateSlot slot() const { return m_slot; }
    RoundedTextField *nameField() const { return m_name; }
    RoundedTextEditor *promptField() const { return m_prompt; }
    QPushButton *addEdgeButton() const { return m_addEdge; }
    QPushButton *saveButton() const { return m_save; }
    const QList<EdgeView *> &edgeViews() const { return m_edgeViews; }

Q_SIGNALS:
    void closeRequested();

private:
    void refresh();
    void addEdgeRow();
    void save();

    LlmViewModel &m_model;
    LlmEditRules::StateSlot m_slot;
    QString m_openingName;
    RoundedTextField *m_name;
    RoundedTextEditor *m_prompt;
    QVBoxLayout *m_edgeRows;
    QList<EdgeView *> m_edgeViews;
    QList<QWidget *> m_edgeRowWidgets;
    QPushButton *m_addEdge;
    QPushButton *m_save;
};

} // namespace Quillet
