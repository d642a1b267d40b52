// Partition refinement: cluster boxes, a box tree for the overlapping pairs,
// and a Kruskal merge of undersized clusters under triangle and vertex limits.
//
// The partition factor reaches us unchecked, so boxes, centres and distances
// may be NaN or infinite. Every ordering below therefore puts NaN after all
// numbers (a total order that std::sort and std::nth_element accept), and box
// unions skip NaN coordinates; for finite values nothing changes.
#include "codec/topology/PartitionRefinement.h"

#include "codec/topology/CrowdedClusterPairs.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kMergedVertexLimit = 256;

    // Strict weak order on floats with NaN after every number.
    bool NumberBeforeNaNLess(float x, float y)
    {
        if (std::isnan(x))
            return false;
        if (std::isnan(y))
            return true;
        return x < y;
    }

    // Fold helpers that keep the accumulator when the value is NaN.
    void Lower(float& accumulator, float value)
    {
        if (value < accumulator)
            accumulator = value;
    }

    void Raise(float& accumulator, float value)
    {
        if (value > accumulator)
            accumulator = value;
    }

    ClusterBox UnboundedUnionStart()
    {
        const float inf = std::numeric_limits<float>::infinity();
        return { inf, inf, inf, -inf, -inf, -inf };
    }

    void Include(ClusterBox& box, const ClusterBox& other)
    {
        for (int axis = 0; axis < 3; ++axis) {
            Lower(box[axis], other[axis]);
            Raise(box[axis + 3], other[axis + 3]);
        }
    }

    float BoxCentre(const ClusterBox& box, int axis) { return (box[axis] + box[axis + 3]) * 0.5f; }

    uint32_t DistinctVertexCount(
        const AdjacencyMesh& mesh, const std::vector<uint32_t>& triangles, VertexNumbering& numbering)
    {
        numbering.Reset(3 * triangles.size());
        for (uint32_t t : triangles) {
            for (uint32_t vertex : mesh.triangles[t])
                numbering.IdOf(vertex);
        }
        return uint32_t(numbering.Vertices().size());
    }

    // A box of centroids grown about its centre by the factor.
    void GrowAboutCentre(ClusterBox& box, float factor)
    {
        for (int axis = 0; axis < 3; ++axis) {
            const float centre = (box[axis + 3] + box[axis]) * 0.5f;
            const float half = ((box[axis + 3] - box[axis]) * 0.5f) * factor;
            box[axis] = centre - half;
            box[axis + 3] = centre + half;
        }
    }

    // Ascending distance, then a, then b; NaN distances last.
    bool ClusterEdgeLess(const ClusterEdge& x, const ClusterEdge& y)
    {
        if (NumberBeforeNaNLess(x.distance, y.distance))
            return true;
        if (NumberBeforeNaNLess(y.distance, x.distance))
            return false;
        if (x.a != y.a)
            return x.a < y.a;
        return x.b < y.b;
    }

    // Clusters per parallel task of the vertex count pass.
    constexpr size_t kClustersPerTask = 64;

} // namespace

bool BoxesOverlap(const ClusterBox& p, const ClusterBox& q)
{
    for (int axis = 0; axis < 3; ++axis) {
        if (!(q[axis + 3] >= p[axis] && p[axis + 3] >= q[axis]))
            return false;
    }
    return true;
}

ClusterBoxTree::ClusterBoxTree(const std::vector<ClusterBox>& clusterBoxes)
    : boxes(clusterBoxes)
{
    nodes.reserve(2 * clusterBoxes.size());
}

ClusterUnionFind::ClusterUnionFind(
    const std::vector<uint32_t>& triangleCounts, const std::vector<uint32_t>& vertexCounts)
    : parent(triangleCounts.size())
    , level(triangleCounts.size(), 0)
    , triangleCount(triangleCounts)
    , vertexCount(vertexCounts)
{
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int32_t(i);
}

int32_t ClusterUnionFind::Find(int32_t cluster)
{
    int32_t root = cluster;
    while (parent[root] != root)
        root = parent[root];
    while (parent[cluster] != root) {
        const int32_t next = parent[cluster];
        parent[cluster] = root;
        cluster = next;
    }
    return root;
}

void ClusterUnionFind::Unite(int32_t ra, int32_t rb)
{
    const int32_t root = level[ra] >= level[rb] ? ra : rb;
    const int32_t child = root == ra ? rb : ra;
    parent[child] = root;
    triangleCount[root] += triangleCount[child];
    vertexCount[root] += vertexCount[child];
    if (level[ra] == level[rb])
        ++level[root];
}

