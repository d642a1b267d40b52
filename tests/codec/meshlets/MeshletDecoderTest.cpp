// Meshlet decoder on meshes assembled by hand from symbols: the strip walk,
// prediction, first-value forms, masks, dynamic mappings and validation.
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/values/Octahedral.h"

#include "codec/meshlets/MeshletStreamBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvalo::QRV {
namespace {

    using Encoding::CodeLengthList;
    using Testing::BitsFloat;
    using Testing::BuildHandMesh;
    using Testing::HandComponent;
    using Testing::IntStats;
    using Testing::MeshletTopologyScript;
    using Testing::NarrowSingles;
    using Testing::TableSymbol;

    // Failing decodes compare this text exactly, so a test fails if a decode breaks for a reason
    // that is reported differently.
    constexpr const char* kInconsistent = "A meshlet's streams are inconsistent";
    // Outputs are prefilled with this value so that a slot the decoder skipped can be told from a
    // decoded one. Zero would not do, because zeros are a real result for a component that a
    // meshlet does not carry.
    constexpr uint32_t kSentinel = 0xDEADBEEFu;

    // The two-triangle strip (0, 1, 2), (2, 1, 3): slot 3 is new, triangle 1 flips.
    MeshletTopologyScript TwoTriangleStrip()
    {
        // Bitset bits start at triangle 1, because triangle 0 neither flips nor restarts, so bit 0
        // of flipBytes is the flip of triangle 1. The first three slots are implicitly new as
        // well, which leaves one new-vertex bit, the one for slot 3.
        MeshletTopologyScript strip;
        strip.newVertexBitCount = 1;
        strip.triangleCount = 2;
        strip.vertexCount = 4;
        strip.flipBytes = { 1 };
        strip.restartBytes = { 0 };
        strip.newVertexBytes = { 1 };
        return strip;
    }

    // Sizes and prefills the outputs from the mesh's own counts, then runs DecodeMesh without a
    // base mesh mapping. A null triangles pointer asks for vertex values alone, row -1 means no
    // octahedral pair, and stride is counted in 32-bit elements.
    ResultCode Decode(const OrvaloMesh& mesh, std::vector<uint32_t>* triangles,
        std::vector<std::vector<uint32_t>>& values, std::string& message, int32_t row = -1, uint64_t stride = 1)
    {
        // The columns must have their final size before the outputs are built, since each
        // ComponentOutput keeps a raw pointer into its column and a later reallocation would leave
        // it dangling.
        values.assign(mesh.componentCount, std::vector<uint32_t>(size_t(mesh.vertexCount) * stride, kSentinel));
        std::vector<ComponentOutput> outputs;
        for (std::vector<uint32_t>& column : values)
            outputs.push_back({ column.data(), stride });
        if (triangles != nullptr)
            triangles->assign(size_t(mesh.triangleCount) * 3, kSentinel);
        return DecodeMesh(
            mesh, nullptr, {}, {}, triangles != nullptr ? triangles->data() : nullptr, outputs, row, message);
    }

    // Two meshlets of the two-triangle strip with code tables and bitstreams
    // written out by hand, one float and one int32 component.
    TEST(MeshletDecoder, HandWrittenTwoTriangleStripDecodes)
    {
        // Header codes: 0 -> 00, 1 -> 01, 2 -> 10, 4 -> 11; the bitset bytes and
        // the marker are lone symbols of length 0 and cost no bits.
        std::map<uint32_t, CodeLengthList> topologyLists = { { 0, { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 4, 2 } } },
            { 2, { { 1, 0 } } }, { 3, { { 0, 0 } } }, { 4, { { 1, 0 } } }, { 6, { { 0, 0 } } } };
        // Quantised values 5, 7, 6, 9: residuals 10 (first value 5), 4, 1 and 2
        // against the previous vertex, previous vertex and the parallelogram
        // 7 + 6 - 5. Run codes: the pair (4, 1) is 145, the single 2 is 4.
        // Codes: run 4 -> 0, run 145 -> 1; value 0 -> 0, value 5 -> 1.
        std::map<uint32_t, CodeLengthList> componentLists
            = { { 0, { { 4, 1 }, { 145, 1 } } }, { 1, { { 0, 1 }, { 5, 1 } } }, { 2, { { 0, 0 } } } };
        // Each entry is a table number and a symbol: table 1 holds value parts, table 0 run codes.
        // The first value takes two value symbols, low part first, so { 1, 5 }, { 1, 0 } is 5. The
        // residuals are zigzag coded: 4 is +2, 1 is -1 and 2 is +1, giving 5 + 2 = 7, 7 - 1 = 6
        // and (7 + 6 - 5) + 1 = 9.
        const std::vector<TableSymbol> values = { { 1, 5 }, { 1, 0 }, { 0, 145 }, { 0, 4 } };
        // The statistics are minimum, maximum and bit count, and the number after them is the data
        // type, 0 for float and 1 for int32. A range of 15 at 4 bits makes one quantisation step
        // about 1.0, so decoded floats land close to their quantised integers.
        HandComponent floats { { 0.0f, 15.0f, 4.0f }, 0, { values, values }, componentLists };
        HandComponent ints { IntStats(-100, 4.0f), 1, { values, values }, componentLists };
        const OrvaloMesh mesh
            = BuildHandMesh({ TwoTriangleStrip(), TwoTriangleStrip() }, { floats, ints }, false, topologyLists);

