#pragma once

#include <QHash>
#include <QObject>
#include <QRect>

#include "SegmentIndex.h"

namespace Quillet {

class Store;

// Where the user was, kept from one run to the next in QSettings
// ("Session/…"): the segment and, per segment, the id of the selected
// record. The segment comes back at construction; a selection once its
// list first arrives holding the record, unless the user has chosen
// something meanwhile. Every change is written at once, so a run that ends
// abruptly still leaves the last place.
class SessionMemory : public QObject {
    Q_OBJECT
public:
    explicit SessionMemory(Store &store, QObject *parent = nullptr);

private:
    void restoreSelection(SegmentIndex segment);
    void remember(SegmentIndex segment);

    Store &m_store;
    // Selections still to bring back, by segment.
    QHash<SegmentIndex, QString> m_toRestore;
};

// How far the user dragged a divider of a window (`name`, "Call Screen/
// tools"), kept in QSettings under "Layout/…" from one call or run to the
// next; 0 until they have.
int rememberedExtent(const QString &name);
void rememberExtent(const QString &name, int extent);

// `frame` (a window's frame) moved and, when it must, shrunk to lie within
// `area` (a screen's available area), whatever the scale factor made of
// either; a frame already inside stays as it is.
QRect fittedToArea(const QRect &frame, const QRect &area);

} // namespace Quillet
