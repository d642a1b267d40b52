// Bit-level helpers that fix the layout of every packed structure: value
// streams fill 32-bit words from the most significant bit, bitsets from the
// least significant bit, and signed residuals are zigzag-coded.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

// The small helpers are inline: decoders call them per slot and per value.

// 0 for 0, else 32 minus the leading zero bits (1 for 1, 32 for 0x80000000).
inline uint32_t BitWidth(uint32_t value) { return uint32_t(std::bit_width(value)); }
// Largest BitWidth over the values; 0 for none.
uint32_t MaxBitWidth(const std::vector<uint32_t>& values);
// Index of the highest set bit; 0 for both 0 and 1.
inline uint32_t HighestSetBit(uint32_t value) { return value == 0 ? 0 : uint32_t(std::bit_width(value)) - 1; }

// (v >= 0 ? v : ~v) * 2 + sign, in unsigned arithmetic so INT32_MIN cannot overflow.
inline uint32_t ZigZagEncode(int32_t value)
{
    uint32_t magnitude = value >= 0 ? uint32_t(value) : ~uint32_t(value);
    return (magnitude << 1) | (value < 0 ? 1u : 0u);
}

inline int32_t ZigZagDecode(uint32_t code) { return int32_t((code >> 1) ^ (0u - (code & 1u))); }

// 1 / (2^bits - 1) in single precision, 0 when 2^bits - 1 is not above 0.
float QuantizationStep(float bits);

// Packs each value in `width` bits, most significant bit first. Values must be
// below 2^width; width 0 gives no words. Width 32 is allowed.
std::vector<uint32_t> PackBits(const std::vector<uint32_t>& values, int32_t width);
// Reads `count` values of `width` bits; the words must cover count * width bits.
std::vector<uint32_t> UnpackBits(const std::vector<uint32_t>& words, int32_t width, uint64_t count);

// Bitsets: bit i is bit (i mod 32) of word i / 32. The setters do not grow the
// vector: size it first with WordsForBits.
inline void SetBitInWords(std::vector<uint32_t>& words, uint64_t bit, bool set)
{
    if (set)
        words[size_t(bit / 32)] |= 1u << (bit % 32);
}

inline void SetBit(std::vector<uint32_t>& words, uint32_t bit) { words[bit / 32] |= 1u << (bit % 32); }

// False past the last word, not an error.
inline bool TestBit(const std::vector<uint32_t>& words, uint32_t bit)
{
    return bit / 32 < words.size() && ((words[bit / 32] >> (bit % 32)) & 1u);
}

inline uint32_t WordsForBits(uint32_t bits) { return (bits + 31) >> 5; }

} // namespace Orvalo::QRV
