/*
 * Shows a transcript as a column of message views, of which only those near the visible part
 * exist. Model signals update m_heights, then placeRowsFrom derives the tops and content size,
 * updateScrollRange sets the scroll bar, and showVisibleRows creates, drops and positions views.
 * m_heights, m_stale and m_tops are indexed by row and must keep the model's length, while m_views
 * maps a row to its live view. Code that changes heights without wanting a jump takes anchor()
 * first and calls scrollTo() once the rows are placed.
 */
#include "TranscriptView.h"

#include "ChatBubble.h"
#include "MessageView.h"
#include "TranscriptModel.h"
#include "widgets/Fonts.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace Quillet {

namespace {

constexpr int sidePadding = 12;
// Stale rows measured per turn of the event loop after a width change: a few
// milliseconds, so input and painting go on in between.
constexpr int staleRowsPerTurn = 16;

// The space under the last message: one line of the third title size, so the
// last bubble never sits flush against the bottom edge.
int bottomMarkerHeight()
{
    return QFontMetrics(title3Font()).height();
}

} // namespace

TranscriptView::TranscriptView(TranscriptModel &model, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_model(model)
    , m_content(new QWidget(viewport()))
    , m_measurer(std::make_unique<MessageView>())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The transcript sits on the screen's own background, not in an input
    // field: its labels take the window's text colours.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    m_content->setObjectName(QStringLiteral("transcriptContent"));
    verticalScrollBar()->setSingleStep(20);
    // A zero interval fires once per pass of the event loop, so each batch of measuring yields to
    // pending events.
    m_staleMeasuring.setInterval(0);
    connect(&m_staleMeasuring, &QTimer::timeout, this, &TranscriptView::measureStaleRows);

    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                updateRows(topLeft.row(), bottomRight.row());
            });
    // After these signals the old row numbers no longer identify entries, so views and heights are
    // thrown away instead of shifted.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &TranscriptView::rebuild);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &TranscriptView::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, &TranscriptView::rebuild);

    // What the transcript holds when the view appears is not a change.
    if (!m_model.entries().isEmpty())
        m_lastEntry = m_model.entries().constLast();
    rebuild();
}

TranscriptView::~TranscriptView() = default;

MessageView *TranscriptView::messageView(int row) const
{
    const auto found = m_views.find(row);
    return found == m_views.end() ? nullptr : found->second;
}

int TranscriptView::rowWidth() const
{
    return std::max(0, viewport()->width() - 2 * sidePadding);
}

std::optional<double> TranscriptView::latencyOf(int row) const
{
    const QVariant latency = m_model.data(m_model.index(row), TranscriptModel::LatencyRole);
    return latency.isValid() ? std::optional(latency.toDouble()) : std::nullopt;
}

// Measuring also renders: a row with a live view gets its new content here, so the text shown and
// the stored height agree. Other rows go through the shared m_measurer, whose content is
// overwritten each time.
int TranscriptView::measure(int row)
{
    MessageView *view = messageView(row);
    if (!view)
        view = m_measurer.get();
    view->setMessage(m_model.entries().at(row), latencyOf(row));
    return view->heightForWidth(rowWidth());
}

// Builds a new map because keys of a std::map cannot be changed in place. With views for rows 3, 4
// and 5, first 4 and by 2, the result holds 3, 6 and 7.
void TranscriptView::shiftViews(int first, int by)
{
    std::map<int, MessageView *> shifted;
    for (const auto &[row, view] : m_views)
        shifted.emplace(row >= first ? row + by : row, view);
    m_views = std::move(shifted);
}

