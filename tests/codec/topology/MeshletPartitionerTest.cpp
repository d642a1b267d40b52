// Meshlet partitioning: hand-made meshes for scoring, growth batches, passes
// and failures; random multi-part meshes for the partition's invariants.
#include "codec/topology/MeshletPartitioner.h"

#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>

using namespace Orvalo::QRV;

namespace {

using Meshlets = std::vector<std::vector<uint32_t>>;

// One float component per entry of `values` (all float), parts default to 0.
AdjacencyMesh BuildMesh(const std::vector<Triangle>& triangles, const std::vector<std::vector<uint32_t>>& values,
    std::vector<uint32_t> parts = {})
{
    if (parts.empty())
        parts.assign(triangles.size(), 0);
    std::vector<uint32_t> floats(values.size());
    std::iota(floats.begin(), floats.end(), 0u);
    AdjacencyMesh mesh(triangles, values, parts, std::move(floats));
    mesh.positionComponentCount = std::min<uint32_t>(3, uint32_t(values.size()));
    BuildEdgeAdjacency(mesh, false);
    return mesh;
}

// Triangle i over vertices i, i + 1, i + 2 with alternating winding, so that
// consecutive triangles share an edge in opposite directions.
std::vector<Triangle> Strip(uint32_t count)
{
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i < count; ++i)
        triangles.push_back(i % 2 == 0 ? Triangle { i, i + 1, i + 2 } : Triangle { i + 1, i, i + 2 });
    return triangles;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t end)
{
    std::vector<uint32_t> list(end - first);
    std::iota(list.begin(), list.end(), first);
    return list;
}

struct Settings {
    uint32_t minSize, targetSize, maxSize;
    float factor = 4.0f;
};

Meshlets Partition(const AdjacencyMesh& mesh, const Settings& s)
{
    return PartitionIntoMeshlets(mesh, s.targetSize - 1, s.minSize - 1, s.maxSize - 1, s.maxSize, s.factor);
}

// A grid of quads with holes, some flipped triangles, parts in patches and on
// random triangles, positions with noise, one more float and one int component.
AdjacencyMesh RandomMesh(uint32_t width, uint32_t height, uint32_t partCount, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    auto vertex = [&](uint32_t x, uint32_t y) { return y * (width + 1) + x; };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t part = rng() % 10 == 0 ? rng() % partCount : ((x / 9) + (y / 7)) % partCount;
            Triangle halves[2] = { { vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1) },
                { vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1) } };
            for (Triangle& t : halves) {
                if (rng() % 20 == 0)
                    continue;
                if (rng() % 25 == 0)
                    std::swap(t[1], t[2]);
                triangles.push_back(t);
                parts.push_back(part);
            }
        }
    }
    // Scatter the triangle order so that seeds and parts interleave.
    std::vector<uint32_t> order(triangles.size());
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Triangle> shuffledTriangles;
    std::vector<uint32_t> shuffledParts;
    for (uint32_t i : order) {
        shuffledTriangles.push_back(triangles[i]);
        shuffledParts.push_back(parts[i]);
    }
    const uint32_t vertices = (width + 1) * (height + 1);
    std::vector<std::vector<uint32_t>> values(5, std::vector<uint32_t>(vertices));
    for (uint32_t v = 0; v < vertices; ++v) {
        values[0][v] = (v % (width + 1)) * 100 + rng() % 30;
        values[1][v] = (v / (width + 1)) * 100 + rng() % 30;
        values[2][v] = uint32_t(-int32_t(rng() % 50));
        values[3][v] = rng() % 1000;
        values[4][v] = rng();
    }
    AdjacencyMesh mesh(shuffledTriangles, values, shuffledParts, { 0, 1, 2, 3 });
    BuildEdgeAdjacency(mesh, false);
    return mesh;
}

uint32_t DistinctVertices(const AdjacencyMesh& mesh, const std::vector<uint32_t>& meshlet)
{
    std::set<uint32_t> vertices;
    for (uint32_t t : meshlet)
        vertices.insert(mesh.triangles[t].begin(), mesh.triangles[t].end());
    return uint32_t(vertices.size());
}

