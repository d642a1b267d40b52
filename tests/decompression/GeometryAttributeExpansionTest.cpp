// Geometry attributes spread over the vertices: through the reader on the grid
// sequence, and on hand-built frames for the cases a written file cannot show.
#include "SequenceFixture.h"

#include "decompression/DecodedFrameImpl.h"
#include "decompression/FrameGeometries.h"

namespace {

using namespace SequenceFixture;

// Per vertex the geometry of the last part run whose triangles use it; 2 for none.
std::vector<uint32_t> VertexGeometries(const DecodedFrame& frame)
{
    std::vector<uint32_t> geometries(frame.vertexCount, 2);
    for (const DecodedPart& part : Values(frame.partsBegin, frame.partsEnd)) {
        for (uint32_t i = part.firstTriangle * 3; i < (part.firstTriangle + part.triangleCount) * 3; ++i)
            geometries.at(frame.indicesBegin[i]) = part.geometry;
    }
    return geometries;
}

TEST(GeometryAttributeExpansion, ThroughTheReader)
{
    OrvaloQRVTest::TempDirectory directory;
    const std::string path = WriteFixtureFile(directory);
    ReaderHandle reader(OpenReader(path));
    ASSERT_NE(reader, nullptr);
    for (int32_t number : { -5, 4 }) {
        SCOPED_TRACE("frame " + std::to_string(number));
        const FrameHandle plain = Decode(*reader, number);
        const FrameHandle expanded = Decode(*reader, number, true);
        ASSERT_TRUE(plain && expanded);
        const FrameContents before = Contents(*plain);
        // Without the option the attributes are the mesh's; with it the layer follows,
        // the only geometry attribute whose type no vertex attribute has.
        ASSERT_EQ(plain->attributesEnd - plain->attributesBegin, 6);
        ASSERT_EQ(expanded->attributesEnd - expanded->attributesBegin, 7);
        EXPECT_EQ(expanded->vertexCount, plain->vertexCount);
        const AttributeDesc& layer = expanded->attributesBegin[6];
        EXPECT_EQ(layer.type, 7u);
        EXPECT_STREQ(layer.name, "layer");
        EXPECT_EQ(layer.components, 1u);
        EXPECT_EQ(layer.dataType, 1u);
        EXPECT_EQ(layer.dataBegin, nullptr);
        ASSERT_NE(layer.intDataBegin, nullptr);
        ASSERT_EQ(layer.intDataEnd - layer.intDataBegin, expanded->vertexCount);

        const std::vector<uint32_t> geometries = VertexGeometries(*plain);
        const AttributeDesc& normal = expanded->attributesBegin[1];
        const AttributeDesc& plainNormal = plain->attributesBegin[1];
        const AttributeDesc& color = expanded->attributesBegin[3];
        const AttributeDesc& plainColor = plain->attributesBegin[3];
        ASSERT_EQ(normal.components, 3u);
        uint32_t upperVertices = 0;
        for (uint32_t v = 0; v < expanded->vertexCount; ++v) {
            const uint32_t g = geometries[v];
            ASSERT_LT(g, 2u) << "every decoded vertex belongs to a part";
            EXPECT_EQ(layer.intDataBegin[v], number * 3 + int32_t(g)) << v;
            // The upper geometry's meshlets carry neither normal nor colour per vertex:
            // its vertices take the geometry's values, the lower's keep their own. The
            // normal's array has 3 values per vertex for the geometry's 2.
            for (uint32_t k = 0; k < 3; ++k) {
                const float own = plainNormal.dataBegin[v * 3 + k];
                EXPECT_EQ(normal.dataBegin[v * 3 + k], g == 1 && k < 2 ? kUpperNormal[k] : own) << v;
            }
            for (uint32_t k = 0; k < 4; ++k) {
                const float own = plainColor.dataBegin[v * 4 + k];
                EXPECT_EQ(color.dataBegin[v * 4 + k], g == 1 ? kUpperColor[k] : own) << v;
            }
            upperVertices += g;
        }
        EXPECT_GT(upperVertices, 0u);
        EXPECT_LT(upperVertices, expanded->vertexCount);
        // Replaced arrays are copies; the rest stay shared with the decoded mesh (a
        // dynamic frame's changed arrays are its own in any case).
        EXPECT_NE(normal.dataBegin, plainNormal.dataBegin);
        EXPECT_NE(color.dataBegin, plainColor.dataBegin);
        if (number == -5) {
            EXPECT_EQ(expanded->attributesBegin[0].dataBegin, plain->attributesBegin[0].dataBegin);
        }
        EXPECT_EQ(expanded->attributesBegin[2].dataBegin, plain->attributesBegin[2].dataBegin);
        for (int a = 0; a < 6; ++a) {
            if (a != 1 && a != 3) {
                EXPECT_EQ(AttributeBits(expanded->attributesBegin[a]), AttributeBits(plain->attributesBegin[a]));
            }
        }
        // The geometry records are the same with and without expansion, and the
        // decoded mesh's arrays are left as they were.
        const FrameContents after = Contents(*expanded);
        EXPECT_EQ(after.geometries, before.geometries);
        EXPECT_EQ(Contents(*plain), before);
        EXPECT_EQ(Contents(*Decode(*reader, number)), before);
    }
}

// A frame of five vertices: part 0 (geometry 0) uses 0, 1, 2; part 1 (geometry 1) uses
// 2, 3, 1; vertex 4 belongs to no part; a damaged part names geometry 7, which the
// sequence lacks. The frame has a position and a normal of 3 decoded components;
// geometry 0's meshlets carry the normal per vertex, geometry 1's do not.
void BuildHandBuiltFrame(DecodedFrameImpl& frame)
{
    frame.indices = std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t> { 0, 1, 2, 2, 3, 1, 4, 4, 4 });
    frame.parts = { { 0, 0, 0, 0, 1 }, { 1, 1, 0, 1, 1 }, { 2, 7, 0, 2, 1 } };
    frame.geometryTypeMasks = { 0b11, 0b01 };
    const auto array = [](std::vector<float> values) {
        return std::make_shared<const AttributeArray>(values.begin(), values.end());
    };
    frame.attributeArrays.push_back(array(std::vector<float>(15, 0.5f)));
    frame.attributeArrays.push_back(array({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
    frame.attributes.resize(2);
    frame.attributes[0].type = 0;
    frame.attributes[0].components = 3;
    frame.attributes[1].type = 1;
    frame.attributes[1].components = 3;
    BindAttributeArrays(frame);
}

TEST(GeometryAttributeExpansion, HandBuiltFrame)
{
    // Geometry attributes: a normal of 2 components, an int32 custom of 2 (type 12,
    // registered as "tag") and a float custom of 1 (type 13, not registered).
    const std::vector<GeometryAttribute> layout
        = { { 1, 2, nullptr, 0 }, { 12, 2, nullptr, 1 }, { 13, 1, nullptr, 0 } };
    DecodedFrameImpl frame;
    BuildHandBuiltFrame(frame);
    const auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
    frame.geometryValues = { f(0.1f), f(0.2f), 11, 12, f(1.5f), f(0.3f), f(0.4f), 21, 22, f(2.5f) };
    frame.geometryAttributeMasks = { 7, 7 };
    ExpandGeometryAttributes(layout, 5, frame);

    ASSERT_EQ(frame.attributes.size(), 4u);
    // The normal: vertices 1, 2, 3 (geometry 1, last run) take its first two values at
    // their own stride of 3; vertex 0 carries the normal per vertex, vertex 4 has no geometry.
    EXPECT_EQ(std::vector<float>(frame.attributes[1].dataBegin, frame.attributes[1].dataEnd),
        (std::vector<float> { 1, 2, 3, 0.3f, 0.4f, 6, 0.3f, 0.4f, 9, 0.3f, 0.4f, 12, 13, 14, 15 }));
    EXPECT_EQ(frame.attributes[1].components, 3u);
    // The appended attributes: zero on vertex 4.
    EXPECT_EQ(frame.attributes[2].type, 12u);
    EXPECT_EQ(frame.attributes[2].components, 2u);
    EXPECT_EQ(frame.attributes[2].dataType, 1u);
    EXPECT_EQ(Bits(frame.attributes[2].dataBegin, frame.attributes[2].dataEnd),
        (std::vector<uint32_t> { 11, 12, 21, 22, 21, 22, 21, 22, 0, 0 }));
    EXPECT_EQ(std::vector<float>(frame.attributes[3].dataBegin, frame.attributes[3].dataEnd),
        (std::vector<float> { 1.5f, 2.5f, 2.5f, 2.5f, 0 }));

    AttributeRegistry registry;
    uint32_t type = 0;
    std::string message;
    for (const char* name : { "a", "b", "c", "tag" })
        ASSERT_EQ(registry.RegisterAttribute(7, name, 1, type, message), ResultCode::Success);
    ASSERT_EQ(type, 12u);
    AssignAttributeNames(registry, frame);
    EXPECT_EQ(frame.attributeTypes, (std::vector<uint32_t> { 0, 1, 12, 13 }));
    EXPECT_STREQ(frame.attributes[2].name, "tag");
    EXPECT_STREQ(frame.attributes[3].name, ""); // no name for type 13
    EXPECT_EQ(frame.attributes[2].type, 7u);
    EXPECT_EQ(frame.attributes[3].type, 7u);

    BuildDecodedGeometries(2, layout, frame.attributeTypes, frame);
    BuildFrameView(frame);
    EXPECT_EQ(frame.vertexCount, 5u);
    // The int32 attribute comes only through its int32 span.
    const AttributeDesc& tag = frame.attributesBegin[2];
    EXPECT_EQ(tag.dataBegin, nullptr);
    EXPECT_EQ(
        Values(tag.intDataBegin, tag.intDataEnd), (std::vector<int32_t> { 11, 12, 21, 22, 21, 22, 21, 22, 0, 0 }));
    // Per geometry: floats normal (2) and the float custom, ints the tag.
    ASSERT_EQ(frame.geometriesEnd - frame.geometriesBegin, 2);
    EXPECT_EQ(
        std::vector<float>(frame.geometriesBegin[1].attributeValues, frame.geometriesBegin[1].attributeValues + 3),
        (std::vector<float> { 0.3f, 0.4f, 2.5f }));
    EXPECT_EQ(frame.geometriesBegin[1].intAttributeValues[1], 22);
    // Type masks {position, normal} and {position} over the attribute types 0, 1, 12, 13.
    EXPECT_EQ(frame.geometriesBegin[0].vertexAttributeMask, 0b11u);
    EXPECT_EQ(frame.geometriesBegin[1].vertexAttributeMask, 0b01u);
    // No transforms were stored: identities.
    EXPECT_TRUE(std::equal(kIdentityTransform.begin(), kIdentityTransform.end(), frame.geometriesBegin[1].transform));
}

TEST(GeometryAttributeExpansion, NoGeometriesGiveEmptyGeometryLists)
{
    const std::vector<GeometryAttribute> layout = { { 5, 4, nullptr, 0 }, { 12, 1, nullptr, 1 } };
    DecodedFrameImpl frame;
    BuildDecodedGeometries(0, layout, {}, frame);
    BuildFrameView(frame);
    EXPECT_EQ(frame.floatComponentsPerGeometry, 4u);
    EXPECT_EQ(frame.intComponentsPerGeometry, 1u);
    EXPECT_TRUE(frame.floatGeometryValues.empty());
    EXPECT_TRUE(frame.intGeometryValues.empty());
    EXPECT_EQ(frame.geometriesBegin, frame.geometriesEnd);
    EXPECT_EQ(frame.vertexCount, 0u);
    EXPECT_EQ(frame.indicesBegin, frame.indicesEnd);
}

TEST(GeometryAttributeExpansion, SocketTransformsMatchTheSocketCount)
{
    const TransformMatrix moved = RotationAboutZ(0.5f, 1, 2, 3);
    DecodedFrameImpl frame;
    SetSocketTransforms({ moved }, 3, frame);
    BuildFrameView(frame);
    ASSERT_EQ(frame.socketTransformsEnd - frame.socketTransformsBegin, 3);
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), frame.socketTransformsBegin[0]));
    for (int s = 1; s < 3; ++s)
        EXPECT_TRUE(std::equal(kIdentityTransform.begin(), kIdentityTransform.end(), frame.socketTransformsBegin[s]));
    SetSocketTransforms({ moved, moved, moved }, 1, frame);
    BuildFrameView(frame);
    EXPECT_EQ(frame.socketTransformsEnd - frame.socketTransformsBegin, 1);
}

} // namespace