void TranscriptView::insertRows(int first, int last)
{
    const int added = last - first + 1;
    // Shifting comes before measuring: measure() looks the row up in m_views and would otherwise
    // render the new entry into the view of the row that used to be there.
    shiftViews(first, added);
    m_heights.insert(first, added, 0);
    m_stale.insert(first, added, false);
    for (int row = first; row <= last; ++row)
        m_heights[row] = measure(row);
    placeRowsFrom(first);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::removeRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const auto found = m_views.find(row);
        if (found != m_views.end()) {
            delete found->second;
            m_views.erase(found);
        }
    }
    // Removing rows 2 to 4 shifts by 2 - 4 - 1 = -3, so the view of row 5 becomes that of row 2.
    // The removed rows' views are already gone, so no keys collide.
    shiftViews(last + 1, first - last - 1);
    m_heights.remove(first, last - first + 1);
    m_stale.remove(first, last - first + 1);
    placeRowsFrom(first);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::updateRows(int first, int last)
{
    for (int row = first; row <= last; ++row)
        measureAnew(row);
    placeRowsFrom(first);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::rebuild()
{
    for (const auto &[row, view] : m_views)
        delete view;
    m_views.clear();
    m_layoutWidth = viewport()->width();
    // A whole transcript, often before the view has its width (a past call
    // being opened): the rows in sight are measured as they are shown, the
    // others a few at a time once the view is on screen.
    m_heights = QList<int>(m_model.rowCount(), estimatedRowHeight());
    m_stale = QList<bool>(m_heights.size(), true);
    // Placing the rows reaches showVisibleRows, which replaces the estimates near the visible part
    // with measured heights straight away.
    placeRowsFrom(0);
    measureStaleRowsSoon();
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::measureAnew(int row)
{
    m_heights[row] = measure(row);
    m_stale[row] = false;
}

void TranscriptView::measureStaleRowsSoon()
{
    if (isVisible() && hasStaleRows())
        m_staleMeasuring.start();
}

int TranscriptView::estimatedRowHeight()
{
    m_measurer->setMessage({QStringLiteral("agent"), QStringLiteral("…")});
    return m_measurer->heightForWidth(rowWidth());
}

// Rows above `first` must already have correct tops. Heights 30, 50 and 20 give tops 0, 30 and 80
// and a content height of 100; starting at row 2, the top is taken from row 1 as 30 + 50.
void TranscriptView::placeRowsFrom(int first)
{
    m_tops.resize(m_heights.size());
    int top = first > 0 ? m_tops.at(first - 1) + m_heights.at(first - 1) : 0;
    for (qsizetype row = first; row < m_heights.size(); ++row) {
        m_tops[row] = top;
        top += m_heights.at(row);
    }
    m_contentHeight = top;
    m_content->resize(viewport()->width(), m_contentHeight + bottomMarkerHeight());
    updateScrollRange();
}

void TranscriptView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_content->height() - viewport()->height()));
    // setRange reaches scrollContentsBy only when it has to clamp the value. The move and the call
    // below cover the case where the value stays but rows have moved.
    m_content->move(0, -bar->value());
    showVisibleRows();
}

void TranscriptView::showVisibleRows()
{
    // A screen's height above and below the visible part is made too, so a
    // scroll by a page shows views that are already laid out.
    const int scrolled = verticalScrollBar()->value();
    // With a viewport 600 high scrolled to 1000, rows between content heights 400 and 2200 get
    // views: the visible 1000 to 1600 and 600 on either side.
    const int reach = viewport()->height();
    const int first = rowAt(scrolled - reach);
    const int last = m_heights.isEmpty() ? -1 : rowAt(scrolled + 2 * reach);
    // Shown rows are never stale: measuring them places the rows anew and
    // shows them from there.
    if (measureStaleRowsIn(first, last))
        return;

    QWidget *focused = QApplication::focusWidget();
    for (auto it = m_views.begin(); it != m_views.end();) {
        // Deleting the view that holds the keyboard focus would lose the focus, so it is kept even
        // when scrolled far away.
        const bool kept = (it->first >= first && it->first <= last) || (focused && it->second->isAncestorOf(focused));
        if (kept) {
            ++it;
            continue;
        }
        delete it->second;
        it = m_views.erase(it);
    }
    bool made = false;
    for (int row = first; row <= last; ++row) {
        if (m_views.contains(row))
            continue;
        auto *view = new MessageView(m_content);
        view->setMessage(m_model.entries().at(row), latencyOf(row));
        ChatBubble *bubble = view->bubble();
        bubble->setHighlighted(row == m_highlighted);
        bubble->setActivatable(m_bubblesActivatable);
        bubble->installEventFilter(this);
        // The row is looked up on activation, not captured, because shiftViews can give the view
        // another row after it was made.
        connect(bubble, &ChatBubble::activated, this, [this, bubble] {
            if (const int held = rowHolding(bubble); held >= 0)
                Q_EMIT rowActivated(held);
        });
        m_views.emplace(row, view);
        made = true;
    }
    const int width = rowWidth();
    // Goes over the whole map, not `first` to `last`, so a focused view kept outside that span
    // also follows its row.
    for (const auto &[row, view] : m_views) {
        view->setGeometry(sidePadding, m_tops.at(row), width, m_heights.at(row));
        view->show();
    }
    // The order changes only when views are made.
    if (made)
        orderTabStops();
}

