// Raw frames and what they add to the sequence: material slots, geometry names, parts,
// geometry attributes and sockets, numbered sequence-wide.
#include "compression/FrameIntakeSupport.h"
#include "compression/intake/GeometryTransforms.h"

#include <gtest/gtest.h>

#include <bit>

namespace OrvaloQRVTest {
namespace {

    // The engine keeps names, slots and parts between calls, so the order in which a test accepts
    // its frames decides the numbers it expects. The check is an EXPECT because GoogleTest's
    // ASSERT macros need a void function.
    std::shared_ptr<RawFrame> Accept(GeometrySequenceCompressor& engine, TestFrame& frame)
    {
        const IntakeOutcome outcome = Intake(engine, frame);
        EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        return outcome.raw;
    }

    TransformMatrix Translation(float x, float y, float z)
    {
        // The translation sits in entries 12 to 14, which is why the socket test reads entry 12 to
        // get x.
        return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
    }

    // Two geometries: triangle 0 in the first, triangle 1 in the second.
    void TwoGeometries(TestFrame& frame, TestGeometry first, TestGeometry second)
    {
        frame.geometries = { std::move(first), std::move(second) };
        frame.geometryIds = { 0, 1 };
    }

} // namespace

TEST(RawFrameConstructionTest, UnnamedMaterialSlotsGrowWithTheLargestId)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame first = SixVertexFrame(1);
    first.materialIds = { 4, 2 };
    const auto raw = Accept(engine, first);
    // The slot count is the largest id plus one, not the number of ids in use: ids 4 and 2 need
    // five slots, and id 7 in the second frame raises that to eight, with empty names.
    EXPECT_EQ(engine.materialSlotNames.size(), 5u);
    EXPECT_EQ(engine.materialNamesMode, InputMode::NotGiven);
    TestFrame second = SixVertexFrame(2);
    second.materialIds = { 7, 0 };
    Accept(engine, second);
    EXPECT_EQ(engine.materialSlotNames, std::vector<std::string>(8));
    // The unnamed geometry takes index 0; parts follow the slots in order of appearance.
    EXPECT_EQ(engine.parts.CopyGeometryNames(), std::vector<std::string> { "" });
    // A part is a pair of sequence geometry and material slot, numbered when first seen. The first
    // frame adds slots 4 and 2 as parts 0 and 1, the second adds 7 and 0 as parts 2 and 3.
    EXPECT_EQ(engine.parts.CopyParts(), (std::vector<PartRegistry::Part> { { 0, 4 }, { 0, 2 }, { 0, 7 }, { 0, 0 } }));
    // Triangles refer to part numbers, not to material ids: here 0 and 1 stand for slots 4 and 2.
    EXPECT_EQ(raw->triangleParts, (std::vector<uint32_t> { 0, 1 }));
    // A frame without geometries still gets one transform, the identity, to go with geometry index
    // 0.
    EXPECT_EQ(raw->geometryTransforms, std::vector<TransformMatrix> { kIdentityTransform });
}