std::vector<std::vector<uint32_t>> ClustersFromAssignment(std::span<const TriangleCluster> pairs)
{
    constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
    int32_t largest = -1;
    for (const auto& [triangle, id] : pairs) {
        if (id < 0)
            return {};
        largest = std::max(largest, id);
    }
    // Numbers first, then sizes, so that each cluster is allocated once.
    std::vector<uint32_t> numbers(pairs.size());
    std::vector<uint32_t> sizes;
    auto number = [&](size_t i, uint32_t& slot) {
        if (slot == kNoNumber) {
            slot = uint32_t(sizes.size());
            sizes.push_back(0);
        }
        numbers[i] = slot;
        ++sizes[slot];
    };
    // Ids from the partitioner count the clusters of the whole mesh: a table
    // when they are few for this part, a map when another part holds most.
    if (uint64_t(largest) < 4 * uint64_t(pairs.size()) + 1024) {
        std::vector<uint32_t> numberOfId(size_t(largest) + 1, kNoNumber);
        for (size_t i = 0; i < pairs.size(); ++i)
            number(i, numberOfId[size_t(pairs[i].second)]);
    } else {
        std::unordered_map<int32_t, uint32_t> numberOfId;
        for (size_t i = 0; i < pairs.size(); ++i)
            number(i, numberOfId.try_emplace(pairs[i].second, kNoNumber).first->second);
    }
    std::vector<std::vector<uint32_t>> clusters(sizes.size());
    for (size_t c = 0; c < sizes.size(); ++c)
        clusters[c].reserve(sizes[c]);
    for (size_t i = 0; i < pairs.size(); ++i)
        clusters[numbers[i]].push_back(pairs[i].first);
    return clusters;
}

int32_t SplitByCentroid(ClusterBoxTree& tree, std::vector<uint32_t>& list, int32_t first, int32_t end)
{
    const int32_t index = int32_t(tree.nodes.size());
    ClusterBox range = UnboundedUnionStart();
    for (int32_t i = first; i < end; ++i)
        Include(range, tree.boxes[list[i]]);
    tree.nodes.push_back(BoxTreeNode { range, -1, -1, -1 });
    if (end - first == 1) {
        tree.nodes[index].leaf = int32_t(list[first]);
        return index;
    }

    ClusterBox centres = UnboundedUnionStart();
    for (int32_t i = first; i < end; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const float centre = BoxCentre(tree.boxes[list[i]], axis);
            Lower(centres[axis], centre);
            Raise(centres[axis + 3], centre);
        }
    }
    const float extentX = centres[3] - centres[0];
    const float extentY = centres[4] - centres[1];
    const float extentZ = centres[5] - centres[2];
    const int axis = (extentX > extentY && extentX > extentZ) ? 0 : (extentY > extentZ ? 1 : 2);

    // Equal centres in index order: the tree shapes no set of overlapping pairs,
    // but its leaf order is what crowded clusters are paired along.
    const int32_t mid = (first + end) / 2;
    std::nth_element(list.begin() + first, list.begin() + mid, list.begin() + end, [&](uint32_t x, uint32_t y) {
        const float cx = BoxCentre(tree.boxes[x], axis);
        const float cy = BoxCentre(tree.boxes[y], axis);
        if (NumberBeforeNaNLess(cx, cy))
            return true;
        return !NumberBeforeNaNLess(cy, cx) && x < y;
    });
    const int32_t left = SplitByCentroid(tree, list, first, mid);
    const int32_t right = SplitByCentroid(tree, list, mid, end);

    ClusterBox both = UnboundedUnionStart();
    Include(both, tree.nodes[left].box);
    Include(both, tree.nodes[right].box);
    BoxTreeNode& node = tree.nodes[index];
    node.left = left;
    node.right = right;
    node.box = both;
    return index;
}

