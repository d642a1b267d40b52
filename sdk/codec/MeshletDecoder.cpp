// Meshlet decoder: topology header, strip bitsets and references, the strip
// walk, prediction references, and each component's values undone from their
// residuals and dequantised.
#include "codec/MeshletDecoder.h"

#include "codec/BitPacking.h"
#include "codec/MeshletDecodeScratch.h"
#include "codec/MeshletLayout.h"
#include "codec/MeshletStripDecoder.h"
#include "codec/MeshletValueDecoder.h"
#include "codec/Octahedral.h"
#include "codec/RunCodes.h"
#include "codec/SymbolLookup.h"
#include "codec/SymbolReader.h"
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

    // What every meshlet of one call reads besides its own streams: the
    // meshes, the outputs, and the lookups of the stream sets, made once per
    // call and shared read-only by its tasks.
    struct DecodeContext {
        const OrvaloMesh* base = nullptr;
        const OrvaloMesh* dynamic = nullptr;
        std::span<const int32_t> mapping;
        std::span<const ComponentDequant> baseDequant;
        std::span<const ComponentDequant> dynamicDequant;
        uint32_t* triangles = nullptr;
        std::span<const ComponentOutput> outputs;
        int32_t row = -1;
        const SymbolLookup* topology = nullptr;
        // Per component, null where a meshlet cannot take the component from
        // that mesh (no lookup tables) or no output needs it.
        std::vector<const SymbolLookup*> baseLookups;
        std::vector<const SymbolLookup*> dynamicLookups;
        // Lookups made for this call, for sets assembled without one.
        std::deque<SymbolLookup> madeLookups;

        DecodeContext(const OrvaloMesh& baseMesh, const OrvaloMesh* dynamicMesh, std::span<const int32_t> map,
            std::span<const ComponentDequant> baseTable, std::span<const ComponentDequant> dynamicTable,
            uint32_t* triangleBuffer, std::span<const ComponentOutput> outputList, int32_t normalRow)
            : base(&baseMesh)
            , dynamic(dynamicMesh)
            , mapping(map)
            , baseDequant(baseTable)
            , dynamicDequant(dynamicTable)
            , triangles(triangleBuffer)
            , outputs(outputList)
            , row(normalRow)
        {
            topology = &LookupOf(base->topology);
            baseLookups.assign(base->componentStreams.size(), nullptr);
            if (dynamic != nullptr)
                dynamicLookups.assign(dynamic->componentStreams.size(), nullptr);
            for (uint32_t c = 0; c < base->componentCount && c < outputs.size(); ++c) {
                if (outputs[c].pointer == nullptr)
                    continue;
                const int32_t mapped = dynamic != nullptr && c < mapping.size() ? mapping[c] : -1;
                // A meshlet that the dynamic mesh does not carry reads the base component.
                Need(baseLookups, base->componentStreams, c);
                if (mapped != -1)
                    Need(dynamicLookups, dynamic->componentStreams, uint32_t(mapped));
            }
        }

    private:
        const SymbolLookup& LookupOf(const Encoding::HuffmanStreamSet& set)
        {
            return set.readerLookup.Built() ? set.readerLookup : madeLookups.emplace_back(MakeSymbolLookup(set));
        }

        void Need(std::vector<const SymbolLookup*>& list, const std::vector<ComponentStreams>& sets, uint32_t c)
        {
            if (c < list.size() && list[c] == nullptr && HasComponentLookup(sets[c]))
                list[c] = &LookupOf(sets[c]);
        }
    };

    bool FindComponentSource(const OrvaloMesh& mesh, std::span<const SymbolLookup* const> lookups, uint32_t component,
        uint32_t meshlet, std::span<const ComponentDequant> dequant, ValueLane& lane)
    {
        if (component >= mesh.componentStreams.size() || component >= mesh.componentStartBits.size()
            || component >= dequant.size() || meshlet >= mesh.componentStartBits[component].size()
            || component >= lookups.size() || lookups[component] == nullptr)
            return false;
        lane.streams = &mesh.componentStreams[component];
        lane.lookup = lookups[component];
        lane.startBit = mesh.componentStartBits[component][meshlet];
        lane.dequant = &dequant[component];
        return true;
    }

    // Decodes one meshlet; dynamicMeshlet is its index in the dynamic mesh,
    // or -1 when all its values come from the base mesh.
    bool DecodeOneMeshlet(const DecodeContext& context, uint32_t meshlet, uint32_t firstTriangle, uint32_t firstVertex,
        int32_t dynamicMeshlet, MeshletDecodeScratch& scratch)
    {
        const OrvaloMesh& base = *context.base;
        if (meshlet >= base.topologyStartBits.size())
            return false;

        MeshletPlace place;
        place.firstTriangle = firstTriangle;
        place.firstVertex = firstVertex;
        place.meshTriangles = base.triangleCount;
        place.meshVertices = base.vertexCount;
        place.triangles = context.triangles;
        MeshletHeader header;
        if (!DecodeMeshletStrips(base.topology, *context.topology, base.topologyStartBits[meshlet], place,
                !base.predictFromPreviousVertex, header, scratch))
            return false;
        const uint32_t vertexCount = header.vertexCount;

        // Components, up to three decoded side by side.
        const uint64_t componentMask = MeshletComponentMask(base, meshlet);
        std::array<ValueLane, MeshletDecodeScratch::kMaxLanes> lanes;
        size_t laneCount = 0;
        for (uint32_t component = 0; component < base.componentCount; ++component) {
            if (component >= context.outputs.size() || context.outputs[component].pointer == nullptr)
                continue;
            const ComponentOutput& output = context.outputs[component];
            uint32_t* componentTarget = static_cast<uint32_t*>(output.pointer) + uint64_t(firstVertex) * output.stride;
            if (((componentMask >> (component % 64)) & 1u) == 0) {
                for (uint32_t u = 0; u < vertexCount; ++u)
                    componentTarget[u * output.stride] = 0u;
                continue;
            }
            if (component >= base.componentDataTypes.size())
                return false;
            ValueLane& lane = lanes[laneCount];
            const int32_t mapped
                = dynamicMeshlet != -1 && component < context.mapping.size() ? context.mapping[component] : -1;
            const bool found = mapped != -1
                ? FindComponentSource(*context.dynamic, context.dynamicLookups, uint32_t(mapped),
                    uint32_t(dynamicMeshlet), context.dynamicDequant, lane)
                : FindComponentSource(base, context.baseLookups, component, meshlet, context.baseDequant, lane);
            if (!found)
                return false;
            lane.isInt = base.componentDataTypes[component] == kIntDataType;
            lane.target = componentTarget;
            lane.stride = output.stride;
            if (++laneCount == lanes.size()) {
                DecodeMeshletValues(lanes, vertexCount, base.predictFromPreviousVertex, scratch);
                laneCount = 0;
            }
        }
        DecodeMeshletValues(std::span(lanes.data(), laneCount), vertexCount, base.predictFromPreviousVertex, scratch);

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

    void DecodeMeshletsChunk(const MeshletsJob& job, size_t begin, size_t end)
    {
        // Nothing below starts a parallel loop, so the scratch stays this task's.
        MeshletDecodeScratch& scratch = ThreadDecodeScratch();
        bool failed = false;
        for (size_t i = begin; i < end; ++i) {
            const uint32_t m = job.meshlets[i];
            if (m >= job.offsets->firstTriangle.size()) {
                failed = true;
                continue;
            }
            int32_t dynamicMeshlet = -1;
            if (job.context->dynamic != nullptr && m < job.dynamicMeshletIndex.size())
                dynamicMeshlet = job.dynamicMeshletIndex[m];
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
