/*
 * Lets the user edit one edge of a state through a destination picker and a description line. Data
 * goes in through showEdge, which can be called again whenever the record changes, and user
 * changes come out as the two signals. The widget keeps no copy of the edge, so the owner has to
 * store what the signals report.
 */
#include "EdgeView.h"

#include "LlmEditorParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Quillet {

EdgeView::EdgeView(QWidget *parent)
    : QWidget(parent)
    , m_destination(new QComboBox(this))
    , m_description(new QLineEdit(this))
{
    m_destination->setObjectName(QStringLiteral("edgeDestinationPicker"));
    m_destination->setAccessibleName(QStringLiteral("Destination"));
    m_destination->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_description->setObjectName(QStringLiteral("edgeDescriptionField"));
    m_description->setPlaceholderText(QStringLiteral("Description"));
    m_description->setAccessibleName(QStringLiteral("Description"));

    auto *title = new QLabel(QStringLiteral("Destination"), this);
    title->setBuddy(m_destination);
    auto *picker = new QHBoxLayout;
    picker->addWidget(title);
    picker->addWidget(m_destination);
    picker->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(picker);
    layout->addWidget(m_description);

    // activated fires for a user's choice and not when code sets the index, so showEdge needs no
    // blocker for the picker.
    connect(m_destination, &QComboBox::activated, this,
            [this](int index) { Q_EMIT destinationPicked(m_destination->itemText(index)); });
    // Every change but showEdge's: typing, and an accessibility tool setting
    // the text, which Qt does not count as textEdited.
    connect(m_description, &QLineEdit::textChanged, this, &EdgeView::descriptionEdited);
}

void EdgeView::showEdge(const QStringList &destinations, const Kelvra::LlmState::Edge &edge)
{
    // indexOf gives -1 for an unlisted name, which leaves the picker without a selection.
    LlmEditorParts::showChoices(m_destination, destinations, int(destinations.indexOf(edge.destinationStateName)));
    // Setting equal text again would move the cursor to the end while the user types; the blocker
    // keeps setText from coming back as descriptionEdited.
    if (m_description->text() != edge.description) {
        const QSignalBlocker blocker(m_description);
        m_description->setText(edge.description);
    }
}

} // namespace Quillet
