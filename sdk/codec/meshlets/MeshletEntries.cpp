// Meshlet entries and topology reuse: the encoder's per-meshlet work, run in
// parallel chunks of 64 meshlets that each keep their own scratch.
#include "codec/meshlets/MeshletEntries.h"

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshletDescriptor.h"
#include "codec/topology/RepeatedCorners.h"
#include "codec/topology/TriangleStrips.h"
#include "codec/values/AttributeVocabulary.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace Orvalo::QRV {

namespace {

    using Partition = std::vector<std::vector<uint32_t>>;

    constexpr uint32_t kAugmentationSteps = 8;

    const char* const kStripFailureMessage = "Failed to build triangle strips for a meshlet.";
    const char* const kReuseMismatchMessage = "Reused meshlet topology does not match the meshlet's vertices";

    static_assert(sizeof(Triangle) == 3 * sizeof(uint32_t), "triangles are read as a flat index list");

    // A view of the triangles as one index list, three per triangle, without a copy. It holds only
    // as long as the vector is neither resized nor destroyed.
    std::span<const uint32_t> FlatIndices(const std::vector<Triangle>& triangles)
    {
        return { reinterpret_cast<const uint32_t*>(triangles.data()), triangles.size() * 3 };
    }

    // Borrows pointers into values, so the result must not outlive them. Axes past the position
    // components stay null and count as 0.
    QuantizedPositions PositionsOf(const std::vector<std::vector<uint32_t>>& values, uint32_t positionComponentCount)
    {
        QuantizedPositions positions;
        const size_t axes = std::min<size_t>({ positionComponentCount, 3, values.size() });
        for (size_t k = 0; k < axes; ++k)
            positions.axis[k] = values[k].data();
        return positions;
    }

    bool HasRepeatedCorner(const AdjacencyMesh& local)
    {
        return std::any_of(
            local.triangles.begin(), local.triangles.end(), [](const Triangle& t) { return RepeatsVertex(t); });
    }

    // Looks at the record's own first triangle, in the order the strips gave it, which need not be
    // the first one in the partition's list.
    bool FirstTriangleRepeatsVertex(const MeshletRecord& record)
    {
        return !record.triangles.empty() && RepeatsVertex(record.triangles[0]);
    }

    // Larger than any real meshlet index, so the first index passed to NoteFirst replaces it.
    constexpr size_t kNoMeshletIndex = SIZE_MAX;

    // Lowers first to meshlet if that is smaller, from several threads at once. With 70 stored,
    // calls with 12 and 40 leave 12 in either order, so the error names the same meshlet however
    // the chunks are scheduled.
    void NoteFirst(std::atomic<size_t>& first, size_t meshlet)
    {
        size_t current = first.load();
        // A failed exchange reloads current, so the comparison is repeated against the newest
        // value and the loop ends once a lower index is stored.
        while (meshlet < current && !first.compare_exchange_weak(current, meshlet)) { }
    }

    // Whether a meshlet within the limit passes it once its lead triangle's
    // corners have their own vertices. A meshlet past the limit already is
    // built and refused with its counts.
    bool PassesLimitWithCopies(const AdjacencyMesh& local, const CornerCopies& copies)
    {
        // With one vertex less than the limit and two lead corners to copy this is true. With more
        // vertices than the limit it is false, whatever the copies add.
        return local.triangles.size() <= kMeshletSizeLimit && local.vertexCount <= kMeshletSizeLimit
            && local.vertexCount + copies.leadCorners > kMeshletSizeLimit;
    }

