#pragma once

#include <QList>
#include <QObject>

#include <optional>

namespace Quillet {
Q_NAMESPACE

// Which list the sidebar shows. The raw values are the platform-independent
// identity of a segment.
enum class SegmentIndex { agent = 0, llm = 1, call = 2 };
Q_ENUM_NS(SegmentIndex)

// The segment of a raw value; none for anything but 0, 1 and 2.
std::optional<SegmentIndex> segmentIndexFromRaw(int raw);
QList<SegmentIndex> allSegmentIndexes();

} // namespace Quillet
