// Partition refinement: cluster numbering, box overlap and tree search against
// brute force, Kruskal merge order and limits, and unusual partition factors.
#include "codec/topology/PartitionRefinement.h"

#include "codec/topology/CrowdedClusterPairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace Orvalo::QRV;

namespace {

using Groups = std::vector<std::vector<uint32_t>>;
using PairList = std::vector<std::pair<int32_t, int32_t>>;

// Unconnected triangles t = (3t, 3t + 1, 3t + 2) at the given centroids, with
// the cluster id of each triangle.
struct Fixture {
    AdjacencyMesh mesh;
    std::vector<CentroidPoint> centroids;
    std::vector<TriangleCluster> pairs;

    Fixture(const std::vector<CentroidPoint>& points, const std::vector<int32_t>& clusterOfTriangle)
        : centroids(points)
    {
        for (uint32_t t = 0; t < points.size(); ++t) {
            mesh.triangles.push_back({ 3 * t, 3 * t + 1, 3 * t + 2 });
            pairs.emplace_back(t, clusterOfTriangle[t]);
        }
        mesh.triangleCount = points.size();
        mesh.vertexCount = 3 * points.size();
    }

    Groups Refine(uint32_t undersize, uint32_t limit, float factor) const
    {
        return RefinePartition(mesh, centroids, pairs, undersize, limit, factor);
    }
};

PairList BruteForcePairs(const std::vector<ClusterBox>& boxes)
{
    PairList pairs;
    for (int32_t a = 0; a < int32_t(boxes.size()); ++a)
        for (int32_t b = a + 1; b < int32_t(boxes.size()); ++b)
            if (BoxesOverlap(boxes[a], boxes[b]))
                pairs.emplace_back(a, b);
    return pairs;
}

PairList TreePairs(const std::vector<ClusterBox>& boxes, std::vector<uint32_t> order)
{
    ClusterBoxTree tree(boxes);
    const int32_t root = SplitByCentroid(tree, order, 0, int32_t(order.size()));
    EXPECT_EQ(root, 0);
    EXPECT_EQ(tree.nodes.size(), 2 * boxes.size() - 1);
    PairList pairs;
    OverlapBudget ample { SIZE_MAX, SIZE_MAX };
    EXPECT_TRUE(FindOverlappingPairsWithin(tree, root, root, pairs, ample));
    return pairs;
}

} // namespace

TEST(PartitionRefinement, ClustersFromAssignment)
{
    const std::vector<TriangleCluster> pairs = { { 0, 5 }, { 1, 2 }, { 2, 5 }, { 3, 7 }, { 4, 2 } };
    EXPECT_EQ(ClustersFromAssignment(pairs), (Groups { { 0, 2 }, { 1, 4 }, { 3 } }));
    // Ids far beyond the pair count, as in one part of a mesh of many parts.
    const std::vector<TriangleCluster> sparse = { { 0, 2000000 }, { 1, 7 }, { 2, 2000000 }, { 3, 1999999 } };
    EXPECT_EQ(ClustersFromAssignment(sparse), (Groups { { 0, 2 }, { 1 }, { 3 } }));
    const std::vector<TriangleCluster> unassigned = { { 0, 5 }, { 1, -1 }, { 2, 5 } };
    EXPECT_TRUE(ClustersFromAssignment(unassigned).empty());
    Fixture fixture({ { 0, 0, 0 }, { 0, 0, 0 } }, { 0, -1 });
    EXPECT_TRUE(fixture.Refine(31, 63, 4.0f).empty());
}