        // The bitstreams hold exactly the hand-written bits.
        EXPECT_EQ(mesh.topology.bitstream[0], 0x4B4B0000u); // 01 00 10 11, twice
        // Four header symbols of two bits each give eight bits per meshlet, so meshlet 1 starts at
        // bit 8. Read back through the code table, 01 00 10 11 is 1, 0, 2, 4: one new-vertex bit,
        // no references, two triangles, four vertices.
        EXPECT_EQ(mesh.topologyStartBits, (std::vector<uint32_t> { 0, 8 }));
        EXPECT_EQ(mesh.componentStreams[0].bitstream[0], 0xAA000000u); // 1 0 1 0, twice
        // Two value symbols and two run codes at one bit each make four bits per meshlet.
        EXPECT_EQ(mesh.componentStartBits[0], (std::vector<uint32_t> { 0, 4 }));
        ASSERT_TRUE(ValidateOrvaloMesh(mesh, 256, 256));

        std::vector<uint32_t> triangles;
        std::vector<std::vector<uint32_t>> decoded;
        std::string message;
        ASSERT_EQ(Decode(mesh, &triangles, decoded, message), ResultCode::Success) << message;
        EXPECT_TRUE(message.empty());
        // Triangles come out with mesh-wide vertex ids: meshlet 1 repeats the local strip with 4
        // added, the vertex count of meshlet 0.
        EXPECT_EQ(triangles, (std::vector<uint32_t> { 0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7 }));
        const float step = QuantizationStep(4.0f);
        const int32_t q[] = { 5, 7, 6, 9 };
        for (uint32_t v = 0; v < 8; ++v) {
            // Written in the decoder's own order of operations because the next check compares bit
            // patterns. Regrouping the products could change the last bit of the float.
            const float expected = (float(q[v % 4]) * step) * 15.0f + 0.0f;
            EXPECT_EQ(decoded[0][v], Testing::FloatBits(expected)) << v;
            // A check that does not depend on the exact formula: if QuantizationStep were wrong,
            // the bit comparison above would still agree with itself, but this one would fail.
            EXPECT_NEAR(BitsFloat(decoded[0][v]), float(q[v % 4]), 1e-5f);
            EXPECT_EQ(int32_t(decoded[1][v]), q[v % 4] - 100) << v;
        }

        // The same residuals read with previous-vertex prediction: 5, 7, 6, 7.
        OrvaloMesh previous = mesh;
        // The flag changes how the residuals are read and leaves the bitstreams alone. Vertices 1
        // and 2 already follow their predecessor, so vertex 3 alone differs: 6 + 1 = 7 in place of
        // 8 + 1 = 9.
        previous.predictFromPreviousVertex = true;
        ASSERT_EQ(Decode(previous, nullptr, decoded, message), ResultCode::Success);
        const int32_t chained[] = { 5, 7, 6, 7 };
        for (uint32_t v = 0; v < 8; ++v)
            EXPECT_EQ(int32_t(decoded[1][v]), chained[v % 4] - 100) << v;