    // Counts again from the mesh's triangles, because the worker's scratch is gone when the
    // message is built. It runs for one meshlet and only on failure, so the sort costs nothing in
    // normal use.
    std::string UnfitMeshletMessage(
        std::span<const Triangle> triangles, std::span<const uint32_t> triangleList, size_t meshlet)
    {
        std::vector<uint32_t> vertices;
        for (uint32_t t : triangleList)
            vertices.insert(vertices.end(), triangles[t].begin(), triangles[t].end());
        std::sort(vertices.begin(), vertices.end());
        // Sorting puts equal ids side by side, which unique needs to count each vertex once.
        const size_t distinct = size_t(std::unique(vertices.begin(), vertices.end()) - vertices.begin());
        return "Meshlet " + std::to_string(meshlet)
            + " of the partition holds only triangles that repeat a vertex, so its first triangle needs a vertex of"
              " its own for each repeated corner: "
            + std::to_string(distinct) + " + " + std::to_string(CountCornerCopies(triangles, triangleList).leadCorners)
            + " vertices, the limit is " + std::to_string(kMeshletSizeLimit) + ".";
    }

    // What one chunk of meshlets reuses from meshlet to meshlet.
    struct ChunkScratch {
        // Rebuilt for each meshlet. Its contents are valid only until the next one starts, so
        // whatever an entry keeps has to be copied or moved out.
        AdjacencyMesh local;
        EdgeBuckets buckets;
        VertexNumbering numbering;
        StripScratch strips;
        std::vector<PredictionTerms> terms;
        // Component after component, in record-local order.
        std::vector<uint32_t> ordered;
        // Storage for ComputeFaceNormals, which overwrites both vectors on each call.
        std::vector<std::array<float, 3>> points;
        std::vector<std::array<float, 3>> normals;
    };

    // Where every triangle of a partition that lists each triangle at most
    // once sits; empty for a partition that lists one twice.
    std::vector<MeshletSlot> PartitionSlots(const Partition& partition, size_t triangleCount)
    {
        // Indexed by the mesh's triangle id. Triangles that no meshlet lists keep kNoMeshlet, and
        // CheckPartition must have run before so that each id is in range.
        std::vector<MeshletSlot> slots(triangleCount, MeshletSlot { kNoMeshlet, 0 });
        for (size_t i = 0; i < partition.size(); ++i) {
            for (size_t k = 0; k < partition[i].size(); ++k) {
                MeshletSlot& slot = slots[partition[i][k]];
                // One slot cannot describe two places, so a triangle listed twice drops the whole
                // table, and BuildTopology then pairs edges for all meshlets.
                if (slot.meshlet != kNoMeshlet)
                    return {};
                slot = MeshletSlot { uint32_t(i), uint32_t(k) };
            }
        }
        return slots;
    }

    // The meshlet's links from the whole mesh's where that gives the same
    // links (no triangle repeats a vertex), else by pairing its edges.
    MeshletRecord BuildTopology(ChunkScratch& scratch, bool predictFromPreviousVertex, const AdjacencyMesh& source,
        std::span<const uint32_t> triangleList, std::span<const MeshletSlot> slots, uint32_t meshlet)
    {
        // Both branches fill the links of scratch.local, which the pairing and the strip building
        // below then work on, so this step comes first.
        if (!slots.empty() && !HasRepeatedCorner(scratch.local))
            BuildMeshletLinks(scratch.local, source, triangleList, slots, meshlet, scratch.buckets);
        else
            BuildEdgeAdjacency(scratch.local, true, scratch.buckets);
        PairOddVertices(scratch.local, kAugmentationSteps, scratch.strips);
        return BuildMeshletTopology(scratch.local, predictFromPreviousVertex, scratch.strips);
    }

    // Normal sphere and quantised box of a meshlet from its positions in
    // record-local order.
    void ComputeBounds(MeshletEntry& entry, const QuantizedPositions& positions,
        std::span<const ComponentStats> componentStats, std::span<const uint32_t> triangles, uint32_t vertexCount,
        std::vector<std::array<float, 3>>& points, std::vector<std::array<float, 3>>& normals)
    {
        ComputeFaceNormals(positions, componentStats, triangles, vertexCount, points, normals);
        // The points of this sphere are the face normals, not positions, so it bounds directions.
        // PackMeshletDescriptor later turns it into the cone.
        entry.normalSphere = ComputeBoundingSphere(normals);
        entry.quantizedBox = ComputeMeshletBox(positions, triangles);
    }

