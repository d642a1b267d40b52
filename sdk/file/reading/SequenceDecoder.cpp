// Container reader: the ordered checks of a header region, frame lookup and frame headers.
#include "file/reading/SequenceDecoder.h"

#include "file/format/HeaderChecksum.h"
#include "file/io/ResultForwarding.h"

#include <algorithm>

namespace Orvalo::QRV::Encoding {

namespace {

    bool IsAligned(uint64_t value, uint64_t alignment) { return value % alignment == 0; }

    // An empty span counts as all zero, which Open needs when the directory ends exactly on a
    // segment boundary and no padding follows.
    bool AllZero(std::span<const uint8_t> bytes)
    {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    }

    // A non-empty range must lie in [low, high) and start 4-aligned; an empty one may stand anywhere.
    bool RangeWithin(const ByteRange& range, uint64_t low, uint64_t high)
    {
        if (range.Empty())
            return true;
        return range.begin < range.end && range.begin >= low && range.end <= high && IsAligned(range.begin, 4);
    }

    // Only the first range's begin and the last range's end are compared, so the result covers the
    // whole triple only while its three ranges lie in order.
    bool TripleWithin(const SectionTriple& triple, uint64_t low, uint64_t high)
    {
        if (triple.AllEmpty())
            return true;
        return triple.ranges[0].begin >= low && triple.ranges[2].end <= high && IsAligned(triple.ranges[0].begin, 4);
    }

