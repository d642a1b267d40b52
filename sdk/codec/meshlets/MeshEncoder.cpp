// The mesh encoder: quantisation, meshlets, part order, symbols, descriptors
// and the parallel coding of every stream set, in one fixed order.
#include "codec/meshlets/MeshEncoder.h"

#include "codec/meshlets/MeshletDescriptor.h"
#include "codec/meshlets/StreamSymbolEncoder.h"
#include "codec/topology/MeshletPartitioner.h"
#include "codec/topology/RepeatedCorners.h"
#include "codec/topology/TriangleNeighbours.h"
#include "codec/values/AttributeVocabulary.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

namespace Orvalo::QRV {

namespace {

    using Partition = std::vector<std::vector<uint32_t>>;

    // Wording for the error messages of EncodeMesh, which append it to a string. A type without a
    // built-in name yields a null pointer, so it gets a general text instead.
    const char* ComponentName(uint32_t type)
    {
        const char* name = BuiltInAttributeName(type);
        return name != nullptr ? name : "custom attribute";
    }

    // Triangles per parallel task of the vertex index check.
    constexpr size_t kTrianglesPerCheck = 65536;

    // Every vertex index below the vertex count every component covers, so that
    // no value array is read out of range. The message names the first triangle
    // that fails.
    bool CheckVertexIndices(OrvaloMesh& mesh, std::span<const Triangle> triangles,
        const std::vector<std::vector<uint32_t>>& componentValues)
    {
        // Reading the first component needs at least one to exist; both calls in EncodeMesh make
        // sure of that first. The smallest value array sets the limit, so an index that passes is
        // in range for every component.
        size_t vertexCount = componentValues.front().size();
        for (const std::vector<uint32_t>& values : componentValues)
            vertexCount = std::min(vertexCount, values.size());
        // Rounded up, so 65537 triangles make two blocks, the second with one triangle. No
        // triangles make no blocks, and the check passes.
        const size_t blockCount = (triangles.size() + kTrianglesPerCheck - 1) / kTrianglesPerCheck;
        // The triangle count stands for "no failure", as no triangle has that index. Each task
        // writes only its own slot, so the blocks need no lock.
        std::vector<size_t> firstFailure(blockCount, triangles.size());
        Platform::ParallelFor(blockCount, [&](size_t block) {
            const size_t end = std::min(triangles.size(), (block + 1) * kTrianglesPerCheck);
            for (size_t t = block * kTrianglesPerCheck; t < end; ++t) {
                const Triangle& triangle = triangles[t];
                if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount) {
                    firstFailure[block] = t;
                    // Leaves only this block's task; the other blocks still run to their own first
                    // failure.
                    return;
                }
            }
        });
        // Slots are in triangle order, so the first one marked holds the lowest failing triangle
        // of the whole mesh, however the threads were scheduled. The message is therefore the same
        // on every run.
        for (size_t t : firstFailure) {
            if (t == triangles.size())
                continue;
            for (uint32_t v : triangles[t]) {
                if (v >= vertexCount) {
                    mesh.error = "Triangle " + std::to_string(t) + " uses vertex " + std::to_string(v)
                        + ", but the mesh has " + std::to_string(vertexCount) + " vertices.";
                    return false;
                }
            }
        }
        return true;
    }

} // namespace

// Ors into each vertex the type masks of the parts whose triangles use it. A vertex shared by
// parts with masks 0011 and 0101 ends with 0111; a vertex that no triangle uses keeps 0.
std::vector<uint64_t> ComputeVertexDynamicMasks(std::span<const Triangle> triangles, std::span<const uint32_t> partIds,
    std::span<const uint64_t> partTypeMasks, uint64_t vertexCount)
{
    std::vector<uint64_t> masks(size_t(vertexCount), 0);
    for (size_t t = 0; t < triangles.size(); ++t) {
        // A triangle without a part id counts as part 0, and a part without a mask takes every
        // type.
        const uint32_t part = t < partIds.size() ? partIds[t] : 0;
        const uint64_t mask = part < partTypeMasks.size() ? partTypeMasks[part] : ~uint64_t(0);
        for (uint32_t v : triangles[t]) {
            // EncodeMesh calls this before CheckVertexIndices has run, so indices past the end can
            // arrive here. They are skipped now and reported by that check later.
            if (v < vertexCount)
                masks[v] |= mask;
        }
    }
    return masks;
}

