/*
 * Draws the call button by hand and wires it to the view model. A click does not change the
 * button's own state: CallButtonRow sends it to pressCallButton(), and the colour, symbol and name
 * follow when isCallingChanged brings the new state back through setCalling(). Building a row also
 * starts media preparation and gives the row its own CallAlert.
 */
#include "CallButton.h"

#include "CallActions.h"
#include "CallViewModel.h"
#include "widgets/Icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace Quillet {

namespace {

// The symbol's frame, and the bordered button's padding around it.
constexpr QSize labelFrame(130, 24);
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 4;
constexpr int symbolSize = 18;
constexpr qreal cornerRadius = 6;

// The desktop's system green and red, in their light and dark variants.
QColor tint(bool calling, bool dark)
{
    if (calling)
        return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

} // namespace

CallButton::CallButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("callButton"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Sets the name and tooltip too, which the member's initial value alone would leave empty.
    setCalling(false);
}

void CallButton::setCalling(bool calling)
{
    m_calling = calling;
    const QString name = calling ? tr("End Call") : tr("Call");
    setAccessibleName(name);
    setToolTip(name);
    update();
}

QSize CallButton::sizeHint() const
{
    // 130 + 2 × 8 by 24 + 2 × 4 gives 146 × 32, which the fixed size policy makes the button's
    // size in a layout.
    return labelFrame + QSize(2 * horizontalPadding, 2 * verticalPadding);
}

void CallButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkAppearance(this);
    QColor fill = tint(m_calling, dark);
    // Pressed wins over hovered. darker(120) divides the brightness by 1.2, so the light green's
    // 199 becomes about 166.
    if (isDown())
        fill = fill.darker(120);
    else if (m_hovered)
        fill = fill.lighter(108);
    // The one-pixel inset leaves room for the outer half of the two-pixel focus ring, which is
    // centred on this edge.
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        QPen ring(palette().color(QPalette::Highlight), 2);
        painter.setPen(ring);
        painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
    }
    const QString symbol = m_calling ? QStringLiteral("phone.down.fill") : QStringLiteral("phone.fill");
    // At 146 × 32 the symbol's corner is at (64, 7).
    const QRect symbolRect((width() - symbolSize) / 2, (height() - symbolSize) / 2, symbolSize, symbolSize);
    painter.drawPixmap(symbolRect.topLeft(), symbolPixmap(symbol, symbolRect.size(), this, Qt::white));
}

void CallButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void CallButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

CallButtonRow::CallButtonRow(Store &store, CallViewModel &calls, QString agentId, QWidget *parent)
    : QWidget(parent)
    , m_button(new CallButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(m_button);
    row->addStretch();
    // The signal reports changes only, so a row built during a call needs the state now.
    m_button->setCalling(calls.isCalling());
    connect(&calls, &CallViewModel::isCallingChanged, m_button,
            [this, &calls] { m_button->setCalling(calls.isCalling()); });
    connect(m_button, &QAbstractButton::clicked, this,
            [&store, &calls, agentId = std::move(agentId)] { pressCallButton(store, calls, agentId); });
    new CallAlert(store, calls, this);
    // A call is offered: the media engine gets ready while the user looks.
    calls.prepareMedia();
}

} // namespace Quillet
