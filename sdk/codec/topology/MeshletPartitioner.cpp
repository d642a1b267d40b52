// Meshlet partitioning: greedy cluster growth in three passes (growth from
// seeds, regrowth of accepted clusters, leftovers), then per-part refinement.
#include "codec/topology/MeshletPartitioner.h"

#include "codec/topology/PartitionRefinement.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

namespace Orvalo::QRV {

namespace {

    // Triangles added per growth iteration: scores are frozen for an iteration,
    // so a small batch keeps the greedy order close to rescoring after each add.
    constexpr uint32_t kMaxAdditionsPerIteration = 6;

    // Sort key of a scored candidate: higher score first, then ascending
    // triangle. Scores kept are above 0 (so neither NaN nor negative), whose
    // bit patterns order like the values.
    uint64_t ScoredCandidateKey(float score, uint32_t triangle)
    {
        return (uint64_t(~std::bit_cast<uint32_t>(score)) << 32) | triangle;
    }

    // 0.01 plus one for each of `count` neighbours in the cluster, summed one
    // at a time in single precision as the score always was.
    float SharedNeighbourWeight(uint32_t count)
    {
        static const std::array<float, 16> kWeights = [] {
            std::array<float, 16> weights {};
            float sum = 0.01f;
            for (float& weight : weights) {
                weight = sum;
                sum += 1.0f;
            }
            return weights;
        }();
        if (count < kWeights.size())
            return kWeights[count];
        float sum = kWeights.back();
        for (uint32_t i = uint32_t(kWeights.size()) - 1; i < count; ++i)
            sum += 1.0f;
        return sum;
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

bool GrowCluster(MeshletCluster& cluster, uint32_t triangleLimit, uint32_t vertexLimit,
    const std::vector<int32_t>& assignment, const AdjacencyMesh& mesh)
{
    if (cluster.candidates.empty())
        return true;
    if (cluster.triangles.size() >= triangleLimit)
        return false;

    ClusterGrowthScratch ownGrowth;
    ClusterGrowthScratch& growth = cluster.growth != nullptr ? *cluster.growth : ownGrowth;
    const size_t triangleCount = mesh.triangles.size();
    if (growth.border.size() < triangleCount)
        growth.border.resize(triangleCount, ClusterGrowthScratch::Border { 0, 0, 0 });

    // The arrays read for every candidate, held in locals: the cluster's own
    // vectors change while it grows.
    const uint32_t stamp = cluster.stamp;
    uint32_t* const triangleStamps = cluster.triangleStamps.data();
    uint32_t* const vertexStamps = cluster.vertexStamps.data();
    ClusterGrowthScratch::Border* const border = growth.border.data();
    const int32_t* const assigned = assignment.data();
    const uint32_t* const parts = mesh.triangleParts.data();
    const uint32_t* const neighbourStart = mesh.neighbourStart.data();
    const uint32_t* const neighbourList = mesh.neighbourList.data();
    const Triangle* const triangles = mesh.triangles.data();
    const size_t floatCount = mesh.floatComponents.size();
    const float* const centroidValues = mesh.centroidValues.data();
    float* const means = cluster.means.data();
    const uint32_t part = cluster.part;

    if (growth.stamp != stamp) {
        // A cluster seen for the first time (or again under a new stamp): count
        // what borders its triangles and mark its candidates listed.
        growth.stamp = stamp;
        for (uint32_t triangle : cluster.triangles) {
            for (uint32_t k = neighbourStart[triangle]; k < neighbourStart[triangle + 1]; ++k) {
                const uint32_t neighbour = neighbourList[k];
                if (triangleStamps[neighbour] == stamp)
                    continue;
                ClusterGrowthScratch::Border& entry = border[neighbour];
                if (entry.stamp != stamp)
                    entry = { stamp, 0, 0 };
                ++entry.inCluster;
            }
        }
        // Candidates of another part are dropped here; later ones are only
        // listed when of the cluster's part, so the scan needs no part check.
        size_t kept = 0;
        for (uint32_t triangle : cluster.candidates) {
            ClusterGrowthScratch::Border& entry = border[triangle];
            if (entry.stamp != stamp)
                entry = { stamp, 0, 0 };
            if (entry.listed != 0 || parts[triangle] != part)
                continue;
            entry.listed = 1;
            cluster.candidates[kept++] = triangle;
        }
        cluster.candidates.resize(kept);
    }

    std::vector<uint64_t>& scored = growth.scored;
    for (;;) {
        // Candidates that score 0 (taken or assigned) are dropped for good;
        // the rest keep their order. A score is (0.01 + neighbours in the
        // cluster) over the distance of the centroid values from the means.
        scored.clear();
        size_t kept = 0;
        uint32_t* const candidates = cluster.candidates.data();
        const size_t candidateCount = cluster.candidates.size();
        for (size_t c = 0; c < candidateCount; ++c) {
            const uint32_t triangle = candidates[c];
            if (assigned[triangle] != -1 || triangleStamps[triangle] == stamp)
                continue;
            const float shared = SharedNeighbourWeight(border[triangle].inCluster);
            const float* centroid = centroidValues + size_t(triangle) * floatCount;
            float distanceSquared = 0.0f;
            for (size_t i = 0; i < floatCount; ++i) {
                const float difference = centroid[i] - means[i];
                distanceSquared += difference * difference;
            }
            const float score = shared / (std::sqrt(distanceSquared) + 1e-4f);
            if (score > 0.0f) {
                scored.push_back(ScoredCandidateKey(score, triangle));
                candidates[kept++] = triangle;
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
            const Triangle& corners = triangles[triangle];
            uint64_t newVertices = 0;
            for (uint32_t vertex : corners)
                newVertices += vertexStamps[vertex] != stamp ? 1u : 0u;
            if (cluster.vertexCount + newVertices > vertexLimit)
                continue;

            const float held = float(cluster.triangles.size());
            const float afterwards = float(cluster.triangles.size() + 1);
            const float* centroid = centroidValues + size_t(triangle) * floatCount;
            for (size_t i = 0; i < floatCount; ++i)
                means[i] = (centroid[i] + held * means[i]) / afterwards;
            cluster.triangles.push_back(triangle);
            triangleStamps[triangle] = stamp;
            // A vertex at two corners counted twice above, but is new once.
            StampCorners(cluster, corners);
            for (uint32_t k = neighbourStart[triangle]; k < neighbourStart[triangle + 1]; ++k) {
                const uint32_t neighbour = neighbourList[k];
                // An assigned triangle never scores again: no count needed.
                if (assigned[neighbour] != -1 || triangleStamps[neighbour] == stamp)
                    continue;
                ClusterGrowthScratch::Border& entry = border[neighbour];
                if (entry.stamp != stamp)
                    entry = { stamp, 0, 0 };
                ++entry.inCluster;
                if (entry.listed == 0) {
                    entry.listed = 1;
                    // One of another part would only be dropped at the next scan.
                    if (parts[neighbour] == part) {
                        cluster.candidates.push_back(neighbour);
                        // Scored at the next scan: its centroid values are
                        // fetched meanwhile.
                        __builtin_prefetch(centroidValues + size_t(neighbour) * floatCount);
                    }
                }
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

    ClusterGrowthScratch growth;
    auto makeCluster = [&](uint32_t seed) {
        MeshletCluster cluster(seed, uint32_t(accepted.size()), mesh.triangleParts[seed], floatCount, triangleStamps,
            vertexStamps, nextStamp++);
        cluster.growth = &growth;
        return cluster;
    };
    auto assign = [&](const MeshletCluster& cluster) {
        for (uint32_t t : cluster.triangles)
            assignment[t] = int32_t(cluster.clusterId);
    };

    // Pass 1: growth from seeds; clusters below the acceptance minimum are
    // discarded and their triangles stay available. Per accepted cluster
    // whether its growth stopped with candidates left that no longer fit.
    std::vector<uint8_t> stoppedByFit;
    for (size_t seed = 0; seed < triangleCount;) {
        MeshletCluster cluster = makeCluster(uint32_t(seed));
        const bool noneFits = GrowCluster(cluster, growthTarget, vertexLimit, assignment, mesh);
        if (cluster.triangles.empty())
            return {};
        for (uint32_t t : cluster.triangles)
            visited[t] = 1;
        if (cluster.triangles.size() >= acceptanceMinimum) {
            assign(cluster);
            accepted.push_back(std::move(cluster));
            stoppedByFit.push_back(noneFits ? 1 : 0);
        }
        while (seed < triangleCount && visited[seed])
            ++seed;
    }

    // Pass 2: accepted clusters regrow, in acceptance order, into what is
    // still unassigned. A cluster whose growth found nothing more to add
    // would find nothing again: what it could take has only been assigned
    // since, and its vertices and means are as they were. Nor does one grow
    // that holds the regrowth target already.
    for (size_t c = 0; c < accepted.size(); ++c) {
        MeshletCluster& cluster = accepted[c];
        if (stoppedByFit[c] != 0 || cluster.triangles.size() >= regrowthTarget) {
            for (uint32_t t : cluster.triangles)
                placed[t] = 1;
            remaining -= int64_t(cluster.triangles.size());
            continue;
        }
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
    // Only the clusters' triangle lists, part and vertex count are read from here on.
    for (MeshletCluster& cluster : accepted) {
        std::vector<uint32_t>().swap(cluster.candidates);
        std::vector<float>().swap(cluster.means);
    }
    growth = ClusterGrowthScratch();
    std::vector<uint32_t>().swap(triangleStamps);
    std::vector<uint32_t>().swap(vertexStamps);
    std::vector<uint8_t>().swap(visited);
    std::vector<uint8_t>().swap(placed);

    // Parts are refined independently, in parallel, in ascending part order.
    // Each part's clusters come in the order of their first triangle along
    // the part's triangles, each listing its triangles ascending: one walk
    // over the triangles rewrites every cluster's own list in that order
    // (cluster ids are indices into `accepted`) and notes the clusters as
    // first seen. Every pass places each triangle; a partition that left one
    // unplaced fails.
    const size_t clusterCount = accepted.size();
    std::vector<uint32_t*> listOf(clusterCount);
    std::vector<uint32_t> sizeOf(clusterCount);
    for (size_t c = 0; c < clusterCount; ++c) {
        listOf[c] = accepted[c].triangles.data();
        sizeOf[c] = uint32_t(accepted[c].triangles.size());
    }
    std::vector<uint32_t> filled(clusterCount, 0);
    std::vector<uint32_t> firstSeen;
    firstSeen.reserve(clusterCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t c = uint32_t(assignment[t]);
        if (c >= clusterCount || filled[c] == sizeOf[c])
            return {};
        if (filled[c] == 0)
            firstSeen.push_back(c);
        listOf[c][filled[c]++] = uint32_t(t);
    }
    for (size_t c = 0; c < clusterCount; ++c) {
        if (filled[c] != sizeOf[c])
            return {};
    }
    auto partBefore = [&](uint32_t x, uint32_t y) { return accepted[x].part < accepted[y].part; };
    if (!std::is_sorted(firstSeen.begin(), firstSeen.end(), partBefore))
        std::stable_sort(firstSeen.begin(), firstSeen.end(), partBefore);
    // Per part its first entry in firstSeen; the last entry closes the list.
    std::vector<size_t> partBegin;
    for (size_t k = 0; k < firstSeen.size(); ++k) {
        if (k == 0 || accepted[firstSeen[k]].part != accepted[firstSeen[k - 1]].part)
            partBegin.push_back(k);
    }
    partBegin.push_back(firstSeen.size());
    const size_t partCount = partBegin.size() - 1;

    std::vector<std::vector<std::vector<uint32_t>>> refined(partCount);
    Platform::ParallelFor(partCount, [&](size_t p) {
        std::vector<std::vector<uint32_t>> clusters(partBegin[p + 1] - partBegin[p]);
        std::vector<uint32_t> vertexCounts(clusters.size());
        for (size_t k = partBegin[p]; k < partBegin[p + 1]; ++k) {
            MeshletCluster& cluster = accepted[firstSeen[k]];
            clusters[k - partBegin[p]] = std::move(cluster.triangles);
            vertexCounts[k - partBegin[p]] = cluster.vertexCount;
        }
        refined[p] = RefineClusters(
            mesh, std::move(clusters), vertexCounts, acceptanceMinimum, regrowthTarget, partitionFactor);
    });
    accepted.clear();
    accepted.shrink_to_fit();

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
