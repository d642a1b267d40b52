// Adjacency mesh: pairing and direction rules, compaction, meshlet copies, and
// the flat builder against the sorted-list reference, giving one neighbour
// order on any thread count.
#include "ReferenceAdjacency.h"

#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/EdgeLinkReach.h"
#include "codec/topology/TriangleNeighbours.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <tuple>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Testing;

namespace {

// One position-like component holding each vertex's own index.
AdjacencyMesh MakeMesh(const std::vector<Triangle>& triangles)
{
    uint32_t vertices = 0;
    for (const Triangle& t : triangles)
        vertices = std::max({ vertices, t[0] + 1, t[1] + 1, t[2] + 1 });
    std::vector<std::vector<uint32_t>> values(1);
    for (uint32_t v = 0; v < vertices; ++v)
        values[0].push_back(v);
    std::vector<uint32_t> parts(triangles.size(), 0);
    return AdjacencyMesh(triangles, values, parts, { 0 });
}

Neighbours Adjacency(const std::vector<Triangle>& triangles, bool recordLinks)
{
    AdjacencyMesh mesh = MakeMesh(triangles);
    BuildEdgeAdjacency(mesh, recordLinks);
    return NeighbourLists(mesh);
}

// Reference pairing that needs no sort: a map keyed by edge, triangles
// appended in ascending order.
Neighbours SortFreeAdjacency(const std::vector<Triangle>& triangles)
{
    auto runs = [](const Triangle& t, uint32_t lo, uint32_t hi) {
        return t[0] == lo ? t[1] == hi : (t[1] == lo ? t[2] == hi : t[0] == hi);
    };
    std::map<uint64_t, std::vector<uint32_t>> edges;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        for (int c = 0; c < 3; ++c) {
            uint32_t a = triangles[t][c], b = triangles[t][(c + 1) % 3];
            edges[(uint64_t(std::min(a, b)) << 32) | std::max(a, b)].push_back(t);
        }
    }
    Neighbours result(triangles.size());
    for (const auto& [key, list] : edges) {
        uint32_t lo = uint32_t(key >> 32), hi = uint32_t(key);
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = i + 1; j < list.size(); ++j) {
                const Triangle &l = triangles[list[i]], &m = triangles[list[j]];
                int shared = 0;
                for (uint32_t v : l)
                    shared += std::count(m.begin(), m.end(), v) > 0;
                if (runs(l, lo, hi) == runs(m, lo, hi) || shared == 3)
                    continue;
                std::vector<uint32_t>& nl = result[list[i]];
                if (std::find(nl.begin(), nl.end(), list[j]) != nl.end())
                    continue;
                nl.push_back(list[j]);
                result[list[j]].push_back(list[i]);
            }
        }
    }
    return result;
}

// Random triangles over few vertices: many non-manifold edges, so the
// neighbour order depends on the exact edge order.
std::vector<Triangle> RandomTriangles(size_t count, uint32_t vertices, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> pick(0, vertices - 1);
    std::vector<Triangle> triangles(count);
    for (Triangle& t : triangles)
        t = { pick(rng), pick(rng), pick(rng) };
    return triangles;
}

} // namespace

TEST(AdjacencyMesh, PairingRules)
{
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        Neighbours expected;
    };
    const Case cases[] = {
        { "opposite directions", { { 0, 1, 2 }, { 2, 1, 3 } }, { { 1 }, { 0 } } },
        { "same direction", { { 0, 1, 2 }, { 1, 2, 3 } }, { {}, {} } },
        { "same vertices, opposite winding", { { 0, 1, 2 }, { 0, 2, 1 } }, { {}, {} } },
        { "same triangle twice", { { 0, 1, 2 }, { 0, 1, 2 } }, { {}, {} } },
        { "non-manifold edge", { { 0, 1, 2 }, { 1, 0, 3 }, { 1, 0, 4 } }, { { 1, 2 }, { 0 }, { 0 } } },
        // Triangle 1 lists edge 0-1 twice: the pair is found twice, linked once.
        { "degenerate triangle", { { 0, 1, 2 }, { 1, 0, 0 } }, { { 1 }, { 0 } } },
        { "fan in found order", { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 3, 1 } }, { { 2, 1 }, { 0, 2 }, { 0, 1 } } },
    };
    for (const Case& c : cases) {
        for (bool links : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (links ? " (links)" : ""));
            EXPECT_EQ(Adjacency(c.triangles, links), c.expected);
        }
        EXPECT_EQ(BuildReferenceAdjacency(c.triangles, true).neighbours, c.expected) << c.name;
    }
}

