// Triangle strips: link selection, strip walk, slot numbering and prediction,
// checked on small hand-worked meshlets and on random meshlets by replaying the
// record the way the decoder reads it.
#include "codec/topology/TriangleStrips.h"
#include "codec/entropy/BitPacking.h"
#include "codec/topology/MeshletRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace Orvalo::QRV;

namespace {

using Values = std::vector<std::vector<uint32_t>>;

// What the strip driver does for one meshlet made of every triangle of the
// mesh, in list order. Keeps the meshlet adjacency for inspection.
struct Meshlet {
    AdjacencyMesh local;
    std::vector<uint32_t> meshIdOfLocal; // meshlet-local id -> mesh vertex id
    MeshletRecord record;
};

Meshlet BuildMeshlet(const std::vector<Triangle>& triangles, const Values& meshValues, bool previousVertex = false,
    uint32_t steps = 8, const std::vector<uint32_t>& parts = {})
{
    std::vector<uint32_t> floatComponents;
    for (uint32_t c = 0; c < meshValues.size(); ++c)
        floatComponents.push_back(c);
    std::vector<uint32_t> triangleParts = parts.empty() ? std::vector<uint32_t>(triangles.size(), 0) : parts;
    AdjacencyMesh source(triangles, meshValues, triangleParts, std::move(floatComponents));
    std::vector<uint32_t> list(triangles.size());
    for (uint32_t t = 0; t < list.size(); ++t)
        list[t] = t;

    Meshlet meshlet;
    VertexNumbering numbering;
    BuildMeshletAdjacency(meshlet.local, source, source.values, source.triangleParts, list, numbering);
    meshlet.local.floatComponents = source.floatComponents;
    BuildEdgeAdjacency(meshlet.local, true);
    PairOddVertices(meshlet.local, steps);
    meshlet.record = BuildMeshletRecord(meshlet.local, previousVertex);

    // Both numberings are first use along the list, so the mesh ids follow.
    std::set<uint32_t> seen;
    for (const Triangle& t : triangles) {
        for (uint32_t v : t) {
            if (seen.insert(v).second)
                meshlet.meshIdOfLocal.push_back(v);
        }
    }
    return meshlet;
}

// Record-local id -> mesh vertex id.
std::vector<uint32_t> MeshIdsOfRecord(const Meshlet& meshlet)
{
    std::vector<uint32_t> ids(meshlet.record.vertexCount);
    for (size_t local = 0; local < meshlet.record.localIndex.size(); ++local)
        ids[size_t(meshlet.record.localIndex[local])] = meshlet.meshIdOfLocal[local];
    return ids;
}

std::vector<Triangle> RecordTrianglesInMeshIds(const Meshlet& meshlet)
{
    const std::vector<uint32_t> ids = MeshIdsOfRecord(meshlet);
    std::vector<Triangle> result;
    for (const Triangle& t : meshlet.record.triangles)
        result.push_back({ ids[t[0]], ids[t[1]], ids[t[2]] });
    return result;
}

std::vector<bool> Bits(const std::vector<uint32_t>& words, uint32_t count)
{
    std::vector<bool> bits;
    for (uint32_t i = 0; i < count; ++i)
        bits.push_back(TestBit(words, i));
    return bits;
}

// Values of mesh vertices on one component, per vertex.
Values OneComponent(std::vector<uint32_t> values) { return { std::move(values) }; }

// Regular grid positions: x = 100 * column, y = 100 * row, z constant.
Values GridPositions(uint32_t columns, uint32_t rows)
{
    Values values(3);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            values[0].push_back(1000 + 100 * c);
            values[1].push_back(1000 + 100 * r);
            values[2].push_back(7);
        }
    }
    return values;
}

using TrianglePair = std::pair<uint32_t, uint32_t>;

std::vector<TrianglePair> SelectedLinks(const AdjacencyMesh& mesh)
{
    std::vector<TrianglePair> links;
    for (const DualEdge& link : mesh.links) {
        if (link.flag == 1)
            links.emplace_back(link.lowTriangle, link.highTriangle);
    }
    std::sort(links.begin(), links.end());
    return links;
}

bool Selected(const AdjacencyMesh& mesh, uint32_t x, uint32_t y)
{
    const DualEdge* link = FindDualEdge(mesh, x, y);
    return link != nullptr && link->flag != 0;
}

