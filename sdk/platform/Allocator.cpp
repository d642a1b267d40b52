// Every replaceable form of the global operator new and delete, routed to
// jemalloc. Linked into the shared libraries only, where the version script
// keeps these definitions internal: the library allocates with its own
// jemalloc whatever operator new the host has, and never touches the host's.
#include <jemalloc/jemalloc.h>

#include <cstddef>
#include <new>

namespace Orvalo::Platform {
namespace {

    // Zero-byte requests still get a distinct pointer; jemalloc's *allocx calls
    // do not take a size of zero, so both sides round it up alike.
    size_t RequestSize(size_t size) { return size == 0 ? 1 : size; }

    int AlignFlags(std::align_val_t alignment) { return MALLOCX_ALIGN(static_cast<size_t>(alignment)); }

    void* Allocate(size_t size, int flags) { return je_mallocx(RequestSize(size), flags); }

    void* AllocateOrThrow(size_t size, int flags)
    {
        void* pointer = Allocate(size, flags);
        if (pointer == nullptr)
            throw std::bad_alloc();
        return pointer;
    }

    void Release(void* pointer, int flags) noexcept
    {
        if (pointer != nullptr)
            je_dallocx(pointer, flags);
    }

    void ReleaseSized(void* pointer, size_t size, int flags) noexcept
    {
        if (pointer != nullptr)
            je_sdallocx(pointer, RequestSize(size), flags);
    }

} // namespace
} // namespace Orvalo::Platform

using namespace Orvalo::Platform;

void* operator new(size_t size) { return AllocateOrThrow(size, 0); }

void* operator new[](size_t size) { return AllocateOrThrow(size, 0); }

void* operator new(size_t size, std::align_val_t alignment) { return AllocateOrThrow(size, AlignFlags(alignment)); }

void* operator new[](size_t size, std::align_val_t alignment) { return AllocateOrThrow(size, AlignFlags(alignment)); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, AlignFlags(alignment));
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, AlignFlags(alignment));
}

void operator delete(void* pointer) noexcept { Release(pointer, 0); }

void operator delete[](void* pointer) noexcept { Release(pointer, 0); }

void operator delete(void* pointer, std::align_val_t alignment) noexcept { Release(pointer, AlignFlags(alignment)); }

void operator delete[](void* pointer, std::align_val_t alignment) noexcept { Release(pointer, AlignFlags(alignment)); }

void operator delete(void* pointer, size_t size) noexcept { ReleaseSized(pointer, size, 0); }

void operator delete[](void* pointer, size_t size) noexcept { ReleaseSized(pointer, size, 0); }

void operator delete(void* pointer, size_t size, std::align_val_t alignment) noexcept
{
    ReleaseSized(pointer, size, AlignFlags(alignment));
}

void operator delete[](void* pointer, size_t size, std::align_val_t alignment) noexcept
{
    ReleaseSized(pointer, size, AlignFlags(alignment));
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer, 0); }

void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer, 0); }

void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    Release(pointer, AlignFlags(alignment));
}

void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    Release(pointer, AlignFlags(alignment));
}