TEST(AdjacencyMesh, DualEdgeRecords)
{
    AdjacencyMesh mesh = MakeMesh({ { 0, 1, 2 }, { 2, 1, 3 }, { 9, 4, 5 }, { 3, 1, 6 } });
    BuildEdgeAdjacency(mesh, true);
    ASSERT_EQ(mesh.links.size(), 2u);
    // Compact ids: 0 1 2 3 | 9→4 4→5 5→6 | 6→7.
    const DualEdge* first = FindDualEdge(mesh, 0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, FindDualEdge(mesh, 1, 0));
    EXPECT_EQ(first->lowTriangle, 0u);
    EXPECT_EQ(first->highTriangle, 1u);
    EXPECT_EQ(first->lowVertex, 1u);
    EXPECT_EQ(first->highVertex, 2u);
    EXPECT_EQ(first->flag, 0u);
    const DualEdge* second = FindDualEdge(mesh, 3, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->lowTriangle, 1u);
    EXPECT_EQ(second->highTriangle, 3u);
    EXPECT_EQ(second->lowVertex, 1u);
    EXPECT_EQ(second->highVertex, 3u);
    EXPECT_EQ(FindDualEdge(mesh, 0, 3), nullptr);
    EXPECT_EQ(NeighbourLists(mesh), (Neighbours { { 1 }, { 0, 3 }, {}, { 1 } }));

    // Without records the lists are the same and no link is kept.
    BuildEdgeAdjacency(mesh, false);
    EXPECT_TRUE(mesh.links.empty());
    EXPECT_TRUE(mesh.neighbourLinks.empty());
    EXPECT_EQ(NeighbourLists(mesh), (Neighbours { { 1 }, { 0, 3 }, {}, { 1 } }));
}

TEST(AdjacencyMesh, EdgeKeyHashIsSplitMix64Finaliser)
{
    // The reference's dual-edge map hashes triangle pairs with it.
    EXPECT_EQ(EdgeKeyHash(0, 0), 0u);
    // splitmix64 finaliser of 1 and of (1 << 32) | 2, computed by hand.
    EXPECT_EQ(EdgeKeyHash(0, 1), 0x5692161d100b05e5ull);
    EXPECT_EQ(EdgeKeyHash(1, 2), 0xf2c6924e7dfed23eull);
    EXPECT_EQ(TrianglePairHash()({ 1, 2 }), size_t(EdgeKeyHash(1, 2)));
}

TEST(AdjacencyMesh, CompactionAndEmptyMeshes)
{
    std::vector<std::vector<uint32_t>> values(2, std::vector<uint32_t>(10));
    for (uint32_t v = 0; v < 10; ++v) {
        values[0][v] = 100 + v;
        values[1][v] = 200 + v;
    }
    std::vector<Triangle> one = { { 7, 3, 9 } };
    std::vector<uint32_t> parts = { 5 };
    AdjacencyMesh mesh(one, values, parts, { 0, 1 });
    EXPECT_EQ(mesh.triangles, (std::vector<Triangle> { { 0, 1, 2 } }));
    EXPECT_EQ(mesh.values[0], (std::vector<uint32_t> { 107, 103, 109 }));
    EXPECT_EQ(mesh.values[1], (std::vector<uint32_t> { 207, 203, 209 }));
    EXPECT_EQ(mesh.triangleParts, parts);
    EXPECT_EQ(mesh.triangleCount, 1u);
    EXPECT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(mesh.positionComponentCount, 3u);
    EXPECT_EQ(NeighbourLists(mesh), (Neighbours { {} }));

    AdjacencyMesh noTriangles(std::vector<Triangle> {}, values, {}, { 0 });
    AdjacencyMesh noComponents(one, {}, parts, {});
    for (const AdjacencyMesh* empty : { &noTriangles, &noComponents }) {
        EXPECT_EQ(empty->triangleCount, 0u);
        EXPECT_EQ(empty->vertexCount, 0u);
        EXPECT_TRUE(empty->triangles.empty());
        EXPECT_TRUE(empty->neighbourStart.empty());
        EXPECT_TRUE(empty->values.empty());
    }
}

