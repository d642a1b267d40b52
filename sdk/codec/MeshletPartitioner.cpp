// Meshlet partitioning: greedy cluster growth in three passes (growth from
// seeds, regrowth of accepted clusters, leftovers), then per-part refinement.
#include "codec/MeshletPartitioner.h"

#include "codec/PartitionRefinement.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <utility>

namespace Orvalo::QRV {

namespace {

    // Triangles added per growth iteration: scores are frozen for an iteration,
    // so a small batch keeps the greedy order close to rescoring after each add.
    constexpr uint32_t kMaxAdditionsPerIteration = 6;

    // Triangles per parallel task of the centroid points.
    constexpr size_t kCentroidBlock = 16384;

    // Sort key of a scored candidate: higher score first, then ascending
    // triangle. Scores kept are above 0 (so neither NaN nor negative), whose
    // bit patterns order like the values.
    uint64_t ScoredCandidateKey(float score, uint32_t triangle)
    {
        return (uint64_t(~std::bit_cast<uint32_t>(score)) << 32) | triangle;
    }

    // Stamps the triangle's corners into the cluster, counting newly used vertices.
    void StampCorners(MeshletCluster& cluster, const Triangle& corners)
    {
        for (uint32_t vertex : corners) {
            if (cluster.vertexStamps[vertex] != cluster.stamp) {
                cluster.vertexStamps[vertex] = cluster.stamp;
                ++cluster.vertexCount;
            }
        }
    }