    // ComputeMeshletBox over the vertices instead of the corners, for a record
    // whose triangles use every vertex (as every record built here does).
    std::array<float, 6> VertexBox(const QuantizedPositions& positions, uint32_t vertexCount)
    {
        std::array<float, 6> box = kEmptyQuantizedBox;
        // Without vertices the loop does not run and the box stays empty.
        for (size_t k = 0; k < 3 && vertexCount > 0; ++k) {
            const uint32_t* values = positions.axis[k];
            int32_t low = 0;
            int32_t high = 0;
            // A null axis keeps 0 to 0, the same result ComputeMeshletBox gives for it.
            if (values != nullptr) {
                low = INT32_MAX;
                high = INT32_MIN;
                for (uint32_t j = 0; j < vertexCount; ++j) {
                    low = std::min(low, int32_t(values[j]));
                    high = std::max(high, int32_t(values[j]));
                }
            }
            box[k] = float(low);
            box[k + 3] = float(high);
        }
        return box;
    }

    // FinishMeshletEntry for a record built here with only its topology: the
    // residuals go straight from the meshlet's values into the entry.
    void FinishBuiltEntry(MeshletEntry& entry, MeshletRecord&& record, const AdjacencyMesh& source,
        std::span<const ComponentStats> componentStats, ChunkScratch& scratch)
    {
        const std::vector<std::vector<uint32_t>>& values = scratch.local.values;
        const size_t vertexCount = record.vertexCount;
        // The terms depend on the record and not on the values, so one computation serves all
        // components.
        ComputePredictionTerms(record, scratch.terms);
        // Laid out component after component, so the residual of component c at vertex j sits at c
        // * vertexCount + j. Components that have statistics but no values keep zeros.
        entry.residualArray.assign(componentStats.size() * vertexCount, 0);
        const size_t components = std::min(componentStats.size(), values.size());
        scratch.ordered.resize(components * vertexCount);
        for (size_t c = 0; c < components; ++c) {
            uint32_t* ordered = scratch.ordered.data() + c * vertexCount;
            const std::vector<uint32_t>& component = values[c];
            // Moves values from the meshlet's order to the record's. With localIndex 2, 0, 1 the
            // values 10, 20, 30 become 20, 30, 10. This has to finish before the residuals are
            // computed, since predictions use the record's order.
            for (size_t j = 0; j < vertexCount; ++j)
                ordered[size_t(record.localIndex[j])] = component[j];
            ComputeResiduals(
                scratch.terms, { ordered, vertexCount }, { entry.residualArray.data() + c * vertexCount, vertexCount });
        }
        record.positionComponentCount = source.positionComponentCount;
        QuantizedPositions positions;
        // Also limited by components, because ordered holds just that many and a pointer past them
        // would leave the array.
        const size_t axes = std::min<size_t>({ record.positionComponentCount, 3, components });
        for (size_t k = 0; k < axes; ++k)
            positions.axis[k] = scratch.ordered.data() + k * vertexCount;
        // The positions point into scratch.ordered, which the next meshlet overwrites, so the
        // bounds are taken now.
        ComputeFaceNormals(positions, componentStats, FlatIndices(record.triangles), record.vertexCount, scratch.points,
            scratch.normals);
        entry.normalSphere = ComputeBoundingSphere(scratch.normals);
        // Reads each vertex once, where going through the corners would read shared vertices
        // several times.
        entry.quantizedBox = VertexBox(positions, record.vertexCount);
        // Moved last, because the triangles and the vertex count are still read from record above.
        entry.record = std::move(record);
    }

