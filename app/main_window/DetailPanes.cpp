#include "DetailPanes.h"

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