    // Both limits are inclusive. The triple's third range has no maximum here.
    bool TripleWithinMaxima(const SectionTriple& triple, uint32_t maxData, uint32_t maxHuffman)
    {
        return triple.ranges[SectionTriple::kData].Size() <= maxData
            && triple.ranges[SectionTriple::kHuffman].Size() <= maxHuffman;
    }

} // namespace

ResultCode SequenceDecoder::Open(ByteCursor cursor)
{
    // Refused before anything is touched, so the parsed state of an open decoder stays as it is.
    if (open)
        return ResultCode::AlreadyInitialized;

    // Size and start are taken before ReadFileHeader moves the cursor, because the size comparison
    // and the checksum below need the region from its first byte.
    const uint64_t regionSize = cursor.remaining();
    const uint8_t* region = cursor.Current();
    if (!ReadFileHeader(cursor, header))
        return ResultCode::InvalidFile;
    // These three tests come before the checksum so that a foreign file, a text-mode conversion
    // and another format version each get their own code instead of FileCorrupted. The version
    // must match exactly, so older and newer ones are both refused.
    if (header.magic != kFileMagic)
        return ResultCode::InvalidFile;
    if (header.textModeGuard != kTextModeGuard)
        return ResultCode::CorruptedByTextMode;
    if (header.formatVersion != kFormatVersion)
        return ResultCode::IncompatibleVersion;

    if (AllZero(header.fileId) || header.reserved20 != 0 || header.reserved348 != 0 || !AllZero(header.reserved66))
        return ResultCode::FileCorrupted;

    // The first clause must stay ahead of the last one: it ensures that totalSize - regionSize
    // cannot wrap. With a total of 1000 and a region of 256, 744 bytes remain, so a frame info
    // segment of 704 passes and one of 768 fails.
    if (header.totalSize <= regionSize || header.headerRegionSize != regionSize
        || !IsAligned(regionSize, kSegmentAlignment) || !IsAligned(header.frameInfoSegmentSize, kSegmentAlignment)
        || header.frameInfoSegmentSize > header.totalSize - regionSize)
        return ResultCode::FileCorrupted;

    // Checked before the init segment and the directory are parsed, so a damaged region is refused
    // here and not somewhere inside a parser.
    if (HeaderChecksum(std::span<const uint8_t>(region, regionSize)) != header.checksum)
        return ResultCode::FileCorrupted;

    // Leaves the cursor right after the init segment, which is where ReadFrameDirectory has to
    // start.
    ORVALO_QRV_RETURN_IF_FAILED(ParseInitSegment(cursor, init));
    // Summed in 64 bits so that large component counts cannot wrap into a matching total.
    // Attributes with 3, 3 and 2 components require a componentCount of 8.
    uint64_t componentSum = 0;
    for (const FileAttribute& attribute : init.attributes)
        componentSum += attribute.components;
    if (init.frameCount == 0 || init.attributes.empty() || init.attributes.size() > kMaxFileAttributes
        || componentSum > kMaxFileComponents || componentSum != init.componentCount)
        return ResultCode::FileCorrupted;

    // The directory is read according to the frame count and the attributes, so both must have
    // passed the checks above first.
    ORVALO_QRV_RETURN_IF_FAILED(ReadFrameDirectory(cursor, init.frameCount, init.attributes, directory));

    // What follows the directory is the padding up to a multiple of 64: fewer than 64 zero bytes.
    if (cursor.remaining() >= kSegmentAlignment
        || !AllZero(std::span<const uint8_t>(cursor.Current(), cursor.remaining())))
        return ResultCode::FileCorrupted;

    // Numbers must rise strictly, since FindFrame searches them by bisection and GetFrameRange
    // takes the first and last as the extremes. Gaps are fine: 10, 12, 15 passes, while 10, 11, 11
    // fails at i = 2.
    for (size_t i = 1; i < directory.frameNumbers.size(); ++i) {
        if (directory.frameNumbers[i] <= directory.frameNumbers[i - 1])
            return ResultCode::FileCorrupted;
    }
    for (uint32_t i = 0; i < init.frameCount; ++i)
        ORVALO_QRV_RETURN_IF_FAILED(CheckFrameRanges(i));

    // Set only after every check has passed. Until then FindFrame and the accessors that go
    // through CheckFrameAccess answer NotInitialized, even though members may already be filled.
    open = true;
    return ResultCode::Success;
}

// Does not test the index itself, so the caller must pass one below the frame count. It relies on
// the segment sizes Open has already compared with the total size.
ResultCode SequenceDecoder::CheckFrameRanges(uint32_t index) const
{
    const FrameSummary& summary = directory.summaries[index];
    const FrameDirectoryEntry& entry = directory.entries[index];
    const FileMaxima& m = header.maxima;
    // Open has checked F + frameInfoSegmentSize <= T, so none of these sums wraps.
    const uint64_t frameInfoBegin = header.headerRegionSize;
    // The two segments follow the header region directly. With a region of 256 and a frame info
    // segment of 128 bytes, frame info is [256, 384) and the payload runs from 384 to totalSize.
    const uint64_t payloadBegin = frameInfoBegin + header.frameInfoSegmentSize;
    const uint64_t totalSize = header.totalSize;

    // These blocks must lie wholly inside the frame info segment; a reader that holds that segment
    // in memory can therefore serve them without touching the payload.
    for (const ByteRange* range : { &entry.frameMetadataRange, &entry.partCountsRange, &entry.geometryTransformsRange,
             &entry.socketTransformsRange }) {
        ORVALO_QRV_CORRUPTED_UNLESS(RangeWithin(*range, frameInfoBegin, payloadBegin));
    }
    for (const ByteRange* range : { &entry.frameDataRange, &entry.componentStatsRange, &entry.dynamicStatsRange,
             &entry.meshletMetadataRange, &entry.dynamicMetadataRange, &entry.meshletPartitionRange }) {
        ORVALO_QRV_CORRUPTED_UNLESS(RangeWithin(*range, payloadBegin, totalSize));
    }
    ORVALO_QRV_CORRUPTED_UNLESS(TripleWithin(entry.topologyTriple, payloadBegin, totalSize));
    for (const std::vector<SectionTriple>* triples : { &entry.componentTriples, &entry.dynamicTriples }) {
        for (const SectionTriple& triple : *triples)
            ORVALO_QRV_CORRUPTED_UNLESS(TripleWithin(triple, payloadBegin, totalSize));
    }

    // The maxima in the header must hold for each frame, so that sizes derived from them once are
    // large enough for the whole file.
    ORVALO_QRV_CORRUPTED_UNLESS(
        TripleWithinMaxima(entry.topologyTriple, m.maxTopologyDataBytes, m.maxTopologyHuffmanBytes));
    ORVALO_QRV_CORRUPTED_UNLESS(summary.meshletCount <= m.maxMeshletCount && summary.vertexCount <= m.maxVertexCount
        && summary.triangleCount <= m.maxTriangleCount);
    for (const SectionTriple& triple : entry.componentTriples)
        ORVALO_QRV_CORRUPTED_UNLESS(TripleWithinMaxima(triple, m.maxComponentDataBytes, m.maxComponentHuffmanBytes));
    for (const SectionTriple& triple : entry.dynamicTriples)
        ORVALO_QRV_CORRUPTED_UNLESS(TripleWithinMaxima(triple, m.maxDynamicDataBytes, m.maxDynamicHuffmanBytes));

    // The base is checked before the dynamic fields. The summary and the directory entry each tell
    // whether the frame is dynamic, and a file in which they disagree is refused.
    ORVALO_QRV_CORRUPTED_UNLESS(CheckDynamicBase(index));
    const bool dynamic = summary.baseFrame != kNoFrame;
    ORVALO_QRV_CORRUPTED_UNLESS(entry.IsDynamic() == dynamic);
    // A dynamic frame has to carry at least one dynamic meshlet and cannot have more of them than
    // the mesh has meshlets.
    if (dynamic)
        ORVALO_QRV_CORRUPTED_UNLESS(
            summary.dynamicMeshletCount >= 1 && summary.dynamicMeshletCount <= summary.meshletCount);
    return ResultCode::Success;
}

bool SequenceDecoder::CheckDynamicBase(uint32_t index) const
{
    // The only bounds test needed: the base index is later required to be below this one, so it is
    // in range too.
    if (index >= directory.entries.size())
        return false;
    const FrameSummary& summary = directory.summaries[index];
    if (summary.baseFrame == kNoFrame)
        return true;
    // A base must come earlier, which rules out a frame based on itself and any base for frame 0.
    if (summary.baseFrame >= index)
        return false;
    const FrameSummary& base = directory.summaries[summary.baseFrame];
    // Bases are one level deep. If frame 3 is based on frame 0, frame 5 may name frame 0 but not
    // frame 3.
    if (base.baseFrame != kNoFrame)
        return false;
    if (summary.meshletCount != base.meshletCount || summary.triangleCount != base.triangleCount
        || summary.vertexCount != base.vertexCount || summary.attributeMask != base.attributeMask)
        return false;
    const FrameDirectoryEntry& entry = directory.entries[index];
    const FrameDirectoryEntry& baseEntry = directory.entries[summary.baseFrame];
    // The static sections are compared by their byte ranges, not by content: a dynamic frame must
    // point at the very sections of its base. An identical copy stored elsewhere in the file is
    // refused.
    return entry.topologyTriple == baseEntry.topologyTriple
        && entry.componentStatsRange == baseEntry.componentStatsRange
        && entry.meshletMetadataRange == baseEntry.meshletMetadataRange
        && entry.componentTriples == baseEntry.componentTriples;
}

// The output is only tested for null, never written, so one untyped pointer serves every accessor.
ResultCode SequenceDecoder::CheckFrameAccess(const void* out, uint32_t index, size_t frameCount) const
{
    if (out == nullptr)
        return ResultCode::InvalidArguments;
    if (!open)
        return ResultCode::NotInitialized;
    if (index >= frameCount)
        return ResultCode::OutOfBounds;
    return ResultCode::Success;
}

ResultCode SequenceDecoder::FindFrame(int32_t frameNumber, uint32_t* index) const
{
    if (index == nullptr)
        return ResultCode::InvalidArguments;
    if (!open)
        return ResultCode::NotInitialized;
    const auto& numbers = directory.frameNumbers;
    // Finds the first number not below the wanted one, so equality must still be tested. In 10,
    // 12, 15 a search for 12 gives index 1, 13 lands on 15 and is NotFound, and 16 reaches the
    // end.
    const auto found = std::lower_bound(numbers.begin(), numbers.end(), frameNumber);
    if (found == numbers.end() || *found != frameNumber)
        return ResultCode::NotFound;
    *index = static_cast<uint32_t>(found - numbers.begin());
    return ResultCode::Success;
}

ResultCode SequenceDecoder::GetFrameNumber(uint32_t index, int32_t* number) const
{
    ORVALO_QRV_RETURN_IF_FAILED(CheckFrameAccess(number, index, directory.frameNumbers.size()));
    *number = directory.frameNumbers[index];
    return ResultCode::Success;
}

ResultCode SequenceDecoder::GetFrameDirectoryEntry(uint32_t index, FrameDirectoryEntry* out) const
{
    // The caller gets its own copy of the entry. On failure the output is left unwritten.
    ORVALO_QRV_RETURN_IF_FAILED(CheckFrameAccess(out, index, directory.entries.size()));
    *out = directory.entries[index];
    return ResultCode::Success;
}

ResultCode SequenceDecoder::DecodeFrameHeader(uint32_t index, std::span<const uint8_t> frameMetadataBlock,
    std::span<const uint8_t> partCountsBlock, FrameHeader* out) const
{
    // Must precede the summary lookup below, which does no bounds check of its own.
    ORVALO_QRV_RETURN_IF_FAILED(CheckFrameAccess(out, index, directory.entries.size()));
    return DecodeFrameHeaderBlocks(directory.summaries[index], init, frameMetadataBlock, partCountsBlock, *out);
}

std::pair<int32_t, int32_t> SequenceDecoder::GetFrameRange() const
{
    // A file whose only frame is number 0 gives the same pair, so use IsOpen to tell the two cases
    // apart.
    if (!open || directory.frameNumbers.empty())
        return { 0, 0 };
    return { directory.frameNumbers.front(), directory.frameNumbers.back() };
}

ByteRange SequenceDecoder::GetFrameInfoSegmentRange() const
{
    return { header.headerRegionSize, header.headerRegionSize + header.frameInfoSegmentSize };
}

HeaderFields SequenceDecoder::GetHeaderFields() const
{
    // The values are matched by position, so their order must follow the declaration of
    // HeaderFields.
    return { header.headerRegionSize, header.writerVersion, header.writerCodes, header.frameInfoSegmentSize };
}

} // namespace Orvalo::QRV::Encoding