namespace {

    // How many parts the sets of `meshletCount` meshlets are emitted in: no
    // more than the threads can take, since each part holds its own counts,
    // and one on one thread, where parts would only cost.
    size_t StreamPartCount(size_t meshletCount)
    {
        const size_t wanted = (meshletCount + kMeshletsPerStreamPart - 1) / kMeshletsPerStreamPart;
        const size_t threads = Platform::MaxParallelism();
        // With 8 threads, 40 wanted parts become 16, while 3 stay 3. The lower bound gives one
        // part even when there are no meshlets.
        return std::clamp<size_t>(wanted, 1, threads == 1 ? 1 : 2 * threads);
    }

    // Emits the symbols of every meshlet, after what the set holds already,
    // into parts of evenly split meshlet ranges on the thread pool (into the
    // set itself when one part will do), then codes them all into `streams`.
    // False when a part received a symbol it cannot code.
    template <typename Streams, typename Emit>
    bool EmitAndCode(Streams& streams, size_t meshletCount, uint64_t symbolsPerMeshlet, uint64_t symbolsPerVertex,
        const std::vector<MeshletResult>& results, bool& coded, Emit emit)
    {
        const size_t partCount = StreamPartCount(meshletCount);
        // The symbols go straight behind what the set already holds, so nothing has to be moved or
        // joined. The set is then passed to the coder both as the target and as its only part.
        if (partCount == 1) {
            uint64_t vertices = 0;
            for (const MeshletResult& result : results)
                vertices += result.record->vertexCount;
            streams.symbols.reserve(size_t(symbolsPerMeshlet * meshletCount + symbolsPerVertex * vertices));
            for (size_t m = 0; m < meshletCount; ++m)
                emit(streams, m);
            // A false return means a symbol overflow and leaves `coded` as the caller set it. A
            // coder that fails shows as a true return with `coded` false, so callers must test
            // both.
            if (streams.overflow != 0)
                return false;
            Encoding::HuffmanStreamSet* const self[] = { &streams };
            coded = Encoding::EncodeStreamSetFromParts(streams, self);
            return true;
        }
        // The first part holds what the set held already, if anything.
        std::vector<Streams> parts(partCount + 1, Streams(streams.markerTables));
        // What the set held goes to part 0, ahead of every meshlet's symbols, which is where the
        // single-part path has it too. The overflow mark goes along, so an earlier overflow still
        // fails the set.
        std::swap(parts[0].symbols, streams.symbols);
        std::swap(parts[0].symbolCounts, streams.symbolCounts);
        parts[0].overflow = streams.overflow;
        // Task p writes only to part p + 1 and only reads the results, so the tasks share nothing
        // they change.
        Platform::ParallelFor(partCount, [&](size_t p) {
            Streams& target = parts[p + 1];
            // Each range ends where the next begins, and the last ends at the meshlet count. Ten
            // meshlets in four parts split at 0, 2, 5, 7 and 10, so sizes differ by at most one.
            const size_t first = meshletCount * p / partCount;
            const size_t end = meshletCount * (p + 1) / partCount;
            uint64_t vertices = 0;
            for (size_t m = first; m < end; ++m)
                vertices += results[m].record->vertexCount;
            target.symbols.reserve(size_t(symbolsPerMeshlet * (end - first) + symbolsPerVertex * vertices));
            for (size_t m = first; m < end; ++m)
                emit(target, m);
        });
        // Pointers are collected in part order, which is meshlet order, so the order in which
        // tasks finished has no effect on the coded stream. All parts are checked for overflow
        // before any coding.
        std::vector<Encoding::HuffmanStreamSet*> pointers;
        for (Streams& part : parts) {
            if (part.overflow != 0)
                return false;
            pointers.push_back(&part);
        }
        coded = Encoding::EncodeStreamSetFromParts(streams, pointers);
        return true;
    }

} // namespace

