// Container writer: payload appends, frame checks and recording, and the one-pass write.
#include "file/SequenceEncoder.h"

#include "file/ByteWriter.h"
#include "file/HeaderChecksum.h"
#include "file/ResultForwarding.h"

#include <algorithm>
#include <cmath>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr ResultCode kInvalid = ResultCode::InvalidArguments;

    bool IsAligned(uint64_t value, uint64_t alignment) { return value % alignment == 0; }

    // Each span below 2^32 bytes and whole u32 words.
    bool CheckSpans(const std::array<std::span<const uint8_t>, 3>& bytes)
    {
        for (const std::span<const uint8_t>& span : bytes) {
            if (span.size() > kMaxSection32Size || !IsAligned(span.size(), 4))
                return false;
        }
        return true;
    }

    bool IsReference(const TripleInput& input) { return input.sourceFrame != kNoFrame; }
    bool IsReference(const SectionInput& input) { return input.sourceFrame != kNoFrame; }
    bool IsBytes(const TripleInput& input) { return !IsReference(input) && !input.rangesGiven; }
    bool IsBytes(const SectionInput& input) { return !IsReference(input) && !input.rangesGiven; }

    bool HasNonEmptyBytes(const TripleInput& input)
    {
        return IsBytes(input)
            && std::any_of(input.bytes.begin(), input.bytes.end(), [](auto span) { return !span.empty(); });
    }
    bool HasNonEmptyBytes(const SectionInput& input) { return IsBytes(input) && !input.bytes.empty(); }

    // Every payload section that would be appended while the frame is recorded.
    bool HasBytesToAppend(const FrameSections& s)
    {
        if (HasNonEmptyBytes(s.topology))
            return true;
        for (const std::vector<TripleInput>* list : { &s.components, &s.dynamicComponents }) {
            for (const TripleInput& input : *list) {
                if (HasNonEmptyBytes(input))
                    return true;
            }
        }
        for (const SectionInput* input :
            { &s.componentStats, &s.meshletMetadata, &s.dynamicStats, &s.dynamicMetadata, &s.meshletPartition }) {
            if (HasNonEmptyBytes(*input))
                return true;
        }
        return false;
    }

    // Empty ranges are stored as start 0, so the encoder keeps them as (0, 0) too:
    // what it compares is then exactly what a reader of the file compares.
    ByteRange Normalized(const ByteRange& range) { return range.Empty() ? ByteRange {} : range; }
    SectionTriple Normalized(const SectionTriple& triple) { return triple.AllEmpty() ? SectionTriple {} : triple; }

    SectionTriple TripleOfSizes(const std::array<std::span<const uint8_t>, 3>& bytes)
    {
        SectionTriple triple;
        uint64_t at = 0;
        for (int i = 0; i < 3; ++i) {
            triple.ranges[i] = { at, at + bytes[i].size() };
            at += bytes[i].size();
        }
        return Normalized(triple);
    }

    void RaiseTo(uint32_t& maximum, uint64_t value)
    {
        if (value > maximum)
            maximum = static_cast<uint32_t>(value);
    }

    void AddOffset(ByteRange& range, uint64_t offset)
    {
        if (!range.Empty()) {
            range.begin += offset;
            range.end += offset;
        }
    }

    void AddOffset(SectionTriple& triple, uint64_t offset)
    {
        if (triple.AllEmpty())
            return;
        for (ByteRange& range : triple.ranges) {
            range.begin += offset;
            range.end += offset;
        }
    }

    ResultCode CopyPayload(Orvalo::OStream* out, Orvalo::IStream* in, uint64_t size)
    {
        if (size == 0)
            return ResultCode::Success;
        std::vector<uint8_t> buffer(std::min(size, kPayloadCopyChunk));
        uint64_t remaining = size;
        while (remaining != 0) {
            const uint64_t chunk = std::min(remaining, kPayloadCopyChunk);
            const std::span<uint8_t> piece(buffer.data(), chunk);
            in->read(piece);
            if (in->fail() || in->gcount() != chunk)
                return ResultCode::IOError;
            out->write(std::span<const uint8_t>(piece));
            if (out->fail())
                return ResultCode::IOError;
            remaining -= chunk;
        }
        return ResultCode::Success;
    }

} // namespace