// Every triangle once, one part per meshlet, parts ascending, size limits.
void ExpectValidPartition(
    const AdjacencyMesh& mesh, const Meshlets& meshlets, uint32_t triangleLimit, uint32_t vertexLimit)
{
    ASSERT_FALSE(meshlets.empty());
    std::vector<int> seen(mesh.triangles.size(), 0);
    uint32_t previousPart = 0;
    for (const std::vector<uint32_t>& meshlet : meshlets) {
        ASSERT_FALSE(meshlet.empty());
        const uint32_t part = mesh.triangleParts[meshlet[0]];
        EXPECT_GE(part, previousPart);
        previousPart = part;
        for (uint32_t t : meshlet) {
            ++seen[t];
            EXPECT_EQ(mesh.triangleParts[t], part);
        }
        EXPECT_LE(meshlet.size(), triangleLimit);
        EXPECT_LE(DistinctVertices(mesh, meshlet), vertexLimit);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(seen.size()));
}

} // namespace

TEST(MeshletPartitioner, SingleTriangleUnderEverySetting)
{
    const AdjacencyMesh mesh = BuildMesh({ { 0, 1, 2 } }, { { 1, 2, 3 } });
    const Settings valid[]
        = { { 32, 64, 64 }, { 1, 2, 3 }, { 2, 3, 3 }, { 3, 3, 3 }, { 256, 256, 256 }, { 1, 2, 256 } };
    for (const Settings& s : valid)
        EXPECT_EQ(Partition(mesh, s), (Meshlets { { 0 } })) << s.minSize << " " << s.targetSize << " " << s.maxSize;
    // Target size 1 leaves room for no triangle; max size 2 for no vertex triple.
    EXPECT_TRUE(Partition(mesh, { 1, 1, 1 }).empty());
    EXPECT_TRUE(Partition(mesh, { 1, 1, 64 }).empty());
    EXPECT_TRUE(Partition(mesh, { 1, 2, 2 }).empty());
    EXPECT_TRUE(PartitionIntoMeshlets(AdjacencyMesh(), 63, 31, 63, 64, 4.0f).empty());
}

// 62 triangles use 64 vertices; the 63rd would need a 65th, so the strip
// splits although 63 triangles are allowed. The 8 left over are discarded in
// pass 1 and come back as a cluster of their own in pass 3.
TEST(MeshletPartitioner, StripOfSeventyTriangles)
{
    std::vector<std::vector<uint32_t>> values(3, std::vector<uint32_t>(72));
    for (uint32_t v = 0; v < 72; ++v) {
        values[0][v] = v * 10;
        values[1][v] = (v % 2) * 10;
    }
    const AdjacencyMesh mesh = BuildMesh(Strip(70), values);
    EXPECT_EQ(Partition(mesh, { 32, 64, 64 }), (Meshlets { Range(0, 62), Range(62, 70) }));
}

