// The sequence file writer: the intake of frames (the payload temp file, section
// records, repeats, frame metadata, trimming) and the file write in its steps
// (attribute layout, description checks, channel tables, frame records, output).
#include "file/writing/SequenceFileWriter.h"

#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/FileIdentifier.h"
#include "file/format/TransformChannels.h"
#include "file/io/ResultForwarding.h"
#include "file/io/ResultMessages.h"
#include "file/io/StdStreamWrapper.h"
#include "file/writing/FileAttributeLayout.h"
#include "file/writing/ReplacingOutputFile.h"
#include "file/writing/SequenceDescriptionChecks.h"

#include <string>
#include <unordered_map>

namespace OrvaloQRVFile {

namespace {

    using Orvalo::QRV::ResultToString;
    namespace Encoding = Orvalo::QRV::Encoding;

    bool HasMesh(const EncodedFrame& frame) { return frame.mesh != nullptr && frame.mesh->meshletCount != 0; }

    bool IsDynamicFrame(const EncodedFrame& frame)
    {
        return HasMesh(frame) && frame.dynamicMesh != nullptr && frame.dynamicMesh->meshletCount > 0;
    }

    constexpr const char* kFinishedMessage = "the sequence file writer is finished";

    // Frames whose transform blocks are byte-identical share the first one.
    struct BlockDedupTable {
        struct Block {
            uint32_t firstFrame = 0;
            std::span<const uint8_t> bytes;
        };
        std::unordered_map<uint64_t, std::vector<uint32_t>> byHash;
        std::vector<Block> blocks;
        std::vector<uint32_t> frameBlock;
    };

    void FindDuplicateBlock(BlockDedupTable& table, uint32_t frameIndex, std::span<const uint8_t> bytes)
    {
        const std::span<const uint8_t> spans[1] = { bytes };
        std::vector<uint32_t>& candidates = table.byHash[HashSpans(spans)];
        for (uint32_t k : candidates) {
            const std::span<const uint8_t> stored = table.blocks[k].bytes;
            if (std::equal(stored.begin(), stored.end(), bytes.begin(), bytes.end())) {
                table.frameBlock[frameIndex] = k;
                return;
            }
        }
        const uint32_t k = static_cast<uint32_t>(table.blocks.size());
        candidates.push_back(k);
        table.frameBlock[frameIndex] = k;
        table.blocks.push_back({ frameIndex, bytes });
    }

    // One transform channel: every frame's block, and which frame first stored each.
    struct ChannelTable {
        std::vector<std::vector<uint8_t>> blocks;
        BlockDedupTable dedup;

        // The frame's block, or a reference to the earlier frame with the same bytes.
        Encoding::SectionInput Input(uint32_t frameIndex) const
        {
            Encoding::SectionInput input;
            const uint32_t firstFrame = dedup.blocks[dedup.frameBlock[frameIndex]].firstFrame;
            if (firstFrame != frameIndex)
                input.sourceFrame = firstFrame;
            else
                input.bytes = blocks[frameIndex];
            return input;
        }
    };

    ChannelTable EncodeChannelTable(std::span<const EncodedFrame* const> frames, Encoding::TransformList list,
        uint64_t rowCount, std::span<const Orvalo::QRV::GeometryAttribute> attributes)
    {
        ChannelTable table;
        table.blocks = Encoding::EncodeChannels(frames, list, rowCount, attributes);
        table.dedup.frameBlock.assign(frames.size(), 0xFFFFFFFFu);
        for (uint32_t i = 0; i < frames.size(); ++i)
            FindDuplicateBlock(table.dedup, i, table.blocks[i]);
        return table;
    }

    Encoding::SequenceEncoderDescriptor BuildEncoderDescriptor(const SequenceDescription& d,
        const FileAttributeLayout& layout, const CheckedDescription& checked, bool singleTopology,
        const MeshSectionStore& store)
    {
        Encoding::SequenceEncoderDescriptor descriptor;
        descriptor.playbackInfo = d.playbackInfo;
        descriptor.initFlags = (singleTopology ? Encoding::kInitFlagSingleTopology : 0)
            | (d.settings.predictFromPreviousVertex ? Encoding::kInitFlagPredictFromPreviousVertex : 0);
        descriptor.meshletTriangleLimit = static_cast<uint16_t>(store.LargestMeshletTriangleCount());
        descriptor.meshletVertexLimit = static_cast<uint16_t>(store.LargestMeshletVertexCount());
        for (uint32_t t = 0; t < Orvalo::QRV::kAttributeTypeCount; ++t) {
            if (layout.count[t] != 0)
                descriptor.attributes.push_back({ checked.typeNames[t], static_cast<uint8_t>(layout.count[t]),
                    Orvalo::QRV::QualityValueForType(t, d.settings), static_cast<uint8_t>(layout.integer[t]) });
        }
        for (uint32_t m = 0; m < checked.materialNames.size(); ++m)
            descriptor.materials.push_back({ checked.materialNames[m], m });
        descriptor.geometryNames = d.geometryNames;
        descriptor.parts = d.parts;
        descriptor.socketNames = d.socketNames;
        for (size_t j = 0; j < d.geometryAttributes.size(); ++j)
            descriptor.geometryAttributes.push_back(
                { checked.geometryAttributeNames[j], static_cast<uint8_t>(d.geometryAttributes[j].components),
                    static_cast<uint8_t>(d.geometryAttributes[j].dataType == 1 ? 1 : 0) });
        descriptor.metadata = d.metadata;
        return descriptor;
    }