// A link graph without geometry: triangle t owns vertices 3t..3t+2, all
// holding `centroid[t]`, so that centroid is what the greedy pass compares.
AdjacencyMesh LinkGraph(const std::vector<uint32_t>& centroid, const std::vector<TrianglePair>& links)
{
    AdjacencyMesh mesh;
    mesh.values.resize(1);
    for (uint32_t t = 0; t < centroid.size(); ++t) {
        mesh.triangles.push_back({ 3 * t, 3 * t + 1, 3 * t + 2 });
        mesh.triangleParts.push_back(0);
        for (int k = 0; k < 3; ++k)
            mesh.values[0].push_back(centroid[t]);
    }
    mesh.floatComponents = { 0 };
    ComputeCentroidValues(mesh);
    mesh.triangleCount = centroid.size();
    mesh.vertexCount = mesh.values[0].size();
    // Neighbour lists in link order, as the edge pairing fills them.
    std::vector<std::vector<uint32_t>> neighbours(centroid.size()), linkOf(centroid.size());
    for (const auto& [x, y] : links) {
        neighbours[x].push_back(y);
        neighbours[y].push_back(x);
        linkOf[x].push_back(uint32_t(mesh.links.size()));
        linkOf[y].push_back(uint32_t(mesh.links.size()));
        mesh.links.push_back({ std::min(x, y), std::max(x, y), 0, 1, 7 });
    }
    mesh.neighbourStart.push_back(0);
    for (size_t t = 0; t < centroid.size(); ++t) {
        mesh.neighbourList.insert(mesh.neighbourList.end(), neighbours[t].begin(), neighbours[t].end());
        mesh.neighbourLinks.insert(mesh.neighbourLinks.end(), linkOf[t].begin(), linkOf[t].end());
        mesh.neighbourStart.push_back(uint32_t(mesh.neighbourList.size()));
    }
    return mesh;
}

// Undoes the prediction in increasing id order, as the decoder does.
std::vector<uint32_t> UndoPrediction(const MeshletRecord& record, const std::vector<uint32_t>& residuals)
{
    std::vector<uint32_t> values(record.vertexCount, 0);
    for (uint32_t j = 0; j < record.vertexCount; ++j) {
        // Only ids below j are read, and those are already restored.
        values[j] = PredictVertexValue(record, values, j) + uint32_t(ZigZagDecode(residuals[j]));
    }
    return values;
}

} // namespace

TEST(TriangleStrips, TwoTrianglesFormOneStripWithWrappedResidual)
{
    // Record-local 0..3 will be mesh 3, 2, 1, 0; vertex 3 is predicted as
    // x1 + x2 - x0 = (2^32 - 16) + 26 - 20, which wraps to 2^32 - 10.
    const Values values = OneComponent({ 0, 26, 0xFFFFFFF0u, 20 });
    const Meshlet m = BuildMeshlet({ { 0, 1, 2 }, { 2, 1, 3 } }, values);
    const MeshletRecord& r = m.record;
    ASSERT_FALSE(r.stripFailed);

    EXPECT_EQ(RecordTrianglesInMeshIds(m), (std::vector<Triangle> { { 3, 2, 1 }, { 1, 2, 0 } }));
    EXPECT_EQ(MeshIdsOfRecord(m), (std::vector<uint32_t> { 3, 2, 1, 0 }));
    EXPECT_EQ(r.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 2, 1, 3 } }));
    EXPECT_EQ(r.localIndex, (std::vector<int32_t> { 3, 2, 1, 0 }));
    EXPECT_EQ(r.newVertexBits, (std::vector<uint32_t> { 1 }));
    EXPECT_EQ(r.newVertexBitCount, 1u);
    EXPECT_EQ(r.slotBitCount, 1u);
    EXPECT_EQ(r.restartBits, (std::vector<uint32_t> { 0 }));
    EXPECT_EQ(r.flipBits, (std::vector<uint32_t> { 1 }));
    EXPECT_TRUE(r.stripRefs.empty());
    EXPECT_EQ(r.firstTriangle, (std::vector<uint32_t> { 0, 0, 0, 1 }));
    EXPECT_EQ(r.triangleCount, 2u);
    EXPECT_EQ(r.vertexCount, 4u);
    EXPECT_EQ(r.vertexCounter, 4u);
    EXPECT_EQ(r.componentCount, 1u);
    EXPECT_EQ(r.positionComponentCount, 3u);

    EXPECT_EQ(r.values, (Values { { 20, 0xFFFFFFF0u, 26, 0 } }));
    EXPECT_EQ(PredictVertexValue(r, r.values[0], 3), 0xFFFFFFF6u);
    // 20 - 0, (2^32 - 16) - 20 = -36, 26 - (2^32 - 16) = 42, 0 - (2^32 - 10) = 10.
    EXPECT_EQ(r.residuals, (Values { { 40, 71, 84, 20 } }));
}

