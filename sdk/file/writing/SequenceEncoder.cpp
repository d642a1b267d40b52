// Container writer: the description, frame checks and recording, and the one-pass write.
#include "file/writing/SequenceEncoder.h"

#include "file/format/HeaderChecksum.h"
#include "file/io/ByteWriter.h"
#include "file/io/ResultForwarding.h"

#include <algorithm>
#include <cmath>

namespace Orvalo::QRV::Encoding {

namespace {

    // Collects the sections and frames of one file, then writes everything out once. After
    // Initialize, AddFrame checks a frame without changing anything, and EncodeFrame then turns
    // each input into a byte range, by copying an earlier frame's range, taking a given one or
    // appending bytes, and records the frame in the directory. Finish works out where the segments
    // start, shifts the ranges accordingly and writes the file. Two flags govern the calls:
    // finished ends all changes, and failed blocks further appends, frames and Finish once the
    // payload can no longer be relied on.
    constexpr ResultCode kInvalid = ResultCode::InvalidArguments;

    // The comparison is made in 64 bits, but the result is stored in 32, so value must fit in 32
    // bits.
    void RaiseTo(uint32_t& maximum, uint64_t value)
    {
        if (value > maximum)
            maximum = static_cast<uint32_t>(value);
    }

    // An empty range stays untouched, so it still reads as absent after the move. With offset
    // 4096, the range 8 to 20 becomes 4104 to 4116.
    void AddOffset(ByteRange& range, uint64_t offset)
    {
        if (!range.Empty()) {
            range.begin += offset;
            range.end += offset;
        }
    }

