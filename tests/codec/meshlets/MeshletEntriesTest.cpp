// Meshlet entries and topology reuse on hand-made quantised meshes.
#undef NDEBUG
#include "codec/meshlets/MeshletEntries.h"
#include "codec/entropy/BitPacking.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <numeric>

namespace Orvalo::QRV {
namespace {

    // n separate quads (two triangles each) over 4n vertices, three position
    // components and one more component; quantised values on 8-bit grids.
    struct QuadSoup {
        std::vector<Triangle> triangles;
        std::vector<uint32_t> parts;
        std::vector<std::vector<uint32_t>> values;
        std::vector<std::vector<uint32_t>> perQuad; // partition: one quad per meshlet

        explicit QuadSoup(uint32_t n)
        {
            values.assign(4, {});
            for (uint32_t q = 0; q < n; ++q) {
                const uint32_t a = 4 * q;
                triangles.push_back({ a, a + 1, a + 2 });
                triangles.push_back({ a, a + 2, a + 3 });
                parts.insert(parts.end(), { q % 3, q % 3 });
                perQuad.push_back({ 2 * q, 2 * q + 1 });
                const uint32_t corners[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
                for (const auto& corner : corners) {
                    values[0].push_back(q % 16 * 10 + corner[0] * 5);
                    values[1].push_back(q / 16 * 10 + corner[1] * 5);
                    values[2].push_back(q % 7);
                    values[3].push_back((q * 37 + corner[0] * 3 + corner[1]) % 256);
                }
            }
        }

        // With its edge adjacency, as the strip builder needs it.
        AdjacencyMesh Adjacency() const
        {
            AdjacencyMesh mesh(triangles, values, parts, { 0, 1, 2, 3 });
            BuildEdgeAdjacency(mesh, false);
            return mesh;
        }
    };

    OrvaloMesh MeshWithStats(uint32_t components)
    {
        OrvaloMesh mesh;
        mesh.componentStats.assign(components, ComponentStats { 0.0f, 255.0f, 8.0f });
        mesh.componentCount = components;
        // As the default settings the strips are built with.
        mesh.predictFromPreviousVertex = CompressionSettings().predictFromPreviousVertex;
        return mesh;
    }

    TEST(MeshletEntries, ParallelChunksOf64GiveOneEntryPerMeshletInOrder)
    {
        const QuadSoup soup(65); // chunks of meshlets 0-63 and 64
        const AdjacencyMesh source = soup.Adjacency();
        OrvaloMesh mesh = MeshWithStats(4);
        std::vector<MeshletEntry> entries;
        ASSERT_TRUE(BuildTriangleStrips(mesh, soup.perQuad, source, {}, {}, entries));
        ASSERT_EQ(entries.size(), 65u);
        for (uint32_t q = 0; q < 65; ++q) {
            const MeshletEntry& entry = entries[q];
            EXPECT_EQ(entry.record.triangleCount, 2u);
            EXPECT_EQ(entry.record.vertexCount, 4u);
            EXPECT_EQ(entry.record.part, q % 3);
            // Topology only; the residuals moved into the entry, component after component.
            EXPECT_TRUE(entry.record.values.empty());
            EXPECT_TRUE(entry.record.residuals.empty());
            EXPECT_TRUE(entry.record.componentStats.empty());
            ASSERT_EQ(entry.residualArray.size(), 16u);
            // The first vertex of every component is predicted as 0, so its residual is its zigzag value.
            EXPECT_EQ(entry.residualArray[8], ZigZagEncode(int32_t(q % 7)));
            // The quad's box in quantised units, and a flat quad's normals all point along z.
            EXPECT_EQ(entry.quantizedBox[0], float(q % 16 * 10));
            EXPECT_EQ(entry.quantizedBox[3], float(q % 16 * 10 + 5));
            EXPECT_EQ(entry.quantizedBox[2], float(q % 7));
            EXPECT_EQ(entry.quantizedBox[5], float(q % 7));
            EXPECT_EQ(entry.normalSphere[3], 0.0f);
            EXPECT_EQ(std::abs(entry.normalSphere[2]), 1.0f);
        }

        std::vector<MeshletEntry> single;
        {
            Platform::ScopedParallelismLimit limit(1);
            ASSERT_TRUE(BuildTriangleStrips(mesh, soup.perQuad, source, {}, {}, single));
        }
        for (uint32_t q = 0; q < 65; ++q) {
            EXPECT_EQ(single[q].residualArray, entries[q].residualArray);
            EXPECT_EQ(single[q].record.triangles, entries[q].record.triangles);
            EXPECT_EQ(single[q].quantizedBox, entries[q].quantizedBox);
        }
    }

    TEST(MeshletEntries, FailedStripsOrCopiesLeaveTheOutputUntouched)
    {
        const QuadSoup soup(70);
        const AdjacencyMesh source = soup.Adjacency();
        OrvaloMesh mesh = MeshWithStats(4);
        std::vector<MeshletEntry> earlier(1);
        earlier[0].residualArray = { 7 };

        // Records of three-vertex meshlets for four-vertex quads: every meshlet
        // still runs, and the whole call fails.
        const QuadSoup triangles(70);
        std::vector<std::vector<uint32_t>> halves;
        for (uint32_t t = 0; t < 140; ++t)
            halves.push_back({ t });
        std::vector<MeshletEntry> halfEntries;
        ASSERT_TRUE(BuildTriangleStrips(mesh, halves, triangles.Adjacency(), {}, {}, halfEntries));
        std::vector<MeshletRecord> records;
        for (MeshletEntry& entry : halfEntries)
            records.push_back(entry.record);
        MeshletReuseInfo copy;
        copy.baseRecords = &records;
        EXPECT_FALSE(BuildTriangleStrips(mesh, soup.perQuad, source, {}, copy, earlier));
        EXPECT_EQ(mesh.error, "Reused meshlet topology does not match the meshlet's vertices");
        ASSERT_EQ(earlier.size(), 1u);
        EXPECT_EQ(earlier[0].residualArray, std::vector<uint32_t>({ 7 }));
    }

