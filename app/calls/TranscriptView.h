#pragma once

#include "call/CallEvents.h"

#include <QAbstractScrollArea>

#include <optional>

namespace Quillet {

class MessageView;
class TranscriptModel;

// A transcript as a scrolling column of MessageViews, one per entry. It
// follows the model's row-level changes: a changed entry re-measures only
// its own view and moves the ones below it, so an update that grows the
// last entry costs the same however long the transcript is. Whenever the
// last entry changes (a new one, a grown one, or the list becoming empty)
// it scrolls to the bottom; changes that keep the last entry do not scroll.
class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TranscriptView(TranscriptModel &model, QWidget *parent = nullptr);

    int count() const { return int(m_rows.size()); }
    MessageView *messageView(int row) const { return m_rows.value(row); }

protected:
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void updateRows(int first, int last);
    void rebuild();
    // Measures rows first..lastChanged anew at the current width and moves
    // the rows after them.
    void layoutRows(int first, int lastChanged);
    void updateScrollRange();
    void scrollToBottomIfLastEntryChanged();

    TranscriptModel &m_model;
    QWidget *m_content;
    QList<MessageView *> m_rows;
    std::optional<Kelvra::TranscriptEntry> m_lastEntry;
    int m_layoutWidth = -1;
};

} // namespace Quillet
