/*
 * Carries the user's place in a workspace from one run to the next through QSettings. At
 * construction the saved segment goes straight to the Store and the saved record ids wait in
 * m_toRestore. When a list reports its items replaced, the waiting id is taken out and selected if
 * the list holds it. Selection changes flow the other way, through remember, which writes the new
 * id and drops a waiting one. The free functions at the end keep divider positions and fit a
 * window frame to a screen.
 */
#include "SessionMemory.h"

#include "Store.h"

#include <QSettings>

#include <algorithm>

namespace Quillet {

namespace {

const QString segmentKey = QStringLiteral("Session/segment");
const QString geometryKey = QStringLiteral("Main Window/geometry");
const QString splitKey = QStringLiteral("Main Window/split");

QString selectionKey(SegmentIndex segment)
{
    return QStringLiteral("Session/selection%1").arg(int(segment));
}

} // namespace

SessionMemory::SessionMemory(Store &store, Workspace workspace, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_workspace(std::move(workspace))
{
    const QSettings settings;
    for (const SegmentIndex segment : allSegmentIndexes()) {
        const QString id = settings.value(m_workspace.settingsKey(selectionKey(segment))).toString();
        if (!id.isEmpty())
            m_toRestore.insert(segment, id);
    }
    // A missing value reads as -1, which is no segment, so the Store keeps its own. This runs
    // before the connections below, so restoring the segment does not write it back.
    if (const auto segment = segmentIndexFromRaw(settings.value(m_workspace.settingsKey(segmentKey), -1).toInt()))
        store.setSelectedIndex(*segment);

    connect(&store, &Store::selectedIndexChanged, this,
            [this] { QSettings().setValue(m_workspace.settingsKey(segmentKey), int(m_store.selectedIndex())); });
    connect(&store, &Store::agentSelectionChanged, this, [this] { remember(SegmentIndex::agent); });
    connect(&store, &Store::llmSelectionChanged, this, [this] { remember(SegmentIndex::llm); });
    connect(&store, &Store::callSelectionChanged, this, [this] { remember(SegmentIndex::call); });
    connect(store.agents(), &RecordListModelBase::itemsReplaced, this,
            [this] { restoreSelection(SegmentIndex::agent); });
    connect(store.llms(), &RecordListModelBase::itemsReplaced, this, [this] { restoreSelection(SegmentIndex::llm); });
    connect(store.calls(), &RecordListModelBase::itemsReplaced, this, [this] { restoreSelection(SegmentIndex::call); });
}

WindowPlace SessionMemory::windowPlace() const
{
    const QSettings settings;
    return {settings.value(m_workspace.settingsKey(geometryKey)).toByteArray(),
            settings.value(m_workspace.settingsKey(splitKey)).toByteArray()};
}

void SessionMemory::rememberWindowPlace(const WindowPlace &place)
{
    QSettings settings;
    settings.setValue(m_workspace.settingsKey(geometryKey), place.geometry);
    settings.setValue(m_workspace.settingsKey(splitKey), place.split);
}

// The id is taken before the checks, so it is spent even when the list lacks the record or
// something is already selected; later lists cannot move the selection.
void SessionMemory::restoreSelection(SegmentIndex segment)
{
    // Once per segment: the first list that arrives decides.
    const QString id = m_toRestore.take(segment);
    if (id.isEmpty() || m_store.selection(segment))
        return;
    m_store.selectRecord(segment, id);
}

void SessionMemory::remember(SegmentIndex segment)
{
    const QString id = selectedId(m_store.selection(segment));
    // A selection cleared before the list came back is not the user's choice.
    if (id.isEmpty() && m_toRestore.contains(segment))
        return;
    m_toRestore.remove(segment);
    QSettings().setValue(m_workspace.settingsKey(selectionKey(segment)), id);
}

int rememberedExtent(const QString &name)
{
    return QSettings().value(QStringLiteral("Layout/") + name, 0).toInt();
}

void rememberExtent(const QString &name, int extent)
{
    QSettings().setValue(QStringLiteral("Layout/") + name, extent);
}

// The size is bounded first because std::clamp needs a lower limit no greater than the upper one.
// QRect::right() is left + width - 1, hence the + 1: in an area 1920 wide from 0, a frame 400 wide
// at 1800 moves to 1919 + 1 - 400 = 1520.
QRect fittedToArea(const QRect &frame, const QRect &area)
{
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    fitted.moveLeft(std::clamp(fitted.left(), area.left(), area.right() + 1 - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), area.top(), area.bottom() + 1 - fitted.height()));
    return fitted;
}

} // namespace Quillet
