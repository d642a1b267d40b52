// Vertex welder: a hand-checked weld, random meshes against a naive reference
// (also with the hash forced to collide), the serial and parallel compaction
// at the threshold, input built to collide in the real hash, and bad input.
#include "WeldTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

using namespace WeldTestSupport;
using Orvalo::QRV::Decompression::HashWeldVertex;
using Orvalo::QRV::Decompression::WeldVertices;
using Orvalo::QRV::Decompression::Detail::WeldVerticesWithHashMix;

namespace {

void ExpectSameRemap(const WeldRemap& actual, const WeldRemap& expected, const std::string& label)
{
    EXPECT_EQ(actual.indices, expected.indices) << label;
    EXPECT_EQ(actual.sourceVertices, expected.sourceVertices) << label;
}

// Mixes that put every vertex, or many, into one hash and one bucket.
uint64_t ZeroMix(uint64_t) { return 0; }
uint64_t TopBucketMix(uint64_t) { return ~uint64_t(0); }
uint64_t EightHashesMix(uint64_t acc) { return acc & 7; }

} // namespace

TEST(VertexWelder, HandCheckedWeld)
{
    // Attribute 0: three components; attribute 1: one. Geometry 0 compares
    // both, geometry 1 only attribute 0, geometry 2 everything.
    WeldMeshInput mesh;
    mesh.components = { 3, 1 };
    const uint32_t one = 0x3F800000u, two = 0x40000000u, three = 0x40400000u;
    mesh.values = {
        {
            one, two, three, // 0
            one, two, three, // 1: as 0
            0x00000000u, one, one, // 2: +0
            0x80000000u, one, one, // 3: -0, apart from 2
            0x7FC00000u, one, one, // 4: a NaN
            0x7FC00000u, one, one, // 5: the same NaN, geometry 1 ignores attribute 1
            0x7FC00001u, one, one, // 6: another NaN pattern
            one, two, three, // 7: as 0 in geometry 1
            one, one, one, // 8: never indexed
            one, two, three, // 9: as 0 in geometry 2
        },
        { 0, 0, 0, 0, 5, 7, 7, 0, 0, 0 },
    };
    mesh.geometries = { 0, 0, 0, 0, 1, 1, 1, 1, 0, 2 };
    mesh.masks = { 0x3, 0x1, ~uint64_t(0) };
    mesh.indices = { 5, 1, 0, 3, 2, 4, 6, 7, 9, 5, 0, 9 };

    const WeldRemap remap = Weld(mesh);
    EXPECT_EQ(remap.indices, (std::vector<uint32_t> { 0, 1, 1, 2, 3, 0, 4, 5, 6, 0, 1, 6 }));
    // Vertex 5 is used before vertex 4: the merged vertex is 5, with its own attribute 1.
    EXPECT_EQ(remap.sourceVertices, (std::vector<uint32_t> { 5, 1, 3, 2, 6, 7, 9 }));
    ExpectSameRemap(remap, ReferenceWeld(mesh), "reference");
}

TEST(VertexWelder, EmptyIndexListGivesEmptyRemap)
{
    WeldMeshInput mesh = RandomWeldMesh({ 10, 0, 1, { 3 }, 1 });
    EXPECT_TRUE(mesh.indices.empty());
    const WeldRemap remap = Weld(mesh);
    EXPECT_TRUE(remap.indices.empty());
    EXPECT_TRUE(remap.sourceVertices.empty());
    const WeldRemap none = WeldVertices({}, {}, {}, {});
    EXPECT_TRUE(none.indices.empty());
    EXPECT_TRUE(none.sourceVertices.empty());
}

// Every mesh welded as it is and with its hash forced to collide; the result
// is the reference's each time.
TEST(VertexWelder, RandomMeshesMatchReference)
{
    const std::vector<RandomWeldMeshSpec> specs = {
        { 1, 3, 1, { 3 }, 11 },
        { 60, 240, 2, { 3, 1 }, 12 },
        { 4000, 12000, 3, { 3, 3, 2, 1, 0, 4 }, 13 },
        // Attributes from 64 on never take part.
        { 3000, 9000, 2, std::vector<uint32_t>(66, 1), 14 },
        // Several hash chunks and bucket groups.
        { 60000, 200000, 4, { 3, 3, 2 }, 15 },
    };
    for (const RandomWeldMeshSpec& spec : specs) {
        const WeldMeshInput mesh = RandomWeldMesh(spec);
        const std::vector<Orvalo::QRV::AttributeDesc> attributes = mesh.Attributes();
        const WeldRemap expected = ReferenceWeld(mesh);
        const std::string label = "seed " + std::to_string(spec.seed);
        ExpectSameRemap(Weld(mesh), expected, label);
        for (auto mix : { &ZeroMix, &TopBucketMix, &EightHashesMix })
            ExpectSameRemap(WeldVerticesWithHashMix(mesh.indices, attributes, mesh.geometries, mesh.masks, mix),
                expected, label + " with a colliding hash");
    }
}

