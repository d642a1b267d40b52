// Frame info segment blocks: writing, bit-packed arrays and frame header decoding.
#include "file/format/FrameInfo.h"

#include "file/format/PaddedStrings.h"
#include "file/io/ByteWriter.h"
#include "file/io/ResultForwarding.h"

#include <algorithm>
#include <bit>

namespace Orvalo::QRV::Encoding {

// Turns one frame's metadata pairs and per-part counts into two byte blocks, and such blocks back
// into a FrameHeader. The writers derive each array's bit width from the data, while the reader
// takes count and width from the bytes and checks both before it sizes anything. Decoding has two
// stages: DecodeFrameHeaderBlocks checks the shape of the bytes, then CheckPartCounts checks the
// decoded values against the summary and the init segment. The header is filled in place, so after
// a failure it can hold part of a frame.
void WriteFrameMetadataBlock(const std::vector<MetadataPair>& pairs, std::vector<uint8_t>& out)
{
    if (pairs.empty())
        return;
    AppendU32(out, static_cast<uint32_t>(pairs.size()));
    WritePaddedStringPairs(pairs, out);
}

void WritePartCountsBlock(const std::vector<uint32_t>& partMeshletCounts,
    const std::vector<uint32_t>& partTriangleCounts, const std::vector<uint64_t>& vertexAttributeMasks,
    std::vector<uint8_t>& out)
{
    WriteBitPackedArray(partMeshletCounts, out);
    WriteBitPackedArray(partTriangleCounts, out);
    // Written even when it is 0, because the decoder reads this count unconditionally after the
    // two arrays.
    AppendU32(out, static_cast<uint32_t>(vertexAttributeMasks.size()));
    for (uint64_t mask : vertexAttributeMasks)
        AppendU64(out, mask);
}

void WriteBitPackedArray(const std::vector<uint32_t>& values, std::vector<uint8_t>& out)
{
    // The widest value sets the width for all: 5, 0 and 9 need 3, 0 and 4 bits, so width is 4, the
    // 12 bits round up to one word, and that word is 0x905.
    uint32_t width = 0;
    for (uint32_t v : values)
        width = std::max<uint32_t>(width, static_cast<uint32_t>(std::bit_width(v)));
    AppendU32(out, static_cast<uint32_t>(values.size()));
    AppendU32(out, width);
    const uint64_t wordCount = (uint64_t(values.size()) * width + 31) / 32;
    std::vector<uint32_t> words(wordCount, 0);
    uint64_t bit = 0;
    for (uint32_t v : values) {
        const uint64_t word = bit / 32;
        const uint32_t shift = static_cast<uint32_t>(bit % 32);
        // At width 0 there are no words at all, so even an OR with zero would index an empty
        // vector.
        if (width != 0) {
            // With width 5, value 6 starts at bit 30: its low 2 bits land here and the other 3 in
            // the next word. A value that crosses has a shift of at least 1, so the right shift by
            // 32 - shift stays below 32.
            words[word] |= v << shift;
            // The high bits continue from bit 0 of the next word.
            if (shift + width > 32)
                words[word + 1] |= v >> (32 - shift);
        }
        bit += width;
    }
    for (uint32_t w : words)
        AppendU32(out, w);
}

ResultCode ReadBitPackedArray(ByteCursor& cursor, uint32_t expectedCount, std::vector<uint32_t>& values)
{
    uint32_t count = 0;
    uint32_t width = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.remaining() >= 8 && cursor.ReadU32(count) && cursor.ReadU32(width));
    if (count != expectedCount || width > kMaxBitPackedWidth)
        return ResultCode::FileCorrupted;
    // At most (2^32 - 1) x 32 bits: the product cannot wrap in 64 bits.
    const uint64_t wordCount = (uint64_t(count) * width + 31) / 32;
    // Dividing the remaining bytes, not multiplying the word count, rounds a trailing partial word
    // down.
    if (wordCount > cursor.remaining() / 4)
        return ResultCode::FileCorrupted;
    const uint8_t* words = cursor.Current();
    cursor.Skip(wordCount * 4);

    // At width 0 no words back the count, so only its match with expectedCount bounds this
    // allocation.
    values.assign(count, 0);
    if (width == 0)
        return ResultCode::Success;
    const uint64_t valueMask = width == 32 ? 0xFFFFFFFFull : (uint64_t(1) << width) - 1;
    uint64_t bit = 0;
    for (uint32_t i = 0; i < count; ++i, bit += width) {
        const uint64_t word = bit / 32;
        const uint32_t shift = static_cast<uint32_t>(bit % 32);
        uint64_t bits = LoadU32LE(words + 4 * word) >> shift;
        // The next word is loaded only when the value crosses into it, so a last value ending on a
        // word boundary reads nothing past the array.
        if (shift + width > 32)
            bits |= uint64_t(LoadU32LE(words + 4 * (word + 1))) << (32 - shift);
        values[i] = static_cast<uint32_t>(bits & valueMask);
    }
    return ResultCode::Success;
}

