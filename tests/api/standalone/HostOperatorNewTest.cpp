// A host with its own counting operator new loads the library, calls into it
// and unloads it: the library allocates with its own jemalloc, so the host's
// count must not move. (No export allocates yet; this still catches a load
// or an export that reaches the host's operator new.)
#include "OrvaloQRVSDK.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> gHostAllocations{0};

void* CountedAllocate(size_t size, size_t alignment)
{
    gHostAllocations.fetch_add(1);
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* pointer = alignment <= alignof(std::max_align_t) ? std::malloc(size == 0 ? 1 : size)
                                                           : std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "HostOperatorNewTest: %s\n", what);
    return 1;
}

} // namespace

void* operator new(size_t size)
{
    return CountedAllocate(size, alignof(std::max_align_t));
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return CountedAllocate(size, static_cast<size_t>(alignment));
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

int main()
{
    // The counter is live: an explicit call (which the compiler may not elide) counts.
    void* (*volatile hostNew)(size_t) = static_cast<void* (*)(size_t)>(&::operator new);
    size_t before = gHostAllocations.load();
    ::operator delete(hostNew(16));
    if (gHostAllocations.load() != before + 1)
        return Fail("the host's operator new is not the counting one");

    before = gHostAllocations.load();
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Fail(dlerror());
    using GetVersion = Orvalo::QRV::Version (*)();
    auto getVersion = reinterpret_cast<GetVersion>(dlsym(library, "Orvalo_QRV_GetVersion"));
    if (getVersion == nullptr)
        return Fail("Orvalo_QRV_GetVersion not exported");
    if (getVersion().major != ORVALO_QRV_VERSION_MAJOR)
        return Fail("wrong version");
    if (dlclose(library) != 0)
        return Fail("dlclose failed");
    size_t after = gHostAllocations.load();
    if (after != before) {
        std::fprintf(stderr, "HostOperatorNewTest: the library called the host's operator new %zu times\n", after - before);
        return 1;
    }
    std::printf("HostOperatorNewTest: host operator new untouched across dlopen, call and dlclose\n");
    return 0;
}
