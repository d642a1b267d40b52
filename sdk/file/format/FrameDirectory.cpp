// Frame directory: masks, base mesh keys, sizes, and the entries written and read.
#include "file/format/FrameDirectory.h"

#include "file/io/ByteWriter.h"
#include "file/io/ResultForwarding.h"

#include <bit>
#include <limits>

namespace Orvalo::QRV::Encoding {

namespace {

    // Range fields store a start and a size, the start 0 for an empty range.
    void WriteRange32(const ByteRange& range, std::vector<uint8_t>& out)
    {
        // The start of an empty range is dropped because MakeRange refuses a start without a size
        // when the entry is read back.
        AppendU64(out, range.Empty() ? 0 : range.begin);
        // The size must fit 32 bits; the cast keeps only the low half.
        AppendU32(out, static_cast<uint32_t>(range.Size()));
    }

    void WriteRange64(const ByteRange& range, std::vector<uint8_t>& out)
    {
        AppendU64(out, range.Empty() ? 0 : range.begin);
        AppendU64(out, range.Size());
    }

    // A start and a size that must not reach past 2^64 - 1 (compared, never added).
    ResultCode MakeRange(uint64_t start, uint64_t size, ByteRange& range)
    {
        if (size == 0 && start != 0)
            return ResultCode::FileCorrupted;
        // With start 2^64 - 10, a size of 9 passes and ends at 2^64 - 1, while 10 is refused.
        if (size > std::numeric_limits<uint64_t>::max() - start)
            return ResultCode::FileCorrupted;
        range = { start, start + size };
        return ResultCode::Success;
    }

    // One entry, checked by itself.
    ResultCode ReadFrameDirectoryEntry(ByteCursor& cursor, const std::vector<FileAttribute>& attributes,
        int32_t& frameNumber, FrameSummary& summary, FrameDirectoryEntry& entry)
    {
        uint32_t dynamicFlag = 0;
        // Same order as WriteFrameDirectory: 52 bytes of numbers and bounds here, then 68 bytes of
        // ranges, together the 120-byte base block.
        ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadI32(frameNumber) && cursor.ReadU32(dynamicFlag)
            && cursor.ReadU32(summary.meshletCount) && cursor.ReadU32(summary.triangleCount)
            && cursor.ReadU32(summary.vertexCount) && cursor.ReadU64(summary.attributeMask)
            && cursor.ReadFloat3(summary.boundsMin.data()) && cursor.ReadFloat3(summary.boundsMax.data()));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange64(cursor, entry.frameDataRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.frameMetadataRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.partCountsRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange64(cursor, entry.geometryTransformsRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.socketTransformsRange));

        // The flag alone tells whether a dynamic block follows, and such a block needs meshlets it
        // can replace.
        if (dynamicFlag > 1 || (dynamicFlag == 1 && summary.meshletCount == 0))
            return ResultCode::FileCorrupted;
        // A bit past the last attribute names nothing: with 3 attributes, mask 8 is refused
        // because 8 >> 3 is 1. The size test comes first because shifting a u64 by 64 is
        // undefined.
        if (attributes.size() < 64 && (summary.attributeMask >> attributes.size()) != 0)
            return ResultCode::FileCorrupted;
        if (summary.meshletCount != 0 && (summary.attributeMask & 1) == 0)
            return ResultCode::FileCorrupted;
        if (summary.meshletCount == 0 && !IsEmptyFrameSummary(summary))
            return ResultCode::FileCorrupted;

