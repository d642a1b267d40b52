// Bit-level helpers that fix the layout of every packed structure: value
// streams fill 32-bit words from the most significant bit, bitsets from the
// least significant bit, and signed residuals are zigzag-coded.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

// 0 for 0, else 32 minus the leading zero bits (1 for 1, 32 for 0x80000000).
uint32_t BitWidth(uint32_t value);
// Largest BitWidth over the values; 0 for none.
uint32_t MaxBitWidth(const std::vector<uint32_t>& values);
// Index of the highest set bit; 0 for both 0 and 1.
uint32_t HighestSetBit(uint32_t value);

uint32_t ZigZagEncode(int32_t value);
int32_t ZigZagDecode(uint32_t code);

// 1 / (2^bits - 1) in single precision, 0 when 2^bits - 1 is not above 0.
float QuantizationStep(float bits);

// Packs each value in `width` bits, most significant bit first. Values must be
// below 2^width; width 0 gives no words. Width 32 is allowed.
std::vector<uint32_t> PackBits(const std::vector<uint32_t>& values, int32_t width);
// Reads `count` values of `width` bits; the words must cover count * width bits.
std::vector<uint32_t> UnpackBits(const std::vector<uint32_t>& words, int32_t width, uint64_t count);

// Bitsets: bit i is bit (i mod 32) of word i / 32. The setters do not grow the
// vector: size it first with WordsForBits.
void SetBitInWords(std::vector<uint32_t>& words, uint64_t bit, bool set);
void SetBit(std::vector<uint32_t>& words, uint32_t bit);
bool TestBit(const std::vector<uint32_t>& words, uint32_t bit);
uint32_t WordsForBits(uint32_t bits);

} // namespace Orvalo::QRV