    // A section or triple the section store has already put in the payload.
    Encoding::SectionInput InPayload(const ByteRange& range)
    {
        Encoding::SectionInput input;
        input.range = range;
        input.rangesGiven = true;
        return input;
    }

    Encoding::TripleInput InPayload(const SectionTriple& triple)
    {
        Encoding::TripleInput input;
        input.ranges = triple;
        input.rangesGiven = true;
        return input;
    }

    // The frame header the encoder records for a frame, and its sections as
    // ranges already in the payload.
    void BuildFrameInput(const EncodedFrame& frame, const FrameSectionRecord& record, const FrameComponentMap& map,
        const std::vector<uint64_t>& vertexMasks, uint64_t partCount, uint32_t fileComponentCount,
        Encoding::FrameHeader& header, Encoding::FrameSections& sections)
    {
        const MeshSections* s = record.sections.get();
        sections.components.resize(fileComponentCount);
        sections.dynamicComponents.resize(fileComponentCount);
        header.metadata = frame.metadata;
        header.partMeshletCounts.assign(partCount, 0);
        header.partTriangleCounts.assign(partCount, 0);
        if (s == nullptr)
            return;
        Encoding::FrameSummary& summary = header.summary;
        summary.meshletCount = s->meshletCount;
        summary.triangleCount = s->triangleCount;
        summary.vertexCount = s->vertexCount;
        summary.attributeMask = map.attributeMask;
        if (frame.boundsMin[0] <= frame.boundsMax[0]) {
            summary.boundsMin = frame.boundsMin;
            summary.boundsMax = frame.boundsMax;
        } else {
            summary.boundsMin = { s->bounds[0], s->bounds[1], s->bounds[2] };
            summary.boundsMax = { s->bounds[3], s->bounds[4], s->bounds[5] };
        }
        summary.dynamicMeshletCount = record.dynamic != 0 ? record.dynamicMeshletCount : 0;
        std::copy(s->partMeshletCounts.begin(), s->partMeshletCounts.end(), header.partMeshletCounts.begin());
        std::copy(s->partTriangleCounts.begin(), s->partTriangleCounts.end(), header.partTriangleCounts.begin());
        header.vertexAttributeMasks = vertexMasks;

        sections.topology = InPayload(s->topology);
        for (size_t k = 0; k < s->components.size(); ++k)
            sections.components[map.fileComponents[k]] = InPayload(s->components[k]);
        sections.componentStats = InPayload(s->componentStats);
        sections.meshletMetadata = InPayload(s->meshletMetadata);
        if (record.dynamic != 0) {
            for (size_t k = 0; k < record.dynamicComponentMapping.size(); ++k) {
                if (record.dynamicComponentMapping[k] != kNoDynamicComponent)
                    sections.dynamicComponents[map.fileComponents[k]] = InPayload(record.dynamicTriples[k]);
            }
            sections.dynamicStats = InPayload(record.dynamicStats);
            sections.dynamicMetadata = InPayload(record.dynamicMetadata);
            sections.meshletPartition = InPayload(record.meshletPartition);
        }
    }

