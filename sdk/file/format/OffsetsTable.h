// Offsets table: a non-decreasing list of u32 positions stored as an anchor
// every 64 entries plus bit-packed differences.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Entries between two anchors; fixed by the file format.
inline constexpr uint64_t kOffsetsAnchorInterval = 64;

// Words: entryCount, anchorBits, deltaBits, the packed anchors, the packed
// deltas. Entries must not decrease within a run of 64.
std::vector<uint32_t> EncodeOffsetsTable(const std::vector<uint32_t>& entries);

// Empty input decodes to no entries whatever the expected count. Otherwise the
// table must hold exactly `expectedCount` entries and exactly the words its
// widths need. The output gets `expectedCount` entries, so the caller bounds
// that count by data it already holds. On false the output is unspecified.
bool DecodeOffsetsTable(std::span<const uint32_t> words, uint64_t expectedCount, std::vector<uint32_t>& entries);

// The largest entry of a list DecodeOffsetsTable accepted, 0 for no entries: entries never
// decrease within a run of 64, so it is the largest last entry of a run.
uint32_t LargestOffsetsEntry(std::span<const uint32_t> entries);

} // namespace Orvalo::QRV::Encoding
