// Last step of meshlet partitioning: turns one part's triangle-to-cluster
// assignment into clusters and merges undersized neighbours, nearest first
// (Kruskal over the overlapping pairs of grown centroid boxes).
#pragma once

#include "codec/topology/AdjacencyMesh.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

using CentroidPoint = std::array<float, 3>;

// (triangle index, cluster id); cluster id -1 means unassigned.
using TriangleCluster = std::pair<uint32_t, int32_t>;

// min x, min y, min z, max x, max y, max z.
using ClusterBox = std::array<float, 6>;

// Overlaps no box whose coordinates all lie strictly inside the float range.
inline constexpr ClusterBox kEmptyClusterBox
    = { 3.4028235e38f, 3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f };

// Closed intervals on every axis: touching boxes overlap; a NaN coordinate
// overlaps nothing.
bool BoxesOverlap(const ClusterBox& p, const ClusterBox& q);

// A leaf has both children -1 and its cluster index; an inner node has two
// children and leaf -1.
struct BoxTreeNode {
    ClusterBox box;
    int32_t left;
    int32_t right;
    int32_t leaf;
};

struct ClusterBoxTree {
    explicit ClusterBoxTree(const std::vector<ClusterBox>& clusterBoxes);

    const std::vector<ClusterBox>& boxes;
    // 2n - 1 nodes over n clusters; the root is node 0.
    std::vector<BoxTreeNode> nodes;
};

struct ClusterEdge {
    int32_t a;
    int32_t b;
    float distance;
};

// Union-find with union by level and path compression; each root carries the
// summed triangle and vertex counts of its set.
class ClusterUnionFind {
public:
    ClusterUnionFind(const std::vector<uint32_t>& triangleCounts, const std::vector<uint32_t>& vertexCounts);

    int32_t Find(int32_t cluster);
    // Joins two roots; the one of higher level (ra on equal levels) stays root.
    void Unite(int32_t ra, int32_t rb);

    std::vector<int32_t> parent;
    std::vector<int32_t> level;
    std::vector<uint32_t> triangleCount;
    std::vector<uint32_t> vertexCount;
};

// Clusters numbered by first occurrence of their id, triangles in pair order;
// empty when any id is -1.
std::vector<std::vector<uint32_t>> ClustersFromAssignment(std::span<const TriangleCluster> pairs);

// Builds the subtree over list[first, end) and returns its node index.
// Reorders that range of `list`.
int32_t SplitByCentroid(ClusterBoxTree& tree, std::vector<uint32_t>& list, int32_t first, int32_t end);

// Kruskal-style merge over the edges, nearest first, while the summed triangle
// and vertex counts stay within the limits. Groups come in the order of their
// smallest cluster and list their clusters ascending.
std::vector<std::vector<uint32_t>> MergeClusters(const std::vector<ClusterEdge>& edges,
    const std::vector<uint32_t>& triangleCounts, const std::vector<uint32_t>& vertexCounts, uint32_t triangleLimit,
    uint32_t vertexLimit);

// The meshlets of one part: clusters with at least `undersizeThreshold`
// triangles pass unchanged, smaller ones merge with overlapping small
// neighbours up to `triangleLimit` triangles and 256 summed vertices (with
// only those near each other in the box tree where too many overlap:
// CrowdedClusterPairs.h).
// `pairs` lists the part's triangles ascending. Empty when a triangle has no
// cluster. Any factor, NaN and infinities included, gives a valid partition.
std::vector<std::vector<uint32_t>> RefinePartition(const AdjacencyMesh& mesh,
    const std::vector<CentroidPoint>& centroids, std::span<const TriangleCluster> pairs, uint32_t undersizeThreshold,
    uint32_t triangleLimit, float partitionFactor);

// RefinePartition over clusters made already, in the order
// ClustersFromAssignment gives them, with each cluster's distinct vertex
// count; centroids come from the mesh (TriangleCentroidPoint).
std::vector<std::vector<uint32_t>> RefineClusters(const AdjacencyMesh& mesh,
    std::vector<std::vector<uint32_t>>&& clusters, std::span<const uint32_t> vertexCounts, uint32_t undersizeThreshold,
    uint32_t triangleLimit, float partitionFactor);

// A triangle's centroid in position components 0 to 2 (the second and third
// only below the mesh's position count, 0 elsewhere), as TriangleCentroidValue
// gives it.
CentroidPoint TriangleCentroidPoint(const AdjacencyMesh& mesh, uint32_t triangle);

} // namespace Orvalo::QRV
