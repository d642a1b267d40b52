// The weld of a frame's vertices: exact byte equality, source vertex ids, numbering by
// first reach, unused vertices, many attribute streams, in-place and copying application,
// and the run's shared remap.
#include "compression/preparation/FrameVertexWeld.h"
#include "../RawFrameFixture.h"
#include "compression/preparation/FrameMeshPreparation.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Compression::Testing;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

CompressionSettings WeldOnly()
{
    CompressionSettings settings;
    settings.optimizeMesh = false;
    return settings;
}

// Six vertices: 0 to 2 and 4 form the two triangles (2, 0, 1) and (1, 3, 4); vertex 3 is
// a copy of vertex 0 that a case may change; vertex 5 is used by no triangle. Each vertex
// has a position and a one-component custom attribute.
RawFrame WeldFixture(uint32_t positionBits3X, uint32_t customBits3)
{
    RawFrame frame;
    std::vector<float> positions { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0 };
    positions[9] = FloatFromBits(positionBits3X);
    std::vector<float> custom { 5, 6, 7, 5, 8, 8 };
    custom[3] = FloatFromBits(customBits3);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, custom);
    SetTriangles(frame, { { 2, 0, 1 }, { 1, 3, 4 } });
    return frame;
}

TEST(FrameVertexWeld, MergesOnlyVerticesEqualInEveryByte)
{
    constexpr uint32_t kZero = 0x00000000;
    constexpr uint32_t kNegativeZero = 0x80000000;
    constexpr uint32_t kFive = 0x40A00000;
    constexpr uint32_t kNaN = 0x7FC00000;
    constexpr uint32_t kOtherNaN = 0x7FC00001;
    // Reached in the order 2, 0, 1, 3, 4.
    const std::vector<uint32_t> merged { 1, 2, 0, 1, 3, kNone };
    const std::vector<uint32_t> apart { 1, 2, 0, 3, 4, kNone };
    struct Case {
        const char* name;
        uint32_t position3X;
        uint32_t vertex0X; // vertex 0's x too, for the NaN cases
        uint32_t custom3;
        std::vector<uint32_t> sourceIds;
        const std::vector<uint32_t>& expected;
    };
    const Case cases[] = {
        { "identical copy", kZero, kZero, kFive, {}, merged },
        { "-0.0 against 0.0", kNegativeZero, kZero, kFive, {}, apart },
        { "equal NaN patterns", kNaN, kNaN, kFive, {}, merged },
        { "different NaN patterns", kOtherNaN, kNaN, kFive, {}, apart },
        { "different custom value", kZero, kZero, 0x40A00001, {}, apart },
        { "equal source ids", kZero, kZero, kFive, { 10, 11, 12, 10, 14, 15 }, merged },
        { "different source ids", kZero, kZero, kFive, { 10, 11, 12, 13, 14, 15 }, apart },
        { "too few source ids are ignored", kZero, kZero, kFive, { 10, 11, 12, 13, 14 }, merged },
        { "too many source ids are ignored", kZero, kZero, kFive, { 10, 11, 12, 13, 14, 15, 16 }, merged },
    };
    for (const Case& c : cases) {
        RawFrame frame = WeldFixture(c.position3X, c.custom3);
        frame.attributeData[0][0] = FloatFromBits(c.vertex0X);
        const std::vector<uint32_t>* ids = c.sourceIds.empty() ? nullptr : &c.sourceIds;

        const VertexRemap remap = GenerateVertexRemap(frame, ids);
        ASSERT_TRUE(remap.valid) << c.name;
        EXPECT_EQ(remap.remap, c.expected) << c.name;
        EXPECT_EQ(remap.vertexCount, 6u) << c.name;
        const uint64_t unique = c.expected[4] + 1;
        EXPECT_EQ(remap.uniqueCount, unique) << c.name;

        // The weld keeps every corner's bytes, drops vertex 5 and numbers by first reach.
        const auto before = TriangleRecords(frame);
        WeldFrameVertices(frame, WeldOnly(), ids);
        EXPECT_EQ(VertexCount(frame), unique) << c.name;
        EXPECT_EQ(frame.attributeData[1].size(), unique) << c.name;
        EXPECT_EQ(frame.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 2, c.expected[3], c.expected[4] } }))
            << c.name;
        EXPECT_EQ(TriangleRecords(frame), before) << c.name;
        EXPECT_EQ(frame.attributes[0].dataBegin, frame.attributeData[0].data()) << c.name;
        EXPECT_EQ(frame.attributes[0].dataEnd, frame.attributeData[0].data() + unique * 3) << c.name;
    }
}

