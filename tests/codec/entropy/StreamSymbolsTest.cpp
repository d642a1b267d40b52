// The symbols of one meshlet in the topology and component stream sets, and
// their round trip through coding and the readers.
#include "codec/entropy/BitPacking.h"
#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/meshlets/StreamSymbolEncoder.h"
#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/TriangleStrips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

// Builds an expected symbol the way the streams store it, with the table number from bit 12 up and
// the symbol in the low 12 bits, so Sym(2, 0xA5) is 0x20A5. The symbol must stay below 4096, or it
// would run into the table number.
constexpr uint32_t Sym(uint32_t table, uint32_t symbol) { return table << 12 | symbol; }

// Makes a record whose bit lists are all zero but already long enough for the counts given, so
// that a test can set single words afterwards. The counts and the list lengths have to agree,
// because the emitter is driven by the counts.
MeshletRecord TopologyRecord(
    uint32_t triangles, uint32_t vertices, uint32_t newVertexBitCount, std::vector<uint32_t> references)
{
    MeshletRecord record;
    record.triangleCount = triangles;
    record.vertexCount = vertices;
    record.newVertexBitCount = newVertexBitCount;
    record.stripRefs = std::move(references);
    // Flips and restarts take one bit for each triangle after the first, hence 30 and not 31 in
    // the rounding: 1 triangle needs 0 words, 33 triangles need 1 and 34 need 2.
    record.flipBits.assign((triangles + 30) / 32, 0);
    record.restartBits.assign((triangles + 30) / 32, 0);
    record.newVertexBits.assign((newVertexBitCount + 31) / 32, 0);
    return record;
}