    // Whether everything the encoder reads through a base record stays inside its
    // arrays: counts, numbering, triangle ids and the vertices each prediction
    // reads (always ids below the predicted one).
    bool BaseRecordIsUsable(const MeshletRecord& record)
    {
        const uint32_t triangleCount = record.triangleCount;
        const uint32_t vertexCount = record.vertexCount;
        // Sizes come first, since the loops below index these arrays by the two counts. A record
        // without triangles or vertices is refused too.
        if (triangleCount == 0 || vertexCount == 0 || record.triangles.size() != triangleCount
            || record.localIndex.size() != vertexCount || record.firstTriangle.size() != vertexCount)
            return false;
        // The bits start at the second triangle, so n triangles need n - 1 bits: 33 triangles fit
        // in one word and 34 take two.
        const size_t bitWords = (size_t(triangleCount) + 30) / 32;
        if (record.restartBits.size() < bitWords || record.flipBits.size() < bitWords)
            return false;
        for (const Triangle& t : record.triangles) {
            if (t[0] >= vertexCount || t[1] >= vertexCount || t[2] >= vertexCount)
                return false;
        }
        // As many ids as vertices, all in range and none repeated, make localIndex a permutation.
        // The code that places values through it relies on this to fill each slot exactly once.
        std::vector<uint8_t> seen(vertexCount, 0);
        for (int32_t id : record.localIndex) {
            if (id < 0 || uint32_t(id) >= vertexCount || seen[size_t(id)] != 0)
                return false;
            seen[size_t(id)] = 1;
        }
        for (uint32_t k = 0; k < vertexCount; ++k) {
            const uint32_t t = record.firstTriangle[k];
            if (t >= triangleCount)
                return false;
            // These cases have no preceding triangle to check: triangle 0 has none before it, and
            // a restart begins anew. The restart bit of triangle t is bit t - 1.
            if (k == 0 || t == 0 || TestBit(record.restartBits, t - 1))
                continue;
            const Triangle& p = record.triangles[t - 1];
            // Vertices are predicted in increasing id order, so the triangle before may hold only
            // earlier ones. For k = 5, corners 2, 3, 4 pass and 3, 4, 5 do not.
            if (p[0] >= k || p[1] >= k || p[2] >= k)
                return false;
        }
        return true;
    }

    // Stores the message and returns false, so a check can report and leave in one statement.
    bool Fail(OrvaloMesh& mesh, std::string message)
    {
        mesh.error = std::move(message);
        return false;
    }

    // Every meshlet lists at least one triangle, each below the triangle count.
    bool CheckPartition(OrvaloMesh& mesh, const Partition& partition, uint64_t triangleCount)
    {
        // Stops at the first bad meshlet. A triangle listed twice is accepted here, and
        // PartitionSlots deals with it.
        for (size_t i = 0; i < partition.size(); ++i) {
            if (partition[i].empty())
                return Fail(mesh, "Meshlet " + std::to_string(i) + " of the partition has no triangles.");
            for (uint32_t t : partition[i]) {
                if (t >= triangleCount)
                    return Fail(mesh,
                        "Meshlet " + std::to_string(i) + " of the partition lists triangle " + std::to_string(t)
                            + ", but the mesh has " + std::to_string(triangleCount) + " triangles.");
            }
        }
        return true;
    }

    // Every meshlet has a base record, and every base record used is usable.
    bool CheckBaseRecords(OrvaloMesh& mesh, size_t meshletCount, const MeshletReuseInfo& reuse)
    {
        const std::vector<MeshletRecord>& records = *reuse.baseRecords;
        // Marks the records in use, so one shared by many meshlets is checked once and an unused
        // one cannot fail the build.
        std::vector<uint8_t> used(records.size(), 0);
        if (reuse.baseIndices != nullptr) {
            const std::vector<uint32_t>& indices = *reuse.baseIndices;
            // More indices than meshlets are accepted and the rest ignored; fewer would leave
            // meshlets without a record.
            if (indices.size() < meshletCount)
                return Fail(mesh,
                    "The mesh has " + std::to_string(meshletCount) + " meshlets, but only "
                        + std::to_string(indices.size()) + " base meshlet indices.");
            for (size_t i = 0; i < meshletCount; ++i) {
                if (indices[i] >= records.size())
                    return Fail(mesh,
                        "Meshlet " + std::to_string(i) + " names base meshlet record " + std::to_string(indices[i])
                            + ", but there are " + std::to_string(records.size()) + " base meshlet records.");
                used[indices[i]] = 1;
            }
        } else {
            if (records.size() < meshletCount)
                return Fail(mesh,
                    "The mesh has " + std::to_string(meshletCount) + " meshlets, but only "
                        + std::to_string(records.size()) + " base meshlet records.");
            // Without indices meshlet i takes record i, so the first meshletCount records are the
            // ones in use.
            std::fill(used.begin(), used.begin() + ptrdiff_t(meshletCount), uint8_t(1));
        }
        for (size_t b = 0; b < records.size(); ++b) {
            if (used[b] != 0 && !BaseRecordIsUsable(records[b]))
                return Fail(mesh, "Base meshlet record " + std::to_string(b) + " is inconsistent.");
        }
        return true;
    }

