#include "CallView.h"

#include "AgentImage.h"
#include "CallActions.h"
#include "CallButton.h"
#include "CallViewModel.h"
#include "TranscriptView.h"
#include "core/Store.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace Quillet {

QColor callScreenBackground(const QWidget *widget)
{
    return isDarkAppearance(widget) ? QColor(30, 30, 30) : QColor(Qt::white);
}

CallView::CallView(Store &store, CallViewModel &calls, ImageLoader &images, QString agentId, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_agentId(std::move(agentId))
    , m_image(new AgentImage(store, images, this))
    , m_title(new QLabel(this))
    , m_transcript(new TranscriptView(*calls.entries(), this))
    , m_button(new CallButton(this))
{
    setObjectName(QStringLiteral("callView"));
    m_title->setObjectName(QStringLiteral("agentNameTitle"));
    m_title->setFont(titleFont());
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 40);
    column->setSpacing(0);
    column->addWidget(m_image, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addSpacing(20);
    column->addWidget(m_transcript, 1);
    column->addWidget(m_button, 0, Qt::AlignHCenter);

    m_image->setAgentId(calls.agentId());
    connect(&calls, &CallViewModel::agentIdChanged, m_image, [this, &calls] { m_image->setAgentId(calls.agentId()); });
    showAgentName();
    connect(m_store.agents(), &RecordListModelBase::itemsReplaced, this, &CallView::showAgentName);

    m_button->setCalling(calls.isCalling());
    connect(&calls, &CallViewModel::isCallingChanged, m_button,
            [this, &calls] { m_button->setCalling(calls.isCalling()); });
    connect(m_button, &QAbstractButton::clicked, this, [this, &calls] { pressCallButton(m_store, calls, m_agentId); });
    new CallAlert(calls, this);
}

void CallView::showAgentName()
{
    const int row = m_store.agents()->rowOf(m_agentId);
    m_title->setText(row >= 0 ? m_store.agents()->items().at(row).agentName : QString());
}

void CallView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), callScreenBackground(this));
}

} // namespace Quillet
