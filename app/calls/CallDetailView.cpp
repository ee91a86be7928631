#include "CallDetailView.h"

#include "CallActions.h"
#include "CallView.h"
#include "CallViewModel.h"
#include "TranscriptText.h"
#include "TranscriptView.h"
#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet {

CallDetailView::CallDetailView(Store &store, CallViewModel &calls, Kelvra::CallDetails call, QWidget *parent)
    : QWidget(parent)
    , m_call(std::move(call))
    , m_callButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("callDetailView"));
    m_entries.setEntries(parseTranscriptText(m_call.transcript.value_or(QString())));
    m_transcript = new TranscriptView(m_entries, this);

    m_callButton->setObjectName(QStringLiteral("callAgainButton"));
    m_callButton->setIcon(symbolIcon(QStringLiteral("phone")));
    m_callButton->setIconSize(QSize(18, 18));
    makeSymbolButton(m_callButton);
    m_callButton->setFocusPolicy(Qt::StrongFocus);
    m_callButton->setToolTip(tr("Call"));
    m_callButton->setAccessibleName(tr("Call"));

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 8, 0);
    header->addStretch();
    header->addWidget(m_callButton);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addSpacing(20);
    column->addWidget(m_transcript, 1);

    const bool webCall = m_call.callType == QLatin1String("web_call");
    const auto updateEnabled = [this, &calls, webCall] { m_callButton->setEnabled(webCall && !calls.isCalling()); };
    updateEnabled();
    connect(&calls, &CallViewModel::isCallingChanged, m_callButton, updateEnabled);
    connect(m_callButton, &QToolButton::clicked, this,
            [this, &store, &calls] { pressCallButton(store, calls, m_call.agentId); });
    new CallAlert(calls, this);
}

void CallDetailView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), callScreenBackground(this));
}

} // namespace Quillet
