// The mesh section store: meshes and dynamic parts into payload sections, the
// mesh cache and its purge, and identical large sections stored once.
#include "file/writing/MeshSectionStore.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/OffsetsTable.h"
#include "file/io/LittleEndian.h"
#include "file/io/ResultForwarding.h"
#include "file/io/ResultMessages.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace OrvaloQRVFile {

namespace {

    using Orvalo::QRV::EncodedFrame;
    using Orvalo::QRV::ResultCode;
    using Orvalo::QRV::ResultToString;
    namespace Encoding = Orvalo::QRV::Encoding;

    // Writes the words in little-endian order whatever the host's byte order, so the stored bytes,
    // and the comparisons made on them for reuse, do not depend on the machine.
    std::vector<uint8_t> WordsToBytes(std::span<const uint32_t> words)
    {
        std::vector<uint8_t> bytes(words.size() * uint64_t(4));
        for (size_t i = 0; i < words.size(); ++i)
            Encoding::StoreU32LE(bytes.data() + 4 * i, words[i]);
        return bytes;
    }

    std::vector<uint8_t> StatsToBytes(const std::vector<Orvalo::QRV::ComponentStats>& stats)
    {
        std::vector<uint8_t> bytes(stats.size() * uint64_t(kStatsStride));
        for (size_t i = 0; i < stats.size(); ++i) {
            // Three floats fill the first 12 bytes of the stride; should the stride be larger, the
            // rest stays zero from the vector's construction, which keeps equal stats
            // byte-identical.
            uint8_t* p = bytes.data() + uint64_t(kStatsStride) * i;
            Encoding::StoreF32LE(p, stats[i].min);
            Encoding::StoreF32LE(p + 4, stats[i].max);
            Encoding::StoreF32LE(p + 8, stats[i].bits);
        }
        return bytes;
    }

    std::vector<uint32_t> CodeTableWords(const Orvalo::QRV::Encoding::HuffmanStreamSet& streams)
    {
        // A set that was never coded has no tables to store.
        if (streams.codeLengths.empty())
            return {};
        return Encoding::WriteCodeTable(streams.codeLengths, streams.markerTables);
    }

    // The index of component c within its attribute: 0 for the first component of
    // a run of equal types, counting up over the run.
    uint32_t IndexWithinAttribute(const std::vector<uint32_t>& types, size_t c)
    {
        // Walks back to the start of the run: with types {0, 0, 0, 2, 2}, component 4 gets index 1
        // and component 2 gets index 2.
        uint32_t index = 0;
        while (c > 0 && types[c - 1] == types[c]) {
            --c;
            ++index;
        }
        return index;
    }

    std::string FramePrefix(uint32_t frameIndex) { return "frame " + std::to_string(frameIndex) + " "; }

} // namespace

MeshSectionStore::MeshSectionStore(Orvalo::QRV::Encoding::SequenceEncoder& payloadEncoder)
    : encoder(payloadEncoder)
{
}