    // Indexes without a range check, so CheckBaseRecords must have passed. The reference points
    // into the caller's records.
    const MeshletRecord& BaseRecordOf(const MeshletReuseInfo& reuse, size_t meshlet)
    {
        const size_t index = reuse.baseIndices != nullptr ? (*reuse.baseIndices)[meshlet] : meshlet;
        return (*reuse.baseRecords)[index];
    }

    // Base records predict in the mode they were made with; the mesh is decoded
    // with its own mode, so a record of the other mode is copied with the mode
    // changed.
    MeshletRecord CopyInMode(
        const MeshletRecord& base, std::vector<std::vector<uint32_t>>&& values, bool predictFromPreviousVertex)
    {
        if (base.predictFromPreviousVertex == predictFromPreviousVertex)
            return CopyMeshletRecord(base, std::move(values));
        // The base is const and may serve several meshlets on different threads, so the mode is
        // changed on a copy.
        MeshletRecord adjusted = base;
        adjusted.predictFromPreviousVertex = predictFromPreviousVertex;
        return CopyMeshletRecord(adjusted, std::move(values));
    }

} // namespace

void FinishMeshletEntry(MeshletEntry& entry, MeshletRecord&& record, const AdjacencyMesh& source,
    std::span<const ComponentStats> componentStats)
{
    // Set before the bounds are computed, because ComputeBounds reads the statistics from the
    // record.
    record.componentStats.assign(componentStats.begin(), componentStats.end());
    record.positionComponentCount = source.positionComponentCount;
    // These pointers lead into record.values, so the bounds must be done before that storage is
    // released below.
    const QuantizedPositions positions = PositionsOf(record.values, record.positionComponentCount);
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 3>> normals;
    ComputeBounds(
        entry, positions, record.componentStats, FlatIndices(record.triangles), record.vertexCount, points, normals);

    const size_t vertexCount = record.vertexCount;
    entry.residualArray.assign(componentStats.size() * vertexCount, 0);
    // Components without residuals, and vertices past the end of a short list, keep the zeros
    // assigned above.
    for (size_t c = 0; c < componentStats.size() && c < record.residuals.size(); ++c) {
        const std::vector<uint32_t>& residuals = record.residuals[c];
        std::copy_n(residuals.begin(), std::min(residuals.size(), vertexCount),
            entry.residualArray.begin() + ptrdiff_t(c * vertexCount));
    }
    // Swapping with an empty temporary frees the memory, where clear would keep the capacity. The
    // entry now carries the residuals and bounds itself.
    std::vector<std::vector<uint32_t>>().swap(record.values);
    std::vector<std::vector<uint32_t>>().swap(record.residuals);
    std::vector<ComponentStats>().swap(record.componentStats);
    entry.record = std::move(record);
}