TEST(AdjacencyMesh, MeshletCopyRenumbersAndIsReusable)
{
    // A strip of alternately wound triangles over vertices 10, 11, 12, ...
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i < 8; ++i)
        triangles.push_back(i % 2 == 0 ? Triangle { 10 + i, 11 + i, 12 + i } : Triangle { 11 + i, 10 + i, 12 + i });
    std::vector<std::vector<uint32_t>> values(2, std::vector<uint32_t>(20));
    for (uint32_t v = 0; v < 20; ++v) {
        values[0][v] = v;
        values[1][v] = 1000 + v;
    }
    std::vector<uint32_t> parts = { 0, 0, 1, 1, 2, 2, 3, 3 };
    AdjacencyMesh source(triangles, values, parts, { 0, 1 });
    BuildEdgeAdjacency(source, false);

    AdjacencyMesh local;
    VertexNumbering numbering;
    const std::vector<uint32_t> big = { 3, 4, 5, 6, 7 };
    BuildMeshletAdjacency(local, source, source.values, source.triangleParts, big, numbering);
    BuildEdgeAdjacency(local, true);
    EXPECT_EQ(NeighbourLists(local), (Neighbours { { 1 }, { 0, 2 }, { 1, 3 }, { 2, 4 }, { 3 } }));

    // Source triangle 5 = (6, 5, 7) in compact ids, triangle 2 = (2, 3, 4).
    const std::vector<uint32_t> list = { 5, 2 };
    BuildMeshletAdjacency(local, source, source.values, source.triangleParts, list, numbering);
    EXPECT_EQ(local.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 3, 4, 5 } }));
    EXPECT_EQ(local.triangleParts, (std::vector<uint32_t> { 2, 1 }));
    EXPECT_EQ(local.values[0], (std::vector<uint32_t> { 16, 15, 17, 12, 13, 14 }));
    EXPECT_EQ(local.values[1], (std::vector<uint32_t> { 1016, 1015, 1017, 1012, 1013, 1014 }));
    EXPECT_EQ(local.triangleCount, 2u);
    EXPECT_EQ(local.vertexCount, 6u);
    // The previous meshlet's links are gone.
    EXPECT_TRUE(local.links.empty());
    EXPECT_EQ(NeighbourLists(local), (Neighbours { {}, {} }));
    BuildEdgeAdjacency(local, true);
    EXPECT_EQ(NeighbourLists(local), (Neighbours { {}, {} }));
}

TEST(AdjacencyMesh, ReferenceSortAroundParallelThresholdMatchesSerialSort)
{
    std::mt19937 rng(7);
    for (size_t size : { 65535u, 65536u }) {
        std::vector<EdgeEntry> edges(size);
        for (EdgeEntry& e : edges)
            e = EdgeEntry { uint64_t(rng() % 512) << 32 | (rng() % 64), uint32_t(rng() % 4096) };
        std::vector<EdgeEntry> expected = edges;
        std::stable_sort(expected.begin(), expected.end(), [](const EdgeEntry& x, const EdgeEntry& y) {
            return x.key != y.key ? x.key < y.key : x.triangle < y.triangle;
        });
        SortEdgeList(edges);
        ASSERT_EQ(edges.size(), expected.size());
        for (size_t i = 0; i < size; ++i) {
            ASSERT_EQ(edges[i].key, expected[i].key) << i;
            ASSERT_EQ(edges[i].triangle, expected[i].triangle) << i;
        }
    }
}