// Stores one section or a group of three, or finds an identical group stored earlier under the
// same tag. Expects one or three spans, and room in ranges for as many entries. The newlyStored
// flag is set on success alone: false means the ranges point at bytes already in the payload.
ResultCode MeshSectionStore::StoreSection(SectionTag tag, std::span<const std::span<const uint8_t>> spans,
    std::span<ByteRange> ranges, bool& newlyStored, std::string& error)
{
    uint64_t total = 0;
    for (std::span<const uint8_t> span : spans)
        total += span.size();

    uint64_t bucket = 0;
    // The size limit applies to the group's total. Smaller groups skip both the hash and the
    // lookup and are appended again even when they repeat.
    const bool reusable = total >= kSectionReuseMinBytes;
    if (reusable) {
        // The hash just picks a bucket. A match is decided by tag, sizes and the bytes themselves,
        // so two different sections with one hash cannot be mistaken for each other.
        bucket = HashTaggedSpans(tag, spans);
        const auto found = storedSections.find(bucket);
        if (found != storedSections.end()) {
            for (const StoredSection& entry : found->second) {
                if (entry.tag != tag || entry.rangeCount != spans.size())
                    continue;
                bool same = true;
                for (size_t i = 0; i < spans.size() && same; ++i) {
                    const ByteRange& range = entry.ranges[i];
                    // Comparing part sizes first avoids reading the payload for a sure mismatch.
                    // It also keeps groups apart that join to the same bytes but split
                    // differently, such as 8 + 4 against 4 + 8.
                    if (range.Size() != spans[i].size()) {
                        same = false;
                    } else if (!range.Empty()) {
                        readBackScratch.resize(range.Size());
                        // The earlier bytes are read back from the payload, so the store needs no
                        // copy of them. A failed read counts as a mismatch: the section is then
                        // appended once more instead of failing the frame.
                        same = encoder.ReadPayload(range, readBackScratch) == ResultCode::Success
                            && std::memcmp(readBackScratch.data(), spans[i].data(), spans[i].size()) == 0;
                    }
                }
                if (same) {
                    std::copy_n(entry.ranges.begin(), spans.size(), ranges.begin());
                    newlyStored = false;
                    return ResultCode::Success;
                }
            }
        }
    }

    StoredSection stored;
    stored.tag = tag;
    stored.rangeCount = spans.size();
    ResultCode result;
    // A count other than one is taken as three, and the code below reads spans[0] to spans[2]
    // without a further check.
    if (spans.size() == 1) {
        result = encoder.AppendSection(spans[0], &stored.ranges[0]);
    } else {
        const std::array<std::span<const uint8_t>, 3> parts = { spans[0], spans[1], spans[2] };
        result = encoder.AppendSections(parts, &stored.ranges);
    }
    if (result != ResultCode::Success) {
        error = "failed to store a section: " + ResultToString(result);
        return result;
    }
    // Remembered only after the append has succeeded, so an entry never names a range that was not
    // written. Without this line later copies of the section would not be found.
    if (reusable)
        storedSections[bucket].push_back(stored);
    std::copy_n(stored.ranges.begin(), spans.size(), ranges.begin());
    newlyStored = true;
    return ResultCode::Success;
}

ResultCode MeshSectionStore::StoreSectionTriple(SectionTag tag, std::span<const uint32_t> data,
    std::span<const uint32_t> huffman, std::span<const uint32_t> offsets, SectionTriple& triple, bool& newlyStored,
    std::string& error)
{
    // The three byte vectors must live until StoreSection returns, because the spans passed to it
    // are views into them.
    const std::vector<uint8_t> dataBytes = WordsToBytes(data);
    const std::vector<uint8_t> huffmanBytes = WordsToBytes(huffman);
    const std::vector<uint8_t> offsetsBytes = WordsToBytes(offsets);
    const std::span<const uint8_t> spans[3] = { dataBytes, huffmanBytes, offsetsBytes };
    return StoreSection(tag, spans, triple.ranges, newlyStored, error);
}

// Compares a small topology with the first small one seen, which it keeps as a copy. That first
// call stores the copy and returns false, so the first one counts as new. Later topologies are not
// kept: with A, B, A, B the answers are false, false, true, false.
bool MeshSectionStore::MatchesFirstTopology(const std::array<std::span<const uint8_t>, 3>& parts)
{
    const uint64_t total = uint64_t(parts[0].size()) + parts[1].size() + parts[2].size();
    if (total > kSmallTopologyMaxBytes)
        return false;
    if (!hasFirstSmallTopology) {
        for (int i = 0; i < 3; ++i)
            firstSmallTopology[i].assign(parts[i].begin(), parts[i].end());
        hasFirstSmallTopology = true;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // The two-range form of std::equal also compares lengths, so parts of different sizes
        // simply differ and nothing is read past an end.
        if (!std::equal(parts[i].begin(), parts[i].end(), firstSmallTopology[i].begin(), firstSmallTopology[i].end()))
            return false;
    }
    return true;
}

