// Frame directory: one entry per frame with its counts, bounds and the byte ranges of
// everything the frame owns in the frame info segment and in the payload.
//
// On disk an entry is a 120-byte base block, then a mesh block (44 + 20 x n bytes)
// when the frame has meshlets, then a dynamic block (52 + 20 x n bytes) when it
// replaces meshlets of a base frame. A range is stored as a start and a size, the
// start 0 when the range is empty.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/InitSegment.h"
#include "file/format/SectionTriple.h"
#include "file/io/ByteCursor.h"
#include "file/io/ByteRange.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Marks "no frame": the base frame of a frame that is not dynamic, the source frame
// of a section that is not a reference.
inline constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

inline constexpr uint64_t kBaseBlockSize = 120;
inline constexpr uint64_t kMeshBlockFixedSize = 44;
inline constexpr uint64_t kDynamicBlockFixedSize = 52;
inline constexpr uint64_t kSectionTripleSize = 20;
// Sections whose size the directory stores in 32 bits stay below this.
inline constexpr uint64_t kMaxSection32Size = 0xFFFFFFFFull;

// What the directory says of a frame besides its ranges.
struct FrameSummary {
    uint32_t meshletCount = 0; // 0: the frame has no mesh
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    uint64_t attributeMask = 0; // bit i: the frame has init segment attribute i
    std::array<float, 3> boundsMin = { FLT_MAX, FLT_MAX, FLT_MAX };
    std::array<float, 3> boundsMax = { -FLT_MAX, -FLT_MAX, -FLT_MAX };
    uint32_t baseFrame = kNoFrame;
    uint32_t dynamicMeshletCount = 0;

    bool operator==(const FrameSummary&) const = default;
};

struct FrameDirectoryEntry {
    ByteRange frameMetadataRange; // frame info segment
    ByteRange partCountsRange; // frame info segment
    ByteRange frameDataRange; // payload: every section appended for this frame
    SectionTriple topologyTriple;
    std::vector<SectionTriple> componentTriples; // one per file component
    std::vector<SectionTriple> dynamicTriples; // one per file component
    ByteRange componentStatsRange;
    ByteRange dynamicStatsRange;
    ByteRange meshletMetadataRange;
    ByteRange dynamicMetadataRange;
    ByteRange meshletPartitionRange; // non-empty exactly for dynamic frames
    ByteRange geometryTransformsRange; // frame info segment
    ByteRange socketTransformsRange; // frame info segment

    bool IsDynamic() const { return !meshletPartitionRange.Empty(); }
    bool operator==(const FrameDirectoryEntry&) const = default;
};

// The three parallel lists, in frame order.
struct FrameDirectory {
    std::vector<int32_t> frameNumbers;
    std::vector<FrameSummary> summaries;
    std::vector<FrameDirectoryEntry> entries;
};

// An entry with componentCount all-empty triples of each kind.
FrameDirectoryEntry MakeEmptyEntry(uint32_t componentCount);

// Triangle and vertex counts 0 and exactly the empty box (a not-a-number bound fails).
bool IsEmptyFrameSummary(const FrameSummary& summary);

// The frame's attributes expanded to the file's components: every component of an
// attribute whose bit is set in attributeMask gets its bit set.
uint64_t ComponentMaskOf(uint64_t attributeMask, const std::vector<FileAttribute>& attributes);
// Bit c set when dynamic triple c is not all empty.
uint64_t DynamicTripleMask(const FrameDirectoryEntry& entry);

// Identifies a base mesh: counts, attribute mask and the begin and end of every mesh range.
std::vector<uint64_t> BaseFrameKey(const FrameSummary& summary, const FrameDirectoryEntry& entry);

void WriteSectionTriple(const SectionTriple& triple, std::vector<uint8_t>& out);
// FileCorrupted for a start without sizes, a triple reaching past 2^64 - 1 or missing bytes.
ResultCode ReadSectionTriple(ByteCursor& cursor, SectionTriple& triple);
// A u64 start and a u32 or u64 size; FileCorrupted as ReadSectionTriple.
ResultCode ReadRange32(ByteCursor& cursor, ByteRange& range);
ResultCode ReadRange64(ByteCursor& cursor, ByteRange& range);

uint64_t FrameDirectorySize(const std::vector<FrameSummary>& summaries, const std::vector<FrameDirectoryEntry>& entries,
    const std::vector<FileAttribute>& attributes);
// Appends every frame's on-disk entry in order; the ranges must already be absolute.
void WriteFrameDirectory(
    const FrameDirectory& directory, const std::vector<FileAttribute>& attributes, std::vector<uint8_t>& out);
// Parses `frameCount` entries; FileCorrupted for any entry that is not sound by
// itself. Checks needing the whole file are SequenceDecoder::Open's.
ResultCode ReadFrameDirectory(
    ByteCursor& cursor, uint32_t frameCount, const std::vector<FileAttribute>& attributes, FrameDirectory& directory);

} // namespace Orvalo::QRV::Encoding