TEST(TriangleStrips, GridBecomesOneStripWithExactParallelograms)
{
    const std::vector<Triangle> triangles { { 0, 1, 4 }, { 0, 4, 3 }, { 1, 2, 5 }, { 1, 5, 4 } };
    const Meshlet m = BuildMeshlet(triangles, GridPositions(3, 2));
    const MeshletRecord& r = m.record;
    ASSERT_FALSE(r.stripFailed);

    EXPECT_EQ(
        RecordTrianglesInMeshIds(m), (std::vector<Triangle> { { 3, 0, 4 }, { 4, 0, 1 }, { 4, 1, 5 }, { 5, 1, 2 } }));
    EXPECT_EQ(Bits(r.flipBits, 3), (std::vector<bool> { true, false, true }));
    EXPECT_EQ(Bits(r.restartBits, 3), (std::vector<bool> { false, false, false }));
    EXPECT_EQ(r.slotBitCount, 3u);
    EXPECT_EQ(r.newVertexBitCount, 3u);
    EXPECT_EQ(r.newVertexBits, (std::vector<uint32_t> { 0b111 }));
    EXPECT_TRUE(r.stripRefs.empty());
    EXPECT_EQ(MeshIdsOfRecord(m), (std::vector<uint32_t> { 3, 0, 4, 1, 5, 2 }));
    EXPECT_EQ(r.firstTriangle, (std::vector<uint32_t> { 0, 0, 0, 1, 2, 3 }));
    ASSERT_EQ(r.residuals.size(), 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t j = 3; j < 6; ++j)
            EXPECT_EQ(r.residuals[c][j], 0u) << "component " << c << " vertex " << j;
    }
    // Record-local 1 (mesh 0) is predicted by record-local 0 (mesh 3), one row up.
    EXPECT_EQ(r.residuals[1][1], ZigZagEncode(-100));

    // The previous-vertex mode ignores the strips for prediction only.
    const Meshlet p = BuildMeshlet(triangles, GridPositions(3, 2), true);
    ASSERT_FALSE(p.record.stripFailed);
    EXPECT_EQ(p.record.triangles, r.triangles);
    EXPECT_EQ(p.record.values, r.values);
    for (uint32_t c = 0; c < 3; ++c) {
        const std::vector<uint32_t>& x = p.record.values[c];
        EXPECT_EQ(p.record.residuals[c][0], ZigZagEncode(int32_t(x[0])));
        for (uint32_t j = 1; j < 6; ++j)
            EXPECT_EQ(p.record.residuals[c][j], ZigZagEncode(int32_t(x[j] - x[j - 1])));
    }
}

TEST(TriangleStrips, ClosedFanIsCutOpenIntoOneStrip)
{
    std::vector<Triangle> triangles;
    for (uint32_t k = 1; k <= 6; ++k)
        triangles.push_back({ 0, k, k % 6 + 1 });
    // Centre at (500, 500), ring on a hexagon.
    const Values values { { 500, 600, 550, 450, 400, 450, 550 }, { 500, 500, 587, 587, 500, 413, 413 } };
    const Meshlet m = BuildMeshlet(triangles, values);
    const MeshletRecord& r = m.record;
    ASSERT_FALSE(r.stripFailed);
    EXPECT_EQ(SelectedLinks(m.local).size(), 6u); // the loop
    EXPECT_EQ(r.vertexCount, 7u);
    EXPECT_EQ(Bits(r.restartBits, 5), std::vector<bool>(5, false));
    EXPECT_EQ(Bits(r.flipBits, 5), std::vector<bool>(5, true));
    EXPECT_EQ(r.slotBitCount, 5u);
    EXPECT_EQ(r.newVertexBitCount, 5u);
    EXPECT_EQ(Bits(r.newVertexBits, 5), (std::vector<bool> { true, true, true, true, false }));
    EXPECT_EQ(r.stripRefs, (std::vector<uint32_t> { 0 }));
}

TEST(TriangleStrips, SeparateAndSingleTrianglesRestartAndPredictFromPrevious)
{
    const Values values = OneComponent({ 5, 9, 2, 7, 7, 1, 0, 3, 8 });
    const Meshlet m = BuildMeshlet({ { 0, 1, 2 }, { 3, 4, 5 }, { 6, 7, 8 } }, values);
    const MeshletRecord& r = m.record;
    ASSERT_FALSE(r.stripFailed);
    EXPECT_EQ(Bits(r.restartBits, 2), (std::vector<bool> { true, true }));
    EXPECT_EQ(Bits(r.flipBits, 2), (std::vector<bool> { false, false }));
    EXPECT_EQ(r.slotBitCount, 6u);
    EXPECT_EQ(r.newVertexBits, (std::vector<uint32_t> { 0b111111 }));
    EXPECT_TRUE(r.stripRefs.empty());
    EXPECT_EQ(r.values[0], values[0]);
    EXPECT_EQ(r.residuals[0], (std::vector<uint32_t> { 10, 8, 13, 10, 0, 11, 1, 6, 10 }));

    const Meshlet single = BuildMeshlet({ { 7, 3, 9 } }, OneComponent({ 0, 0, 0, 5, 0, 0, 0, 100, 0, 2 }));
    const MeshletRecord& s = single.record;
    ASSERT_FALSE(s.stripFailed);
    EXPECT_EQ(s.slotBitCount, 0u);
    EXPECT_TRUE(s.newVertexBits.empty());
    EXPECT_TRUE(s.restartBits.empty());
    EXPECT_TRUE(s.flipBits.empty());
    EXPECT_TRUE(s.stripRefs.empty());
    // x0 = 100 (vertex 7), x1 = 5 (vertex 3), x2 = 2 (vertex 9).
    EXPECT_EQ(s.residuals[0], (std::vector<uint32_t> { 200, ZigZagEncode(-95), ZigZagEncode(-3) }));
}

