// Meshlet decoder: topology header, strip bitsets and references, the strip
// walk, prediction references, and each component's values undone from their
// residuals and dequantised.
#include "codec/MeshletDecoder.h"

#include "codec/BitPacking.h"
#include "codec/HuffmanCodes.h"
#include "codec/MeshletLayout.h"
#include "codec/Octahedral.h"
#include "codec/RunCodes.h"
#include "codec/StreamSymbolDecoder.h"
#include "codec/SymbolReader.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

namespace Orvalo::QRV {

namespace {

    using Encoding::ComponentStreams;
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

    // Header symbols are 12-bit, so a meshlet has fewer than this many triangles,
    // vertices, new-vertex bits and strip references.
    constexpr size_t kMaxHeaderCount = 4096;
    // Words of a strip bitset of up to (4095 + 7) / 8 bytes.
    constexpr size_t kMaxBitsetWords = (kMaxHeaderCount / 8 + 3) / 4;

    // Reused by every meshlet a thread decodes and sized once for the largest
    // meshlet a header can describe, so decoding never allocates after a thread's
    // first meshlet. It is taken at the start of DecodeMeshlet and released at its
    // end; nothing in between starts a parallel loop, so a work-stealing thread
    // can never run a second DecodeMeshlet on it while the first still holds it.
    struct MeshletDecodeScratch {
        std::vector<uint32_t> flipBits = std::vector<uint32_t>(kMaxBitsetWords);
        std::vector<uint32_t> restartBits = std::vector<uint32_t>(kMaxBitsetWords);
        std::vector<uint32_t> newVertexBits = std::vector<uint32_t>(kMaxBitsetWords);
        std::vector<uint32_t> stripRefs = std::vector<uint32_t>(kMaxHeaderCount);
        // Where triangles go when the caller wants none: 3 local vertex ids each.
        std::vector<uint32_t> triangles = std::vector<uint32_t>(kMaxHeaderCount * 3);
        std::vector<uint32_t> predictionRefs = std::vector<uint32_t>(kMaxHeaderCount * 3); // 3 per local vertex
        // V + 4: run codes write up to three entries past the last value.
        std::vector<uint32_t> values = std::vector<uint32_t>(kMaxHeaderCount + 4);
        // V + 1: entry V is the constant 0 a prediction may name.
        std::vector<uint32_t> decoded = std::vector<uint32_t>(kMaxHeaderCount + 1);
    };

    MeshletDecodeScratch& ThreadScratch()
    {
        thread_local MeshletDecodeScratch scratch;
        return scratch;
    }

    // Fills words [0, (byteCount + 3) / 4) of `bitset` from byteCount byte
    // symbols, byte j at bits 8 * (j mod 4) of word j / 4, the rest of the last
    // word zero, as ReadTopologyBytes does; false at the first symbol above 255.
    // byteCount is at most 4 * kMaxBitsetWords.
    bool ReadStripBytes(Encoding::SymbolReader& reader, uint32_t table, uint32_t byteCount, uint32_t* bitset)
    {
        const uint32_t wordCount = (byteCount + 3) / 4;
        uint32_t j = 0;
        for (uint32_t w = 0; w < wordCount; ++w) {
            uint32_t word = 0;
            for (uint32_t shift = 0; shift < 32 && j < byteCount; shift += 8, ++j) {
                const uint32_t symbol = reader.Read(table);
                if (symbol > 0xFFu)
                    return false;
                word |= symbol << shift;
            }
            bitset[w] = word;
        }
        return true;
    }

    // Undoes the prediction of one component in increasing vertex order (every
    // reference names an earlier vertex or the constant 0 in slot V) and writes
    // the values, dequantised for a float component.
    template <bool kPreviousVertex, bool kInt>
    void PredictAndWrite(const uint32_t* values, const uint32_t* predictionRefs, uint32_t* decoded,
        uint32_t vertexCount, const ComponentDequant& dequant, uint32_t* target, uint64_t stride)
    {
        uint32_t last = 0;
        if constexpr (!kPreviousVertex)
            decoded[vertexCount] = 0;
        const uint32_t minimum = uint32_t(dequant.intMin);
        const float step = dequant.step;
        const float range = dequant.range;
        const float min = dequant.min;
        for (uint32_t u = 0; u < vertexCount; ++u) {
            uint32_t value;
            if constexpr (kPreviousVertex) {
                last += uint32_t(ZigZagDecode(values[u]));
                value = last;
            } else {
                const uint32_t* refs = predictionRefs + size_t(u) * 3;
                value = uint32_t(ZigZagDecode(values[u])) + decoded[refs[0]] + decoded[refs[1]] - decoded[refs[2]];
                decoded[u] = value;
            }
            uint32_t bits;
            if constexpr (kInt) {
                bits = value + minimum;
            } else {
                bits = std::bit_cast<uint32_t>((float(int32_t(value)) * step) * range + min);
            }
            std::memcpy(target + u * stride, &bits, sizeof(bits));
        }
    }

