// The random 128-bit identifier of a written file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace OrvaloQRVFile {

// Fills four 32-bit values; false when the source cannot deliver them. A
// source may also throw: that counts as a failure.
using RandomWordSource = std::function<bool(std::array<uint32_t, 4>&)>;

// The platform's random device, and the kernel's getrandom as its fallback.
bool DrawFromRandomDevice(std::array<uint32_t, 4>& words);
bool DrawFromGetrandom(std::array<uint32_t, 4>& words);

// Draws a, b, c, d (from `primary`, or from `fallback` once `primary` fails) until
// not all 128 bits are zero, and stores (a << 32) | b and (c << 32) | d as two
// little-endian u64. False, with the id unspecified, when both sources fail or
// keep delivering zeros.
bool DrawFileId(std::array<uint8_t, 16>& id, const RandomWordSource& primary = DrawFromRandomDevice,
    const RandomWordSource& fallback = DrawFromGetrandom);

} // namespace OrvaloQRVFile