void TranscriptView::orderTabStops()
{
    // Tab goes from bubble to bubble in the transcript's order, whenever
    // each view was made: an activatable bubble, then its copy button.
    QWidget *previous = nullptr;
    const auto follow = [&previous](QWidget *stop) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    };
    // The map iterates in row order. For activatable rows 3 and 4 the chain is bubble 3, copy 3,
    // bubble 4, copy 4.
    for (const auto &[row, view] : m_views) {
        if (m_bubblesActivatable)
            follow(view->bubble());
        follow(view->bubble()->copyButton());
    }
}

void TranscriptView::setBubblesActivatable(bool activatable)
{
    // Remembered as well as applied, because views made later read it in showVisibleRows.
    m_bubblesActivatable = activatable;
    for (const auto &[row, view] : m_views)
        view->bubble()->setActivatable(activatable);
    orderTabStops();
}

int TranscriptView::rowHolding(const QWidget *widget) const
{
    for (const auto &[row, view] : m_views) {
        if (view == widget || view->isAncestorOf(widget))
            return row;
    }
    return -1;
}

bool TranscriptView::focusNextPrevChild(bool next)
{
    // A keyboard user tabbing through the copy buttons is taken along.
    if (!QAbstractScrollArea::focusNextPrevChild(next))
        return false;
    // The base class has already moved the focus, so focusWidget() is the newly focused widget
    // here.
    revealFocusedRow(QApplication::focusWidget());
    return true;
}

void TranscriptView::setHighlightedRow(int row)
{
    if (row == m_highlighted)
        return;
    if (MessageView *previous = messageView(m_highlighted))
        previous->bubble()->setHighlighted(false);
    // Set before the views are refreshed, so a view created for this row is made with its outline.
    // The row is remembered even when it is out of range, but then nothing scrolls.
    m_highlighted = row;
    if (row < 0 || row >= m_tops.size())
        return;
    revealRow(row);
    // revealRow may leave the scroll value as it is, in which case no scroll has refreshed the
    // views.
    showVisibleRows();
    if (MessageView *view = messageView(row))
        view->bubble()->setHighlighted(true);
}

bool TranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (const int row = rowHolding(qobject_cast<QWidget *>(watched)); row >= 0)
            Q_EMIT rowActivated(row);
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TranscriptView::revealFocusedRow(QWidget *focused)
{
    if (!focused || !m_content->isAncestorOf(focused))
        return;
    if (const int row = rowHolding(focused); row >= 0)
        revealRow(row);
}

// In a viewport 400 high scrolled to 1000, a row from 1350 to 1450 scrolls to min(1350, 1050) =
// 1050. If it ended at 1850, min(1350, 1450) would put its top at the viewport's top.
void TranscriptView::revealRow(int row)
{
    QScrollBar *bar = verticalScrollBar();
    const int top = m_tops.at(row);
    const int bottom = top + m_heights.at(row);
    // A row taller than the view shows its top.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(std::min(top, bottom - viewport()->height()));
}

// Finds the last top not greater than `y`. With tops 0, 30 and 80, y = 50 gives row 1, y = -10
// gives 0 and y = 500 gives 2. Without rows it also answers 0, so callers must check for
// emptiness.
int TranscriptView::rowAt(int y) const
{
    const auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    return int(std::max<qsizetype>(0, after - m_tops.cbegin() - 1));
}