TEST(TriangleStrips, ThreeTrianglesOnOneEdgeBreakTheChain)
{
    // Triangle 0 is linked to 1 and 2 across edge 0-1; 1 and 2 run the same way.
    const Meshlet m = BuildMeshlet({ { 0, 1, 2 }, { 1, 0, 3 }, { 1, 0, 4 } }, OneComponent({ 0, 1, 2, 3, 4 }));
    const MeshletRecord& r = m.record;
    ASSERT_FALSE(r.stripFailed);
    EXPECT_EQ(SelectedLinks(m.local), (std::vector<TrianglePair> { { 0, 1 }, { 0, 2 } }));
    EXPECT_EQ(RecordTrianglesInMeshIds(m), (std::vector<Triangle> { { 3, 1, 0 }, { 0, 1, 2 }, { 1, 0, 4 } }));
    EXPECT_EQ(Bits(r.restartBits, 2), (std::vector<bool> { false, true }));
    EXPECT_EQ(Bits(r.flipBits, 2), (std::vector<bool> { true, false }));
    // Slots 3, 1, 0 | 2 | 1, 0, 4: the second strip repeats 1 and 0.
    EXPECT_EQ(r.slotBitCount, 4u);
    EXPECT_EQ(Bits(r.newVertexBits, 4), (std::vector<bool> { true, false, false, true }));
    EXPECT_EQ(r.stripRefs, (std::vector<uint32_t> { 1, 2 }));
}

TEST(TriangleStrips, StoredMeshletsLeadWithThreeDistinctVertices)
{
    // The stream reads the first three slots as new vertices: a leading
    // degenerate strip moves behind the first strip that can lead.
    const Meshlet moved = BuildMeshlet({ { 5, 5, 6 }, { 0, 1, 2 } }, OneComponent({ 0, 1, 2, 3, 4, 5, 6 }));
    ASSERT_FALSE(moved.record.stripFailed);
    EXPECT_EQ(RecordTrianglesInMeshIds(moved), (std::vector<Triangle> { { 0, 1, 2 }, { 5, 5, 6 } }));
    EXPECT_EQ(Bits(moved.record.restartBits, 1), (std::vector<bool> { true }));
    EXPECT_EQ(moved.record.slotBitCount, 3u);
    EXPECT_EQ(moved.record.newVertexBitCount, 3u);
    EXPECT_EQ(Bits(moved.record.newVertexBits, 3), (std::vector<bool> { true, false, true }));
    EXPECT_EQ(moved.record.stripRefs, (std::vector<uint32_t> { 3 }));
    EXPECT_EQ(moved.record.part, 0u);

    // (0, 1, 2) continues the degenerate (0, 0, 1) across edge 0-1; the strip
    // is split so that (0, 1, 2) leads.
    const Meshlet split = BuildMeshlet({ { 0, 1, 2 }, { 0, 0, 1 } }, OneComponent({ 0, 1, 2 }));
    ASSERT_FALSE(split.record.stripFailed);
    EXPECT_EQ(SelectedLinks(split.local), (std::vector<TrianglePair> { { 0, 1 } }));
    EXPECT_EQ(RecordTrianglesInMeshIds(split), (std::vector<Triangle> { { 0, 1, 2 }, { 0, 0, 1 } }));
    EXPECT_EQ(Bits(split.record.restartBits, 1), (std::vector<bool> { true }));
    EXPECT_EQ(split.record.stripRefs, (std::vector<uint32_t> { 0, 0, 1 }));

    // Nothing can lead: such a meshlet cannot be stored.
    EXPECT_TRUE(BuildMeshlet({ { 0, 0, 1 } }, OneComponent({ 0, 1 })).record.stripFailed);
    EXPECT_TRUE(BuildMeshlet({ { 0, 0, 1 }, { 2, 2, 2 } }, OneComponent({ 0, 1, 2 })).record.stripFailed);
}