TEST(AdjacencyMesh, NeighbourListsAreSymmetricWithoutDuplicates)
{
    std::vector<Triangle> triangles = RandomTriangles(3000, 300, 3);
    Neighbours lists = Adjacency(triangles, false);
    EXPECT_EQ(lists, Adjacency(triangles, true));
    size_t links = 0;
    for (uint32_t t = 0; t < lists.size(); ++t) {
        std::vector<uint32_t> sorted = lists[t];
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        EXPECT_FALSE(std::binary_search(sorted.begin(), sorted.end(), t));
        for (uint32_t u : lists[t]) {
            const std::vector<uint32_t>& back = lists[u];
            EXPECT_NE(std::find(back.begin(), back.end(), t), back.end());
        }
        links += lists[t].size();
    }
    EXPECT_GT(links, 0u);
}

namespace {

// A grid of alternately wound cells over `side` x `side` vertices, with fins,
// repeats and degenerate triangles over grid vertices mixed in.
std::vector<Triangle> GridWithOddities(uint32_t side, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Triangle> triangles;
    for (uint32_t y = 0; y + 1 < side; ++y) {
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = y * side + x;
            triangles.push_back({ a, a + 1, a + side + 1 });
            triangles.push_back({ a, a + side + 1, a + side });
        }
    }
    const size_t cells = triangles.size();
    for (size_t i = 0; i < cells / 20; ++i) {
        const Triangle t = triangles[rng() % cells];
        const uint32_t v = rng() % (side * side);
        switch (rng() % 4) {
        case 0:
            triangles.push_back({ t[1], t[0], v }); // fin
            break;
        case 1:
            triangles.push_back(t);
            break;
        case 2:
            triangles.push_back({ t[0], t[1], t[0] });
            break;
        default:
            triangles.push_back({ t[2], t[1], t[0] });
        }
    }
    std::shuffle(triangles.begin(), triangles.end(), rng);
    return triangles;
}

} // namespace

// Random triangles over few vertices (long runs, paired on the calling
// thread), a grid with more vertices than one block (paired on the thread
// pool) and a grid with more than 65,536 triangles (its edges also bucketed on
// the thread pool when there are threads): all match the sort-free and the
// sorted-list references and come out the same on one thread and on all.
TEST(AdjacencyMeshThreads, LargeEdgeListsSameOnOneAndAllThreads)
{
    const std::vector<Triangle> meshes[]
        = { RandomTriangles(21846, 400, 21846), GridWithOddities(131, 5), GridWithOddities(190, 6) };
    for (const std::vector<Triangle>& triangles : meshes) {
        SCOPED_TRACE(triangles.size());
        const AdjacencyMesh compact = MakeMesh(triangles);
        Neighbours all = Adjacency(triangles, false);
        Neighbours one;
        {
            Orvalo::Platform::ScopedParallelismLimit limit(1);
            one = Adjacency(triangles, false);
        }
        // The references pair the compact triangles, as the mesh does; the
        // sort-free one is slow on the largest mesh.
        if (triangles.size() < 65536) {
            EXPECT_EQ(all, SortFreeAdjacency(compact.triangles));
        }
        EXPECT_EQ(all, BuildReferenceAdjacency(compact.triangles, false).neighbours);
        EXPECT_EQ(all, one);
        EXPECT_EQ(Adjacency(triangles, true), all);
    }
    EXPECT_GT(MakeMesh(meshes[1]).vertexCount, kEdgeBlockVertices);
    EXPECT_GT(meshes[2].size(), 65536u);
}

