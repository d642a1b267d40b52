// Reading one frame of an open .qrvm file: frame info through the byte caches,
// transform channels, the checks on the frame's counts, the mesh shared with
// other frames or rebuilt from its sections, and the replacement meshlets of a
// dynamic frame.
#include "file/reading/FrameReader.h"

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDescriptor.h"
#include "codec/meshlets/MeshletLayout.h"
#include "file/format/IntegerChannel.h"
#include "file/io/ResultForwarding.h"
#include "file/reading/MeshSectionParsers.h"
#include "file/reading/ReaderMessages.h"

#include <bit>
#include <utility>

namespace OrvaloQRVFile {

using Orvalo::QRV::EncodedFrame;
using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV::Encoding;

namespace {

    // Largest span of frame info fetched in one read for a frame's channels.
    constexpr uint64_t kMaxPrefetchSpan = 0x1000000;

    // Grows the span to the smallest one holding both ranges, gaps included: 100..200 and 250..300
    // give 100..300. Callers skip empty ranges, whose begin and end would still stretch the span.
    void Cover(ByteRange& span, const ByteRange& range)
    {
        if (span.Empty()) {
            span = range;
            return;
        }
        span.begin = std::min(span.begin, range.begin);
        span.end = std::max(span.end, range.end);
    }

    // The begin and end of every range of the mesh's sections, in order.
    MeshKey BuildMeshKey(const MeshSectionRanges& ranges)
    {
        MeshKey key;
        // A triple adds 6 numbers and a plain range 2, so a topology and 3 components need 6 * 4 +
        // 4 = 28. What ReadFrameImpl appends afterwards is not counted here.
        key.reserve(6 * (1 + ranges.components.size()) + 4);
        AppendTripleKey(ranges.topology, key);
        for (const SectionTriple& triple : ranges.components)
            AppendTripleKey(triple, key);
        AppendRangeKey(ranges.componentStats, key);
        AppendRangeKey(ranges.meshletMetadata, key);
        return key;
    }

