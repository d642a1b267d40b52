// Replaces the global operator new and delete of the benchmark executable.
// They must stay visible to the shared libraries (the build hides symbols by
// default), so each carries default visibility.
#include "HeapPeak.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace Orvalo::Bench {
namespace {

    // Constant-initialised, so the counters are valid even for allocations made by static
    // constructors that run before main. The replaced operators update live and peak from any
    // thread; base changes only in ResetHeapPeak.
    std::atomic<size_t> live { 0 };
    std::atomic<size_t> peak { 0 };
    std::atomic<size_t> base { 0 };

    // Adds the block's usable size, which can exceed the requested size, then raises peak to the
    // new total if it is higher. A failed exchange reloads seen, so the loop ends once this thread
    // has stored its total or another has stored one at least as high.
    void Count(void* block)
    {
        const size_t size = malloc_usable_size(block);
        const size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
        size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) { }
    }

    void* Allocate(size_t size)
    {
        // A request for zero bytes must still yield a distinct non-null pointer, and malloc(0) may
        // return null.
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr)
            throw std::bad_alloc();
        Count(block);
        return block;
    }

    void* AllocateAligned(size_t size, std::align_val_t alignment)
    {
        const size_t align = static_cast<size_t>(alignment);
        // The size is rounded up to a multiple of the alignment: 100 bytes at alignment 64 become
        // 128. Zero bytes would round to 0, so one whole alignment unit is added instead.
        void* block = std::aligned_alloc(align, (size + align - 1) / align * align + (size == 0 ? align : 0));
        if (block == nullptr)
            throw std::bad_alloc();
        Count(block);
        return block;
    }

    void Release(void* block)
    {
        if (block == nullptr)
            return;
        // The usable size has to be read before the block is freed. It is the same measure that
        // Count added, so live returns to its earlier value without a stored size per block.
        live.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
        std::free(block);
    }

} // namespace

size_t LiveHeapBytes() { return live.load(); }

void ResetHeapPeak()
{
    // The peak is copied from the stored baseline, not from a second read of live, so
    // PeakSinceReset starts at 0.
    base = live.load();
    peak = base.load();
}

size_t PeakSinceReset() { return peak.load() - base.load(); }

} // namespace Orvalo::Bench

#define ORVALO_BENCH_VISIBLE __attribute__((visibility("default")))

ORVALO_BENCH_VISIBLE void* operator new(size_t size) { return Orvalo::Bench::Allocate(size); }
ORVALO_BENCH_VISIBLE void* operator new[](size_t size) { return Orvalo::Bench::Allocate(size); }
ORVALO_BENCH_VISIBLE void* operator new(size_t size, std::align_val_t alignment)
{
    return Orvalo::Bench::AllocateAligned(size, alignment);
}
ORVALO_BENCH_VISIBLE void* operator new[](size_t size, std::align_val_t alignment)
{
    return Orvalo::Bench::AllocateAligned(size, alignment);
}
ORVALO_BENCH_VISIBLE void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the process, so bad_alloc becomes the
    // null result that nothrow callers test for.
    try {
        return Orvalo::Bench::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
ORVALO_BENCH_VISIBLE void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Orvalo::Bench::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
ORVALO_BENCH_VISIBLE void operator delete(void* block) noexcept { Orvalo::Bench::Release(block); }
ORVALO_BENCH_VISIBLE void operator delete[](void* block) noexcept { Orvalo::Bench::Release(block); }
// The size and alignment arguments of the delete forms are not needed: free accepts blocks from
// both malloc and aligned_alloc, and Release asks the allocator for the size.
ORVALO_BENCH_VISIBLE void operator delete(void* block, size_t) noexcept { Orvalo::Bench::Release(block); }
ORVALO_BENCH_VISIBLE void operator delete[](void* block, size_t) noexcept { Orvalo::Bench::Release(block); }
ORVALO_BENCH_VISIBLE void operator delete(void* block, std::align_val_t) noexcept { Orvalo::Bench::Release(block); }
ORVALO_BENCH_VISIBLE void operator delete[](void* block, std::align_val_t) noexcept { Orvalo::Bench::Release(block); }
ORVALO_BENCH_VISIBLE void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    Orvalo::Bench::Release(block);
}
ORVALO_BENCH_VISIBLE void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    Orvalo::Bench::Release(block);
}
ORVALO_BENCH_VISIBLE void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Orvalo::Bench::Release(block);
}
ORVALO_BENCH_VISIBLE void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Orvalo::Bench::Release(block);
}
