#pragma once

#include "call/CallEvents.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

namespace Quillet {

class MessageView;
class TranscriptModel;

// A transcript as a scrolling column of MessageViews. Views exist only for
// the entries on screen and a screen's height around them (and for the one
// holding the keyboard focus), so a long call costs the memory of a few
// screens; every entry's height is measured once per content and width by
// one hidden MessageView, so the scroll range is exact once the rows are
// measured (see below). It follows
// the model's row-level changes: a changed entry is measured anew alone and
// the views below it move, so an update that grows the last entry costs the
// same however long the transcript is. Whenever the last entry changes (a
// new one, a grown one, or the list becoming empty) it scrolls to the
// bottom; changes that keep the last entry do not scroll. Scrolled to the
// bottom, it stays there when its size changes.
//
// A width change measures the rows that have views at once and the others
// a few at a time afterwards, nearest the visible part first, so dragging
// the window's edge stays smooth however long the transcript is; a whole
// new transcript (a past call opened) is measured the same way, the rows in
// sight first. Meanwhile the first row in sight keeps its place on screen
// (the bottom, when the transcript is followed at its end).
class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TranscriptView(TranscriptModel &model, QWidget *parent = nullptr);
    ~TranscriptView() override;

    // Entries in the transcript.
    int count() const { return int(m_heights.size()); }
    // The view of `row` while it exists (on screen or near it); null otherwise.
    MessageView *messageView(int row) const;
    // Whether rows are still to be measured at the current width (a few at
    // a time after a width change or a whole new transcript).
    bool hasStaleRows() const { return m_stale.contains(true); }
    // Outlines the bubble of `row` and scrolls it into sight; -1 for none.
    void setHighlightedRow(int row);
    int highlightedRow() const { return m_highlighted; }
    // Bubbles that a keyboard can activate as a click would (a transcript
    // with a recording): each takes the focus on Tab.
    void setBubblesActivatable(bool activatable);

Q_SIGNALS:
    // A click on the bubble of `row` (not on its copy button), or Return
    // or Space on it when bubbles are activatable.
    void rowActivated(int row);

protected:
    bool viewportEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void updateRows(int first, int last);
    void rebuild();
    // Renders the row's entry in its view when it has one, and answers its
    // height at the current width.
    int measure(int row);
    // The latency measured before the reply at `row`, if it is one.
    std::optional<double> latencyOf(int row) const;
    // Moves the views made for rows from `first` on by `by` rows.
    void shiftViews(int first, int by);
    // The rows' tops from `first` on, then the content's size and the
    // scroll range.
    void placeRowsFrom(int first);
    void updateScrollRange();
    // Makes the views the visible part needs, lets go of the others and puts
    // each at its row's place.
    void showVisibleRows();
    void orderTabStops();
    void revealFocusedRow(QWidget *focused);
    // The row whose view holds `widget`; -1 for none.
    int rowHolding(const QWidget *widget) const;
    // Scrolls the least that brings `row` into sight.
    void revealRow(int row);
    // The first row in sight and how far its top is from the viewport's,
    // or the end when the transcript is scrolled to it.
    struct Anchor {
        int row = -1;
        int offset = 0;
    };
    Anchor anchor() const;
    void scrollTo(const Anchor &anchor);
    // The row whose span holds content height `y`: the first row above the
    // content, the last below it.
    int rowAt(int y) const;
    // Measures the stale rows from `first` to `last`, then places the rows
    // anew and keeps the anchor; answers whether there were any.
    bool measureStaleRowsIn(int first, int last);
    // Measures the row at the current width.
    void measureAnew(int row);
    // Starts measuring the stale rows a few at a time, when the view is on
    // screen (hidden, it may not have its width yet).
    void measureStaleRowsSoon();
    // What a row not measured yet is taken to be: one line with its role.
    int estimatedRowHeight();
    // Measures again, at the current width, the stale rows nearest the
    // anchor, a batch at a time, and comes back while any are left.
    void measureStaleRows();
    void scrollToBottomIfLastEntryChanged();
    int rowWidth() const;

    TranscriptModel &m_model;
    QWidget *m_content;
    std::unique_ptr<MessageView> m_measurer;
    QList<int> m_heights;
    // Rows not measured at the current width: measured at an earlier one,
    // or not yet at all.
    QList<bool> m_stale;
    QTimer m_staleMeasuring;
    QList<int> m_tops;
    int m_contentHeight = 0;
    std::map<int, MessageView *> m_views;
    int m_highlighted = -1;
    bool m_bubblesActivatable = false;
    std::optional<Kelvra::TranscriptEntry> m_lastEntry;
    int m_layoutWidth = -1;
};

} // namespace Quillet