ResultCode SequenceEncoder::SetPayloadStreams(Orvalo::OStream* out, Orvalo::IStream* in)
{
    if (out == nullptr || in == nullptr)
        return kInvalid;
    if (finished || payloadSize != 0)
        return ResultCode::ApiMisuse;
    payloadOut = out;
    payloadIn = in;
    return ResultCode::Success;
}

ResultCode SequenceEncoder::WritePayload(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return ResultCode::Success;
    payloadOut->write(bytes);
    if (payloadOut->fail())
        return ResultCode::IOError;
    payloadSize += bytes.size();
    return ResultCode::Success;
}

ResultCode SequenceEncoder::AlignPayload()
{
    static constexpr uint8_t kZeros[kPayloadAlignment] = {};
    const uint64_t misalignment = payloadSize % kPayloadAlignment;
    if (misalignment == 0)
        return ResultCode::Success;
    return WritePayload(std::span<const uint8_t>(kZeros, kPayloadAlignment - misalignment));
}

ResultCode SequenceEncoder::AppendSectionBytes(std::span<const uint8_t> bytes, ByteRange& range)
{
    range = {};
    if (bytes.empty())
        return ResultCode::Success;
    if (bytes.size() > kMaxSection32Size)
        return kInvalid;
    ORVALO_QRV_RETURN_IF_FAILED(AlignPayload());
    const uint64_t begin = payloadSize;
    ORVALO_QRV_RETURN_IF_FAILED(WritePayload(bytes));
    range = { begin, payloadSize };
    return ResultCode::Success;
}

ResultCode SequenceEncoder::AppendTripleBytes(
    const std::array<std::span<const uint8_t>, 3>& bytes, SectionTriple& triple)
{
    triple = {};
    if (!CheckSpans(bytes))
        return kInvalid;
    if (bytes[0].empty() && bytes[1].empty() && bytes[2].empty())
        return ResultCode::Success;
    ORVALO_QRV_RETURN_IF_FAILED(AlignPayload());
    for (int i = 0; i < 3; ++i) {
        const uint64_t begin = payloadSize;
        ORVALO_QRV_RETURN_IF_FAILED(WritePayload(bytes[i]));
        triple.ranges[i] = { begin, payloadSize };
    }
    return ResultCode::Success;
}

ResultCode SequenceEncoder::AppendSection(std::span<const uint8_t> bytes, ByteRange* range)
{
    if (range == nullptr)
        return kInvalid;
    if (finished || failed)
        return ResultCode::ApiMisuse;
    const ResultCode result = AppendSectionBytes(bytes, *range);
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
    SectionTriple triple;
    const ResultCode result = AppendTripleBytes(bytes, triple);
    if (result == ResultCode::IOError)
        failed = true;
    *ranges = triple.ranges;
    return result;
}

ResultCode SequenceEncoder::ReadPayload(const ByteRange& range, std::span<uint8_t> bytes)
{
    if (range.begin > range.end || range.end > payloadSize || bytes.size() != range.Size())
        return kInvalid;
    if (finished)
        return ResultCode::ApiMisuse;
    if (range.Empty())
        return ResultCode::Success;
    payloadIn->seekg(range.begin);
    payloadIn->read(bytes);
    if (payloadIn->fail() || payloadIn->gcount() != bytes.size())
        return ResultCode::IOError;
    return ResultCode::Success;
}

