// 64-bit byte hash and the header region checksum built on it.
#pragma once

#include <cstdint>
#include <span>

namespace Orvalo::QRV::Encoding {

// Position-dependent 64-bit hash of a byte span. Its constants are part of the file
// format: changing one makes every written file fail its checksum.
uint64_t HashBytes64(const uint8_t* bytes, uint64_t length);

// HashBytes64 of the whole header region with the eight checksum bytes (offsets
// 336 to 343) taken as zero; the caller's bytes are not changed.
uint64_t HeaderChecksum(std::span<const uint8_t> headerRegion);

} // namespace Orvalo::QRV::Encoding