bool CheckPartCounts(const FrameSummary& summary, const std::vector<uint32_t>& partMeshletCounts,
    const std::vector<uint32_t>& partTriangleCounts, const std::vector<uint64_t>& vertexAttributeMasks,
    const std::vector<SequencePart>& parts, uint64_t geometryCount)
{
    // The loops below index both arrays by part, which relies on these equal sizes.
    if (partMeshletCounts.size() != parts.size() || partTriangleCounts.size() != parts.size())
        return false;
    if (!vertexAttributeMasks.empty() && vertexAttributeMasks.size() != geometryCount)
        return false;

    // Summed in 64 bits, so totals of u32 counts cannot wrap round to match the summary.
    uint64_t meshlets = 0;
    uint64_t triangles = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (partMeshletCounts[p] == 0 && partTriangleCounts[p] != 0)
            return false;
        meshlets += partMeshletCounts[p];
        triangles += partTriangleCounts[p];
    }
    if (meshlets != summary.meshletCount || triangles != summary.triangleCount)
        return false;

    if (vertexAttributeMasks.empty())
        return true;
    // Parts may share a geometry, so usage is gathered over all parts before any mask is judged. A
    // part without meshlets does not mark its geometry as used.
    std::vector<bool> usedGeometry(vertexAttributeMasks.size(), false);
    for (size_t p = 0; p < parts.size(); ++p) {
        if (partMeshletCounts[p] == 0)
            continue;
        if (parts[p].geometry >= usedGeometry.size())
            return false;
        usedGeometry[parts[p].geometry] = true;
    }
    for (size_t g = 0; g < vertexAttributeMasks.size(); ++g) {
        const uint64_t mask = vertexAttributeMasks[g];
        // A mask may only use bits the summary has: with attributeMask 0b0111, a mask of 0b1001
        // fails on bit 3.
        if ((mask & ~summary.attributeMask) != 0)
            return false;
        // A used geometry must have bit 0 set; an unused one must have an entirely zero mask.
        if (usedGeometry[g] ? (mask & 1) == 0 : mask != 0)
            return false;
    }
    return true;
}

ResultCode DecodeFrameHeaderBlocks(const FrameSummary& summary, const InitSegmentRecord& init,
    std::span<const uint8_t> frameMetadataBlock, std::span<const uint8_t> partCountsBlock, FrameHeader& header)
{
    header.summary = summary;
    // Cleared first because an empty block skips the read, which would leave a reused header with
    // its earlier pairs.
    header.metadata.clear();
    if (!frameMetadataBlock.empty()) {
        ByteCursor cursor(frameMetadataBlock);
        uint32_t count = 0;
        ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(count));
        // No pairs are written as an empty block, so a stored count of 0 is never something the
        // writer produces.
        if (count == 0)
            return ResultCode::FileCorrupted;
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedStringPairs(cursor, count, header.metadata));
        ORVALO_QRV_CORRUPTED_UNLESS(cursor.remaining() == 0);
    }

    ByteCursor cursor(partCountsBlock);
    const uint32_t partCount = static_cast<uint32_t>(init.parts.size());
    ORVALO_QRV_RETURN_IF_FAILED(ReadBitPackedArray(cursor, partCount, header.partMeshletCounts));
    ORVALO_QRV_RETURN_IF_FAILED(ReadBitPackedArray(cursor, partCount, header.partTriangleCounts));
    uint32_t maskCount = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(maskCount));
    // Bounds the allocation below by the bytes present: with 20 bytes left, at most 2 masks are
    // accepted.
    ORVALO_QRV_CORRUPTED_UNLESS(maskCount <= cursor.remaining() / 8);
    header.vertexAttributeMasks.assign(maskCount, 0);
    for (uint64_t& mask : header.vertexAttributeMasks)
        cursor.ReadU64(mask);
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.remaining() == 0);

    // Runs last because it needs all three vectors complete.
    ORVALO_QRV_CORRUPTED_UNLESS(CheckPartCounts(summary, header.partMeshletCounts, header.partTriangleCounts,
        header.vertexAttributeMasks, init.parts, init.geometryNames.size()));
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
