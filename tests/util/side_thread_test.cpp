#include "util/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

TEST(SideThread, RunsItsBodyOnceAndJoins) {
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    {
        SideThread thread;
        ASSERT_TRUE(thread.Start([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        }));
        EXPECT_TRUE(thread.Joinable());
        // A second start while one runs is refused.
        EXPECT_FALSE(thread.Start([&] { ++runs; }));
        thread.Join();
        EXPECT_FALSE(thread.Joinable());
        EXPECT_EQ(runs, 1);
        EXPECT_NE(ranOn, std::this_thread::get_id());
        // Once joined it can start again; the destructor joins.
        ASSERT_TRUE(thread.Start([&] { ++runs; }));
    }
    EXPECT_EQ(runs, 2);
}

#if defined(__linux__)
// Whether the calling thread may run on the same processors as `expected`.
bool SameSet(const cpu_set_t& expected) {
    cpu_set_t now;
    CPU_ZERO(&now);
    return sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &expected);
}

TEST(SideThread, TakesBackTheProcessorsOfItsStarterAndRunsOnOneProcessorToo) {
    cpu_set_t whole;
    CPU_ZERO(&whole);
    ASSERT_EQ(sched_getaffinity(0, sizeof whole, &whole), 0);
    // Started on a machine of several processors, the thread is bound to the others only until it runs.
    std::atomic<bool> wholeSet{false};
    {
        SideThread thread;
        ASSERT_TRUE(thread.Start([&] { wholeSet = SameSet(whole); }));
    }
    EXPECT_TRUE(wholeSet);

    // A starter held to one processor has no other to offer: the thread is a plain one there.
    const int here = sched_getcpu();
    ASSERT_GE(here, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::atomic<bool> ran{false};
    std::atomic<bool> held{false};
    {
        SideThread thread;
        EXPECT_TRUE(thread.Start([&] {
            ran = true;
            held = SameSet(one);
        }));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof whole, &whole), 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(held);
}
#endif

}  // namespace
