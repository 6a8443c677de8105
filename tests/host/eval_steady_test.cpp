// A steady frame allocates nothing: a rig of 60 joints, one operator on each
// joint's global state reading and writing it, every global read at each new
// frame. Every allocation made through operator new in this program is
// counted while a frame is evaluated.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <vector>

#include "test_support/lift_rig.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace KVO;

namespace {

TEST(SteadyFrame, EvaluatingANewFrameAllocatesNothing) {
    std::vector<KinematicState> globals = lift_rig::Build(60, true);
    auto frame = [&](double f) {
        Host::SetFrame(f);
        double sum = 0;
        for (auto& g : globals)
            sum += g.GetTransform().GetTranslation().GetY();
        return sum;
    };
    frame(1);
    frame(2);
    g_allocations = 0;
    g_counting = true;
    double sum = 0;
    for (int f = 3; f < 50; ++f)
        sum += frame(f);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(sum, 0);
}

}  // namespace
