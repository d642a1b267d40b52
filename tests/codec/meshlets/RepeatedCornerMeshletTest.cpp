// Meshlets whose triangles all repeat a vertex: a partition within the meshlet
// limits encodes, such meshlets keep their form while every repeated corner
// fits a vertex of its own, and only the first triangle's corners get copies
// once that would pass the limit. Every encoding round-trips through the
// decoder and the reference decoder, also over kept and copied topology.
#undef NDEBUG
#include "../EncoderTestSupport.h"

#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/ReferenceMeshletDecoder.h"
#include "codec/topology/RepeatedCorners.h"
#include "codec/values/AttributeVocabulary.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace Orvalo::QRV::Testing {
namespace {

    using Partition = std::vector<std::vector<uint32_t>>;

    // Triangles over vertexCount vertices; positions at one point when `flat`.
    TestMesh MakeMesh(std::vector<Triangle> triangles, uint32_t vertexCount, bool flat = false)
    {
        TestMesh mesh;
        mesh.triangles = std::move(triangles);
        std::vector<float> positions;
        for (uint32_t v = 0; v < vertexCount; ++v) {
            // Outside the flat case v % 17 and v / 17 together differ for each vertex, so no two
            // vertices share a position: vertex 20 lies at (3, 1, 0).
            if (flat)
                positions.insert(positions.end(), { 1.0f, 2.0f, 3.0f });
            else
                positions.insert(positions.end(), { float(v % 17), float(v / 17), float((v * 7) % 5) * 0.5f });
        }
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        mesh.AddVertexIds(vertexCount);
        mesh.SetOnePart();
        return mesh;
    }

    // count triangles (i, i, i), one vertex each.
    std::vector<Triangle> Points(uint32_t count, uint32_t first = 0)
    {
        std::vector<Triangle> triangles;
        // Each of these triangles has two repeated corners. The shift by first lets callers join
        // runs that share no vertex: Points(1, 256) is the single triangle (256, 256, 256).
        for (uint32_t i = first; i < first + count; ++i)
            triangles.push_back({ i, i, i });
        return triangles;
    }

    // Target and maximum both sit at 256, the hard limit on a meshlet, so in the tests below the
    // room left for copied corners decides the outcome and not a smaller size setting.
    CompressionSettings LargeMeshlets(bool previousVertex = false)
    {
        CompressionSettings settings;
        settings.minMeshletSize = 128;
        settings.targetMeshletSize = 256;
        settings.maxMeshletSize = 256;
        settings.predictFromPreviousVertex = previousVertex;
        return settings;
    }

    Partition OneMeshlet(size_t triangleCount)
    {
        Partition partition(1, std::vector<uint32_t>(triangleCount));
        std::iota(partition[0].begin(), partition[0].end(), 0u);
        return partition;
    }

