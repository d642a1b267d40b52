// A mesh rebuilt from its payload sections: every stream read (or copied from
// the reference mesh) and parsed in parallel, then the stats and descriptors.
#include "file/reading/MeshSectionDecoding.h"

#include "codec/meshlets/MeshletDescriptor.h"
#include "file/io/ResultForwarding.h"
#include "file/io/ResultMessages.h"
#include "file/reading/MeshSectionParsers.h"
#include "file/reading/ReaderMessages.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <utility>

namespace OrvaloQRVFile {

using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV::Encoding;

namespace {

    // Everything one parallel stream load reads and writes; each task touches only
    // its own slot, stream set and start-bit list.
    struct StreamDecodeContext {
        // One slot per stream, with the topology at 0 and component c at c + 1. The start-bit
        // lists use the same numbering, while the component list starts at 0, hence the "stream -
        // 1" and "r - 1" in the functions below.
        std::vector<StreamLoadSlot>& slots;
        TopologyStreams& topology;
        std::vector<ComponentStreams>& components;
        std::vector<std::vector<uint32_t>>& startBits; // per stream
        // Each stream must end up with this many start bits, apart from a topology that is not
        // stored.
        uint32_t meshletCount = 0;
        // Switches the topology's offsets count check on; component streams are checked
        // regardless.
        bool topologyStored = false; // a range of the topology triple is not empty
        // Null when there is no mesh to copy from, in which case every stream is parsed from its
        // own words.
        const OrvaloMesh* reference = nullptr;
    };

    // The reference stream of the same kind whose decode tables the slot's
    // stream can take over, or null.
    const HuffmanStreamSet* TablesToTakeOver(const StreamDecodeContext& context, size_t stream)
    {
        // A negative number means that no equal code table was found while the streams were read.
        const StreamLoadSlot& slot = context.slots[stream];
        if (slot.tablesStream < 0 || context.reference == nullptr)
            return nullptr;
        const OrvaloMesh& reference = *context.reference;
        const size_t r = size_t(slot.tablesStream);
        // Topology and component streams are different kinds with their own table counts, so
        // stream 0 may only borrow from stream 0 and a component only from a component.
        if (stream == 0)
            return r == 0 ? &reference.topology : nullptr;
        // Stream number 3, for example, means componentStreams[2].
        return r >= 1 && r - 1 < reference.componentStreams.size() ? &reference.componentStreams[r - 1] : nullptr;
    }

    // Fills one stream either by copying it from the reference mesh or by parsing the words in its
    // slot. It runs as a parallel task, so it must write nothing outside the entries of its own
    // stream.
    void LoadFrameStream(StreamDecodeContext& context, size_t stream)
    {
        StreamLoadSlot& slot = context.slots[stream];
        std::vector<uint32_t>& startBits = context.startBits[stream];
        if (slot.referenceStream >= 0 && context.reference != nullptr) {
            const OrvaloMesh& reference = *context.reference;
            const size_t r = size_t(slot.referenceStream);
            if (stream == 0) {
                // Copied, not moved: the reference mesh is const and other frames may share it.
                context.topology = reference.topology;
                startBits = reference.topologyStartBits;
            } else if (r >= 1 && r - 1 < reference.componentStreams.size()
                && r - 1 < reference.componentStartBits.size()) {
                context.components[stream - 1] = reference.componentStreams[r - 1];
                startBits = reference.componentStartBits[r - 1];
            }
            // Equal ranges don't prove that this mesh has as many meshlets as the reference, so
            // the count is compared again. This also catches a reference number that matched no
            // stream, because the start bits are then still empty.
            if (startBits.size() != context.meshletCount)
                slot.Fail(kStreamLoadStreamChecks, ResultCode::FileCorrupted, std::string(kOffsetsCountMismatch));
            return;
        }
        const HuffmanStreamSet* tables = TablesToTakeOver(context, stream);
        if (stream == 0) {
            ParseTopologyStream(slot, context.topology, TopologyStreams::kTableCount, kTopologyUncodedTables,
                "topology huffman", "topology offsets", context.meshletCount, context.topologyStored, startBits,
                tables);
        } else {
            ParseComponentStream(slot, context.components[stream - 1], ComponentStreams::kTableCount,
                kComponentMarkerTablesCopy, "component huffman", "component offsets", context.meshletCount, true,
                startBits, tables);
        }
    }

