// Reading the arrays of the host's input records (meshes, frames, geometries, sockets,
// metadata): each is a pair of begin and end pointers that the host filled.
//
// An array's element count is (end - begin) / element size when both pointers are non-null
// and the end lies above the begin, and 0 otherwise. An array is given (present) when its
// begin pointer is non-null, even with no element; rules that need an element say so.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Compression {

// Compared as addresses: the two pointers come from the host and need not belong to one
// array, so pointer subtraction could be undefined.
template <typename T> uint64_t HostSpanCount(const T* begin, const T* end)
{
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const auto last = reinterpret_cast<uintptr_t>(end);
    if (begin == nullptr || end == nullptr || last <= first)
        return 0;
    return (last - first) / sizeof(T);
}

// The elements of a host array; empty when it has none.
template <typename T> std::span<const T> HostSpan(const T* begin, const T* end)
{
    const uint64_t count = HostSpanCount(begin, end);
    if (count == 0)
        return {};
    return { begin, static_cast<size_t>(count) };
}

// The compressor's own copy of a host array; empty when it has none.
template <typename T> std::vector<T> CopyHostArray(const T* begin, const T* end)
{
    const std::span<const T> values = HostSpan(begin, end);
    return std::vector<T>(values.begin(), values.end());
}

} // namespace Orvalo::QRV::Compression