TEST(TriangleStrips, PartComesFromTheFirstTriangle)
{
    const Meshlet m = BuildMeshlet({ { 0, 1, 2 }, { 2, 1, 3 } }, OneComponent({ 0, 1, 2, 3 }), false, 8, { 9, 4 });
    EXPECT_EQ(m.record.part, 9u);
}

TEST(StripLinks, GreedyTryIsSpentOnALinkSelectedFromTheOtherSide)
{
    // Row 0 - 1 - 2: triangle 1's one try goes to 0; 2 links to 1 in its own turn.
    AdjacencyMesh row = LinkGraph({ 10, 11, 20 }, { { 0, 1 }, { 1, 2 } });
    PairOddVertices(row, 0);
    EXPECT_EQ(SelectedLinks(row), (std::vector<TrianglePair> { { 0, 1 }, { 1, 2 } }));

    // Where it shows: 2 prefers 3 and 4, so 1 - 2 stays unselected because 1
    // spent its try, and no augmenting path exists to repair it.
    for (uint32_t steps : { 0u, 8u }) {
        AdjacencyMesh mesh = LinkGraph({ 10, 11, 100, 101, 102 }, { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 2, 4 } });
        PairOddVertices(mesh, steps);
        EXPECT_EQ(SelectedLinks(mesh), (std::vector<TrianglePair> { { 0, 1 }, { 2, 3 }, { 2, 4 } }))
            << steps << " steps";
    }
}

TEST(StripLinks, AugmentingPathJoinsIsolatedEnds)
{
    // Greedy: 0 takes 1 and 2, 1 takes 3; 4 and 5 find their only neighbours
    // full. The path 4 - 0 = 1 - 5 swaps 0 - 1 for 0 - 4 and 1 - 5.
    const std::vector<TrianglePair> links { { 0, 1 }, { 0, 2 }, { 0, 4 }, { 1, 3 }, { 1, 5 } };
    const std::vector<uint32_t> centroids { 10, 11, 9, 12, 20, 30 };
    AdjacencyMesh greedy = LinkGraph(centroids, links);
    PairOddVertices(greedy, 0);
    EXPECT_EQ(SelectedLinks(greedy), (std::vector<TrianglePair> { { 0, 1 }, { 0, 2 }, { 1, 3 } }));
    for (uint32_t steps : { 1u, 8u }) {
        AdjacencyMesh mesh = LinkGraph(centroids, links);
        PairOddVertices(mesh, steps);
        EXPECT_EQ(SelectedLinks(mesh), (std::vector<TrianglePair> { { 0, 2 }, { 0, 4 }, { 1, 3 }, { 1, 5 } }))
            << steps << " steps";
    }
}

TEST(MeshletRecord, PredictionModesAndWrapping)
{
    MeshletRecord r;
    r.triangleCount = 2;
    r.vertexCount = 4;
    r.triangles = { { 0, 1, 2 }, { 2, 1, 3 } };
    r.firstTriangle = { 0, 0, 0, 1 };
    r.restartBits = { 0 };
    r.flipBits = { 1 };
    const std::vector<uint32_t> x { 20, 0xFFFFFFF0u, 26, 0 };
    EXPECT_EQ(PredictVertexValue(r, x, 0), 0u);
    EXPECT_EQ(PredictVertexValue(r, x, 1), 20u);
    EXPECT_EQ(PredictVertexValue(r, x, 2), 0xFFFFFFF0u);
    EXPECT_EQ(PredictVertexValue(r, x, 3), 0xFFFFFFF6u);
    r.flipBits = { 0 }; // across (c, a) of (0, 1, 2): x0 + x2 - x1
    EXPECT_EQ(PredictVertexValue(r, x, 3), 20u + 26u - 0xFFFFFFF0u);
    r.restartBits = { 1 };
    EXPECT_EQ(PredictVertexValue(r, x, 3), 26u);
    r.restartBits = { 0 };
    r.predictFromPreviousVertex = true;
    EXPECT_EQ(PredictVertexValue(r, x, 3), 26u);
    EXPECT_EQ(PredictVertexValue(r, x, 0), 0u);
}

