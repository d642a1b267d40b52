// Parallel helper: every index runs once, nesting works, exceptions come back
// to the caller, and loops really fan out over more than one thread.
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Orvalo::Platform;

TEST(Parallel, EveryIndexOnceAndNested)
{
    std::vector<std::atomic<int>> hits(1000);
    ParallelFor(
        10, [&](size_t outer) { ParallelFor(100, [&](size_t inner) { hits[outer * 100 + inner].fetch_add(1); }); });
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);
}

TEST(Parallel, FirstExceptionInIndexOrderReachesCaller)
{
    try {
        ParallelFor(64, [](size_t i) {
            if (i == 7 || i == 40)
                throw std::runtime_error("index " + std::to_string(i));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "index 7");
    }
}

TEST(Parallel, UsesMoreThanOneThread)
{
    // The loops' own bound: the thread pool follows the process's CPU affinity, which may
    // allow one core on a machine of many.
    if (MaxParallelism() < 2)
        GTEST_SKIP() << "loops run on one thread here";
    std::mutex mutex;
    std::set<std::thread::id> ids;
    ParallelFor(256, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_GT(ids.size(), 1u);
}

TEST(Parallel, LimitOfOneThreadRunsOnCaller)
{
    ScopedParallelismLimit limit(1);
    EXPECT_EQ(MaxParallelism(), 1u);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    ParallelFor(64, [&](size_t) {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ids.size(), 1u);
}

TEST(Parallel, SortMatchesSerialSort)
{
    std::vector<uint32_t> values(200000);
    uint32_t x = 12345;
    for (auto& v : values) {
        x = x * 1664525u + 1013904223u;
        v = x >> 8;
    }
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    ParallelSort(values.begin(), values.end(), std::less<uint32_t>());
    EXPECT_EQ(values, expected);
}

TEST(Parallel, LimitOfZeroMeansAllThreads)
{
    size_t all = MaxParallelism();
    ScopedParallelismLimit limit(0);
    EXPECT_EQ(MaxParallelism(), all);
}
