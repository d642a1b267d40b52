// Meshlet decoder: topology header, strip bitsets and references, the strip
// walk, prediction references, and each component's values undone from their
// residuals and dequantised.
#include "codec/meshlets/MeshletDecoder.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/RunCodes.h"
#include "codec/entropy/SymbolLookup.h"
#include "codec/entropy/SymbolReader.h"
#include "codec/meshlets/MeshletDecodeScratch.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/meshlets/MeshletStripDecoder.h"
#include "codec/meshlets/MeshletValueDecoder.h"
#include "codec/values/Octahedral.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>

namespace Orvalo::QRV {

namespace {

    using Encoding::ComponentStreams;
    using Encoding::SymbolLookup;
    using Encoding::TopologyStreams;

    constexpr const char* kMappingSizeMessage = "Dynamic component mapping size does not match the base mesh";
    constexpr const char* kMappingRangeMessage = "Dynamic component mapping points past the dynamic mesh components";
    constexpr const char* kMappingCoverMessage = "Dynamic component mapping does not cover the dynamic mesh components";
    constexpr const char* kMaskMessage = "Dynamic meshlet mask does not match the dynamic mesh meshlet count";
    constexpr const char* kInconsistentMessage = "A meshlet's streams are inconsistent";

    // Meshlets per parallel task at least: enough work to amortise scheduling,
    // small enough to balance meshes of a few hundred meshlets. Larger meshes get
    // about kTasksPerThread tasks per thread instead.
    constexpr size_t kMinMeshletsPerTask = 16;
    constexpr size_t kTasksPerThread = 16;

    constexpr uint32_t kIntDataType = 1;

    bool HasComponentLookup(const ComponentStreams& streams)
    {
        return streams.lookupTables.size() >= uint64_t(ComponentStreams::kTableCount) * Encoding::kHuffmanLookupSize;
    }

    // One component of the base mesh as every meshlet of a call decodes it.
    struct ComponentPlan {
        uint32_t* output = nullptr; // null: neither decoded nor written
        uint64_t stride = 0;
        bool typed = false; // the base mesh has its data type
        bool mapped = false; // a dynamic component replaces it where the dynamic mesh has the meshlet
        LaneSource base;
        LaneSource dynamic;
    };

    // What every meshlet of one call reads besides its own streams, resolved
    // once per call and shared read-only by its tasks.
    struct DecodeContext {
        const OrvaloMesh* base = nullptr;
        uint32_t* triangles = nullptr;
        std::span<const ComponentOutput> outputs;
        int32_t row = -1;
        TopologySource topology;
        std::vector<ComponentPlan> components; // one per base component
        // The output arrays a meshlet writes vertex values into, each once
        // however many interleaved components it holds.
        std::vector<std::pair<const uint32_t*, uint64_t>> vertexArrays;
        // Lookups made for this call, for sets assembled without one.
        std::deque<SymbolLookup> madeLookups;

        DecodeContext(const OrvaloMesh& baseMesh, const OrvaloMesh* dynamic, std::span<const int32_t> mapping,
            std::span<const ComponentDequant> baseDequant, std::span<const ComponentDequant> dynamicDequant,
            uint32_t* triangleBuffer, std::span<const ComponentOutput> outputList, int32_t normalRow)
            : base(&baseMesh)
            , triangles(triangleBuffer)
            , outputs(outputList)
            , row(normalRow)
        {
            topology.streams = &base->topology;
            const SymbolLookup& topologyLookup = LookupOf(base->topology);
            for (uint32_t t = 0; t < TopologyStreams::kTableCount; ++t)
                topology.tables[t] = Encoding::SymbolReader::TableOf(base->topology, topologyLookup, t);
            components.resize(base->componentCount);
            for (uint32_t c = 0; c < base->componentCount && c < outputs.size(); ++c) {
                ComponentPlan& plan = components[c];
                if (outputs[c].pointer == nullptr)
                    continue;
                plan.output = static_cast<uint32_t*>(outputs[c].pointer);
                plan.stride = outputs[c].stride;
                plan.typed = c < base->componentDataTypes.size();
                const bool isInt = plan.typed && base->componentDataTypes[c] == kIntDataType;
                // A meshlet that the dynamic mesh does not carry reads the base component.
                plan.base = SourceOf(*base, c, baseDequant, isInt, plan.stride);
                const int32_t mapped = dynamic != nullptr && c < mapping.size() ? mapping[c] : -1;
                plan.mapped = mapped != -1;
                if (plan.mapped)
                    plan.dynamic = SourceOf(*dynamic, uint32_t(mapped), dynamicDequant, isInt, plan.stride);
                const bool interleaved = !vertexArrays.empty() && vertexArrays.back().second == plan.stride
                    && plan.output > vertexArrays.back().first
                    && uint64_t(plan.output - vertexArrays.back().first) < plan.stride;
                if (!interleaved)
                    vertexArrays.emplace_back(plan.output, plan.stride);
            }
        }