TEST(FrameVertexWeld, NothingToWeldWithoutTrianglesOrAttributes)
{
    RawFrame noTriangles = WeldFixture(0, 0x40A00000);
    noTriangles.triangles.clear();
    noTriangles.triangleParts.clear();
    EXPECT_FALSE(GenerateVertexRemap(noTriangles, nullptr).valid);
    WeldFrameVertices(noTriangles, WeldOnly(), nullptr);
    EXPECT_EQ(VertexCount(noTriangles), 6u);

    RawFrame noAttributes;
    SetTriangles(noAttributes, { { 0, 1, 2 } });
    const VertexRemap remap = GenerateVertexRemap(noAttributes, nullptr);
    EXPECT_FALSE(remap.valid);
    EXPECT_TRUE(remap.remap.empty());
    EXPECT_EQ(remap.uniqueCount, 0u);
}

// The weld as a plain table from vertex bytes to new indices, numbered by first reach.
std::vector<uint32_t> ReferenceRemap(const RawFrame& frame, const std::vector<uint32_t>* sourceIds)
{
    const uint64_t vertexCount = VertexCount(frame);
    std::map<std::vector<uint32_t>, uint32_t> known;
    std::vector<uint32_t> remap(vertexCount, kNone);
    for (const Triangle& triangle : frame.triangles) {
        for (const uint32_t vertex : triangle) {
            std::vector<uint32_t> bytes;
            for (size_t a = 0; a < frame.attributes.size(); ++a) {
                const uint32_t components = frame.attributes[a].components;
                for (uint32_t c = 0; c < components; ++c)
                    bytes.push_back(std::bit_cast<uint32_t>(frame.attributeData[a][vertex * components + c]));
            }
            if (sourceIds != nullptr && sourceIds->size() == vertexCount)
                bytes.push_back((*sourceIds)[vertex]);
            remap[vertex] = known.emplace(bytes, uint32_t(known.size())).first->second;
        }
    }
    return remap;
}

// A frame of `vertexCount` vertices drawn from a small pool of values (so that many are
// equal), with 20 one-component custom attributes besides the position, source ids that
// split a few equal vertices, and triangles. With inVertexOrder the triangles first reach
// the vertices in their order and use them all; otherwise they leave the last five unused.
struct ManyStreamFrame {
    RawFrame frame;
    std::vector<uint32_t> sourceIds;
};

