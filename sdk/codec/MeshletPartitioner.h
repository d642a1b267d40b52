// Cuts the triangles of a whole-mesh adjacency mesh into meshlets: clusters
// grow greedily from seed triangles across consistently wound edges, small
// leftovers merge with nearby small clusters of the same part.
#pragma once

#include "codec/AdjacencyMesh.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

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
    // When set, entry t equal to `stamp` marks triangle t as already among the
    // candidates, so that it is scored once per iteration, not once per
    // neighbour in the cluster. Scores are sorted on a complete order, so
    // repeats never changed the outcome.
    std::vector<uint32_t>* candidateStamps = nullptr;
    // Index among the accepted clusters; the value written to the assignment.
    uint32_t clusterId;
    uint32_t part;
};

// Folds `triangle` (its centroid values in the mesh) into the cluster's means;
// call before appending it.
void UpdateClusterMeans(MeshletCluster& cluster, uint32_t triangle, const AdjacencyMesh& mesh);

// Adds up to 6 of the best-scoring eligible candidates per iteration while the
// cluster stays within `triangleLimit` triangles and `vertexLimit` vertices.
// Returns true when no candidate could be added, false once the triangle
// limit is reached (also when it was reached on entry). The mesh needs its
// edge adjacency and centroid values.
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