    // Every frame's header and sections, in order.
    ResultCode EncodeFrames(Encoding::SequenceEncoder& encoder, std::span<const EncodedFrame* const> frames,
        std::span<const FrameSectionRecord> records, const SequenceDescription& d, const FileAttributeLayout& layout,
        const CheckedDescription& checked, std::string& error)
    {
        // Transform channels, one block per frame; identical blocks shared.
        const ChannelTable geometryTable = EncodeChannelTable(
            frames, &EncodedFrame::geometryTransforms, d.geometryNames.size(), d.geometryAttributes);
        const bool hasSockets = !d.socketNames.empty();
        ChannelTable socketTable;
        if (hasSockets)
            socketTable = EncodeChannelTable(frames, &EncodedFrame::socketTransforms, d.socketNames.size(), {});

        for (uint32_t i = 0; i < frames.size(); ++i) {
            const EncodedFrame& frame = *frames[i];
            Encoding::FrameHeader header;
            Encoding::FrameSections sections;
            BuildFrameInput(frame, records[i], checked.componentMaps[i], checked.vertexMasks[i], d.parts.size(),
                layout.total, header, sections);
            sections.geometryTransforms = geometryTable.Input(i);
            if (hasSockets)
                sections.socketTransforms = socketTable.Input(i);
            sections.frameData = records[i].frameData;

            if (i > 0 && frame.frameNumber <= frames[i - 1]->frameNumber) {
                error = "frame numbers must increase, frame " + std::to_string(i) + " has number "
                    + std::to_string(frame.frameNumber) + " after " + std::to_string(frames[i - 1]->frameNumber);
                return ResultCode::InvalidArguments;
            }
            if (const ResultCode result = encoder.AddFrame(frame.frameNumber, header, sections);
                result != ResultCode::Success) {
                error = "failed to encode frame " + std::to_string(i) + ": " + ResultToString(result);
                return result;
            }
        }
        return ResultCode::Success;
    }

    // The header record, then the output file, checked after its bytes have
    // really been handed to the system: a failure on flush or close is a failed
    // write too. The file takes the path's place only when it is complete.
    ResultCode WriteOutput(Encoding::SequenceEncoder& encoder, const std::string& path, std::string& error)
    {
        Encoding::FileHeaderRecord headerRecord;
        if (!DrawFileId(headerRecord.fileId)) {
            error = "cannot draw a random file identifier";
            return ResultCode::GeneralFailure;
        }
        headerRecord.writerVersion = { 1, 0, 0, 0 };
        headerRecord.writerCodes = { 0, 3 };

        ReplacingOutputFile output(path);
        if (!output.IsOpen()) {
            error = "cannot open output file: " + path;
            return ResultCode::IOError;
        }
        Orvalo::STDOStreamWrapper wrapper(&output.Stream());
        if (const ResultCode result = encoder.Finish(&wrapper, headerRecord); result != ResultCode::Success) {
            output.Discard();
            error = "failed to write file: " + ResultToString(result);
            return result;
        }
        if (!output.Commit()) {
            error = "failed to write file: " + path;
            return ResultCode::IOError;
        }
        return ResultCode::Success;
    }

} // namespace

void CreateSequenceFileWriter(SequenceFileWriterHandle& handle) { handle = std::make_unique<SequenceFileWriter>(); }

const char* AttributeName(uint32_t type)
{
    if (const char* name = Orvalo::QRV::BuiltInAttributeName(type))
        return name;
    if (type == ORVALO_QRV_ATTRIBUTE_CUSTOM
        || (type >= Orvalo::QRV::kBuiltInAttributeTypeCount && type < Orvalo::QRV::kAttributeTypeCount))
        return "custom";
    return "unknown";
}

std::pair<uint64_t, uint64_t> FindNonEmptyRange(uint64_t count, const std::function<bool(uint64_t)>& isEmpty)
{
    uint64_t first = 0;
    while (first < count && isEmpty(first))
        ++first;
    if (first == count)
        return { 0, count };
    uint64_t end = count;
    while (isEmpty(end - 1))
        --end;
    return { first, end };
}

ResultCode SequenceFileWriter::OpenPayloadFile(const std::string& path, std::string& error)
{
    auto file = std::make_unique<PayloadFile>(path);
    if (file->IsOpen() && encoder.SetPayloadStreams(file.get(), file.get()) == ResultCode::Success) {
        payloadFile = std::move(file);
        return ResultCode::Success;
    }
    // Destroying the new payload file deletes whatever it created. A refused
    // path may still name an existing file: PayloadFile truncated and removed it
    // only when it could open it, which is what the caller asked for.
    error = "cannot open payload file: " + path;
    return ResultCode::IOError;
}

ResultCode SequenceFileWriter::AddFrame(EncodedFrame&& frame, uint32_t repeatIndex, std::string& error)
{
    if (finished) {
        EncodedFrame discarded = std::move(frame);
        error = kFinishedMessage;
        return ResultCode::ApiMisuse;
    }
    EncodedFrame& stored = frameStore.emplace_back(std::move(frame));
    if (repeatIndex < frames.size()) {
        // A frame that repeats a mesh takes its geometry attribute values from
        // the repeated frame.
        stored.geometryAttributeMasks = frames[repeatIndex]->geometryAttributeMasks;
        stored.geometryAttributeValues = frames[repeatIndex]->geometryAttributeValues;
    }
    const ResultCode result = AddFrameRecord(stored, repeatIndex, error);
    // The sections are in the payload now (or the frame is refused): the
    // compressed meshes need not stay in memory until the file is written.
    stored.mesh.reset();
    stored.dynamicMesh.reset();
    stored.dynamicMeshletMask = {};
    stored.dynamicComponentMapping = {};
    if (result != ResultCode::Success)
        frameStore.pop_back();
    return result;
}

ResultCode SequenceFileWriter::AddFrameRecord(const EncodedFrame& frame, uint32_t repeatIndex, std::string& error)
{
    const uint32_t frameIndex = static_cast<uint32_t>(records.size());
    FrameSectionRecord record;
    if (repeatIndex == kNoRepeat) {
        if (HasMesh(frame)) {
            const uint64_t before = encoder.GetPayloadSize();
            ORVALO_QRV_RETURN_IF_FAILED(sectionStore.StoreMesh(frame.mesh, frameIndex, record.sections, error));
            if (IsDynamicFrame(frame))
                ORVALO_QRV_RETURN_IF_FAILED(sectionStore.StoreDynamicPart(frame, frameIndex, record, error));
            const uint64_t after = encoder.GetPayloadSize();
            if (after > before)
                record.frameData = { Encoding::AlignedPayloadOffset(before), after };
        }
    } else {
        if (repeatIndex >= frameIndex) {
            error = "frame " + std::to_string(frameIndex) + " repeats the mesh of frame " + std::to_string(repeatIndex)
                + ", which is not an earlier frame";
            return ResultCode::InvalidArguments;
        }
        record = records[repeatIndex];
        record.frameData = {};
    }
    records.push_back(std::move(record));
    frames.push_back(&frame);
    return ResultCode::Success;
}

void SequenceFileWriter::SetFrameMetadata(uint32_t storeIndex, std::vector<Orvalo::QRV::Encoding::MetadataPair>&& pairs)
{
    if (storeIndex < frameStore.size())
        frameStore[storeIndex].metadata = std::move(pairs);
}

bool SequenceFileWriter::IsEmptyFrame(size_t frameIndex) const
{
    return records[frameIndex].sections == nullptr && frames[frameIndex]->socketTransforms.empty();
}

uint32_t SequenceFileWriter::TrimEmptyFrames()
{
    const auto [first, end] = FindNonEmptyRange(frames.size(), [this](uint64_t i) { return IsEmptyFrame(i); });
    const uint64_t removed = frames.size() - (end - first);
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(end), frames.end());
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(end), records.end());
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
    return static_cast<uint32_t>(removed);
}

