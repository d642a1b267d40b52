// Meshlet decoder on meshes coded from strip records: round trips on grid,
// random and real meshes, dynamic meshlets, damaged streams, and decoding on
// one thread, many threads and from several threads at once.
#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/values/Octahedral.h"
#include "platform/Parallel.h"

#include "codec/meshlets/MeshletStreamBuilder.h"
#include "codec/meshlets/RecordMeshBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Orvalo::QRV {
namespace {

    using RecordTesting::BuildRecordMesh;
    using RecordTesting::RecordMesh;
    using RecordTesting::TestMesh;
    using Testing::BitsFloat;

    // Damage that only shows up while decoding has to surface as exactly this text; the
    // dynamic-mesh and bit-flip tests compare the whole message, so rewording it in the decoder
    // breaks them.
    constexpr const char* kInconsistent = "A meshlet's streams are inconsistent";
    // Outputs are filled with this before a decode. Zero would not do as the filler, because
    // components a meshlet does not carry are expected to come back as zero, and a skipped write
    // would look the same.
    constexpr uint32_t kSentinel = 0xDEADBEEFu;

    // Values are kept as raw 32-bit words, so one container holds both float and int32 components
    // and equality between two decodes is bitwise. Columns are indexed by decoded vertex, not by
    // input vertex.
    struct Decoded {
        std::vector<uint32_t> triangles;
        std::vector<std::vector<uint32_t>> values; // per component, stride 1
    };