ByteRange SequenceEncoder::AppendToFrameInfo(std::span<const uint8_t> bytes)
{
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

    if (summary.baseFrame != kNoFrame)
        return kInvalid;
    if (frameCount != 0 && frameNumber <= directory.frameNumbers.back())
        return kInvalid;
    if (sections.components.size() != componentCount || sections.dynamicComponents.size() != componentCount)
        return kInvalid;
    const size_t attributeCount = descriptor.attributes.size();
    if (attributeCount < 64 && (summary.attributeMask >> attributeCount) != 0)
        return kInvalid;
    if (!CheckPartCounts(summary, header.partMeshletCounts, header.partTriangleCounts, header.vertexAttributeMasks,
            descriptor.parts, descriptor.geometryNames.size()))
        return kInvalid;
    if (!CheckMetadataPairs(header.metadata))
        return kInvalid;

    const auto checkTriple = [&](const TripleInput& input) {
        if (IsReference(input))
            return input.sourceFrame < frameCount;
        if (!input.rangesGiven)
            return CheckSpans(input.bytes);
        const auto& r = input.ranges.ranges;
        for (const ByteRange& range : r) {
            if (range.begin > range.end || range.end > payloadSize || range.Size() > kMaxSection32Size)
                return false;
        }
        if (input.ranges.AllEmpty())
            return true;
        if (r[0].end != r[1].begin || r[1].end != r[2].begin)
            return false;
        return IsAligned(r[0].begin, 4) && IsAligned(r[0].Size(), 4) && IsAligned(r[1].Size(), 4)
            && IsAligned(r[2].Size(), 4);
    };
    if (!checkTriple(sections.topology))
        return kInvalid;
    for (const std::vector<TripleInput>* list : { &sections.components, &sections.dynamicComponents }) {
        for (const TripleInput& input : *list) {
            if (!checkTriple(input))
                return kInvalid;
        }
    }

    const SectionInput* const allSections[]
        = { &sections.componentStats, &sections.dynamicStats, &sections.meshletMetadata, &sections.dynamicMetadata,
              &sections.meshletPartition, &sections.geometryTransforms, &sections.socketTransforms };
    for (const SectionInput* input : allSections) {
        if (IsReference(*input)) {
            if (input->sourceFrame >= frameCount)
                return kInvalid;
        } else if (input->rangesGiven) {
            const ByteRange& range = input->range;
            if (range.begin > range.end || range.end > payloadSize || range.Size() > kMaxSection32Size)
                return kInvalid;
            if (!range.Empty() && !IsAligned(range.begin, 4))
                return kInvalid;
        }
    }
    for (const SectionInput* input : { &sections.componentStats, &sections.dynamicStats, &sections.meshletMetadata,
             &sections.dynamicMetadata, &sections.meshletPartition }) {
        if (IsBytes(*input) && input->bytes.size() > kMaxSection32Size)
            return kInvalid;
    }
    for (const SectionInput* input : { &sections.geometryTransforms, &sections.socketTransforms }) {
        if (!IsReference(*input) && input->rangesGiven)
            return kInvalid;
    }

    const ByteRange& frameData = sections.frameData;
    if (frameData.begin > frameData.end || frameData.end > payloadSize)
        return kInvalid;
    if (!frameData.Empty() && !IsAligned(frameData.begin, 4))
        return kInvalid;
    if (!frameData.Empty() && HasBytesToAppend(sections))
        return kInvalid;
    return ResultCode::Success;
}