// A mesh of more than one compaction block, its triangles shuffled and every
// other vertex unused: the first-use numbering and the values it moves come
// out as one pass over the triangles gives them, on one thread and on all.
TEST(AdjacencyMeshThreads, CompactionSameOnOneAndAllThreads)
{
    std::vector<Triangle> triangles = GridWithOddities(200, 9);
    uint32_t largest = 0;
    for (Triangle& t : triangles) {
        for (uint32_t& v : t) {
            v = 2 * v + 1;
            largest = std::max(largest, v);
        }
    }
    ASSERT_GT(triangles.size(), 65536u);
    std::vector<std::vector<uint32_t>> values(2, std::vector<uint32_t>(largest + 1));
    for (uint32_t v = 0; v <= largest; ++v) {
        values[0][v] = v * 7;
        values[1][v] = ~v;
    }
    std::vector<uint32_t> idOf(largest + 1, UINT32_MAX);
    std::vector<Triangle> expected;
    std::vector<std::vector<uint32_t>> expectedValues(2);
    for (const Triangle& t : triangles) {
        Triangle ids;
        for (int corner = 0; corner < 3; ++corner) {
            uint32_t& id = idOf[t[corner]];
            if (id == UINT32_MAX) {
                id = uint32_t(expectedValues[0].size());
                expectedValues[0].push_back(values[0][t[corner]]);
                expectedValues[1].push_back(values[1][t[corner]]);
            }
            ids[corner] = id;
        }
        expected.push_back(ids);
    }
    AdjacencyMesh all;
    CompactVertices(all, triangles, values);
    AdjacencyMesh one;
    {
        Orvalo::Platform::ScopedParallelismLimit limit(1);
        CompactVertices(one, triangles, values);
    }
    for (const AdjacencyMesh* mesh : { &all, &one }) {
        EXPECT_EQ(mesh->triangles, expected);
        EXPECT_EQ(mesh->values, expectedValues);
    }
}

namespace {

// Per triangle its (neighbour, corner) entries, sorted: the adjacency with
// the order of each list set aside.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> EntrySets(const AdjacencyMesh& mesh)
{
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sets(mesh.triangles.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        for (uint32_t k = mesh.neighbourStart[t]; k < mesh.neighbourStart[t + 1]; ++k)
            sets[t].emplace_back(mesh.neighbourList[k], mesh.neighbourEdges[k]);
        std::sort(sets[t].begin(), sets[t].end());
    }
    return sets;
}

} // namespace

// The whole-mesh builder pairs edges around vertices: the same links and
// corners as the bucket pairing on the pairing rules' cases, on random
// triangles over few vertices (degenerate, repeated, fins) and on grids with
// oddities larger than one vertex block (the last sorting the triangles around
// its vertices on the thread pool) and around hub vertices, the same lists on
// one thread and on all.
TEST(AdjacencyMeshThreads, NeighboursAroundVerticesMatchTheBucketPairing)
{
    std::vector<std::vector<Triangle>> meshes = { { { 0, 1, 2 }, { 1, 0, 0 } }, { { 0, 1, 0 }, { 1, 0, 2 } },
        { { 0, 1, 2 }, { 1, 0, 3 }, { 1, 0, 4 }, { 0, 1, 5 } }, { { 3, 3, 3 }, { 3, 3, 4 }, { 4, 3, 3 } },
        { { 0, 1, 2 }, { 0, 2, 1 }, { 2, 1, 0 } } };
    for (uint32_t vertices : { 3u, 5u, 40u, 2000u })
        meshes.push_back(RandomTriangles(3000, vertices, vertices));
    // Hub vertices: a fan around vertex 0 longer than one sort block, many triangles of
    // both windings on one edge, and an edge that nearly all its triangles run one way.
    std::vector<Triangle> fan;
    std::vector<Triangle> book;
    std::vector<Triangle> oneWay;
    for (uint32_t i = 0; i < kAroundBlockTriangles + 5000; ++i)
        fan.push_back({ 0, i + 1, i + 2 });
    for (uint32_t i = 0; i < 120; ++i)
        book.push_back(i % 2 == 0 ? Triangle { 1, 0, i + 2 } : Triangle { 0, 1, i + 2 });
    for (uint32_t i = 0; i < 6000; ++i)
        oneWay.push_back(i % 700 == 3 ? Triangle { 1, 0, i + 2 } : Triangle { i + 2, 0, 1 });
    meshes.push_back(fan);
    meshes.push_back(book);
    meshes.push_back(oneWay);
    meshes.push_back(GridWithOddities(131, 7));
    meshes.push_back(GridWithOddities(200, 8));
    for (const std::vector<Triangle>& triangles : meshes) {
        SCOPED_TRACE(triangles.size());
        AdjacencyMesh bucketed = MakeMesh(triangles);
        BuildEdgeAdjacency(bucketed, false);
        AdjacencyMesh around = MakeMesh(triangles);
        BuildTriangleNeighbours(around);
        EXPECT_EQ(EntrySets(around), EntrySets(bucketed));
        EXPECT_TRUE(around.links.empty());
        EXPECT_TRUE(around.neighbourLinks.empty());
        AdjacencyMesh single = MakeMesh(triangles);
        {
            Orvalo::Platform::ScopedParallelismLimit limit(1);
            BuildTriangleNeighbours(single);
        }
        EXPECT_EQ(single.neighbourStart, around.neighbourStart);
        EXPECT_EQ(single.neighbourList, around.neighbourList);
        EXPECT_EQ(single.neighbourEdges, around.neighbourEdges);
    }
    EXPECT_GT(MakeMesh(meshes.back()).vertexCount, kNeighbourBlockVertices);
    EXPECT_GT(meshes.back().size(), kAroundBlockTriangles);
}

