#pragma once

namespace Kelvra {

// Sets glibc's allocator up for a program that runs long, reads large replies
// and makes call after call: memory freed after a large read goes back to the
// system, and a call's many media threads share a few heaps. Process-wide, so
// only a program's main() calls it, first thing, before any thread starts.
void keepFreedMemoryReturned();

} // namespace Kelvra
