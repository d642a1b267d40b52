// Cuts the triangles of a whole-mesh adjacency mesh into meshlets: clusters
// grow greedily from seed triangles across consistently wound edges, small
// leftovers merge with nearby small clusters of the same part.
#pragma once

#include "codec/topology/AdjacencyMesh.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

// What cluster growth keeps from cluster to cluster of one mesh.
struct ClusterGrowthScratch {
    // Per triangle bordering the cluster of stamp `stamp`: how many of its
    // neighbours the cluster holds, and whether it is among the candidates.
    // Entries of other stamps are stale.
    struct Border {
        uint32_t stamp;
        uint32_t inCluster;
        uint32_t listed;
    };
    std::vector<Border> border;
    // The cluster stamp the entries were made for; 0 for none.
    uint32_t stamp = 0;
    // Sort keys of one iteration's scored candidates.
    std::vector<uint64_t> scored;
};

// A cluster being grown. Membership of a triangle or vertex is its entry in
// the shared stamp arrays being equal to `stamp`, so a fresh stamp empties the
// cluster without touching the arrays.
struct MeshletCluster {
    MeshletCluster(uint32_t seed, uint32_t id, uint32_t seedPart, size_t floatComponentCount,
        std::vector<uint32_t>& sharedTriangleStamps, std::vector<uint32_t>& sharedVertexStamps, uint32_t clusterStamp);

    // Triangles the next iteration scores; may hold duplicates and triangles
    // that are no longer eligible.
    std::vector<uint32_t> candidates;
    // In the order they were added.
    std::vector<uint32_t> triangles;
    std::vector<uint32_t>& triangleStamps;
    std::vector<uint32_t>& vertexStamps;
    uint32_t stamp;
    uint32_t vertexCount = 0;
    // Running mean of the triangles' centroid values, per float component.
    std::vector<float> means;
    // Storage kept across clusters; without it GrowCluster makes its own.
    ClusterGrowthScratch* growth = nullptr;
    // Index among the accepted clusters; the value written to the assignment.
    uint32_t clusterId;
    uint32_t part;
};

// Adds up to 6 of the best-scoring eligible candidates per iteration while the
// cluster stays within `triangleLimit` triangles and `vertexLimit` vertices.
// Returns true when no candidate could be added, false once the triangle
// limit is reached (also when it was reached on entry). The mesh needs its
// edge adjacency and centroid values. Each candidate is listed once: scores
// are sorted on a complete order, so a repeat never changed the outcome.
bool GrowCluster(MeshletCluster& cluster, uint32_t triangleLimit, uint32_t vertexLimit,
    const std::vector<int32_t>& assignment, const AdjacencyMesh& mesh);

// Meshlets as lists of triangle indices, ascending by part. Grown meshlets hold
// at most `regrowthTarget` triangles and `vertexLimit` vertices, merged ones at
// most `regrowthTarget` triangles and 256 vertices. Empty on failure: no
// triangle, or a seed that cannot be taken (growth target 0, vertex limit
// below 3). `partitionFactor` may be any float.
std::vector<std::vector<uint32_t>> PartitionIntoMeshlets(const AdjacencyMesh& mesh, uint32_t growthTarget,
    uint32_t acceptanceMinimum, uint32_t regrowthTarget, uint32_t vertexLimit, float partitionFactor);

} // namespace Orvalo::QRV