TEST(MeshletRecord, CopyTakesTopologyAndChecksTheValues)
{
    const std::vector<Triangle> triangles { { 0, 1, 4 }, { 0, 4, 3 }, { 1, 2, 5 }, { 1, 5, 4 } };
    const Meshlet built = BuildMeshlet(triangles, GridPositions(3, 2));
    ASSERT_FALSE(built.record.stripFailed);
    MeshletRecord base = built.record;
    base.values.clear(); // kept records hold topology only
    base.residuals.clear();

    // Meshlet-local order (first use along the list): mesh 0, 1, 4, 3, 2, 5.
    Values moved { { 3, 9, 4, 1, 0xFFFFFFFFu, 5 } };
    const MeshletRecord copy = CopyMeshletRecord(base, Values(moved));
    ASSERT_FALSE(copy.stripFailed);
    EXPECT_EQ(copy.triangles, base.triangles);
    EXPECT_EQ(copy.stripRefs, base.stripRefs);
    EXPECT_EQ(copy.newVertexBits, base.newVertexBits);
    EXPECT_EQ(copy.localIndex, base.localIndex);
    EXPECT_EQ(copy.componentCount, 1u);
    for (uint32_t j = 0; j < 6; ++j)
        EXPECT_EQ(copy.values[0][size_t(base.localIndex[j])], moved[0][j]);
    EXPECT_EQ(UndoPrediction(copy, copy.residuals[0]), copy.values[0]);

    // Record-local 3 (mesh 1) is the parallelogram over triangle 0's (b, c).
    const std::vector<uint32_t>& x = copy.values[0];
    EXPECT_EQ(copy.residuals[0][3], ZigZagEncode(int32_t(x[3] - (x[1] + x[2] - x[0]))));

    // Values that do not cover the base numbering cannot be reordered.
    for (const Values& bad : { Values { { 1, 2, 3, 4, 5 } }, Values { { 1, 2, 3, 4, 5, 6 }, { 1 } } }) {
        const MeshletRecord failed = CopyMeshletRecord(base, Values(bad));
        EXPECT_TRUE(failed.stripFailed);
        EXPECT_TRUE(failed.residuals.empty());
    }
}

TEST(TriangleStrips, InputsWithoutStripsAreRefused)
{
    AdjacencyMesh empty;
    EXPECT_TRUE(BuildMeshletRecord(empty, false).stripFailed);

    // A vertex id beyond the value arrays.
    AdjacencyMesh outside = LinkGraph({ 1 }, {});
    outside.triangles[0][2] = 3;
    EXPECT_TRUE(BuildMeshletRecord(outside, false).stripFailed);

    // Selected links that branch (degree 3) are not chains.
    AdjacencyMesh branching = LinkGraph({ 1, 2, 3, 4 }, { { 0, 1 }, { 0, 2 }, { 0, 3 } });
    for (DualEdge& link : branching.links)
        link.flag = 1;
    EXPECT_TRUE(BuildMeshletRecord(branching, false).stripFailed);
}