FrameDirectoryEntry SequenceEncoder::BuildProvisionalEntry(const FrameSections& sections) const
{
    const auto triple = [&](const TripleInput& input, const SectionTriple& referenced) {
        if (IsReference(input))
            return referenced;
        if (input.rangesGiven)
            return Normalized(input.ranges);
        return TripleOfSizes(input.bytes);
    };
    const auto section = [&](const SectionInput& input, ByteRange FrameDirectoryEntry::*field) {
        if (IsReference(input))
            return directory.entries[input.sourceFrame].*field;
        if (input.rangesGiven)
            return Normalized(input.range);
        return input.bytes.empty() ? ByteRange {} : ByteRange { 0, input.bytes.size() };
    };
    const auto source = [&](uint32_t frame) -> const FrameDirectoryEntry* {
        return frame == kNoFrame ? nullptr : &directory.entries[frame];
    };

    FrameDirectoryEntry entry = MakeEmptyEntry(componentCount);
    const FrameDirectoryEntry* topologySource = source(sections.topology.sourceFrame);
    entry.topologyTriple
        = triple(sections.topology, topologySource ? topologySource->topologyTriple : SectionTriple {});
    for (uint32_t c = 0; c < componentCount; ++c) {
        const FrameDirectoryEntry* s = source(sections.components[c].sourceFrame);
        entry.componentTriples[c] = triple(sections.components[c], s ? s->componentTriples[c] : SectionTriple {});
        const FrameDirectoryEntry* d = source(sections.dynamicComponents[c].sourceFrame);
        entry.dynamicTriples[c] = triple(sections.dynamicComponents[c], d ? d->dynamicTriples[c] : SectionTriple {});
    }
    entry.componentStatsRange = section(sections.componentStats, &FrameDirectoryEntry::componentStatsRange);
    entry.dynamicStatsRange = section(sections.dynamicStats, &FrameDirectoryEntry::dynamicStatsRange);
    entry.meshletMetadataRange = section(sections.meshletMetadata, &FrameDirectoryEntry::meshletMetadataRange);
    entry.dynamicMetadataRange = section(sections.dynamicMetadata, &FrameDirectoryEntry::dynamicMetadataRange);
    entry.meshletPartitionRange = section(sections.meshletPartition, &FrameDirectoryEntry::meshletPartitionRange);
    entry.geometryTransformsRange = section(sections.geometryTransforms, &FrameDirectoryEntry::geometryTransformsRange);
    entry.socketTransformsRange = section(sections.socketTransforms, &FrameDirectoryEntry::socketTransformsRange);
    entry.frameDataRange = Normalized(sections.frameData);
    return entry;
}

bool SequenceEncoder::CheckFrameConsistency(const FrameSummary& summary, const FrameDirectoryEntry& entry) const
{
    const bool dynamic = entry.IsDynamic();
    const uint64_t componentMask = ComponentMaskOf(summary.attributeMask, descriptor.attributes);
    bool anyDynamicTriple = false;
    for (uint32_t c = 0; c < componentCount; ++c) {
        const bool present = summary.meshletCount != 0 && ((componentMask >> c) & 1) != 0;
        if (!present && !entry.componentTriples[c].AllEmpty())
            return false;
        if (!entry.dynamicTriples[c].AllEmpty()) {
            if (!present || !dynamic)
                return false;
            anyDynamicTriple = true;
        }
    }
    if (entry.geometryTransformsRange.Empty() != descriptor.geometryNames.empty())
        return false;
    if (entry.socketTransformsRange.Empty() != descriptor.socketNames.empty())
        return false;

    if (summary.meshletCount == 0) {
        return !dynamic && entry.topologyTriple.AllEmpty() && entry.componentStatsRange.Empty()
            && entry.meshletMetadataRange.Empty() && entry.dynamicStatsRange.Empty()
            && entry.dynamicMetadataRange.Empty() && summary.dynamicMeshletCount == 0 && IsEmptyFrameSummary(summary);
    }
    if (entry.topologyTriple.AllEmpty() || (summary.attributeMask & 1) == 0)
        return false;
    if (!dynamic)
        return entry.dynamicStatsRange.Empty() && entry.dynamicMetadataRange.Empty()
            && summary.dynamicMeshletCount == 0;
    return anyDynamicTriple && summary.dynamicMeshletCount >= 1 && summary.dynamicMeshletCount <= summary.meshletCount;
}