std::vector<std::vector<uint32_t>> MergeClusters(const std::vector<ClusterEdge>& edges,
    const std::vector<uint32_t>& triangleCounts, const std::vector<uint32_t>& vertexCounts, uint32_t triangleLimit,
    uint32_t vertexLimit)
{
    ClusterUnionFind sets(triangleCounts, vertexCounts);
    std::vector<ClusterEdge> sorted = edges;
    std::sort(sorted.begin(), sorted.end(), ClusterEdgeLess);
    for (const ClusterEdge& edge : sorted) {
        const int32_t ra = sets.Find(edge.a);
        const int32_t rb = sets.Find(edge.b);
        if (ra == rb)
            continue;
        if (uint64_t(sets.triangleCount[ra]) + sets.triangleCount[rb] > triangleLimit)
            continue;
        if (uint64_t(sets.vertexCount[ra]) + sets.vertexCount[rb] > vertexLimit)
            continue;
        sets.Unite(ra, rb);
    }

    std::vector<std::vector<uint32_t>> groups;
    std::vector<int32_t> groupOfRoot(triangleCounts.size(), -1);
    for (size_t i = 0; i < triangleCounts.size(); ++i) {
        int32_t& group = groupOfRoot[size_t(sets.Find(int32_t(i)))];
        if (group < 0) {
            group = int32_t(groups.size());
            groups.emplace_back();
        }
        groups[size_t(group)].push_back(uint32_t(i));
    }
    return groups;
}

namespace {

    // Clusters with at least `undersizeThreshold` triangles pass unchanged;
    // smaller ones merge with overlapping small neighbours. centroidOf(t)
    // gives a triangle's centroid point.
    //
    // Only undersized clusters have boxes: the others keep kEmptyClusterBox,
    // which overlaps no box but one spanning every float on all three axes
    // (an infinite partition factor makes such boxes). The box tree therefore
    // holds the undersized clusters, and a box that spans everything is paired
    // with every other cluster directly; that is the same set of pairs a tree
    // over all clusters finds.
    template <typename CentroidOf>
    std::vector<std::vector<uint32_t>> MergeUndersizedClusters(std::vector<std::vector<uint32_t>>&& clusters,
        std::span<const uint32_t> vertexCounts, uint32_t undersizeThreshold, uint32_t triangleLimit,
        float partitionFactor, CentroidOf centroidOf)
    {
        const size_t count = clusters.size();
        std::vector<uint32_t> undersized;
        for (size_t i = 0; i < count; ++i) {
            if (clusters[i].size() < undersizeThreshold)
                undersized.push_back(uint32_t(i));
        }
        if (undersized.empty())
            return std::move(clusters);

        std::vector<ClusterBox> boxes(count, kEmptyClusterBox);
        std::vector<ClusterBox> smallBoxes(undersized.size());
        for (size_t u = 0; u < undersized.size(); ++u) {
            ClusterBox box = UnboundedUnionStart();
            for (uint32_t t : clusters[undersized[u]]) {
                const CentroidPoint point = centroidOf(t);
                for (int axis = 0; axis < 3; ++axis) {
                    box[axis] = std::min(box[axis], point[axis]);
                    box[axis + 3] = std::max(box[axis + 3], point[axis]);
                }
            }
            GrowAboutCentre(box, partitionFactor);
            boxes[undersized[u]] = box;
            smallBoxes[u] = box;
        }

        ClusterBoxTree tree(smallBoxes);
        std::vector<uint32_t> order(undersized.size());
        for (size_t u = 0; u < undersized.size(); ++u)
            order[u] = uint32_t(u);
        const int32_t root = SplitByCentroid(tree, order, 0, int32_t(order.size()));
        // Clusters piled in one place would overlap pair by pair: past the
        // budget only those near each other in leaf order are weighed.
        size_t partTriangles = 0;
        for (const std::vector<uint32_t>& cluster : clusters)
            partTriangles += cluster.size();
        OverlapBudget budget = OverlapBudgetFor(partTriangles);
        std::vector<std::pair<int32_t, int32_t>> overlapping;
        bool crowded = !FindOverlappingPairsWithin(tree, root, root, overlapping, budget);
        if (!crowded && undersized.size() < count) {
            size_t spanning = 0;
            for (uint32_t u : undersized)
                spanning += BoxesOverlap(boxes[u], kEmptyClusterBox) ? 1 : 0;
            crowded = spanning > 0 && count - undersized.size() > budget.pairs / spanning;
        }
        if (crowded)
            overlapping = NearbyLeafPairs(tree, order);
        // Undersized indices ascend with the cluster indices, so pairs stay (smaller, larger).
        for (auto& [a, b] : overlapping) {
            a = int32_t(undersized[size_t(a)]);
            b = int32_t(undersized[size_t(b)]);
        }
        if (!crowded && undersized.size() < count) {
            for (uint32_t u : undersized) {
                if (!BoxesOverlap(boxes[u], kEmptyClusterBox))
                    continue;
                for (size_t i = 0; i < count; ++i) {
                    if (clusters[i].size() >= undersizeThreshold)
                        overlapping.emplace_back(std::min(int32_t(u), int32_t(i)), std::max(int32_t(u), int32_t(i)));
                }
            }
        }

        std::vector<ClusterEdge> edges;
        edges.reserve(overlapping.size());
        for (const auto& [a, b] : overlapping) {
            const float dx = BoxCentre(boxes[size_t(a)], 0) - BoxCentre(boxes[size_t(b)], 0);
            const float dy = BoxCentre(boxes[size_t(a)], 1) - BoxCentre(boxes[size_t(b)], 1);
            const float dz = BoxCentre(boxes[size_t(a)], 2) - BoxCentre(boxes[size_t(b)], 2);
            edges.push_back(ClusterEdge { a, b, std::sqrt((dx * dx + dy * dy) + dz * dz) });
        }

        std::vector<uint32_t> triangleCounts(count);
        for (size_t i = 0; i < count; ++i)
            triangleCounts[i] = uint32_t(clusters[i].size());
        const std::vector<uint32_t> vertexCountList(vertexCounts.begin(), vertexCounts.end());
        std::vector<std::vector<uint32_t>> groups
            = MergeClusters(edges, triangleCounts, vertexCountList, triangleLimit, kMergedVertexLimit);
        std::vector<std::vector<uint32_t>> meshlets(groups.size());
        for (size_t g = 0; g < groups.size(); ++g) {
            // A cluster that merged with none is taken over as it is.
            if (groups[g].size() == 1) {
                meshlets[g] = std::move(clusters[groups[g][0]]);
                continue;
            }
            for (uint32_t member : groups[g])
                meshlets[g].insert(meshlets[g].end(), clusters[member].begin(), clusters[member].end());
        }
        return meshlets;
    }

} // namespace