        // Used by both blocks below: it selects the component triples stored in the mesh block and
        // limits what the dynamic block may replace.
        const uint64_t componentMask = ComponentMaskOf(summary.attributeMask, attributes);
        if (summary.meshletCount != 0) {
            ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.topologyTriple));
            ORVALO_QRV_CORRUPTED_UNLESS(!entry.topologyTriple.AllEmpty());
            ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.componentStatsRange));
            ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.meshletMetadataRange));
            // Only components with a set bit take up bytes, and the others keep their initial
            // empty triples. Mask 0b101 reads 40 bytes, into triples 0 and 2. Unlike the topology,
            // a component triple may be all empty.
            for (size_t c = 0; c < entry.componentTriples.size() && c < 64; ++c) {
                if (((componentMask >> c) & 1) != 0)
                    ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.componentTriples[c]));
            }
        }

        // Without this block, baseFrame stays kNoFrame and the partition range keeps its initial
        // state.
        if (dynamicFlag == 1) {
            uint64_t dynamicMask = 0;
            ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(summary.baseFrame) && cursor.ReadU32(summary.dynamicMeshletCount)
                && cursor.ReadU64(dynamicMask));
            ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.meshletPartitionRange));
            ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.dynamicStatsRange));
            ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.dynamicMetadataRange));
            // IsDynamic() looks at the partition range, so an empty one would contradict the flag.
            // The mask may name only components the frame has: 0b110 against 0b011 leaves 0b100
            // and is refused.
            if (entry.meshletPartitionRange.Empty() || dynamicMask == 0 || (dynamicMask & ~componentMask) != 0)
                return ResultCode::FileCorrupted;
            for (size_t c = 0; c < entry.dynamicTriples.size() && c < 64; ++c) {
                if (((dynamicMask >> c) & 1) == 0)
                    continue;
                ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.dynamicTriples[c]));
                // With bytes behind every set bit, DynamicTripleMask later gives back exactly the
                // mask read here.
                ORVALO_QRV_CORRUPTED_UNLESS(!entry.dynamicTriples[c].AllEmpty());
            }
        }
        return ResultCode::Success;
    }

} // namespace

// Both lists get the file's component count whatever the frame carries, so index c means the same
// file component in either list and in all entries.
FrameDirectoryEntry MakeEmptyEntry(uint32_t componentCount)
{
    FrameDirectoryEntry entry;
    entry.componentTriples.resize(componentCount);
    entry.dynamicTriples.resize(componentCount);
    return entry;
}

// The bounds are compared exactly, which works because the empty box consists of the constants
// FLT_MAX and -FLT_MAX, not of computed values.
bool IsEmptyFrameSummary(const FrameSummary& summary)
{
    if (summary.triangleCount != 0 || summary.vertexCount != 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!(summary.boundsMin[i] == FLT_MAX) || !(summary.boundsMax[i] == -FLT_MAX))
            return false;
    }
    return true;
}

// The component index also advances over absent attributes, since the attributes before a
// component fix its position in the file. With 3, 2 and 1 components and attribute mask 0b101,
// components 0 to 2 and 5 are set, giving 0b100111.
uint64_t ComponentMaskOf(uint64_t attributeMask, const std::vector<FileAttribute>& attributes)
{
    uint64_t mask = 0;
    uint32_t component = 0;
    for (size_t a = 0; a < attributes.size() && a < 64; ++a) {
        for (uint32_t c = 0; c < attributes[a].components; ++c, ++component) {
            // A file has at most 64 components; the bound keeps the shift defined.
            if (component < 64 && ((attributeMask >> a) & 1) != 0)
                mask |= uint64_t(1) << component;
        }
    }
    return mask;
}

// FrameDirectorySize and WriteFrameDirectory both take the mask from here, which keeps the counted
// and the written triples equal.
uint64_t DynamicTripleMask(const FrameDirectoryEntry& entry)
{
    uint64_t mask = 0;
    for (size_t c = 0; c < entry.dynamicTriples.size() && c < 64; ++c) {
        if (!entry.dynamicTriples[c].AllEmpty())
            mask |= uint64_t(1) << c;
    }
    return mask;
}