namespace {

// Random meshlet: cells of a vertex grid (manifold, in either winding), some
// triangles over a few shared vertices (non-manifold edges, repeats) and some
// degenerate ones, shuffled.
std::vector<Triangle> RandomMeshletTriangles(std::mt19937& rng)
{
    const uint32_t count = std::uniform_int_distribution<uint32_t>(1, 256)(rng);
    const uint32_t side = 12;
    std::uniform_int_distribution<uint32_t> cell(0, side - 2);
    std::uniform_int_distribution<uint32_t> pool(0, 9);
    std::uniform_int_distribution<uint32_t> kind(0, 99);
    std::vector<Triangle> triangles;
    while (triangles.size() < count) {
        const uint32_t k = kind(rng);
        if (k < 65) {
            const uint32_t x = cell(rng), y = cell(rng);
            const uint32_t v00 = y * side + x, v10 = v00 + 1, v01 = v00 + side, v11 = v01 + 1;
            Triangle t = (k % 2 == 0) ? Triangle { v00, v10, v11 } : Triangle { v00, v11, v01 };
            if (k < 6)
                std::swap(t[1], t[2]);
            triangles.push_back(t);
        } else if (k < 90) {
            triangles.push_back({ side * side + pool(rng), side * side + pool(rng), side * side + pool(rng) });
        } else {
            const uint32_t v = side * side + pool(rng);
            triangles.push_back(k < 95 ? Triangle { v, v, side * side + pool(rng) } : Triangle { v, v, v });
        }
    }
    std::shuffle(triangles.begin(), triangles.end(), rng);
    return triangles;
}

bool ThreeVertices(const Triangle& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

Triangle SmallestRotation(const Triangle& t)
{
    return std::min({ t, Triangle { t[1], t[2], t[0] }, Triangle { t[2], t[0], t[1] } });
}

std::multiset<Triangle> Rotations(const std::vector<Triangle>& triangles)
{
    std::multiset<Triangle> result;
    for (const Triangle& t : triangles)
        result.insert(SmallestRotation(t));
    return result;
}

// Reads the record's bits and references the way the decoder does and
// rebuilds the triangles and the introducing triangle of each vertex.
void ReplayStrips(const MeshletRecord& r, std::vector<Triangle>& triangles, std::vector<uint32_t>& firstTriangle)
{
    uint32_t counter = 0, bit = 0, ref = 0;
    for (uint32_t i = 0; i < r.triangleCount; ++i) {
        const bool restart = i == 0 || TestBit(r.restartBits, i - 1);
        uint32_t slots[3];
        for (uint32_t s = 0; s < (restart ? 3u : 1u); ++s) {
            const bool isNew = counter < 3 || TestBit(r.newVertexBits, bit++);
            if (isNew) {
                firstTriangle.push_back(i);
                slots[s] = counter++;
            } else {
                ASSERT_LT(ref, r.stripRefs.size());
                slots[s] = r.stripRefs[ref++];
            }
        }
        if (restart) {
            triangles.push_back({ slots[0], slots[1], slots[2] });
        } else {
            const Triangle prev = triangles.back();
            triangles.push_back(TestBit(r.flipBits, i - 1) ? Triangle { prev[2], prev[1], slots[0] }
                                                           : Triangle { prev[0], prev[2], slots[0] });
        }
    }
    EXPECT_EQ(counter, r.vertexCount);
    EXPECT_EQ(bit, r.slotBitCount);
    EXPECT_EQ(ref, r.stripRefs.size());
}

} // namespace

TEST(TriangleStrips, RandomMeshletsKeepEveryTriangleAndReplayExactly)
{
    std::mt19937 rng(20261217);
    uint32_t broken = 0, leadMoved = 0;
    for (int iteration = 0; iteration < 300; ++iteration) {
        const std::vector<Triangle> triangles = RandomMeshletTriangles(rng);
        Values values(3, std::vector<uint32_t>(200));
        const uint32_t range = iteration % 3 == 0 ? 0xFFFFFFFFu : 4095u;
        for (std::vector<uint32_t>& component : values) {
            for (uint32_t& v : component)
                v = std::uniform_int_distribution<uint32_t>(0, range)(rng);
        }
        const Meshlet m = BuildMeshlet(triangles, values, iteration % 4 == 3);
        const MeshletRecord& r = m.record;
        SCOPED_TRACE(iteration);
        const bool storable = std::any_of(triangles.begin(), triangles.end(), ThreeVertices);
        ASSERT_EQ(r.stripFailed, !storable);
        if (!storable)
            continue;
        leadMoved += ThreeVertices(m.local.triangles[0]) ? 0 : 1;

        std::vector<uint32_t> degree(triangles.size(), 0);
        for (const DualEdge& link : m.local.links) {
            degree[link.lowTriangle] += link.flag;
            degree[link.highTriangle] += link.flag;
        }
        EXPECT_LE(*std::max_element(degree.begin(), degree.end()), 2u);

        const uint32_t t = uint32_t(triangles.size());
        const uint32_t v = uint32_t(m.meshIdOfLocal.size());
        ASSERT_EQ(r.triangleCount, t);
        ASSERT_EQ(r.vertexCount, v);
        EXPECT_EQ(r.vertexCounter, v);
        uint32_t strips = 1;
        for (uint32_t i = 1; i < t; ++i)
            strips += TestBit(r.restartBits, i - 1) ? 1 : 0;
        broken += strips > 1 ? 1 : 0;
        EXPECT_EQ(r.slotBitCount, t + 2 * strips - 3);
        EXPECT_EQ(r.stripRefs.size(), size_t(t + 2 * strips - v));

        std::vector<int32_t> sorted = r.localIndex;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t j = 0; j < v; ++j)
            ASSERT_EQ(sorted[j], int32_t(j));
        EXPECT_TRUE(std::is_sorted(r.firstTriangle.begin(), r.firstTriangle.end()));
        EXPECT_EQ(Rotations(RecordTrianglesInMeshIds(m)), Rotations(triangles));
        for (uint32_t i = 0; i + 1 < t; ++i) {
            if (TestBit(r.restartBits, i)) {
                EXPECT_FALSE(TestBit(r.flipBits, i));
            }
        }

        // Values are the meshlet's, reordered, and the residuals undo exactly.
        for (uint32_t c = 0; c < 3; ++c) {
            for (uint32_t j = 0; j < v; ++j)
                ASSERT_EQ(r.values[c][size_t(r.localIndex[j])], m.local.values[c][j]);
            EXPECT_EQ(UndoPrediction(r, r.residuals[c]), r.values[c]);
        }

        // The first triangle has three distinct vertices, as the stream needs,
        // and the decoder's reading of bits and references rebuilds it all.
        ASSERT_TRUE(ThreeVertices(r.triangles[0]));
        ASSERT_EQ(r.newVertexBitCount, r.slotBitCount);
        std::vector<Triangle> rebuilt;
        std::vector<uint32_t> introducedBy;
        ReplayStrips(r, rebuilt, introducedBy);
        EXPECT_EQ(rebuilt, r.triangles);
        EXPECT_EQ(introducedBy, r.firstTriangle);
    }
    // The generator must reach the cases it is meant to cover.
    EXPECT_GT(broken, 100u);
    EXPECT_GT(leadMoved, 10u);
}