ManyStreamFrame MakeManyStreamFrame(std::mt19937& rng, size_t vertexCount, bool inVertexOrder)
{
    ManyStreamFrame result;
    const size_t distinct = vertexCount / 4;
    std::vector<size_t> pick(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        pick[v] = rng() % distinct;
    std::vector<float> positions;
    for (size_t v = 0; v < vertexCount; ++v)
        positions.insert(positions.end(), { float(pick[v] % 7), float(pick[v] % 5), float(pick[v] % 3) });
    AddAttribute(result.frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
    for (uint32_t a = 0; a < 20; ++a) {
        std::vector<float> values;
        for (size_t v = 0; v < vertexCount; ++v)
            values.push_back(FloatFromBits(uint32_t((pick[v] >> (a % 4)) & 1)));
        AddAttribute(result.frame, a == 0 ? ORVALO_QRV_ATTRIBUTE_CUSTOM : 9 + a, 1, values,
            a % 2 == 0 ? ORVALO_QRV_DATA_INT32 : ORVALO_QRV_DATA_FLOAT32);
    }
    for (size_t v = 0; v < vertexCount; ++v)
        result.sourceIds.push_back(uint32_t(pick[v] + (rng() % 16 == 0 ? 1000 : 0)));

    const size_t used = inVertexOrder ? vertexCount : vertexCount - 5;
    std::vector<uint32_t> indices;
    for (size_t v = 0; v < used; ++v)
        indices.push_back(uint32_t(v));
    while (indices.size() % 3 != 0 || indices.size() < used * 2)
        indices.push_back(uint32_t(rng() % used));
    if (!inVertexOrder)
        std::shuffle(indices.begin(), indices.end(), rng);
    std::vector<Triangle> triangles;
    for (size_t i = 0; i < indices.size(); i += 3)
        triangles.push_back({ indices[i], indices[i + 1], indices[i + 2] });
    SetTriangles(result.frame, std::move(triangles));
    return result;
}

// More attribute streams than meshoptimizer's remap accepts, plus source ids: the remap is
// the reference weld's, and applying it keeps every corner. Triangles that reach the
// vertices in order are compacted in place, in the arrays the frame already has.
TEST(FrameVertexWeld, TwentyCustomAttributesWithSourceIds)
{
    std::mt19937 rng(21);
    for (const bool inVertexOrder : { true, false }) {
        ManyStreamFrame input = MakeManyStreamFrame(rng, 3000, inVertexOrder);
        RawFrame& frame = input.frame;
        ASSERT_EQ(frame.attributes.size(), 21u);
        const VertexRemap remap = GenerateVertexRemap(frame, &input.sourceIds);
        ASSERT_TRUE(remap.valid);
        EXPECT_EQ(remap.remap, ReferenceRemap(frame, &input.sourceIds)) << inVertexOrder;
        EXPECT_LT(remap.uniqueCount, 3000u);

        // Without ids, vertices that differ only in their id merge.
        const VertexRemap withoutIds = GenerateVertexRemap(frame, nullptr);
        EXPECT_EQ(withoutIds.remap, ReferenceRemap(frame, nullptr));
        EXPECT_LT(withoutIds.uniqueCount, remap.uniqueCount);

        const auto before = TriangleRecords(frame);
        const float* positionArray = frame.attributeData[0].data();
        ApplyVertexRemap(frame, remap.remap, remap.vertexCount, remap.uniqueCount);
        EXPECT_EQ(VertexCount(frame), remap.uniqueCount);
        EXPECT_TRUE(NumberedByFirstUse(frame, remap.uniqueCount));
        EXPECT_EQ(TriangleRecords(frame), before);
        EXPECT_EQ(frame.attributeData[0].data() == positionArray, inVertexOrder);
        for (size_t a = 0; a < frame.attributes.size(); ++a)
            EXPECT_EQ(frame.attributes[a].dataBegin, frame.attributeData[a].data());
    }
}

// A run's frames share the anchor's weld: a follower with other values where the anchor
// has none merged gets the anchor's numbering and keeps its own values.
TEST(FrameVertexWeld, RunRemapGivesFollowersTheAnchorsNumbering)
{
    RawFrame anchor = WeldFixture(0, 0x40A00000);
    const VertexRemap remap = GenerateVertexRemap(anchor, nullptr);
    ASSERT_EQ(remap.uniqueCount, 4u);
    RawFrame follower = anchor;
    RepointAttributeData(follower);
    for (float& value : follower.attributeData[1])
        value += 100.0f;
    follower.attributeData[1][5] = -1.0f; // the unused vertex may differ
    const auto before = TriangleRecords(follower);

    std::string error;
    ASSERT_EQ(ApplyRunVertexRemap(follower, remap, error), ResultCode::Success);
    EXPECT_EQ(error, "");
    EXPECT_EQ(follower.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 2, 1, 3 } }));
    EXPECT_EQ(follower.attributeData[1], (std::vector<float> { 107, 105, 106, 108 }));
    EXPECT_EQ(TriangleRecords(follower), before);

    // A remap made from nothing leaves the frame alone.
    RawFrame untouched = WeldFixture(0, 0x40A00000);
    EXPECT_EQ(ApplyRunVertexRemap(untouched, VertexRemap {}, error), ResultCode::Success);
    EXPECT_EQ(VertexCount(untouched), 6u);
}

TEST(FrameVertexWeld, RunRemapOfAnotherVertexCountFails)
{
    RawFrame anchor = WeldFixture(0, 0x40A00000);
    const VertexRemap remap = GenerateVertexRemap(anchor, nullptr);
    RawFrame other = WeldFixture(0, 0x40A00000);
    other.attributeData[0].resize(15);
    other.attributeData[1].resize(5);
    RepointAttributeData(other);
    other.triangles = { { 2, 0, 1 } };
    other.triangleParts = { 0 };

    std::string error;
    EXPECT_EQ(ApplyRunVertexRemap(other, remap, error), ResultCode::Unexpected);
    EXPECT_EQ(error, "The frame has 5 vertices, its run's vertex remap is for 6.");
    EXPECT_EQ(other.triangles, (std::vector<Triangle> { { 2, 0, 1 } }));

    // PrepareFrameMesh returns the same failure.
    std::string prepareError;
    EXPECT_EQ(PrepareFrameMesh(other, CompressionSettings {}, &remap, nullptr, nullptr, prepareError),
        ResultCode::Unexpected);
    EXPECT_EQ(prepareError, error);
}

} // namespace