    // The shared arguments of one DecodeMeshlets call.
    struct MeshletsJob {
        const OrvaloMesh* base = nullptr;
        std::span<const uint32_t> meshlets;
        const OrvaloMesh* dynamic = nullptr;
        std::span<const int32_t> dynamicMeshletIndex;
        std::span<const int32_t> mapping;
        uint32_t* triangles = nullptr;
        std::span<const ComponentOutput> outputs;
        int32_t row = -1;
        const MeshletOffsets* offsets = nullptr;
        std::span<const ComponentDequant> baseDequant;
        std::span<const ComponentDequant> dynamicDequant;
        std::atomic<bool>* failed = nullptr;
    };

    void DecodeMeshletsChunk(const MeshletsJob& job, size_t begin, size_t end)
    {
        bool failed = false;
        for (size_t i = begin; i < end; ++i) {
            const uint32_t m = job.meshlets[i];
            if (m >= job.offsets->firstTriangle.size()) {
                failed = true;
                continue;
            }
            DynamicMeshletSource source;
            const DynamicMeshletSource* dynamic = nullptr;
            if (job.dynamic != nullptr && m < job.dynamicMeshletIndex.size() && job.dynamicMeshletIndex[m] != -1) {
                source.mesh = job.dynamic;
                source.meshlet = uint32_t(job.dynamicMeshletIndex[m]);
                source.mapping = job.mapping;
                dynamic = &source;
            }
            if (!DecodeMeshlet(*job.base, m, job.offsets->firstTriangle[m], job.offsets->firstVertex[m], dynamic,
                    job.baseDequant, job.dynamicDequant, job.triangles, job.outputs, job.row))
                failed = true;
        }
        if (failed)
            job.failed->store(true, std::memory_order_relaxed);
    }

    // The stream set, start bit and dequantisation a component of a meshlet is
    // read with; false when the mesh lacks any of them.
    struct ComponentSource {
        const ComponentStreams* streams = nullptr;
        uint32_t startBit = 0;
        const ComponentDequant* dequant = nullptr;
    };