TEST(StripLinks, AugmentingPathOfOneLinkJoinsTwoChainEnds)
{
    // 1 and 3 each spend their one try on a link selected from the other side
    // (0 - 1 and 2 - 3), leaving 1 - 3 between two chain ends.
    const std::vector<TrianglePair> links { { 0, 1 }, { 1, 3 }, { 2, 3 } };
    const std::vector<uint32_t> centroids { 10, 11, 31, 30 };
    AdjacencyMesh greedy = LinkGraph(centroids, links);
    PairOddVertices(greedy, 0);
    EXPECT_EQ(SelectedLinks(greedy), (std::vector<TrianglePair> { { 0, 1 }, { 2, 3 } }));
    AdjacencyMesh joined = LinkGraph(centroids, links);
    PairOddVertices(joined, 8);
    EXPECT_EQ(SelectedLinks(joined), links);
}

TEST(StripLinks, PathSearchGivesUpAfter1024Visits)
{
    // Greedy selects B-F, B-H, H-A, A-K, F-F2 and each leaf's two pendant
    // links, leaving S and E without links. From S (the first start) the
    // search enters A's dead ends first: every leaf costs three visits (the
    // leaf and its two pendants), and a pendant linked back to H one more
    // (H is on the path). Only then does it find S-H-B-E, whose last visit is
    // number 5 + 3 * leaves + backLinks. Past the budget the search from S
    // fails and the next start that finds a path, E, takes E-B-F-G instead.
    enum : uint32_t { B, H, S, A, K, F, F2, E, G, FirstLeaf };
    auto build = [](uint32_t leaves, uint32_t backLinks) {
        std::vector<TrianglePair> links { { B, F }, { H, A }, { B, H }, { H, S }, { A, K }, { F, F2 }, { F, G },
            { B, E } };
        std::vector<uint32_t> centroids { 100, 102, 300, 103, 104, 101, 100, 200, 400 };
        for (uint32_t i = 0; i < leaves; ++i) {
            const uint32_t leaf = FirstLeaf + 3 * i;
            links.insert(links.end(), { { A, leaf }, { leaf, leaf + 1 }, { leaf, leaf + 2 } });
            if (i < backLinks)
                links.push_back({ H, leaf + 1 });
            centroids.insert(centroids.end(), { 500, 501, 502 });
        }
        AdjacencyMesh mesh = LinkGraph(centroids, links);
        PairOddVertices(mesh, 1);
        return mesh;
    };
    const AdjacencyMesh within = build(339, 2); // last visit 1024
    EXPECT_TRUE(Selected(within, H, S));
    EXPECT_FALSE(Selected(within, B, H));
    EXPECT_TRUE(Selected(within, B, E));
    EXPECT_TRUE(Selected(within, B, F));
    EXPECT_FALSE(Selected(within, F, G));

    const AdjacencyMesh beyond = build(339, 3); // would be visit 1025
    EXPECT_FALSE(Selected(beyond, H, S));
    EXPECT_TRUE(Selected(beyond, B, H));
    EXPECT_TRUE(Selected(beyond, B, E));
    EXPECT_FALSE(Selected(beyond, B, F));
    EXPECT_TRUE(Selected(beyond, F, G));
}

TEST(StripLinks, LaterStepsMayPassThroughEarlierPaths)
{
    // Greedy closes the loop 0-1-2 and leaves 3 and 4 alone. Step one takes
    // 3-1-0-4; step two, from 3 again, runs 3-2-1-4 through triangles of the
    // first path, and the five triangles end as one loop.
    const std::vector<TrianglePair> links { { 1, 2 }, { 1, 3 }, { 0, 4 }, { 1, 4 }, { 2, 3 }, { 0, 1 }, { 0, 2 } };
    const std::vector<uint32_t> centroids { 7, 2, 0, 5, 0 };
    const std::vector<std::vector<TrianglePair>> expected {
        { { 0, 1 }, { 0, 2 }, { 1, 2 } },
        { { 0, 2 }, { 0, 4 }, { 1, 2 }, { 1, 3 } },
        { { 0, 2 }, { 0, 4 }, { 1, 3 }, { 1, 4 }, { 2, 3 } },
        { { 0, 2 }, { 0, 4 }, { 1, 3 }, { 1, 4 }, { 2, 3 } },
    };
    for (uint32_t steps = 0; steps < 4; ++steps) {
        AdjacencyMesh mesh = LinkGraph(centroids, links);
        PairOddVertices(mesh, steps);
        EXPECT_EQ(SelectedLinks(mesh), expected[steps]) << steps << " steps";
    }
}
