#pragma once
// Allocation failures on demand for the programs that link tests/support/failing_allocator.cpp, which
// replaces operator new and delete: the product code carries no hook for it. Also counts the threads
// other than the test's that are alive, and the blocks operator new handed out and not yet got back.

#include <atomic>

namespace faults {

// Allocations still to pass before one fails, on the test's thread and on any other (0: none fails).
extern std::atomic<long> g_loadingCountdown;
extern std::atomic<long> g_otherCountdown;
// Threads other than the test's that have allocated and not yet ended.
extern std::atomic<int> g_othersAlive;
// Blocks from operator new not yet deleted.
extern std::atomic<long> g_liveBlocks;

// Arms one failure: the `loading`-th allocation on the test's thread, or the `other`-th on any other
// (0 for neither), until disarmed.
struct Armed {
    Armed(long loading, long other);
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    bool Fired() const;
};

}  // namespace faults