// Pages on edge 0-1, page i being triangle i over apex i + 2, wound as `forward` says.
// Both pairings link a page only to the pages of the other winding within reach
// along the edge: alternate windings give every inner page kEdgeLinkReach on each
// side, a last backward page after many forward ones gets the nearest
// kEdgeLinkReach, and a book of kEdgeLinkReach + 1 pages keeps every pair.
TEST(AdjacencyMesh, CrowdedEdgeLinksOnlyPagesWithinReach)
{
    const auto book = [](const std::vector<bool>& forward) {
        std::vector<Triangle> pages;
        for (uint32_t i = 0; i < forward.size(); ++i)
            pages.push_back(forward[i] ? Triangle { 0, 1, i + 2 } : Triangle { 1, 0, i + 2 });
        return pages;
    };
    const uint32_t reach = uint32_t(kEdgeLinkReach);
    std::vector<bool> alternate(2000), oneBack(500, true), small(reach + 1);
    for (uint32_t i = 0; i < alternate.size(); ++i)
        alternate[i] = i % 2 == 0;
    oneBack.back() = false;
    std::mt19937 rng(17);
    for (uint32_t i = 0; i < small.size(); ++i)
        small[i] = i == 0 || (i != 1 && rng() % 2 == 0);
    const struct {
        const char* name;
        std::vector<bool> forward;
        std::function<bool(uint32_t, uint32_t)> linked;
    } cases[] = {
        { "alternate windings", alternate,
            [&](uint32_t p, uint32_t q) { return (q - p) % 2 == 1 && q - p < 2 * reach; } },
        { "one backward page last", oneBack,
            [&](uint32_t p, uint32_t q) { return q == oneBack.size() - 1 && q - p <= reach; } },
        { "within reach", small, [&](uint32_t p, uint32_t q) { return small[p] != small[q]; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Triangle> pages = book(c.forward);
        Neighbours expected(pages.size());
        for (uint32_t p = 0; p < pages.size(); ++p) {
            for (uint32_t q = p + 1; q < pages.size(); ++q) {
                if (c.linked(p, q)) {
                    expected[p].push_back(q);
                    expected[q].push_back(p);
                }
            }
        }
        AdjacencyMesh around = MakeMesh(pages);
        BuildTriangleNeighbours(around);
        Neighbours aroundLists = NeighbourLists(around);
        for (std::vector<uint32_t>& list : aroundLists) {
            // All on one corner: the corner's first neighbour, then the further ones ascending.
            EXPECT_TRUE(list.empty() || std::is_sorted(list.begin() + 1, list.end()));
            std::sort(list.begin(), list.end());
        }
        EXPECT_EQ(aroundLists, expected);
        EXPECT_EQ(Adjacency(pages, true), expected);
    }
}

TEST(AdjacencyMesh, BucketedPairingGivesTheSortedListOrder)
{
    // Few vertices: long edge runs, degenerate and repeated triangles, fins.
    for (uint32_t seed : { 5u, 6u, 7u }) {
        for (uint32_t vertices : { 4u, 40u, 2000u }) {
            std::vector<Triangle> triangles = RandomTriangles(3000, vertices, seed);
            AdjacencyMesh mesh = MakeMesh(triangles);
            BuildEdgeAdjacency(mesh, false);
            EXPECT_EQ(NeighbourLists(mesh), BuildReferenceAdjacency(mesh.triangles, false).neighbours)
                << seed << " " << vertices;
        }
    }
}

TEST(AdjacencyMesh, FlatLinksMatchTheDualEdgeMap)
{
    EdgeBuckets buckets;
    AdjacencyMesh flat;
    for (uint32_t seed : { 8u, 9u }) {
        for (uint32_t vertices : { 5u, 60u, 400u }) {
            const std::vector<Triangle> triangles = RandomTriangles(300, vertices, seed);
            // The scratch and the flat mesh are reused, as across a chunk of meshlets.
            flat = MakeMesh(triangles);
            BuildEdgeAdjacency(flat, true, buckets);
            const ReferenceAdjacency mapped = BuildReferenceAdjacency(flat.triangles, true);
            ASSERT_EQ(NeighbourLists(flat), mapped.neighbours);
            EXPECT_EQ(flat.links.size(), mapped.dualEdges.size());
            for (uint32_t t = 0; t < triangles.size(); ++t) {
                for (uint32_t k = flat.neighbourStart[t]; k < flat.neighbourStart[t + 1]; ++k) {
                    const uint32_t other = flat.neighbourList[k];
                    const DualEdge& expected = mapped.dualEdges.at({ std::min(t, other), std::max(t, other) });
                    const DualEdge& link = flat.links[flat.neighbourLinks[k]];
                    EXPECT_EQ(&link, FindDualEdge(flat, other, t));
                    EXPECT_EQ(link.lowTriangle, expected.lowTriangle);
                    EXPECT_EQ(link.highTriangle, expected.highTriangle);
                    EXPECT_EQ(link.lowVertex, expected.lowVertex);
                    EXPECT_EQ(link.highVertex, expected.highVertex);
                    EXPECT_EQ(link.flag, 0u);
                    // The entry names the corner where t's side of the shared edge begins.
                    const Triangle& own = flat.triangles[t];
                    const uint8_t corner = flat.neighbourEdges[k];
                    ASSERT_LT(corner, 3u);
                    EXPECT_EQ(std::minmax(own[corner], own[(corner + 1) % 3]),
                        std::minmax(expected.lowVertex, expected.highVertex));
                }
            }
        }
    }
}

TEST(AdjacencyMesh, TableNumberingMatchesTheMapNumbering)
{
    const std::vector<Triangle> triangles = RandomTriangles(2000, 5000, 11);
    std::vector<std::vector<uint32_t>> values(2, std::vector<uint32_t>(5000));
    for (uint32_t v = 0; v < 5000; ++v) {
        values[0][v] = v * 7;
        values[1][v] = 90000 - v;
    }
    const std::vector<uint32_t> parts(triangles.size(), 4);
    const AdjacencyMesh source(triangles, values, parts, { 0 });
    std::mt19937 rng(12);
    AdjacencyMesh byTable;
    std::unordered_map<uint32_t, uint32_t> vertexMap;
    VertexNumbering numbering;
    // Meshlets of varied sizes, one copy refilled after another.
    for (uint32_t size : { 300u, 2u, 120u, 1u, 256u }) {
        std::vector<uint32_t> list(size);
        for (uint32_t& t : list)
            t = rng() % 2000;
        const ReferenceMeshletCopy byMap = CopyReferenceMeshlet(source, list, vertexMap);
        BuildMeshletAdjacency(byTable, source, source.values, source.triangleParts, list, numbering);
        EXPECT_EQ(byTable.triangles, byMap.triangles);
        EXPECT_EQ(byTable.triangleParts, byMap.parts);
        EXPECT_EQ(byTable.values, byMap.values);
        EXPECT_EQ(byTable.vertexCount, vertexMap.size());
        EXPECT_EQ(byTable.triangleCount, size);
        EXPECT_EQ(NeighbourLists(byTable), Neighbours(size));
    }
}

// Meshlets cut from a grid with fins, repeated and reversed triangles, in
// shuffled list orders: links taken from the whole mesh equal the meshlet's own
// pairing wherever no triangle repeats a vertex.
TEST(AdjacencyMesh, MeshletLinksFromTheWholeMeshMatchPairingTheMeshlet)
{
    std::vector<Triangle> triangles;
    for (const Triangle& t : GridWithOddities(24, 3)) {
        if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0])
            triangles.push_back(t);
    }
    std::vector<std::vector<uint32_t>> values(1);
    for (uint32_t v = 0; v < 24 * 24; ++v)
        values[0].push_back(v);
    AdjacencyMesh source(triangles, values, std::vector<uint32_t>(triangles.size(), 0), { 0 });
    BuildEdgeAdjacency(source, false);

    // Meshlets of consecutive runs in the order of the smallest vertex (rows
    // of the grid), each listed in shuffled order.
    std::mt19937 rng(4);
    std::vector<uint32_t> order(triangles.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return *std::min_element(triangles[x].begin(), triangles[x].end())
            < *std::min_element(triangles[y].begin(), triangles[y].end());
    });
    std::vector<std::vector<uint32_t>> partition;
    for (size_t first = 0; first < order.size();) {
        const size_t size = std::min<size_t>(order.size() - first, 1 + rng() % 200);
        partition.emplace_back(order.begin() + ptrdiff_t(first), order.begin() + ptrdiff_t(first + size));
        std::shuffle(partition.back().begin(), partition.back().end(), rng);
        first += size;
    }
    std::vector<MeshletSlot> slots(triangles.size(), MeshletSlot { kNoMeshlet, 0 });
    for (uint32_t i = 0; i < partition.size(); ++i) {
        for (uint32_t k = 0; k < partition[i].size(); ++k)
            slots[partition[i][k]] = { i, k };
    }

    AdjacencyMesh derived, paired;
    VertexNumbering numbering;
    EdgeBuckets buckets;
    size_t links = 0;
    for (uint32_t i = 0; i < partition.size(); ++i) {
        BuildMeshletAdjacency(derived, source, source.values, source.triangleParts, partition[i], numbering);
        BuildMeshletLinks(derived, source, partition[i], slots, i, buckets);
        BuildMeshletAdjacency(paired, source, source.values, source.triangleParts, partition[i], numbering);
        BuildEdgeAdjacency(paired, true, buckets);
        ASSERT_EQ(NeighbourLists(derived), NeighbourLists(paired)) << i;
        EXPECT_EQ(derived.neighbourEdges, paired.neighbourEdges) << i;
        ASSERT_EQ(derived.links.size(), paired.links.size());
        for (size_t k = 0; k < derived.neighbourList.size(); ++k) {
            const DualEdge& x = derived.links[derived.neighbourLinks[k]];
            const DualEdge& y = paired.links[paired.neighbourLinks[k]];
            EXPECT_EQ(std::tie(x.lowTriangle, x.highTriangle, x.lowVertex, x.highVertex, x.flag),
                std::tie(y.lowTriangle, y.highTriangle, y.lowVertex, y.highVertex, y.flag));
        }
        links += derived.links.size();
    }
    EXPECT_GT(links, triangles.size());
}
