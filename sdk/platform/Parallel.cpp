// Process-wide parallelism limit behind ScopedParallelismLimit.
#include "Parallel.h"

#include <memory>

#if !defined(ORVALO_QRV_PLAIN_THREADS)
#include <tbb/global_control.h>
#include <tbb/info.h>
#else
#include <thread>
#endif

namespace Orvalo::Platform {

namespace {
    std::atomic<size_t> gLimit { 0 };
}

size_t MaxParallelism()
{
    size_t limit = gLimit.load();
#if defined(ORVALO_QRV_PLAIN_THREADS)
    size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
#else
    size_t hardware = std::max<size_t>(1, size_t(tbb::info::default_concurrency()));
#endif
    return limit == 0 ? hardware : std::min(limit, hardware);
}

ScopedParallelismLimit::ScopedParallelismLimit(size_t threads)
    : state(nullptr)
{
    gLimit.store(threads);
#if !defined(ORVALO_QRV_PLAIN_THREADS)
    // 0 means "all hardware threads", as in MaxParallelism: no TBB limit then.
    if (threads != 0)
        state = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
#endif
}

ScopedParallelismLimit::~ScopedParallelismLimit()
{
#if !defined(ORVALO_QRV_PLAIN_THREADS)
    delete static_cast<tbb::global_control*>(state);
#endif
    gLimit.store(0);
}

#if defined(ORVALO_QRV_PLAIN_THREADS)
size_t Detail::PlainThreadCount() { return MaxParallelism(); }
#endif

} // namespace Orvalo::Platform