    // The data type of every attribute id: a custom slot's, 0 for built-in types.
    std::vector<uint32_t> ComponentDataTypes(std::span<const uint32_t> attributeIds, const AttributeRegistry& registry)
    {
        std::vector<uint32_t> types;
        types.reserve(attributeIds.size());
        for (uint32_t id : attributeIds)
            types.push_back(registry.CustomDataType(id));
        return types;
    }

} // namespace

void CachedByteRange::Clear()
{
    // The bytes stay as a buffer for the next read of the range's size.
    range = {};
}

bool CachedByteRange::Holds(const ByteRange& wanted) const
{
    // The wanted range must lie wholly inside; one that runs past the cached bytes is refused, not
    // served in part. The last test rejects a reversed range, whose two ends could each pass the
    // other tests.
    return !range.Empty() && range.begin <= wanted.begin && wanted.end <= range.end && wanted.begin <= wanted.end;
}

FrameReader::FrameReader(Orvalo::IStream& fileStream, const SequenceDecoder& fileDecoder,
    const FileAttributeTables& attributeTables, CachedByteRange frameInfoSegment)
    : stream(fileStream)
    , decoder(fileDecoder)
    , tables(attributeTables)
    , geometryChannel(TransformChannelState::Geometry())
    , socketChannel(TransformChannelState::Socket())
    , frameInfoSegmentCache(std::move(frameInfoSegment))
{
    // Taken from the tables at construction, so BuildFileAttributeTables must have filled them
    // before a reader is created.
    geometryChannel.geometryAttributes = tables.geometryAttributes;
}

std::span<const uint8_t> FrameReader::CachedSection(const ByteRange& range) const
{
    if (!range.Empty()) {
        for (const CachedByteRange* cache :
            { &frameInfoSegmentCache, &channelPrefetchCache, &partCountsCache, &frameDataCache0, &frameDataCache1 }) {
            if (cache->Holds(range))
                return std::span<const uint8_t>(cache->bytes).subspan(range.begin - cache->range.begin, range.Size());
        }
    }
    return {};
}

ResultCode FrameReader::ReadSection(const ByteRange& range, std::vector<uint8_t>& bytes)
{
    const std::span<const uint8_t> cached = CachedSection(range);
    if (!cached.empty()) {
        bytes.assign(cached.begin(), cached.end());
        return ResultCode::Success;
    }
    // An empty range comes this way too; ReadStreamRange then empties the list and succeeds
    // without touching the stream.
    return ReadStreamRange(&stream, range, &bytes);
}

ResultCode FrameReader::ReadFrameData(CachedByteRange& cache, const ByteRange& range)
{
    // Dropped first, so that a failed read cannot leave the old range describing bytes that were
    // overwritten.
    cache.range = {};
    const ResultCode result = ReadStreamRange(&stream, range, &cache.bytes);
    if (result == ResultCode::Success)
        cache.range = range;
    else
        cache.bytes.clear();
    return result;
}

// Drops the caches filled for a single frame. The frame info segment and the part counts stay,
// because later frames may be served from them.
void FrameReader::ClearCachedRanges()
{
    frameDataCache0.Clear();
    frameDataCache1.Clear();
    channelPrefetchCache.Clear();
}

// Loads ahead what the header and the transform channels will ask for, so that ReadSection finds
// it in memory. A section left uncovered is not an error: ReadSection fetches it from the stream
// when it is needed.
ResultCode FrameReader::ReadFrameInfo(uint32_t frameIndex)
{
    channelPrefetchCache.Clear();
    // With the frame info segment already in memory there is nothing to fetch per frame.
    if (!frameInfoSegmentCache.range.Empty())
        return ResultCode::Success;

    FrameDirectoryEntry entry;
    ORVALO_QRV_RETURN_IF_FAILED(decoder.GetFrameDirectoryEntry(frameIndex, &entry));
    // Kept across frames, so a following frame whose part counts lie in the same range skips the
    // read. The range is set only after the read succeeds.
    if (!entry.partCountsRange.Empty() && !partCountsCache.Holds(entry.partCountsRange)) {
        partCountsCache.Clear();
        ORVALO_QRV_RETURN_IF_FAILED(ReadStreamRange(&stream, entry.partCountsRange, &partCountsCache.bytes));
        partCountsCache.range = entry.partCountsRange;
    }

    // The frames the channels decode for this one, by ReadPredictedSection's rule.
    uint32_t walkFirst = uint32_t(frameIndex - frameIndex % kChannelKeyFrameInterval);
    // With a key frame interval of 30, frame 47 walks from frame 30, unless the geometry channel
    // last decoded frame 46; then frame 47 alone is enough. A walk that starts too late costs
    // extra reads, not wrong data.
    if (frameIndex % kChannelKeyFrameInterval != 0 && int64_t(frameIndex) == geometryChannel.last.frameIndex + 1)
        walkFirst = frameIndex;

    ByteRange span = entry.frameMetadataRange;
    // Sums the bytes that are really wanted, to weigh them against the gaps the span takes in.
    uint64_t used = span.Size();
    for (uint32_t walked = walkFirst; walked <= frameIndex; ++walked) {
        FrameDirectoryEntry walkedEntry;
        ORVALO_QRV_RETURN_IF_FAILED(decoder.GetFrameDirectoryEntry(walked, &walkedEntry));
        for (const ByteRange& range : { walkedEntry.geometryTransformsRange, walkedEntry.socketTransformsRange }) {
            if (range.Empty())
                continue;
            Cover(span, range);
            used += range.Size();
        }
    }
    // One read is used only if the span is at most twice the wanted bytes. Metadata at 1000..1100
    // and transforms at 1200..1500 span 500 bytes for 400 wanted, so they are fetched together.
    // With the transforms at 5000..5300 the span is 4300, above 800, and the sections are read one
    // by one.
    if (span.Size() >= 1 && span.Size() <= kMaxPrefetchSpan && span.Size() <= 2 * used) {
        ORVALO_QRV_RETURN_IF_FAILED(ReadStreamRange(&stream, span, &channelPrefetchCache.bytes));
        channelPrefetchCache.range = span;
    }
    return ResultCode::Success;
}

// Wraps ReadFrameImpl so that each of its return paths, failures included, ends with the per-frame
// caches dropped.
ResultCode FrameReader::ReadFrame(uint32_t frameIndex, EncodedFrame& frame, std::string& error)
{
    const ResultCode result = ReadFrameImpl(frameIndex, frame, error);
    ClearCachedRanges();
    return result;
}

// Builds the frame aside and moves it into the output at the end, so a failed call leaves the
// caller's frame as it was. It goes from the directory entry through the header and the transforms
// to the mesh, checking the header's counts before any mesh section is decoded. The channels,
// caches and reference mesh carry state between calls, so calls on one reader must not overlap.
ResultCode FrameReader::ReadFrameImpl(uint32_t frameIndex, EncodedFrame& frame, std::string& error)
{
    const SectionReader readSection
        = [this](const ByteRange& range, std::vector<uint8_t>& bytes) { return ReadSection(range, bytes); };
    auto fail = [&](std::string_view what, ResultCode code) {
        error = FrameErrorText(what, code);
        return code;
    };
    auto corrupted = [&](const char* text) {
        error = text;
        return ResultCode::FileCorrupted;
    };

    FrameDirectoryEntry entry;
    ResultCode result = decoder.GetFrameDirectoryEntry(frameIndex, &entry);
    if (result != ResultCode::Success)
        return fail("frame directory", result);

    result = ReadFrameInfo(frameIndex);
    if (result != ResultCode::Success)
        return fail("frame info", result);

    FrameHeader header;
    {
        std::vector<uint8_t> metadataBytes;
        std::vector<uint8_t> partCountsBytes;
        result = ReadSection(entry.frameMetadataRange, metadataBytes);
        if (result == ResultCode::Success)
            result = ReadSection(entry.partCountsRange, partCountsBytes);
        if (result == ResultCode::Success)
            result = decoder.DecodeFrameHeader(frameIndex, metadataBytes, partCountsBytes, &header);
        if (result != ResultCode::Success)
            return fail("frame header", result);
    }
    const FrameSummary& summary = header.summary;

    EncodedFrame newFrame;
    Orvalo::QRV::InitEncodedFrame(newFrame);
    result = decoder.GetFrameNumber(frameIndex, &newFrame.frameNumber);
    if (result != ResultCode::Success)
        return fail("frame directory", result);

    const InitSegmentRecord& init = decoder.GetInitSegment();
    const ChannelSectionSource source { decoder.GetFrameDirectory().entries, readSection };
    TransformRecords geometryRecords;
    TransformRecords socketRecords;
    // Transforms are read before the meshlet count is looked at, so a frame without meshlets still
    // delivers them.
    ORVALO_QRV_RETURN_IF_FAILED(ReadTransformSection(
        source, geometryChannel, init.geometryNames.size(), frameIndex, entry, geometryRecords, error));
    ORVALO_QRV_RETURN_IF_FAILED(
        ReadTransformSection(source, socketChannel, init.socketNames.size(), frameIndex, entry, socketRecords, error));

    newFrame.geometryTransforms = std::move(geometryRecords.transforms);
    newFrame.socketTransforms = std::move(socketRecords.transforms);
    newFrame.metadata = header.metadata;
    if (!tables.geometryAttributes.empty()) {
        newFrame.geometryAttributeMasks = geometryRecords.attributeMasks;
        for (const std::vector<uint32_t>& values : geometryRecords.attributeValues)
            newFrame.geometryAttributeValues.insert(
                newFrame.geometryAttributeValues.end(), values.begin(), values.end());
    }

    std::vector<SelectedComponent> selected;
    // Mask bits stand for attributes, not components. With attributes of 3 and 2 components and
    // only bit 1 set, components 3 and 4 are selected. Attributes from index 64 on have no bit and
    // are left out.
    for (uint32_t a = 0; a < init.attributes.size() && a < 64; ++a) {
        if (((summary.attributeMask >> a) & 1) == 0)
            continue;
        for (uint32_t k = 0; k < init.attributes[a].components; ++k) {
            const uint32_t component = tables.firstComponents[a] + k;
            selected.push_back({ component, tables.componentAttributeIds[component], a });
        }
    }

    if (!tables.geometryAttributes.empty()) {
        for (size_t g = 0; g < newFrame.geometryAttributeMasks.size(); ++g) {
            uint64_t vertexMask = summary.attributeMask;
            // Without per-geometry masks each geometry has the frame's attributes; if the list is
            // present but too short, the geometries beyond it count as having none.
            if (!header.vertexAttributeMasks.empty())
                vertexMask = g < header.vertexAttributeMasks.size() ? header.vertexAttributeMasks[g] : 0;
            for (size_t j = 0; j < tables.geometryAttributes.size() && j < 64; ++j) {
                if (((newFrame.geometryAttributeMasks[g] >> j) & 1) == 0)
                    continue;
                for (const SelectedComponent& component : selected) {
                    if (component.attributeId == tables.geometryAttributes[j].attributeId
                        && ((vertexMask >> (component.attributeIndex % 64)) & 1) != 0)
                        return corrupted("Attribute both per vertex and per geometry");
                }
            }
        }
    }

    // A frame without meshlets ends here with its transforms and metadata but no mesh, and its
    // base frame is not looked at.
    if (summary.meshletCount == 0) {
        frame = std::move(newFrame);
        return ResultCode::Success;
    }

    // Bit 0 stands for the init segment's first attribute, which BuildFileAttributeTables requires
    // to be position.
    if ((summary.attributeMask & 1) == 0)
        return corrupted("Frame without positions");
    if (entry.topologyTriple.AllEmpty())
        return corrupted("Frame with meshlets has no topology data");
    // Widened to 64 bits before multiplying, so a huge meshlet count cannot wrap round to a
    // matching size.
    if (entry.meshletMetadataRange.Size() != 4 * uint64_t(Orvalo::QRV::kMeshletDescriptorWords) * summary.meshletCount)
        return corrupted("Frame meshlet metadata size does not match its meshlet count");
    // With a limit of 128, 3 meshlets allow 384 triangles at most; a larger count is refused
    // before the decoder is given it.
    if (summary.triangleCount > uint64_t(summary.meshletCount) * init.meshletTriangleLimit)
        return corrupted("Frame triangle count is above its meshlet count times the meshlet triangle limit");
    if (summary.vertexCount > uint64_t(summary.meshletCount) * init.meshletVertexLimit)
        return corrupted("Frame vertex count is above its meshlet count times the meshlet vertex limit");
    if (summary.triangleCount > Orvalo::QRV::kMaxEncodedTriangles)
        return corrupted("Frame triangle count is above the triangle limit");

    newFrame.boundsMin = summary.boundsMin;
    newFrame.boundsMax = summary.boundsMax;
    const MeshCounts counts { summary.meshletCount, summary.triangleCount, summary.vertexCount,
        { summary.boundsMin[0], summary.boundsMin[1], summary.boundsMin[2], summary.boundsMax[0], summary.boundsMax[1],
            summary.boundsMax[2] } };
    MeshSectionRanges ranges;
    ranges.topology = entry.topologyTriple;
    std::vector<uint32_t> selectedIds;
    std::vector<uint32_t> selectedAttributeIndices;
    // The three lists run in parallel, in the order of `selected`, which the mapping in
    // ReadDynamicPart follows as well.
    for (const SelectedComponent& component : selected) {
        ranges.components.push_back(entry.componentTriples[component.component]);
        selectedIds.push_back(component.attributeId);
        selectedAttributeIndices.push_back(component.attributeIndex);
    }
    ranges.componentStats = entry.componentStatsRange;
    ranges.meshletMetadata = entry.meshletMetadataRange;

    MeshKey key = BuildMeshKey(ranges);
    // Part counts and masks belong in the key because SetMeshletPartIds and
    // BuildMeshletComponentMasks apply them to the mesh: frames with the same sections but
    // different parts need separate meshes.
    key.insert(key.end(), header.partMeshletCounts.begin(), header.partMeshletCounts.end());
    key.push_back(summary.attributeMask);
    key.insert(key.end(), header.vertexAttributeMasks.begin(), header.vertexAttributeMasks.end());
    // The counts belong to the key too: a damaged directory that gives one set of
    // ranges two different counts must not hand either frame the other's mesh.
    key.push_back(summary.triangleCount);
    key.push_back(summary.vertexCount);

    std::shared_ptr<const OrvaloMesh> mesh;
    if (auto found = meshShareMap.find(key); found != meshShareMap.end())
        mesh = found->second.lock(); // never revives a mesh whose last holder let go
    if (!mesh) {
        // The map holds weak references and keeps no mesh alive. Dead entries are swept out on a
        // miss, just before a new mesh is decoded.
        std::erase_if(meshShareMap, [](const auto& item) { return item.second.expired(); });

        // For a frame with a base, the base's frame data is loaded to serve the mesh sections,
        // while the section ranges still come from this frame's own entry. A shared mesh skips
        // this read altogether.
        FrameDirectoryEntry meshEntry = entry;
        if (summary.baseFrame != kNoFrame) {
            result = decoder.GetFrameDirectoryEntry(summary.baseFrame, &meshEntry);
            if (result != ResultCode::Success)
                return fail("frame data", result);
        }
        // The base's data goes into the second cache because ReadDynamicPart will fill the first
        // with the frame's own data.
        result = ReadFrameData(
            summary.baseFrame != kNoFrame ? frameDataCache1 : frameDataCache0, meshEntry.frameDataRange);
        if (result != ResultCode::Success)
            return fail("frame data", result);

        const std::vector<uint32_t> dataTypes = ComponentDataTypes(selectedIds, *tables.registry);
        const bool predict = (init.initFlags & kInitFlagPredictFromPreviousVertex) != 0;
        std::shared_ptr<OrvaloMesh> decoded;
        MeshStreamKeys keys;
        // The views point into the caches, which must not be refilled while sections are being
        // decoded; ReadSection only reads from them.
        const SectionView view = [this](const ByteRange& range) { return CachedSection(range); };
        ORVALO_QRV_RETURN_IF_FAILED(DecodeMeshletSections(readSection, ranges, selectedIds, dataTypes, counts, predict,
            referenceMesh.mesh ? &referenceMesh : nullptr, decoded, keys, error, view));

        // Checked before the mesh becomes the reference, so one that fails here is not passed on
        // to the decoding of a later frame.
        if (!Orvalo::QRV::ValidateOrvaloMesh(*decoded, init.meshletTriangleLimit, init.meshletVertexLimit))
            return corrupted("Meshlet counts do not match the frame header");
        // This reference also keeps the latest decoded mesh alive, so the next frame with the same
        // key can share it even if the caller has let its frame go.
        referenceMesh.mesh = decoded;
        referenceMesh.keys = std::move(keys);
        // Nobody else sees the mesh before it enters the share map, so it may still change here.
        if (!SetMeshletPartIds(*decoded, header.partMeshletCounts))
            return corrupted("Per-part meshlet counts do not add up to the meshlet count");
        if (!BuildMeshletComponentMasks(*decoded, header.vertexAttributeMasks, init.parts, selectedAttributeIndices))
            return corrupted("A geometry with meshlets has no positions");
        // Shared only once part ids and component masks are set. From here on the mesh must not
        // change, since several frames may hold it.
        meshShareMap[key] = decoded;
        mesh = std::move(decoded);
    }
    newFrame.mesh = std::move(mesh);

    if (summary.baseFrame != kNoFrame)
        ORVALO_QRV_RETURN_IF_FAILED(ReadDynamicPart(entry, summary, selected, newFrame, error));
    frame = std::move(newFrame);
    return ResultCode::Success;
}

// Adds the replacement meshlets of a frame that has a base: a mask of the replaced meshlets, a
// mapping of the replaced components and a mesh with their data. It runs after the main mesh is in
// place and sets the three fields together at the end, so a failure leaves them unset.
ResultCode FrameReader::ReadDynamicPart(const FrameDirectoryEntry& entry, const FrameSummary& summary,
    const std::vector<SelectedComponent>& selected, EncodedFrame& frame, std::string& error)
{
    const SectionReader readSection
        = [this](const ByteRange& range, std::vector<uint8_t>& bytes) { return ReadSection(range, bytes); };
    ResultCode result = ReadFrameData(frameDataCache0, entry.frameDataRange);
    if (result != ResultCode::Success) {
        error = FrameErrorText("frame data", result);
        return result;
    }

    std::vector<uint32_t> partition;
    ORVALO_QRV_RETURN_IF_FAILED(
        ReadWordSection(readSection, entry.meshletPartitionRange, "meshlet partition", partition, error));
    // One bit per meshlet in 32-bit words: 70 meshlets need 3 words. The match also keeps the
    // index m / 32 below within the list.
    if (partition.size() != Orvalo::QRV::WordsForBits(summary.meshletCount)) {
        error = "Meshlet partition size does not match the meshlet count";
        return ResultCode::FileCorrupted;
    }

    MeshSectionRanges ranges;
    std::vector<uint32_t> dynamicIds;
    std::vector<uint32_t> mapping;
    mapping.reserve(selected.size());
    // The mapping gets one entry per selected component: its position among the dynamic
    // components, or kNoDynamicComponent if this frame has no replacement data for it. If only the
    // third of four lacks data, the mapping reads 0, 1, none, 2.
    for (const SelectedComponent& component : selected) {
        const SectionTriple& triple = entry.dynamicTriples[component.component];
        if (triple.AllEmpty()) {
            mapping.push_back(kNoDynamicComponent);
            continue;
        }
        mapping.push_back(static_cast<uint32_t>(ranges.components.size()));
        ranges.components.push_back(triple);
        dynamicIds.push_back(component.attributeId);
    }
    ranges.componentStats = entry.dynamicStatsRange;
    ranges.meshletMetadata = entry.dynamicMetadataRange;

    uint64_t replaced = 0;
    // Meshlet 37 is bit 5 of word 1. Bits beyond the last meshlet are not counted.
    for (uint32_t m = 0; m < summary.meshletCount; ++m)
        replaced += (partition[m / 32] >> (m % 32)) & 1;
    // A frame with a base must replace at least one meshlet and one component, and the mask must
    // agree with the count in the header.
    if (replaced == 0 || ranges.components.empty() || replaced != summary.dynamicMeshletCount) {
        error = "Meshlet partition flags no dynamic meshlets or components";
        return ResultCode::FileCorrupted;
    }

    const InitSegmentRecord& init = decoder.GetInitSegment();
    // Only the meshlet count is given: ranges.topology is left unset, so triangles and vertices
    // are passed as 0 and the bounds as empty.
    const MeshCounts counts { static_cast<uint32_t>(replaced), 0, 0, kEmptyMeshBounds };
    const std::vector<uint32_t> dataTypes = ComponentDataTypes(dynamicIds, *tables.registry);
    const bool predict = (init.initFlags & kInitFlagPredictFromPreviousVertex) != 0;
    std::shared_ptr<OrvaloMesh> dynamicMesh;
    MeshStreamKeys keys;
    const SectionView view = [this](const ByteRange& range) { return CachedSection(range); };
    // No reference mesh is passed in and the result is not stored as one, so the last decoded main
    // mesh stays the reference for the next frame.
    ORVALO_QRV_RETURN_IF_FAILED(DecodeMeshletSections(
        readSection, ranges, dynamicIds, dataTypes, counts, predict, nullptr, dynamicMesh, keys, error, view));

    frame.dynamicMeshletMask = std::move(partition);
    frame.dynamicComponentMapping = std::move(mapping);
    frame.dynamicMesh = std::move(dynamicMesh);
    return ResultCode::Success;
}

} // namespace OrvaloQRVFile
