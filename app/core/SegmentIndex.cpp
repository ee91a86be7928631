/*
 * Turns raw numbers back into segments and lists the segments; a new enumerator has to be added to
 * both functions by hand.
 */
#include "SegmentIndex.h"

namespace Quillet {

std::optional<SegmentIndex> segmentIndexFromRaw(int raw)
{
    switch (raw) {
    case int(SegmentIndex::agent):
    case int(SegmentIndex::llm):
    case int(SegmentIndex::call): return SegmentIndex(raw);
    default: return std::nullopt;
    }
}

QList<SegmentIndex> allSegmentIndexes()
{
    return {SegmentIndex::agent, SegmentIndex::llm, SegmentIndex::call};
}

} // namespace Quillet
