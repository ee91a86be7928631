#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QRect>

#include "SegmentIndex.h"
#include "Workspace.h"

namespace Quillet {

class Store;

// Where the main window was and how its sidebar was split, as Qt saves them.
struct WindowPlace {
    QByteArray geometry;
    QByteArray split;
};

// Where the user was in a workspace, kept from one run to the next in
// QSettings ("Session/…" under the workspace's key): the segment, per
// segment the id of the selected record, and the main window's place. The
// segment comes back at construction; a selection once its list first
// arrives holding the record, unless the user has chosen something
// meanwhile. Every change of segment or selection is written at once, so a
// run that ends abruptly still leaves the last place.
class SessionMemory : public QObject {
    Q_OBJECT
public:
    SessionMemory(Store &store, Workspace workspace, QObject *parent = nullptr);

    const Workspace &workspace() const { return m_workspace; }
    // Empty when the workspace's window has never closed.
    WindowPlace windowPlace() const;
    void rememberWindowPlace(const WindowPlace &place);

private:
    void restoreSelection(SegmentIndex segment);
    void remember(SegmentIndex segment);

    Store &m_store;
    Workspace m_workspace;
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