TEST(RawFrameConstructionTest, NamedMaterialsFollowTheirNames)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame first = SixVertexFrame(1);
    first.materialNames = { "wood", "steel" };
    first.materialIds = { 0, 1 };
    const auto firstRaw = Accept(engine, first);
    TestFrame second = SixVertexFrame(2);
    second.materialNames = { "glass", "steel", "wood" };
    // Ids index the frame's own name list. Here 2 is "wood" and 1 is "steel", which lead to
    // sequence slots 0 and 1, the same as ids 0 and 1 in the first frame.
    second.materialIds = { 2, 1 };
    const auto secondRaw = Accept(engine, second);
    // "glass" is appended behind the known names so that slots already handed out keep their
    // numbers, and it gets slot 2 although no triangle uses it.
    EXPECT_EQ(engine.materialSlotNames, (std::vector<std::string> { "wood", "steel", "glass" }));
    EXPECT_EQ(engine.materialNamesMode, InputMode::Given);
    // Both frames put wood in part 0 and steel in part 1.
    EXPECT_EQ(firstRaw->triangleParts, (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(secondRaw->triangleParts, (std::vector<uint32_t> { 0, 1 }));
    // Parts come from triangles, not from names, so the unused slot 2 has none.
    EXPECT_EQ(engine.parts.CopyParts(), (std::vector<PartRegistry::Part> { { 0, 0 }, { 0, 1 } }));
}

TEST(RawFrameConstructionTest, GeometriesAndPartsNumberedAcrossFrames)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame first = SixVertexFrame(1);
    // Bits of this mask count the frame's attribute list: 0 is the position, 2 the texture
    // coordinates. The raw frame's part mask goes by attribute type instead, where texture
    // coordinates are bit 3, so 0b101 here turns into 0b1001 there.
    TwoGeometries(first, Geometry("a").Transform(Translation(1, 0, 0)), Geometry("b").Mask(0b101));
    first.materialIds = { 0, 3 };
    const auto firstRaw = Accept(engine, first);
    EXPECT_EQ(engine.geometriesMode, InputMode::Given);
    EXPECT_EQ(engine.parts.CopyGeometryNames(), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(firstRaw->triangleParts, (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(
        firstRaw->geometryTransforms, (std::vector<TransformMatrix> { Translation(1, 0, 0), kIdentityTransform }));
    // Geometry b's vertices carry position and texture coordinates only: its part's mask
    // says so, and the normals of vertices 3 to 5 are zeroed.
    EXPECT_EQ(firstRaw->partAttributeMasks, (std::vector<uint64_t> { ~uint64_t(0), 0b1001 }));
    // With three floats per vertex, the first nine are the untouched normals of vertices 0 to 2
    // and the last nine belong to geometry b.
    EXPECT_EQ(
        firstRaw->attributeData[1], (std::vector<float> { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

    // Names in another order, one new: the known ones keep their indices and parts.
    engine.sortedGeometryIds = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t> { 0, 1 });
    TestFrame second = SixVertexFrame(2);
    TwoGeometries(second, Geometry("c"), Geometry("a").Transform(Translation(0, 2, 0)));
    second.materialIds = { 3, 0 };
    const auto secondRaw = Accept(engine, second);
    // The cache was planted by hand with geometries 0 and 1. The new name "c" makes a third, so
    // keeping the list would leave it incomplete.
    EXPECT_EQ(engine.sortedGeometryIds, nullptr);
    EXPECT_EQ(engine.parts.CopyGeometryNames(), (std::vector<std::string> { "a", "b", "c" }));
    // One sequence index for each geometry in the order this frame gave them: "c" is new and gets
    // 2, "a" is still 0.
    EXPECT_EQ(engine.lastGeometryIndices, (std::vector<uint32_t> { 2, 0 }));
    EXPECT_EQ(engine.parts.CopyParts(), (std::vector<PartRegistry::Part> { { 0, 0 }, { 1, 3 }, { 2, 3 } }));
    // Triangle 0 pairs geometry 2 with slot 3, which is new and becomes part 2. Triangle 1 pairs
    // geometry 0 with slot 0, which has been part 0 since the first frame.
    EXPECT_EQ(secondRaw->triangleParts, (std::vector<uint32_t> { 2, 0 }));
    // Transforms are stored by sequence index, not in the frame's order. Entry 1 is for "b", which
    // this frame does not contain, and is filled with the identity.
    EXPECT_EQ(secondRaw->geometryTransforms,
        (std::vector<TransformMatrix> { Translation(0, 2, 0), kIdentityTransform, kIdentityTransform }));
    EXPECT_EQ(secondRaw->highestGeometryIndex, 2u);

    // The same names in the same order cost no lookup and keep the cache.
    engine.sortedGeometryIds = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t> { 0, 2 });
    TestFrame third = SixVertexFrame(3);
    TwoGeometries(third, Geometry("c"), Geometry("a"));
    Accept(engine, third);
    EXPECT_NE(engine.sortedGeometryIds, nullptr);
}

TEST(RawFrameConstructionTest, BakedGeometriesRegisterNoNames)
{
    CompressionSettings settings;
    settings.bakeGeometryTransforms = true;
    GeometrySequenceCompressor engine(settings, {});
    TestFrame frame = SixVertexFrame(1);
    TwoGeometries(frame, Geometry("a").Transform(Translation(10, 0, 0)), Geometry("b"));
    // Equal material ids leave only the geometry to tell the triangles apart. Baking puts both
    // under geometry 0, so a single part remains.
    frame.materialIds = { 1, 1 };
    const auto raw = Accept(engine, frame);
    EXPECT_EQ(engine.parts.CopyGeometryNames(), std::vector<std::string> { "" });
    EXPECT_EQ(engine.parts.CopyParts(), (std::vector<PartRegistry::Part> { { 0, 1 } }));
    EXPECT_EQ(raw->triangleParts, (std::vector<uint32_t> { 0, 0 }));
    // The transforms are already in the vertices, so only the identity may be left; anything else
    // would move them a second time.
    EXPECT_EQ(raw->geometryTransforms, std::vector<TransformMatrix> { kIdentityTransform });
    // Geometry a's vertices moved by its translation, geometry b's stayed.
    EXPECT_EQ(raw->attributeData[0][0], 10.0f);
    // Element 9 is the x of vertex 3, the first vertex of geometry b.
    EXPECT_EQ(raw->attributeData[0][9], 2.0f);
    EXPECT_TRUE(raw->partAttributeMasks.empty());
}

TEST(RawFrameConstructionTest, GeometryAttributesPerSequenceGeometry)
{
    CompressionSettings settings;
    settings.velocityMode = ORVALO_QRV_DROP_VELOCITIES;
    GeometrySequenceCompressor engine(settings, {});
    TestFrame frame = SixVertexFrame(1);
    // The velocity becomes frame attribute 3, with 18 floats for six vertices. Geometry b's mask
    // 0b0111 leaves it out.
    frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, std::vector<float>(18, 1.0f)));
    const std::vector<GeometryAttribute> list
        = { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 }, { ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, "id", 1 },
              { ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, nullptr, 0 }, { ORVALO_QRV_ATTRIBUTE_TEXCOORD1, 2, nullptr, 0 } };
    // Floats and int32 values are read from separate lists. Among the floats, 1 to 4 are the
    // color, 50, 60 and 70 the velocity, and 8 and 9 the second texture coordinates; -1 is for
    // "id".
    TwoGeometries(
        frame, Geometry("a"), Geometry("b").Attributes(list, { 1, 2, 3, 4, 50, 60, 70, 8, 9 }, { -1 }).Mask(0b0111));
    const auto raw = Accept(engine, frame);

    // The dropped velocity enters neither the raw frame nor the layout.
    for (const AttributeDesc& attribute : raw->attributes)
        EXPECT_NE(attribute.type, ORVALO_QRV_ATTRIBUTE_VELOCITY);
    ASSERT_EQ(engine.geometryAttributeLayout.size(), 3u);
    EXPECT_EQ(engine.geometryAttributeLayout[1].type, ORVALO_QRV_ATTRIBUTE_CUSTOM);
    EXPECT_EQ(engine.geometryAttributeLayout[2].type, ORVALO_QRV_ATTRIBUTE_TEXCOORD1);
    EXPECT_EQ(engine.geometryAttributeIndex[ORVALO_QRV_ATTRIBUTE_VELOCITY], GeometrySequenceCompressor::kNoLayoutEntry);
    // The component count is recorded even for the dropped type, although it has no layout entry.
    EXPECT_EQ(engine.geometryAttributeComponents[ORVALO_QRV_ATTRIBUTE_VELOCITY], 3u);
    // Geometry a gives nothing; b gives all three kept entries, the texture coordinates read
    // past the skipped velocity values, and the int32 -1 kept bit for bit.
    EXPECT_EQ(raw->geometryAttributeMasks, (std::vector<uint64_t> { 0, 0b111 }));
    // Seven words: four for the color, one for "id", two for the texture coordinates. Geometry a
    // has mask 0 and takes up no space, so a reader needs the masks to find where a geometry's
    // values start.
    EXPECT_EQ(raw->geometryAttributeValues,
        (std::vector<uint32_t> { std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f),
            std::bit_cast<uint32_t>(3.0f), std::bit_cast<uint32_t>(4.0f), 0xFFFFFFFFu, std::bit_cast<uint32_t>(8.0f),
            std::bit_cast<uint32_t>(9.0f) }));
}