TEST(PartitionRefinement, BoxOverlapIsClosedAndNaNOverlapsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ClusterBox unit = { 0, 0, 0, 1, 1, 1 };
    EXPECT_TRUE(BoxesOverlap(unit, { 1, 1, 1, 2, 2, 2 }));
    EXPECT_FALSE(BoxesOverlap(unit, { 1.0000001f, 0, 0, 2, 1, 1 }));
    EXPECT_FALSE(BoxesOverlap(unit, kEmptyClusterBox));
    EXPECT_FALSE(BoxesOverlap(kEmptyClusterBox, kEmptyClusterBox));
    EXPECT_FALSE(BoxesOverlap(unit, { 0, nan, 0, 1, 1, 1 }));
}

TEST(PartitionRefinement, TreeFindsEveryOverlappingPairOnce)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(0.0f, 20.0f);
    std::uniform_real_distribution<float> size(0.0f, 3.0f);
    for (size_t count : { 1u, 2u, 3u, 17u, 200u }) {
        std::vector<ClusterBox> boxes(count);
        for (ClusterBox& box : boxes) {
            for (int axis = 0; axis < 3; ++axis) {
                box[axis] = coordinate(rng);
                box[axis + 3] = box[axis] + size(rng);
            }
        }
        if (count > 3)
            boxes[2] = kEmptyClusterBox;
        std::vector<uint32_t> order(count);
        for (uint32_t i = 0; i < count; ++i)
            order[i] = i;
        PairList pairs = TreePairs(boxes, order);
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(pairs, BruteForcePairs(boxes)) << count;
    }
}