    private:
        const SymbolLookup& LookupOf(const Encoding::HuffmanStreamSet& set)
        {
            return set.readerLookup.Built() ? set.readerLookup : madeLookups.emplace_back(MakeSymbolLookup(set));
        }

        LaneSource SourceOf(
            const OrvaloMesh& mesh, uint32_t c, std::span<const ComponentDequant> dequant, bool isInt, uint64_t stride)
        {
            LaneSource source;
            source.isInt = isInt;
            source.stride = stride;
            if (c >= mesh.componentStreams.size() || c >= mesh.componentStartBits.size() || c >= dequant.size()
                || !HasComponentLookup(mesh.componentStreams[c]))
                return source;
            const ComponentStreams& streams = mesh.componentStreams[c];
            const SymbolLookup& lookup = LookupOf(streams);
            source.streams = &streams;
            source.startBits = mesh.componentStartBits[c];
            source.dequant = dequant[c];
            source.runs = Encoding::SymbolReader::TableOf(streams, lookup, ComponentStreams::kRunCodeTable);
            source.values = Encoding::SymbolReader::TableOf(streams, lookup, ComponentStreams::kValueTable);
            return source;
        }
    };

    // Finds the next group of up to kMaxLanes components the meshlet carries
    // from `component` on, writing zeros for the ones it does not carry;
    // moves `component` past them. False when a carried component cannot be
    // read (no data type, no stream set with lookup tables, no start bit).
    bool NextLaneGroup(const DecodeContext& context, uint32_t meshlet, int32_t dynamicMeshlet, uint64_t componentMask,
        uint32_t firstVertex, uint32_t vertexCount, uint32_t& component,
        std::array<ValueLane, MeshletDecodeScratch::kMaxLanes>& lanes, size_t& laneCount)
    {
        laneCount = 0;
        for (; component < context.components.size() && laneCount < lanes.size(); ++component) {
            const ComponentPlan& plan = context.components[component];
            if (plan.output == nullptr)
                continue;
            uint32_t* componentTarget = plan.output + uint64_t(firstVertex) * plan.stride;
            if (((componentMask >> (component % 64)) & 1u) == 0) {
                for (uint32_t u = 0; u < vertexCount; ++u)
                    componentTarget[u * plan.stride] = 0u;
                continue;
            }
            if (!plan.typed)
                return false;
            const bool fromDynamic = plan.mapped && dynamicMeshlet != -1;
            const LaneSource& source = fromDynamic ? plan.dynamic : plan.base;
            const uint32_t sourceMeshlet = fromDynamic ? uint32_t(dynamicMeshlet) : meshlet;
            if (source.streams == nullptr || sourceMeshlet >= source.startBits.size())
                return false;
            lanes[laneCount++] = { &source, source.startBits[sourceMeshlet], componentTarget };
        }
        return true;
    }