// 1024 used vertices fill 16 buckets, 1025 need 32: both weld as the reference.
TEST(VertexWelder, BucketCountBoundary)
{
    for (uint32_t used : { 1024u, 1025u }) {
        WeldMeshInput mesh = RandomWeldMesh({ used, 0, 2, { 3, 2 }, used });
        mesh.indices.resize(size_t(used) * 3);
        std::iota(mesh.indices.begin(), mesh.indices.begin() + used, 0u);
        std::mt19937 random(used);
        for (size_t p = used; p < mesh.indices.size(); ++p)
            mesh.indices[p] = random() % used;
        ExpectSameRemap(Weld(mesh), ReferenceWeld(mesh), std::to_string(used) + " used vertices");
    }
}

// 524287 indices compact serially, 524288 in parallel; the extra index repeats
// an earlier vertex, so both welds agree on every common position.
TEST(VertexWelder, CompactionAgreesAcrossTheThreshold)
{
    WeldMeshInput full = RandomWeldMesh({ 150000, 524288, 3, { 3, 3, 2 }, 21 });
    full.indices.back() = full.indices[1000];
    WeldMeshInput shorter = full;
    shorter.indices.pop_back();

    const WeldRemap fullRemap = Weld(full);
    const WeldRemap shorterRemap = Weld(shorter);
    ASSERT_EQ(fullRemap.indices.size(), 524288u);
    ASSERT_EQ(shorterRemap.indices.size(), 524287u);
    EXPECT_TRUE(std::equal(shorterRemap.indices.begin(), shorterRemap.indices.end(), fullRemap.indices.begin()));
    EXPECT_EQ(fullRemap.indices.back(), fullRemap.indices[1000]);
    EXPECT_EQ(fullRemap.sourceVertices, shorterRemap.sourceVertices);
    ExpectSameRemap(fullRemap, ReferenceWeld(full), "524288 indices");
    // Again after the smaller weld reused the thread's scratch.
    ExpectSameRemap(Weld(full), fullRemap, "524288 indices again");
}

// Distinct vertices whose values make the hash sums equal: (t, 2^31 - 2t, t)
// adds t x (m0 - 2 m1 + m2) = 0 to the sum, since the multipliers of
// consecutive components step by a constant. All land in one hash and one
// bucket; matching them one by one against every earlier candidate would
// take minutes.
TEST(VertexWelder, DistinctVerticesOfOneHashWeldQuickly)
{
    const uint32_t distinct = 100000;
    WeldMeshInput mesh;
    mesh.components = { 3 };
    mesh.values.resize(1);
    for (uint32_t copy = 0; copy < 2; ++copy) {
        for (uint32_t t = 0; t < distinct; ++t)
            mesh.values[0].insert(mesh.values[0].end(), { t, 0x80000000u - 2 * t, t });
    }
    mesh.geometries.assign(size_t(distinct) * 2, 0);
    mesh.masks = { 1 };
    const std::vector<Orvalo::QRV::AttributeDesc> attributes = mesh.Attributes();
    const uint64_t hash = HashWeldVertex(attributes, 1, 0, 0);
    for (uint32_t v = 0; v < distinct * 2; ++v)
        ASSERT_EQ(HashWeldVertex(attributes, 1, 0, v), hash) << "vertex " << v;

    mesh.indices.resize(size_t(distinct) * 4);
    std::iota(mesh.indices.begin(), mesh.indices.begin() + distinct * 2, 0u);
    std::iota(mesh.indices.begin() + distinct * 2, mesh.indices.end(), 0u);
    std::shuffle(mesh.indices.begin(), mesh.indices.end(), std::mt19937(5));

    const WeldRemap remap = Weld(mesh);
    EXPECT_EQ(remap.sourceVertices.size(), distinct);
    ExpectSameRemap(remap, ReferenceWeld(mesh), "one hash");
}

TEST(VertexWelder, InconsistentInputThrows)
{
    WeldMeshInput valid = RandomWeldMesh({ 8, 24, 1, { 3, 2 }, 3 });
    struct Case {
        const char* name;
        void (*damage)(WeldMeshInput&);
    };
    const Case cases[] = {
        { "index beyond the vertices", [](WeldMeshInput& m) { m.indices[7] = 8; } },
        { "geometry without a mask", [](WeldMeshInput& m) { m.geometries[m.indices[0]] = uint32_t(m.masks.size()); } },
        { "selected attribute too short", [](WeldMeshInput& m) { m.values[1].pop_back(); } },
        { "parallel compaction, index beyond the vertices",
            [](WeldMeshInput& m) {
                m.indices.resize(524288, 0);
                m.indices[400000] = 9;
            } },
    };
    for (const Case& c : cases) {
        WeldMeshInput mesh = valid;
        c.damage(mesh);
        EXPECT_THROW(Weld(mesh), std::invalid_argument) << c.name;
    }
    // An attribute no mask selects is never read, so its length does not matter.
    WeldMeshInput unselected = valid;
    unselected.masks.assign(unselected.masks.size(), 1);
    unselected.values[1].clear();
    EXPECT_NO_THROW(Weld(unselected));
}
