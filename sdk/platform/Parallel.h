// Parallel for-each and parallel sort: the one place that knows the backend.
//
// Normal builds run on oneTBB's shared pool (the pool behind std::execution::par).
// ThreadSanitizer builds (ORVALO_QRV_PLAIN_THREADS) split the work over plain
// std::threads instead, because TBB is not instrumented and would either flood
// TSan with false reports or, made serial, let it check nothing.
//
// Bodies may call these helpers again (nested loops work on both backends).
// A body that throws does not terminate the process: the first exception in
// index order is rethrown on the calling thread after every iteration ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#if defined(ORVALO_QRV_PLAIN_THREADS)
#include <thread>
#include <vector>
#else
#include <execution>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#endif

namespace Orvalo::Platform {

// Upper bound on the threads a parallel loop started from this process uses;
// 0 means "all hardware threads". Tests use it to compare 1 thread with many.
size_t MaxParallelism();

// Limits parallel loops to `threads` threads while it lives (process-wide);
// 0 lifts the limit.
class ScopedParallelismLimit {
public:
    explicit ScopedParallelismLimit(size_t threads);
    ~ScopedParallelismLimit();
    ScopedParallelismLimit(const ScopedParallelismLimit&) = delete;
    ScopedParallelismLimit& operator=(const ScopedParallelismLimit&) = delete;

private:
    void* state;
};

namespace Detail {

    // Keeps the exception of the lowest failing index, so what the caller sees
    // does not depend on scheduling.
    class FirstException {
    public:
        void Record(size_t index, std::exception_ptr error)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failed || index < failedIndex) {
                failed = true;
                failedIndex = index;
                exception = std::move(error);
            }
        }
        void RethrowIfAny()
        {
            if (failed)
                std::rethrow_exception(exception);
        }

    private:
        std::mutex mutex;
        bool failed = false;
        size_t failedIndex = 0;
        std::exception_ptr exception;
    };

#if defined(ORVALO_QRV_PLAIN_THREADS)
    size_t PlainThreadCount();
#endif

} // namespace Detail

// Calls body(i) for every i in [0, count), in parallel, each index once.
template <class Body> void ParallelFor(size_t count, Body&& body)
{
    if (count == 0)
        return;
    Detail::FirstException failure;
    auto run = [&](size_t i) {
        try {
            body(i);
        } catch (...) {
            failure.Record(i, std::current_exception());
        }
    };
#if defined(ORVALO_QRV_PLAIN_THREADS)
    size_t threads = std::min(count, Detail::PlainThreadCount());
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            run(i);
    } else {
        std::atomic<size_t> next { 0 };
        auto worker = [&] {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                run(i);
        };
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(worker);
        worker();
        for (std::thread& thread : pool)
            thread.join();
    }
#else
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i)
            run(i);
    });
#endif
    failure.RethrowIfAny();
}

// Sorts [first, last) by `less`. The order of equal elements is unspecified,
// so callers whose order reaches an output pass a complete tie-break.
template <class RandomIt, class Less> void ParallelSort(RandomIt first, RandomIt last, Less less)
{
#if defined(ORVALO_QRV_PLAIN_THREADS)
    std::sort(first, last, less);
#else
    std::sort(std::execution::par, first, last, less);
#endif
}

} // namespace Orvalo::Platform
