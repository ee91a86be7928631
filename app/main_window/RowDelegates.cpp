/*
 * Paints the sidebar's agent, LLM and call rows from the Store's records and the models' display
 * text. A view row may come through a filter, so the agent and call delegates first turn it into a
 * record row and check it against the list, then paint background, avatar and text in that order.
 * Symbols are cached per delegate; avatars come from the image loader. The agent delegate also
 * follows the current call: a change of agent starts or stops a time line whose ticks are sent on
 * as signals, and the sidebar answers them by repainting.
 */
#include "RowDelegates.h"

#include "calls/CallViewModel.h"
#include "core/ImageLoader.h"
#include "core/Store.h"
#include "widgets/Icons.h"
#include "widgets/OutsideText.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QPaintEngine>
#include <QPainter>
#include <QTimeLine>

#include <cmath>

namespace Quillet {

namespace {

constexpr int rowHeight = 44;
constexpr int rowPadding = 4;
constexpr int avatarSide = 40;
constexpr int spacing = 8;
constexpr int inCallMarkSide = 20;
// The in-call mark fades out and back in over this period, in steps.
constexpr int pulsePeriod = 1200;
constexpr int pulseStep = 100;

QFont headlineFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// Scales the size to 85 % with a floor of 6 pt: 10 pt becomes 8.5, while 7 pt would give 5.95 and
// becomes 6.
QFont footnoteFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.85));
    return font;
}

QRect leadingSquare(const QRect &row, int side)
{
    return QRect(row.left() + spacing, row.top() + (row.height() - side) / 2, side, side);
}

void drawElided(QPainter *painter, const QRect &rect, int flags, const QString &text)
{
    // Bounded before it is elided: eliding shapes the whole text it is given.
    painter->drawText(rect, flags, painter->fontMetrics().elidedText(outsideLine(text), Qt::ElideRight, rect.width()));
}

// Whether rect, in the painter's coordinates, lies at least partly in what
// is being repainted. The in-call mark's pulse repaints the mark alone; the
// row's avatar and name outside it need not be drawn again.
bool isRepainted(const QPainter *painter, const QRect &rect)
{
    // The system clip is in device coordinates, so rect is mapped through the device transform and
    // rounded outwards before the two are compared. An empty region means that no clip is set, and
    // everything counts as repainted.
    const QRegion repainted = painter->paintEngine()->systemClip();
    return repainted.isEmpty()
        || repainted.intersects(painter->deviceTransform().mapRect(QRectF(rect)).toAlignedRect());
}

} // namespace