    // Reads one triple's three parts with one request into the slot's word lists.
    void ReadStreamTriple(const SectionReader& reader, const SectionView& view, const SectionTriple& triple,
        bool isTopology, StreamLoadSlot& slot)
    {
        // The names only serve the error messages, which say which part of which stream failed.
        const char* streamName = isTopology ? "topology stream" : "component stream";
        const char* partNames[3]
            = { isTopology ? "topology data" : "component data", isTopology ? "topology huffman" : "component huffman",
                  isTopology ? "topology offsets" : "component offsets" };
        // Data, code table and offsets at 100 to 160, 160 to 200 and 200 to 220 are fetched as the
        // single range 100 to 220.
        const ByteRange whole { triple.ranges[0].begin, triple.ranges[2].end };
        // Despite the name, gaps between the parts are allowed; what is required is that each part
        // lies inside the whole range. Without this the subspan calls further down could reach
        // outside the bytes read.
        bool contiguous = whole.begin <= whole.end;
        for (const ByteRange& part : triple.ranges)
            contiguous = contiguous && part.begin <= part.end && part.begin >= whole.begin && part.end <= whole.end;
        if (!contiguous) {
            slot.Fail(
                kStreamLoadDataRead, ResultCode::FileCorrupted, FrameErrorText(streamName, ResultCode::FileCorrupted));
            return;
        }
        std::vector<uint8_t> bytes;
        std::span<const uint8_t> wholeBytes = view ? view(whole) : std::span<const uint8_t>();
        // An empty span means the view doesn't hold the range, so the reader fetches it. The
        // buffer is declared outside this block because wholeBytes may point into it until the end
        // of the function.
        if (wholeBytes.empty()) {
            const ResultCode read = reader(whole, bytes);
            if (read != ResultCode::Success) {
                slot.Fail(kStreamLoadDataRead, read, FrameErrorText(streamName, read));
                return;
            }
            wholeBytes = bytes;
        }
        // Start bits are 32-bit numbers, so the data part is capped to keep its bit positions
        // within their reach.
        if (triple.ranges[0].Size() > kMaxStreamDataBytes) {
            slot.Fail(kStreamLoadDataRead, ResultCode::FileCorrupted,
                std::string(partNames[0]) + ": the stream exceeds " + std::to_string(0xFFFFFFFFull) + " bits");
            return;
        }
        // A read that succeeds with the wrong number of bytes is an I/O error rather than
        // corruption, and it must be caught before the parts are cut out.
        if (wholeBytes.size() != whole.Size()) {
            slot.Fail(kStreamLoadDataRead, ResultCode::IOError, FrameErrorText(streamName, ResultCode::IOError));
            return;
        }
        std::vector<uint32_t>* words[3] = { &slot.dataWords, &slot.huffmanWords, &slot.offsetsWords };
        // The stage tells the parser how far this stream got. After a failed offsets part it still
        // checks the code table, whose error then takes precedence.
        const uint32_t stages[3] = { kStreamLoadDataRead, kStreamLoadHuffmanRead, kStreamLoadOffsetsRead };
        for (int i = 0; i < 3; ++i) {
            const ByteRange& part = triple.ranges[i];
            // Offsets into the buffer are relative to the start of the whole range: a code table
            // at 160 in a range starting at 100 begins at byte 60.
            const std::span<const uint8_t> partBytes = wholeBytes.subspan(part.begin - whole.begin, part.Size());
            std::string error;
            const ResultCode result = WordsFromSectionBytes(partBytes, partNames[i], *words[i], error);
            if (result != ResultCode::Success) {
                slot.Fail(stages[i], result, std::move(error));
                return;
            }
        }
    }

} // namespace

// Works in three passes: it reads or matches the streams one after another, parses them in
// parallel, then loads the stats and descriptors and assembles the mesh. The mesh and keys are
// assigned only at the end, so a failure leaves both untouched. The keys passed in must not be the
// reference's own, because they are cleared while the reference's are still being read.
ResultCode DecodeMeshletSections(const SectionReader& reader, const MeshSectionRanges& ranges,
    std::span<const uint32_t> componentIds, std::span<const uint32_t> componentDataTypes, const MeshCounts& counts,
    bool predictFromPreviousVertex, const ReferenceMesh* reference, std::shared_ptr<OrvaloMesh>& mesh,
    MeshStreamKeys& keys, std::string& error, const SectionView& view)
{
    const size_t componentCount = ranges.components.size();
    const size_t streamCount = componentCount + 1;
    std::vector<StreamLoadSlot> slots(streamCount);
    std::vector<SectionTriple> outTriples(streamCount);
    const OrvaloMesh* referenceMesh = reference != nullptr ? reference->mesh.get() : nullptr;

    bool failed = false;
    for (size_t s = 0; s < streamCount; ++s) {
        outTriples[s] = s == 0 ? ranges.topology : ranges.components[s - 1];
        // After a failed read nothing more is fetched. The remaining slots stay empty, which does
        // no harm because the failed slot makes the whole call return an error.
        if (failed)
            continue;
        if (referenceMesh != nullptr) {
            const std::vector<SectionTriple>& known = reference->keys.triples;
            // The topology is compared with entry 0 alone and a component with entries 1 onwards.
            // With 4 known triples, component streams try 1, 2 and 3, so a component is still
            // found when its position has changed.
            for (size_t j = s == 0 ? 0 : 1; j < (s == 0 ? std::min<size_t>(1, known.size()) : known.size()); ++j) {
                if (known[j] == outTriples[s]) {
                    slots[s].referenceStream = static_cast<int32_t>(j);
                    break;
                }
            }
            // A matched stream needs no read at all, which leaves its word lists empty.
            if (slots[s].referenceStream >= 0)
                continue;
        }
        ReadStreamTriple(reader, view, outTriples[s], s == 0, slots[s]);
        failed = slots[s].Failed();
        if (referenceMesh != nullptr && !failed && !slots[s].huffmanWords.empty()) {
            // A code table stored again, as a stream that keeps its values from frame to frame
            // has it, decodes with the tables already built for it.
            const std::vector<std::vector<uint32_t>>& known = reference->keys.codeTables;
            // Uses the same split between topology and components as the triple search above, but
            // compares the words themselves, since the data may differ while the code table stays
            // the same.
            for (size_t j = s == 0 ? 0 : 1; j < (s == 0 ? std::min<size_t>(1, known.size()) : known.size()); ++j) {
                if (known[j] == slots[s].huffmanWords) {
                    slots[s].tablesStream = static_cast<int32_t>(j);
                    break;
                }
            }
        }
    }

    TopologyStreams topology(kTopologyMarkerTables);
    std::vector<ComponentStreams> components(componentCount, ComponentStreams(kComponentMarkerTables));
    std::vector<std::vector<uint32_t>> startBits(streamCount);
    // The context refers to these local lists, so it is valid only until this function returns.
    // The lists already have their full size, and the tasks never resize them.
    StreamDecodeContext context { slots, topology, components, startBits, counts.meshletCount,
        !ranges.topology.AllEmpty(), referenceMesh };
    Orvalo::Platform::ParallelFor(streamCount, [&](size_t s) {
        // An allocation failure is turned into a failure of the stream's slot, so it is reported
        // like other stream errors instead of leaving the task as an exception.
        try {
            LoadFrameStream(context, s);
        } catch (const std::bad_alloc&) {
            slots[s].Fail(
                kStreamLoadStreamChecks, ResultCode::OutOfMemory, Orvalo::QRV::ResultToString(ResultCode::OutOfMemory));
        }
    });
    // The lowest failed stream wins, so the reported error doesn't depend on which task finished
    // first.
    for (const StreamLoadSlot& slot : slots) {
        if (slot.Failed()) {
            error = slot.message;
            return slot.result;
        }
    }

    std::vector<Orvalo::QRV::ComponentStats> stats;
    // Stats and descriptors are read only once all streams are sound, so a stream error is
    // reported ahead of theirs.
    ORVALO_QRV_RETURN_IF_FAILED(ParseComponentStats(reader, ranges.componentStats, "component stats", stats, error));
    ORVALO_QRV_RETURN_IF_FAILED(CheckComponentStats(stats, componentDataTypes, error));

    std::vector<uint32_t> descriptors;
    ORVALO_QRV_RETURN_IF_FAILED(
        ReadWordSection(reader, ranges.meshletMetadata, "meshlet metadata", descriptors, error));
    // The product is taken in 64 bits so that a large meshlet count cannot wrap around to a
    // matching size.
    if (descriptors.size() != uint64_t(Orvalo::QRV::kMeshletDescriptorWords) * counts.meshletCount) {
        error = "Meshlet metadata size does not match the meshlet count";
        return ResultCode::FileCorrupted;
    }

    // Entry 0 belongs to the topology and is split off; the rest line up with the components
    // again, with entry 1 becoming component 0.
    std::vector<uint32_t> topologyStartBits = std::move(startBits[0]);
    std::vector<std::vector<uint32_t>> componentStartBits(startBits.begin() + 1, startBits.end());
    const std::vector<uint32_t> ids(componentIds.begin(), componentIds.end());
    const std::vector<uint32_t> dataTypes(componentDataTypes.begin(), componentDataTypes.end());
    // The streams are moved into the mesh, so the local ones must not be used after this call.
    mesh = AssembleOrvaloMesh(std::move(topology), std::move(components), std::move(topologyStartBits),
        std::move(componentStartBits), std::move(stats), ids, dataTypes, counts.meshletCount, counts.triangleCount,
        counts.vertexCount, static_cast<uint32_t>(componentCount), counts.bounds, std::move(descriptors),
        predictFromPreviousVertex);
    keys.codeTables.assign(streamCount, {});
    for (size_t s = 0; s < streamCount; ++s) {
        // A copied stream never read its code table, so the words come from the reference's keys.
        // Without them the next decode could not recognise the same table.
        const bool copied = slots[s].referenceStream >= 0 && reference != nullptr
            && size_t(slots[s].referenceStream) < reference->keys.codeTables.size();
        keys.codeTables[s]
            = copied ? reference->keys.codeTables[size_t(slots[s].referenceStream)] : std::move(slots[s].huffmanWords);
    }
    // Triples are kept for copied streams too, which lets a run of frames pass the same stream
    // along from mesh to mesh.
    keys.triples = std::move(outTriples);
    return ResultCode::Success;
}

} // namespace OrvaloQRVFile