// Many boxes share a centre, so nth_element's order among equals decides the
// tree; neither the pairs nor the merge result may depend on it.
TEST(PartitionRefinement, EqualCentresInAnyOrderGiveTheSameMerge)
{
    std::mt19937 rng(5);
    std::vector<ClusterBox> boxes;
    std::vector<uint32_t> triangleCounts, vertexCounts;
    for (uint32_t i = 0; i < 48; ++i) {
        const float centre = float(i % 3) * 2.0f;
        const float half = 0.5f + float(i % 5) * 0.25f;
        boxes.push_back({ centre - half, -half, 0, centre + half, half, 0 });
        triangleCounts.push_back(1 + i % 4);
        vertexCounts.push_back(3 * (1 + i % 4));
    }
    std::vector<uint32_t> order(boxes.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;

    auto merge = [&](const PairList& pairs) {
        std::vector<ClusterEdge> edges;
        for (const auto& [a, b] : pairs) {
            const float dx = (boxes[a][0] + boxes[a][3]) * 0.5f - (boxes[b][0] + boxes[b][3]) * 0.5f;
            edges.push_back({ a, b, std::fabs(dx) });
        }
        return MergeClusters(edges, triangleCounts, vertexCounts, 9, 256);
    };
    const PairList reference = BruteForcePairs(boxes);
    const Groups expected = merge(reference);
    EXPECT_LT(expected.size(), boxes.size());
    for (int round = 0; round < 8; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        PairList pairs = TreePairs(boxes, order);
        EXPECT_EQ(merge(pairs), expected);
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(pairs, reference);
    }
}

TEST(PartitionRefinement, MergeOrderLimitsAndGroupNumbering)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<ClusterEdge> edges;
        std::vector<uint32_t> triangles;
        std::vector<uint32_t> vertices;
        Groups expected;
    };
    const Case cases[] = {
        // d(0,1) = d(1,2) = 5, d(0,2) = 9: (0, 1) first, then 2 joins.
        { "equal distances by a", { { 1, 2, 5 }, { 0, 2, 9 }, { 0, 1, 5 } }, { 10, 10, 10 }, { 30, 30, 30 },
            { { 0, 1, 2 } } },
        // 20 + 20 merged first, then + 23 = 63 fits the limit 63 ...
        { "triangle limit reached", { { 0, 1, 1 }, { 1, 2, 2 } }, { 20, 20, 23 }, { 60, 60, 69 }, { { 0, 1, 2 } } },
        // ... and + 24 = 64 does not.
        { "triangle limit exceeded", { { 0, 1, 1 }, { 1, 2, 2 } }, { 20, 20, 24 }, { 60, 60, 72 },
            { { 0, 1 }, { 2 } } },
        { "vertex sum 256", { { 0, 1, 1 } }, { 1, 1 }, { 128, 128 }, { { 0, 1 } } },
        { "vertex sum 257", { { 0, 1, 1 } }, { 1, 1 }, { 128, 129 }, { { 0 }, { 1 } } },
        // Only one merge fits: the shorter edge wins, the group sits at its
        // smallest member and the untouched clusters keep their order.
        { "nearest first", { { 0, 2, 4 }, { 2, 3, 1 } }, { 30, 1, 30, 30 }, { 3, 3, 3, 3 },
            { { 0 }, { 1 }, { 2, 3 } } },
        { "NaN distance last", { { 0, 1, nan }, { 1, 2, 3 } }, { 30, 30, 30 }, { 3, 3, 3 }, { { 0 }, { 1, 2 } } },
        { "NaN ties by a, b", { { 1, 2, nan }, { 0, 2, nan } }, { 30, 10, 30 }, { 3, 3, 3 }, { { 0, 2 }, { 1 } } },
        { "groups by smallest member", { { 1, 3, 1 }, { 0, 2, 2 }, { 2, 4, 3 } }, { 1, 1, 1, 1, 1 }, { 3, 3, 3, 3, 3 },
            { { 0, 2, 4 }, { 1, 3 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MergeClusters(c.edges, c.triangles, c.vertices, 63, 256), c.expected);
    }
}

TEST(PartitionRefinement, UnionFindByLevelWithPathCompression)
{
    ClusterUnionFind sets({ 1, 2, 3, 4 }, { 3, 4, 5, 6 });
    sets.Unite(0, 1); // equal levels: 0 stays root, level 1
    EXPECT_EQ(sets.level[0], 1);
    sets.Unite(sets.Find(3), 0); // 3 has the lower level: it joins 0
    EXPECT_EQ(sets.parent[3], 0);
    EXPECT_EQ(sets.triangleCount[0], 7u);
    EXPECT_EQ(sets.vertexCount[0], 13u);
    sets.parent = { 0, 0, 1, 2 };
    EXPECT_EQ(sets.Find(3), 0);
    EXPECT_EQ(sets.parent, (std::vector<int32_t> { 0, 0, 0, 0 }));
}

TEST(PartitionRefinement, MergesOnlyNearbyUndersizedClusters)
{
    // Undersize threshold 3: clusters of 1 or 2 triangles get grown boxes.
    struct Case {
        const char* name;
        std::vector<CentroidPoint> points;
        std::vector<int32_t> clusters;
        Groups expected;
    };
    const Case cases[] = {
        { "all full size", { { 0, 0, 0 }, { 9, 9, 9 }, { 0, 0, 0 }, { 0, 0, 0 }, { 9, 9, 9 }, { 9, 9, 9 } },
            { 4, 1, 4, 4, 1, 1 }, { { 0, 2, 3 }, { 1, 4, 5 } } },
        // x ranges [0, 2] and [8, 10], grown by 4 about 1 and 9: [-3, 5] and [5, 13] touch.
        { "grown boxes touch", { { 0, 0, 0 }, { 2, 0, 0 }, { 8, 0, 0 }, { 10, 0, 0 } }, { 0, 0, 1, 1 },
            { { 0, 1, 2, 3 } } },
        { "grown boxes apart", { { 0, 0, 0 }, { 2, 0, 0 }, { 8.5f, 0, 0 }, { 10.5f, 0, 0 } }, { 0, 0, 1, 1 },
            { { 0, 1 }, { 2, 3 } } },
        // A one-triangle cluster keeps a point box: it merges only into a
        // grown box that contains it.
        { "point inside grown box", { { 0, 0, 0 }, { 2, 0, 0 }, { 4.5f, 0, 0 } }, { 0, 0, 1 }, { { 0, 1, 2 } } },
        { "point outside grown box", { { 0, 0, 0 }, { 2, 0, 0 }, { 5.5f, 0, 0 } }, { 0, 0, 1 }, { { 0, 1 }, { 2 } } },
        { "two points", { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1.5f } }, { 0, 1, 2 }, { { 0, 1 }, { 2 } } },
        // The full cluster (triangles 1, 2, 3) stays where its smallest
        // triangle puts it; the merged meshlet sits at cluster 0's place.
        { "meshlet order", { { 0, 0, 0 }, { 50, 50, 50 }, { 50, 50, 50 }, { 50, 50, 50 }, { 1, 0, 0 }, { 2, 0, 0 } },
            { 7, 3, 3, 3, 9, 7 }, { { 0, 5, 4 }, { 1, 2, 3 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(c.points, c.clusters);
        EXPECT_EQ(fixture.Refine(3, 63, 4.0f), c.expected);
    }
}

// Factors that make boxes, centres and distances NaN or infinite (or boxes
// inverted) still give a partition: every triangle once, clusters never split,
// merged meshlets within both limits.
TEST(PartitionRefinement, AnyFactorGivesAValidPartition)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(23);
    std::vector<CentroidPoint> points;
    std::vector<int32_t> clusters;
    int32_t cluster = 0;
    while (points.size() < 800) {
        const uint32_t size = 1 + rng() % 40;
        const float x = float(rng() % 8), y = float(rng() % 8);
        for (uint32_t i = 0; i < size; ++i) {
            // Extents up to 7 make 1e38-grown boxes overflow to infinity.
            points.push_back({ x + float(rng() % 8), y + float(rng() % 2), float(i % 2) });
            clusters.push_back(cluster);
        }
        ++cluster;
    }
    std::shuffle(clusters.begin(), clusters.end(), rng); // clusters interleave
    Fixture fixture(points, clusters);
    const size_t clusterCount = ClustersFromAssignment(fixture.pairs).size();
    // Limit 120 triangles: the summed vertex limit (256) binds first.
    for (float factor : { 4.0f, 0.0f, -2.0f, 1e38f, -1e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN() }) {
        SCOPED_TRACE(factor);
        const Groups meshlets = fixture.Refine(31, 120, factor);
        ASSERT_FALSE(meshlets.empty());
        ASSERT_LE(meshlets.size(), clusterCount);
        std::vector<int> seen(points.size(), 0);
        std::vector<int> meshletOfCluster(clusterCount + 1, -1);
        for (size_t m = 0; m < meshlets.size(); ++m) {
            std::vector<int32_t> ids;
            for (uint32_t t : meshlets[m]) {
                ++seen[t];
                ids.push_back(clusters[t]);
                int& home = meshletOfCluster[size_t(clusters[t])];
                EXPECT_TRUE(home == -1 || home == int(m)) << "cluster split";
                home = int(m);
            }
            std::sort(ids.begin(), ids.end());
            if (ids.front() != ids.back()) {
                EXPECT_LE(meshlets[m].size(), 120u);
                EXPECT_LE(3 * meshlets[m].size(), 256u);
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(points.size()));
    }
}

// The search on a budget: every overlapping pair with an ample budget, the same pairs in
// the same order within a budget of exactly the pairs it finds and the node pairs it
// visits, and a refusal with one less of either; random boxes and boxes all in one place.
TEST(PartitionRefinement, BudgetedSearchFindsWhatTheTreeSearchFinds)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> coordinate(0.0f, 20.0f);
    for (const bool piled : { false, true }) {
        std::vector<ClusterBox> boxes(300);
        for (ClusterBox& box : boxes) {
            for (int axis = 0; axis < 3; ++axis) {
                box[axis] = piled ? 1.0f : coordinate(rng);
                box[axis + 3] = box[axis] + (piled ? 0.0f : 2.0f);
            }
        }
        std::vector<uint32_t> order(boxes.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        ClusterBoxTree tree(boxes);
        const int32_t root = SplitByCentroid(tree, order, 0, int32_t(order.size()));
        OverlapBudget ample { SIZE_MAX, SIZE_MAX };
        PairList pairs;
        ASSERT_TRUE(FindOverlappingPairsWithin(tree, root, root, pairs, ample));
        ASSERT_FALSE(pairs.empty());
        PairList sorted = pairs;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, BruteForcePairs(boxes));
        EXPECT_EQ(SIZE_MAX - ample.pairs, pairs.size());
        const size_t visits = SIZE_MAX - ample.visits;
        OverlapBudget exact { visits, pairs.size() };
        PairList within;
        EXPECT_TRUE(FindOverlappingPairsWithin(tree, root, root, within, exact));
        EXPECT_EQ(within, pairs);
        EXPECT_EQ(exact.visits, 0u);
        EXPECT_EQ(exact.pairs, 0u);
        for (OverlapBudget less :
            { OverlapBudget { visits, pairs.size() - 1 }, OverlapBudget { visits - 1, pairs.size() } }) {
            within.clear();
            EXPECT_FALSE(FindOverlappingPairsWithin(tree, root, root, within, less));
            // What it found before giving up: the first of the pairs.
            ASSERT_LE(within.size(), pairs.size());
            EXPECT_TRUE(std::equal(within.begin(), within.end(), pairs.begin()));
        }
    }
}

// Crowded clusters are weighed in pairs of overlapping boxes near each other in
// leaf order, each pair once and (smaller, larger).
TEST(PartitionRefinement, NearbyLeafPairsAreOverlappingNeighboursInLeafOrder)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> coordinate(0.0f, 6.0f);
    std::vector<ClusterBox> boxes(500);
    for (ClusterBox& box : boxes) {
        for (int axis = 0; axis < 3; ++axis) {
            box[axis] = coordinate(rng);
            box[axis + 3] = box[axis] + 1.0f;
        }
    }
    std::vector<uint32_t> order(boxes.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    ClusterBoxTree tree(boxes);
    SplitByCentroid(tree, order, 0, int32_t(order.size()));
    PairList expected;
    for (size_t i = 0; i < order.size(); ++i) {
        for (size_t j = i + 1; j < order.size() && j <= i + kCrowdedPairWindow; ++j) {
            const int32_t a = int32_t(std::min(order[i], order[j]));
            const int32_t b = int32_t(std::max(order[i], order[j]));
            if (BoxesOverlap(boxes[size_t(a)], boxes[size_t(b)]))
                expected.emplace_back(a, b);
        }
    }
    PairList pairs = NearbyLeafPairs(tree, order);
    std::sort(pairs.begin(), pairs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
    EXPECT_GT(pairs.size(), order.size());
}

// 30,000 one-triangle clusters in one place (triangles on top of each other that
// share no edge) overlap pair by pair, 450 million pairs; past the search budget
// they merge along the leaf order instead: every triangle once, full meshlets of
// 63 but for a few.
TEST(PartitionRefinement, PiledClustersMergeIntoFullMeshlets)
{
    const size_t count = 30000;
    std::vector<CentroidPoint> points(count, CentroidPoint { 1.0f, 2.0f, 3.0f });
    std::vector<int32_t> clusters(count);
    for (size_t t = 0; t < count; ++t)
        clusters[t] = int32_t(t);
    Fixture fixture(points, clusters);
    const Groups meshlets = fixture.Refine(31, 63, 4.0f);
    std::vector<int> seen(count, 0);
    size_t full = 0;
    for (const std::vector<uint32_t>& meshlet : meshlets) {
        EXPECT_LE(meshlet.size(), 63u);
        full += meshlet.size() == 63 ? 1 : 0;
        for (uint32_t t : meshlet)
            ++seen[t];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(count));
    EXPECT_GE(full, count / 63 - 8);
}