    // Every meshlet decodes alike with the decoder and the reference decoder.
    void ExpectReferenceDecoderAgrees(const OrvaloMesh& mesh)
    {
        const std::vector<ComponentDequant> dequant = BuildDequantizationTable(mesh);
        const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
        // All columns get their size before their data pointers are taken, since a later resize
        // would leave the pointers in the list dangling. The columns belong to the caller and must
        // outlive the returned list.
        auto outputs = [&](std::vector<std::vector<uint32_t>>& columns) {
            columns.assign(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, 0));
            std::vector<ComponentOutput> list;
            for (std::vector<uint32_t>& column : columns)
                list.push_back({ column.data(), 1 });
            return list;
        };
        std::vector<std::vector<uint32_t>> fastValues;
        std::vector<std::vector<uint32_t>> referenceValues;
        const std::vector<ComponentOutput> fastOutputs = outputs(fastValues);
        const std::vector<ComponentOutput> referenceOutputs = outputs(referenceValues);
        // Both decoders start from zeroed buffers of three indices per triangle, so a nonzero
        // value that only one of them writes shows up as a difference.
        std::vector<uint32_t> fastTriangles(size_t(mesh.triangleCount) * 3, 0);
        std::vector<uint32_t> referenceTriangles(fastTriangles.size(), 0);
        // Each call gets the same whole-mesh buffers together with the meshlet's first triangle
        // and first vertex, so one comparison after the loop covers all meshlets.
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            // A failed ASSERT leaves only this helper and the caller runs on, which is why the
            // random test asks HasFatalFailure() after each mesh.
            ASSERT_TRUE(DecodeMeshlet(mesh, m, offsets.firstTriangle[m], offsets.firstVertex[m], nullptr, dequant, {},
                fastTriangles.data(), fastOutputs, -1))
                << "meshlet " << m;
            ASSERT_TRUE(ReferenceDecodeMeshlet(mesh, m, offsets.firstTriangle[m], offsets.firstVertex[m], nullptr,
                dequant, {}, referenceTriangles.data(), referenceOutputs, -1))
                << "meshlet " << m;
        }
        EXPECT_EQ(fastTriangles, referenceTriangles);
        EXPECT_EQ(fastValues, referenceValues);
    }

    // The stored counts include copied corners: 85 triangles (i, i, i) over 85 vertices give { 255
    // }. Comparing two such lists therefore also compares how many copies each meshlet received.
    std::vector<uint32_t> MeshletVertexCounts(const OrvaloMesh& mesh)
    {
        std::vector<uint32_t> counts;
        for (uint32_t m = 0; m < mesh.meshletCount; ++m)
            counts.push_back(MeshletVertexCount(mesh, m));
        return counts;
    }

    // Encodes with kept topology (or the given partition), checks the round
    // trip and the reference decoder, then encodes again over the kept
    // topology and over the kept records with the partition made anew.
    OrvaloMesh ExpectEncodesAndRoundTrips(const TestMesh& input, const CompressionSettings& settings,
        const Partition* partition, const std::string& label)
    {
        SCOPED_TRACE(label);
        MeshletReuseInfo keep;
        keep.partition = partition;
        // The kept triangle lists and meshlet records are what the second and third encodings
        // below start from, so this first encoding has to ask for them.
        keep.keepTopology = true;
        OrvaloMesh mesh;
        Encode(mesh, input, settings, keep);
        ExpectRoundTrip(mesh, input, "encoded");
        // After an error there is nothing to decode or reuse, and going on would only pile further
        // failures on the first.
        if (!mesh.error.empty())
            return mesh;
        ExpectReferenceDecoderAgrees(mesh);
        for (uint32_t count : MeshletVertexCounts(mesh))
            EXPECT_LE(count, kMeshletSizeLimit);
        // A caller's partition ends here. The last encoding below passes no partition and relies
        // on the encoder cutting the same meshlets again, which holds only for meshlets it
        // computed itself.
        if (partition != nullptr)
            return mesh;

        // Only attribute 0 changes, the positions that MakeMesh adds first. The triangles stay as
        // they are, so the kept lists and records still describe this mesh while its values
        // differ.
        TestMesh moved = input;
        for (size_t i = 0; i < moved.attributes[0].words.size(); ++i)
            moved.attributes[0].words[i] += 0.25f * float(i % 5);
        // Both pointers lead into mesh, which must stay alive and unchanged while the follower is
        // encoded.
        MeshletReuseInfo reuse;
        reuse.partition = &mesh.keptTriangleLists;
        reuse.baseRecords = &mesh.keptMeshletRecords;
        OrvaloMesh follower;
        Encode(follower, moved, settings, reuse);
        ExpectRoundTrip(follower, moved, "over the kept topology");
        // Equal counts show that each meshlet kept its number of copies, and with it the copy
        // rule, when only the positions moved.
        EXPECT_EQ(MeshletVertexCounts(follower), MeshletVertexCounts(mesh));

        // The same values partition alike, so the kept records fit again.
        MeshletReuseInfo copy;
        copy.baseRecords = &mesh.keptMeshletRecords;
        OrvaloMesh copied;
        Encode(copied, input, settings, copy);
        ExpectRoundTrip(copied, input, "over the kept records");
        EXPECT_EQ(MeshletVertexCounts(copied), MeshletVertexCounts(mesh));
        return mesh;
    }

    // 112 triangles (a, a, b) and 37 triangles (c, c, c) over 235 vertices:
    // 186 repeated corners.
    std::vector<Triangle> HundredFortyNine()
    {
        std::vector<Triangle> triangles;
        // While k is below 86, b is a new vertex from 112 to 197; from 86 on it is k - 86, one of
        // the vertices 0 to 25 already used as a. With the points on 198 to 234 that makes 112 +
        // 86 + 37 = 235 vertices and 112 + 2 * 37 = 186 repeated corners.
        for (uint32_t k = 0; k < 112; ++k)
            triangles.push_back({ k, k, k < 86 ? 112 + k : k - 86 });
        for (uint32_t k = 0; k < 37; ++k)
            triangles.push_back({ 198 + k, 198 + k, 198 + k });
        return triangles;
    }

    // An expected count is the distinct vertices plus the copies. 85 + 170 = 255 fits, so every
    // repeated corner is copied. 86 + 172 = 258, 235 + 186 = 421 and 129 + 128 = 257 do not, so
    // only one triangle's corners are: 86 + 2 = 88, 235 + 1 = 236 and 129 + 1 = 130.
    TEST(RepeatedCornerMeshlet, PartitionsWithinTheLimitsEncode)
    {
        const TestMesh eightyFive = MakeMesh(Points(85), 85, true);
        const TestMesh eightySix = MakeMesh(Points(86), 86, true);
        const TestMesh hundredFortyNine = MakeMesh(HundredFortyNine(), 235);
        // (i, i, i + 1): one repeated corner each, 129 vertices.
        std::vector<Triangle> chain;
        for (uint32_t i = 0; i < 128; ++i)
            chain.push_back({ i, i, i + 1 });
        const TestMesh chainMesh = MakeMesh(chain, 129);
        const Partition oneOf149 = OneMeshlet(149);
        const Partition oneOf128 = OneMeshlet(128);

        // The meshes are held by reference and the partitions by pointer, so both must be locals
        // that outlive the table. A null partition leaves the cutting to the encoder.
        struct Case {
            const char* name;
            const TestMesh& input;
            const Partition* partition;
            std::vector<uint32_t> vertexCounts;
        };
        const Case cases[] = {
            // Every corner fits a vertex of its own: as it always was.
            { "85 (i, i, i)", eightyFive, nullptr, { 255 } },
            // One more would pass the limit: only the first triangle's corners.
            { "86 (i, i, i)", eightySix, nullptr, { 88 } },
            { "149 triangles over 235 vertices", hundredFortyNine, &oneOf149, { 236 } },
            { "128 (i, i, i + 1) as one meshlet", chainMesh, &oneOf128, { 130 } },
        };
        for (const Case& c : cases) {
            // Prediction from the previous vertex must not change how many copies are made, so
            // both settings share one expected list.
            for (bool previousVertex : { false, true }) {
                const std::string label = std::string(c.name) + (previousVertex ? ", previous vertex" : "");
                const OrvaloMesh mesh
                    = ExpectEncodesAndRoundTrips(c.input, LargeMeshlets(previousVertex), c.partition, label);
                // Comparing whole lists also checks the number of meshlets, which is one in each
                // case.
                EXPECT_EQ(MeshletVertexCounts(mesh), c.vertexCounts) << label;
            }
        }
    }

    TEST(RepeatedCornerMeshlet, ComputedMeshletsThatNoCopiesFitAreCut)
    {
        // The partitioner keeps 255 triangles (i, i, i) together: 255 vertices,
        // and the first triangle needs two more.
        for (uint32_t count : { 255u, 600u }) {
            // Neither count fits one meshlet: 255 points have to become at least two meshlets and
            // 600 at least three, as one holds no more than 254.
            const TestMesh input = MakeMesh(Points(count), count, true);
            const OrvaloMesh mesh
                = ExpectEncodesAndRoundTrips(input, LargeMeshlets(), nullptr, std::to_string(count) + " (i, i, i)");
            // A meshlet of n points needs n + 2 vertices, so 254 is the largest that fits: 254 + 2
            // = 256.
            for (const std::vector<uint32_t>& list : mesh.keptTriangleLists)
                EXPECT_LE(list.size(), kMeshletSizeLimit - 2);
        }
        // Up to 256 vertices with one repeated corner each.
        std::vector<Triangle> pairs;
        // Corner 2 repeats corner 0, and no two triangles share a vertex. 127 of them need 254 + 1
        // = 255 vertices, while 128 would need 256 + 1 = 257, so the cut must come before the
        // vertices alone fill the meshlet.
        for (uint32_t i = 0; i < 200; ++i)
            pairs.push_back({ 2 * i, 2 * i + 1, 2 * i });
        ExpectEncodesAndRoundTrips(MakeMesh(pairs, 400, true), LargeMeshlets(), nullptr, "200 (i, j, i)");
    }

    // A caller's partition is taken as given and not cut further, so a meshlet without room for
    // the copies ends in an error that names its index and both terms of the sum.
    TEST(RepeatedCornerMeshlet, CallerMeshletsThatNoCopiesFitAreRefusedWithTheirCounts)
    {
        // 128 triangles (i, i, j) over 256 vertices behind one (i, i, i).
        std::vector<Triangle> pairs = Points(1, 256);
        // Triangle 0 is the point on vertex 256, so these pairs become triangles 1 to 128 and use
        // up vertices 0 to 255.
        for (uint32_t i = 0; i < 128; ++i)
            pairs.push_back({ 2 * i, 2 * i, 2 * i + 1 });
        const TestMesh pairMesh = MakeMesh(pairs, 257);
        // The point gets a meshlet of its own, which fits with 1 + 2 = 3 vertices. That puts the
        // refused meshlet at index 1, so the message has to carry the real index and not just 0.
        const Partition pairPartition = { { 0 }, [] {
                                             std::vector<uint32_t> list(128);
                                             std::iota(list.begin(), list.end(), 1u);
                                             return list;
                                         }() };
        const TestMesh points = MakeMesh(Points(255), 255);
        // The refusal still counts the two copies of the first triangle: 257 + 2 = 259 vertices.
        const TestMesh many = MakeMesh(Points(257), 257);

        struct Case {
            const char* name;
            const TestMesh& input;
            // Held by value because OneMeshlet returns temporaries; the loop below hands the
            // encoder the address of this member.
            Partition partition;
            std::string error;
        };
        const Case cases[] = {
            { "256 vertices, one repeated corner each", pairMesh, pairPartition,
                "Meshlet 1 of the partition holds only triangles that repeat a vertex, so its first triangle needs a "
                "vertex of its own for each repeated corner: 256 + 1 vertices, the limit is 256." },
            { "255 (i, i, i)", points, OneMeshlet(255),
                "Meshlet 0 of the partition holds only triangles that repeat a vertex, so its first triangle needs a "
                "vertex of its own for each repeated corner: 255 + 2 vertices, the limit is 256." },
            // Past the limit before any copy: refused with the stored counts.
            { "257 (i, i, i)", many, OneMeshlet(257),
                "Meshlet has 257 triangles and 259 vertices, the limits are 256 and 256" },
        };
        for (const Case& c : cases) {
            MeshletReuseInfo reuse;
            reuse.partition = &c.partition;
            OrvaloMesh mesh;
            Encode(mesh, c.input, LargeMeshlets(), reuse);
            EXPECT_EQ(mesh.error, c.error) << c.name;
        }
    }

    // With several threads at work, meshlet 150 or 190 may be found unfit before 70. The error
    // must name the lowest one all the same, so that the message does not depend on timing.
    TEST(RepeatedCornerMeshlet, LowestUnfitMeshletIsNamedOnOneThreadAndAllThreads)
    {
        // 200 meshlets over four chunks; 70, 150 and 190 hold 255 (i, i, i) each.
        std::vector<Triangle> triangles;
        Partition partition;
        uint32_t vertexCount = 0;
        for (uint32_t m = 0; m < 200; ++m) {
            partition.emplace_back();
            const bool unfit = m == 70 || m == 150 || m == 190;
            // The range is built once, before the body runs, so vertexCount is the first free
            // vertex for the whole meshlet and moves on only after the loop. No two meshlets share
            // a vertex.
            for (const Triangle& t : unfit
                    ? Points(255, vertexCount)
                    : std::vector<Triangle> { { vertexCount, vertexCount + 1, vertexCount + 2 } }) {
                // The size is read before the push, so it is the index the new triangle is about
                // to get; swapping the two lines would shift the partition by one.
                partition.back().push_back(uint32_t(triangles.size()));
                triangles.push_back(t);
            }
            vertexCount += unfit ? 255 : 3;
        }
        const TestMesh input = MakeMesh(triangles, vertexCount);
        const std::string expected
            = "Meshlet 70 of the partition holds only triangles that repeat a vertex, so its first triangle needs a "
              "vertex of its own for each repeated corner: 255 + 2 vertices, the limit is 256.";
        MeshletReuseInfo reuse;
        reuse.partition = &partition;
        // Thread timing can differ from run to run, so one matching message would prove little;
        // the encoding is repeated four times.
        for (int round = 0; round < 4; ++round) {
            OrvaloMesh all;
            Encode(all, input, LargeMeshlets(), reuse);
            EXPECT_EQ(all.error, expected);
        }
        // The limit lasts until the end of the scope, so it has to be declared after the rounds
        // that are meant to use all threads.
        Platform::ScopedParallelismLimit limit(1);
        OrvaloMesh single;
        Encode(single, input, LargeMeshlets(), reuse);
        EXPECT_EQ(single.error, expected);
    }

    // Grid cells with triangles (i, i, j) and (i, i, i) mixed in and in runs
    // of their own, under partitions within the limits.
    TestMesh RandomRepeatedCornerMesh(std::mt19937& rng, CompressionSettings& settings, Partition& partition)
    {
        // n must not be zero. Each call advances the shared generator, so adding, dropping or
        // reordering a draw changes all the meshes that follow.
        auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
        // The grid has 2 to 15 by 2 to 11 vertices and so at least one cell. Up to 299 further
        // vertices lie outside it, where only repeating triangles can reach them.
        const uint32_t w = 2 + below(14), h = 2 + below(10);
        const uint32_t vertexCount = w * h + below(300);
        std::vector<Triangle> triangles;
        for (uint32_t y = 0; y + 1 < h; ++y) {
            for (uint32_t x = 0; x + 1 < w; ++x) {
                const uint32_t a = y * w + x;
                // About a third of the cells are left out. A kept cell is split along its
                // diagonal: with w = 5 and a = 7 the triangles are (7, 8, 13) and (7, 13, 12).
                if (below(3) != 0) {
                    triangles.push_back({ a, a + 1, a + w + 1 });
                    triangles.push_back({ a, a + w + 1, a + w });
                }
            }
        }
        // Half of the meshes get fewer than 250 repeating triangles and half get 250 to 499, so
        // that meshlets both with and without room for every copy are likely.
        const uint32_t repeated = below(2) == 0 ? below(250) : 250 + below(250);
        // The share of points varies by mesh: 0 never passes the test below, so points arise only
        // where a and b happen to be equal, while 4 always passes it and makes every repeating
        // triangle a point.
        const uint32_t pointShare = below(5);
        for (uint32_t i = 0; i < repeated; ++i) {
            const uint32_t a = below(vertexCount), b = below(vertexCount);
            if (below(4) < pointShare)
                triangles.push_back({ a, a, a });
            else if (below(3) == 0)
                triangles.push_back({ a, b, a });
            else if (below(2) == 0)
                triangles.push_back({ b, a, a });
            else
                triangles.push_back({ a, a, b });
        }
        // The list is empty only if no cell was kept and repeated is 0. The point added here then
        // counts as a grid triangle below, as cells becomes 1 - 0 = 1.
        if (triangles.empty())
            triangles.push_back({ 0, 0, 0 });
        // The repeating triangles in a part of their own, or shuffled in.
        const size_t cells = triangles.size() - repeated;
        const bool ownPart = below(2) == 0;
        // The shuffle is ruled out when the repeating triangles get their own part, because that
        // part is marked by index from cells on. Otherwise half the meshes are shuffled and half
        // keep the repeating triangles as one run at the end.
        if (!ownPart && below(2) == 0)
            std::shuffle(triangles.begin(), triangles.end(), rng);
        TestMesh mesh = MakeMesh(triangles, vertexCount, below(3) == 0);
        if (ownPart) {
            for (size_t t = cells; t < triangles.size(); ++t)
                mesh.parts[t] = 1;
        }

        settings = CompressionSettings();
        settings.predictFromPreviousVertex = below(2) == 1;
        // The three draws keep 1 <= minimum <= target <= maximum <= 256. The smallest maximum is
        // 3, which leaves a target of 2 or 3, so no draw is made with n = 0.
        settings.maxMeshletSize = below(2) == 0 ? 256 : 3 + below(254);
        settings.targetMeshletSize = 2 + below(settings.maxMeshletSize - 1);
        settings.minMeshletSize = 1 + below(settings.targetMeshletSize);

        // Or runs of the triangle list with at most 256 triangles and as many
        // vertices as the first triangle's copies leave room for.
        partition.clear();
        if (below(2) == 0) {
            const uint32_t run = 1 + below(256);
            std::vector<uint32_t> list;
            // The loop goes one step past the last triangle so that the final list is stored by
            // the same code as the others.
            for (uint32_t t = 0; t <= triangles.size(); ++t) {
                // The next triangle is tried on a copy of the list, as it can add vertices and
                // also change which triangle leads and how many copies it needs.
                std::vector<uint32_t> longer = list;
                if (t < triangles.size())
                    longer.push_back(t);
                const CornerCopies copies = CountCornerCopies(triangles, longer);
                std::vector<uint32_t> vertices;
                for (uint32_t k : longer)
                    vertices.insert(vertices.end(), triangles[k].begin(), triangles[k].end());
                std::sort(vertices.begin(), vertices.end());
                const size_t distinct = size_t(std::unique(vertices.begin(), vertices.end()) - vertices.begin());
                // What is stored is the list without triangle t, which passed this test when its
                // own last triangle was added. It is not empty: a single triangle needs at most 3
                // distinct vertices, or 1 + 2 for a point, so it passes even when run is 1.
                if (t == triangles.size() || longer.size() > run || distinct + copies.leadCorners > 256) {
                    partition.push_back(list);
                    list.clear();
                }
                // Triangle t opens the next list if the current one was just stored. The extra
                // last step has no triangle to add.
                if (t < triangles.size())
                    list.push_back(t);
            }
        }
        return mesh;
    }

    TEST(RepeatedCornerMeshlet, RandomMeshesWithManyRepeatedVerticesRoundTrip)
    {
        std::mt19937 rng(20261218);
        for (int i = 0; i < 40; ++i) {
            CompressionSettings settings;
            Partition partition;
            const TestMesh input = RandomRepeatedCornerMesh(rng, settings, partition);
            // An empty partition means the encoder cuts the meshlets itself, and only then do the
            // encodings over kept topology and kept records run as well.
            ExpectEncodesAndRoundTrips(
                input, settings, partition.empty() ? nullptr : &partition, "random mesh " + std::to_string(i));
            if (HasFatalFailure())
                return;
        }
    }

    TEST(RepeatedCornerMeshlet, CopiesGoToTheLeadTriangleOrToEveryCorner)
    {
        struct Case {
            const char* name;
            std::vector<Triangle> triangles;
            uint32_t everyCorner;
            // A position in the list that was counted, not a triangle index of the mesh; the two
            // agree here because these cases count all triangles in order.
            uint32_t leadTriangle;
            uint32_t leadCorners;
        };
        // A point adds 2 to everyCorner and a triangle with one repeated corner adds 1, so the
        // third case gives 2 + 1 + 1 = 4. The lead is the first triangle with the fewest repeated
        // corners: there (5, 6, 5) beats the point before it and comes ahead of (7, 7, 8), which
        // ties with it.
        const Case cases[] = {
            { "a triangle of three vertices", { { 0, 0, 1 }, { 0, 1, 2 } }, 1, 0, 0 },
            { "points only: the first", { { 4, 4, 4 }, { 5, 5, 5 } }, 4, 0, 2 },
            { "one repeated corner wins", { { 4, 4, 4 }, { 5, 6, 5 }, { 7, 7, 8 } }, 4, 1, 1 },
            { "corner 2 repeats corner 1", { { 3, 3, 3 }, { 1, 2, 2 } }, 3, 1, 1 },
        };
        for (const Case& c : cases) {
            const CornerCopies copies = CountCornerCopies(c.triangles);
            EXPECT_EQ(copies.everyCorner, c.everyCorner) << c.name;
            EXPECT_EQ(copies.leadTriangle, c.leadTriangle) << c.name;
            EXPECT_EQ(copies.leadCorners, c.leadCorners) << c.name;
        }

        // A record's vertex count names the rule it was made with.
        const CornerCopies copies = CountCornerCopies(cases[2].triangles);
        CornerCopyRule rule = CornerCopyRule::None;
        // These triangles use the five vertices 4 to 8. A record of 5 has no copies, 5 + 4 = 9 has
        // all of them and 5 + 1 = 6 only the lead's; 7 matches no rule, so the call fails.
        EXPECT_TRUE(RuleForRecord(copies, 5, 5, rule));
        EXPECT_EQ(rule, CornerCopyRule::None);
        EXPECT_TRUE(RuleForRecord(copies, 5, 9, rule));
        EXPECT_EQ(rule, CornerCopyRule::EveryCorner);
        EXPECT_TRUE(RuleForRecord(copies, 5, 6, rule));
        EXPECT_EQ(rule, CornerCopyRule::LeadTriangle);
        EXPECT_FALSE(RuleForRecord(copies, 5, 7, rule));
        // A new meshlet copies every corner while that fits: 252 + 4 = 256 does, 253 + 4 = 257
        // does not.
        EXPECT_EQ(RuleForNewMeshlet(copies, 252), CornerCopyRule::EveryCorner);
        EXPECT_EQ(RuleForNewMeshlet(copies, 253), CornerCopyRule::LeadTriangle);

        // The mesh vertices behind the copies, in the order they are numbered.
        const std::vector<Triangle>& triangles = cases[2].triangles;
        // The list puts (7, 7, 8) first, then (4, 4, 4) and (5, 6, 5), so now (7, 7, 8) wins the
        // tie and leads from position 0, although it is triangle 2 of the mesh.
        const std::vector<uint32_t> list = { 2, 0, 1 };
        const CornerCopies listed = CountCornerCopies(triangles, list);
        EXPECT_EQ(listed.leadTriangle, 0u);
        std::vector<uint32_t> vertices;
        AppendCopiedCorners(triangles, list, listed, CornerCopyRule::EveryCorner, vertices);
        // Copies follow the list order and not the mesh order: one 7, two 4s, one 5.
        EXPECT_EQ(vertices, std::vector<uint32_t>({ 7, 4, 4, 5 }));
        // AppendCopiedCorners adds to what is there, so the vector is emptied before the next rule
        // is tried.
        vertices.clear();
        AppendCopiedCorners(triangles, list, listed, CornerCopyRule::LeadTriangle, vertices);
        EXPECT_EQ(vertices, std::vector<uint32_t>({ 7 }));
    }

} // namespace
} // namespace Orvalo::QRV::Testing
