#pragma once

#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class QTimeLine;

class QVariantAnimation;

namespace Quillet {

class CallViewModel;
class ImageLoader;
class Store;

// What the three sidebar rows share: the selection background, avatars
// through the image loader and symbols rendered once per size and colour.
// Rows are painted, not built from widgets, so a list of thousands scrolls
// smoothly; the list's accessible item names come from the models' titles.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RowDelegate(Store &store, ImageLoader &images, QObject *parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The row of the Store's list that `index` shows (the lists show the
    // Store's rows through a search filter).
    static int recordRow(const QModelIndex &index);
    // Draws the row's background and answers the colour for its text.
    QColor paintBackground(QPainter *painter, const QStyleOptionViewItem &option) const;
    // The image at the voice's avatar address, stretched to `target`, else
    // the "person.crop.circle" symbol; nothing while the image is loading.
    void paintAvatar(QPainter *painter, const QRect &target, const QString &voiceId, const QColor &colour,
                     const QWidget *widget) const;
    void paintSymbol(QPainter *painter, const QRect &target, const QString &name, const QColor &colour,
                     const QWidget *widget) const;

    Store &m_store;
    ImageLoader &m_images;

private:
    mutable QHash<QString, QPixmap> m_symbols;
};

// A row of the agent list: avatar, name and, while a call with this agent
// runs, a green pulsing phone symbol.
class AgentRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    AgentRowDelegate(Store &store, CallViewModel &calls, ImageLoader &images, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The agent whose row shows the in-call mark; empty when none does.
    QString agentInCall() const;
    // Where a row drawn in `rowRect` shows the in-call mark.
    static QRect inCallMarkRect(const QRect &rowRect);

Q_SIGNALS:
    // The row of this agent gained or lost the in-call mark.
    void inCallMarkChanged(const QString &agentId);
    // The mark on this agent's row pulsed: only the mark needs drawing again.
    void inCallMarkPulsed(const QString &agentId);

private:
    void followCall();

    CallViewModel &m_calls;
    QTimeLine *m_pulse;
    QString m_markedAgentId;
};

// A row of the LLM list: the "brain.head.profile" symbol and the title.
class LlmRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    using RowDelegate::RowDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A row of the call list: the agent's avatar, the agent's name (or the call's
// agent id) over the call type, status and duration, and the start date over
// the start time.
class CallRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    using RowDelegate::RowDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The facts of a call row's second line (type, status, duration) that fit
// in `width`, leaving out the type first; joined by " · ".
QString fittedCallFacts(QStringList facts, const QFontMetrics &metrics, int width);

} // namespace Quillet