    // Centroid points of every triangle: position components 0 to 2 (the
    // second and third only below the position count), from the centroid
    // values where a position component is the float component of the same
    // index, which gives the same value.
    std::vector<CentroidPoint> TriangleCentroidPoints(const AdjacencyMesh& mesh)
    {
        const size_t triangleCount = mesh.triangles.size();
        const size_t floatCount = mesh.floatComponents.size();
        std::vector<CentroidPoint> points(triangleCount, CentroidPoint { 0.0f, 0.0f, 0.0f });
        Platform::ParallelFor((triangleCount + kCentroidBlock - 1) / kCentroidBlock, [&](size_t block) {
            const size_t end = std::min(triangleCount, (block + 1) * kCentroidBlock);
            for (uint32_t axis = 0; axis < 3 && axis < mesh.values.size(); ++axis) {
                if (axis > 0 && axis >= mesh.positionComponentCount)
                    continue;
                const bool stored = axis < floatCount && mesh.floatComponents[axis] == axis;
                const uint32_t* values = mesh.values[axis].data();
                for (size_t t = block * kCentroidBlock; t < end; ++t) {
                    points[t][axis] = stored ? mesh.centroidValues[t * floatCount + axis]
                                             : TriangleCentroidValue(values, mesh.triangles[t]);
                }
            }
        });
        return points;
    }

} // namespace

MeshletCluster::MeshletCluster(uint32_t seed, uint32_t id, uint32_t seedPart, size_t floatComponentCount,
    std::vector<uint32_t>& sharedTriangleStamps, std::vector<uint32_t>& sharedVertexStamps, uint32_t clusterStamp)
    : candidates { seed }
    , triangleStamps(sharedTriangleStamps)
    , vertexStamps(sharedVertexStamps)
    , stamp(clusterStamp)
    , means(floatComponentCount, 0.0f)
    , clusterId(id)
    , part(seedPart)
{
}

void UpdateClusterMeans(MeshletCluster& cluster, uint32_t triangle, const AdjacencyMesh& mesh)
{
    const float held = float(cluster.triangles.size());
    const float afterwards = float(cluster.triangles.size() + 1);
    const size_t floatCount = mesh.floatComponents.size();
    const float* centroid = mesh.centroidValues.data() + size_t(triangle) * floatCount;
    for (size_t i = 0; i < floatCount; ++i)
        cluster.means[i] = (centroid[i] + held * cluster.means[i]) / afterwards;
}

bool GrowCluster(MeshletCluster& cluster, uint32_t triangleLimit, uint32_t vertexLimit,
    const std::vector<int32_t>& assignment, const AdjacencyMesh& mesh)
{
    if (cluster.candidates.empty())
        return true;
    if (cluster.triangles.size() >= triangleLimit)
        return false;

    // The arrays read for every candidate, held in locals: the cluster's own
    // vectors change while it grows.
    const uint32_t stamp = cluster.stamp;
    uint32_t* const triangleStamps = cluster.triangleStamps.data();
    uint32_t* const vertexStamps = cluster.vertexStamps.data();
    uint32_t* const candidateStamps = cluster.candidateStamps != nullptr ? cluster.candidateStamps->data() : nullptr;
    const int32_t* const assigned = assignment.data();
    const uint32_t* const parts = mesh.triangleParts.data();
    const uint32_t* const neighbourStart = mesh.neighbourStart.data();
    const uint32_t* const neighbourList = mesh.neighbourList.data();
    const Triangle* const triangles = mesh.triangles.data();
    const size_t floatCount = mesh.floatComponents.size();
    const float* const centroidValues = mesh.centroidValues.data();
    const float* const means = cluster.means.data();

    std::vector<uint64_t> scored;
    for (;;) {
        // Candidates that score 0 (taken, assigned or of another part) are
        // dropped for good; the rest keep their order. A score is (0.01 +
        // neighbours in the cluster) over the distance of the centroid values
        // from the means.
        scored.clear();
        size_t kept = 0;
        for (uint32_t triangle : cluster.candidates) {
            if (assigned[triangle] != -1 || triangleStamps[triangle] == stamp || parts[triangle] != cluster.part)
                continue;
            float shared = 0.01f;
            for (uint32_t k = neighbourStart[triangle]; k < neighbourStart[triangle + 1]; ++k) {
                if (triangleStamps[neighbourList[k]] == stamp)
                    shared += 1.0f;
            }
            const float* centroid = centroidValues + size_t(triangle) * floatCount;
            float distanceSquared = 0.0f;
            for (size_t i = 0; i < floatCount; ++i) {
                const float difference = centroid[i] - means[i];
                distanceSquared += difference * difference;
            }
            const float score = shared / (std::sqrt(distanceSquared) + 1e-4f);
            if (score > 0.0f) {
                scored.push_back(ScoredCandidateKey(score, triangle));
                cluster.candidates[kept++] = triangle;
            }
        }
        cluster.candidates.resize(kept);
        if (scored.empty())
            return true;
        std::sort(scored.begin(), scored.end());

        uint32_t added = 0;
        for (uint64_t key : scored) {
            if (cluster.triangles.size() >= triangleLimit || added >= kMaxAdditionsPerIteration)
                break;
            const uint32_t triangle = uint32_t(key & 0xFFFFFFFFu);
            if (triangleStamps[triangle] == stamp)
                continue;
            const Triangle& corners = triangles[triangle];
            uint64_t newVertices = 0;
            for (uint32_t vertex : corners)
                newVertices += vertexStamps[vertex] != stamp ? 1u : 0u;
            if (cluster.vertexCount + newVertices > vertexLimit)
                continue;

            UpdateClusterMeans(cluster, triangle, mesh);
            cluster.triangles.push_back(triangle);
            triangleStamps[triangle] = stamp;
            // A vertex at two corners counted twice above, but is new once.
            StampCorners(cluster, corners);
            for (uint32_t k = neighbourStart[triangle]; k < neighbourStart[triangle + 1]; ++k) {
                const uint32_t neighbour = neighbourList[k];
                if (assigned[neighbour] != -1 || triangleStamps[neighbour] == stamp)
                    continue;
                if (candidateStamps != nullptr) {
                    if (candidateStamps[neighbour] == stamp)
                        continue;
                    candidateStamps[neighbour] = stamp;
                }
                cluster.candidates.push_back(neighbour);
            }
            ++added;
        }
        if (added == 0)
            return true;
        if (cluster.triangles.size() >= triangleLimit)
            return false;
    }
}

std::vector<std::vector<uint32_t>> PartitionIntoMeshlets(const AdjacencyMesh& mesh, uint32_t growthTarget,
    uint32_t acceptanceMinimum, uint32_t regrowthTarget, uint32_t vertexLimit, float partitionFactor)
{
    const size_t triangleCount = mesh.triangles.size();
    if (triangleCount == 0)
        return {};

    std::vector<int32_t> assignment(triangleCount, -1);
    std::vector<uint8_t> visited(triangleCount, 0);
    std::vector<uint8_t> placed(triangleCount, 0);
    std::vector<uint32_t> triangleStamps(triangleCount, 0);
    std::vector<uint32_t> vertexStamps(size_t(mesh.vertexCount), 0);
    uint32_t nextStamp = 1;
    int64_t remaining = int64_t(triangleCount);
    std::vector<MeshletCluster> accepted;
    const size_t floatCount = mesh.floatComponents.size();

    std::vector<uint32_t> candidateStamps(triangleCount, 0);
    auto makeCluster = [&](uint32_t seed) {
        MeshletCluster cluster(seed, uint32_t(accepted.size()), mesh.triangleParts[seed], floatCount, triangleStamps,
            vertexStamps, nextStamp++);
        cluster.candidateStamps = &candidateStamps;
        return cluster;
    };
    auto assign = [&](const MeshletCluster& cluster) {
        for (uint32_t t : cluster.triangles)
            assignment[t] = int32_t(cluster.clusterId);
    };

    // Pass 1: growth from seeds; clusters below the acceptance minimum are
    // discarded and their triangles stay available.
    for (size_t seed = 0; seed < triangleCount;) {
        MeshletCluster cluster = makeCluster(uint32_t(seed));
        GrowCluster(cluster, growthTarget, vertexLimit, assignment, mesh);
        if (cluster.triangles.empty())
            return {};
        for (uint32_t t : cluster.triangles)
            visited[t] = 1;
        if (cluster.triangles.size() >= acceptanceMinimum) {
            assign(cluster);
            accepted.push_back(std::move(cluster));
        }
        while (seed < triangleCount && visited[seed])
            ++seed;
    }

    // Pass 2: accepted clusters regrow, in acceptance order, into what is
    // still unassigned.
    for (MeshletCluster& cluster : accepted) {
        cluster.stamp = nextStamp++;
        cluster.vertexCount = 0;
        for (uint32_t t : cluster.triangles) {
            triangleStamps[t] = cluster.stamp;
            StampCorners(cluster, mesh.triangles[t]);
        }
        GrowCluster(cluster, regrowthTarget, vertexLimit, assignment, mesh);
        assign(cluster);
        for (uint32_t t : cluster.triangles)
            placed[t] = 1;
        remaining -= int64_t(cluster.triangles.size());
    }

    // Pass 3: every leftover triangle seeds a cluster that is accepted as is.
    size_t seed = 0;
    while (remaining > 0) {
        while (seed < triangleCount && placed[seed])
            ++seed;
        if (seed == triangleCount)
            break;
        MeshletCluster cluster = makeCluster(uint32_t(seed));
        GrowCluster(cluster, regrowthTarget, vertexLimit, assignment, mesh);
        if (cluster.triangles.empty())
            return {};
        assign(cluster);
        for (uint32_t t : cluster.triangles)
            placed[t] = 1;
        remaining -= int64_t(cluster.triangles.size());
        accepted.push_back(std::move(cluster));
    }
    accepted.clear();
    accepted.shrink_to_fit();
    std::vector<uint32_t>().swap(candidateStamps);
    std::vector<uint32_t>().swap(triangleStamps);
    std::vector<uint32_t>().swap(vertexStamps);

    // Triangles by part, ascending; a run of equal parts needs one lookup.
    std::map<uint32_t, std::vector<TriangleCluster>> pairsOfPart;
    std::vector<TriangleCluster>* pairs = nullptr;
    for (size_t t = 0; t < triangleCount; ++t) {
        if (t == 0 || mesh.triangleParts[t] != mesh.triangleParts[t - 1])
            pairs = &pairsOfPart[mesh.triangleParts[t]];
        pairs->emplace_back(uint32_t(t), assignment[t]);
    }
    std::vector<int32_t>().swap(assignment);

    const std::vector<CentroidPoint> centroids = TriangleCentroidPoints(mesh);

    // Parts are refined independently, in parallel; their meshlets are taken in
    // part order.
    std::vector<const std::vector<TriangleCluster>*> parts;
    for (const auto& [part, list] : pairsOfPart)
        parts.push_back(&list);
    std::vector<std::vector<std::vector<uint32_t>>> refined(parts.size());
    Platform::ParallelFor(parts.size(), [&](size_t p) {
        refined[p] = RefinePartition(mesh, centroids, *parts[p], acceptanceMinimum, regrowthTarget, partitionFactor);
    });

    std::vector<std::vector<uint32_t>> meshlets;
    for (std::vector<std::vector<uint32_t>>& partMeshlets : refined) {
        if (partMeshlets.empty())
            return {};
        for (std::vector<uint32_t>& meshlet : partMeshlets)
            meshlets.push_back(std::move(meshlet));
    }
    return meshlets;
}

} // namespace Orvalo::QRV
