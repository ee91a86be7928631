/*
 * Lays out the header of a past call from its model and keeps it current. The constructor reads
 * the call's facts once and builds a form row for each. The agent's name and the latency measured
 * here can change later, so each has a method that rereads the model, run once at the end of the
 * constructor and again on the model's signal. The agent line is also redone on every resize,
 * because its text is cut to the width. The model is held by reference and must outlive the view.
 */
#include "CallHeaderView.h"

#include "CallHeaderModel.h"
#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include "widgets/OutsideText.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace Quillet {

namespace {

// A value from the record: plain text, selectable, never read as markup.
QLabel *valueLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long value (the latency figures, an id) wraps rather than widen the
    // window.
    label->setWordWrap(true);
    return label;
}

// Adds a labelled row whose label names its value for screen readers.
void addFact(QFormLayout *form, const QString &label, QWidget *value)
{
    // The label takes the value's parent, so the value must already have one when it comes here.
    auto *name = new QLabel(label + QLatin1Char(':'), value->parentWidget());
    name->setBuddy(value);
    value->setAccessibleName(label);
    form->addRow(name, value);
}

// Turns a fact's label into part of an object name by dropping its spaces: "Some Fact" would give
// "callSomeFactValue".
QString objectNamePart(const QString &label)
{
    QString part = label;
    part.remove(QLatin1Char(' '));
    return part;
}

} // namespace

CallHeaderView::CallHeaderView(CallHeaderModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_agentLink(new QPushButton(this))
    , m_copyId(new QToolButton(this))
{
    setObjectName(QStringLiteral("callHeader"));
    m_agentLink->setObjectName(QStringLiteral("callAgentLink"));
    m_agentLink->setFlat(true);
    m_agentLink->setCursor(Qt::PointingHandCursor);
    QFont title = m_agentLink->font();
    title.setWeight(QFont::DemiBold);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    m_agentLink->setFont(title);
    m_agentLink->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; }"));
    connect(m_agentLink, &QPushButton::clicked, &model, &CallHeaderModel::selectAgent);
    // A button's minimum otherwise follows its text and would keep the pane from getting narrower
    // than the name. Zero would count as unset, so the minimum is 1.
    m_agentLink->setMinimumWidth(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(6);
    column->addWidget(m_agentLink, 0, Qt::AlignLeft);

    if (model.failed()) {
        auto *failure = new QLabel(QStringLiteral("This call failed."), this);
        failure->setObjectName(QStringLiteral("callFailedLine"));
        QPalette palette = failure->palette();
        palette.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
        failure->setPalette(palette);
        column->addWidget(failure);
    }

    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(2);
    form->setLabelAlignment(Qt::AlignLeft);
    addFact(form, QStringLiteral("Type"), valueLabel(model.callTypeText(), QStringLiteral("callTypeValue"), this));
    addFact(form, QStringLiteral("Status"), valueLabel(model.statusText(), QStringLiteral("callStatusValue"), this));
    const QList<CallHeaderModel::Fact> times = model.timeFacts();
    for (const CallHeaderModel::Fact &fact : times) {
        addFact(form, fact.label,
                valueLabel(fact.value, QStringLiteral("call%1Value").arg(objectNamePart(fact.label)), this));
    }

    // A form row takes one field widget, so the id and its button share a container, and addFact
    // names that container.
    auto *idRow = new QWidget(this);
    auto *idLayout = new QHBoxLayout(idRow);
    idLayout->setContentsMargins(0, 0, 0, 0);
    idLayout->setSpacing(4);
    idLayout->addWidget(valueLabel(model.callId(), QStringLiteral("callIdValue"), idRow));
    m_copyId->setObjectName(QStringLiteral("copyCallIdButton"));
    m_copyId->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
    m_copyId->setIconSize(QSize(14, 14));
    makeSymbolButton(m_copyId);
    m_copyId->setFocusPolicy(Qt::StrongFocus);
    m_copyId->setToolTip(QStringLiteral("Copy Call ID"));
    m_copyId->setAccessibleName(QStringLiteral("Copy Call ID"));
    connect(m_copyId, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_model.callId()); });
    idLayout->addWidget(m_copyId);
    idLayout->addStretch();
    addFact(form, QStringLiteral("Call ID"), idRow);

    const QList<CallHeaderModel::Fact> latency = model.latencyFacts();
    // A record without statistics gets no row; otherwise the pairs go into one value, as in "p50 A
    // · p90 B".
    if (!latency.isEmpty()) {
        QStringList parts;
        for (const CallHeaderModel::Fact &fact : latency)
            parts.append(fact.label + QLatin1Char(' ') + fact.value);
        addFact(form, QStringLiteral("Latency"),
                valueLabel(parts.join(QStringLiteral(" · ")), QStringLiteral("callLatencyValue"), this));
    }
    // Built in every case, so that a latency that becomes known later only has to fill and show
    // the row.
    m_measuredValue = valueLabel(QString(), QStringLiteral("measuredLatencyValue"), this);
    addFact(form, QStringLiteral("Measured here"), m_measuredValue);
    // addFact makes the label and does not return it, so it is fetched once the row exists. It is
    // kept so that label and value hide together.
    m_measuredLabel = qobject_cast<QLabel *>(form->labelForField(m_measuredValue));
    column->addLayout(form);

    // Both methods need what was built above: the installed layout for its margins, and the
    // measured row's label and value.
    showAgent();
    showMeasuredLatency();
    connect(&model, &CallHeaderModel::agentChanged, this, &CallHeaderView::showAgent);
    connect(&model, &CallHeaderModel::measuredLatencyChanged, this, &CallHeaderView::showMeasuredLatency);
}

void CallHeaderView::showAgent()
{
    // Elided to the header's width, so a long name widens nothing.
    const QString line = outsideLine(m_model.agentName());
    const QMargins margins = layout()->contentsMargins();
    // With a width of 320 and margins of 16 on each side the name gets 288 pixels. Each resize
    // computes this again.
    m_agentLink->setText(
        m_agentLink->fontMetrics().elidedText(line, Qt::ElideRight, width() - margins.left() - margins.right()));
    m_agentLink->setAccessibleName(line);
    m_agentLink->setEnabled(m_model.agentListed());
    m_agentLink->setToolTip(m_model.agentListed() ? QStringLiteral("Show the agent") : QString());
    QPalette palette = m_agentLink->palette();
    // Without a colour group setColor sets every group, so the name of an unlisted agent keeps the
    // normal text colour although its button is disabled.
    palette.setColor(QPalette::ButtonText,
                     m_model.agentListed() ? palette.color(QPalette::Link) : palette.color(QPalette::WindowText));
    m_agentLink->setPalette(palette);
}

void CallHeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showAgent();
}

void CallHeaderView::showMeasuredLatency()
{
    const QString text = m_model.measuredLatencyText();
    m_measuredValue->setText(text);
    m_measuredValue->setVisible(!text.isEmpty());
    m_measuredLabel->setVisible(!text.isEmpty());
}

} // namespace Quillet
