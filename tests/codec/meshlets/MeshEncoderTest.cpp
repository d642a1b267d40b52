// Mesh encoder: worked examples, error texts, round trips on random and real
// meshes, topology reuse, and output independent of the thread count.
#undef NDEBUG
#include "../EncoderTestSupport.h"
#include "support/MeshFiles.h"

#include "codec/entropy/BitPacking.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>

namespace Orvalo::QRV::Testing {
namespace {

    // A w x h grid of vertices in the xy plane with a bump in z, two consistently
    // wound triangles per cell.
    TestMesh MakeGrid(uint32_t w, uint32_t h, uint32_t positionComponents = 3)
    {
        // Vertex (x, y) has index y * w + x, and the grid has 2 * (w - 1) * (h - 1) triangles.
        // MakeGrid(4, 4) gives 16 vertices and 18 triangles, numbers that the texts in ErrorTexts
        // depend on.
        TestMesh mesh;
        std::vector<float> positions;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                positions.push_back(float(x));
                positions.push_back(float(y));
                if (positionComponents == 3)
                    positions.push_back(std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f));
            }
        }
        // Adding 1 to the left side rather than subtracting from h keeps the unsigned comparison
        // right for h = 0. A grid with one row or one column gets no triangles.
        for (uint32_t y = 0; y + 1 < h; ++y) {
            for (uint32_t x = 0; x + 1 < w; ++x) {
                // a is the lowest-index corner of the cell. With w = 4, x = 1, y = 2 it is 9, and
                // the triangles are { 9, 10, 14 } and { 9, 14, 13 }. They run along the shared
                // diagonal 9-14 in opposite directions, which is what makes the winding
                // consistent.
                const uint32_t a = y * w + x;
                mesh.triangles.push_back({ a, a + 1, a + w + 1 });
                mesh.triangles.push_back({ a, a + w + 1, a + w });
            }
        }
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, positionComponents, positions);
        // The ids come after the position, so they are component 3 of a 3D grid and component 2 of
        // a 2D one. Tests that add or insert attributes count components from this order.
        mesh.AddVertexIds(size_t(w) * h);
        // Called once the triangles are in place, because the part list has one entry per
        // triangle. Tests then overwrite parts[t] directly.
        mesh.SetOnePart();
        return mesh;
    }

    bool SameStreams(const Encoding::HuffmanStreamSet& x, const Encoding::HuffmanStreamSet& y)
    {
        // Compares the coded output: the bits, the decode tree and the tables that go with it. The
        // input side of a set, its symbols and overflow count, is not part of the comparison.
        return x.bitstream == y.bitstream && x.decodeTree == y.decodeTree && x.lookupTables == y.lookupTables
            && x.nodeCounts == y.nodeCounts && x.codeLengths == y.codeLengths;
    }

    // Every member a file or a decoder sees.
    void ExpectSameEncoding(const OrvaloMesh& x, const OrvaloMesh& y)
    {
        EXPECT_EQ(x.error, y.error);
        EXPECT_TRUE(SameStreams(x.topology, y.topology));
        EXPECT_EQ(x.topologyStartBits, y.topologyStartBits);
        // The sizes are asserted, not just expected, because the loop below indexes both vectors
        // with the same c. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(x.componentStreams.size(), y.componentStreams.size());
        for (size_t c = 0; c < x.componentStreams.size(); ++c)
            EXPECT_TRUE(SameStreams(x.componentStreams[c], y.componentStreams[c])) << "component " << c;
        EXPECT_EQ(x.componentStartBits, y.componentStartBits);
        EXPECT_EQ(x.meshletFirstValue, y.meshletFirstValue);
        EXPECT_EQ(x.meshletFirstTriangle, y.meshletFirstTriangle);
        ASSERT_EQ(x.componentStats.size(), y.componentStats.size());
        // Bytes are compared, which is stricter than ==: the statistics must match bit for bit, so
        // even a floating-point 0.0 against -0.0 would count as a difference between two runs.
        EXPECT_EQ(0,
            std::memcmp(
                x.componentStats.data(), y.componentStats.data(), x.componentStats.size() * sizeof(ComponentStats)));
        EXPECT_EQ(x.componentTypes, y.componentTypes);
        EXPECT_EQ(x.meshletCount, y.meshletCount);
        EXPECT_EQ(x.triangleCount, y.triangleCount);
        EXPECT_EQ(x.vertexCount, y.vertexCount);
        EXPECT_EQ(x.valueCount, y.valueCount);
        EXPECT_EQ(x.stripReferenceWords, y.stripReferenceWords);
        EXPECT_EQ(0, std::memcmp(x.bounds.data(), y.bounds.data(), sizeof(MeshBounds)));
        EXPECT_EQ(x.meshletDescriptors, y.meshletDescriptors);
        EXPECT_EQ(x.meshletPartIds, y.meshletPartIds);
        EXPECT_EQ(x.meshletComponentMasks, y.meshletComponentMasks);
        EXPECT_EQ(x.keptTriangleLists, y.keptTriangleLists);
        // For the kept records only the number is compared, while the kept triangle lists above
        // are compared in full.
        EXPECT_EQ(x.keptMeshletRecords.size(), y.keptMeshletRecords.size());
    }

    // ---- Worked examples ----

    TEST(MeshEncoder, OneTriangleIsOneMeshletOfThreeVertices)
    {
        // The smallest mesh that encodes, so that every count can be checked by hand.
        TestMesh input;
        input.triangles = { { 0, 1, 2 } };
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 0, 1, 0 });
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, { 0, 0, 1, 0, 0, 1 });
        input.AddVertexIds(3);
        input.SetOnePart();
        OrvaloMesh mesh;
        Encode(mesh, input);
        ASSERT_EQ(mesh.error, "");
        EXPECT_EQ(mesh.meshletCount, 1u);
        EXPECT_EQ(mesh.triangleCount, 1u);
        EXPECT_EQ(mesh.vertexCount, 3u);
        EXPECT_EQ(mesh.meshletFirstTriangle, std::vector<uint32_t>({ 0 }));
        EXPECT_EQ(mesh.meshletFirstValue, std::vector<uint32_t>({ 0 }));
        // Three position components, two texture coordinates and one vertex id make 6. Values are
        // counted per vertex and component, hence 3 * 6 = 18 below.
        EXPECT_EQ(mesh.componentCount, 6u);
        EXPECT_EQ(mesh.valueCount, 3u * 6u);
        EXPECT_EQ(mesh.topologyStartBits, std::vector<uint32_t>({ 0 }));
        EXPECT_EQ(mesh.meshletPartIds, std::vector<uint32_t>({ 0 }));
        EXPECT_EQ(mesh.meshletDescriptors.size(), 3u);
        // One entry per component in the order the attributes were added: position is type 0,
        // texture coordinate type 3, vertex id type 10. The same numbers are the bit positions in
        // the part type masks. In the data types below, the floats are 0 and the ids 1.
        EXPECT_EQ(mesh.componentTypes, std::vector<uint32_t>({ 0, 0, 0, 3, 3, 10 }));
        EXPECT_EQ(mesh.componentDataTypes, std::vector<uint32_t>({ 0, 0, 0, 0, 0, 1 }));
        EXPECT_TRUE(mesh.meshletComponentMasks.empty());
        // Bounds hold the minimum x, y, z followed by the maximum x, y, z. The three corners span
        // 0 to 1 in x and y and stay at 0 in z.
        EXPECT_EQ(mesh.bounds, MeshBounds({ 0, 0, 0, 1, 1, 0 }));
        ExpectRoundTrip(mesh, input, "one triangle");
    }

    TEST(MeshEncoder, MeshletsAreOrderedByPartKeepingPartitionOrder)
    {
        // Four separate triangles of parts 2, 0, 2, 1, one meshlet each.
        TestMesh input;
        // Triangle t owns vertices 3t to 3t + 2 and shares none, so a vertex id divided by 3 names
        // the input triangle it came from. The check on the decoded order below uses this.
        std::vector<float> positions;
        for (uint32_t t = 0; t < 4; ++t) {
            input.triangles.push_back({ 3 * t, 3 * t + 1, 3 * t + 2 });
            positions.insert(positions.end(), { float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, 0 });
        }
        // Sorting by part must be stable: part 0 holds triangle 1, part 1 holds triangle 3, and
        // part 2 holds triangles 0 and 2, which have to stay in that order.
        input.parts = { 2, 0, 2, 1 };
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        input.AddVertexIds(12);
        const std::vector<std::vector<uint32_t>> partition = { { 0 }, { 1 }, { 2 }, { 3 } };
        MeshletReuseInfo reuse;
        // The reuse info stores pointers only, so the partition has to outlive the Encode call.
        reuse.partition = &partition;
        reuse.keepTopology = true;
        OrvaloMesh mesh;
        Encode(mesh, input, {}, reuse);
        ASSERT_EQ(mesh.error, "");
        EXPECT_EQ(mesh.meshletPartIds, std::vector<uint32_t>({ 0, 1, 2, 2 }));
        // keepTopology with a given partition keeps nothing.
        EXPECT_TRUE(mesh.keptTriangleLists.empty());
        EXPECT_TRUE(mesh.keptMeshletRecords.empty());
        // The meshlets hold input triangles 1, 3, 0, 2 in this order.
        const DecodedMesh decoded = Decode(mesh);
        ASSERT_EQ(decoded.code, ResultCode::Success);
        // Components 0 to 2 are the position, so 3 is the vertex id, which survives whatever
        // renumbering the encoder does.
        const std::vector<uint32_t>& ids = decoded.components[3];
        std::vector<uint32_t> order;
        // Looks at the first decoded corner of each triangle. Ids 3, 4 and 5 all give 1 when
        // divided by 3, so it does not matter which corner the encoder puts first.
        for (uint32_t t = 0; t < 4; ++t)
            order.push_back(ids[decoded.triangles[t * 3]] / 3);
        EXPECT_EQ(order, std::vector<uint32_t>({ 1, 3, 0, 2 }));
        ExpectRoundTrip(mesh, input, "parts");
    }

    TEST(MeshEncoder, KeptTopologyFollowsThePartOrder)
    {
        // 29 * 19 cells make 1102 triangles.
        TestMesh input = MakeGrid(30, 20);
        // Part ids fall as the triangle index rises, so the part order is the reverse of the input
        // order and the encoder has to move meshlets. Triangle 0 gives 3306 / 1102 = 3, triangles
        // 1 to 367 give 2, 368 to 734 give 1, and the rest give 0.
        for (size_t t = 0; t < input.triangles.size(); ++t)
            input.parts[t] = uint32_t((input.triangles.size() - t) * 3 / input.triangles.size());
        MeshletReuseInfo reuse;
        reuse.keepTopology = true;
        OrvaloMesh mesh;
        Encode(mesh, input, {}, reuse);
        ASSERT_EQ(mesh.error, "");
        ASSERT_EQ(mesh.keptTriangleLists.size(), mesh.meshletCount);
        ASSERT_EQ(mesh.keptMeshletRecords.size(), mesh.meshletCount);
        EXPECT_TRUE(std::is_sorted(mesh.meshletPartIds.begin(), mesh.meshletPartIds.end()));
        // The kept lists and records must be reordered together with the meshlets. If one of them
        // stayed in partition order, record m would describe a different meshlet than part id m,
        // and a later encoding that reuses them would pair triangles with the wrong topology.
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            const MeshletRecord& record = mesh.keptMeshletRecords[m];
            EXPECT_EQ(record.part, mesh.meshletPartIds[m]);
            EXPECT_EQ(record.triangleCount, mesh.keptTriangleLists[m].size());
            EXPECT_EQ(input.parts[mesh.keptTriangleLists[m][0]], record.part);
            // A kept record carries the topology but no vertex values and no residuals; a follower
            // brings its own.
            EXPECT_TRUE(record.values.empty());
            EXPECT_TRUE(record.residuals.empty());
            EXPECT_EQ(record.predictFromPreviousVertex, CompressionSettings().predictFromPreviousVertex);
        }
        // Without keepTopology nothing is kept.
        OrvaloMesh plain;
        Encode(plain, input);
        EXPECT_TRUE(plain.keptTriangleLists.empty());
        EXPECT_TRUE(plain.keptMeshletRecords.empty());
    }

    // A closed band of n triangles over n vertices (n even), one meshlet.
    TestMesh MakeBand(uint32_t n)
    {
        // The band is a triangle strip whose last two triangles wrap around to vertices 0 and 1.
        // An open strip over n vertices would have n - 2 triangles; closing it gives n, so one
        // meshlet can reach the triangle limit and the vertex limit at the same time.
        TestMesh mesh;
        std::vector<float> positions;
        for (uint32_t v = 0; v < n; ++v) {
            // Integer division pairs the vertices: 2k and 2k + 1 share an angle and differ only in
            // z, 0 for the even one and 1 for the odd one. For n = 256 there are 128 angles.
            const float angle = float(v / 2) * 6.2831853f / float(n / 2);
            positions.insert(positions.end(), { std::cos(angle), std::sin(angle), float(v % 2) });
        }
        for (uint32_t i = 0; i < n; ++i) {
            // The corners alternate in order because a strip flips its winding at each step. For i
            // = 0 the triangle is { 0, 2, 1 }, for i = 1 it is { 1, 2, 3 }, and they cross edge
            // 1-2 in opposite directions. The alternation only fits together at the wrap when n is
            // even.
            const uint32_t a = i, b = (i + 1) % n, c = (i + 2) % n;
            if (i % 2 == 0)
                mesh.triangles.push_back({ a, c, b });
            else
                mesh.triangles.push_back({ a, b, c });
        }
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        mesh.AddVertexIds(n);
        mesh.SetOnePart();
        return mesh;
    }

    TEST(MeshEncoder, MeshletLimitsAre256TrianglesAnd256Vertices)
    {
        // Giving the partition explicitly bypasses the encoder's own choice of meshlets, so the
        // exact limits can be hit.
        std::vector<std::vector<uint32_t>> partition(1);
        MeshletReuseInfo reuse;
        reuse.partition = &partition;

        TestMesh band = MakeBand(256);
        // One meshlet lists all 256 triangles, which is exactly at both limits and must still be
        // accepted.
        partition[0].resize(256);
        std::iota(partition[0].begin(), partition[0].end(), 0u);
        OrvaloMesh mesh;
        Encode(mesh, band, {}, reuse);
        ExpectRoundTrip(mesh, band, "256 triangles, 256 vertices");
        EXPECT_EQ(MeshletTriangleCount(mesh, 0), 256u);
        EXPECT_EQ(MeshletVertexCount(mesh, 0), 256u);

        TestMesh grid = MakeGrid(20, 10); // 342 triangles over 200 vertices
        // The first meshlet gets 257 triangles, one too many, and the second the remaining 85.
        std::vector<std::vector<uint32_t>> split(2);
        std::vector<uint32_t> used;
        for (uint32_t t = 0; t < grid.triangles.size(); ++t) {
            split[t < 257 ? 0 : 1].push_back(t);
            if (t < 257)
                used.insert(used.end(), grid.triangles[t].begin(), grid.triangles[t].end());
        }
        // Counts the distinct vertices of the first meshlet. Its 257 triangles are six full rows
        // of 38 and 29 more, touching 7 * 20 + 16 = 156 vertices. That is below 256, so only the
        // triangle limit is exceeded, yet the message names both counts.
        std::sort(used.begin(), used.end());
        const size_t vertices = size_t(std::unique(used.begin(), used.end()) - used.begin());
        reuse.partition = &split;
        Encode(mesh, grid, {}, reuse);
        EXPECT_EQ(mesh.error,
            "Meshlet has 257 triangles and " + std::to_string(vertices) + " vertices, the limits are 256 and 256");
    }

    TEST(MeshEncoder, PartTypeMasksSelectTheComponentsOfEachMeshlet)
    {
        // 144 vertices and 242 triangles, of which the first 121 go to part 1.
        TestMesh input = MakeGrid(12, 12);
        std::vector<float> normals;
        for (size_t v = 0; v < 144; ++v)
            normals.insert(normals.end(), { std::sin(float(v) * 0.1f), std::cos(float(v) * 0.1f) });
        // Inserted between position and vertex id, which gives components 0 to 2 for the position,
        // 3 and 4 for the normal and 5 for the id. The component masks expected below rely on this
        // order.
        input.attributes.insert(input.attributes.begin() + 1,
            TestAttribute { ORVALO_QRV_ATTRIBUTE_NORMAL, 2, ORVALO_QRV_DATA_FLOAT32, normals });
        // Part 1: the lower half of the cells.
        for (size_t t = 0; t < input.triangles.size(); ++t)
            input.parts[t] = t < input.triangles.size() / 2 ? 1 : 0;

        const uint64_t all = ~uint64_t(0);
        OrvaloMesh full;
        // One mask per part. When no part leaves anything out, the encoder stores no masks per
        // meshlet at all.
        const std::vector<uint64_t> everything = { all, all };
        Encode(full, input, {}, {}, everything);
        ASSERT_EQ(full.error, "");
        EXPECT_TRUE(full.meshletComponentMasks.empty());
        ExpectRoundTrip(full, input, "every part carries everything");

        // Part 1 lacks the normal; part 0 keeps everything but lists only some types.
        const std::vector<uint64_t> masks = { (1u << 1) | (uint64_t(1) << 10), uint64_t(1) << 10 };
        // The two kinds of mask differ: those passed in have one bit per attribute type, those
        // stored per meshlet have one bit per component. Part 0 lists types 1 and 10 only, but its
        // meshlets still carry the position, because the position is kept whether or not a mask
        // names type 0.
        OrvaloMesh masked;
        Encode(masked, input, {}, {}, masks);
        ASSERT_EQ(masked.error, "");
        ASSERT_EQ(masked.meshletComponentMasks.size(), masked.meshletCount);
        const DecodedMesh decoded = Decode(masked);
        ASSERT_EQ(decoded.code, ResultCode::Success) << decoded.message;
        // Decoded values of all meshlets lie one after another, so the first vertex of meshlet m
        // is needed to find its range in the component arrays.
        const MeshletOffsets offsets = ComputeMeshletOffsets(masked);
        for (uint32_t m = 0; m < masked.meshletCount; ++m) {
            // Bits 0 to 2 are the position, 3 and 4 the normal, 5 the vertex id. Part 1 loses bits
            // 3 and 4, which leaves 0b100111; part 0 keeps all six.
            const uint64_t expected = masked.meshletPartIds[m] == 1 ? 0b100111u : 0b111111u;
            EXPECT_EQ(masked.meshletComponentMasks[m], expected) << m;
            if (masked.meshletPartIds[m] == 1) {
                // A meshlet without the normal codes its marker only; it decodes as zeros.
                const uint32_t first = offsets.firstVertex[m];
                for (uint32_t u = first; u < first + MeshletVertexCount(masked, m); ++u) {
                    EXPECT_EQ(decoded.components[3][u], 0u);
                    EXPECT_EQ(decoded.components[4][u], 0u);
                }
            }
        }
        ExpectRoundTrip(masked, input, "part 1 without normals");
    }

    TEST(MeshEncoder, TwoComponentPositionHasZeroDepth)
    {
        // x runs from 0 to 8 and y from 0 to 6. The mesh has no third position component, so the
        // bounds must fill in 0 for both the minimum and the maximum of z.
        TestMesh input = MakeGrid(9, 7, 2);
        OrvaloMesh mesh;
        Encode(mesh, input);
        ExpectRoundTrip(mesh, input, "2D positions");
        EXPECT_EQ(mesh.bounds, MeshBounds({ 0, 0, 0, 8, 6, 0 }));
    }

    TEST(MeshEncoder, VertexDynamicMasksOrThePartsOfEachVertex)
    {
        // Vertex 2 lies in triangles of parts 0 and 1 and gets 0b001 | 0b110 = 0b111. Vertex 4
        // lies in parts 1 and 5 and gets all bits, since a part without a mask counts as all
        // types. Vertex 6 gets part 0's 0b001, and the unused vertex 7 stays 0.
        const std::vector<Triangle> triangles = { { 0, 1, 2 }, { 2, 3, 4 }, { 4, 5, 9 }, { 6, 6, 6 } };
        const uint64_t all = ~uint64_t(0);
        // Part 5 has no mask (all types); the fourth triangle has no part id (part 0);
        // vertex 9 is past the vertex count; vertex 7 is unused.
        EXPECT_EQ(ComputeVertexDynamicMasks(
                      triangles, std::vector<uint32_t> { 0, 1, 5 }, std::vector<uint64_t> { 0b001, 0b110 }, 8),
            std::vector<uint64_t>({ 0b001, 0b001, 0b111, 0b110, all, all, 0b001, 0 }));
        // Without triangles the result still has one entry per vertex, all zero.
        EXPECT_EQ(ComputeVertexDynamicMasks({}, {}, {}, 2), std::vector<uint64_t>({ 0, 0 }));
    }

    TEST(MeshEncoder, StreamSetTasksReportOverflowAndSkipUncodedTopology)
    {
        // With no components, stream set 0 is the topology, the only set exercised here. The job
        // refers to the mesh, so changes to the mesh between the calls are seen and the coded
        // words end up in it.
        OrvaloMesh mesh;
        mesh.componentCount = 0;
        const std::vector<MeshletResult> results;
        StreamSetJob job { mesh, results, false, 0 };
        // The overflow is set by hand. This job is marked as not coding topology, so the task must
        // return without reporting it and without writing start bits.
        mesh.topology.overflow = 1;
        EncodeStreamSet(job, 0);
        EXPECT_FALSE(job.symbolOverflow.load());
        EXPECT_TRUE(mesh.topologyStartBits.empty());

        // The same mesh with topology coding switched on now reports the overflow. The failing
        // index stays at -1, which separates a symbol overflow from a failure tied to a particular
        // index.
        StreamSetJob coded { mesh, results, true, 0 };
        EncodeStreamSet(coded, 0);
        EXPECT_TRUE(coded.symbolOverflow.load());
        EXPECT_EQ(coded.failingIndex.load(), -1);

        // Clearing the overflow and using a new job shows that the flag belongs to the job and is
        // not carried over.
        mesh.topology.overflow = 0;
        StreamSetJob empty { mesh, results, true, 0 };
        EncodeStreamSet(empty, 0);
        EXPECT_FALSE(empty.symbolOverflow.load());
        EXPECT_EQ(empty.failingIndex.load(), -1);
        // A set without symbols codes to one zero word.
        EXPECT_EQ(mesh.topology.bitstream, std::vector<uint32_t>({ 0 }));
    }

    // ---- Error texts ----

    TEST(MeshEncoder, ErrorTexts)
    {
        // 18 triangles, 0 to 17, over 16 vertices, 0 to 15. The out-of-range cases below use 18
        // and 16, the first invalid values, to catch checks that are off by one.
        const TestMesh grid = MakeGrid(4, 4);
        const std::vector<AttributeDesc> descriptors = grid.Descriptors();
        const std::vector<std::vector<uint32_t>> emptyMeshlet = { { 0, 1 }, {} };
        const std::vector<std::vector<uint32_t>> pastEnd = { { 0, 18 } };
        const std::vector<std::vector<uint32_t>> twoMeshlets = { { 0, 1 }, { 2, 3 } };

        std::vector<MeshletRecord> records;
        // A regular encoding supplies real base records, so the reuse cases below start from valid
        // data and differ from it in one respect.
        MeshletReuseInfo capture;
        capture.keepTopology = true;
        OrvaloMesh kept;
        Encode(kept, grid, {}, capture);
        ASSERT_EQ(kept.error, "");
        records = kept.keptMeshletRecords;
        // Records made from 8 triangles over 9 vertices are consistent in themselves but belong to
        // another mesh. They must fail on the vertex match and not on the consistency check.
        OrvaloMesh smaller;
        Encode(smaller, MakeGrid(3, 3), {}, capture);
        ASSERT_EQ(smaller.error, "");
        std::vector<MeshletRecord> broken = records;
        // Repeating one local index in place of another damages the record itself, so it is
        // rejected as inconsistent before it is compared with a meshlet.
        broken[0].localIndex[0] = broken[0].localIndex[1];
        const std::vector<uint32_t> oneIndex = { 0 };
        // The second entry equals the number of records, one past the last valid index.
        const std::vector<uint32_t> indexPastEnd = { 0, uint32_t(records.size()) };
        const std::vector<uint32_t> sameRecord = { 0, 0 };
        const std::vector<MeshletRecord> noRecords;
        const std::vector<std::vector<uint32_t>> twoOfOne = { { 0 }, { 1 } };
        // One meshlet more than there are records. Without base indices meshlet m takes record m,
        // so the last one has nothing to take.
        const std::vector<std::vector<uint32_t>> keptPlusOne = [&] {
            std::vector<std::vector<uint32_t>> lists = kept.keptTriangleLists;
            lists.push_back({ 0 });
            return lists;
        }();

        // The initializers of reuse below give, in order, the partition, the base records, the
        // base indices and keepTopology. A null partition together with records is the copy mode,
        // in which the mesh is partitioned anew. The pointers refer to locals above, which must
        // stay alive until the loop has run.
        struct Case {
            const char* name;
            std::vector<Triangle> triangles;
            std::vector<uint32_t> parts;
            bool withAttributes;
            MeshletReuseInfo reuse;
            std::string error;
        };
        const std::vector<Triangle> t = grid.triangles;
        std::vector<Triangle> wrapping = t;
        // The largest 32-bit index is a case of its own: a check written as index + 1 >
        // vertexCount would wrap to 0 and let it through.
        wrapping[3][1] = 0xFFFFFFFFu;
        std::vector<Triangle> pastVertices = t;
        pastVertices[5][2] = 16;
        // Several checks appear both with and without base records, because reuse must reject bad
        // input just as a fresh encoding does. Only the text for a mesh without attributes differs
        // between the two.
        const std::vector<Case> cases = {
            { "no attribute", t, grid.parts, false, {},
                "Mesh must have at least one face and one position component." },
            { "no triangle", {}, {}, true, {}, "Mesh must have at least one face and one position component." },
            { "no component when reusing", t, grid.parts, false, { &twoOfOne, &records, nullptr, false },
                "Mesh must have at least one position component." },
            { "vertex index past the end", pastVertices, grid.parts, true, {},
                "Triangle 5 uses vertex 16, but the mesh has 16 vertices." },
            { "vertex index 0xFFFFFFFF", wrapping, grid.parts, true, {},
                "Triangle 3 uses vertex 4294967295, but the mesh has 16 vertices." },
            { "vertex index past the end when reusing", wrapping, grid.parts, true,
                { &twoOfOne, &records, nullptr, false },
                "Triangle 3 uses vertex 4294967295, but the mesh has 16 vertices." },
            { "part ids missing", t, { 0, 0 }, true, {}, "The mesh has 18 triangles, but only 2 part ids." },
            { "empty meshlet", t, grid.parts, true, { &emptyMeshlet, nullptr, nullptr, false },
                "Meshlet 1 of the partition has no triangles." },
            { "empty meshlet when reusing", t, grid.parts, true, { &emptyMeshlet, &records, nullptr, false },
                "Meshlet 1 of the partition has no triangles." },
            { "triangle past the end", t, grid.parts, true, { &pastEnd, nullptr, nullptr, false },
                "Meshlet 0 of the partition lists triangle 18, but the mesh has 18 triangles." },
            { "triangle past the end when reusing", t, grid.parts, true, { &pastEnd, &records, nullptr, false },
                "Meshlet 0 of the partition lists triangle 18, but the mesh has 18 triangles." },
            { "fewer base records than meshlets", t, grid.parts, true, { &keptPlusOne, &records, nullptr, false },
                "The mesh has " + std::to_string(keptPlusOne.size()) + " meshlets, but only "
                    + std::to_string(records.size()) + " base meshlet records." },
            { "fewer base indices than meshlets", t, grid.parts, true, { &twoOfOne, &records, &oneIndex, false },
                "The mesh has 2 meshlets, but only 1 base meshlet indices." },
            { "base index out of range", t, grid.parts, true, { &twoOfOne, &records, &indexPastEnd, false },
                "Meshlet 1 names base meshlet record " + std::to_string(records.size()) + ", but there are "
                    + std::to_string(records.size()) + " base meshlet records." },
            { "inconsistent base record", t, grid.parts, true, { &kept.keptTriangleLists, &broken, nullptr, false },
                "Base meshlet record 0 is inconsistent." },
            { "reused meshlet with other vertices", t, grid.parts, true, { &twoMeshlets, &records, &sameRecord, false },
                "Reused meshlet topology does not match the meshlet's vertices" },
            { "copied inconsistent records", t, grid.parts, true, { nullptr, &broken, nullptr, false },
                "Base meshlet record 0 is inconsistent." },
            { "copied records of another mesh", t, grid.parts, true,
                { nullptr, &smaller.keptMeshletRecords, nullptr, false },
                "Reused meshlet topology does not match the meshlet's vertices" },
            { "no base records", t, grid.parts, true, { nullptr, &noRecords, nullptr, false },
                "The mesh has " + std::to_string(kept.meshletCount) + " meshlets, but only 0 base meshlet records." },
        };
        for (const Case& c : cases) {
            // An empty attribute list stands for a mesh without a position component.
            const std::vector<AttributeDesc> attributes = c.withAttributes ? descriptors : std::vector<AttributeDesc>();
            // A new mesh for each case, so an error left by the previous case cannot satisfy the
            // comparison.
            OrvaloMesh mesh;
            EncodeMesh(mesh, c.triangles, attributes, c.parts, {}, c.reuse, {}, {});
            EXPECT_EQ(mesh.error, c.error) << c.name;
        }
    }

    TEST(MeshEncoder, NonFiniteRangeFailsTheMesh)
    {
        TestMesh input = MakeGrid(3, 3);
        OrvaloMesh mesh;
        // Each value is finite, but max - min is not.
        input.attributes[0].words[0] = -3.0e38f;
        // Words 0 and 3 are the x values of vertices 0 and 1. Their difference is 6e38, above the
        // largest float of about 3.4e38, so the range becomes infinite.
        input.attributes[0].words[3] = 3.0e38f;
        Encode(mesh, input);
        EXPECT_EQ(mesh.error,
            "Component 0 (position) spans a range of values that is not finite, so it cannot be quantized.");

        input = MakeGrid(3, 3);
        std::vector<float> custom(9, 0.0f);
        // The same failure in a custom attribute. It is added after three position components and
        // the vertex id, so the message must name component 4.
        custom[4] = std::numeric_limits<float>::max();
        custom[5] = -std::numeric_limits<float>::max();
        input.AddFloat(12, 1, custom);
        Encode(mesh, input);
        EXPECT_EQ(mesh.error,
            "Component 4 (custom attribute) spans a range of values that is not finite, so it cannot be quantized.");

        // The widest finite range still encodes.
        custom[4] = 1.0e38f;
        // The difference is now 2e38, still below 3.4e38. The attribute was added last, so back()
        // is the one to replace.
        custom[5] = -1.0e38f;
        input.attributes.back().words = custom;
        Encode(mesh, input);
        ExpectRoundTrip(mesh, input, "range of 2e38");
    }

    // ---- Degenerate first triangles ----

    TEST(MeshEncoder, DegenerateFirstTriangleStillDecodes)
    {
        // Without welding a single mesh keeps degenerate triangles; whichever
        // begins a meshlet's strips must not make the meshlet unreadable.
        const std::vector<std::vector<Triangle>> cases = {
            { { 0, 0, 1 }, { 1, 2, 3 }, { 2, 4, 3 } },
            { { 0, 0, 0 } },
            { { 1, 0, 1 } },
            { { 2, 2, 2 }, { 0, 1, 1 }, { 1, 2, 3 }, { 0, 0, 0 }, { 4, 3, 2 } },
            { { 3, 3, 4 }, { 3, 3, 4 }, { 0, 1, 2 } },
        };
        // The triangle lists use at most vertices 0 to 4, so one set of five positions serves them
        // all.
        for (size_t i = 0; i < cases.size(); ++i) {
            TestMesh input;
            input.triangles = cases[i];
            input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 2, 1, 0.5f });
            input.AddVertexIds(5);
            input.SetOnePart();
            // Both prediction modes are run because each must cope with a first triangle that
            // repeats a vertex.
            for (bool previousVertex : { false, true }) {
                CompressionSettings settings;
                settings.predictFromPreviousVertex = previousVertex;
                MeshletReuseInfo keep;
                keep.keepTopology = true;
                OrvaloMesh mesh;
                Encode(mesh, input, settings, keep);
                ExpectRoundTrip(mesh, input, "case " + std::to_string(i));
                // Later encodings over the kept topology number the copies the same way.
                MeshletReuseInfo reuse;
                // Here the partition and the records both come from the first encoding, so the
                // triangle order within each meshlet is the one the records were made with.
                reuse.partition = &mesh.keptTriangleLists;
                reuse.baseRecords = &mesh.keptMeshletRecords;
                OrvaloMesh follower;
                Encode(follower, input, settings, reuse);
                ExpectRoundTrip(follower, input, "reused, case " + std::to_string(i));
                MeshletReuseInfo copy;
                // Without a partition the encoder has to arrive at the same meshlets by itself. It
                // does so because the input and the settings are unchanged.
                copy.baseRecords = &mesh.keptMeshletRecords;
                Encode(follower, input, settings, copy);
                ExpectRoundTrip(follower, input, "copied, case " + std::to_string(i));
            }
        }
    }

    // ---- Topology reuse ----

    TestMesh Displaced(const TestMesh& input, float amount)
    {
        // Expects attribute 0 to be the float position; triangles, parts and other attributes are
        // copied unchanged. The shift varies with the float index, so x, y and z of a vertex move
        // differently, and it never exceeds amount in size. The first value stays put because
        // sin(0) is 0.
        TestMesh moved = input;
        std::vector<float>& positions = moved.attributes[0].words;
        for (size_t i = 0; i < positions.size(); ++i)
            positions[i] += amount * std::sin(float(i) * 0.7f);
        return moved;
    }

    TEST(MeshEncoder, FollowerTakesTheBaseTopology)
    {
        // 1872 triangles, with every third one in part 1. Interleaving the parts over the surface
        // makes the topology harder than a plain grid and gives the part ordering something to do.
        TestMesh anchorInput = MakeGrid(40, 25);
        for (size_t t = 0; t < anchorInput.triangles.size(); ++t)
            anchorInput.parts[t] = uint32_t(t % 3 == 0);
        MeshletReuseInfo keep;
        keep.keepTopology = true;
        OrvaloMesh anchor;
        Encode(anchor, anchorInput, {}, keep);
        ExpectRoundTrip(anchor, anchorInput, "anchor");
        const DecodedMesh anchorDecoded = Decode(anchor);

        // The values differ but the triangles do not, which is the condition for taking over the
        // base topology.
        const TestMesh followerInput = Displaced(anchorInput, 0.4f);
        MeshletReuseInfo reuse;
        reuse.partition = &anchor.keptTriangleLists;
        reuse.baseRecords = &anchor.keptMeshletRecords;
        reuse.keepTopology = true;
        OrvaloMesh follower;
        Encode(follower, followerInput, {}, reuse);
        ExpectRoundTrip(follower, followerInput, "follower");
        // The topology must match bit for bit, not merely decode to the same triangles, since the
        // follower takes it from the records instead of building strips again.
        EXPECT_TRUE(SameStreams(follower.topology, anchor.topology));
        EXPECT_EQ(follower.topologyStartBits, anchor.topologyStartBits);
        EXPECT_EQ(follower.meshletPartIds, anchor.meshletPartIds);
        EXPECT_EQ(Decode(follower).triangles, anchorDecoded.triangles);
        EXPECT_TRUE(follower.keptTriangleLists.empty());

        // With base indices the follower stores no topology at all and decodes
        // on the anchor's.
        std::vector<uint32_t> identity(anchor.meshletCount);
        // Meshlet m names base record m. The order has to be that of the anchor, because the
        // overlay decode below pairs the two meshes meshlet by meshlet.
        std::iota(identity.begin(), identity.end(), 0u);
        reuse.baseIndices = &identity;
        OrvaloMesh dynamic;
        Encode(dynamic, followerInput, {}, reuse);
        ASSERT_EQ(dynamic.error, "");
        EXPECT_TRUE(dynamic.topologyStartBits.empty());
        EXPECT_TRUE(dynamic.topology.symbols.empty());
        EXPECT_TRUE(dynamic.topology.bitstream.empty());
        // Descriptors are still written although the topology is not, and they are the same as
        // those of the follower that carries its own topology.
        EXPECT_EQ(dynamic.meshletDescriptors, follower.meshletDescriptors);

        // One bit per anchor meshlet, all set, so the values of the whole mesh come from the
        // dynamic encoding and none from the anchor.
        std::vector<uint32_t> mask(WordsForBits(anchor.meshletCount), 0);
        for (uint32_t m = 0; m < anchor.meshletCount; ++m)
            SetBit(mask, m);
        // Both meshes have the same components in the same order, so component c maps to c.
        std::vector<int32_t> mapping(anchor.componentCount);
        std::iota(mapping.begin(), mapping.end(), 0);
        DecodedMesh overlay;
        // The buffers get their final size before the outputs take pointers into them; resizing a
        // component afterwards would leave its pointer dangling.
        overlay.triangles.assign(size_t(anchor.triangleCount) * 3, 0);
        overlay.components.assign(anchor.componentCount, std::vector<uint32_t>(anchor.vertexCount, 0));
        std::vector<ComponentOutput> outputs;
        for (std::vector<uint32_t>& values : overlay.components)
            outputs.push_back({ values.data(), 1 });
        ASSERT_EQ(DecodeMesh(anchor, &dynamic, mask, mapping, overlay.triangles.data(), outputs, -1, overlay.message),
            ResultCode::Success)
            << overlay.message;
        // Triangles come from the anchor and values from the dynamic mesh. The result must equal
        // the follower that stores both itself.
        EXPECT_EQ(overlay.triangles, anchorDecoded.triangles);
        EXPECT_EQ(overlay.components, Decode(follower).components);
    }

    TEST(MeshEncoder, EveryMeshletMayNameTheSameBaseRecord)
    {
        // Four copies of one quad, each its own meshlet, all on the first record.
        TestMesh input;
        // Quad q uses vertices 4q to 4q + 3 with the same corner pattern, for q = 2 { 8, 9, 10 }
        // and { 8, 10, 11 }. Numbered locally the four quads are identical, which is why one
        // record can serve them all.
        std::vector<float> positions;
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t a = 4 * q;
            input.triangles.push_back({ a, a + 1, a + 2 });
            input.triangles.push_back({ a, a + 2, a + 3 });
            positions.insert(
                positions.end(), { float(q), 0, 0, float(q) + 1, 0, 0, float(q) + 1, 1, float(q), float(q), 1, 0 });
        }
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        input.AddVertexIds(16);
        input.SetOnePart();
        const std::vector<std::vector<uint32_t>> partition = { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 } };
        std::vector<MeshletRecord> records;
        {
            MeshletReuseInfo keep;
            keep.keepTopology = true;
            // Encodes the first quad alone to obtain the record. Its two triangles use vertices 0
            // to 3 only, so the first 12 floats are all the positions it needs.
            TestMesh quad;
            quad.triangles = { input.triangles[0], input.triangles[1] };
            quad.AddFloat(
                ORVALO_QRV_ATTRIBUTE_POSITION, 3, std::vector<float>(positions.begin(), positions.begin() + 12));
            quad.AddVertexIds(4);
            quad.SetOnePart();
            OrvaloMesh quadMesh;
            Encode(quadMesh, quad, {}, keep);
            // The test needs exactly one record, because all four indices below are 0.
            ASSERT_EQ(quadMesh.keptMeshletRecords.size(), 1u);
            records = quadMesh.keptMeshletRecords;
        }
        // Indices lift the rule that there must be as many records as meshlets: four meshlets
        // share a single one here.
        const std::vector<uint32_t> indices = { 0, 0, 0, 0 };
        MeshletReuseInfo reuse;
        reuse.partition = &partition;
        reuse.baseRecords = &records;
        reuse.baseIndices = &indices;

        OrvaloMesh mesh;
        EncodeMesh(mesh, input.triangles, input.Descriptors(), input.parts, {}, reuse, {}, {});
        ASSERT_EQ(mesh.error, "");
        EXPECT_EQ(mesh.meshletCount, 4u);
        // Sharing a record shares the topology, not the vertices: each meshlet still has its own
        // four. The mesh stores no topology, so these counts are checked instead of a round trip.
        EXPECT_EQ(mesh.vertexCount, 16u);
        EXPECT_TRUE(mesh.topologyStartBits.empty());
    }

    TEST(MeshEncoder, ReusedRecordsPredictInTheMeshMode)
    {
        const TestMesh anchorInput = MakeGrid(30, 12);
        const TestMesh followerInput = Displaced(anchorInput, 0.3f);
        // Each direction is tried: a base in one prediction mode and a follower in the other.
        for (bool anchorMode : { false, true }) {
            CompressionSettings anchorSettings;
            anchorSettings.predictFromPreviousVertex = anchorMode;
            CompressionSettings followerSettings;
            followerSettings.predictFromPreviousVertex = !anchorMode;
            MeshletReuseInfo keep;
            keep.keepTopology = true;
            OrvaloMesh anchor;
            Encode(anchor, anchorInput, anchorSettings, keep);
            ASSERT_EQ(anchor.error, "");

            MeshletReuseInfo reuse;
            reuse.partition = &anchor.keptTriangleLists;
            reuse.baseRecords = &anchor.keptMeshletRecords;
            OrvaloMesh follower;
            Encode(follower, followerInput, followerSettings, reuse);
            // The mode must come from the follower's settings, not from the record. If the
            // record's mode won, the residuals would be computed one way and the decoder told to
            // undo them the other way.
            EXPECT_EQ(follower.predictFromPreviousVertex, !anchorMode);
            ExpectRoundTrip(follower, followerInput, anchorMode ? "reused, anchor previous-vertex" : "reused");

            // Records without a partition: the mesh is partitioned anew, which
            // for the anchor's own values gives the anchor's meshlets.
            MeshletReuseInfo copy;
            copy.baseRecords = &anchor.keptMeshletRecords;
            // keepTopology takes effect here, unlike in the case above, because no partition is
            // given.
            copy.keepTopology = true;
            Encode(follower, anchorInput, followerSettings, copy);
            ExpectRoundTrip(follower, anchorInput, anchorMode ? "copied, anchor previous-vertex" : "copied");
            // The records kept from a copy must carry the new mode, so that they describe this
            // mesh and not the one they were copied from.
            for (const MeshletRecord& record : follower.keptMeshletRecords)
                EXPECT_EQ(record.predictFromPreviousVertex, !anchorMode);
        }
    }

    // ---- Random meshes ----

    TestMesh RandomMesh(std::mt19937& rng, CompressionSettings& settings)
    {
        // Both bounds are inclusive, and lo must not exceed hi. All randomness goes through the
        // one generator, so adding, removing or moving a draw changes every mesh that follows.
        auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
        auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };

        // At least two vertices in each direction guarantee one cell; the largest grid has 21 * 17
        // * 2 = 714 triangles.
        const uint32_t w = uniform(2, 22), h = uniform(2, 18);
        const uint32_t gridVertices = w * h;
        const uint32_t extra = uniform(0, 12); // unused or loosely used vertices
        const uint32_t vertexCount = gridVertices + extra;
        TestMesh mesh;
        for (uint32_t y = 0; y + 1 < h; ++y) {
            for (uint32_t x = 0; x + 1 < w; ++x) {
                const uint32_t a = y * w + x;
                mesh.triangles.push_back({ a, a + 1, a + w + 1 });
                mesh.triangles.push_back({ a, a + w + 1, a + w });
            }
        }
        // The inclusive upper bound for a vertex index. It covers the extra vertices too, so some
        // of them end up in triangles and others stay unused.
        const uint32_t anyVertex = vertexCount - 1;
        const uint32_t oddities = uniform(0, 12);
        for (uint32_t i = 0; i < oddities; ++i) {
            // Kind 4 is a triangle of three arbitrary vertices, which may cut across the grid and
            // ignore its winding.
            const uint32_t kind = uniform(0, 4);
            const uint32_t a = uniform(0, anyVertex), b = uniform(0, anyVertex), c = uniform(0, anyVertex);
            if (kind == 0)
                mesh.triangles.push_back({ a, a, b }); // degenerate
            else if (kind == 1)
                mesh.triangles.push_back({ a, a, a });
            else if (kind == 2 && !mesh.triangles.empty())
                mesh.triangles.push_back(mesh.triangles[uniform(0, uint32_t(mesh.triangles.size()) - 1)]); // duplicate
            else if (kind == 3 && !mesh.triangles.empty()) {
                // A fin on an existing edge: three or more triangles share it.
                const Triangle t = mesh.triangles[uniform(0, uint32_t(mesh.triangles.size()) - 1)];
                // The two new triangles use the edge in both directions, so at least one of them
                // runs along it the same way as an existing triangle. t is a copy because
                // push_back may reallocate the list.
                mesh.triangles.push_back({ t[1], t[0], c });
                mesh.triangles.push_back({ t[0], t[1], c });
            } else
                mesh.triangles.push_back({ a, b, c });
        }
        if (mesh.triangles.empty())
            mesh.triangles.push_back({ 0, 0, anyVertex });
        // Shuffling happens before the parts are assigned, so parts follow the new triangle order
        // and may then be scattered over the surface.
        if (uniform(0, 1) == 1)
            std::shuffle(mesh.triangles.begin(), mesh.triangles.end(), rng);

        // About three quarters of the triangles get a part by their position in the list, the rest
        // a random one. With 3 parts and 300 triangles, triangle 150 gives 150 * 3 / 300 = 1.
        const uint32_t parts = uniform(1, 4);
        for (size_t t = 0; t < mesh.triangles.size(); ++t)
            mesh.parts.push_back(
                uniform(0, 3) == 0 ? uniform(0, parts - 1) : uint32_t(t * parts / mesh.triangles.size()));

        const uint32_t positionComponents = uniform(0, 5) == 0 ? 2 : 3;
        // The extremes test quantization. With scale 1 and offset -5e20, neighbouring floats are
        // about 3.5e13 apart, so the grid coordinates vanish in rounding and a component has the
        // same value at all vertices, a range of zero. With scale 1e30 the values are huge but
        // their range stays finite.
        const float scale = uniform(0, 4) == 0 ? 1.0e30f : 1.0f;
        const float offset = uniform(0, 4) == 0 ? -5.0e20f : 0.0f;
        std::vector<float> positions;
        // Grid vertices get their column and row as x and y. Their z, and all coordinates of the
        // extra vertices, are random.
        for (uint32_t v = 0; v < vertexCount; ++v) {
            for (uint32_t k = 0; k < positionComponents; ++k)
                positions.push_back(
                    offset + scale * (v < gridVertices && k < 2 ? float(k == 0 ? v % w : v / w) : real(-3, 3)));
        }
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, positionComponents, positions);

        auto floats = [&](uint32_t components, float lo, float hi) {
            std::vector<float> values(size_t(vertexCount) * components);
            for (float& value : values)
                value = real(lo, hi);
            return values;
        };
        // Optional attributes change the number and the order of components from mesh to mesh, so
        // component indices cannot be assumed here.
        if (uniform(0, 1) == 1)
            mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_NORMAL, 2, floats(2, -1, 1));
        if (uniform(0, 1) == 1)
            mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_COLOR, 4, floats(4, 0, 1));
        if (uniform(0, 1) == 1)
            mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, floats(2, -2, 2));
        if (uniform(0, 2) == 0)
            mesh.AddFloat(13, 1, floats(1, -1.0e38f, 1.0e38f)); // extreme but finite
        const uint32_t intComponents = uniform(1, 4);
        std::vector<int32_t> ints(size_t(vertexCount) * intComponents);
        // In a third of the meshes the integers take any 32-bit pattern, so the difference between
        // two of them may not fit in a signed 32-bit number. Otherwise they lie between -20 and
        // 20.
        const bool fullRange = uniform(0, 2) == 0;
        for (int32_t& value : ints)
            value = fullRange ? int32_t(rng()) : int32_t(uniform(0, 40)) - 20;
        mesh.AddInt(ORVALO_QRV_ATTRIBUTE_CUSTOM, intComponents, ints);
        mesh.AddVertexIds(vertexCount);

        settings = CompressionSettings();
        settings.predictFromPreviousVertex = uniform(0, 1) == 1;
        // Drawn from the largest to the smallest so that min <= target <= max holds: a maximum of
        // 100 may give a target of 40 and then a minimum between 1 and 40.
        settings.maxMeshletSize = uniform(3, 256);
        settings.targetMeshletSize = uniform(2, settings.maxMeshletSize);
        settings.minMeshletSize = uniform(1, settings.targetMeshletSize);
        settings.positionQuality = real(0.0f, 1.6f);
        settings.normalQuality = real(0.0f, 4.0f);
        settings.uvQuality = real(0.0f, 1.6f);
        settings.colorQuality = real(0.0f, 4.2f);
        settings.customQuality = real(0.0f, 1.6f);
        return mesh;
    }

    TEST(MeshEncoder, RandomMeshesRoundTrip)
    {
        // The fixed seed makes a failure repeatable, and the mesh number in the label tells which
        // iteration to look at.
        std::mt19937 rng(20261217);
        for (int i = 0; i < 60; ++i) {
            CompressionSettings settings;
            const TestMesh input = RandomMesh(rng, settings);
            MeshletReuseInfo keep;
            keep.keepTopology = true;
            OrvaloMesh mesh;
            Encode(mesh, input, settings, keep);
            ExpectRoundTrip(mesh, input, "random mesh " + std::to_string(i));
            // An ASSERT inside ExpectRoundTrip ends only that function, so the failure is checked
            // here. Going on would reuse topology from a mesh that did not encode.
            if (HasFatalFailure() || !mesh.error.empty())
                return;
            // The same triangles with new values over the kept topology.
            const TestMesh follower = Displaced(input, 0.25f);
            MeshletReuseInfo reuse;
            reuse.partition = &mesh.keptTriangleLists;
            reuse.baseRecords = &mesh.keptMeshletRecords;
            OrvaloMesh next;
            // The settings stay the same; the change of prediction mode has its own test above.
            Encode(next, follower, settings, reuse);
            ExpectRoundTrip(next, follower, "follower of random mesh " + std::to_string(i));
        }
    }

    // ---- Threads ----

    TEST(MeshEncoder, EncodingIsIdenticalOnOneThreadAndAllThreads)
    {
        // 159 * 89 cells make 28302 triangles. The mesh must be big enough for the work to be
        // split, since a mesh that fits in one chunk would pass whatever the threads do.
        TestMesh input = MakeGrid(160, 90); // about 450 meshlets: several chunks
        std::vector<float> uv;
        for (size_t v = 0; v < 160 * 90; ++v)
            uv.insert(uv.end(), { float(v % 160) / 160.0f, float(v / 160) / 90.0f });
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, uv);
        // Six parts, 0 to 5, the last with 3302 triangles, so that ordering by part is covered as
        // well.
        for (size_t t = 0; t < input.triangles.size(); ++t)
            input.parts[t] = uint32_t(t / 5000);
        MeshletReuseInfo keep;
        keep.keepTopology = true;

        OrvaloMesh single;
        {
            // The limit holds until the end of the block. The braces matter: without them the
            // encodings below would run on one thread too.
            Platform::ScopedParallelismLimit limit(1);
            Encode(single, input, {}, keep);
        }
        ASSERT_EQ(single.error, "");
        OrvaloMesh parallel, again;
        // Two parallel runs are compared with each other as well, since the scheduling of threads
        // may differ from one run to the next.
        Encode(parallel, input, {}, keep);
        Encode(again, input, {}, keep);
        ExpectSameEncoding(single, parallel);
        ExpectSameEncoding(parallel, again);

        // Topology reuse and record copies fan out the same way.
        const TestMesh follower = Displaced(input, 0.2f);
        MeshletReuseInfo reuse;
        reuse.partition = &single.keptTriangleLists;
        reuse.baseRecords = &single.keptMeshletRecords;
        MeshletReuseInfo copy;
        copy.baseRecords = &single.keptMeshletRecords;
        // The first pass reuses partition and records with moved positions, the second copies the
        // records onto a new partition.
        for (const MeshletReuseInfo* info : { &reuse, &copy }) {
            // A copy needs the partition the records were made with, which the
            // anchor's own values give again.
            const TestMesh& values = info == &copy ? input : follower;
            OrvaloMesh one, many;
            {
                Platform::ScopedParallelismLimit limit(1);
                Encode(one, values, {}, *info);
            }
            Encode(many, values, {}, *info);
            // Two encodings that fail with the same text would compare as equal, so success has to
            // be established first.
            ASSERT_EQ(one.error, "");
            ExpectSameEncoding(one, many);
        }
    }

    // ---- Real meshes ----

    TEST(MeshEncoder, RealMeshesRoundTrip)
    {
        const std::string folder = std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/";
        for (const char* file : { "WusonOBJ.obj", "spider.obj", "glmark2-bunny.obj", "cgal-ChineseDragon-10kv.off",
                 "cgal-armadillo.off", "cgal-bunny00.off", "cgal-refined_elephant.off" }) {
            const TestSupport::LoadedMesh loaded = TestSupport::LoadMeshFile(folder + file);
            // A file that is missing or cannot be read fails the test at once instead of being
            // skipped.
            ASSERT_EQ(loaded.error, "") << file;
            ASSERT_FALSE(loaded.triangles.empty()) << file;
            TestMesh input;
            input.triangles = loaded.triangles;
            input.SetOnePart();
            input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, loaded.positions);
            // Files differ in what they contain, so normals and texture coordinates are added only
            // when present. The normals have three components here, against two in the generated
            // meshes.
            if (!loaded.normals.empty())
                input.AddFloat(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, loaded.normals);
            if (!loaded.texcoords.empty())
                input.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, loaded.texcoords);
            input.AddVertexIds(loaded.VertexCount());
            OrvaloMesh mesh;
            Encode(mesh, input);
            ExpectRoundTrip(mesh, input, file);
        }
    }

} // namespace
} // namespace Orvalo::QRV::Testing