        // Interleaved outputs: stride 2 leaves every other value untouched.
        ASSERT_EQ(Decode(mesh, nullptr, decoded, message, -1, 2), ResultCode::Success);
        // Triangles were not requested here, yet vertex 3 must still be 9, so the strip has to be
        // walked for the parallelogram even when no triangle output exists.
        for (uint32_t v = 0; v < 8; ++v) {
            EXPECT_EQ(int32_t(decoded[1][v * 2]), q[v % 4] - 100);
            EXPECT_EQ(decoded[1][v * 2 + 1], kSentinel);
        }
    }

    // One strip to walk and what should come out of it. For a case that must fail, triangles and
    // values stay empty and are not looked at.
    struct StripCase {
        const char* name;
        MeshletTopologyScript topology;
        uint32_t first; // quantised value of vertex 0
        std::vector<uint32_t> residuals; // zigzag residuals of vertices 1 to V - 1
        bool succeeds;
        std::vector<uint32_t> triangles; // local ids
        // Quantised values, which equal the decoded ones because the test uses a minimum of 0.
        std::vector<int32_t> values;
    };

    // Each case is meshlet 0 of a two-meshlet mesh whose meshlet 1 is the sound
    // two-triangle strip: a failing case still lets meshlet 1 be decoded.
    TEST(MeshletDecoder, StripWalkCases)
    {
        // Builds a topology from the new-vertex bit count e, triangle count t and vertex count v.
        // The counts are passed apart from the byte lists so that a case can make them disagree,
        // as the failing ones do.
        auto topo = [](uint32_t e, uint32_t t, uint32_t v, std::vector<uint8_t> flip, std::vector<uint8_t> restart,
                        std::vector<uint8_t> newVertex, std::vector<uint32_t> deltas = {}) {
            MeshletTopologyScript s;
            s.newVertexBitCount = e;
            s.triangleCount = t;
            s.vertexCount = v;
            s.flipBytes = std::move(flip);
            s.restartBytes = std::move(restart);
            s.newVertexBytes = std::move(newVertex);
            s.referenceDeltas = std::move(deltas);
            return s;
        };
        // Vertex residuals and reference deltas are both zigzag coded. Residuals 6 and 3 are +3
        // and -2, so 10 leads to 13 and 11. Reference delta 0 names vertex 0, delta 6 names vertex
        // 3 while just 0 to 2 exist, and delta 1 gives -1. In the case with too many new slots,
        // the three implicit ones plus one flagged slot need four vertices where three are
        // declared.
        const std::vector<StripCase> cases = {
            // No flip or restart symbols, three new slots, predictions 0, previous, previous.
            { "one triangle", topo(0, 1, 3, {}, {}, {}), 10, { 6, 3 }, true, { 0, 1, 2 }, { 10, 13, 11 } },
            // (a, c, n) without flip, (c, b, n) with it; parallelograms 10 + 11 - 13 and 11 + 8 - 10.
            { "continue then flip", topo(2, 3, 5, { 0b10 }, { 0 }, { 0b11 }), 10, { 6, 3, 0, 0 }, true,
                { 0, 1, 2, 0, 2, 3, 3, 2, 4 }, { 10, 13, 11, 8, 9 } },
            // A restart takes three fresh slots; its vertices are predicted from the previous one.
            { "restart", topo(3, 2, 6, { 0 }, { 1 }, { 0b111 }), 1, { 2, 2, 2, 2, 2 }, true, { 0, 1, 2, 3, 4, 5 },
                { 1, 2, 3, 4, 5, 6 } },
            // Slot 3 repeats vertex 0 through the one reference.
            { "reference", topo(1, 2, 3, { 0 }, { 0 }, { 0 }, { 0 }), 4, { 2, 2 }, true, { 0, 1, 2, 0, 2, 0 },
                { 4, 5, 6 } },
            { "reference number not below R", topo(1, 2, 3, { 0 }, { 0 }, { 0 }), 4, { 2, 2 }, false, {}, {} },
            { "reference to a vertex not yet introduced", topo(1, 2, 3, { 0 }, { 0 }, { 0 }, { 6 }), 4, { 2, 2 }, false,
                {}, {} },
            { "negative reference", topo(1, 2, 3, { 0 }, { 0 }, { 0 }, { 1 }), 4, { 2, 2 }, false, {}, {} },
            { "more new slots than vertices", topo(1, 2, 3, { 0 }, { 0 }, { 1 }), 4, { 2, 2 }, false, {}, {} },
            // Slot 3 would repeat vertex 0, but its bit lies past the bitset's words.
            { "new-vertex bit beyond its bitset", topo(0, 2, 3, { 0 }, { 0 }, {}, { 0 }), 4, { 2, 2 }, false, {}, {} },
            { "no triangles", topo(0, 0, 3, {}, {}, {}), 4, { 2, 2 }, false, {}, {} },
            { "no vertices", topo(0, 1, 0, {}, {}, {}), 4, {}, false, {}, {} },
        };
        for (const StripCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The component has one symbol list per meshlet. The second list is the same for all
            // cases, so the checks on meshlet 1 can use fixed numbers.
            HandComponent ints { IntStats(0, 8.0f), 1,
                { NarrowSingles(c.first, c.residuals), NarrowSingles(5, { 4, 1, 2 }) }, {} };
            const OrvaloMesh mesh = BuildHandMesh({ c.topology, TwoTriangleStrip() }, { ints });
            std::vector<uint32_t> triangles;
            std::vector<std::vector<uint32_t>> values;
            std::string message;
            const ResultCode result = Decode(mesh, &triangles, values, message);
            // Meshlet 1's outputs begin after the counts that meshlet 0 declares, even when
            // meshlet 0 fails or declares zero. With no triangles, t0 is 0 and meshlet 1's
            // triangles start at the front of the array.
            const uint32_t t0 = c.topology.triangleCount;
            const uint32_t v0 = c.topology.vertexCount;
            if (c.succeeds) {
                ASSERT_EQ(result, ResultCode::Success) << message;
                for (size_t i = 0; i < c.triangles.size(); ++i)
                    EXPECT_EQ(triangles[i], c.triangles[i]) << i;
                for (size_t v = 0; v < c.values.size(); ++v)
                    EXPECT_EQ(int32_t(values[0][v]), c.values[v]) << v;
            } else {
                // The contents left in meshlet 0's part of the outputs after a failure are not
                // checked, so callers should not rely on them.
                EXPECT_EQ(result, ResultCode::FileCorrupted);
                EXPECT_EQ(message, kInconsistent);
            }
            // Meshlet 1 is decoded whatever happened to meshlet 0.
            const std::vector<uint32_t> expected = { 0, 1, 2, 2, 1, 3 };
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(triangles[size_t(t0) * 3 + i], v0 + expected[i]);
            // The last vertex is enough to check, because its prediction uses the three values
            // before it and an error in one of them would normally show up here.
            EXPECT_EQ(values[0][v0 + 3], 9u); // parallelogram 7 + 6 - 5 plus 1
        }
    }

    // A bitset byte symbol above 255 can only come from a damaged stream.
    TEST(MeshletDecoder, BitsetSymbolAbove255IsInconsistent)
    {
        MeshletTopologyScript strip = TwoTriangleStrip();
        HandComponent ints { IntStats(0, 8.0f), 1, { NarrowSingles(5, { 4, 1, 2 }) }, {} };
        // The mesh is first built from the sound strip, so its descriptors and component streams
        // stay valid and the flip byte is the one thing changed below.
        OrvaloMesh mesh = BuildHandMesh({ strip }, { ints });
        // Re-code the topology with a flip byte of 256.
        Testing::SymbolScript script;
        Testing::AddTopology(script, strip);
        // Symbols 0 to 3 are the header, so index 4 is the first flip byte. Cut to eight bits, 256
        // would become 0, a believable byte without flips, so the whole symbol has to be range
        // checked before it is narrowed.
        script.symbols[4].symbol = 256;
        // The new codes may move the bit positions, so the start bits have to be replaced together
        // with the recoded streams.
        mesh.topologyStartBits = Testing::CodeByHand(mesh.topology, script);
        std::vector<std::vector<uint32_t>> values;
        std::string message;
        EXPECT_EQ(Decode(mesh, nullptr, values, message), ResultCode::FileCorrupted);
        EXPECT_EQ(message, kInconsistent);
    }

    // A component stream given symbol by symbol and the integers it must decode to. The bit count
    // picks the form: the 8-bit cases use two symbols for a full value, the 24-bit case three.
    struct ValueFormCase {
        const char* name;
        float bits;
        std::vector<TableSymbol> symbols;
        std::vector<int32_t> values;
    };

    // First-value and run-code forms on the continue-then-flip strip of five
    // vertices, with previous-vertex prediction.
    TEST(MeshletDecoder, ComponentValueForms)
    {
        // Five vertices mean a first value and four residuals, exactly what one four-value run
        // code can hold.
        MeshletTopologyScript strip;
        strip.newVertexBitCount = 2;
        strip.triangleCount = 3;
        strip.vertexCount = 5;
        strip.flipBytes = { 0b10 };
        strip.restartBytes = { 0 };
        strip.newVertexBytes = { 0b11 };
        // Zigzag turns -70000 into 139999, or 0x222DF. Split into 12-bit parts, low first, that is
        // 0x2DF, 0x022 and 0, so the middle symbol carries bits that must not be lost.
        const uint32_t wideEscape = ZigZagEncode(-70000);
        // A run code for one residual holds twice its zigzag value, so 2, 0 and 6 are -1, 0 and
        // -2. In the four-value code the low two bits are 3 and each residual takes two bits above
        // them. The narrow escape rebuilds 10000 as 1808 + (2 << 12), which is +5000, so 7 becomes
        // 5007. The wide first value is 0x567 | 0x234 << 12 | 0x1 << 24 = 0x1234567.
        const std::vector<ValueFormCase> cases = {
            // Residuals 2, 1, 0, 3 (+1, -1, 0, -2) in one four-value run code.
            { "quad run code", 8.0f, { { 1, 7 }, { 1, 0 }, { 0, 3 | 2 << 2 | 1 << 4 | 0 << 6 | 3 << 8 } },
                { 7, 8, 7, 7, 5 } },
            // Bit 9 of the second symbol is the raw flag, not part of the value.
            { "narrow raw", 8.0f,
                { { 1, 7 }, { 1, 0x200 }, { 1, 2 }, { 1, 0 }, { 1, 1 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 3 },
                    { 1, 0 } },
                { 7, 8, 7, 7, 5 } },
            // The escape 4094 takes the value from two value-table symbols.
            { "narrow escape", 8.0f,
                { { 1, 7 }, { 1, 0 }, { 0, 4094 }, { 1, 10000 & 0xFFF }, { 1, 10000 >> 12 }, { 0, 2 }, { 0, 0 },
                    { 0, 6 } },
                { 7, 5007, 5006, 5006, 5004 } },
            // Wide: three symbols for the first value and for every escape; bit 9
            // of the second symbol (0x234) is part of the value.
            { "wide", 24.0f,
                { { 1, 0x567 }, { 1, 0x234 }, { 1, 0x1 }, { 0, 4094 }, { 1, wideEscape & 0xFFF },
                    { 1, (wideEscape >> 12) & 0xFFF }, { 1, wideEscape >> 24 }, { 0, 2 }, { 0, 0 }, { 0, 6 } },
                { 0x1234567, 0x1234567 - 70000, 0x1234567 - 70001, 0x1234567 - 70001, 0x1234567 - 70003 } },
        };
        for (const ValueFormCase& c : cases) {
            SCOPED_TRACE(c.name);
            HandComponent ints { IntStats(0, c.bits), 1, { c.symbols }, {} };
            // The last argument selects previous-vertex prediction, so the expected values are
            // plain running sums: 7, 7 + 1, 8 - 1, 7 + 0, 7 - 2 in the first case.
            const OrvaloMesh mesh = BuildHandMesh({ strip }, { ints }, true);
            std::vector<std::vector<uint32_t>> values;
            std::string message;
            ASSERT_EQ(Decode(mesh, nullptr, values, message), ResultCode::Success) << message;
            for (size_t v = 0; v < c.values.size(); ++v)
                EXPECT_EQ(int32_t(values[0][v]), c.values[v]) << v;
        }
    }

    // Float values are ((q * step) * range) + min in single precision, in that
    // order; int32 values the stored integers plus the minimum, wrapping.
    TEST(MeshletDecoder, DequantisationFormulas)
    {
        const MeshletTopologyScript strip = TwoTriangleStrip();
        // With previous-vertex prediction these give 1000, 1000 - 1000 = 0, 0 + 3 = 3 and 3 + 0 =
        // 3, so the minimum itself is covered as well as values above it.
        const std::vector<TableSymbol> symbols = NarrowSingles(1000, { ZigZagEncode(-1000), ZigZagEncode(3), 0 });
        HandComponent floats { { -2.5f, 7.25f, 11.0f }, 0, { symbols }, {} };
        // The minimum is chosen so that 1000 goes one past the largest int32: INT32_MAX - 999 +
        // 1000 is INT32_MAX + 1, while 0 and 3 stay in range.
        HandComponent ints { IntStats(INT32_MAX - 999, 11.0f), 1, { symbols }, {} };
        OrvaloMesh mesh = BuildHandMesh({ strip }, { floats, ints }, true);
        std::vector<std::vector<uint32_t>> values;
        std::string message;
        ASSERT_EQ(Decode(mesh, nullptr, values, message), ResultCode::Success) << message;
        const int32_t q[] = { 1000, 0, 3, 3 };
        const float step = QuantizationStep(11.0f);
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(values[0][v], Testing::FloatBits((float(q[v]) * step) * (7.25f - -2.5f) + -2.5f)) << v;
            // The sum is done in uint32_t because signed overflow is undefined in C++, whereas
            // unsigned arithmetic wraps modulo 2^32.
            EXPECT_EQ(values[1][v], uint32_t(INT32_MAX - 999) + uint32_t(q[v])) << v;
        }
        EXPECT_EQ(int32_t(values[1][0]), INT32_MIN); // wrapped
    }

    // Components a meshlet does not carry decode to zeros; null outputs are not
    // written; a component set without code tables is inconsistent.
    TEST(MeshletDecoder, ComponentMasksAndMissingSets)
    {
        const MeshletTopologyScript strip = TwoTriangleStrip();
        const std::vector<TableSymbol> symbols = NarrowSingles(5, { 4, 1, 2 });
        HandComponent ints { IntStats(0, 8.0f), 1, { symbols, symbols }, {} };
        OrvaloMesh mesh = BuildHandMesh({ strip, strip }, { ints, ints, ints });
        // Bit c of a meshlet's mask stands for component c, so 0b101 takes component 1 away from
        // meshlet 0 and 0b111 leaves meshlet 1 complete.
        mesh.meshletComponentMasks = { 0b101, 0b111 };
        std::vector<std::vector<uint32_t>> values(3, std::vector<uint32_t>(8, kSentinel));
        // Component 2 is carried by both meshlets but has a null output, which separates "not
        // wanted" from "not present": its column keeps the sentinel, while component 1 gets zeros
        // in meshlet 0.
        std::vector<ComponentOutput> outputs = { { values[0].data(), 1 }, { values[1].data(), 1 }, { nullptr, 1 } };
        std::string message;
        ASSERT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, -1, message), ResultCode::Success);
        EXPECT_EQ(values[0], (std::vector<uint32_t> { 5, 7, 6, 9, 5, 7, 6, 9 }));
        EXPECT_EQ(values[1], (std::vector<uint32_t> { 0, 0, 0, 0, 5, 7, 6, 9 }));
        EXPECT_EQ(values[2], std::vector<uint32_t>(8, kSentinel));

        // Without lookup tables only the meshlets that carry the component fail.
        mesh.componentStreams[1] = Encoding::ComponentStreams();
        EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, -1, message), ResultCode::FileCorrupted);
        EXPECT_EQ(message, kInconsistent);
        // With no output requested, the component's streams are not needed, so the missing tables
        // no longer make the decode fail.
        outputs[1].pointer = nullptr;
        EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, -1, message), ResultCode::Success);
    }

    // The row's pairs become unit vectors x, y, z at stride 3; (0, 0) is +z.
    TEST(MeshletDecoder, OctahedralRowExpandsInPlace)
    {
        const std::vector<TableSymbol> symbols = NarrowSingles(0, { 0, 0, 0 });
        // Minimum, maximum and bit count are all 0, so both halves of the pair decode to exactly
        // 0.0 and the unit vector can be compared without a tolerance.
        HandComponent zero { { 0.0f, 0.0f, 0.0f }, 0, { symbols }, {} };
        HandComponent ints { IntStats(0, 8.0f), 1, { NarrowSingles(5, { 4, 1, 2 }) }, {} };
        const OrvaloMesh mesh = BuildHandMesh({ TwoTriangleStrip() }, { ints, zero, zero });
        // Three floats per vertex plus one guard at the end, which shows a write past the last z.
        std::vector<float> normals(4 * 3 + 1, -7.0f);
        std::vector<uint32_t> ints0(4, kSentinel);
        // The pair goes to the x and y places of each triple, and the z place stays free until the
        // expansion fills it. Row 1, passed to DecodeMesh below, is the index of the pair's first
        // component; the second is the one after it.
        std::vector<ComponentOutput> outputs
            = { { ints0.data(), 1 }, { normals.data(), 3 }, { normals.data() + 1, 3 } };
        std::string message;
        ASSERT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, 1, message), ResultCode::Success) << message;
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(normals[v * 3 + 0], 0.0f);
            EXPECT_EQ(normals[v * 3 + 1], 0.0f);
            EXPECT_EQ(normals[v * 3 + 2], 1.0f);
        }
        EXPECT_EQ(normals[12], -7.0f);
        // Component 0 lies outside the row and must come through as ordinary integers.
        EXPECT_EQ(ints0, (std::vector<uint32_t> { 5, 7, 6, 9 }));
    }

    // A default mesh has zero counts and empty lists, and both validation and decoding must accept
    // that instead of treating the missing tables as damage.
    TEST(MeshletDecoder, EmptyMeshDecodesToNothing)
    {
        const OrvaloMesh mesh;
        EXPECT_TRUE(ValidateOrvaloMesh(mesh, 256, 256));
        std::string message;
        EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, {}, -1, message), ResultCode::Success);
        EXPECT_TRUE(message.empty());
    }

    // Checks the count, offset and mask accessors on descriptors alone, with no streams present,
    // including what they return for an index beyond their lists.
    TEST(MeshletDecoder, DescriptorAccessors)
    {
        OrvaloMesh mesh;
        mesh.meshletCount = 2;
        Testing::AppendCountsDescriptor(mesh.meshletDescriptors, 256, 256);
        Testing::AppendCountsDescriptor(mesh.meshletDescriptors, 1, 3);
        // The low 14 bits of this word share it with the counts, so setting them all shows whether
        // the accessors shift and mask correctly.
        mesh.meshletDescriptors[1] |= 0x3FFF; // radius bits do not leak into the counts
        EXPECT_EQ(MeshletTriangleCount(mesh, 0), 256u);
        EXPECT_EQ(MeshletVertexCount(mesh, 0), 256u);
        EXPECT_EQ(MeshletTriangleCount(mesh, 1), 1u);
        EXPECT_EQ(MeshletVertexCount(mesh, 1), 3u);
        EXPECT_EQ(MeshletTriangleCount(mesh, 2), 0u); // no descriptor
        // Offsets are running sums of the counts before each meshlet, one entry per meshlet with
        // no closing total: meshlet 1 starts at 0 + 256.
        const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
        EXPECT_EQ(offsets.firstTriangle, (std::vector<uint32_t> { 0, 256 }));
        EXPECT_EQ(offsets.firstVertex, (std::vector<uint32_t> { 0, 256 }));

        for (uint32_t components : { 0u, 3u, 63u, 64u, 70u }) {
            mesh.componentCount = components;
            // Shifting a 64-bit value by 64 or more is undefined in C++, so 64 and 70 components
            // take the all-ones branch. For 3 components the other branch gives (1 << 3) - 1 =
            // 0b111.
            const uint64_t full = components >= 64 ? ~uint64_t(0) : (uint64_t(1) << components) - 1;
            EXPECT_EQ(MeshletComponentMask(mesh, 0), full) << components;
        }
        // One mask for two meshlets. The component count is still 70 from the loop's last round,
        // which is why the default for meshlet 1 is all ones.
        mesh.meshletComponentMasks = { 0x5 };
        EXPECT_EQ(MeshletComponentMask(mesh, 0), 0x5u);
        EXPECT_EQ(MeshletComponentMask(mesh, 1), ~uint64_t(0)); // beyond the list: every component
    }

    // The mapping has one entry per base component, holding a dynamic component index or -1 for
    // none. The mask has one bit per base meshlet, set where the dynamic mesh supplies that
    // meshlet.
    struct MappingCase {
        const char* name;
        std::vector<int32_t> mapping;
        std::vector<uint32_t> mask;
        const char* message; // null: succeeds
    };

    TEST(MeshletDecoder, CheckDynamicMappingCases)
    {
        // Both meshes carry counts and nothing else, since CheckDynamicMapping is exercised here
        // without any stream data.
        OrvaloMesh base;
        base.meshletCount = 3;
        base.componentCount = 3;
        OrvaloMesh dynamic;
        dynamic.meshletCount = 2;
        dynamic.componentCount = 2;
        const std::vector<MappingCase> cases = {
            { "sound", { -1, 0, 1 }, { 0b101 }, nullptr },
            { "too short", { 0, 1 }, { 0b101 }, "Dynamic component mapping size does not match the base mesh" },
            { "too long", { 0, 1, -1, -1 }, { 0b101 }, "Dynamic component mapping size does not match the base mesh" },
            { "past the components", { 0, 2, -1 }, { 0b101 },
                "Dynamic component mapping points past the dynamic mesh components" },
            { "negative other than -1", { 0, -2, -1 }, { 0b101 },
                "Dynamic component mapping points past the dynamic mesh components" },
            { "uncovered", { 0, -1, -1 }, { 0b101 },
                "Dynamic component mapping does not cover the dynamic mesh components" },
            { "all -1", { -1, -1, -1 }, { 0b101 },
                "Dynamic component mapping does not cover the dynamic mesh components" },
            { "mask with more bits", { -1, 0, 1 }, { 0b111 },
                "Dynamic meshlet mask does not match the dynamic mesh meshlet count" },
            { "mask with fewer bits", { -1, 0, 1 }, { 0b100 },
                "Dynamic meshlet mask does not match the dynamic mesh meshlet count" },
            // Bits beyond the base meshlets and beyond the mask's words do not count.
            { "bits past the meshlets", { -1, 0, 1 }, { 0b1000101 }, nullptr },
            { "empty mask", { -1, 0, 1 }, {}, "Dynamic meshlet mask does not match the dynamic mesh meshlet count" },
        };
        for (const MappingCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<int32_t> index;
            std::string message;
            const ResultCode result = CheckDynamicMapping(base, dynamic, c.mask, c.mapping, index, message);
            if (c.message == nullptr) {
                EXPECT_EQ(result, ResultCode::Success);
                EXPECT_TRUE(message.empty());
                // The index leads from a base meshlet to its dynamic meshlet, numbering the set
                // bits in order: mask 0b101 makes base meshlet 0 dynamic 0, base 2 dynamic 1, and
                // base 1 gets -1. Both succeeding cases share this result because the extra bit 6
                // is ignored.
                EXPECT_EQ(index, (std::vector<int32_t> { 0, -1, 1 }));
            } else {
                EXPECT_EQ(result, ResultCode::FileCorrupted);
                EXPECT_EQ(message, c.message);
            }
        }
        // A mapping of all -1 is sound when the dynamic mesh has no components.
        dynamic.componentCount = 0;
        // Mask 0b11 still has to match the two dynamic meshlets; having no components lifts the
        // need for coverage, not the check on the mask.
        std::vector<int32_t> index;
        std::string message;
        EXPECT_EQ(CheckDynamicMapping(base, dynamic, { 0b11 }, std::vector<int32_t> { -1, -1, -1 }, index, message),
            ResultCode::Success);
    }

    // Starts from a mesh that passes and damages one thing at a time, so that each rejection can
    // be traced to a single rule of ValidateOrvaloMesh.
    TEST(MeshletDecoder, ValidateOrvaloMeshCases)
    {
        const MeshletTopologyScript strip = TwoTriangleStrip();
        const std::vector<TableSymbol> symbols = NarrowSingles(5, { 4, 1, 2 });
        HandComponent ints { IntStats(0, 8.0f), 1, { symbols, symbols }, {} };
        const OrvaloMesh sound = BuildHandMesh({ strip, strip }, { ints, ints });
        // The limits equal the strip's own counts, which shows they are inclusive; the first two
        // cases below lower one of them by a single step and must fail.
        ASSERT_TRUE(ValidateOrvaloMesh(sound, 2, 4));

        // The damage is a plain function pointer, so the lambdas cannot capture anything. The
        // default limits let the cases that are not about limits leave them out.
        struct Case {
            const char* name;
            void (*damage)(OrvaloMesh&);
            uint32_t maxTriangles = 256;
            uint32_t maxVertices = 256;
        };
        // Word 4 belongs to meshlet 1; adding 1 << 14 or 1 << 23 raises its triangle or vertex
        // count by one. Start bit 2 points meshlet 1 into the middle of meshlet 0's header, a
        // fault that shows only when the header is actually read, since the list lengths and sums
        // still agree.
        const std::vector<Case> cases = {
            { "triangle limit", [](OrvaloMesh&) {}, 1, 256 },
            { "vertex limit", [](OrvaloMesh&) {}, 256, 3 },
            { "no topology tables", [](OrvaloMesh& m) { m.topology = Encoding::TopologyStreams(); } },
            { "start bits short", [](OrvaloMesh& m) { m.topologyStartBits.pop_back(); } },
            { "descriptor triangle count", [](OrvaloMesh& m) { m.meshletDescriptors[4] += 1u << 14; } },
            { "descriptor vertex count", [](OrvaloMesh& m) { m.meshletDescriptors[4] += 1u << 23; } },
            { "triangle sum", [](OrvaloMesh& m) { m.triangleCount += 1; } },
            { "vertex sum", [](OrvaloMesh& m) { m.vertexCount -= 1; } },
            { "header at another bit", [](OrvaloMesh& m) { m.topologyStartBits[1] = 2; } },
            { "descriptors short", [](OrvaloMesh& m) { m.meshletDescriptors.resize(3); } },
            { "component streams short", [](OrvaloMesh& m) { m.componentStreams.pop_back(); } },
            { "component start bits short", [](OrvaloMesh& m) { m.componentStartBits.pop_back(); } },
            { "component start bits of a meshlet", [](OrvaloMesh& m) { m.componentStartBits[1].pop_back(); } },
            { "component stats short", [](OrvaloMesh& m) { m.componentStats.pop_back(); } },
            { "component data types short", [](OrvaloMesh& m) { m.componentDataTypes.pop_back(); } },
        };
        for (const Case& c : cases) {
            // A fresh copy for each case keeps damage from piling up, which would let one fault
            // hide that another is not detected.
            OrvaloMesh mesh = sound;
            c.damage(mesh);
            EXPECT_FALSE(ValidateOrvaloMesh(mesh, c.maxTriangles, c.maxVertices)) << c.name;
        }
    }

} // namespace
} // namespace Orvalo::QRV