TEST(RawFrameConstructionTest, Int32ValuesKeepTheirBits)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame frame = SixVertexFrame(1);
    TestAttribute ids(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, {}, "id");
    ids.dataType = ORVALO_QRV_DATA_INT32;
    ids.intValues = { -1, 0, 1, 2, 3, 4 };
    frame.attributes.push_back(ids);
    const auto raw = Accept(engine, frame);
    ASSERT_EQ(raw->attributes.size(), 4u);
    EXPECT_EQ(raw->attributes[3].dataType, ORVALO_QRV_DATA_INT32);
    // The bits are compared because -1 stored in a float is a NaN, and a float comparison would
    // fail even when the value is intact.
    EXPECT_EQ(std::bit_cast<uint32_t>(raw->attributeData[3][0]), 0xFFFFFFFFu);
    EXPECT_EQ(raw->attributes[3].dataBegin, raw->attributeData[3].data());
    // Int32 values share the float storage and are reached through dataBegin alone; dataType tells
    // how to read them.
    EXPECT_EQ(raw->attributes[3].intDataBegin, nullptr);
    EXPECT_EQ(engine.attributeComponents[ORVALO_QRV_ATTRIBUTE_CUSTOM], 1u);
    // Four bits for the frame's four attributes, placed by type and not by list position: "id" is
    // attribute 3 but sets bit 7.
    EXPECT_EQ(engine.constantAttributeMask, 0b10001011u);
}

