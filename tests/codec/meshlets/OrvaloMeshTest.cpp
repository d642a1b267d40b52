// The compressed mesh: assembly from stored parts, part ids from per-part
// meshlet counts, component and part type masks, and concurrent reads of a
// shared mesh.
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/entropy/BitPacking.h"
#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/meshlets/StreamSymbolEncoder.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

// Fills just the types, the part ids and the two counts that go with them, which is what the mask
// tests below work on. There are no streams, so such a mesh cannot be decoded.
OrvaloMesh MeshWithTypes(std::vector<uint32_t> types, std::vector<uint32_t> partIds)
{
    OrvaloMesh mesh;
    // Each count is read before its vector is moved from; after the move the size could no longer
    // be relied on.
    mesh.componentCount = uint32_t(types.size());
    mesh.componentTypes = std::move(types);
    mesh.meshletCount = uint32_t(partIds.size());
    mesh.meshletPartIds = std::move(partIds);
    return mesh;
}

TEST(OrvaloMesh, NewMeshIsEmpty)
{
    const OrvaloMesh mesh;
    // The empty box is inverted, minimum at FLT_MAX and maximum at -FLT_MAX, so the first point
    // merged in by min and max replaces both ends.
    EXPECT_EQ(mesh.bounds, (MeshBounds { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX }));
    EXPECT_EQ(mesh.meshletCount, 0u);
    EXPECT_EQ(mesh.topology.markerTables, kTopologyMarkerTables);
    EXPECT_TRUE(mesh.error.empty());
}

