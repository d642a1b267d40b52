// An allocator whose containers leave new elements default-initialised: decoded
// attribute arrays are written whole by the decoder, so zero-filling them first
// would only cost a pass over the memory.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Decompression {

template <typename T> class DefaultInitAllocator {
public:
    using value_type = T;

    DefaultInitAllocator() noexcept = default;
    template <typename U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept { }

    T* allocate(size_t count) { return std::allocator<T> {}.allocate(count); }
    void deallocate(T* pointer, size_t count) noexcept { std::allocator<T> {}.deallocate(pointer, count); }

    // Value-initialisation (what resize and the count constructor ask for) becomes
    // default-initialisation; every other construction is left as it is.
    template <typename U> void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Arguments> void construct(U* pointer, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(pointer)) U(std::forward<Arguments>(arguments)...);
    }

    template <typename U> bool operator==(const DefaultInitAllocator<U>&) const noexcept { return true; }
};

// The values of one decoded attribute, vertex after vertex: float32 values, or the
// bits of int32 values.
using AttributeArray = std::vector<float, DefaultInitAllocator<float>>;

} // namespace Orvalo::QRV::Decompression