    // Decodes one meshlet; dynamicMeshlet is its index in the dynamic mesh,
    // or -1 when all its values come from the base mesh. The topology symbols
    // are read along with the first group of components, whose reads do not
    // depend on them: two chains of lookups overlap instead of following one
    // another.
    bool DecodeOneMeshlet(const DecodeContext& context, uint32_t meshlet, uint32_t firstTriangle, uint32_t firstVertex,
        int32_t dynamicMeshlet, MeshletDecodeScratch& scratch)
    {
        const OrvaloMesh& base = *context.base;
        if (meshlet >= base.topologyStartBits.size())
            return false;
        TopologyLane topology(context.topology, base.topologyStartBits[meshlet]);
        const MeshletHeader header = topology.ReadHeader();
        const uint32_t vertexCount = header.vertexCount;
        // Header symbols are 12-bit, so T, V, E and R are below 4096 and fit the
        // scratch; the ranges are summed in 64 bits.
        if (header.triangleCount == 0 || vertexCount == 0
            || uint64_t(firstTriangle) + header.triangleCount > base.triangleCount
            || uint64_t(firstVertex) + vertexCount > base.vertexCount)
            return false;

        const uint64_t componentMask = MeshletComponentMask(base, meshlet);
        const bool previousVertex = base.predictFromPreviousVertex;
        std::array<ValueLane, MeshletDecodeScratch::kMaxLanes> lanes;
        size_t laneCount = 0;
        uint32_t component = 0;
        if (!NextLaneGroup(
                context, meshlet, dynamicMeshlet, componentMask, firstVertex, vertexCount, component, lanes, laneCount))
            return false;
        topology.Start(header, scratch.topologySymbols.data());
        ReadLaneValues(std::span(lanes.data(), laneCount), vertexCount, topology, scratch);
        topology.Finish();
        const MeshletPlace place { firstTriangle, firstVertex, context.triangles };
        if (!WalkMeshletStrips(header, scratch.topologySymbols.data(), place, !previousVertex, scratch))
            return false;
        WriteLaneValues(std::span(lanes.data(), laneCount), vertexCount, previousVertex, scratch);
        // The other components, up to three side by side.
        while (component < context.components.size()) {
            if (!NextLaneGroup(context, meshlet, dynamicMeshlet, componentMask, firstVertex, vertexCount, component,
                    lanes, laneCount))
                return false;
            TopologyLane done = topology;
            ReadLaneValues(std::span(lanes.data(), laneCount), vertexCount, done, scratch);
            WriteLaneValues(std::span(lanes.data(), laneCount), vertexCount, previousVertex, scratch);
        }

        // A normal stored as an octahedral pair comes back as x, y, z in place.
        const int32_t row = context.row;
        if (row >= 0 && uint32_t(row) < context.outputs.size() && context.outputs[uint32_t(row)].pointer != nullptr) {
            const ComponentOutput& output = context.outputs[uint32_t(row)];
            for (uint32_t u = 0; u < vertexCount; ++u) {
                float* normalTarget = static_cast<float*>(output.pointer) + (uint64_t(firstVertex) + u) * output.stride;
                std::array<float, 2> pair;
                std::memcpy(pair.data(), normalTarget, sizeof(pair));
                const std::array<float, 3> normal = OctahedralDecode(pair);
                std::memcpy(normalTarget, normal.data(), sizeof(normal));
            }
        }
        return true;
    }

    // The meshlets of one DecodeMeshlets call and where each begins.
    struct MeshletsJob {
        const DecodeContext* context = nullptr;
        std::span<const uint32_t> meshlets;
        std::span<const int32_t> dynamicMeshletIndex;
        const MeshletOffsets* offsets = nullptr;
        std::atomic<bool>* failed = nullptr;
    };

    // Asks for the cache lines that meshlet m writes, with intent to write,
    // so that they arrive while earlier meshlets are decoded.
    void PrefetchOutputs(const MeshletsJob& job, uint32_t m)
    {
        const MeshletOffsets& offsets = *job.offsets;
        const OrvaloMesh& base = *job.context->base;
        if (m >= offsets.firstTriangle.size())
            return;
        const uint64_t triangles = m + 1 < offsets.firstTriangle.size()
            ? offsets.firstTriangle[m + 1] - uint64_t(offsets.firstTriangle[m])
            : base.triangleCount - uint64_t(std::min(offsets.firstTriangle[m], base.triangleCount));
        const uint64_t vertices = m + 1 < offsets.firstVertex.size()
            ? offsets.firstVertex[m + 1] - uint64_t(offsets.firstVertex[m])
            : base.vertexCount - uint64_t(std::min(offsets.firstVertex[m], base.vertexCount));
        // Addresses only: a prefetch never faults, so the range needs no check.
        auto prefetch = [](const uint32_t* array, uint64_t first, uint64_t count) {
            constexpr uintptr_t kLine = 64;
            const uintptr_t begin = reinterpret_cast<uintptr_t>(array) + first * sizeof(uint32_t);
            const uintptr_t end = begin + count * sizeof(uint32_t);
            for (uintptr_t line = begin & ~(kLine - 1); line < end; line += kLine)
                __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
        };
        if (job.context->triangles != nullptr)
            prefetch(job.context->triangles, uint64_t(offsets.firstTriangle[m]) * 3, triangles * 3);
        for (const auto& [array, stride] : job.context->vertexArrays)
            prefetch(array, uint64_t(offsets.firstVertex[m]) * stride, vertices * stride);
    }