TEST(OrvaloMesh, AssembleMovesStoredPartsAndLeavesEncoderMembersEmpty)
{
    TopologyStreams topology;
    AddTopologySymbol(topology, TopologyStreams::kMarkerTable, 0);
    AddTopologySymbol(topology, TopologyStreams::kHeaderTable, 5);
    ASSERT_TRUE(EncodeTopologyStreams(topology));
    // Copied here because the assembly below moves from topology, and the check needs the encoded
    // words afterwards.
    const std::vector<uint32_t> topologyBits = topology.bitstream;
    std::vector<ComponentStreams> components(2);
    // A bare marker word, never decoded. Only the second set has it, so swapped or dropped
    // component sets would show.
    components[1].bitstream = { 0x12345678 };
    const std::vector<uint32_t> types { 0, 3 };
    const std::vector<uint32_t> dataTypes { 0, 1 };
    const MeshBounds bounds { -1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f };

    // The four numbers after the data types are the meshlet, triangle, vertex and component
    // counts. The streams are handed over by move, while types and dataTypes are passed as named
    // constants so that they can be compared later.
    std::shared_ptr<const OrvaloMesh> mesh
        = AssembleOrvaloMesh(std::move(topology), std::move(components), { 0 }, { { 0 }, { 0 } },
            { { 0.0f, 1.0f, 12.0f }, { 5.0f, 9.0f, 3.0f } }, types, dataTypes, 1, 1, 3, 2, bounds, { 1, 2, 3 }, true);

    EXPECT_EQ(mesh->topology.bitstream, topologyBits);
    EXPECT_EQ(mesh->topology.markerTables, kTopologyMarkerTables);
    ASSERT_EQ(mesh->componentStreams.size(), 2u);
    EXPECT_EQ(mesh->componentStreams[1].bitstream, (std::vector<uint32_t> { 0x12345678 }));
    EXPECT_EQ(mesh->topologyStartBits, (std::vector<uint32_t> { 0 }));
    EXPECT_EQ(mesh->componentStartBits, (std::vector<std::vector<uint32_t>> { { 0 }, { 0 } }));
    ASSERT_EQ(mesh->componentStats.size(), 2u);
    EXPECT_EQ(mesh->componentStats[1].max, 9.0f);
    EXPECT_EQ(mesh->componentTypes, types);
    EXPECT_EQ(mesh->componentDataTypes, dataTypes);
    EXPECT_EQ(mesh->meshletCount, 1u);
    EXPECT_EQ(mesh->triangleCount, 1u);
    EXPECT_EQ(mesh->vertexCount, 3u);
    EXPECT_EQ(mesh->componentCount, 2u);
    EXPECT_EQ(mesh->bounds, bounds);
    EXPECT_EQ(mesh->meshletDescriptors, (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_TRUE(mesh->predictFromPreviousVertex);
    // Not stored in files: empty or 0 in a rebuilt mesh.
    EXPECT_TRUE(mesh->meshletFirstValue.empty());
    EXPECT_TRUE(mesh->meshletFirstTriangle.empty());
    EXPECT_TRUE(mesh->keptTriangleLists.empty());
    EXPECT_TRUE(mesh->keptMeshletRecords.empty());
    EXPECT_TRUE(mesh->meshletPartIds.empty());
    EXPECT_TRUE(mesh->meshletComponentMasks.empty());
    EXPECT_EQ(mesh->stripReferenceWords, 0u);
    EXPECT_EQ(mesh->valueCount, 0u);
    EXPECT_TRUE(mesh->error.empty());
}

// Entry p of the counts says how many consecutive meshlets belong to part p: { 2, 0, 1 } gives ids
// 0, 0, 2, with part 1 left out. A sum above or below the meshlet count is refused.
TEST(OrvaloMesh, SetMeshletPartIdsNeedsCountsThatAddUpExactly)
{
    struct Case {
        uint32_t meshletCount;
        std::vector<uint32_t> counts;
        bool ok;
        std::vector<uint32_t> partIds;
    };
    const std::vector<uint32_t> previous { 9, 9, 9 };
    const std::vector<Case> cases {
        { 3, { 2, 0, 1 }, true, { 0, 0, 2 } },
        { 3, { 2, 2 }, false, previous },
        { 3, { 1, 1 }, false, previous },
        { 3, { 0xFFFFFFFF, 0xFFFFFFFF, 2 }, false, previous }, // must not wrap to 3
        { 3, { 3, 0, 0 }, true, { 0, 0, 0 } },
        { 0, {}, true, {} },
        { 0, { 0, 0 }, true, {} },
    };
    for (const Case& c : cases) {
        OrvaloMesh mesh;
        mesh.meshletCount = c.meshletCount;
        // Old ids are put in first, so that a refused call can be seen to keep them and a
        // successful one to replace them, even with an empty list when there are no meshlets.
        mesh.meshletPartIds = previous;
        EXPECT_EQ(SetMeshletPartIds(mesh, c.counts), c.ok);
        EXPECT_EQ(mesh.meshletPartIds, c.partIds);
    }
}

TEST(OrvaloMesh, ComponentMaskToTypeMaskWrapsAtSixtyFour)
{
    const OrvaloMesh mesh = MeshWithTypes({ 0, 0, 0, 3, 3, 7, 70 }, {});
    EXPECT_EQ(ComponentMaskToTypeMask(mesh, 0), 0u);
    EXPECT_EQ(ComponentMaskToTypeMask(mesh, 0b0000001), 1u << 0);
    // Components 3 and 4 are both of type 3, so two component bits merge into one type bit.
    EXPECT_EQ(ComponentMaskToTypeMask(mesh, 0b0011000), 1u << 3);
    EXPECT_EQ(ComponentMaskToTypeMask(mesh, 0b1100000), (1u << 7) | (1u << 6)); // type 70 is bit 6
    // Bits for components the mesh does not have are ignored.
    EXPECT_EQ(ComponentMaskToTypeMask(mesh, uint64_t(1) << 40), 0u);

    // With 70 components the full mask is every bit, and component 64 follows bit 0.
    std::vector<uint32_t> types(70, 1);
    // Component 64 reads mask bit 64 - 64 = 0, the same bit as component 0. Its own type 9 makes
    // it visible: mask 1 then yields type 1 from component 0 and type 9 from component 64.
    types[64] = 9;
    const OrvaloMesh wide = MeshWithTypes(types, {});
    // From 64 components on, every bit is set. Shifting a 64-bit one by the count would be
    // undefined there, so 64 and 70 are both tried.
    EXPECT_EQ(FullComponentMask(70), ~uint64_t(0));
    EXPECT_EQ(FullComponentMask(64), ~uint64_t(0));
    EXPECT_EQ(FullComponentMask(3), 7u);
    EXPECT_EQ(FullComponentMask(0), 0u);
    EXPECT_EQ(ComponentMaskToTypeMask(wide, 1), (1u << 1) | (1u << 9));
    EXPECT_EQ(ComponentMaskToTypeMask(wide, FullComponentMask(70)), (1u << 1) | (1u << 9));
}

TEST(OrvaloMesh, ComputePartTypeMasksSkipsPartsWithoutSlot)
{
    // Types: position (0), normal (1), colour (5).
    OrvaloMesh mesh = MeshWithTypes({ 0, 0, 0, 1, 5 }, { 0, 0, 1, 2, 3 });
    // Meshlet 1 carries only the position; meshlet 4 has no stored mask.
    mesh.meshletComponentMasks = { 0b11111, 0b00111, 0b01111, 0b10111 };

    // Part 3 has no slot (the list is shorter), part 1 has slot 5 (out of range).
    const std::vector<uint32_t> slots { 1, 5, 0 };
    // Slot 0 is fed by part 2, that is meshlet 3: mask 0b10111 selects components 0, 1, 2 and 4,
    // types 0 and 5, hence 0b100001. Slot 1 is fed by part 0, where meshlets 0 and 1 are ORed to
    // types 0, 1 and 5, hence 0b100011.
    EXPECT_EQ(ComputePartTypeMasks(mesh, slots, 2), (std::vector<uint64_t> { 0b100001, 0b100011 }));

    // All parts listed: the meshlet without a stored mask carries everything.
    const std::vector<uint32_t> allSlots { 0, 0, 0, 1 };
    // Slot 1 is now fed by meshlet 4 alone, so its full mask can only come from the default for a
    // missing entry.
    EXPECT_EQ(ComputePartTypeMasks(mesh, allSlots, 2), (std::vector<uint64_t> { 0b100011, 0b100011 }));

    // No stored masks at all: every meshlet carries every component.
    mesh.meshletComponentMasks.clear();
    // Slot 2 is named by no part and stays 0; the result still has one entry per requested slot.
    EXPECT_EQ(ComputePartTypeMasks(mesh, slots, 3), (std::vector<uint64_t> { 0b100011, 0b100011, 0 }));
    EXPECT_TRUE(ComputePartTypeMasks(mesh, slots, 0).empty());
}

// A finished mesh is shared read-only: several threads decode its meshlets'
// values from their start bits at the same time and agree with one thread.
TEST(OrvaloMesh, ConcurrentReadsOfASharedMesh)
{
    ComponentStreams streams;
    std::vector<std::vector<uint32_t>> meshlets;
    for (uint32_t m = 0; m < 512; ++m) {
        MeshletRecord record;
        // Gives 1 to 256 vertices, so meshlets with nothing after their first value are covered
        // too.
        record.vertexCount = 1 + (m * 37) % 256;
        std::vector<uint32_t> residuals(record.vertexCount);
        for (uint32_t i = 0; i < record.vertexCount; ++i) {
            // Every third meshlet keeps its residuals within 0 to 3, the others range up to 4999,
            // which mixes small and large values in one stream.
            residuals[i] = (i * 2654435761u + m) % (m % 3 == 0 ? 4u : 5000u);
        }
        // The first residual is the zigzag code of the first value itself, here at most 511 * 97 =
        // 49567.
        residuals[0] = ZigZagEncode(int32_t(m * 97));
        EmitComponentSymbols(streams, ComponentStats { 0.0f, 1.0f, 16.0f }, record, residuals.data(), 0, 1);
        meshlets.push_back(std::move(residuals));
    }
    ASSERT_EQ(streams.overflow, 0);
    ASSERT_TRUE(EncodeComponentStreams(streams));
    // The start bits must be taken out before the set is moved into the list below.
    std::vector<uint32_t> starts = streams.markerPositions.at(ComponentStreams::kMarkerTable);
    std::vector<ComponentStreams> sets;
    sets.push_back(std::move(streams));
    std::shared_ptr<const OrvaloMesh> mesh = AssembleOrvaloMesh(TopologyStreams(), std::move(sets), {},
        { std::move(starts) }, { { 0.0f, 1.0f, 16.0f } }, { 0 }, { 0 }, 512, 0, 0, 1, kEmptyMeshBounds, {}, false);

    // Bytes rather than bool: std::vector<bool> packs several elements into one byte, so threads
    // writing neighbouring results would race.
    std::vector<uint8_t> matches(meshlets.size(), 0);
    // Each call writes only its own element of matches and otherwise uses locals and read-only
    // data, so no lock is needed.
    Orvalo::Platform::ParallelFor(meshlets.size(), [&](size_t m) {
        const ComponentStreams& set = mesh->componentStreams[0];
        // A local copy of the start bit that is carried from read to read; the shared mesh keeps
        // its own unchanged.
        uint32_t position = mesh->componentStartBits[0][m];
        uint32_t length = 0;
        // Taken from the expected residuals, since the mesh was assembled with a vertex count of
        // 0.
        const uint32_t vertexCount = uint32_t(meshlets[m].size());
        const uint32_t s0 = ReadComponentSymbol(set, position, ComponentStreams::kValueTable, length);
        const uint32_t s1 = ReadComponentSymbol(set, position, ComponentStreams::kValueTable, length);
        // Three spare elements lie behind the last value; the resize below drops them so that they
        // do not enter the comparison.
        std::vector<uint32_t> values(vertexCount + 3);
        // The first value is 21 bits wide, the low 12 from s0 and the rest from s1: 49567 is 12 *
        // 4096 + 415, so s0 is 415 and the low bits of s1 hold 12. It is zigzag-coded again to
        // match residuals[0]. Bit 9 of s1 lies above the value and is passed on separately as a
        // flag.
        values[0] = ZigZagEncode(int32_t((s1 << 12 | s0) & 0x1FFFFF));
        ReadComponentValues(set, position, ((s1 << 12) >> 21) & 1u, false, vertexCount, values.data());
        values.resize(vertexCount);
        matches[m] = values == meshlets[m] && !StreamReadPastEnd(set, position);
    });
    // Results are checked here, outside the parallel loop, so that a failure names its meshlet in
    // order.
    for (size_t m = 0; m < matches.size(); ++m) {
        EXPECT_TRUE(matches[m]) << m;
    }
}

} // namespace