    // Only a wholly empty triple is left alone. In any other, empty members move too, so the three
    // ranges keep their positions relative to each other.
    void AddOffset(SectionTriple& triple, uint64_t offset)
    {
        if (triple.AllEmpty())
            return;
        for (ByteRange& range : triple.ranges) {
            range.begin += offset;
            range.end += offset;
        }
    }

} // namespace

ResultCode SequenceEncoder::SetPayloadStreams(Orvalo::OStream* out, Orvalo::IStream* in)
{
    // This works before Initialize as well. Only a finished encoder is refused here; the store
    // decides about the rest.
    if (out == nullptr || in == nullptr)
        return kInvalid;
    if (finished)
        return ResultCode::ApiMisuse;
    return payload.SetStreams(out, in);
}

ResultCode SequenceEncoder::Initialize(const SequenceEncoderDescriptor& d)
{
    if (initialized || finished)
        return ResultCode::ApiMisuse;
    // Counted into a local, so a refused description does not disturb the member.
    uint32_t components = 0;
    if (!CheckEncoderDescriptor(d, components))
        return ResultCode::InvalidArguments;
    // Copy before changing any member, so a failing copy leaves the encoder as it was.
    SequenceEncoderDescriptor copy = d;
    descriptor = std::move(copy);
    componentCount = components;
    initialized = true;
    return ResultCode::Success;
}

ResultCode SequenceEncoder::AppendSection(std::span<const uint8_t> bytes, ByteRange* range)
{
    if (range == nullptr)
        return kInvalid;
    if (finished || failed)
        return ResultCode::ApiMisuse;
    const ResultCode result = payload.AppendSection(bytes, *range);
    // An I/O error is final, as the state of the payload stream is then unknown. Other refusals
    // leave the encoder usable.
    if (result == ResultCode::IOError)
        failed = true;
    return result;
}

ResultCode SequenceEncoder::AppendSections(
    const std::array<std::span<const uint8_t>, 3>& bytes, std::array<ByteRange, 3>* ranges)
{
    if (ranges == nullptr)
        return kInvalid;
    if (finished || failed)
        return ResultCode::ApiMisuse;
    // The ranges are handed out whatever the result, so a caller must look at the code before
    // using them.
    SectionTriple triple;
    const ResultCode result = payload.AppendTriple(bytes, triple);
    if (result == ResultCode::IOError)
        failed = true;
    *ranges = triple.ranges;
    return result;
}

ResultCode SequenceEncoder::ReadPayload(const ByteRange& range, std::span<uint8_t> bytes)
{
    // The buffer must be exactly as long as the range. Reading is still allowed after a failure,
    // but not after Finish.
    if (!payload.Holds(range) || bytes.size() != range.Size())
        return kInvalid;
    if (finished)
        return ResultCode::ApiMisuse;
    return payload.Read(range, bytes);
}

ByteRange SequenceEncoder::AppendToFrameInfo(std::span<const uint8_t> bytes)
{
    // The padding goes in before begin is taken, so it belongs to no range. At size 10 two zeros
    // are added and the block begins at 12. At size 12 the outer modulo turns 4 into 0 and nothing
    // is added.
    AppendZeros(frameInfo, (kFrameInfoAlignment - frameInfo.size() % kFrameInfoAlignment) % kFrameInfoAlignment);
    const uint64_t begin = frameInfo.size();
    AppendBytes(frameInfo, bytes);
    return { begin, frameInfo.size() };
}

ResultCode SequenceEncoder::CheckFrameInputs(
    int32_t frameNumber, const FrameHeader& header, const FrameSections& sections) const
{
    const FrameSummary& summary = header.summary;
    const uint64_t frameCount = directory.entries.size();

    // The caller leaves the base frame unset; AddFrame looks it up itself.
    if (summary.baseFrame != kNoFrame)
        return kInvalid;
    // Frame numbers must rise strictly but may skip. After 5, both 4 and 5 are refused and 9 is
    // accepted.
    if (frameCount != 0 && frameNumber <= directory.frameNumbers.back())
        return kInvalid;
    const size_t attributeCount = descriptor.attributes.size();
    // Bits past the last attribute are refused: with three attributes, 0b1000 >> 3 leaves 1. At 64
    // attributes every bit is in use and the shift would be undefined.
    if (attributeCount < 64 && (summary.attributeMask >> attributeCount) != 0)
        return kInvalid;
    if (!CheckPartCounts(summary, header.partMeshletCounts, header.partTriangleCounts, header.vertexAttributeMasks,
            descriptor.parts, descriptor.geometryNames.size()))
        return kInvalid;
    if (!CheckMetadataPairs(header.metadata))
        return kInvalid;
    // Holding references below frameCount is what lets EncodeFrame index the directory without a
    // test of its own.
    if (!CheckFrameSections(sections, frameCount, payload.Size(), componentCount))
        return kInvalid;
    return ResultCode::Success;
}

bool SequenceEncoder::CheckFrameConsistency(const FrameSummary& summary, const FrameDirectoryEntry& entry) const
{
    const bool dynamic = entry.IsDynamic();
    const uint64_t componentMask = ComponentMaskOf(summary.attributeMask, descriptor.attributes);
    bool anyDynamicTriple = false;
    for (uint32_t c = 0; c < componentCount; ++c) {
        // A component counts as present only if the frame has meshlets and the component's
        // attribute is in the mask. An absent one may have neither plain nor dynamic data.
        const bool present = summary.meshletCount != 0 && ((componentMask >> c) & 1) != 0;
        if (!present && !entry.componentTriples[c].AllEmpty())
            return false;
        if (!entry.dynamicTriples[c].AllEmpty()) {
            if (!present || !dynamic)
                return false;
            anyDynamicTriple = true;
        }
    }
    // The transforms must be there exactly when the description names geometries, and the same
    // holds for sockets below. This applies to frames without a mesh too.
    if (entry.geometryTransformsRange.Empty() != descriptor.geometryNames.empty())
        return false;
    if (entry.socketTransformsRange.Empty() != descriptor.socketNames.empty())
        return false;

    // A frame without meshlets may carry no mesh data at all, and its summary must be the empty
    // one.
    if (summary.meshletCount == 0) {
        return !dynamic && entry.topologyTriple.AllEmpty() && entry.componentStatsRange.Empty()
            && entry.meshletMetadataRange.Empty() && entry.dynamicStatsRange.Empty()
            && entry.dynamicMetadataRange.Empty() && summary.dynamicMeshletCount == 0 && IsEmptyFrameSummary(summary);
    }
    // Each mesh needs topology and the attribute at bit 0.
    if (entry.topologyTriple.AllEmpty() || (summary.attributeMask & 1) == 0)
        return false;
    if (!dynamic)
        return entry.dynamicStatsRange.Empty() && entry.dynamicMetadataRange.Empty()
            && summary.dynamicMeshletCount == 0;
    // A dynamic frame needs at least one dynamic triple, and between one and all of its meshlets
    // must be dynamic.
    return anyDynamicTriple && summary.dynamicMeshletCount >= 1 && summary.dynamicMeshletCount <= summary.meshletCount;
}

ResultCode SequenceEncoder::AddFrame(int32_t frameNumber, const FrameHeader& header, const FrameSections& sections)
{
    if (!initialized || finished || failed)
        return ResultCode::ApiMisuse;
    ORVALO_QRV_RETURN_IF_FAILED(CheckFrameInputs(frameNumber, header, sections));

    // Built from the inputs and earlier entries alone. No byte has been appended yet, so a refusal
    // up to EncodeFrame has nothing to undo.
    const FrameDirectoryEntry provisional = ProvisionalEntry(sections, directory.entries, componentCount);
    if (!CheckFrameConsistency(header.summary, provisional))
        return kInvalid;

    uint32_t baseFrame = kNoFrame;
    if (provisional.IsDynamic()) {
        // The base mesh must already lie in the payload, or its key could not match.
        if (HasBytesToAppend(sections))
            return kInvalid;
        // The base is found by content: an earlier frame whose key, made from its summary and
        // entry, equals this one's. The part counts are compared separately.
        const auto found = baseFrames.find(BaseFrameKey(header.summary, provisional));
        if (found == baseFrames.end())
            return kInvalid;
        if (found->second.partMeshletCounts != header.partMeshletCounts
            || found->second.partTriangleCounts != header.partTriangleCounts)
            return kInvalid;
        baseFrame = found->second.frameIndex;
    }

    // Taken so that a refused frame can be rolled back. The directory and baseFrames need no copy,
    // because EncodeFrame changes them only after its last refusal.
    const uint64_t payloadBefore = payload.Size();
    const size_t frameInfoBefore = frameInfo.size();
    const FileMaxima maximaBefore = maxima;
    std::vector<uint8_t> partCountsBefore = lastPartCountsBlock;
    const ResultCode result = EncodeFrame(frameNumber, header, sections, baseFrame);
    if (result != ResultCode::Success) {
        maxima = maximaBefore;
        frameInfo.resize(frameInfoBefore);
        // The block a refused frame stored is gone with the segment bytes; a later
        // frame must not share it.
        lastPartCountsBlock = std::move(partCountsBefore);
        // Appended payload bytes are not taken back, so a refusal after the payload has grown ends
        // the encoder's use. One that came earlier, such as an oversized metadata block, leaves it
        // ready for another frame.
        if (result == ResultCode::IOError || payload.Size() != payloadBefore)
            failed = true;
    }
    return result;
}

ResultCode SequenceEncoder::ResolveTriple(const TripleInput& input, const SectionTriple* referenced, uint32_t& maxData,
    uint32_t& maxHuffman, SectionTriple& out)
{
    // referenced is read only here and may be null for other inputs. The maxima are skipped
    // because this triple was counted when it was first recorded.
    if (IsReference(input)) {
        out = *referenced;
        return ResultCode::Success;
    }
    // Given ranges point at bytes already in the payload, so nothing is written, but their sizes
    // still count towards the maxima.
    if (input.rangesGiven)
        out = Normalized(input.ranges);
    else
        ORVALO_QRV_RETURN_IF_FAILED(payload.AppendTriple(input.bytes, out));
    RaiseTo(maxData, out.ranges[SectionTriple::kData].Size());
    RaiseTo(maxHuffman, out.ranges[SectionTriple::kHuffman].Size());
    return ResultCode::Success;
}

// Follows the same three ways as ResolveTriple, without maxima.
ResultCode SequenceEncoder::ResolveSection(const SectionInput& input, const ByteRange* referenced, ByteRange& out)
{
    if (IsReference(input)) {
        out = *referenced;
        return ResultCode::Success;
    }
    if (input.rangesGiven) {
        out = Normalized(input.range);
        return ResultCode::Success;
    }
    return payload.AppendSection(input.bytes, out);
}

// Frame info comes first, then the payload, then the directory. The size checks of the frame info
// blocks thus run before any payload byte is written, while a refusal can still be undone.
ResultCode SequenceEncoder::EncodeFrame(
    int32_t frameNumber, const FrameHeader& header, const FrameSections& sections, uint32_t baseFrame)
{
    // The earlier frame a reference names; checked below the frame count by AddFrame.
    const auto source = [&](uint32_t frame) -> const FrameDirectoryEntry* {
        return frame == kNoFrame ? nullptr : &directory.entries[frame];
    };
    FrameDirectoryEntry entry = MakeEmptyEntry(componentCount);

    std::vector<uint8_t> block;
    WriteFrameMetadataBlock(header.metadata, block);
    if (block.size() > kMaxSection32Size)
        return kInvalid;
    if (!block.empty())
        entry.frameMetadataRange = AppendToFrameInfo(block);

    block.clear();
    WritePartCountsBlock(header.partMeshletCounts, header.partTriangleCounts, header.vertexAttributeMasks, block);
    // lastPartCountsBlock matches the range of the newest entry, whether that frame stored the
    // block or shared it. A run of frames with equal counts therefore points at one stored block.
    if (!directory.entries.empty() && block == lastPartCountsBlock) {
        entry.partCountsRange = directory.entries.back().partCountsRange;
    } else {
        if (block.size() > kMaxSection32Size)
            return kInvalid;
        entry.partCountsRange = AppendToFrameInfo(block);
        lastPartCountsBlock = std::move(block);
    }

    // The directory stores the geometry block's size in 64 bits, the socket block's in 32.
    const SectionInput& geometry = sections.geometryTransforms;
    // A reference copies the earlier frame's range, so the same transforms are stored once.
    if (IsReference(geometry))
        entry.geometryTransformsRange = directory.entries[geometry.sourceFrame].geometryTransformsRange;
    else if (!geometry.bytes.empty())
        entry.geometryTransformsRange = AppendToFrameInfo(geometry.bytes);
    const SectionInput& socket = sections.socketTransforms;
    if (IsReference(socket)) {
        entry.socketTransformsRange = directory.entries[socket.sourceFrame].socketTransformsRange;
    } else {
        if (socket.bytes.size() > kMaxSection32Size)
            return kInvalid;
        if (!socket.bytes.empty())
            entry.socketTransformsRange = AppendToFrameInfo(socket.bytes);
    }

    const uint64_t payloadStart = payload.Size();
    const FrameDirectoryEntry* topologySource = source(sections.topology.sourceFrame);
    ORVALO_QRV_RETURN_IF_FAILED(
        ResolveTriple(sections.topology, topologySource ? &topologySource->topologyTriple : nullptr,
            maxima.maxTopologyDataBytes, maxima.maxTopologyHuffmanBytes, entry.topologyTriple));
    for (uint32_t c = 0; c < componentCount; ++c) {
        const TripleInput& component = sections.components[c];
        const FrameDirectoryEntry* componentSource = source(component.sourceFrame);
        ORVALO_QRV_RETURN_IF_FAILED(
            ResolveTriple(component, componentSource ? &componentSource->componentTriples[c] : nullptr,
                maxima.maxComponentDataBytes, maxima.maxComponentHuffmanBytes, entry.componentTriples[c]));
        const TripleInput& dynamic = sections.dynamicComponents[c];
        const FrameDirectoryEntry* dynamicSource = source(dynamic.sourceFrame);
        ORVALO_QRV_RETURN_IF_FAILED(ResolveTriple(dynamic, dynamicSource ? &dynamicSource->dynamicTriples[c] : nullptr,
            maxima.maxDynamicDataBytes, maxima.maxDynamicHuffmanBytes, entry.dynamicTriples[c]));
    }
    // Pairs each input with the entry field it fills, so one loop serves all of them. The order
    // here is also the order in which their bytes are appended.
    const std::pair<const SectionInput*, ByteRange FrameDirectoryEntry::*> payloadSections[] = {
        { &sections.componentStats, &FrameDirectoryEntry::componentStatsRange },
        { &sections.dynamicStats, &FrameDirectoryEntry::dynamicStatsRange },
        { &sections.meshletMetadata, &FrameDirectoryEntry::meshletMetadataRange },
        { &sections.dynamicMetadata, &FrameDirectoryEntry::dynamicMetadataRange },
        { &sections.meshletPartition, &FrameDirectoryEntry::meshletPartitionRange },
    };
    for (const auto& [input, field] : payloadSections) {
        const FrameDirectoryEntry* sectionSource = source(input->sourceFrame);
        ORVALO_QRV_RETURN_IF_FAILED(
            ResolveSection(*input, sectionSource ? &(sectionSource->*field) : nullptr, entry.*field));
    }

    // If this frame added bytes, its data range runs from the first aligned offset to the new end,
    // leaving out any padding before it. Otherwise the caller's range is kept.
    if (payload.Size() != payloadStart)
        entry.frameDataRange = { AlignedPayloadOffset(payloadStart), payload.Size() };
    else
        entry.frameDataRange = Normalized(sections.frameData);

    FrameSummary summary = header.summary;
    summary.baseFrame = baseFrame;
    RaiseTo(maxima.maxMeshletCount, summary.meshletCount);
    RaiseTo(maxima.maxVertexCount, summary.vertexCount);
    RaiseTo(maxima.maxTriangleCount, summary.triangleCount);

    const uint32_t frameIndex = static_cast<uint32_t>(directory.entries.size());
    // Only a frame with a mesh and no base of its own can serve as a base. try_emplace keeps the
    // earliest frame when a later one has the same key.
    if (baseFrame == kNoFrame && summary.meshletCount != 0)
        baseFrames.try_emplace(BaseFrameKey(summary, entry),
            BaseFrame { frameIndex, header.partMeshletCounts, header.partTriangleCounts });

    // The three lists run in parallel, one element per frame, and must grow together. Nothing
    // after this point returns a refusal.
    directory.frameNumbers.push_back(frameNumber);
    directory.summaries.push_back(summary);
    directory.entries.push_back(std::move(entry));
    return ResultCode::Success;
}

ResultCode SequenceEncoder::Finish(Orvalo::OStream* out, const FileHeaderRecord& record)
{
    if (out == nullptr)
        return kInvalid;
    if (!initialized || directory.entries.empty() || finished || failed)
        return ResultCode::ApiMisuse;
    // An all-zero id is refused before finished is set, so the caller can try again with another
    // one.
    if (std::all_of(record.fileId.begin(), record.fileId.end(), [](uint8_t b) { return b == 0; }))
        return kInvalid;
    // Set before any output, so Finish cannot be repeated even if writing fails. The ranges are
    // about to become absolute, and a second pass would shift them twice.
    finished = true;

    InitSegmentRecord init = BuildInitRecord(descriptor, componentCount);
    init.frameCount = static_cast<uint32_t>(directory.entries.size());
    for (const FrameSummary& summary : directory.summaries) {
        // A frame without a mesh has no bounds to add.
        if (summary.meshletCount == 0)
            continue;
        // A not-a-number bound compares false and never replaces the current one.
        for (int i = 0; i < 3; ++i) {
            if (summary.boundsMin[i] < init.boundsMin[i])
                init.boundsMin[i] = summary.boundsMin[i];
            if (summary.boundsMax[i] > init.boundsMax[i])
                init.boundsMax[i] = summary.boundsMax[i];
        }
    }

    // Rounds up to the alignment, which must be a power of two for the mask to work: with 16, a
    // size of 35 becomes (35 + 15) & ~15 = 48. The size has to be known before the ranges move,
    // since it is their offset.
    const uint64_t headerRegionSize
        = (kFileHeaderSize + InitSegmentSize(init)
              + FrameDirectorySize(directory.summaries, directory.entries, init.attributes) + kSegmentAlignment - 1)
        & ~(kSegmentAlignment - 1);
    const uint64_t frameInfoSegmentSize = (frameInfo.size() + kSegmentAlignment - 1) & ~(kSegmentAlignment - 1);
    const uint64_t payloadStart = headerRegionSize + frameInfoSegmentSize;

    // Ranges into the frame info segment move by the header region's size, ranges into the payload
    // by payloadStart. A new range field in the entry must be added to the list of the segment it
    // points into.
    for (FrameDirectoryEntry& entry : directory.entries) {
        for (ByteRange* range : { &entry.frameMetadataRange, &entry.partCountsRange, &entry.geometryTransformsRange,
                 &entry.socketTransformsRange })
            AddOffset(*range, headerRegionSize);
        for (ByteRange* range : { &entry.frameDataRange, &entry.componentStatsRange, &entry.dynamicStatsRange,
                 &entry.meshletMetadataRange, &entry.dynamicMetadataRange, &entry.meshletPartitionRange })
            AddOffset(*range, payloadStart);
        AddOffset(entry.topologyTriple, payloadStart);
        for (SectionTriple& triple : entry.componentTriples)
            AddOffset(triple, payloadStart);
        for (SectionTriple& triple : entry.dynamicTriples)
            AddOffset(triple, payloadStart);
    }

    FileHeader header;
    header.fileId = record.fileId;
    header.totalSize = payloadStart + payload.Size();
    header.headerRegionSize = headerRegionSize;
    header.writerVersion = record.writerVersion;
    header.writerCodes = record.writerCodes;
    header.frameInfoSegmentSize = frameInfoSegmentSize;
    header.maxima = maxima;

    std::vector<uint8_t> region;
    region.reserve(headerRegionSize);
    WriteFileHeader(header, region);
    WriteInitSegment(init, region);
    WriteFrameDirectory(directory, init.attributes, region);
    // The records written so far must not exceed the computed size, or this unsigned subtraction
    // would wrap.
    AppendZeros(region, headerRegionSize - region.size());
    // Done last, because the checksum is taken over the whole region, padding included. It is
    // computed before its own field is overwritten.
    StoreU64LE(region.data() + kHeaderChecksumOffset, HeaderChecksum(region));

    out->write(std::span<const uint8_t>(region));
    out->write(std::span<const uint8_t>(frameInfo));
    const std::vector<uint8_t> padding(frameInfoSegmentSize - frameInfo.size(), 0);
    out->write(std::span<const uint8_t>(padding));
    // Tested once for the three writes, before the payload copy begins.
    if (out->fail())
        return ResultCode::IOError;

    // The payload needs no padding in front, as the frame info segment was filled up to its
    // aligned size.
    return payload.CopyTo(out);
}

} // namespace Orvalo::QRV::Encoding
