// Basic vocabulary of the archive reader: plain data types, dimensions, digests and the exception type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Alembic::Util {

using index_t = int64_t;
using chrono_t = double;
using Digest = std::array<uint8_t, 16>;

// Codes as stored in bits 4-7 of a property header; fixed by the file format.
enum PlainOldDataType {
    kBooleanPOD = 0,
    kUint8POD = 1,
    kInt8POD = 2,
    kUint16POD = 3,
    kInt16POD = 4,
    kUint32POD = 5,
    kInt32POD = 6,
    kUint64POD = 7,
    kInt64POD = 8,
    kFloat16POD = 9,
    kFloat32POD = 10,
    kFloat64POD = 11,
    kStringPOD = 12,
    kWstringPOD = 13,
    kNumPlainOldDataTypes = 14,
    kUnknownPOD = 127
};

// Vectors with this allocator default-initialise the elements a size asks
// for instead of value-initialising them: a buffer sized for a read that
// overwrites all of it is not zeroed first.
template <class T> class DefaultInitAllocator : public std::allocator<T> {
public:
    template <class U> struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept { }

    template <class U> void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// Bytes and 64-bit words (group entries, dimensions) read from an archive.
using ByteVector = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;
using Uint64Vector = std::vector<uint64_t, DefaultInitAllocator<uint64_t>>;

// The printed name of a POD ("float32_t", "string", ...); "unknown" outside the table.
const char* PODName(PlainOldDataType pod);

// Bytes of one stored value; 0 for strings (variable size) and unknown codes.
size_t PODNumBytes(PlainOldDataType pod);

// Every failure of the reader: file errors, malformed structure, misuse of the reading calls.
class Exception : public std::exception {
public:
    explicit Exception(std::string message)
        : m_message(std::move(message))
    {
    }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Shape of an array sample: one size per dimension (all stored files use rank 1).
class Dimensions {
public:
    Dimensions() = default;
    explicit Dimensions(uint64_t count)
        : m_sizes { count }
    {
    }

    size_t rank() const { return m_sizes.size(); }
    void setRank(size_t rank) { m_sizes.assign(rank, 0); }
    uint64_t& operator[](size_t i) { return m_sizes[i]; }
    uint64_t operator[](size_t i) const { return m_sizes[i]; }
    // Product of the sizes (0 for rank 0). Readers check that it fits before building a sample.
    uint64_t numPoints() const;

    bool operator==(const Dimensions& other) const { return m_sizes == other.m_sizes; }

private:
    std::vector<uint64_t> m_sizes;
};

} // namespace Alembic::Util