// Codes one stream set: a component's for an index below the component count, the topology's for
// the index equal to it. EncodeMesh runs all indices in parallel, so a call may write only its own
// set and start bits. Failures are left in the job's atomic fields, which EncodeMesh turns into
// messages once all calls have ended.
void EncodeStreamSet(StreamSetJob& job, uint32_t index)
{
    OrvaloMesh& mesh = job.mesh;
    using Encoding::ComponentStreams;
    using Encoding::TopologyStreams;
    const size_t meshletCount = job.results.size();
    bool coded = false;
    if (index == mesh.componentCount) {
        // Without topology coding the set is left untouched, and this counts as no failure.
        if (!job.codeTopology)
            return;
        // Emitted here rather than with the descriptors: the symbols are the
        // same, and the other sets are coded meanwhile.
        if (!EmitAndCode(mesh.topology, meshletCount, 5, 0, job.results, coded, [&](TopologyStreams& part, size_t m) {
                Encoding::EmitTopologySymbols(part, *job.results[m].record);
            })) {
            job.symbolOverflow.store(true);
            return;
        }
        // The marker positions noted while coding are where each meshlet's symbols start. They are
        // moved out, so the set no longer holds them afterwards.
        if (coded)
            mesh.topologyStartBits = std::move(mesh.topology.markerPositions[TopologyStreams::kMarkerTable]);
        else
            job.failingIndex.store(int32_t(index));
        return;
    }

    ComponentStreams& streams = mesh.componentStreams[index];
    const uint64_t fullMask = FullComponentMask(mesh.componentCount);
    const ComponentStats& stats = mesh.componentStats[index];
    if (!EmitAndCode(streams, meshletCount, 3, 1, job.results, coded, [&](ComponentStreams& part, size_t m) {
            const MeshletResult& result = job.results[m];
            // An empty mask list means that every meshlet has all components, as EncodeMesh clears
            // the list in that case.
            const uint64_t mask = m < mesh.meshletComponentMasks.size() ? mesh.meshletComponentMasks[m] : fullMask;
            Encoding::EmitComponentSymbols(part, stats, *result.record, result.residuals, index, mask);
        })) {
        job.symbolOverflow.store(true);
        return;
    }
    if (coded)
        mesh.componentStartBits[index] = std::move(streams.markerPositions[ComponentStreams::kMarkerTable]);
    else
        job.failingIndex.store(int32_t(index));
}

