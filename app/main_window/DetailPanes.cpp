/*
 * Lays out an agent's avatar, name and call buttons in one column. The agent record is read only
 * while constructing, so a later change of name needs a new pane.
 */
#include "DetailPanes.h"

#include "calls/AgentImage.h"
#include "calls/CallButton.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Quillet {

AgentPane::AgentPane(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agentPane"));
    auto *avatar = new AgentImage(store, this);
    avatar->setAgentId(agent.agentId);

    auto *name = new QLabel(agent.agentName, this);
    name->setObjectName(QStringLiteral("agentName"));
    name->setAlignment(Qt::AlignCenter);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont title = name->font();
    // Relative to the desktop's font: 10 points become 16.
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setWeight(QFont::DemiBold);
    name->setFont(title);

    auto *layout = new QVBoxLayout(this);
    // Together with the stretch below the name, this centres avatar and name in the free height
    // and keeps the call buttons at the bottom edge.
    layout->addStretch();
    layout->addWidget(avatar, 0, Qt::AlignHCenter);
    layout->addWidget(name);
    layout->addStretch();
    layout->addWidget(new CallButtonRow(store, calls, agent.agentId, this));
}

} // namespace Quillet
