/*
 * Stacks a role label, a chat bubble and a latency label from top to bottom, without a layout
 * object. Setting a message updates the texts, hides the labels that have none and places the
 * children again, as does a resize. The height reported for a width and the placing rest on the
 * same header and footer heights, so the two have to change together.
 */
#include "MessageView.h"

#include "ChatBubble.h"
#include "LatencySummary.h"
#include "widgets/Fonts.h"

#include <QLabel>

namespace Quillet {

namespace {

constexpr int labelPadding = 16;
constexpr int spacing = 4;
constexpr int bottomPadding = 10;

} // namespace

MessageView::MessageView(QWidget *parent)
    : QWidget(parent)
    , m_roleLabel(new QLabel(this))
    , m_bubble(new ChatBubble(this))
    , m_latencyLabel(new QLabel(this))
{
    QFont font = title3Font();
    font.setBold(true);
    m_roleLabel->setObjectName(QStringLiteral("roleLabel"));
    m_roleLabel->setFont(font);
    m_roleLabel->hide();
    m_latencyLabel->setObjectName(QStringLiteral("latencyLabel"));
    m_latencyLabel->setForegroundRole(QPalette::PlaceholderText);
    m_latencyLabel->hide();
}

QString MessageView::roleText(const QString &role)
{
    if (role == QLatin1String("agent"))
        return tr("Assistant");
    if (role == QLatin1String("user"))
        return tr("You");
    return {};
}

void MessageView::setMessage(const Kelvra::TranscriptEntry &message, std::optional<double> latencyMs)
{
    const QString latency = latencyMs ? tr("Replied after %1").arg(latencyText(*latencyMs)) : QString();
    // Only a changed text touches the label and asks the parent layout to measure again.
    if (latency != m_latencyLabel->text()) {
        m_latencyLabel->setText(latency);
        m_latencyLabel->setVisible(!latency.isEmpty());
        updateGeometry();
    }
    const QString label = roleText(message.role);
    if (label != m_roleLabel->text()) {
        m_roleLabel->setText(label);
        m_roleLabel->setVisible(!label.isEmpty());
        updateGeometry();
    }
    m_bubble->setContent(message.content);
    // Needed here because a new text can move the children without a resize event.
    layoutChildren();
}

int MessageView::headerHeight() const
{
    // isHidden() is also false for a label that is shown but whose window is not yet on screen, so
    // measuring works before the first show.
    return m_roleLabel->isHidden() ? 0 : m_roleLabel->sizeHint().height() + spacing;
}

int MessageView::heightForWidth(int width) const
{
    return headerHeight() + m_bubble->heightForWidth(width) + footerHeight() + bottomPadding;
}

QSize MessageView::sizeHint() const
{
    const int width = m_bubble->sizeHint().width();
    return {width, heightForWidth(width)};
}

int MessageView::footerHeight() const
{
    return m_latencyLabel->isHidden() ? 0 : m_latencyLabel->sizeHint().height() + spacing;
}

void MessageView::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void MessageView::layoutChildren()
{
    const int header = headerHeight();
    // A label 24 pixels high makes a header of 28: the label takes 24 and the bubble starts at 28.
    if (header > 0)
        m_roleLabel->setGeometry(labelPadding, 0, std::max(0, width() - 2 * labelPadding), header - spacing);
    const int bubbleHeight = m_bubble->heightForWidth(width());
    m_bubble->setGeometry(0, header, width(), bubbleHeight);
    if (const int footer = footerHeight(); footer > 0)
        m_latencyLabel->setGeometry(labelPadding, header + bubbleHeight + spacing,
                                    std::max(0, width() - 2 * labelPadding), footer - spacing);
}

} // namespace Quillet
