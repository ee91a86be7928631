#pragma once

#include "LlmEditRules.h"

#include <QPoint>
#include <QWidget>

class QAbstractButton;
class QFrame;
class QMimeData;
class QPushButton;
class QVBoxLayout;

namespace Quillet {

class LlmViewModel;

// "LLM States": a row per state (its red delete button and its name, which
// opens the state's editor), then "Add New State". Rows reorder by dragging
// a name onto another place, or from the keyboard with Alt+Up and Alt+Down
// on a focused name; both save at once.
class StatesSection : public QWidget {
    Q_OBJECT
public:
    StatesSection(LlmViewModel &model, QWidget *parent = nullptr);

    // What dragging the state at `position` carries.
    static QMimeData *dragData(qsizetype position);
    static inline const QString dragMimeType = QStringLiteral("application/x-quillet-llm-state-position");

    // The buttons that open the states' editors, in order.
    QList<QPushButton *> stateButtons() const;
    // Focuses the name of the state at `position`.
    void focusState(qsizetype position);

Q_SIGNALS:
    void stateEditorRequested(LlmEditRules::StateSlot slot);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Row {
        QWidget *widget;
        QAbstractButton *deleteButton;
        QPushButton *openButton;
    };

    void refresh();
    void addRow();
    // Tab goes through the rows from the top, then to "Add New State".
    void orderTabs();
    qsizetype positionOf(QObject *openButton) const;
    // The destination, counted before removal, for a drop at `point` (in
    // this widget's coordinates).
    qsizetype dropDestination(QPoint point) const;
    void showDropIndicator(qsizetype destination);
    void moveWithKeyboard(qsizetype position, int step);
    void startDrag(qsizetype position);

    LlmViewModel &m_model;
    QFrame *m_list;
    QVBoxLayout *m_rows;
    QPushButton *m_add;
    QList<Row> m_shown;
    QFrame *m_dropIndicator;
    QPoint m_pressPoint;
    QObject *m_pressed = nullptr;
};

} // namespace Quillet
