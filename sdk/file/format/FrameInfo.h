// Frame info segment blocks: frame metadata, part counts (bit-packed arrays) and the
// frame header they decode to.
//
// Blocks start at multiples of 4 from the segment's first byte with zero bytes between
// them. A bit-packed array is a u32 count, a u32 width (0 to 32) and
// ceil(count x width / 32) u32 words; value i occupies bits i x width onwards of the
// bit string the words form, each word numbered from its least significant bit (the
// opposite of the codec's value streams).
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/FrameDirectory.h"
#include "file/format/InitSegment.h"
#include "file/io/ByteCursor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

inline constexpr uint32_t kMaxBitPackedWidth = 32;

// One frame's header: its summary, metadata pairs and per-part counts.
struct FrameHeader {
    FrameSummary summary;
    std::vector<MetadataPair> metadata;
    std::vector<uint32_t> partMeshletCounts; // one per part of the init segment
    std::vector<uint32_t> partTriangleCounts; // one per part
    std::vector<uint64_t> vertexAttributeMasks; // empty, or one per geometry name
};

// Nothing for no pairs; else a u32 count and the pairs as padded strings.
void WriteFrameMetadataBlock(const std::vector<MetadataPair>& pairs, std::vector<uint8_t>& out);
void WritePartCountsBlock(const std::vector<uint32_t>& partMeshletCounts,
    const std::vector<uint32_t>& partTriangleCounts, const std::vector<uint64_t>& vertexAttributeMasks,
    std::vector<uint8_t>& out);

// Packs at the smallest width that holds every value (0 and no words when all are 0).
void WriteBitPackedArray(const std::vector<uint32_t>& values, std::vector<uint8_t>& out);
// FileCorrupted when the count differs from `expectedCount`, the width is above 32 or
// words are missing; nothing is allocated before the words are known to be present.
ResultCode ReadBitPackedArray(ByteCursor& cursor, uint32_t expectedCount, std::vector<uint32_t>& values);

// True when the per-part counts and the per-geometry masks agree with the summary
// and the init segment's parts.
bool CheckPartCounts(const FrameSummary& summary, const std::vector<uint32_t>& partMeshletCounts,
    const std::vector<uint32_t>& partTriangleCounts, const std::vector<uint64_t>& vertexAttributeMasks,
    const std::vector<SequencePart>& parts, uint64_t geometryCount);

// Decodes the two blocks of one frame (their bytes exactly) against its summary and
// the init segment. FileCorrupted, or the code of a failed metadata read.
ResultCode DecodeFrameHeaderBlocks(const FrameSummary& summary, const InitSegmentRecord& init,
    std::span<const uint8_t> frameMetadataBlock, std::span<const uint8_t> partCountsBlock, FrameHeader& header);

} // namespace Orvalo::QRV::Encoding