    TEST(MeshletEntries, ReuseComparesVertexCountsWithTheBaseRecords)
    {
        const QuadSoup soup(3);
        const AdjacencyMesh source = soup.Adjacency();
        OrvaloMesh mesh = MeshWithStats(4);
        std::vector<MeshletEntry> entries;
        ASSERT_TRUE(BuildTriangleStrips(mesh, soup.perQuad, source, {}, {}, entries));
        std::vector<MeshletRecord> records;
        for (MeshletEntry& entry : entries)
            records.push_back(entry.record);

        // Same lists: the residuals and bounds of topology reuse equal the built ones.
        MeshletReuseInfo reuse;
        reuse.partition = &soup.perQuad;
        reuse.baseRecords = &records;
        std::vector<uint32_t> buffer;
        std::vector<MeshletResult> results;
        ASSERT_TRUE(ReuseMeshletTopology(mesh, soup.triangles, soup.values, reuse, 3, buffer, results));
        ASSERT_EQ(results.size(), 3u);
        ASSERT_EQ(buffer.size(), 3u * 16u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(results[i].record, &records[i]);
            EXPECT_EQ(results[i].residuals, buffer.data() + 16 * i);
            EXPECT_EQ(std::vector<uint32_t>(results[i].residuals, results[i].residuals + 16), entries[i].residualArray);
            EXPECT_EQ(results[i].quantizedBox, entries[i].quantizedBox);
            EXPECT_EQ(results[i].normalSphere, entries[i].normalSphere);
        }

        // Every meshlet may name the same record.
        const std::vector<uint32_t> sameRecord = { 1, 1, 1 };
        reuse.baseIndices = &sameRecord;
        ASSERT_TRUE(ReuseMeshletTopology(mesh, soup.triangles, soup.values, reuse, 3, buffer, results));
        for (const MeshletResult& result : results)
            EXPECT_EQ(result.record, &records[1]);
        reuse.baseIndices = nullptr;

        // One vertex less (a single triangle) or more (an extra triangle's corner).
        const std::vector<MeshletResult> before = results;
        for (const std::vector<uint32_t>& list : { std::vector<uint32_t> { 0 }, std::vector<uint32_t> { 0, 1, 2 } }) {
            const std::vector<std::vector<uint32_t>> partition = { list, soup.perQuad[1], soup.perQuad[2] };
            reuse.partition = &partition;
            mesh.error.clear();
            EXPECT_FALSE(ReuseMeshletTopology(mesh, soup.triangles, soup.values, reuse, 3, buffer, results));
            EXPECT_EQ(mesh.error, "Reused meshlet topology does not match the meshlet's vertices");
            ASSERT_EQ(results.size(), before.size());
            EXPECT_EQ(results[0].record, before[0].record);
        }

        // No component: refused before any meshlet is touched.
        buffer.assign(5, 9);
        EXPECT_FALSE(ReuseMeshletTopology(mesh, soup.triangles, {}, reuse, 3, buffer, results));
        EXPECT_EQ(mesh.error, "Mesh must have at least one position component.");
        EXPECT_EQ(buffer, std::vector<uint32_t>(5, 9));
    }

    TEST(MeshletEntries, FinishMeshletEntryKeepsTopologyOnly)
    {
        MeshletRecord record;
        record.triangleCount = 1;
        record.vertexCount = 3;
        record.triangles = { { 0, 1, 2 } };
        record.values = { { 0, 10, 0 }, { 0, 0, 10 }, { 5, 5, 5 }, { 1, 2, 3 } };
        record.residuals = { { 0, 20, 19 }, { 0, 0, 20 }, { 10, 0, 0 }, { 2, 2, 2 } };
        AdjacencyMesh source;
        source.positionComponentCount = 2;
        const std::vector<ComponentStats> stats(4, ComponentStats { 0.0f, 10.0f, 4.0f });
        MeshletEntry entry;
        FinishMeshletEntry(entry, std::move(record), source, stats);
        EXPECT_EQ(entry.residualArray, std::vector<uint32_t>({ 0, 20, 19, 0, 0, 20, 10, 0, 0, 2, 2, 2 }));
        // Only x and y are positions: the third component plays no part in the bounds.
        EXPECT_EQ(entry.quantizedBox, (std::array<float, 6> { 0, 0, 0, 10, 10, 0 }));
        EXPECT_EQ(entry.normalSphere, (std::array<float, 4> { 0, 0, 1, 0 }));
        EXPECT_EQ(entry.record.positionComponentCount, 2u);
        EXPECT_TRUE(entry.record.values.empty());
        EXPECT_TRUE(entry.record.residuals.empty());
        EXPECT_TRUE(entry.record.componentStats.empty());
        EXPECT_EQ(entry.record.triangles.size(), 1u);
    }

} // namespace
} // namespace Orvalo::QRV