TranscriptView::Anchor TranscriptView::anchor() const
{
    const QScrollBar *bar = verticalScrollBar();
    if (bar->value() == bar->maximum() || m_tops.isEmpty())
        return {};
    const int row = rowAt(bar->value());
    // The offset is zero or negative for a row cut off at the top. A top of 80 at scroll value 100
    // gives -20; if the top later becomes 130, scrollTo sets 130 + 20 = 150.
    return {row, m_tops.at(row) - bar->value()};
}

void TranscriptView::scrollTo(const Anchor &anchor)
{
    QScrollBar *bar = verticalScrollBar();
    if (anchor.row < 0 || anchor.row >= m_tops.size())
        bar->setValue(bar->maximum());
    else
        bar->setValue(m_tops.at(anchor.row) - anchor.offset);
}

bool TranscriptView::measureStaleRowsIn(int first, int last)
{
    if (last < first)
        return false;
    const auto end = m_stale.cbegin() + (last + 1);
    const auto stale = std::find(m_stale.cbegin() + first, end, true);
    if (stale == end)
        return false;
    // Must be read before any height changes, while tops and scroll value still belong together.
    const Anchor kept = anchor();
    const int firstMeasured = int(stale - m_stale.cbegin());
    for (int row = firstMeasured; row <= last; ++row) {
        if (m_stale.at(row))
            measureAnew(row);
    }
    placeRowsFrom(firstMeasured);
    scrollTo(kept);
    return true;
}

void TranscriptView::measureStaleRows()
{
    // Hidden, the view may not have its width yet; it goes on when shown.
    if (!isVisible()) {
        m_staleMeasuring.stop();
        return;
    }
    const Anchor kept = anchor();
    const qsizetype rows = m_heights.size();
    // When the transcript is at its end the anchor has no row, so measuring spreads upward from
    // the last one.
    const qsizetype centre = kept.row >= 0 ? kept.row : rows - 1;
    qsizetype firstMeasured = rows;
    int measured = 0;
    // Outward from the row in sight: the rows a scroll reaches first are
    // exact first.
    for (qsizetype distance = 0; measured < staleRowsPerTurn && distance < rows; ++distance) {
        // At distance 0 both candidates are the same row; the second finds it no longer stale. The
        // limit is checked per distance, so a batch can end at 17 rows.
        for (const qsizetype row : {centre + distance, centre - distance}) {
            if (row < 0 || row >= rows || !m_stale.at(row))
                continue;
            measureAnew(int(row));
            ++measured;
            firstMeasured = std::min(firstMeasured, row);
        }
    }
    if (!hasStaleRows())
        m_staleMeasuring.stop();
    if (measured == 0)
        return;
    placeRowsFrom(int(firstMeasured));
    scrollTo(kept);
}

// Needs the rows placed first, since it scrolls to the scroll bar's current maximum. An empty
// transcript is held as an empty optional, so becoming empty counts as a change but staying empty
// does not.
void TranscriptView::scrollToBottomIfLastEntryChanged()
{
    const QList<Kelvra::TranscriptEntry> &entries = m_model.entries();
    std::optional<Kelvra::TranscriptEntry> last;
    if (!entries.isEmpty())
        last = entries.constLast();
    if (last == m_lastEntry)
        return;
    m_lastEntry = std::move(last);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TranscriptView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    measureStaleRowsSoon();
}

bool TranscriptView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // Read before the range is updated, so a transcript resting at its end is still recognised
        // as such and is scrolled back there below.
        const Anchor kept = anchor();
        if (viewport()->width() != m_layoutWidth) {
            m_layoutWidth = viewport()->width();
            m_stale.fill(true);
            // These rows are measured now, since their views are laid out at the new width at
            // once; the rest keep their old heights as estimates.
            for (const auto &[row, view] : m_views)
                measureAnew(row);
            placeRowsFrom(0);
            measureStaleRowsSoon();
        } else {
            updateScrollRange();
        }
        scrollTo(kept);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TranscriptView::scrollContentsBy(int, int)
{
    // The content widget moves as a whole, so views already made keep their geometry within it and
    // scrolling only adds or drops views at the edges.
    m_content->move(0, -verticalScrollBar()->value());
    showVisibleRows();
}

} // namespace Quillet
