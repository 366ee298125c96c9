// Replaces operator new and delete for the programs that link it (see failing_allocator.h).

#include "tests/support/failing_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace faults {

std::atomic<long> g_loadingCountdown{0};
std::atomic<long> g_otherCountdown{0};
std::atomic<int> g_othersAlive{0};
std::atomic<long> g_liveBlocks{0};

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_failed{0};

thread_local bool t_testThread = false;
thread_local bool t_counted = false;
thread_local bool t_inHook = false;

// Lives from a thread's first allocation to its end; its destructor runs before the thread can be
// joined.
struct ThreadMark {
    ThreadMark() { g_othersAlive.fetch_add(1); }
    ~ThreadMark() { g_othersAlive.fetch_sub(1); }
};

void NoteThread() {
    // The first allocation of the process is made on its main thread, before any other is started.
    static std::atomic<bool> s_first{true};
    if (s_first.exchange(false)) t_testThread = true;
    if (t_testThread || t_counted || t_inHook) return;
    t_inHook = true;
    static thread_local ThreadMark mark;  // its registration may allocate: t_inHook keeps that out
    t_counted = true;
    t_inHook = false;
}

bool ShouldFail() {
    if (!g_armed.load(std::memory_order_relaxed) || t_inHook) return false;
    std::atomic<long>& countdown = t_testThread ? g_loadingCountdown : g_otherCountdown;
    long left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return false;
    g_failed.fetch_add(1);
    return true;
}

void* Allocate(size_t size) {
    NoteThread();
    if (ShouldFail()) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    throw std::bad_alloc();
}

void Free(void* block) {
    if (block == nullptr) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

Armed::Armed(long loading, long other) {
    g_failed = 0;
    g_loadingCountdown = loading;
    g_otherCountdown = other;
    g_armed = true;
}
Armed::~Armed() { g_armed = false; }
bool Armed::Fired() const { return g_failed.load() != 0; }

}  // namespace faults

void* operator new(size_t size) { return faults::Allocate(size); }
void* operator new[](size_t size) { return faults::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return faults::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return faults::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { faults::Free(block); }
void operator delete[](void* block) noexcept { faults::Free(block); }
void operator delete(void* block, size_t) noexcept { faults::Free(block); }
void operator delete[](void* block, size_t) noexcept { faults::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { faults::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { faults::Free(block); }