TEST(StreamSymbols, PackSmallValuesCodes)
{
    struct Case {
        std::vector<uint32_t> values;
        uint32_t code;
        uint32_t consumed;
    };
    // The low bits of a code tell its form. A code ending in binary 11 holds four 2-bit values,
    // one ending in 01 holds two 5-bit values, and an even code is a single value doubled. The
    // first value sits lowest in the groups, so { 31, 4 } becomes (4 << 5 | 31) << 2 | 1 = 637.
    const std::vector<Case> cases {
        { { 1, 2, 3, 0 }, 3 | 1 << 2 | 2 << 4 | 3 << 6, 4 },
        { { 3, 3, 3, 3, 3 }, 0x3FF, 4 },
        { { 1, 2, 3 }, ((2 << 5) | 1) << 2 | 1, 2 }, // only three left: no quad
        { { 31, 4, 0, 0 }, ((4 << 5) | 31) << 2 | 1, 2 },
        { { 3, 32 }, 6, 1 },
        { { 2046 }, 4092, 1 },
        { { 0 }, 0, 1 },
    };
    for (const Case& c : cases) {
        uint32_t consumed = 0;
        // The count passed in is the number of values left, which decides whether a group may form
        // at all. Of five threes, four go into 0x3FF and the fifth is left for the next call,
        // which is why consumed is checked along with the code.
        EXPECT_EQ(PackSmallValues(c.values.data(), uint32_t(c.values.size()), consumed), c.code);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(StreamSymbols, TopologySymbolsOfOneMeshlet)
{
    // T = 10: (10 + 6) / 8 = 2 flip and 2 restart bytes; E = 9: 2 new-vertex bytes.
    MeshletRecord record = TopologyRecord(10, 8, 9, { 2, 0, 5 });
    // Ten triangles have nine flip bits, and 0x1A5 sets the ninth, so the second byte is not
    // empty. Bytes leave the word lowest first: 0xA5, then 0x01.
    record.flipBits[0] = 0x1A5;
    record.restartBits[0] = 0x002;
    record.newVertexBits[0] = 0x1FF;
    TopologyStreams streams;
    EmitTopologySymbols(streams, record);
    // The marker of table 6 comes first, then the header in table 0: new-vertex bit count,
    // reference count, triangles, vertices. The references 2, 0, 5 are coded as zigzag differences
    // from the one before, starting at zero: +2, -2, +5 give 4, 3, 10.
    EXPECT_EQ(streams.symbols,
        (std::vector<uint32_t> { Sym(6, 0), Sym(0, 9), Sym(0, 3), Sym(0, 10), Sym(0, 8), Sym(2, 0xA5), Sym(2, 0x01),
            Sym(3, 0x02), Sym(3, 0x00), Sym(4, 0xFF), Sym(4, 0x01), Sym(5, 4), Sym(5, 3), Sym(5, 10) }));
    EXPECT_EQ(streams.overflow, 0);

    // One triangle, no new-vertex bits: header only.
    TopologyStreams single;
    // With one triangle (1 + 6) / 8 is 0, so neither flips nor restarts add a byte.
    EmitTopologySymbols(single, TopologyRecord(1, 3, 0, {}));
    EXPECT_EQ(single.symbols, (std::vector<uint32_t> { Sym(6, 0), Sym(0, 0), Sym(0, 0), Sym(0, 1), Sym(0, 3) }));

    // A header value of 4096 is refused, not coded.
    TopologyStreams large;
    EmitTopologySymbols(large, TopologyRecord(1, 4096, 0, {}));
    EXPECT_EQ(large.overflow, 1);
    // The vertex count is the last header field, so the marker and the three fields before it are
    // already in the stream when 4096 is refused.
    EXPECT_EQ(large.symbols.size(), 4u);
}

// One row of the table below. The bits choose between the narrow and the wide form, with 21 the
// last narrow width, and the first residual holds the zigzag code of the meshlet's first value,
// while the stream is expected to hold that value itself.
struct ComponentCase {
    const char* name;
    float bits;
    std::vector<uint32_t> residuals; // one component, V values
    uint32_t component;
    uint64_t mask;
    std::vector<uint32_t> expected;
};

TEST(StreamSymbols, ComponentSymbolsOfOneMeshlet)
{
    // 5000 is past 2046, the largest single-value code, so it has to be escaped, and it is past 12
    // bits, so both of its halves show in the symbols: 904 and 1.
    const uint32_t big = 5000;
    // Narrow first values take two symbols, low 12 bits first. An escape is code 4094 in table 0
    // followed by the value in table 1, in two symbols when narrow and three when wide. Raw mode
    // starts only when the codes would cost more than two symbols per value, so the "escape" row,
    // with 4 symbols for 2 values, stays coded.
    const std::vector<ComponentCase> cases {
        { "quads", 12, { ZigZagEncode(100), 0, 1, 2, 3, 3, 2, 1, 0 }, 1, 2,
            { Sym(2, 0), Sym(1, 100), Sym(1, 0), Sym(0, 3 | 1 << 4 | 2 << 6 | 3 << 8),
                Sym(0, 3 | 3 << 2 | 2 << 4 | 1 << 6) } },
        { "single vertex", 12, { ZigZagEncode(0x12345) }, 1, 2, { Sym(2, 0), Sym(1, 0x345), Sym(1, 0x12) } },
        { "not carried", 12, { 1, 2, 3 }, 1, ~uint64_t(2), { Sym(2, 0) } },
        // 2046 is a single-value code, 2047 escaped: 4 symbols for 2 values, not raw.
        { "escape", 12, { ZigZagEncode(7), 2046, 2047 }, 1, 2,
            { Sym(2, 0), Sym(1, 7), Sym(1, 0), Sym(0, 4092), Sym(0, 4094), Sym(1, 2047), Sym(1, 0) } },
        // Every residual escaped costs 3 > 2 symbols per value: raw, flag in bit 9 of the second symbol.
        { "raw", 12, { ZigZagEncode(0x1FFFFF), big, 0xFFFFFF }, 1, 2,
            { Sym(2, 0), Sym(1, 0xFFF), Sym(1, 0x3FF), Sym(1, big & 0xFFF), Sym(1, big >> 12), Sym(1, 0xFFF),
                Sym(1, 0xFFF) } },
        // Wide: the first value and every escape take three symbols, never raw.
        { "wide", 22, { ZigZagEncode(0x3ABCDEF), big, big, 1 }, 1, 2,
            { Sym(2, 0), Sym(1, 0xDEF), Sym(1, 0xABC), Sym(1, 0x3), Sym(0, 4094), Sym(1, big & 0xFFF),
                Sym(1, big >> 12), Sym(1, 0), Sym(0, 4094), Sym(1, big & 0xFFF), Sym(1, big >> 12), Sym(1, 0),
                Sym(0, 2) } },
        { "wide 32 bits", 32, { ZigZagEncode(-1) }, 1, 2, { Sym(2, 0), Sym(1, 0xFFF), Sym(1, 0xFFF), Sym(1, 0xFF) } },
        // Component 64 follows bit 0 of the mask.
        { "component 64", 12, { ZigZagEncode(3) }, 64, 1, { Sym(2, 0), Sym(1, 3), Sym(1, 0) } },
    };
    for (const ComponentCase& c : cases) {
        MeshletRecord record;
        record.vertexCount = uint32_t(c.residuals.size());
        // The component's values follow those of the components before it.
        std::vector<uint32_t> residuals(size_t(c.component) * record.vertexCount, 0xEEEEEEEE);
        // The emitter must find the column at component * vertexCount. The filler in front would
        // show up in the symbols if it read another column; for component 64 with one vertex that
        // is 64 filler words before the value.
        residuals.insert(residuals.end(), c.residuals.begin(), c.residuals.end());
        ComponentStreams streams;
        EmitComponentSymbols(
            streams, ComponentStats { 0.0f, 1.0f, c.bits }, record, residuals.data(), c.component, c.mask);
        EXPECT_EQ(streams.symbols, c.expected) << c.name;
        EXPECT_EQ(streams.overflow, 0) << c.name;
    }
}

TEST(StreamSymbols, NarrowFirstValueOrRawValueTooWideSetsOverflow)
{
    MeshletRecord record;
    record.vertexCount = 1;
    // 0x1000000 needs 25 bits, while the two symbols of a narrow first value hold 24 bits
    // together, and one of those is the raw flag.
    const std::vector<uint32_t> firstTooWide { ZigZagEncode(0x1000000) };
    ComponentStreams streams;
    EmitComponentSymbols(streams, ComponentStats { 0, 1, 21 }, record, firstTooWide.data(), 0, ~uint64_t(0));
    EXPECT_EQ(streams.overflow, 1);

    record.vertexCount = 2;
    // The second value would cost three symbols as an escape, more than the two of raw mode, so
    // the meshlet goes raw. Two raw symbols hold 24 bits, one too few for 0x1000000.
    const std::vector<uint32_t> rawTooWide { 0, 0x1000000 };
    ComponentStreams raw;
    EmitComponentSymbols(raw, ComponentStats { 0, 1, 21 }, record, rawTooWide.data(), 0, ~uint64_t(0));
    EXPECT_EQ(raw.overflow, 1);
}

// Reads one meshlet's component values back the way the meshlet decoder does.
std::vector<uint32_t> ReadMeshletValues(
    const ComponentStreams& streams, uint32_t position, bool wide, uint32_t vertexCount)
{
    // One code can stand for up to four values, so three spare entries leave room for a whole
    // group that begins at the last vertex. The resize at the end drops them before the
    // comparison.
    std::vector<uint32_t> values(vertexCount + 3, 0);
    uint32_t length = 0;
    bool raw = false;
    uint32_t first = 0;
    if (wide) {
        // A wide first value fills three symbols and carries no raw flag, so raw stays false here,
        // in line with wide components not using raw mode.
        first = ReadValue36(streams, position, ComponentStreams::kValueTable);
    } else {
        // The two reads must stay in this order, low half first, as they advance the shared
        // position.
        const uint32_t s0 = ReadComponentSymbol(streams, position, ComponentStreams::kValueTable, length);
        const uint32_t s1 = ReadComponentSymbol(streams, position, ComponentStreams::kValueTable, length);
        // The joined 24 bits hold the value in bits 0 to 20 and the raw flag in bit 21. The
        // symbols 0xFFF and 0x3FF give 0x3FFFFF, which splits into the value 0x1FFFFF and raw = 1.
        const uint32_t v = s1 << 12 | s0;
        first = v & 0x1FFFFF;
        raw = (v >> 21) & 1u;
    }
    // The stream holds the first value plainly, but the residual lists hold its zigzag code, so it
    // is encoded again to be comparable.
    values[0] = ZigZagEncode(int32_t(first));
    ReadComponentValues(streams, position, raw, wide, vertexCount, values.data());
    EXPECT_FALSE(StreamReadPastEnd(streams, position));
    values.resize(vertexCount);
    return values;
}

// Many meshlets of random residuals, from tiny to noisy, narrow and wide,
// some not carrying the component: every meshlet decodes from its start bit.
TEST(StreamSymbols, ComponentRoundTripFromStartBits)
{
    std::mt19937 random(7);
    // The widths 21 and 22 lie on either side of the border between the narrow and the wide form,
    // and 32 is the widest first value.
    for (float bits : { 4.0f, 12.0f, 21.0f, 22.0f, 32.0f }) {
        const bool wide = bits > 21.0f;
        ComponentStreams streams;
        ComponentStats stats { 0.0f, 1.0f, bits };
        std::vector<std::vector<uint32_t>> meshlets;
        std::vector<bool> carried;
        for (int m = 0; m < 200; ++m) {
            const uint32_t vertexCount = std::uniform_int_distribution<uint32_t>(1, 256)(random);
            // The spread runs from 1, where the residuals after the first are all zero, to 2^23.
            // The largest residual drawn this way is thus 2^23 - 1, which fits the 24 bits of two
            // raw symbols, so narrow components do not overflow.
            const uint32_t spread = 1u << std::uniform_int_distribution<uint32_t>(0, 23)(random);
            std::vector<uint32_t> residuals(vertexCount);
            // Shifting a 32-bit one by 32 is undefined, so the full width has its own limit. For 4
            // bits the limit is 15.
            const uint32_t firstLimit = bits >= 32.0f ? 0xFFFFFFFFu : (1u << uint32_t(bits)) - 1;
            residuals[0] = ZigZagEncode(int32_t(std::uniform_int_distribution<uint32_t>(0, firstLimit)(random)));
            for (uint32_t i = 1; i < vertexCount; ++i) {
                residuals[i] = std::uniform_int_distribution<uint32_t>(0, spread - 1)(random);
                if (wide && random() % 16 == 0) {
                    residuals[i] = random(); // any 32-bit residual fits a wide component
                }
            }
            MeshletRecord record;
            record.vertexCount = vertexCount;
            // Meshlets 3, 10, 17 and so on up to 199 leave the component out, so the last meshlet
            // of the set is one of them.
            const bool carries = m % 7 != 3;
            std::vector<uint32_t> allComponents(size_t(5) * vertexCount, 0xFFFFFFFF); // components 0 to 4
            allComponents.insert(allComponents.end(), residuals.begin(), residuals.end());
            // All 200 meshlets go into the same set, and the mask has either bit 5 or nothing. A
            // meshlet that is left out still emits its marker, which keeps the start list one
            // entry per meshlet.
            EmitComponentSymbols(streams, stats, record, allComponents.data(), 5, carries ? 1u << 5 : 0u);
            meshlets.push_back(std::move(residuals));
            carried.push_back(carries);
        }
        ASSERT_EQ(streams.overflow, 0) << bits;
        ASSERT_TRUE(EncodeComponentStreams(streams));
        const std::vector<uint32_t>& starts = streams.markerPositions.at(ComponentStreams::kMarkerTable);
        ASSERT_EQ(starts.size(), meshlets.size());
        for (size_t m = 0; m < meshlets.size(); ++m) {
            if (!carried[m]) {
                // A meshlet that does not carry the component has a marker but takes up no bits,
                // so it starts where the next one does. The last meshlet has no next start to
                // compare with.
                EXPECT_TRUE(m + 1 == meshlets.size() || starts[m] == starts[m + 1]);
                continue;
            }
            ASSERT_EQ(ReadMeshletValues(streams, starts[m], wide, uint32_t(meshlets[m].size())), meshlets[m])
                << "bits " << bits << " meshlet " << m;
        }
    }
}

} // namespace

namespace {

// Strip records of grid meshes built by the strip builder, with random
// values: every meshlet's topology and values read back from its start bits.
MeshletRecord GridRecord(uint32_t columns, uint32_t rows, std::mt19937& random, uint32_t components)
{
    std::vector<Triangle> triangles;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            // The corners of the grid cell, in rows of columns + 1 vertices. With 3 columns, cell
            // (1, 0) has a = 1, b = 2, c = 5 and d = 6, and its two triangles share the diagonal
            // from a to d.
            const uint32_t a = y * (columns + 1) + x;
            const uint32_t b = a + 1;
            const uint32_t c = a + columns + 1;
            const uint32_t d = c + 1;
            triangles.push_back({ a, b, d });
            triangles.push_back({ a, d, c });
        }
    }
    const uint32_t vertexCount = (columns + 1) * (rows + 1);
    std::vector<std::vector<uint32_t>> values(components, std::vector<uint32_t>(vertexCount));
    for (auto& component : values) {
        for (uint32_t& value : component) {
            value = random() % 3000;
        }
    }
    std::vector<uint32_t> floatComponents;
    for (uint32_t c = 0; c < components; ++c) {
        floatComponents.push_back(c);
    }
    std::vector<uint32_t> parts(triangles.size(), 0);
    AdjacencyMesh source(triangles, values, parts, std::move(floatComponents));
    // All triangles go into one meshlet, so the largest grid used below, 16 by 8, gives a record
    // of 256 triangles and 153 vertices.
    std::vector<uint32_t> list(triangles.size());
    for (uint32_t t = 0; t < list.size(); ++t) {
        list[t] = t;
    }
    AdjacencyMesh local;
    VertexNumbering numbering;
    // The steps build on one another: the meshlet gets its own triangles and values first, the
    // float components are copied over from the source, then the edges are linked, and the
    // finished mesh is turned into strips and residuals at the end.
    BuildMeshletAdjacency(local, source, source.values, source.triangleParts, list, numbering);
    local.floatComponents = source.floatComponents;
    BuildEdgeAdjacency(local, true);
    PairOddVertices(local, 8);
    return BuildMeshletRecord(local, false);
}