// Absent components go in as well, so keys from one file have the same length and a position means
// the same in each. The bounds, baseFrame and the dynamic ranges stay out: a dynamic frame has the
// same key as another frame with the same base mesh ranges.
std::vector<uint64_t> BaseFrameKey(const FrameSummary& summary, const FrameDirectoryEntry& entry)
{
    std::vector<uint64_t> key;
    // Four counts and masks, six values for the topology and each component triple, four for the
    // two ranges: 4 + 6 x 11 + 4 = 74 with 10 components.
    key.reserve(4 + 6 * (1 + entry.componentTriples.size()) + 4);
    key.push_back(summary.meshletCount);
    key.push_back(summary.triangleCount);
    key.push_back(summary.vertexCount);
    key.push_back(summary.attributeMask);
    AppendTripleKey(entry.topologyTriple, key);
    for (const SectionTriple& triple : entry.componentTriples)
        AppendTripleKey(triple, key);
    AppendRangeKey(entry.componentStatsRange, key);
    AppendRangeKey(entry.meshletMetadataRange, key);
    return key;
}

// Only the first start is stored, so the three ranges must lie back to back in order; a gap
// between them would be lost.
void WriteSectionTriple(const SectionTriple& triple, std::vector<uint8_t>& out)
{
    AppendU64(out, triple.AllEmpty() ? 0 : triple.ranges[0].begin);
    for (const ByteRange& range : triple.ranges)
        AppendU32(out, static_cast<uint32_t>(range.Size()));
}

ResultCode ReadSectionTriple(ByteCursor& cursor, SectionTriple& triple)
{
    uint64_t start = 0;
    uint32_t sizes[3] = {};
    ORVALO_QRV_CORRUPTED_UNLESS(
        cursor.ReadU64(start) && cursor.ReadU32(sizes[0]) && cursor.ReadU32(sizes[1]) && cursor.ReadU32(sizes[2]));
    // Three u32 sizes cannot wrap a u64 sum; the start plus that sum is compared, not formed.
    const uint64_t total = uint64_t(sizes[0]) + sizes[1] + sizes[2];
    if (total == 0 && start != 0)
        return ResultCode::FileCorrupted;
    if (total > std::numeric_limits<uint64_t>::max() - start)
        return ResultCode::FileCorrupted;
    // Start 1000 with sizes 40, 0 and 24 gives 1000 to 1040, 1040 to 1040 and 1040 to 1064, so an
    // empty part still sits between its neighbours.
    uint64_t at = start;
    for (int i = 0; i < 3; ++i) {
        triple.ranges[i] = { at, at + sizes[i] };
        at += sizes[i];
    }
    return ResultCode::Success;
}

ResultCode ReadRange32(ByteCursor& cursor, ByteRange& range)
{
    uint64_t start = 0;
    uint32_t size = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU64(start) && cursor.ReadU32(size));
    return MakeRange(start, size, range);
}

ResultCode ReadRange64(ByteCursor& cursor, ByteRange& range)
{
    uint64_t start = 0;
    uint64_t size = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU64(start) && cursor.ReadU64(size));
    return MakeRange(start, size, range);
}

// Follows the branches of WriteFrameDirectory, and a field added there must be counted here. A
// dynamic frame with 5 components, 2 of them replaced, takes 120 + (44 + 100) + (52 + 40) = 356
// bytes.
uint64_t FrameDirectorySize(const std::vector<FrameSummary>& summaries, const std::vector<FrameDirectoryEntry>& entries,
    const std::vector<FileAttribute>& attributes)
{
    uint64_t size = 0;
    for (size_t i = 0; i < summaries.size() && i < entries.size(); ++i) {
        size += kBaseBlockSize;
        if (summaries[i].meshletCount != 0) {
            const uint64_t mask = ComponentMaskOf(summaries[i].attributeMask, attributes);
            size += kMeshBlockFixedSize + kSectionTripleSize * std::popcount(mask);
        }
        if (entries[i].IsDynamic())
            size += kDynamicBlockFixedSize + kSectionTripleSize * std::popcount(DynamicTripleMask(entries[i]));
    }
    return size;
}

