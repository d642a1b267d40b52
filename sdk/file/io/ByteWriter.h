// Appends little-endian values to a byte vector, field by field.
#pragma once

#include "file/io/LittleEndian.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Grows the vector at its end for each value and stores the bytes low first, so the order of calls
// is the order of fields in the output. Signed and float values go through their unsigned bit
// pattern.
inline void AppendU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v)
{
    // Keeps an offset, not a pointer, because `resize` may reallocate; `data()` is therefore asked
    // for again afterwards. The wider appends follow the same pattern.
    const size_t at = out.size();
    out.resize(at + 2);
    StoreU16LE(out.data() + at, v);
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    StoreU32LE(out.data() + at, v);
}

inline void AppendI32(std::vector<uint8_t>& out, int32_t v) { AppendU32(out, static_cast<uint32_t>(v)); }

inline void AppendU64(std::vector<uint8_t>& out, uint64_t v)
{
    const size_t at = out.size();
    out.resize(at + 8);
    StoreU64LE(out.data() + at, v);
}

// The float's 32 bits as they are (not-a-number payloads included).
inline void AppendF32(std::vector<uint8_t>& out, float v) { AppendU32(out, std::bit_cast<uint32_t>(v)); }

inline void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void AppendZeros(std::vector<uint8_t>& out, size_t count) { out.resize(out.size() + count, 0); }

} // namespace Orvalo::QRV::Encoding