// Checks the input, builds one entry per meshlet in parallel, then turns the flags set by the
// workers into one error. With base records it reuses their topology, otherwise it builds new
// strips. On failure mesh.error is set and out is left as it was.
bool BuildTriangleStrips(OrvaloMesh& mesh, const Partition& partition, const AdjacencyMesh& source,
    const CompressionSettings& settings, const MeshletReuseInfo& reuse, std::vector<MeshletEntry>& out)
{
    const size_t meshletCount = partition.size();
    // Comes before anything that uses the partition's ids as indices, including PartitionSlots and
    // the workers.
    if (!CheckPartition(mesh, partition, source.triangleCount))
        return false;
    if (reuse.baseRecords != nullptr && !CheckBaseRecords(mesh, meshletCount, reuse))
        return false;

    // Sized in full before the loop, so each worker writes its own elements without a lock and
    // nothing moves under it.
    std::vector<MeshletEntry> entries(meshletCount);
    std::atomic<uint8_t> stripFailed { 0 };
    std::atomic<uint8_t> mismatch { 0 };
    // The lowest meshlet that no copies of repeated corners fit into the limit.
    std::atomic<size_t> firstUnfit { kNoMeshletIndex };
    const std::span<const ComponentStats> componentStats = mesh.componentStats;
    const bool previousVertex = settings.predictFromPreviousVertex;
    // The table is of use only when strips are built anew and the mesh carries its own links, seen
    // by neighbourStart having one element more than there are triangles. Otherwise it is empty
    // and each meshlet pairs its own edges.
    const std::vector<MeshletSlot> slots
        = reuse.baseRecords == nullptr && source.neighbourStart.size() == source.triangles.size() + 1
        ? PartitionSlots(partition, source.triangles.size())
        : std::vector<MeshletSlot>();
    // Rounds up so a partly filled chunk counts: with chunks of 64, 130 meshlets give 193 / 64 =
    // 3, and no meshlets give 0.
    const size_t chunkCount = (meshletCount + kMeshletChunkSize - 1) / kMeshletChunkSize;
    Platform::ParallelFor(chunkCount, [&](size_t chunk) {
        // One per chunk, so threads do not share it, while the meshlets within a chunk reuse its
        // storage.
        ChunkScratch scratch;
        AdjacencyMesh& local = scratch.local;
        const size_t end = std::min(meshletCount, (chunk + 1) * kMeshletChunkSize);
        for (size_t i = chunk * kMeshletChunkSize; i < end; ++i) {
            MeshletEntry& entry = entries[i];
            BuildMeshletAdjacency(local, source, source.values, source.triangleParts, partition[i], scratch.numbering);
            local.floatComponents = source.floatComponents;
            if (reuse.baseRecords != nullptr) {
                // The partition was computed anew: the base record's numbering
                // must cover exactly this meshlet's vertices.
                const MeshletRecord& base = BaseRecordOf(reuse, i);
                if (local.vertexCount != base.vertexCount) {
                    // Unless the base record gave repeated corners vertices of their own.
                    const CornerCopies copies = CountCornerCopies(local.triangles);
                    CornerCopyRule copyRule = CornerCopyRule::None;
                    // Looks for a copy rule that brings the meshlet's vertex count to that of the
                    // base record. If there is none, the entry stays empty, which does not matter
                    // because the whole build then fails.
                    if (!RuleForRecord(copies, uint32_t(local.vertexCount), base.vertexCount, copyRule)) {
                        mismatch.exchange(1);
                        continue;
                    }
                    CopyCorners(local, copies, copyRule);
                }
                // The values are copied first because CopyInMode takes them over, while local
                // belongs to the chunk's scratch.
                MeshletRecord record
                    = CopyInMode(base, std::vector<std::vector<uint32_t>>(local.values), previousVertex);
                // A failed record is stored without bounds or residuals, just so that the check at
                // the end of the loop sees its flag.
                if (record.stripFailed)
                    entry.record = std::move(record);
                else
                    FinishMeshletEntry(entry, std::move(record), source, componentStats);
            } else {
                MeshletRecord record = BuildTopology(scratch, previousVertex, source, partition[i], slots, uint32_t(i));
                // Tries again with copied corners when the strips failed or start with a triangle
                // that repeats a vertex. Without a repeated corner there is nothing to copy and a
                // second attempt would change nothing. The scan over all triangles is tested last.
                if ((record.stripFailed || FirstTriangleRepeatsVertex(record)) && HasRepeatedCorner(local)) {
                    // The first attempt already worked on local, so it is built again from the
                    // mesh before corners are counted and copied.
                    BuildMeshletAdjacency(
                        local, source, source.values, source.triangleParts, partition[i], scratch.numbering);
                    const CornerCopies copies = CountCornerCopies(local.triangles);
                    const CornerCopyRule copyRule = RuleForNewMeshlet(copies, uint32_t(local.vertexCount));
                    // Noted here and reported after the loop, so that the lowest such meshlet is
                    // named and not the one a thread met first.
                    if (copyRule == CornerCopyRule::LeadTriangle && PassesLimitWithCopies(local, copies)) {
                        NoteFirst(firstUnfit, i);
                        continue;
                    }
                    CopyCorners(local, copies, copyRule);
                    // The copies change the meshlet's vertices: pair its own edges.
                    record = BuildTopology(scratch, previousVertex, source, partition[i], {}, uint32_t(i));
                }
                if (record.stripFailed)
                    entry.record = std::move(record);
                else
                    FinishBuiltEntry(entry, std::move(record), source, componentStats, scratch);
            }
            // Covers both paths. The flag only ever goes from 0 to 1, so the order in which
            // threads set it has no effect.
            if (entry.record.stripFailed)
                stripFailed.exchange(1);
        }
    });

    // A mismatch arises only with base records and an unfit meshlet only without them, so these
    // two never compete. The unfit meshlet is reported ahead of a strip failure because its
    // message names the meshlet and the counts.
    if (mismatch.load() != 0)
        return Fail(mesh, kReuseMismatchMessage);
    const size_t unfit = firstUnfit.load();
    if (unfit != kNoMeshletIndex)
        return Fail(mesh, UnfitMeshletMessage(source.triangles, partition[unfit], unfit));
    if (stripFailed.load() != 0)
        return Fail(mesh, kStripFailureMessage);
    // Reached only when all meshlets succeeded, so the caller never receives a partly built list.
    out = std::move(entries);
    return true;
}