// The steps depend on each other: values are quantised before meshlets are built, meshlets are
// sorted by part before anything is stored per meshlet, and sizes are checked before totals are
// summed. A failure stops at once with the reason in the mesh's error, and the mesh keeps whatever
// was filled up to then, so callers must look at the error before using it.
void EncodeMesh(OrvaloMesh& mesh, std::span<const Triangle> triangles, std::span<const AttributeDesc> attributes,
    std::span<const uint32_t> partIds, const CompressionSettings& settings, const MeshletReuseInfo& reuse,
    std::span<const ComponentGrid> grids, std::span<const uint64_t> partTypeMasks)
{
    // Starts from a fresh mesh, so no error, count or list of an earlier encoding remains. The
    // totals and bounds below build on these initial values.
    mesh = OrvaloMesh();
    mesh.predictFromPreviousVertex = settings.predictFromPreviousVertex;

    // Attribute 0 is taken as the position, and at most its first three components count as such.
    const uint32_t positionComponentCount = attributes.empty() ? 0 : std::min(attributes[0].components, 3u);

    std::vector<uint64_t> vertexMasks;
    // Type masks narrow the vertices only when there is an attribute to take the vertex count
    // from. The vertex masks must exist before PrepareComponents, which receives them.
    const bool useVertexMasks = !partTypeMasks.empty() && !attributes.empty();
    if (useVertexMasks)
        vertexMasks = ComputeVertexDynamicMasks(triangles, partIds, partTypeMasks, AttributeVertexCount(attributes[0]));

    std::vector<PreparedComponent> prepared
        = PrepareComponents(attributes, settings, grids, useVertexMasks ? &vertexMasks : nullptr);
    const uint32_t componentCount = uint32_t(prepared.size());
    mesh.componentCount = componentCount;
    std::vector<std::vector<uint32_t>> componentValues(componentCount);
    for (uint32_t c = 0; c < componentCount; ++c) {
        PreparedComponent& component = prepared[c];
        if (component.rangeOverflow) {
            // Values finite on their own may still span more than the largest
            // float: no grid can hold them.
            mesh.error = "Component " + std::to_string(c) + " (" + ComponentName(component.type)
                + ") spans a range of values that is not finite, so it cannot be quantized.";
            return;
        }
        // The three lists grow together, so entry c of each belongs to component c. The values are
        // moved rather than copied, which leaves the prepared component without them.
        mesh.componentTypes.push_back(component.type);
        mesh.componentDataTypes.push_back(component.dataType);
        mesh.componentStats.push_back(component.stats);
        componentValues[c] = std::move(component.values);
    }
    prepared.clear();

    // Sized here once, because the parallel calls of EncodeStreamSet each write their own element
    // and must never make these lists grow.
    mesh.componentStreams.assign(componentCount, Encoding::ComponentStreams());
    mesh.componentStartBits.assign(componentCount, {});

    // Meshlets: reuse the topology of base records, or build strips anew.
    std::vector<MeshletEntry> entries;
    std::vector<uint32_t> residualBuffer;
    std::vector<MeshletResult> results;
    Partition computedPartition;
    // Reuse needs both the partition and the base records. A partition alone takes the other
    // branch, which builds new strips over the given meshlets.
    const bool reuseTopology = reuse.partition != nullptr && reuse.baseRecords != nullptr;
    if (reuseTopology) {
        if (componentCount > 0 && !CheckVertexIndices(mesh, triangles, componentValues))
            return;
        if (!ReuseMeshletTopology(
                mesh, triangles, componentValues, reuse, positionComponentCount, residualBuffer, results))
            return;
    } else {
        // This also protects the index check below, which reads the first component.
        if (triangles.empty() || componentCount == 0) {
            mesh.error = "Mesh must have at least one face and one position component.";
            return;
        }
        if (!CheckVertexIndices(mesh, triangles, componentValues))
            return;
        // Taking the first ids of the span below requires at least one id per triangle. Surplus
        // ids are ignored.
        if (partIds.size() < triangles.size()) {
            mesh.error = "The mesh has " + std::to_string(triangles.size()) + " triangles, but only "
                + std::to_string(partIds.size()) + " part ids.";
            return;
        }
        std::vector<uint32_t> floatComponents;
        for (uint32_t c = 0; c < componentCount; ++c) {
            if (mesh.componentDataTypes[c] != ORVALO_QRV_DATA_INT32)
                floatComponents.push_back(c);
        }
        {
            // Lives only in this block, so its memory is released before the results are gathered
            // and the streams coded.
            AdjacencyMesh adjacency(
                triangles, componentValues, partIds.first(triangles.size()), std::move(floatComponents));
            adjacency.positionComponentCount = positionComponentCount;
            BuildTriangleNeighbours(adjacency);
            const Partition* partition = reuse.partition;
            if (partition == nullptr) {
                computedPartition
                    = PartitionIntoMeshlets(adjacency, settings.targetMeshletSize - 1, settings.minMeshletSize - 1,
                        settings.maxMeshletSize - 1, settings.maxMeshletSize, settings.meshletPartitionFactor);
                if (computedPartition.empty()) {
                    mesh.error = "Failed to partition the mesh into meshlets.";
                    return;
                }
                // Applied only to a partition computed here; one handed in by the caller is used
                // as it is.
                CutMeshletsOfRepeatedVertices(computedPartition, triangles);
                partition = &computedPartition;
            }
            if (!BuildTriangleStrips(mesh, *partition, adjacency, settings, reuse, entries))
                return;
        }
        // The results point into the entries, for the records as well as the residuals. From here
        // on the entries must neither grow nor be destroyed until the last stream set is coded.
        results.resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            results[i].record = &entries[i].record;
            results[i].residuals = entries[i].residualArray.data();
            results[i].normalSphere = entries[i].normalSphere;
            results[i].quantizedBox = entries[i].quantizedBox;
        }
    }
    const uint32_t meshletTotal = uint32_t(results.size());

    // Meshlets by part, a stable order: one part keeps its partition order.
    std::vector<uint32_t> order(results.size());
    // After sorting, order[i] is the old index of the meshlet now at place i. Meshlets of parts 1,
    // 0, 1, 0 give the order 1, 3, 0, 2. The results are rearranged by it, while the records they
    // point to stay where they are.
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
        [&](uint32_t x, uint32_t y) { return results[x].record->part < results[y].record->part; });
    {
        std::vector<MeshletResult> sorted(results.size());
        for (size_t i = 0; i < order.size(); ++i)
            sorted[i] = results[order[i]];
        results = std::move(sorted);
    }
    // The results are already sorted but the computed partition is not, so its lists are fetched
    // through `order` to keep list i and record i on the same meshlet. This relies on entry k
    // having been built from list k. The lists are moved out, as nothing below reads them.
    if (reuse.partition == nullptr && reuse.keepTopology) {
        mesh.keptTriangleLists.resize(order.size());
        mesh.keptMeshletRecords.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            mesh.keptTriangleLists[i] = std::move(computedPartition[order[i]]);
            mesh.keptMeshletRecords.push_back(*results[i].record);
        }
    }

    // Summed in 64 bits and checked before the 32-bit totals further down are formed.
    uint64_t triangleSum = 0;
    uint64_t vertexSum = 0;
    for (const MeshletResult& result : results) {
        triangleSum += result.record->triangleCount;
        vertexSum += result.record->vertexCount;
    }
    if (triangleSum > kMaxEncodedTriangles || vertexSum * componentCount > kMaxEncodedValues) {
        mesh.error = "The mesh is too large to compress: its meshlets hold " + std::to_string(triangleSum)
            + " triangles and " + std::to_string(vertexSum) + " vertices of " + std::to_string(componentCount)
            + " components. Split it into smaller geometries.";
        return;
    }

    mesh.meshletCount = meshletTotal;
    mesh.meshletDescriptors.reserve(size_t(kMeshletDescriptorWords) * meshletTotal);

    if (useVertexMasks) {
        const uint64_t fullMask = FullComponentMask(componentCount);
        bool allFull = true;
        mesh.meshletComponentMasks.reserve(meshletTotal);
        for (const MeshletResult& result : results) {
            const uint32_t part = result.record->part;
            // Bit 0 is always set, so components of type 0 belong to every meshlet whatever its
            // part's mask says.
            const uint64_t typeMask = (part < partTypeMasks.size() ? partTypeMasks[part] : ~uint64_t(0)) | 1u;
            uint64_t mask = 0;
            for (uint32_t c = 0; c < componentCount; ++c) {
                // Translates a mask over types into one over components. With component types 0,
                // 0, 0, 2 and type mask 0001, the meshlet's mask is 0111: component 3 is left out.
                if ((typeMask >> (mesh.componentTypes[c] % 64)) & 1u)
                    mask |= uint64_t(1) << (c % 64);
            }
            allFull = allFull && mask == fullMask;
            mesh.meshletComponentMasks.push_back(mask);
        }
        // An empty list stands for full masks everywhere, which is how EncodeStreamSet reads it.
        // One meshlet lacking a component keeps the whole list.
        if (allFull)
            mesh.meshletComponentMasks.clear();
    }

    // With base indices given, the topology set is not coded, though descriptors and offsets are
    // still written.
    const bool codeTopology = reuse.baseIndices == nullptr;
    uint32_t triangleTotal = 0;
    uint32_t vertexTotal = 0;
    mesh.meshletPartIds.reserve(meshletTotal);
    mesh.meshletFirstTriangle.reserve(meshletTotal);
    mesh.meshletFirstValue.reserve(meshletTotal);
    for (const MeshletResult& result : results) {
        const MeshletRecord& record = *result.record;
        const uint32_t t = record.triangleCount;
        const uint32_t v = record.vertexCount;
        mesh.meshletPartIds.push_back(record.part);
        if (t > kMeshletSizeLimit || v > kMeshletSizeLimit) {
            mesh.error = "Meshlet has " + std::to_string(t) + " triangles and " + std::to_string(v)
                + " vertices, the limits are 256 and 256";
            return;
        }
        // Rounded up per meshlet, so each one starts on a whole word: 5 and 3 references take 2 +
        // 1 words, not 2.
        mesh.stripReferenceWords += uint32_t((record.stripRefs.size() + 3) / 4);
        // Offsets are stored before the meshlet is added, so each is the sum over the meshlets
        // before it. With 4 components and meshlets of 10 and 20 vertices, the first values are 0
        // and 40, and the value count ends at 120.
        mesh.meshletFirstTriangle.push_back(triangleTotal);
        mesh.meshletFirstValue.push_back(mesh.valueCount);
        triangleTotal += t;
        vertexTotal += v;
        mesh.valueCount += v * componentCount;

        const std::array<float, 6> box
            = MeshletBoxInPositionUnits(mesh.componentStats, result.quantizedBox, positionComponentCount);
        // Elements 0 to 2 of the box are its minimum and 3 to 5 its maximum; the mesh bounds only
        // ever widen.
        for (int k = 0; k < 3; ++k) {
            mesh.bounds[k] = std::min(mesh.bounds[k], box[k]);
            mesh.bounds[k + 3] = std::max(mesh.bounds[k + 3], box[k + 3]);
        }
        PackMeshletDescriptor(mesh.componentStats, mesh.meshletDescriptors, { box[0], box[1], box[2] },
            { box[3], box[4], box[5] }, result.normalSphere, t, v, positionComponentCount);
    }

    StreamSetJob job { mesh, results, codeTopology, vertexSum };
    // One call more than there are components, the last for the topology: 4 components give
    // indices 0 to 4. EmitAndCode may start a ParallelFor of its own inside these calls.
    Platform::ParallelFor(size_t(componentCount) + 1, [&](size_t index) { EncodeStreamSet(job, uint32_t(index)); });
    // Read only after all calls have returned. An overflow is reported first, even if another set
    // failed in coding.
    if (job.symbolOverflow.load()) {
        mesh.error = "Symbol too large for Huffman encoding";
        return;
    }
    const int32_t failingIndex = job.failingIndex.load();
    // Minus one means that no set failed. If several did, the one stored last is named.
    if (failingIndex != -1) {
        // The topology's index lies one past the end of the component types, so it must be told
        // apart before the lookup.
        const char* name = uint32_t(failingIndex) == componentCount
            ? "triangle"
            : ComponentName(mesh.componentTypes[size_t(failingIndex)]);
        mesh.error = std::string("The mesh is too large to compress: its ") + name
            + " data needs more than 4294967295 bits. Split it into smaller geometries.";
        return;
    }
    // Set last, so an encoding that stopped early never carries these totals.
    mesh.triangleCount = triangleTotal;
    mesh.vertexCount = vertexTotal;
}

} // namespace Orvalo::QRV
