// Little-endian loads and stores at byte pointers: file fields are often unaligned,
// so values go through bytes, never through pointer casts of structs.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Orvalo::QRV::Encoding {

inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadU32LE(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t LoadU64LE(const uint8_t* p) { return uint64_t(LoadU32LE(p)) | (uint64_t(LoadU32LE(p + 4)) << 32); }

inline float LoadF32LE(const uint8_t* p) { return std::bit_cast<float>(LoadU32LE(p)); }

inline void StoreU16LE(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreU32LE(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreU64LE(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreF32LE(uint8_t* p, float v) { StoreU32LE(p, std::bit_cast<uint32_t>(v)); }

} // namespace Orvalo::QRV::Encoding