std::vector<std::vector<uint32_t>> RefinePartition(const AdjacencyMesh& mesh,
    const std::vector<CentroidPoint>& centroids, std::span<const TriangleCluster> pairs, uint32_t undersizeThreshold,
    uint32_t triangleLimit, float partitionFactor)
{
    std::vector<std::vector<uint32_t>> clusters = ClustersFromAssignment(pairs);
    if (clusters.empty())
        return {};
    const size_t count = clusters.size();
    std::vector<uint32_t> vertexCounts(count);
    Platform::ParallelFor((count + kClustersPerTask - 1) / kClustersPerTask, [&](size_t task) {
        VertexNumbering numbering;
        const size_t end = std::min(count, (task + 1) * kClustersPerTask);
        for (size_t i = task * kClustersPerTask; i < end; ++i)
            vertexCounts[i] = DistinctVertexCount(mesh, clusters[i], numbering);
    });
    return MergeUndersizedClusters(std::move(clusters), vertexCounts, undersizeThreshold, triangleLimit,
        partitionFactor, [&](uint32_t triangle) { return centroids[triangle]; });
}

std::vector<std::vector<uint32_t>> RefineClusters(const AdjacencyMesh& mesh,
    std::vector<std::vector<uint32_t>>&& clusters, std::span<const uint32_t> vertexCounts, uint32_t undersizeThreshold,
    uint32_t triangleLimit, float partitionFactor)
{
    return MergeUndersizedClusters(std::move(clusters), vertexCounts, undersizeThreshold, triangleLimit,
        partitionFactor, [&](uint32_t triangle) { return TriangleCentroidPoint(mesh, triangle); });
}

CentroidPoint TriangleCentroidPoint(const AdjacencyMesh& mesh, uint32_t triangle)
{
    CentroidPoint point { 0.0f, 0.0f, 0.0f };
    const size_t floatCount = mesh.floatComponents.size();
    for (uint32_t axis = 0; axis < 3 && axis < mesh.values.size(); ++axis) {
        if (axis > 0 && axis >= mesh.positionComponentCount)
            continue;
        // The stored centroid value where the position component is the
        // float component of the same index: the same value.
        const bool stored = axis < floatCount && mesh.floatComponents[axis] == axis;
        point[axis] = stored ? mesh.centroidValues[size_t(triangle) * floatCount + axis]
                             : TriangleCentroidValue(mesh.values[axis].data(), mesh.triangles[triangle]);
    }
    return point;
}

} // namespace Orvalo::QRV