    // Meshlets ahead of the one decoded whose outputs are asked for.
    constexpr size_t kPrefetchDistance = 2;

    void DecodeMeshletsChunk(const MeshletsJob& job, size_t begin, size_t end)
    {
        // Nothing below starts a parallel loop, so the scratch stays this task's.
        MeshletDecodeScratch& scratch = ThreadDecodeScratch();
        bool failed = false;
        for (size_t i = begin; i < end && i < begin + kPrefetchDistance; ++i)
            PrefetchOutputs(job, job.meshlets[i]);
        for (size_t i = begin; i < end; ++i) {
            if (i + kPrefetchDistance < end)
                PrefetchOutputs(job, job.meshlets[i + kPrefetchDistance]);
            const uint32_t m = job.meshlets[i];
            if (m >= job.offsets->firstTriangle.size()) {
                failed = true;
                continue;
            }
            const int32_t dynamicMeshlet = m < job.dynamicMeshletIndex.size() ? job.dynamicMeshletIndex[m] : -1;
            if (!DecodeOneMeshlet(*job.context, m, job.offsets->firstTriangle[m], job.offsets->firstVertex[m],
                    dynamicMeshlet, scratch))
                failed = true;
        }
        if (failed)
            job.failed->store(true, std::memory_order_relaxed);
    }

} // namespace

std::vector<ComponentDequant> BuildDequantizationTable(const OrvaloMesh& mesh)
{
    std::vector<ComponentDequant> table(mesh.componentStats.size());
    for (size_t c = 0; c < table.size(); ++c) {
        const ComponentStats& stats = mesh.componentStats[c];
        table[c].step = QuantizationStep(stats.bits);
        table[c].range = stats.max - stats.min;
        table[c].min = stats.min;
        table[c].intMin = std::bit_cast<int32_t>(stats.min);
        table[c].wide = stats.bits > Encoding::kWideComponentBits;
    }
    return table;
}

ResultCode CheckDynamicMapping(const OrvaloMesh& base, const OrvaloMesh& dynamic,
    const std::vector<uint32_t>& dynamicMask, std::span<const int32_t> mapping,
    std::vector<int32_t>& dynamicMeshletIndex, std::string& message)
{
    if (mapping.size() != base.componentCount) {
        message = kMappingSizeMessage;
        return ResultCode::FileCorrupted;
    }
    uint64_t mapped = 0;
    for (const int32_t entry : mapping) {
        if (entry == -1)
            continue;
        if (uint32_t(entry) >= dynamic.componentCount) {
            message = kMappingRangeMessage;
            return ResultCode::FileCorrupted;
        }
        ++mapped;
    }
    if (mapped != dynamic.componentCount) {
        message = kMappingCoverMessage;
        return ResultCode::FileCorrupted;
    }
    dynamicMeshletIndex.assign(base.meshletCount, -1);
    uint32_t selected = 0;
    for (uint32_t m = 0; m < base.meshletCount; ++m) {
        if (TestBit(dynamicMask, m))
            dynamicMeshletIndex[m] = int32_t(selected++);
    }
    if (selected != dynamic.meshletCount) {
        message = kMaskMessage;
        return ResultCode::FileCorrupted;
    }
    return ResultCode::Success;
}

ResultCode DecodeMesh(const OrvaloMesh& base, const OrvaloMesh* dynamic, const std::vector<uint32_t>& dynamicMask,
    std::span<const int32_t> mapping, uint32_t* triangles, std::span<const ComponentOutput> outputs, int32_t row,
    std::string& message)
{
    std::vector<int32_t> dynamicMeshletIndex;
    if (dynamic != nullptr) {
        const ResultCode result
            = CheckDynamicMapping(base, *dynamic, dynamicMask, mapping, dynamicMeshletIndex, message);
        if (result != ResultCode::Success)
            return result;
    }
    std::vector<uint32_t> meshlets(base.meshletCount);
    for (uint32_t m = 0; m < base.meshletCount; ++m)
        meshlets[m] = m;
    return DecodeMeshlets(base, meshlets, dynamic, dynamicMeshletIndex, mapping, triangles, outputs, row, message);
}

ResultCode DecodeMaskedMeshlets(const OrvaloMesh& base, const OrvaloMesh& dynamic,
    const std::vector<uint32_t>& dynamicMask, std::span<const int32_t> mapping,
    std::span<const ComponentOutput> outputs, int32_t row, std::string& message)
{
    std::vector<int32_t> dynamicMeshletIndex;
    const ResultCode result = CheckDynamicMapping(base, dynamic, dynamicMask, mapping, dynamicMeshletIndex, message);
    if (result != ResultCode::Success)
        return result;
    std::vector<uint32_t> meshlets;
    meshlets.reserve(dynamic.meshletCount);
    for (uint32_t m = 0; m < base.meshletCount; ++m) {
        if (dynamicMeshletIndex[m] != -1)
            meshlets.push_back(m);
    }
    return DecodeMeshlets(base, meshlets, &dynamic, dynamicMeshletIndex, mapping, nullptr, outputs, row, message);
}

ResultCode DecodeMeshlets(const OrvaloMesh& base, std::span<const uint32_t> meshlets, const OrvaloMesh* dynamic,
    std::span<const int32_t> dynamicMeshletIndex, std::span<const int32_t> mapping, uint32_t* triangles,
    std::span<const ComponentOutput> outputs, int32_t row, std::string& message)
{
    if (meshlets.empty())
        return ResultCode::Success;
    const std::vector<ComponentDequant> baseDequant = BuildDequantizationTable(base);
    std::vector<ComponentDequant> dynamicDequant;
    if (dynamic != nullptr)
        dynamicDequant = BuildDequantizationTable(*dynamic);
    const MeshletOffsets offsets = ComputeMeshletOffsets(base);

    const DecodeContext context(base, dynamic, mapping, baseDequant, dynamicDequant, triangles, outputs, row);
    std::atomic<bool> failed { false };
    MeshletsJob job;
    job.context = &context;
    job.meshlets = meshlets;
    job.dynamicMeshletIndex = dynamicMeshletIndex;
    job.offsets = &offsets;
    job.failed = &failed;

    const size_t perTask
        = std::max(kMinMeshletsPerTask, meshlets.size() / (Platform::MaxParallelism() * kTasksPerThread));
    const size_t tasks = (meshlets.size() + perTask - 1) / perTask;
    Platform::ParallelFor(tasks, [&job, perTask](size_t task) {
        const size_t begin = task * perTask;
        DecodeMeshletsChunk(job, begin, std::min(begin + perTask, job.meshlets.size()));
    });
    if (failed.load(std::memory_order_relaxed)) {
        message = kInconsistentMessage;
        return ResultCode::FileCorrupted;
    }
    return ResultCode::Success;
}

bool DecodeMeshlet(const OrvaloMesh& base, uint32_t meshlet, uint32_t firstTriangle, uint32_t firstVertex,
    const DynamicMeshletSource* dynamic, std::span<const ComponentDequant> baseDequant,
    std::span<const ComponentDequant> dynamicDequant, uint32_t* triangles, std::span<const ComponentOutput> outputs,
    int32_t row)
{
    const DecodeContext context(base, dynamic != nullptr ? dynamic->mesh : nullptr,
        dynamic != nullptr ? dynamic->mapping : std::span<const int32_t>(), baseDequant, dynamicDequant, triangles,
        outputs, row);
    return DecodeOneMeshlet(context, meshlet, firstTriangle, firstVertex,
        dynamic != nullptr ? int32_t(dynamic->meshlet) : -1, ThreadDecodeScratch());
}

} // namespace Orvalo::QRV
