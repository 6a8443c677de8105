/*
 * Replaces the global operator new and delete, and records the largest request while a probe is
 * alive. The new forms here go through allocate, which notes the size before calling malloc, and
 * the matching deletes call free. The record is shared by the whole process, so requests from
 * every thread count and probes must not overlap: a second one resets the peak, and the first to
 * end stops recording for both.
 */
#include "mocap/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_probing{false};
std::atomic<size_t> g_largest{0};

void* allocate(size_t n) {
    if (g_probing.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once another thread has stored a size
        // at least as large.
        while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {}
    }
    // malloc(0) may return null, which would look like a failure, while operator new must return a
    // real pointer even for size zero.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

AllocationProbe::AllocationProbe() {
    // Reset before recording starts; the other way round could wipe a request already noted.
    g_largest = 0;
    g_probing = true;
}

AllocationProbe::~AllocationProbe() { g_probing = false; }

size_t AllocationProbe::largest() const { return g_largest.load(); }

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// The nothrow forms too (temporary buffers of std::stable_sort use them), so
// that every block the replaced deletes free came from the same malloc.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    // The exception must not leave a noexcept function, which would end the program, so failure
    // becomes null.
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