TEST(MeshletPartitioner, GrowthOrderFollowsScore)
{
    // Seed 0 = (0, 1, 2) with two neighbours over edges 1-2 and 2-0.
    const std::vector<Triangle> triangles = { { 0, 1, 2 }, { 2, 1, 3 }, { 0, 2, 4 } };
    struct Case {
        const char* name;
        uint32_t value3, value4;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        { "closer centroid first", 60, 30, { 0, 2, 1 } },
        { "closer centroid first, negative values", 30, uint32_t(-60), { 0, 1, 2 } },
        { "equal score, smaller index first", 30, 30, { 0, 1, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdjacencyMesh mesh = BuildMesh(triangles, { { 0, 0, 0, c.value3, c.value4 } });
        std::vector<uint32_t> triangleStamps(3, 0), vertexStamps(5, 0);
        std::vector<int32_t> assignment(3, -1);
        MeshletCluster cluster(0, 0, 0, 1, triangleStamps, vertexStamps, 1);
        EXPECT_TRUE(GrowCluster(cluster, 10, 10, assignment, mesh));
        EXPECT_EQ(cluster.triangles, c.expected);
        EXPECT_EQ(cluster.vertexCount, 5u);
        EXPECT_EQ(triangleStamps, (std::vector<uint32_t> { 1, 1, 1 }));
    }
}

// Eight triangles hang off the seed's edge 0-1. Scores are frozen within an
// iteration, so the batch limit of 6 shows: after triangles 1 to 6 join, the
// means move towards triangle 8, which the rescored next iteration prefers
// to triangle 7.
TEST(MeshletPartitioner, AtMostSixAdditionsPerIteration)
{
    std::vector<Triangle> triangles = { { 0, 1, 2 } };
    for (uint32_t k = 1; k <= 8; ++k)
        triangles.push_back({ 1, 0, 3 + k });
    // Centroids: seed 0, triangles 1-6 at 30, triangle 7 at -40, triangle 8 at 50.
    std::vector<uint32_t> values = { 0, 0, 0, 0, 90, 90, 90, 90, 90, 90, uint32_t(-120), 150 };
    const AdjacencyMesh mesh = BuildMesh(triangles, { values });
    std::vector<uint32_t> triangleStamps(9, 0), vertexStamps(12, 0);
    std::vector<int32_t> assignment(9, -1);
    MeshletCluster cluster(0, 0, 0, 1, triangleStamps, vertexStamps, 1);
    EXPECT_TRUE(GrowCluster(cluster, 20, 20, assignment, mesh));
    EXPECT_EQ(cluster.triangles, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 6, 8, 7 }));
    ASSERT_EQ(cluster.means.size(), 1u);
    EXPECT_FLOAT_EQ(cluster.means[0], (6 * 30.0f - 40.0f + 50.0f) / 9.0f);

    // The triangle limit ends growth mid-iteration and reports false, also on entry.
    MeshletCluster limited(0, 0, 0, 1, triangleStamps, vertexStamps, 2);
    EXPECT_FALSE(GrowCluster(limited, 4, 20, assignment, mesh));
    EXPECT_EQ(limited.triangles, (std::vector<uint32_t> { 0, 1, 2, 3 }));
    EXPECT_FALSE(GrowCluster(limited, 4, 20, assignment, mesh));
    EXPECT_EQ(limited.triangles.size(), 4u);
}