ResultCode SequenceFileWriter::Finish(
    const std::string& path, const SequenceDescription& description, std::string& error)
{
    if (finished) {
        error = kFinishedMessage;
        return ResultCode::ApiMisuse;
    }
    // Set first: a failed write cannot be repeated, and later frames are refused.
    finished = true;
    return WriteFile(path, description, error);
}

ResultCode SequenceFileWriter::WriteFile(
    const std::string& path, const SequenceDescription& description, std::string& error)
{
    if (frames.empty()) {
        error = "no frames to write";
        return ResultCode::ApiMisuse;
    }
    // Every check runs before the output file is opened.
    FileAttributeLayout layout;
    ORVALO_QRV_RETURN_IF_FAILED(BuildFileAttributeLayout(records, layout, error));
    CheckedDescription checked;
    ORVALO_QRV_RETURN_IF_FAILED(CheckDescription(frames, records, description, layout, checked, error));

    bool singleTopology = frames.size() > 1 && sectionStore.TopologyCount() == 1;
    for (size_t i = 0; i < records.size() && singleTopology; ++i)
        singleTopology = records[i].sections != nullptr;
    const Encoding::SequenceEncoderDescriptor descriptor
        = BuildEncoderDescriptor(description, layout, checked, singleTopology, sectionStore);
    if (const ResultCode result = encoder.Initialize(descriptor); result != ResultCode::Success) {
        error = "failed to initialize sequence encoder: " + ResultToString(result);
        return result;
    }
    ORVALO_QRV_RETURN_IF_FAILED(EncodeFrames(encoder, frames, records, description, layout, checked, error));
    return WriteOutput(encoder, path, error);
}

ResultCode WriteSequenceFile(const std::string& path, std::span<const EncodedFrame> frames,
    const SequenceDescription& description, std::string& error)
{
    SequenceFileWriter writer;
    for (const EncodedFrame& frame : frames)
        ORVALO_QRV_RETURN_IF_FAILED(writer.AddFrameRecord(frame, kNoRepeat, error));
    return writer.WriteFile(path, description, error);
}

} // namespace OrvaloQRVFile
