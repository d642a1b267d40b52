// The global operator new and delete of a test program that watches or fails its allocations.
// Every unaligned form, the non-throwing ones too (the standard library's temporary buffers
// use those), allocates through the program's AllocateForTest and frees with std::free, so
// that no pair mixes allocators; the aligned forms keep the standard library's (or the
// sanitizer's) definitions, which pair with each other. One file of the program includes this
// and defines AllocateForTest: a pointer from std::malloc, or std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* AllocateForTest(std::size_t size);

// What AllocateForTest gives once it lets an allocation through.
inline void* MallocOrThrow(std::size_t size)
{
    if (void* pointer = std::malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair a new it sees with this free.
[[gnu::noinline]] inline void FreeForTest(void* pointer) noexcept { std::free(pointer); }

void* operator new(std::size_t size) { return AllocateForTest(size); }
void* operator new[](std::size_t size) { return AllocateForTest(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return AllocateForTest(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return AllocateForTest(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept { FreeForTest(pointer); }
void operator delete[](void* pointer) noexcept { FreeForTest(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { FreeForTest(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { FreeForTest(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { FreeForTest(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { FreeForTest(pointer); }