    // Full decode without a dynamic mesh: null mesh, empty mask and empty mapping. The -1 selects
    // no octahedral pair, so each component lands as its own column. Both arrays are reassigned
    // from the mesh's counts, so a Decoded may be reused.
    ResultCode DecodeAll(const OrvaloMesh& mesh, Decoded& decoded, std::string& message)
    {
        decoded.triangles.assign(size_t(mesh.triangleCount) * 3, kSentinel);
        decoded.values.assign(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, kSentinel));
        // The outputs hold raw pointers into the columns, so they are gathered only after the
        // assignments above have fixed the columns' storage.
        std::vector<ComponentOutput> outputs;
        for (std::vector<uint32_t>& column : decoded.values)
            outputs.push_back({ column.data(), 1 });
        return DecodeMesh(mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, message);
    }

    // The original value of every component of every mesh vertex, as 32-bit words.
    std::vector<std::vector<uint32_t>> OriginalWords(const TestMesh& mesh)
    {
        // Columns follow attribute order and then component order, which is the numbering
        // ExpectRoundTrip relies on when it pairs original[c] with decoded component c.
        std::vector<std::vector<uint32_t>> words;
        for (const RecordTesting::TestAttribute& attribute : mesh.attributes) {
            for (uint32_t c = 0; c < attribute.components; ++c) {
                std::vector<uint32_t> column(mesh.vertexCount);
                for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
                    // Attribute values are interleaved per vertex: component 1 of vertex 2 in a
                    // three-component attribute sits at 2 * 3 + 1 = 7.
                    const size_t i = size_t(v) * attribute.components + c;
                    // Integers keep their bit pattern, so -1 becomes 0xFFFFFFFF and compares equal
                    // to the decoded word.
                    column[v] = attribute.isInt ? uint32_t(attribute.ints[i]) : Testing::FloatBits(attribute.floats[i]);
                }
                words.push_back(std::move(column));
            }
        }
        return words;
    }

    // Rotates the smallest index to the front, which removes the choice of starting corner but
    // keeps the winding: (5, 2, 9) becomes (2, 9, 5), while the opposite winding (5, 9, 2) becomes
    // (2, 5, 9) and still differs.
    Triangle Canonical(Triangle t)
    {
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    }

    // Triangles come back as the records laid them down, every input triangle
    // once per meshlet in its own winding; floats within half a quantisation step,
    // int32 values exactly; components a meshlet does not carry as zeros.
    void ExpectRoundTrip(const RecordMesh& coded, const TestMesh& input, const Decoded& decoded)
    {
        const OrvaloMesh& mesh = *coded.mesh;
        // Running totals over the meshlets before the current one. Decoded triangles and vertices
        // are laid out meshlet after meshlet, so these are the offsets at which meshlet m starts.
        uint64_t firstTriangle = 0;
        uint32_t firstVertex = 0;
        for (uint32_t m = 0; m < coded.meshlets.size(); ++m) {
            const RecordTesting::RecordMeshlet& meshlet = coded.meshlets[m];
            std::vector<Triangle> expected;
            std::vector<Triangle> actual;
            for (uint32_t k = 0; k < meshlet.record.triangleCount; ++k) {
                Triangle t;
                for (int i = 0; i < 3; ++i) {
                    const uint32_t vertex = decoded.triangles[size_t(firstTriangle + k) * 3 + size_t(i)];
                    // Checks the exact corner order of the record: a decoded index is the
                    // meshlet's first vertex plus the local index. With firstVertex 40, local
                    // index 3 must come back as 43.
                    ASSERT_EQ(vertex, firstVertex + meshlet.record.triangles[k][size_t(i)]);
                    // Translates back to input mesh numbering, since a vertex shared by several
                    // meshlets has a separate decoded copy in each of them.
                    t[size_t(i)] = coded.meshVertexOfDecoded[vertex];
                }
                actual.push_back(Canonical(t));
                expected.push_back(Canonical(meshlet.triangles[k]));
            }
            // The record may list triangles in another order than the meshlet's input list, so
            // both sides are sorted. Sorting keeps duplicates, so a triangle lost or repeated
            // still makes the lists differ.
            std::sort(actual.begin(), actual.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(actual, expected) << "meshlet " << m;
            firstTriangle += meshlet.record.triangleCount;
            firstVertex += meshlet.record.vertexCount;
        }
        // Ties the records' triangle counts to the mesh header; without it, decoded triangles past
        // the last record would go unchecked.
        ASSERT_EQ(firstTriangle, mesh.triangleCount);

        const std::vector<std::vector<uint32_t>> original = OriginalWords(input);
        uint32_t meshletOfVertex = 0;
        uint32_t meshletEnd = coded.meshlets.empty() ? 0 : coded.meshlets[0].record.vertexCount;
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
            // Moves on to the meshlet that owns v. With vertex counts 30 and 25 the end goes from
            // 30 to 55 when v reaches 30. It is a loop rather than a single step so that a meshlet
            // without vertices would be passed over.
            while (v >= meshletEnd)
                meshletEnd += coded.meshlets[++meshletOfVertex].record.vertexCount;
            const uint32_t source = coded.meshVertexOfDecoded[v];
            const uint64_t mask = MeshletComponentMask(mesh, meshletOfVertex);
            for (uint32_t c = 0; c < mesh.componentCount; ++c) {
                const uint32_t word = decoded.values[c][v];
                // The mask has 64 bits, so component numbers wrap around: component 64 is governed
                // by bit 0, the same bit as component 0.
                if (((mask >> (c % 64)) & 1u) == 0) {
                    ASSERT_EQ(word, 0u);
                    continue;
                }
                const ComponentStats& stats = coded.components[c].stats;
                // Data type 1 marks integer components, which must match bit for bit; the others
                // went through the quantiser and get a tolerance.
                if (coded.components[c].dataType == 1) {
                    ASSERT_EQ(word, original[c][source]) << "component " << c << " vertex " << v;
                } else {
                    const float value = BitsFloat(original[c][source]);
                    // The grid has 2^bits - 1 steps between min and max, and rounding to the
                    // nearest point errs by at most half a step. For the range 0 to 1 at 16 bits
                    // that is 0.5 / 65535, about 7.6e-6. A constant component gives 0 and leaves
                    // only the slack below.
                    const double halfStep
                        = 0.5 * (double(stats.max) - double(stats.min)) / (std::exp2(double(stats.bits)) - 1);
                    // Plus the single-precision rounding of quantiser and
                    // dequantiser, a few units in the last place of the grid's ends.
                    const double slack = 4.0 * (std::fabs(double(stats.min)) + std::fabs(double(stats.max))) * 0x1p-24;
                    // The comparison runs in double so that it adds no single-precision error of
                    // its own. For a grid from -1 to 1 the slack is 4 * 2 * 2^-24, about 4.8e-7.
                    ASSERT_LE(std::fabs(double(BitsFloat(word)) - double(value)), halfStep * (1 + 1e-4) + slack)
                        << "component " << c << " vertex " << v;
                }
            }
        }
    }

    // One input mesh with the way to cut and code it. The previousVertex flag goes straight to
    // BuildRecordMesh, and masks asks for per-meshlet component masks.
    struct RoundTripCase {
        const char* name;
        TestMesh mesh;
        uint32_t trianglesPerMeshlet;
        bool previousVertex;
        bool masks;
    };

    TEST(MeshletDecoderRoundTrip, RecordsDecodeBack)
    {
        // The grids and random meshes cover both settings of previousVertex, one case drops
        // components from some meshlets, and the last one is the smallest mesh possible, a single
        // triangle in a single meshlet.
        std::vector<RoundTripCase> cases = {
            { "grid, parallelograms", RecordTesting::GridMesh(20, 15, 1), 64, false, false },
            { "grid, previous vertex", RecordTesting::GridMesh(20, 15, 2), 100, true, false },
            { "grid, masked components", RecordTesting::GridMesh(16, 9, 3), 40, false, true },
            { "random, parallelograms", RecordTesting::RandomMesh(300, 500, 4), 50, false, false },
            { "random, previous vertex", RecordTesting::RandomMesh(200, 300, 5), 85, true, false },
            { "one triangle", RecordTesting::RandomMesh(3, 1, 6), 1, false, false },
        };
        TestMesh dragon = RecordTesting::LoadOffMesh(
            std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/cgal-ChineseDragon-10kv.off");
        // An empty mesh would have no meshlets, and its round trip would pass without checking
        // anything, so the test stops here instead.
        ASSERT_FALSE(dragon.triangles.empty());
        cases.push_back({ "real mesh", std::move(dragon), 64, false, false });

        for (const RoundTripCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Rounds up so that a partly filled last meshlet counts: 300 triangles at 85 per
            // meshlet give (300 + 84) / 85 = 4.
            const uint32_t meshletCount
                = uint32_t((c.mesh.triangles.size() + c.trianglesPerMeshlet - 1) / c.trianglesPerMeshlet);
            // Stays empty for cases without masks. Otherwise there is one entry per meshlet: 0xFF
            // keeps components 0 to 7, and 0x1F keeps 0 to 4 and drops 5, 6 and 7.
            std::vector<uint64_t> masks;
            if (c.masks) {
                // Odd meshlets carry neither the texture coordinate nor the custom value.
                for (uint32_t m = 0; m < meshletCount; ++m)
                    masks.push_back(m % 2 == 0 ? 0xFFu : 0x1Fu);
            }
            const RecordMesh coded = BuildRecordMesh(c.mesh, c.trianglesPerMeshlet, c.previousVertex, masks);
            ASSERT_EQ(coded.mesh->meshletCount, meshletCount);
            // The coded mesh has to pass the same validation, with the same limits, that the
            // bit-flip test uses to decide whether a damaged mesh may be decoded at all.
            ASSERT_TRUE(ValidateOrvaloMesh(*coded.mesh, 256, 256));
            Decoded decoded;
            std::string message;
            ASSERT_EQ(DecodeAll(*coded.mesh, decoded, message), ResultCode::Success) << message;
            // A fatal assertion in the helper returns from the helper only, so the remaining cases
            // still run; the scoped trace tells which case failed.
            ExpectRoundTrip(coded, c.mesh, decoded);
        }
    }

    // Positions interleaved at stride 3 and the octahedral normal expanded in
    // place: the row's pair becomes OctahedralDecode of the two decoded values.
    TEST(MeshletDecoderRoundTrip, OctahedralRowAtStrideThree)
    {
        const TestMesh input = RecordTesting::GridMesh(12, 10, 7);
        const RecordMesh coded = BuildRecordMesh(input, 64, false);
        const OrvaloMesh& mesh = *coded.mesh;
        // Reference decode with one column per component and no octahedral expansion; the
        // interleaved output below is compared against it.
        Decoded plain;
        std::string message;
        ASSERT_EQ(DecodeAll(mesh, plain, message), ResultCode::Success);

        const uint32_t vertices = mesh.vertexCount;
        std::vector<float> positions(size_t(vertices) * 3);
        // Three floats per vertex although only two components are coded: the expansion needs room
        // for the third.
        std::vector<float> normals(size_t(vertices) * 3);
        std::vector<float> texcoords(size_t(vertices) * 2);
        std::vector<int32_t> custom(vertices);
        // One entry per coded component: 0 to 2 position, 3 and 4 the normal pair, 5 and 6 texture
        // coordinate, 7 custom value. The third float of a normal has no entry of its own; the
        // decoder reaches it through the stride of 3.
        const std::vector<ComponentOutput> outputs = { { positions.data(), 3 }, { positions.data() + 1, 3 },
            { positions.data() + 2, 3 }, { normals.data(), 3 }, { normals.data() + 1, 3 }, { texcoords.data(), 2 },
            { texcoords.data() + 1, 2 }, { custom.data(), 1 } };
        // The argument 3 is the component at which the octahedral pair starts, so components 3 and
        // 4 are expanded together. The null triangle pointer asks for vertex data only.
        ASSERT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, 3, message), ResultCode::Success) << message;
        const std::vector<std::vector<uint32_t>> original = OriginalWords(input);
        for (uint32_t v = 0; v < vertices; ++v) {
            for (uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(Testing::FloatBits(positions[size_t(v) * 3 + k]), plain.values[k][v]);
            // Built from the decoded pair with the same function, so the comparison below can
            // demand equality rather than closeness.
            const std::array<float, 3> expected
                = OctahedralDecode({ BitsFloat(plain.values[3][v]), BitsFloat(plain.values[4][v]) });
            const uint32_t source = coded.meshVertexOfDecoded[v];
            // The normal before quantisation. The equality check alone would also pass if the pair
            // itself had decoded wrongly; this one ties the result to the input within 2e-3.
            const std::array<float, 3> exact
                = OctahedralDecode({ BitsFloat(original[3][source]), BitsFloat(original[4][source]) });
            for (uint32_t k = 0; k < 3; ++k) {
                ASSERT_EQ(normals[size_t(v) * 3 + k], expected[k]) << v;
                ASSERT_NEAR(normals[size_t(v) * 3 + k], exact[k], 2e-3f) << v;
            }
            ASSERT_EQ(Testing::FloatBits(texcoords[size_t(v) * 2 + 1]), plain.values[6][v]);
            ASSERT_EQ(uint32_t(custom[v]), plain.values[7][v]);
        }
    }

    // A dynamic mesh that replaces the y and z positions of meshlets 1 and 3.
    struct DynamicFixture {
        TestMesh input;
        RecordMesh base;
        std::shared_ptr<OrvaloMesh> dynamic;
        // One bit per base meshlet: 0b1010 has bits 1 and 3 set. The number of set bits must equal
        // the dynamic mesh's meshlet count, here 2.
        std::vector<uint32_t> mask = { 0b1010 };
        // Indexed by base component, giving the dynamic component that replaces it, or -1 to keep
        // the base value. Base component 1 (y) takes dynamic component 1, and base component 2 (z)
        // takes dynamic component 0.
        std::vector<int32_t> mapping = { -1, 1, 0, -1, -1, -1, -1, -1 };
        std::vector<RecordTesting::TestComponent> dynamicComponents; // z, y over the mesh's vertices

        DynamicFixture()
        {
            input = RecordTesting::GridMesh(14, 12, 8);
            base = BuildRecordMesh(input, 50, false);
            // Moved positions, quantised on their own grid (16 bits).
            TestMesh moved;
            moved.vertexCount = input.vertexCount;
            // Stored as z then y, the reverse of the base order, so a decoder that ignored the
            // mapping and matched components by position would give wrong values.
            RecordTesting::TestAttribute zy { 0, 2, 16, false, {}, {} };
            for (uint32_t v = 0; v < input.vertexCount; ++v) {
                // Scaling z changes its range, so decoding it with the base component's grid
                // instead of the dynamic one gives different numbers.
                zy.floats.push_back(input.attributes[0].floats[size_t(v) * 3 + 2] * 3.0f - 1.0f);
                zy.floats.push_back(input.attributes[0].floats[size_t(v) * 3 + 1] + 0.25f);
            }
            moved.attributes = { zy };
            // Quantised over all vertices of the mesh, not just the two meshlets' vertices, so the
            // values can be looked up by input vertex number here and in the tests.
            dynamicComponents = RecordTesting::QuantizeTestMesh(moved);

            std::vector<RecordTesting::RecordMeshlet> meshlets;
            std::vector<MeshletRecord> records;
            // Ascending order matters: the dynamic mesh's meshlet 0 stands for the lowest set mask
            // bit, base meshlet 1, and its meshlet 1 for base meshlet 3.
            for (uint32_t m : { 1u, 3u }) {
                const RecordTesting::RecordMeshlet& source = base.meshlets[m];
                // CopyMeshletRecord takes values in the meshlet-local numbering:
                // first use along the meshlet's triangle list.
                std::vector<uint32_t> meshVertexOfLocal;
                std::set<uint32_t> seen;
                for (const Triangle& t : source.triangles) {
                    for (uint32_t v : t) {
                        // The insertion succeeds only the first time a vertex is met, so triangles
                        // (7, 4, 9) and (4, 9, 2) give the local order 7, 4, 9, 2.
                        if (seen.insert(v).second)
                            meshVertexOfLocal.push_back(v);
                    }
                }
                std::vector<std::vector<uint32_t>> values(2);
                for (uint32_t c = 0; c < 2; ++c) {
                    for (uint32_t v : meshVertexOfLocal)
                        values[c].push_back(dynamicComponents[c].values[v]);
                }
                // The strip layout is taken from the base record and only the values change, which
                // keeps the dynamic vertices in the same order as the base meshlet's vertices.
                records.push_back(CopyMeshletRecord(source.record, std::move(values)));
                EXPECT_FALSE(records.back().stripFailed);
                meshlets.push_back(source);
            }
            std::vector<Encoding::ComponentStreams> streams;
            std::vector<std::vector<uint32_t>> startBits;
            RecordTesting::CodeComponents(meshlets, records, dynamicComponents, {}, streams, startBits);
            std::vector<ComponentStats> stats = { dynamicComponents[0].stats, dynamicComponents[1].stats };
            // The topology streams are empty: a dynamic mesh brings vertex values only, and
            // triangles come from the base mesh. The coded streams, start bits and statistics are
            // moved into the mesh and must not be used afterwards.
            dynamic = AssembleOrvaloMesh(Encoding::TopologyStreams(), std::move(streams), {}, std::move(startBits),
                std::move(stats), { 0, 0 }, { 0, 0 }, 2, 0, 0, 2, kEmptyMeshBounds, {}, false);
        }
    };

    // DecodeMaskedMeshlets writes the selected meshlets' vertices only: mapped
    // components from the dynamic mesh, the others exactly as the base decodes.
    TEST(MeshletDecoderRoundTrip, MaskedMeshletsRewriteOnlySelectedMeshlets)
    {
        const DynamicFixture fixture;
        const OrvaloMesh& base = *fixture.base.mesh;
        ASSERT_GE(base.meshletCount, 4u);
        Decoded plain;
        std::string message;
        ASSERT_EQ(DecodeAll(base, plain, message), ResultCode::Success);

        const MeshletOffsets offsets = ComputeMeshletOffsets(base);
        // True when decoded vertex v lies in the half-open range of meshlet 1 or 3, the two that
        // the fixture's mask selects.
        auto selected = [&](uint32_t v) {
            for (uint32_t m : { 1u, 3u }) {
                if (v >= offsets.firstVertex[m] && v < offsets.firstVertex[m] + MeshletVertexCount(base, m))
                    return true;
            }
            return false;
        };
        // The quantised integers are known here, so the expected word is the dequantised value bit
        // for bit, with no tolerance. The values are stored by input vertex, hence the translation
        // from decoded vertex first.
        auto expectDynamic = [&](uint32_t component, uint32_t dynamicComponent, uint32_t v, uint32_t word) {
            const uint32_t source = fixture.base.meshVertexOfDecoded[v];
            const RecordTesting::TestComponent& c = fixture.dynamicComponents[dynamicComponent];
            EXPECT_EQ(word, Testing::FloatBits(DequantizeFloat(c.values[source], c.stats))) << component << " " << v;
        };

        // Overlay on arrays that hold something else: only the selected ranges change.
        std::vector<std::vector<uint32_t>> values(
            base.componentCount, std::vector<uint32_t>(base.vertexCount, kSentinel));
        std::vector<ComponentOutput> outputs;
        for (std::vector<uint32_t>& column : values)
            outputs.push_back({ column.data(), 1 });
        // The column behind this entry keeps its sentinels, so the loop below can tell that
        // component 5 was left out even inside the selected meshlets.
        outputs[5].pointer = nullptr; // not copied by the caller: never written
        ASSERT_EQ(DecodeMaskedMeshlets(base, *fixture.dynamic, fixture.mask, fixture.mapping, outputs, -1, message),
            ResultCode::Success)
            << message;
        // Visits every vertex and component, because writes outside the selected ranges matter as
        // much as the values inside them.
        for (uint32_t v = 0; v < base.vertexCount; ++v) {
            for (uint32_t c = 0; c < base.componentCount; ++c) {
                const uint32_t word = values[c][v];
                if (!selected(v) || c == 5)
                    ASSERT_EQ(word, kSentinel) << c << " " << v;
                else if (c == 1)
                    expectDynamic(c, 1, v, word);
                else if (c == 2)
                    expectDynamic(c, 0, v, word);
                else
                    ASSERT_EQ(word, plain.values[c][v]) << c << " " << v;
            }
        }

        // DecodeMesh with the dynamic mesh: every meshlet, the selected ones overlaid.
        Decoded full;
        full.triangles.assign(size_t(base.triangleCount) * 3, kSentinel);
        full.values.assign(base.componentCount, std::vector<uint32_t>(base.vertexCount, kSentinel));
        // The old entries point at the previous test's arrays and include the null one; the new
        // list covers all components of the full decode.
        outputs.clear();
        for (std::vector<uint32_t>& column : full.values)
            outputs.push_back({ column.data(), 1 });
        ASSERT_EQ(DecodeMesh(base, fixture.dynamic.get(), fixture.mask, fixture.mapping, full.triangles.data(), outputs,
                      -1, message),
            ResultCode::Success);
        // The overlay replaces vertex values only, so the index buffer has to match the plain
        // decode.
        EXPECT_EQ(full.triangles, plain.triangles);
        for (uint32_t v = 0; v < base.vertexCount; ++v) {
            for (uint32_t c = 0; c < base.componentCount; ++c) {
                if (selected(v) && (c == 1 || c == 2))
                    expectDynamic(c, c == 1 ? 1 : 0, v, full.values[c][v]);
                else
                    ASSERT_EQ(full.values[c][v], plain.values[c][v]);
            }
        }

        // A dynamic mesh whose start bits miss a meshlet is inconsistent, not out of range.
        OrvaloMesh shortStarts = *fixture.dynamic;
        // Works on a copy, so the fixture's dynamic mesh is still intact for the call after this
        // one. The second dynamic component is left with one start bit too few.
        shortStarts.componentStartBits[1].pop_back();
        EXPECT_EQ(DecodeMaskedMeshlets(base, shortStarts, fixture.mask, fixture.mapping, outputs, -1, message),
            ResultCode::FileCorrupted);
        EXPECT_EQ(message, kInconsistent);
        // The mapping is checked first.
        EXPECT_EQ(DecodeMaskedMeshlets(base, *fixture.dynamic, { 0b1 }, fixture.mapping, outputs, -1, message),
            ResultCode::FileCorrupted);
        EXPECT_EQ(message, "Dynamic meshlet mask does not match the dynamic mesh meshlet count");
    }

    // Flip one random bit of a topology or component bitstream, a start bit or a
    // code-table blob: a mesh the reader would accept decodes to success or to the
    // exact failure, never anything else (run under ASan and UBSan in CI).
    TEST(MeshletDecoderRoundTrip, RandomBitFlipsFailCleanly)
    {
        const RecordMesh coded = BuildRecordMesh(RecordTesting::GridMesh(12, 9, 9), 48, false);
        const OrvaloMesh& sound = *coded.mesh;
        // The fixed seed gives the same sequence of flips on every run, so a failing iteration can
        // be reproduced.
        std::mt19937 random(12345);
        uint32_t decodes = 0;
        uint32_t failures = 0;
        for (int iteration = 0; iteration < 600; ++iteration) {
            // Starts from an undamaged copy each time, so every mesh carries at most one flipped
            // bit.
            OrvaloMesh mesh = sound;
            // Targets 0 to 3 hit bitstreams and start bits directly; 4 and 5 both take the default
            // branch, for the topology's code table and a component's code table.
            const uint32_t target = uint32_t(random() % 6);
            const uint32_t component = uint32_t(random() % mesh.componentCount);
            // With an empty array nothing is flipped, and the iteration then decodes a sound mesh,
            // which must simply succeed.
            auto flip = [&](std::vector<uint32_t>& words) {
                if (!words.empty())
                    words[random() % words.size()] ^= 1u << (random() % 32);
            };
            bool readable = true;
            switch (target) {
            case 0:
                flip(mesh.topology.bitstream);
                break;
            case 1:
                flip(mesh.componentStreams[component].bitstream);
                break;
            case 2:
                flip(mesh.topologyStartBits);
                break;
            case 3:
                flip(mesh.componentStartBits[component]);
                break;
            default: {
                // A code-table blob as the file stores it, damaged and read back.
                const bool topology = target == 4;
                Encoding::HuffmanStreamSet& set = topology ? static_cast<Encoding::HuffmanStreamSet&>(mesh.topology)
                                                           : mesh.componentStreams[component];
                // The writer and the reader must be given the same set of tables allowed to be
                // empty, and it differs between topology and components.
                const std::set<uint32_t>& empty
                    = topology ? Encoding::kTopologyUncodedTables : Encoding::kComponentMarkerTablesCopy;
                std::vector<uint32_t> blob = Encoding::WriteCodeTable(set.codeLengths, empty);
                flip(blob);
                std::vector<Encoding::CodeLengthList> lists;
                readable = Encoding::ReadCodeTable(blob, set.TableCount(), empty, lists);
                if (readable) {
                    // The decoder works from the tree and the lookup tables, so both are rebuilt
                    // from the damaged lists; otherwise the flip would have no effect. The lookup
                    // tables are derived from the tree, so the tree comes first.
                    set.decodeTree = Encoding::BuildDecodeTree(lists, set.nodeCounts);
                    set.lookupTables = Encoding::BuildLookupTables(set.decodeTree, set.nodeCounts, set.TableCount());
                }
                break;
            }
            }
            if (!readable || !ValidateOrvaloMesh(mesh, 256, 256))
                continue; // the file reader refuses the mesh before decoding
            Decoded decoded;
            std::string message;
            const ResultCode result = DecodeAll(mesh, decoded, message);
            ++decodes;
            // Success is a valid outcome too: a flipped bit may just turn one value into another
            // that is equally decodable. Only the kind of failure is checked.
            if (result != ResultCode::Success) {
                ++failures;
                ASSERT_EQ(result, ResultCode::FileCorrupted);
                ASSERT_EQ(message, kInconsistent);
            }
        }
        // Keeps the test from passing emptily: enough of the 600 meshes must get past the reader's
        // checks, and at least one must fail inside the decoder.
        EXPECT_GT(decodes, 100u);
        EXPECT_GT(failures, 0u);
    }

    // Same bytes on one thread and on all threads.
    TEST(MeshletDecoderRoundTrip, SameOutputOnOneAndAllThreads)
    {
        const RecordMesh coded = BuildRecordMesh(RecordTesting::RandomMesh(2000, 4000, 10), 64, false);
        Decoded single;
        Decoded all;
        std::string message;
        {
            // The limit holds until the end of this block, so the decode after it runs with the
            // normal number of threads.
            Platform::ScopedParallelismLimit limit(1);
            ASSERT_EQ(DecodeAll(*coded.mesh, single, message), ResultCode::Success);
        }
        ASSERT_EQ(DecodeAll(*coded.mesh, all, message), ResultCode::Success);
        EXPECT_EQ(single.triangles, all.triangles);
        EXPECT_EQ(single.values, all.values);
    }

    // Decodes started from inside a parallel loop: a pool thread that waits in an
    // inner loop may run another outer iteration, which must not disturb the
    // per-thread scratch of the decode it interrupted.
    TEST(MeshletDecoderRoundTrip, DecodesInsideParallelLoopsMatch)
    {
        const RecordMesh coded = BuildRecordMesh(RecordTesting::RandomMesh(1500, 3000, 11), 32, false);
        Decoded reference;
        std::string message;
        ASSERT_EQ(DecodeAll(*coded.mesh, reference, message), ResultCode::Success);
        std::vector<Decoded> results(12);
        // Bytes rather than std::vector<bool>, whose packed elements share storage, so that
        // parallel iterations writing neighbouring entries would race.
        std::vector<uint8_t> succeeded(results.size(), 0);
        // Each iteration writes only its own result, flag and message. The outcome is recorded
        // here and asserted after the loop, on the calling thread.
        Platform::ParallelFor(results.size(), [&](size_t i) {
            std::string text;
            succeeded[i] = DecodeAll(*coded.mesh, results[i], text) == ResultCode::Success;
        });
        for (size_t i = 0; i < results.size(); ++i) {
            ASSERT_TRUE(succeeded[i]);
            EXPECT_EQ(results[i].triangles, reference.triangles) << i;
            EXPECT_EQ(results[i].values, reference.values) << i;
        }
    }

    // Several threads decode one shared mesh at once, each into its own arrays,
    // and also overlay dynamic meshlets; every result equals the lone decode.
    TEST(MeshletDecoderRoundTrip, ConcurrentDecodesOfOneMesh)
    {
        const DynamicFixture fixture;
        const OrvaloMesh& base = *fixture.base.mesh;
        Decoded reference;
        std::string message;
        ASSERT_EQ(DecodeAll(base, reference, message), ResultCode::Success);
        // Starts as a copy of the plain decode, and the overlay then rewrites the selected ranges.
        // The result is what a full decode followed by an overlay must give.
        std::vector<std::vector<uint32_t>> overlaid = reference.values;
        {
            std::vector<ComponentOutput> outputs;
            for (std::vector<uint32_t>& column : overlaid)
                outputs.push_back({ column.data(), 1 });
            ASSERT_EQ(DecodeMaskedMeshlets(base, *fixture.dynamic, fixture.mask, fixture.mapping, outputs, -1, message),
                ResultCode::Success);
        }

        constexpr int kThreads = 4;
        // One counter per thread, so no locking is needed; each thread touches only its own
        // element.
        std::vector<int> matches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread index is captured by value because the loop variable changes while the
            // threads run. Everything else is captured by reference and outlives the threads,
            // which are joined before the test ends.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    Decoded decoded;
                    std::string text;
                    bool same = DecodeAll(base, decoded, text) == ResultCode::Success
                        && decoded.triangles == reference.triangles && decoded.values == reference.values;
                    std::vector<ComponentOutput> outputs;
                    for (std::vector<uint32_t>& column : decoded.values)
                        outputs.push_back({ column.data(), 1 });
                    // Runs only if the plain decode matched, and overlays the same arrays, since
                    // the expected values outside the selected meshlets come from that decode.
                    same = same
                        && DecodeMaskedMeshlets(
                               base, *fixture.dynamic, fixture.mask, fixture.mapping, outputs, -1, text)
                            == ResultCode::Success
                        && decoded.values == overlaid;
                    matches[size_t(t)] += same ? 1 : 0;
                }
            });
        }
        // The counters may be read only after all threads have been joined.
        for (std::thread& thread : threads)
            thread.join();
        // Each of the four threads must have matched in all three rounds.
        EXPECT_EQ(matches, std::vector<int>(kThreads, 3));
    }

} // namespace
} // namespace Orvalo::QRV