// Checks the mesh, gathers its per-part totals, stores its sections and caches the result, so that
// frames sharing one mesh object share one MeshSections. The mesh reference must not be null. If a
// store fails midway, out is left as it was, while sections already appended stay in the payload.
ResultCode MeshSectionStore::StoreMesh(const std::shared_ptr<const OrvaloMesh>& meshReference, uint32_t frameIndex,
    std::shared_ptr<const MeshSections>& out, std::string& error)
{
    const OrvaloMesh& mesh = *meshReference;
    const auto cached = meshCache.find(&mesh);
    // The cache key is an address, which a new mesh may take over after the old one is destroyed.
    // Locking the weak reference shows whether the entry still belongs to this very object: an
    // expired one locks to null and does not match.
    if (cached != meshCache.end() && cached->second.mesh.lock().get() == &mesh) {
        out = cached->second.sections;
        return ResultCode::Success;
    }

    const std::vector<uint32_t>& partIds = mesh.meshletPartIds;
    // The order matters further down, where the last part id is taken as the largest and sizes the
    // per-part arrays. Ids {0, 0, 2} pass, {0, 2, 0} do not.
    if (partIds.size() != mesh.meshletCount || !std::is_sorted(partIds.begin(), partIds.end())) {
        error = FramePrefix(frameIndex) + "meshlets are not grouped by known parts";
        return ResultCode::InvalidArguments;
    }
    // The loops below index these four arrays up to componentCount, so their sizes have to agree
    // before anything is read.
    if (mesh.componentTypes.size() != mesh.componentCount || mesh.componentDataTypes.size() != mesh.componentCount
        || mesh.componentStreams.size() != mesh.componentCount
        || mesh.componentStartBits.size() != mesh.componentCount) {
        error = FramePrefix(frameIndex) + "attribute types do not match its component count";
        return ResultCode::InvalidArguments;
    }

    auto sections = std::make_shared<MeshSections>();
    sections->meshletCount = mesh.meshletCount;
    sections->triangleCount = mesh.triangleCount;
    sections->vertexCount = mesh.vertexCount;
    std::copy(mesh.bounds.begin(), mesh.bounds.end(), sections->bounds.begin());
    sections->hasComponentMasks = !mesh.meshletComponentMasks.empty();
    sections->componentTypes = mesh.componentTypes;
    sections->componentIntegerFlags.resize(mesh.componentCount);
    // Data type 1 becomes flag 1 and any other value 0; the file layout later compares these flags
    // between frames.
    for (uint32_t c = 0; c < mesh.componentCount; ++c)
        sections->componentIntegerFlags[c] = mesh.componentDataTypes[c] == 1 ? 1 : 0;

    // Part ids are sorted, so the last one is the largest. Sums run in 64 bits:
    // a part's triangle count must still fit the file's 32-bit field.
    const uint64_t partCount = partIds.empty() ? 0 : uint64_t(partIds.back()) + 1;
    std::vector<uint64_t> partTriangles(partCount, 0);
    // A part id that no meshlet uses keeps its zeros, so the index stays the part id: ids {0, 0,
    // 2} give the counts {2, 0, 1}.
    sections->partMeshletCounts.assign(partCount, 0);
    sections->partTypeMasks.assign(partCount, 0);
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        const uint32_t part = partIds[m];
        const uint32_t triangles = Orvalo::QRV::MeshletTriangleCount(mesh, m);
        const uint32_t vertices = Orvalo::QRV::MeshletVertexCount(mesh, m);
        ++sections->partMeshletCounts[part];
        partTriangles[part] += triangles;
        // These two maxima are members and run over the meshes stored so far, not just this one. A
        // mesh found in the cache has been counted already.
        largestMeshletTriangleCount = std::max(largestMeshletTriangleCount, triangles);
        largestMeshletVertexCount = std::max(largestMeshletVertexCount, vertices);
        // A part's mask is the union over its meshlets, so a set bit means that at least one of
        // them carries the type. GeometryTypeMasks joins these masks per geometry.
        sections->partTypeMasks[part] |= ComponentMaskToTypeMask(mesh, Orvalo::QRV::MeshletComponentMask(mesh, m));
    }
    sections->partTriangleCounts.resize(partCount);
    for (uint64_t p = 0; p < partCount; ++p) {
        if (partTriangles[p] > 0xFFFFFFFFull) {
            error = FramePrefix(frameIndex) + "meshlets are not grouped by known parts";
            return ResultCode::InvalidArguments;
        }
        sections->partTriangleCounts[p] = static_cast<uint32_t>(partTriangles[p]);
    }

    bool newlyStored = false;
    {
        const std::vector<uint8_t> data = WordsToBytes(mesh.topology.bitstream);
        const std::vector<uint8_t> huffman = WordsToBytes(CodeTableWords(mesh.topology));
        const std::vector<uint8_t> offsets = WordsToBytes(Encoding::EncodeOffsetsTable(mesh.topologyStartBits));
        const std::span<const uint8_t> spans[3] = { data, huffman, offsets };
        ORVALO_QRV_RETURN_IF_FAILED(
            StoreSection(kTopologyTripleTag, spans, sections->topology.ranges, newlyStored, error));
        // The order of the two tests matters: MatchesFirstTopology remembers the first small
        // topology it is given, and it is asked only about topologies that were really appended. A
        // small topology equal to the first one is therefore stored again but not counted again.
        if (newlyStored && !MatchesFirstTopology({ spans[0], spans[1], spans[2] }))
            ++topologyCount;
    }

    sections->components.resize(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c) {
        const auto& streams = mesh.componentStreams[c];
        // The tag uses the attribute type and the index within it, not c itself. A component can
        // then be reused from a mesh where it sits elsewhere: the second component of type 2 has
        // index 1 in {0, 0, 0, 2, 2} as in {0, 0, 0, 1, 2, 2}.
        const SectionTag tag = ComponentSectionTag(
            kComponentTripleKind, mesh.componentTypes[c], IndexWithinAttribute(mesh.componentTypes, c));
        ORVALO_QRV_RETURN_IF_FAILED(StoreSectionTriple(tag, streams.bitstream, CodeTableWords(streams),
            Encoding::EncodeOffsetsTable(mesh.componentStartBits[c]), sections->components[c], newlyStored, error));
    }

    {
        const std::vector<uint8_t> stats = StatsToBytes(mesh.componentStats);
        const std::span<const uint8_t> spans[1] = { stats };
        // A single section goes through the same path as a triple, as a group of one; the span
        // over one ByteRange lets the result land straight in the field.
        ORVALO_QRV_RETURN_IF_FAILED(StoreSection(
            kComponentStatsTag, spans, std::span<ByteRange>(&sections->componentStats, 1), newlyStored, error));
        const std::vector<uint8_t> descriptors = WordsToBytes(mesh.meshletDescriptors);
        const std::span<const uint8_t> descriptorSpans[1] = { descriptors };
        ORVALO_QRV_RETURN_IF_FAILED(StoreSection(kMeshletMetadataTag, descriptorSpans,
            std::span<ByteRange>(&sections->meshletMetadata, 1), newlyStored, error));
    }

    // The cache holds weak references only; dead entries go once it reaches its
    // threshold, which then doubles with what is left, so purging stays linear
    // over the whole sequence.
    if (meshCache.size() >= meshCachePurgeThreshold) {
        std::erase_if(meshCache, [](const auto& entry) { return entry.second.mesh.expired(); });
        // With 300 live entries left, for instance, the next purge waits for 600, or for the
        // initial threshold if that is larger.
        meshCachePurgeThreshold = std::max<size_t>(kMeshCacheInitialPurgeThreshold, 2 * meshCache.size());
    }
    // Assigning through the index also replaces an expired entry left under the same address. This
    // comes after the last step that can fail, so a mesh that was refused or half stored is not
    // cached, and before the move below, which empties the local pointer.
    meshCache[&mesh] = MeshCacheEntry { meshReference, sections };
    out = std::move(sections);
    return ResultCode::Success;
}

