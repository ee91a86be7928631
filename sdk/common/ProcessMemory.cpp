#include "ProcessMemory.h"

#include <malloc.h>

namespace Kelvra {

void keepFreedMemoryReturned()
{
    // glibc raises its mmap threshold to the size of the largest block freed:
    // a freed megabyte-size reply body makes the next ones come from the heap,
    // which then keeps up to twice that size resident after they are freed
    // too. Fixed thresholds keep such blocks mapped on their own and return a
    // freed heap top.
    constexpr int threshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
    // glibc gives threads heaps (arenas) of their own, up to eight per core,
    // and keeps each arena's freed pages for the next thread that takes it.
    // Every call starts GStreamer's threads afresh, so a window that made
    // call after call held more arenas, each a little fuller, while the
    // memory in use stayed level. The limit is read once, when the ninth
    // arena is made: it has to be set before the threads start.
    mallopt(M_ARENA_MAX, 1);
}

} // namespace Kelvra