// The three lists must have equal length, because the entry count also indexes the frame numbers
// and summaries.
void WriteFrameDirectory(
    const FrameDirectory& directory, const std::vector<FileAttribute>& attributes, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const FrameSummary& summary = directory.summaries[i];
        const FrameDirectoryEntry& entry = directory.entries[i];

        AppendI32(out, directory.frameNumbers[i]);
        AppendU32(out, entry.IsDynamic() ? 1 : 0);
        AppendU32(out, summary.meshletCount);
        AppendU32(out, summary.triangleCount);
        AppendU32(out, summary.vertexCount);
        AppendU64(out, summary.attributeMask);
        for (float v : summary.boundsMin)
            AppendF32(out, v);
        for (float v : summary.boundsMax)
            AppendF32(out, v);
        WriteRange64(entry.frameDataRange, out);
        WriteRange32(entry.frameMetadataRange, out);
        WriteRange32(entry.partCountsRange, out);
        WriteRange64(entry.geometryTransformsRange, out);
        WriteRange32(entry.socketTransformsRange, out);

        if (summary.meshletCount != 0) {
            WriteSectionTriple(entry.topologyTriple, out);
            WriteRange32(entry.componentStatsRange, out);
            WriteRange32(entry.meshletMetadataRange, out);
            const uint64_t mask = ComponentMaskOf(summary.attributeMask, attributes);
            // A component of a present attribute is written even when its triple is all empty, as
            // 20 zero bytes, because the reader decides by the attribute mask alone.
            for (size_t c = 0; c < entry.componentTriples.size() && c < 64; ++c) {
                if (((mask >> c) & 1) != 0)
                    WriteSectionTriple(entry.componentTriples[c], out);
            }
        }

        if (entry.IsDynamic()) {
            const uint64_t mask = DynamicTripleMask(entry);
            AppendU32(out, summary.baseFrame);
            AppendU32(out, summary.dynamicMeshletCount);
            // Stored, unlike the component mask, because the attribute mask cannot tell which
            // components change. The reader needs it before the triples to know which ones follow.
            AppendU64(out, mask);
            WriteRange32(entry.meshletPartitionRange, out);
            WriteRange32(entry.dynamicStatsRange, out);
            WriteRange32(entry.dynamicMetadataRange, out);
            for (size_t c = 0; c < entry.dynamicTriples.size() && c < 64; ++c) {
                if (((mask >> c) & 1) != 0)
                    WriteSectionTriple(entry.dynamicTriples[c], out);
            }
        }
    }
}

ResultCode ReadFrameDirectory(
    ByteCursor& cursor, uint32_t frameCount, const std::vector<FileAttribute>& attributes, FrameDirectory& directory)
{
    // Every entry takes at least its base block: this bounds the lists before they
    // are allocated (the product fits 64 bits for any u32 count).
    if (cursor.remaining() / kBaseBlockSize < frameCount)
        return ResultCode::FileCorrupted;

    uint64_t componentCount = 0;
    for (const FileAttribute& attribute : attributes)
        componentCount += attribute.components;
    // Earlier contents are discarded. If an entry fails, the lists keep their full length with
    // later entries still in their initial state, so the result counts only on Success.
    directory.frameNumbers.assign(frameCount, 0);
    directory.summaries.assign(frameCount, FrameSummary {});
    // The triple lists need their full length before parsing: ReadFrameDirectoryEntry loops over
    // their size, and a list that is too short would leave stored triples unread and shift
    // everything after them.
    directory.entries.assign(frameCount, MakeEmptyEntry(static_cast<uint32_t>(componentCount)));
    // Entries vary in length and store no size, so the start of entry i is known only once the
    // entries before it are parsed.
    for (uint32_t i = 0; i < frameCount; ++i)
        ORVALO_QRV_RETURN_IF_FAILED(ReadFrameDirectoryEntry(
            cursor, attributes, directory.frameNumbers[i], directory.summaries[i], directory.entries[i]));
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