void ExpectSameBits(const std::vector<uint32_t>& read, const std::vector<uint32_t>& expected, uint32_t bitCount)
{
    // Only the first bitCount bits are compared, because one list was filled from whole bytes and
    // the other is sized in words, so their lengths and trailing bits may differ.
    for (uint32_t bit = 0; bit < bitCount; ++bit) {
        ASSERT_EQ(TestBit(read, bit), TestBit(expected, bit)) << bit;
    }
}

TEST(StreamSymbols, StripRecordsRoundTripFromStartBits)
{
    std::mt19937 random(3);
    const uint32_t components = 2;
    std::vector<MeshletRecord> records;
    for (auto [columns, rows] : { std::pair { 1u, 1u }, { 3u, 2u }, { 8u, 8u }, { 16u, 8u }, { 2u, 15u } }) {
        records.push_back(GridRecord(columns, rows, random, components));
        ASSERT_FALSE(records.back().stripFailed);
    }
    // A single triangle: no flip, restart or new-vertex bytes.
    MeshletRecord single = records[0];
    // The bit words of the copied record stay in place. The lower counts alone keep them out of
    // the stream, and the four vertices with their residuals are kept.
    single.triangleCount = 1;
    single.newVertexBitCount = 0;
    single.stripRefs.clear();
    records.push_back(single);

    TopologyStreams topology;
    std::vector<ComponentStreams> componentSets(components);
    for (const MeshletRecord& record : records) {
        EmitTopologySymbols(topology, record);
        std::vector<uint32_t> residuals;
        for (const auto& component : record.residuals) {
            // The columns are laid end to end, so component c starts at c * vertexCount, where the
            // emitter looks for it.
            residuals.insert(residuals.end(), component.begin(), component.end());
        }
        for (uint32_t c = 0; c < components; ++c) {
            EmitComponentSymbols(componentSets[c], ComponentStats { 0.0f, 1.0f, 12.0f }, record, residuals.data(), c,
                (uint64_t(1) << components) - 1);
        }
    }
    ASSERT_EQ(topology.overflow, 0);
    ASSERT_TRUE(EncodeTopologyStreams(topology));
    for (ComponentStreams& set : componentSets) {
        ASSERT_EQ(set.overflow, 0);
        ASSERT_TRUE(EncodeComponentStreams(set));
    }

    const std::vector<uint32_t>& starts = topology.markerPositions.at(TopologyStreams::kMarkerTable);
    ASSERT_EQ(starts.size(), records.size());
    for (size_t m = 0; m < records.size(); ++m) {
        const MeshletRecord& record = records[m];
        uint32_t position = starts[m];
        uint32_t length = 0;
        // These reads have to follow the order in which the fields were emitted, since each one
        // moves the position to the start of the next.
        EXPECT_EQ(ReadTopologySymbol(topology, position, 0, length), record.newVertexBitCount);
        EXPECT_EQ(ReadTopologySymbol(topology, position, 0, length), record.stripRefs.size());
        const uint32_t triangles = ReadTopologySymbol(topology, position, 0, length);
        EXPECT_EQ(triangles, record.triangleCount);
        EXPECT_EQ(ReadTopologySymbol(topology, position, 0, length), record.vertexCount);
        std::vector<uint32_t> flips;
        std::vector<uint32_t> restarts;
        std::vector<uint32_t> newVertices;
        // (triangles + 6) / 8 rounds the triangles - 1 bits up to bytes: 10 triangles give 2
        // bytes, 1 triangle gives none.
        ASSERT_TRUE(ReadTopologyBytes(topology, position, 2, (triangles + 6) / 8, flips));
        ASSERT_TRUE(ReadTopologyBytes(topology, position, 3, (triangles + 6) / 8, restarts));
        ASSERT_TRUE(ReadTopologyBytes(topology, position, 4, (record.newVertexBitCount + 7) / 8, newVertices));
        ExpectSameBits(flips, record.flipBits, triangles - 1);
        ExpectSameBits(restarts, record.restartBits, triangles - 1);
        ExpectSameBits(newVertices, record.newVertexBits, record.newVertexBitCount);
        int32_t reference = 0;
        for (uint32_t expected : record.stripRefs) {
            // References are stored as signed steps, so the running sum must start at zero for
            // each meshlet: the codes 4, 3, 10 give 2, 0, 5.
            reference += ZigZagDecode(ReadTopologySymbol(topology, position, 5, length));
            ASSERT_EQ(uint32_t(reference), expected);
        }
        // A meshlet must end exactly where the next begins, with no bits between them. For the
        // last one there is no such start, so the check compares the position with itself.
        const uint32_t end = m + 1 < starts.size() ? starts[m + 1] : position;
        EXPECT_EQ(position, end) << m;

        for (uint32_t c = 0; c < components; ++c) {
            // The same index m serves the topology and the component sets, because each meshlet
            // put one marker into every set.
            const uint32_t start = componentSets[c].markerPositions.at(ComponentStreams::kMarkerTable).at(m);
            EXPECT_EQ(ReadMeshletValues(componentSets[c], start, false, record.vertexCount), record.residuals[c]);
        }
    }
}

} // namespace
