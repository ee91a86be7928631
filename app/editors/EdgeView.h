#pragma once

#include "rest/LlmRecords.h"

#include <QWidget>

class QComboBox;
class QLineEdit;

namespace Quillet {

// One edge of a state: the "Destination" picker over the states it may
// point to and its "Description".
class EdgeView : public QWidget {
    Q_OBJECT
public:
    explicit EdgeView(QWidget *parent = nullptr);

    // Shows `edge` with `destinations` to choose from; a destination that is
    // not among them shows no selection.
    void showEdge(const QStringList &destinations, const Kelvra::LlmState::Edge &edge);

    QComboBox *destinationPicker() const { return m_destination; }
    QLineEdit *descriptionField() const { return m_description; }

Q_SIGNALS:
    // The user's changes (and an assistive tool's) only, not showEdge's.
    void destinationPicked(const QString &name);
    void descriptionEdited(const QString &description);

private:
    QComboBox *m_destination;
    QLineEdit *m_description;
};

} // namespace Quillet