TEST(RawFrameConstructionTest, SocketsInSequenceOrderAndComposed)
{
    CompressionSettings settings;
    GeometrySequenceCompressor engine(settings, {});
    TestFrame first = SixVertexFrame(1);
    first.sockets = { TestSocket("s", Translation(1, 0, 0)), TestSocket("t", Translation(0, 1, 0)) };
    Accept(engine, first);
    EXPECT_EQ(engine.socketNames, (std::vector<std::string> { "s", "t" }));
    TestFrame second;
    second.frameNumber = 2;
    // Same sockets in the other order. They are matched by name, so the stored transforms stay in
    // the order of socketNames, "s" before "t".
    second.sockets = { TestSocket("t", Translation(0, 3, 0)), TestSocket("s", Translation(2, 0, 0)) };
    Accept(engine, second);
    ASSERT_EQ(engine.frameSocketTransforms.size(), 2u);
    EXPECT_EQ(
        engine.frameSocketTransforms[1], (std::vector<TransformMatrix> { Translation(2, 0, 0), Translation(0, 3, 0) }));

    // A sequence transform within 1e-6 of the identity leaves the transforms as given;
    // one 2e-6 off composes them.
    TransformMatrix nearIdentity = kIdentityTransform;
    // Float spacing just above 1 rounds this to about 1 + 9.5e-7, so it falls just inside the 1e-6
    // limit.
    nearIdentity[0] = 1.0f + 1e-6f;
    nearIdentity[13] = -9e-7f;
    // The settings are changed inside the live engine so that the sockets registered by the
    // earlier frames stay known.
    std::copy(nearIdentity.begin(), nearIdentity.end(), engine.settings.sequenceTransform);
    TestFrame third;
    third.frameNumber = 3;
    third.sockets = { TestSocket("s", Translation(5, 0, 0)), TestSocket("t") };
    Accept(engine, third);
    EXPECT_EQ(
        engine.frameSocketTransforms[2], (std::vector<TransformMatrix> { Translation(5, 0, 0), kIdentityTransform }));
    engine.settings.sequenceTransform[0] = 1.0f + 2e-6f;
    TestFrame fourth;
    fourth.frameNumber = 4;
    fourth.sockets = { TestSocket("s", Translation(5, 0, 0)), TestSocket("t") };
    Accept(engine, fourth);
    // The scaled x proves the composition: 5 times 1.000002 instead of plain 5.
    EXPECT_EQ(engine.frameSocketTransforms[3][0][12], 5.0f * (1.0f + 2e-6f));
}

} // namespace OrvaloQRVTest