TEST(MeshletPartitioner, VertexLimitSkipsButKeepsCandidate)
{
    const AdjacencyMesh mesh = BuildMesh(Strip(3), { { 0, 0, 0, 0, 0 } });
    std::vector<uint32_t> triangleStamps(3, 0), vertexStamps(5, 0);
    std::vector<int32_t> assignment(3, -1);
    MeshletCluster cluster(0, 0, 0, 1, triangleStamps, vertexStamps, 1);
    EXPECT_TRUE(GrowCluster(cluster, 10, 4, assignment, mesh));
    EXPECT_EQ(cluster.triangles, (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(cluster.vertexCount, 4u);
    EXPECT_EQ(cluster.candidates, (std::vector<uint32_t> { 2 }));
    // Assigned triangles are no candidates for anyone.
    MeshletCluster other(2, 1, 0, 1, triangleStamps, vertexStamps, 2);
    assignment = { 0, 0, -1 };
    EXPECT_TRUE(GrowCluster(other, 10, 10, assignment, mesh));
    EXPECT_EQ(other.triangles, (std::vector<uint32_t> { 2 }));
}

// Pass 1 (growth target 2) grows A = [0, 1] and B = [2, 3]; triangle 4 borders
// both, scores worst everywhere, and its own cluster is too small. In pass 2
// A, accepted first, takes it.
TEST(MeshletPartitioner, RegrowthTakesDiscardedTrianglesFirstAcceptedFirst)
{
    const std::vector<Triangle> triangles = { { 0, 1, 2 }, { 2, 1, 3 }, { 4, 2, 5 }, { 5, 2, 6 }, { 0, 2, 4 } };
    const AdjacencyMesh mesh = BuildMesh(triangles, { { 0, 0, 0, 3, 300, 300, 300 } });
    const std::span<const uint32_t> neighbours = NeighboursOf(mesh, 4);
    ASSERT_EQ(std::vector<uint32_t>(neighbours.begin(), neighbours.end()), (std::vector<uint32_t> { 0, 2 }));
    EXPECT_EQ(PartitionIntoMeshlets(mesh, 2, 2, 3, 256, 4.0f), (Meshlets { { 0, 1, 4 }, { 2, 3 } }));
    // Without room to regrow, triangle 4 stays on its own.
    EXPECT_EQ(PartitionIntoMeshlets(mesh, 2, 2, 2, 256, 4.0f), (Meshlets { { 0, 1 }, { 2, 3 }, { 4 } }));
}

TEST(MeshletPartitioner, PartsAndUnconnectedTriangles)
{
    const std::vector<Triangle> pair = { { 0, 1, 2 }, { 2, 1, 3 } };
    const std::vector<std::vector<uint32_t>> values = { { 0, 0, 0, 0 } };
    EXPECT_EQ(Partition(BuildMesh(pair, values, { 0, 0 }), { 32, 64, 64 }), (Meshlets { { 0, 1 } }));
    EXPECT_EQ(Partition(BuildMesh(pair, values, { 0, 1 }), { 32, 64, 64 }), (Meshlets { { 0 }, { 1 } }));
    EXPECT_EQ(Partition(BuildMesh(pair, values, { 7, 2 }), { 32, 64, 64 }), (Meshlets { { 1 }, { 0 } }));

    // No neighbours: one cluster per triangle; only coinciding centroids merge.
    const std::vector<Triangle> apart = { { 0, 1, 2 }, { 3, 4, 5 }, { 6, 7, 8 } };
    const std::vector<std::vector<uint32_t>> positions
        = { { 0, 3, 6, 9, 9, 9, 6, 0, 3 }, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, { 5, 5, 5, 5, 5, 5, 5, 5, 5 } };
    const AdjacencyMesh mesh = BuildMesh(apart, positions);
    EXPECT_EQ(Partition(mesh, { 32, 64, 64 }), (Meshlets { { 0, 2 }, { 1 } }));
}

TEST(MeshletPartitioner, RandomMeshesGiveValidPartitions)
{
    const Settings settings[] = { { 32, 64, 64 }, { 1, 2, 3 }, { 4, 16, 20 }, { 16, 128, 256 }, { 1, 256, 256 },
        { 200, 256, 256 }, { 8, 9, 10 } };
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const AdjacencyMesh mesh = RandomMesh(30 + seed * 7, 25, 1 + seed, seed);
        for (const Settings& s : settings) {
            SCOPED_TRACE(testing::Message()
                << "seed " << seed << " sizes " << s.minSize << "/" << s.targetSize << "/" << s.maxSize);
            // A NaN factor merges nothing: these are the grown meshlets.
            const Meshlets grown = Partition(mesh, { s.minSize, s.targetSize, s.maxSize, std::nanf("") });
            ExpectValidPartition(mesh, grown, s.maxSize - 1, s.maxSize);
            const Meshlets merged = Partition(mesh, s);
            ExpectValidPartition(mesh, merged, s.maxSize - 1, 256);
            // Merging joins whole grown meshlets, never splits one.
            std::vector<size_t> home(mesh.triangles.size());
            for (size_t m = 0; m < merged.size(); ++m)
                for (uint32_t t : merged[m])
                    home[t] = m;
            for (const std::vector<uint32_t>& meshlet : grown)
                for (uint32_t t : meshlet)
                    EXPECT_EQ(home[t], home[meshlet[0]]);
            EXPECT_LE(merged.size(), grown.size());
        }
    }
}

// Factors that turn boxes and distances into NaN or infinity, or overflow
// them, still give valid partitions.
TEST(MeshletPartitioner, UnusualFactorsGiveValidPartitions)
{
    const AdjacencyMesh mesh = RandomMesh(40, 30, 3, 9);
    const float inf = std::numeric_limits<float>::infinity();
    for (float factor : { std::nanf(""), inf, -inf, 1e38f, -1e38f, 0.0f, std::numeric_limits<float>::denorm_min() }) {
        SCOPED_TRACE(factor);
        for (const Settings& s : { Settings { 32, 64, 64, factor }, Settings { 16, 128, 256, factor } }) {
            ExpectValidPartition(mesh, Partition(mesh, s), s.maxSize - 1, 256);
        }
    }
}

// The edge pairing of a mesh this size runs on the thread pool; the neighbour
// order it yields, and with it the partition, must not depend on threads.
TEST(MeshletPartitionerThreads, SamePartitionOnOneAndAllThreads)
{
    auto run = [] {
        const AdjacencyMesh mesh = RandomMesh(140, 120, 4, 77);
        EXPECT_GT(mesh.vertexCount, kEdgeBlockVertices);
        return Partition(mesh, { 32, 64, 64 });
    };
    Meshlets one;
    {
        Orvalo::Platform::ScopedParallelismLimit limit(1);
        one = run();
    }
    EXPECT_EQ(run(), one);
}