// Computes residuals and bounds for new component values while keeping the topology of the base
// records. No strips are built: each meshlet's vertices are put into its record's order and
// predicted by that record's rules. The results point into the base records and residualBuffer, so
// both must outlive them unchanged.
bool ReuseMeshletTopology(OrvaloMesh& mesh, std::span<const Triangle> meshTriangles,
    const std::vector<std::vector<uint32_t>>& componentValues, const MeshletReuseInfo& reuse,
    uint32_t positionComponentCount, std::vector<uint32_t>& residualBuffer, std::vector<MeshletResult>& out)
{
    const size_t componentCount = componentValues.size();
    if (componentCount == 0)
        return Fail(mesh, "Mesh must have at least one position component.");
    // The partition and the base records are dereferenced without a test, so the caller has to set
    // both; baseIndices alone may be null.
    const Partition& partition = *reuse.partition;
    const size_t meshletCount = partition.size();
    // Has to pass before the offsets are computed, since BaseRecordOf and the loops below index by
    // the checked ids.
    if (!CheckPartition(mesh, partition, meshTriangles.size()) || !CheckBaseRecords(mesh, meshletCount, reuse))
        return false;

    std::vector<MeshletResult> results(meshletCount);
    // Running start of each meshlet's residuals. Vertex counts 4 and 3 with two components give 0,
    // 8 and 14, and the last one is the total size. The sum is kept in 64 bits.
    std::vector<uint64_t> offsets(meshletCount + 1, 0);
    for (size_t i = 0; i < meshletCount; ++i) {
        const MeshletRecord& base = BaseRecordOf(reuse, i);
        results[i].record = &base;
        offsets[i + 1] = offsets[i] + uint64_t(base.vertexCount) * componentCount;
    }
    // Resized once before the loop, because the results keep pointers into it and a later resize
    // could move the data.
    residualBuffer.resize(size_t(offsets[meshletCount]));

    std::atomic<uint8_t> mismatch { 0 };
    const std::span<const ComponentStats> componentStats = mesh.componentStats;
    const bool previousVertex = mesh.predictFromPreviousVertex;
    const size_t chunkCount = (meshletCount + kMeshletChunkSize - 1) / kMeshletChunkSize;
    Platform::ParallelFor(chunkCount, [&](size_t chunk) {
        std::unordered_map<uint32_t, uint32_t> vertexMap;
        std::vector<uint32_t> vertices;
        std::vector<std::vector<uint32_t>> scratch(componentCount);
        // Stands in for a base record made in the other prediction mode.
        MeshletRecord predictor;
        const size_t end = std::min(meshletCount, (chunk + 1) * kMeshletChunkSize);
        for (size_t i = chunk * kMeshletChunkSize; i < end; ++i) {
            const MeshletRecord& base = *results[i].record;
            // First-use numbering, as BuildMeshletAdjacency gives it.
            vertexMap.clear();
            vertices.clear();
            for (uint32_t t : partition[i]) {
                for (uint32_t v : meshTriangles[t]) {
                    // The insertion succeeds only the first time a vertex is seen. Triangles 7, 3,
                    // 9 and 3, 9, 4 therefore give the order 7, 3, 9, 4, and localIndex is applied
                    // to positions in this order.
                    if (vertexMap.emplace(v, uint32_t(vertices.size())).second)
                        vertices.push_back(v);
                }
            }
            if (vertices.size() != base.vertexCount) {
                // Unless the base record gave repeated corners vertices of their own.
                const CornerCopies copies = CountCornerCopies(meshTriangles, partition[i]);
                CornerCopyRule copyRule = CornerCopyRule::None;
                if (!RuleForRecord(copies, uint32_t(vertices.size()), base.vertexCount, copyRule)) {
                    mismatch.exchange(1);
                    continue;
                }
                // The copies go behind the first-use vertices, so the numbers already given stay
                // the same. A copy is a repeated mesh vertex id and reads the same source value.
                AppendCopiedCorners(meshTriangles, partition[i], copies, copyRule, vertices);
            }

            const MeshletRecord* rule = &base;
            // The base is shared and const, so the rules needed for prediction are copied into
            // predictor with the mesh's mode. The numbering and triangles below still come from
            // the base.
            if (base.predictFromPreviousVertex != previousVertex) {
                predictor.predictFromPreviousVertex = previousVertex;
                predictor.firstTriangle = base.firstTriangle;
                predictor.restartBits = base.restartBits;
                predictor.flipBits = base.flipBits;
                predictor.triangles = base.triangles;
                rule = &predictor;
            }
            const uint32_t vertexCount = base.vertexCount;
            // The offsets give each meshlet a range of its own, so threads write to the shared
            // buffer without a lock.
            uint32_t* residuals = residualBuffer.data() + offsets[i];
            for (size_t c = 0; c < componentCount; ++c) {
                std::vector<uint32_t>& values = scratch[c];
                values.resize(vertexCount);
                const std::vector<uint32_t>& source = componentValues[c];
                // Since localIndex is a permutation, each element is overwritten and nothing from
                // the previous meshlet remains.
                for (uint32_t j = 0; j < vertexCount; ++j)
                    values[size_t(base.localIndex[j])] = source[vertices[j]];
                uint32_t* componentResiduals = residuals + c * vertexCount;
                // Runs after the whole component is in place, because the loop above fills it out
                // of order. The difference wraps in 32 bits: value 4 predicted as 5 gives
                // 0xFFFFFFFF, read as -1 and stored as 1 by the zigzag code.
                for (uint32_t k = 0; k < vertexCount; ++k)
                    componentResiduals[k] = ZigZagEncode(int32_t(values[k] - PredictVertexValue(*rule, values, k)));
            }

            // Points into scratch, which still holds this meshlet's values in record order, so the
            // bounds are computed before the next meshlet replaces them.
            const QuantizedPositions positions = PositionsOf(scratch, positionComponentCount);
            const std::span<const uint32_t> triangles = FlatIndices(base.triangles);
            results[i].normalSphere
                = ComputeBoundingSphere(ComputeFaceNormals(positions, componentStats, triangles, vertexCount));
            results[i].quantizedBox = ComputeMeshletBox(positions, triangles);
            results[i].residuals = residuals;
        }
    });

    if (mismatch.load() != 0)
        return Fail(mesh, kReuseMismatchMessage);
    // As in BuildTriangleStrips, out changes only on success, but residualBuffer has been resized
    // and written by then even if a mismatch is reported.
    out = std::move(results);
    return true;
}

} // namespace Orvalo::QRV