RowDelegate::RowDelegate(Store &store, ImageLoader &images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_store(store)
    , m_images(images)
{
}

// An index straight from a source model keeps its row. An invalid index has no model and row -1,
// which is why callers check the range before they use the result.
int RowDelegate::recordRow(const QModelIndex &index)
{
    const auto *filter = qobject_cast<const QAbstractProxyModel *>(index.model());
    return filter ? filter->mapToSource(index).row() : index.row();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // No width of its own: the list makes every row as wide as its viewport
    // and never narrower than this, so a width taken from a wider moment
    // (before the scroll bar showed) would outlast it under the scroll bar.
    return QSize(0, rowHeight + 2 * rowPadding);
}

QColor RowDelegate::paintBackground(QPainter *painter, const QStyleOptionViewItem &option) const
{
    // The style draws from a copy stripped of text and icon, so the panel appears alone and the
    // caller lays its own content over it.
    QStyleOptionViewItem background = option;
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    return option.palette.color(group,
                                option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
}

void RowDelegate::paintSymbol(QPainter *painter, const QRect &target, const QString &name, const QColor &colour,
                              const QWidget *widget) const
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    // The key holds what changes the pixels: name, size, colour with alpha and pixel ratio. The
    // in-call mark at ratio 1 is stored under "phone.circle.fill|20x20|#ff34c759|1". Without the
    // ratio, a window moved to a denser screen would go on showing the coarser pixmap.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(name)
                            .arg(target.width())
                            .arg(target.height())
                            .arg(colour.name(QColor::HexArgb))
                            .arg(ratio);
    auto found = m_symbols.constFind(key);
    if (found == m_symbols.constEnd())
        found = m_symbols.insert(key, symbolPixmap(name, target.size(), widget, colour));
    painter->drawPixmap(target, *found);
}

void RowDelegate::paintAvatar(QPainter *painter, const QRect &target, const QString &voiceId, const QColor &colour,
                              const QWidget *widget) const
{
    // There are three outcomes: no address gives the placeholder symbol, a loaded image is drawn,
    // and a null image draws nothing until the loader's imageReady signal makes the sidebar
    // repaint the list.
    const QUrl url = m_store.voices()->avatarUrl(voiceId);
    if (url.isEmpty()) {
        paintSymbol(painter, target, QStringLiteral("person.crop.circle"), colour, widget);
        return;
    }
    const QImage image = m_images.image(url);
    if (!image.isNull()) {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
    }
}

AgentRowDelegate::AgentRowDelegate(Store &store, CallViewModel &calls, ImageLoader &images, QObject *parent)
    : RowDelegate(store, images, parent)
    , m_calls(calls)
    , m_pulse(new QTimeLine(pulsePeriod, this))
{
    // A slow fade needs no more than 10 steps a second; each repaints the
    // mark alone, so a call does not keep the list drawing at the display's
    // rate.
    m_pulse->setLoopCount(0);
    // Linear, as the cosine in paint() already eases the fade; the time line's default curve would
    // ease it twice. With a loop count of 0 it runs until stopped.
    m_pulse->setEasingCurve(QEasingCurve::Linear);
    m_pulse->setUpdateInterval(pulseStep);
    connect(m_pulse, &QTimeLine::valueChanged, this, [this] { Q_EMIT inCallMarkPulsed(m_markedAgentId); });
    connect(&m_calls, &CallViewModel::isCallingChanged, this, &AgentRowDelegate::followCall);
    connect(&m_calls, &CallViewModel::agentIdChanged, this, &AgentRowDelegate::followCall);
}

QString AgentRowDelegate::agentInCall() const
{
    return m_calls.isCalling() && m_calls.agentId() ? *m_calls.agentId() : QString();
}

// Both paint() and the sidebar's pulse repaint use this, so the area refreshed and the area drawn
// stay the same. For a row rect 260 wide and 52 high at (0, 0) the mark is at x = 259 - 8 - 20 =
// 231, y = 4 + 12 = 16.
QRect AgentRowDelegate::inCallMarkRect(const QRect &rowRect)
{
    const QRect row = rowRect.adjusted(0, rowPadding, 0, -rowPadding);
    return {row.right() - spacing - inCallMarkSide, row.top() + (row.height() - inCallMarkSide) / 2, inCallMarkSide,
            inCallMarkSide};
}

void AgentRowDelegate::followCall()
{
    // The new id is stored before any signal goes out, because the repaint that follows reads
    // m_markedAgentId. When the call passes from one agent straight to another, the time line
    // keeps running and both rows are announced; either id can be empty.
    const QString previous = std::exchange(m_markedAgentId, agentInCall());
    if (previous == m_markedAgentId)
        return;
    if (m_markedAgentId.isEmpty())
        m_pulse->stop();
    else if (m_pulse->state() != QTimeLine::Running)
        m_pulse->start();
    Q_EMIT inCallMarkChanged(previous);
    Q_EMIT inCallMarkChanged(m_markedAgentId);
}

void AgentRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QList<Kelvra::AgentDetail> &agents = m_store.agents()->items();
    const int record = recordRow(index);
    if (record < 0 || record >= agents.size())
        return;
    const Kelvra::AgentDetail &agent = agents[record];
    // Painted even when the mark alone is refreshed, since the mark is partly transparent and
    // blends with what lies beneath.
    const QColor text = paintBackground(painter, option);
    const QRect row = option.rect.adjusted(0, rowPadding, 0, -rowPadding);

    const QRect avatar = leadingSquare(row, avatarSide);
    if (isRepainted(painter, avatar))
        paintAvatar(painter, avatar, agent.voiceId, text, option.widget);

    // For a 260 px row the avatar ends at x = 47, so the title starts at 47 + 1 + 8 = 56 and is
    // 259 - 47 - 16 = 196 px wide, leaving 8 px free at the right. The mark, when shown, pulls the
    // right edge in to 231 - 8 = 223.
    QRect title(avatar.right() + 1 + spacing, row.top(), row.right() - avatar.right() - 2 * spacing, row.height());
    if (!m_markedAgentId.isEmpty() && agent.agentId == m_markedAgentId) {
        const QRect mark = inCallMarkRect(option.rect);
        title.setRight(mark.left() - spacing);
        // The pulse fades the mark between full and a third of its strength.
        const qreal phase = m_pulse->currentValue();
        painter->save();
        // On the selection's colour the faded green would sink into it: the
        // mark sits on a white disc there.
        if (option.state & QStyle::State_Selected) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(Qt::white);
            painter->drawEllipse(QRectF(mark).adjusted(1, 1, -1, -1));
        }
        // Phase 0 gives 1.0, 0.25 gives 0.675 and 0.5 gives 0.35. Phase 1 is back at 1.0, so the
        // jump to the next loop is not seen.
        painter->setOpacity(0.35 + 0.65 * (0.5 + 0.5 * std::cos(phase * 2 * M_PI)));
        paintSymbol(painter, mark, QStringLiteral("phone.circle.fill"), QColor(0x34, 0xc7, 0x59), option.widget);
        painter->restore();
    }
    if (!isRepainted(painter, title))
        return;
    painter->setPen(text);
    painter->setFont(option.font);
    drawElided(painter, title, Qt::AlignLeft | Qt::AlignVCenter, agent.agentName);
}

void LlmRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QColor text = paintBackground(painter, option);
    const QRect row = option.rect.adjusted(0, rowPadding, 0, -rowPadding);
    const QRect symbol = leadingSquare(row, avatarSide);
    paintSymbol(painter, symbol, QStringLiteral("brain.head.profile"), text, option.widget);
    const QRect title(symbol.right() + 1 + spacing, row.top(), row.right() - symbol.right() - 2 * spacing,
                      row.height());
    painter->setPen(text);
    painter->setFont(headlineFont(option.font));
    drawElided(painter, title, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
}

void CallRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QList<Kelvra::CallDetails> &calls = m_store.calls()->items();
    const int record = recordRow(index);
    if (record < 0 || record >= calls.size())
        return;
    const Kelvra::CallDetails &call = calls[record];
    const QColor text = paintBackground(painter, option);
    const QRect row = option.rect.adjusted(0, rowPadding, 0, -rowPadding);

    const AgentListModel &agents = *m_store.agents();
    const int agentRow = agents.rowOf(call.agentId);
    const QRect avatar = leadingSquare(row, avatarSide);
    paintAvatar(painter, avatar, agentRow >= 0 ? agents.items()[agentRow].voiceId : QString(), text, option.widget);

    // Read with value() below, which answers an empty string when fewer than two lines come back;
    // the row is then drawn without its date or time.
    const QStringList start = callStartLines(call.startTimestamp);
    const QRect middle(avatar.right() + 1 + spacing, row.top(), row.right() - avatar.right() - 2 * spacing,
                       row.height());
    // The two lines meet at the middle: the upper 22 px are aligned to their bottom, the lower 22
    // to their top.
    const int half = row.height() / 2;
    // Each line's trailing part (the date over the time) takes only its own
    // width, so the facts line keeps what the shorter time leaves.
    const auto drawLine = [&](const QRect &line, int verticalAlignment, const QFont &leading,
                              const QString &leadingText, const QFont &trailing, const QString &trailingText) {
        const int trailingWidth = QFontMetrics(trailing).horizontalAdvance(trailingText);
        painter->setFont(trailing);
        painter->drawText(line, Qt::AlignRight | verticalAlignment, trailingText);
        painter->setFont(leading);
        drawElided(painter, line.adjusted(0, 0, -(trailingWidth + spacing), 0), Qt::AlignLeft | verticalAlignment,
                   leadingText);
    };
    painter->setPen(text);
    drawLine(middle.adjusted(0, 0, 0, -half), Qt::AlignBottom, headlineFont(option.font),
             index.data(Qt::DisplayRole).toString(), option.font, start.value(0));
    const QFont footnote = footnoteFont(option.font);
    // The same width drawLine leaves for its leading text, so whole facts are dropped before any
    // is cut. With 196 px and a time 40 px wide, 196 - 40 - 8 = 148 remain.
    const int factsWidth = middle.width() - QFontMetrics(footnote).horizontalAdvance(start.value(1)) - spacing;
    drawLine(middle.adjusted(0, half, 0, 0), Qt::AlignTop, footnote,
             fittedCallFacts(callRowFacts(call), QFontMetrics(footnote), factsWidth), footnote, start.value(1));
}

// The last fact stays even when it alone is wider than width; drawElided then cuts it. Three facts
// therefore shrink to the last two, then to the last one.
QString fittedCallFacts(QStringList facts, const QFontMetrics &metrics, int width)
{
    const QString separator = QStringLiteral(" · ");
    // The type gives way first: the status and the duration are what the
    // row is read for.
    while (facts.size() > 1 && metrics.horizontalAdvance(facts.join(separator)) > width)
        facts.removeFirst();
    return facts.join(separator);
}

} // namespace Quillet
