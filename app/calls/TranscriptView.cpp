#include "TranscriptView.h"

#include "MessageView.h"
#include "TranscriptModel.h"
#include "widgets/Fonts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>

namespace Quillet {

namespace {

constexpr int sidePadding = 12;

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
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    m_content->setObjectName(QStringLiteral("transcriptContent"));
    verticalScrollBar()->setSingleStep(20);

    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                updateRows(topLeft.row(), bottomRight.row());
            });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &TranscriptView::rebuild);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &TranscriptView::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, &TranscriptView::rebuild);

    // What the transcript holds when the view appears is not a change.
    if (!m_model.entries().isEmpty())
        m_lastEntry = m_model.entries().constLast();
    rebuild();
}

void TranscriptView::insertRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *view = new MessageView(m_content);
        view->setMessage(m_model.entries().at(row));
        m_rows.insert(row, view);
    }
    layoutRows(first, last);
    for (int row = first; row <= last; ++row)
        m_rows.at(row)->show();
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::removeRows(int first, int last)
{
    for (int row = last; row >= first; --row)
        delete m_rows.takeAt(row);
    layoutRows(first, first - 1);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::updateRows(int first, int last)
{
    for (int row = first; row <= last; ++row)
        m_rows.at(row)->setMessage(m_model.entries().at(row));
    layoutRows(first, last);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::rebuild()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    const int count = m_model.rowCount();
    if (count > 0)
        insertRows(0, count - 1);
    else
        layoutRows(0, -1);
    scrollToBottomIfLastEntryChanged();
}

void TranscriptView::layoutRows(int first, int lastChanged)
{
    const int width = std::max(0, viewport()->width() - 2 * sidePadding);
    m_layoutWidth = viewport()->width();
    int top = 0;
    if (first > 0) {
        const QRect above = m_rows.at(first - 1)->geometry();
        top = above.y() + above.height();
    }
    for (int row = first; row < m_rows.size(); ++row) {
        MessageView *view = m_rows.at(row);
        const int height = row <= lastChanged ? view->heightForWidth(width) : view->height();
        view->setGeometry(sidePadding, top, width, height);
        top += height;
    }
    m_content->resize(viewport()->width(), top + bottomMarkerHeight());
    updateScrollRange();
}

void TranscriptView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_content->height() - viewport()->height()));
    m_content->move(0, -bar->value());
}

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

bool TranscriptView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (viewport()->width() != m_layoutWidth)
            layoutRows(0, int(m_rows.size()) - 1);
        else
            updateScrollRange();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TranscriptView::scrollContentsBy(int, int)
{
    m_content->move(0, -verticalScrollBar()->value());
}

} // namespace Quillet
