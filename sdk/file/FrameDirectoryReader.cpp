// Frame directory reading side: each entry parsed and checked by itself.
#include "file/FrameDirectory.h"
#include "file/ResultForwarding.h"
#include "file/SequenceDecoder.h"

namespace Orvalo::QRV::Encoding {

ResultCode SequenceDecoder::ParseFrameDirectory(
    ByteCursor& cursor, uint32_t frameCount, const std::vector<FileAttribute>& attributes, FrameDirectory& directory)
{
    // Every entry takes at least its base block: this bounds the lists before they
    // are allocated (the product fits 64 bits for any u32 count).
    if (cursor.remaining() / kBaseBlockSize < frameCount)
        return ResultCode::FileCorrupted;

    uint64_t componentCount = 0;
    for (const FileAttribute& attribute : attributes)
        componentCount += attribute.components;
    directory.frameNumbers.assign(frameCount, 0);
    directory.summaries.assign(frameCount, FrameSummary {});
    directory.entries.assign(frameCount, MakeEmptyEntry(static_cast<uint32_t>(componentCount)));
    for (uint32_t i = 0; i < frameCount; ++i)
        ORVALO_QRV_RETURN_IF_FAILED(ParseFrameDirectoryEntry(
            cursor, attributes, directory.frameNumbers[i], directory.summaries[i], directory.entries[i]));
    return ResultCode::Success;
}

ResultCode SequenceDecoder::ParseFrameDirectoryEntry(ByteCursor& cursor, const std::vector<FileAttribute>& attributes,
    int32_t& frameNumber, FrameSummary& summary, FrameDirectoryEntry& entry)
{
    uint32_t dynamicFlag = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadI32(frameNumber) && cursor.ReadU32(dynamicFlag)
        && cursor.ReadU32(summary.meshletCount) && cursor.ReadU32(summary.triangleCount)
        && cursor.ReadU32(summary.vertexCount) && cursor.ReadU64(summary.attributeMask)
        && cursor.ReadFloat3(summary.boundsMin.data()) && cursor.ReadFloat3(summary.boundsMax.data()));
    ORVALO_QRV_RETURN_IF_FAILED(ReadRange64(cursor, entry.frameDataRange));
    ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.frameMetadataRange));
    ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.partCountsRange));
    ORVALO_QRV_RETURN_IF_FAILED(ReadRange64(cursor, entry.geometryTransformsRange));
    ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.socketTransformsRange));

    if (dynamicFlag > 1 || (dynamicFlag == 1 && summary.meshletCount == 0))
        return ResultCode::FileCorrupted;
    if (attributes.size() < 64 && (summary.attributeMask >> attributes.size()) != 0)
        return ResultCode::FileCorrupted;
    if (summary.meshletCount != 0 && (summary.attributeMask & 1) == 0)
        return ResultCode::FileCorrupted;
    if (summary.meshletCount == 0 && !IsEmptyFrameSummary(summary))
        return ResultCode::FileCorrupted;

    const uint64_t componentMask = ComponentMaskOf(summary.attributeMask, attributes);
    if (summary.meshletCount != 0) {
        ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.topologyTriple));
        ORVALO_QRV_CORRUPTED_UNLESS(!entry.topologyTriple.AllEmpty());
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.componentStatsRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.meshletMetadataRange));
        for (size_t c = 0; c < entry.componentTriples.size() && c < 64; ++c) {
            if (((componentMask >> c) & 1) != 0)
                ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.componentTriples[c]));
        }
    }

    if (dynamicFlag == 1) {
        uint64_t dynamicMask = 0;
        ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(summary.baseFrame) && cursor.ReadU32(summary.dynamicMeshletCount)
            && cursor.ReadU64(dynamicMask));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.meshletPartitionRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.dynamicStatsRange));
        ORVALO_QRV_RETURN_IF_FAILED(ReadRange32(cursor, entry.dynamicMetadataRange));
        if (entry.meshletPartitionRange.Empty() || dynamicMask == 0 || (dynamicMask & ~componentMask) != 0)
            return ResultCode::FileCorrupted;
        for (size_t c = 0; c < entry.dynamicTriples.size() && c < 64; ++c) {
            if (((dynamicMask >> c) & 1) == 0)
                continue;
            ORVALO_QRV_RETURN_IF_FAILED(ReadSectionTriple(cursor, entry.dynamicTriples[c]));
            ORVALO_QRV_CORRUPTED_UNLESS(!entry.dynamicTriples[c].AllEmpty());
        }
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
