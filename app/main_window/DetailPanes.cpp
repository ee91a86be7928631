#include "DetailPanes.h"

#include "calls/AgentImage.h"
#include "calls/CallButton.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Quillet {

namespace {

QLabel *valueLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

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
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setWeight(QFont::DemiBold);
    name->setFont(title);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(avatar, 0, Qt::AlignHCenter);
    layout->addWidget(name);
    layout->addStretch();
    layout->addWidget(new CallButtonRow(store, calls, agent.agentId, this));
}

LlmPane::LlmPane(const Kelvra::Llm &llm, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("llmPane"));
    auto *title = valueLabel(llm.displayName(), this);
    title->setObjectName(QStringLiteral("llmTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);

    auto *form = new QFormLayout;
    auto *id = valueLabel(llm.llmId, this);
    id->setObjectName(QStringLiteral("llmId"));
    auto *model = valueLabel(llm.model, this);
    model->setObjectName(QStringLiteral("llmModel"));
    form->addRow(QStringLiteral("ID"), id);
    form->addRow(QStringLiteral("Model"), model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addStretch();
}

} // namespace Quillet
