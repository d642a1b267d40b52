// Format constants of the run codes that carry a component's residuals: the
// writing side (StreamSymbolEncoder) and the reading side
// (StreamSymbolDecoder) must agree on every one of them.
#pragma once

#include <cstdint>

namespace Orvalo::QRV::Encoding {

// Low bits 11: four values below 4, two bits each from bit 2 on.
inline constexpr uint32_t kRunCodeQuadTag = 3;
inline constexpr uint32_t kRunCodeQuadLimit = 4;
// Low bits 01: two values below 32, five bits each from bit 2 on.
inline constexpr uint32_t kRunCodePairTag = 1;
inline constexpr uint32_t kRunCodePairLimit = 32;
// Low bit 0: one value times two. The value 2047 (code 4094) is the escape:
// the real value follows in the value table; the code 4095 never occurs.
inline constexpr uint32_t kRunCodeEscapeValue = 2047;
inline constexpr uint32_t kRunCodeEscape = kRunCodeEscapeValue * 2;

// A component of more than this many bits is wide: its first value and its
// escaped values take three 12-bit symbols, and it never uses raw mode.
inline constexpr float kWideComponentBits = 21.0f;
// In a narrow component the raw flag rides in bit 21 of the first value,
// which is bit 9 of its second symbol.
inline constexpr uint32_t kRawFlagBit = 21;

} // namespace Orvalo::QRV::Encoding