    bool FindComponentSource(const OrvaloMesh& mesh, uint32_t component, uint32_t meshlet,
        std::span<const ComponentDequant> dequant, ComponentSource& source)
    {
        if (component >= mesh.componentStreams.size() || component >= mesh.componentStartBits.size()
            || component >= dequant.size() || meshlet >= mesh.componentStartBits[component].size())
            return false;
        source.streams = &mesh.componentStreams[component];
        source.startBit = mesh.componentStartBits[component][meshlet];
        source.dequant = &dequant[component];
        return source.streams->lookupTables.size()
            >= uint64_t(ComponentStreams::kTableCount) * Encoding::kHuffmanLookupSize;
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
    const std::vector<ComponentDequant> baseDequant = BuildDequantizationTable(base);
    std::vector<ComponentDequant> dynamicDequant;
    if (dynamic != nullptr)
        dynamicDequant = BuildDequantizationTable(*dynamic);
    const MeshletOffsets offsets = ComputeMeshletOffsets(base);

    std::atomic<bool> failed { false };
    MeshletsJob job;
    job.base = &base;
    job.meshlets = meshlets;
    job.dynamic = dynamic;
    job.dynamicMeshletIndex = dynamicMeshletIndex;
    job.mapping = mapping;
    job.triangles = triangles;
    job.outputs = outputs;
    job.row = row;
    job.offsets = &offsets;
    job.baseDequant = baseDequant;
    job.dynamicDequant = dynamicDequant;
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
    MeshletDecodeScratch& scratch = ThreadScratch();
    const TopologyStreams& topology = base.topology;
    if (meshlet >= base.topologyStartBits.size())
        return false;

    // Header.
    Encoding::SymbolReader reader(topology, base.topologyStartBits[meshlet]);
    const uint32_t newVertexBitCount = reader.Read(TopologyStreams::kHeaderTable);
    const uint32_t referenceCount = reader.Read(TopologyStreams::kHeaderTable);
    const uint32_t triangleCount = reader.Read(TopologyStreams::kHeaderTable);
    const uint32_t vertexCount = reader.Read(TopologyStreams::kHeaderTable);
    const uint64_t componentMask = MeshletComponentMask(base, meshlet);
    // Header symbols are 12-bit, so T, V, E and R are below 4096 and fit the
    // scratch; the ranges are summed in 64 bits.
    if (triangleCount == 0 || vertexCount == 0 || uint64_t(firstTriangle) + triangleCount > base.triangleCount
        || uint64_t(firstVertex) + vertexCount > base.vertexCount)
        return false;

    // Strip bitsets: one flip and one restart bit per triangle after the
    // first, one new-vertex bit per slot after the first three.
    uint32_t* flipBits = scratch.flipBits.data();
    uint32_t* restartBits = scratch.restartBits.data();
    uint32_t* newVertexBits = scratch.newVertexBits.data();
    const uint32_t stripBytes = (triangleCount + 6) / 8;
    const uint32_t newVertexBytes = (newVertexBitCount + 7) / 8;
    if (!ReadStripBytes(reader, TopologyStreams::kFlipTable, stripBytes, flipBits)
        || !ReadStripBytes(reader, TopologyStreams::kRestartTable, stripBytes, restartBits)
        || !ReadStripBytes(reader, TopologyStreams::kNewVertexTable, newVertexBytes, newVertexBits))
        return false;
    auto bit = [](const uint32_t* words, uint32_t index) { return ((words[index / 32] >> (index % 32)) & 1u) != 0; };

    // Strip references, delta-coded.
    uint32_t* stripRefs = scratch.stripRefs.data();
    uint32_t reference = 0;
    for (uint32_t i = 0; i < referenceCount; ++i) {
        reference += uint32_t(ZigZagDecode(reader.Read(TopologyStreams::kStripReferenceTable)));
        stripRefs[i] = reference;
    }

    // Strip walk: every slot either introduces the next local vertex or
    // repeats one through the next strip reference. A vertex's prediction
    // references (p, q, r) are set where it is introduced: d[p] + d[q] - d[r],
    // index V naming the constant 0; a parallelogram completes the previous
    // triangle across the edge the introducing triangle shares with it, a
    // vertex of a restarting triangle follows the vertex before it.
    uint32_t* predictionRefs = scratch.predictionRefs.data();
    uint32_t* target = triangles != nullptr ? triangles + uint64_t(firstTriangle) * 3 : scratch.triangles.data();
    const uint32_t vertexBase = triangles != nullptr ? firstVertex : 0;
    // A slot past the new-vertex words fails (bits past them count as absent);
    // the words hold (newVertexBytes + 3) / 4 * 32 bits.
    const uint32_t slotLimit = 3 + (newVertexBytes + 3) / 4 * 32;
    uint32_t slot = 0;
    uint32_t introduced = 0;
    // Introduces or repeats the vertex of the next slot; `refs` are the
    // prediction references of a vertex it introduces.
    auto resolveSlot = [&](uint32_t& vertex, uint32_t p, uint32_t q, uint32_t r) {
        bool isNew = slot < 3;
        if (!isNew) {
            if (slot >= slotLimit)
                return false;
            isNew = bit(newVertexBits, slot - 3);
        }
        if (isNew) {
            if (introduced >= vertexCount)
                return false;
            uint32_t* refs = predictionRefs + size_t(introduced) * 3;
            refs[0] = p, refs[1] = q, refs[2] = r;
            vertex = introduced++;
        } else {
            const uint32_t referenceIndex = slot - introduced;
            if (referenceIndex >= referenceCount || stripRefs[referenceIndex] >= introduced)
                return false;
            vertex = stripRefs[referenceIndex];
        }
        ++slot;
        return true;
    };
    // A restarting triangle's new vertex u predicts from u - 1, the first from 0.
    auto restartRefs = [&](uint32_t& vertex) {
        const uint32_t previous = introduced == 0 ? vertexCount : introduced - 1;
        return resolveSlot(vertex, previous, vertexCount, vertexCount);
    };
    uint32_t a = 0, b = 0, c = 0;
    for (uint32_t k = 0; k < triangleCount; ++k) {
        if (k == 0 || bit(restartBits, k - 1)) {
            if (!restartRefs(a) || !restartRefs(b) || !restartRefs(c))
                return false;
        } else {
            uint32_t n = 0;
            if (bit(flipBits, k - 1)) {
                if (!resolveSlot(n, b, c, a))
                    return false;
                a = c; // (c, b, n)
            } else {
                if (!resolveSlot(n, a, c, b))
                    return false;
                b = c; // (a, c, n)
            }
            c = n;
        }
        target[size_t(k) * 3 + 0] = vertexBase + a;
        target[size_t(k) * 3 + 1] = vertexBase + b;
        target[size_t(k) * 3 + 2] = vertexBase + c;
    }
    // Vertices no slot introduced (a damaged header) count as introduced by
    // triangle 0: they follow the vertex before them. The first triangle
    // introduced three, so u - 1 is a vertex.
    for (uint32_t u = introduced; u < vertexCount; ++u) {
        uint32_t* refs = predictionRefs + size_t(u) * 3;
        refs[0] = u - 1, refs[1] = vertexCount, refs[2] = vertexCount;
    }

    const bool previousVertex = base.predictFromPreviousVertex;
    uint32_t* values = scratch.values.data();
    uint32_t* decoded = scratch.decoded.data();
    for (uint32_t component = 0; component < base.componentCount; ++component) {
        if (component >= outputs.size() || outputs[component].pointer == nullptr)
            continue;
        const ComponentOutput& output = outputs[component];
        uint32_t* componentTarget = static_cast<uint32_t*>(output.pointer) + uint64_t(firstVertex) * output.stride;
        if (((componentMask >> (component % 64)) & 1u) == 0) {
            for (uint32_t u = 0; u < vertexCount; ++u)
                componentTarget[u * output.stride] = 0u;
            continue;
        }
        if (component >= base.componentDataTypes.size())
            return false;

        ComponentSource source;
        int32_t mapped = -1;
        if (dynamic != nullptr && component < dynamic->mapping.size())
            mapped = dynamic->mapping[component];
        const bool found = mapped != -1
            ? FindComponentSource(*dynamic->mesh, uint32_t(mapped), dynamic->meshlet, dynamicDequant, source)
            : FindComponentSource(base, component, meshlet, baseDequant, source);
        if (!found)
            return false;
        const ComponentDequant& dequant = *source.dequant;

        // First value: three symbols when wide; otherwise two, with the raw
        // flag in bit 21 of the combined value.
        Encoding::SymbolReader valueReader(*source.streams, source.startBit);
        uint32_t first = 0;
        bool raw = false;
        const uint32_t s0 = valueReader.Read(ComponentStreams::kValueTable);
        const uint32_t s1 = valueReader.Read(ComponentStreams::kValueTable);
        if (dequant.wide) {
            const uint32_t s2 = valueReader.Read(ComponentStreams::kValueTable);
            first = s0 | s1 << 12 | s2 << 24;
        } else {
            const uint32_t combined = s1 << 12 | s0;
            first = combined & ((1u << Encoding::kRawFlagBit) - 1);
            raw = ((combined >> Encoding::kRawFlagBit) & 1u) != 0;
        }
        values[0] = ZigZagEncode(int32_t(first));
        Encoding::ReadComponentValues(valueReader, raw, dequant.wide, vertexCount, values);

        const bool isInt = base.componentDataTypes[component] == kIntDataType;
        const uint64_t stride = output.stride;
        if (previousVertex) {
            if (isInt)
                PredictAndWrite<true, true>(
                    values, predictionRefs, decoded, vertexCount, dequant, componentTarget, stride);
            else
                PredictAndWrite<true, false>(
                    values, predictionRefs, decoded, vertexCount, dequant, componentTarget, stride);
        } else {
            if (isInt)
                PredictAndWrite<false, true>(
                    values, predictionRefs, decoded, vertexCount, dequant, componentTarget, stride);
            else
                PredictAndWrite<false, false>(
                    values, predictionRefs, decoded, vertexCount, dequant, componentTarget, stride);
        }
    }

    // A normal stored as an octahedral pair comes back as x, y, z in place.
    if (row >= 0 && uint32_t(row) < outputs.size() && outputs[uint32_t(row)].pointer != nullptr) {
        const ComponentOutput& output = outputs[uint32_t(row)];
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

} // namespace Orvalo::QRV