ResultCode SequenceEncoder::AddFrame(int32_t frameNumber, const FrameHeader& header, const FrameSections& sections)
{
    if (!initialized || finished || failed)
        return ResultCode::ApiMisuse;
    ORVALO_QRV_RETURN_IF_FAILED(CheckFrameInputs(frameNumber, header, sections));

    const FrameDirectoryEntry provisional = BuildProvisionalEntry(sections);
    if (!CheckFrameConsistency(header.summary, provisional))
        return kInvalid;

    uint32_t baseFrame = kNoFrame;
    if (provisional.IsDynamic()) {
        // The base mesh must already lie in the payload, or its key could not match.
        if (HasBytesToAppend(sections))
            return kInvalid;
        const auto found = baseFrames.find(BaseFrameKey(header.summary, provisional));
        if (found == baseFrames.end())
            return kInvalid;
        if (found->second.partMeshletCounts != header.partMeshletCounts
            || found->second.partTriangleCounts != header.partTriangleCounts)
            return kInvalid;
        baseFrame = found->second.frameIndex;
    }

    const uint64_t payloadBefore = payloadSize;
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
        if (result == ResultCode::IOError || payloadSize != payloadBefore)
            failed = true;
    }
    return result;
}

ResultCode SequenceEncoder::ResolveTriple(const TripleInput& input, const SectionTriple* referenced, uint32_t& maxData,
    uint32_t& maxHuffman, SectionTriple& out)
{
    if (IsReference(input)) {
        out = *referenced;
        return ResultCode::Success;
    }
    if (input.rangesGiven)
        out = Normalized(input.ranges);
    else
        ORVALO_QRV_RETURN_IF_FAILED(AppendTripleBytes(input.bytes, out));
    RaiseTo(maxData, out.ranges[SectionTriple::kData].Size());
    RaiseTo(maxHuffman, out.ranges[SectionTriple::kHuffman].Size());
    return ResultCode::Success;
}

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
    return AppendSectionBytes(input.bytes, out);
}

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

    const uint64_t payloadStart = payloadSize;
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

    if (payloadSize != payloadStart)
        entry.frameDataRange
            = { (payloadStart + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment, payloadSize };
    else
        entry.frameDataRange = Normalized(sections.frameData);

    FrameSummary summary = header.summary;
    summary.baseFrame = baseFrame;
    RaiseTo(maxima.maxMeshletCount, summary.meshletCount);
    RaiseTo(maxima.maxVertexCount, summary.vertexCount);
    RaiseTo(maxima.maxTriangleCount, summary.triangleCount);

    const uint32_t frameIndex = static_cast<uint32_t>(directory.entries.size());
    if (baseFrame == kNoFrame && summary.meshletCount != 0)
        baseFrames.try_emplace(BaseFrameKey(summary, entry),
            BaseFrame { frameIndex, header.partMeshletCounts, header.partTriangleCounts });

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
    if (std::all_of(record.fileId.begin(), record.fileId.end(), [](uint8_t b) { return b == 0; }))
        return kInvalid;
    finished = true;

    InitSegmentRecord init = BuildInitRecord(descriptor, componentCount);
    init.frameCount = static_cast<uint32_t>(directory.entries.size());
    for (const FrameSummary& summary : directory.summaries) {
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

    const uint64_t headerRegionSize
        = (kFileHeaderSize + InitSegmentSize(init)
              + FrameDirectorySize(directory.summaries, directory.entries, init.attributes) + kSegmentAlignment - 1)
        & ~(kSegmentAlignment - 1);
    const uint64_t frameInfoSegmentSize = (frameInfo.size() + kSegmentAlignment - 1) & ~(kSegmentAlignment - 1);
    const uint64_t payloadStart = headerRegionSize + frameInfoSegmentSize;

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
    header.totalSize = payloadStart + payloadSize;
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
    AppendZeros(region, headerRegionSize - region.size());
    StoreU64LE(region.data() + kHeaderChecksumOffset, HeaderChecksum(region));

    out->write(std::span<const uint8_t>(region));
    out->write(std::span<const uint8_t>(frameInfo));
    const std::vector<uint8_t> padding(frameInfoSegmentSize - frameInfo.size(), 0);
    out->write(std::span<const uint8_t>(padding));
    if (out->fail())
        return ResultCode::IOError;

    payloadIn->seekg(0);
    return CopyPayload(out, payloadIn, payloadSize);
}

} // namespace Orvalo::QRV::Encoding