// Checks that the dynamic mesh, the component mapping and the meshlet mask agree with the base
// mesh, then stores the changed components and the three single sections. Both frame.mesh and
// frame.dynamicMesh must be set. The record is untouched if a check fails, but may be partly
// filled if a store fails.
ResultCode MeshSectionStore::StoreDynamicPart(
    const EncodedFrame& frame, uint32_t frameIndex, FrameSectionRecord& record, std::string& error)
{
    const OrvaloMesh& base = *frame.mesh;
    const OrvaloMesh& dynamic = *frame.dynamicMesh;
    const std::vector<uint32_t>& mapping = frame.dynamicComponentMapping;

    uint64_t mapped = 0;
    // The mapping has one entry per base component. For a base of five components whose last two
    // change, it is {none, none, none, 0, 1}, which gives mapped = 2 and needs a dynamic mesh of
    // two components.
    bool mappingValid = mapping.size() == base.componentCount;
    for (uint32_t d : mapping) {
        if (d == kNoDynamicComponent)
            continue;
        ++mapped;
        // A mapping entry names a component of the dynamic mesh.
        if (d >= dynamic.componentCount)
            mappingValid = false;
    }
    if (!mappingValid || mapped != dynamic.componentCount || dynamic.componentStreams.size() != dynamic.componentCount
        || dynamic.componentStartBits.size() != dynamic.componentCount) {
        error = FramePrefix(frameIndex) + "dynamic component mapping mismatch";
        return ResultCode::InvalidArguments;
    }
    // The size has to be right before the loop below indexes the mask by word: 70 base meshlets
    // reach word 69 / 32 = 2 and so need three words.
    if (frame.dynamicMeshletMask.size() != Orvalo::QRV::WordsForBits(base.meshletCount)) {
        error = FramePrefix(frameIndex) + "dynamic meshlet mask size mismatch";
        return ResultCode::InvalidArguments;
    }
    // The reader pairs the k-th set bit with dynamic meshlet k, so the mask must
    // flag exactly the dynamic meshlets, and the part must change something.
    uint64_t flagged = 0;
    for (uint32_t m = 0; m < base.meshletCount; ++m)
        flagged += (frame.dynamicMeshletMask[m / 32] >> (m % 32)) & 1;
    if (flagged != dynamic.meshletCount || dynamic.componentCount == 0) {
        error = FramePrefix(frameIndex) + "dynamic meshlet mask does not match its dynamic meshlets";
        return ResultCode::InvalidArguments;
    }

    record.dynamic = 1;
    record.dynamicMeshletCount = dynamic.meshletCount;
    record.dynamicComponentMapping = mapping;
    // Sized by the base mesh's components, not the dynamic ones, so that index c means the same in
    // both; a component without a dynamic counterpart keeps an empty triple.
    record.dynamicTriples.assign(base.componentCount, SectionTriple {});

    bool newlyStored = false;
    for (uint32_t c = 0; c < base.componentCount; ++c) {
        const uint32_t d = mapping[c];
        if (d == kNoDynamicComponent)
            continue;
        const auto& streams = dynamic.componentStreams[d];
        // The type and index come from base component c although the streams come from dynamic
        // component d. The separate kind keeps dynamic triples from being matched with static
        // ones.
        const SectionTag tag = ComponentSectionTag(
            kDynamicTripleKind, base.componentTypes[c], IndexWithinAttribute(base.componentTypes, c));
        ORVALO_QRV_RETURN_IF_FAILED(StoreSectionTriple(tag, streams.bitstream, CodeTableWords(streams),
            Encoding::EncodeOffsetsTable(dynamic.componentStartBits[d]), record.dynamicTriples[c], newlyStored, error));
    }

    const std::vector<uint8_t> stats = StatsToBytes(dynamic.componentStats);
    const std::vector<uint8_t> descriptors = WordsToBytes(dynamic.meshletDescriptors);
    const std::vector<uint8_t> partition = WordsToBytes(frame.dynamicMeshletMask);
    // Pairs each tag with its source bytes and the record field for its range. The pointers refer
    // to the locals above, which outlive the loop.
    const std::pair<SectionTag, std::pair<const std::vector<uint8_t>*, ByteRange*>> singles[] = {
        { kDynamicStatsTag, { &stats, &record.dynamicStats } },
        { kDynamicMetadataTag, { &descriptors, &record.dynamicMetadata } },
        { kMeshletPartitionTag, { &partition, &record.meshletPartition } },
    };
    for (const auto& [tag, target] : singles) {
        const std::span<const uint8_t> spans[1] = { *target.first };
        ORVALO_QRV_RETURN_IF_FAILED(
            StoreSection(tag, spans, std::span<ByteRange>(target.second, 1), newlyStored, error));
    }
    return ResultCode::Success;
}

} // namespace OrvaloQRVFile
