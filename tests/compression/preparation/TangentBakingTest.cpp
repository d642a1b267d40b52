// Baked tangents of a frame: direction along +U, the sign of mirrored and of flipped
// triangles, where the attribute goes, what is left alone, and the failure texts.
#include "compression/preparation/TangentBaking.h"
#include "../RawFrameFixture.h"
#include "compression/preparation/FrameMeshPreparation.h"

#include <gtest/gtest.h>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Compression::Testing;

namespace {

// Builds small frames in memory, runs GenerateTangents or the whole PrepareFrameMesh on them, and
// compares the attribute list, the values, the result code and the error text. Grid supplies the
// geometry for the tests that expect tangents; the others put their attributes together by hand.
// GenerateTangents alone is expected to append its attribute, so that test reads index 3, while a
// prepared frame is read at index 2. Both calls change the frame in place, so counts needed for
// comparison are taken beforehand.
constexpr uint32_t kTangent = ORVALO_QRV_ATTRIBUTE_TANGENT;

// A grid of width × height unit squares in the z = 0 plane with one vertex per grid point,
// normal (0, 0, normalZ), v = y and u = x up to mirrorX, beyond it mirrored (u = 2 mirrorX
// - x). Triangles wind counter-clockwise seen from +z. One extra vertex is used by no
// triangle.
RawFrame Grid(int width, int height, float normalZ, int mirrorX, uint32_t positionComponents = 3)
{
    RawFrame frame;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    for (int y = 0; y <= height; ++y) {
        for (int x = 0; x <= width; ++x) {
            const float position[3] = { float(x), float(y), 0.0f };
            // Copies only the first positionComponents floats, so 2 drops z. The array holds three
            // values, which makes 3 the upper limit.
            positions.insert(positions.end(), position, position + positionComponents);
            normals.insert(normals.end(), { 0.0f, 0.0f, normalZ });
            // With mirrorX = 3, x = 5 gets u = 6 - 5 = 1. Both formulas give 3 at x = 3, so u
            // stays continuous across the seam and one vertex can serve both sides.
            uvs.insert(uvs.end(), { float(x <= mirrorX ? x : 2 * mirrorX - x), float(y) });
        }
    }
    // Appended after the grid points, so its index (width + 1) * (height + 1) is one that no
    // triangle below produces, and its data is the last entry in each buffer.
    positions.insert(positions.end(), positionComponents, 9.0f);
    normals.insert(normals.end(), { 0.0f, 0.0f, 1.0f });
    uvs.insert(uvs.end(), { 9.0f, 9.0f });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, positionComponents, positions);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, normals);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, uvs);
    std::vector<Triangle> triangles;
    // Rows hold width + 1 points, not width: for width 6, at(1, 2) is 2 * 7 + 1 = 15.
    const auto at = [&](int x, int y) { return uint32_t(y * (width + 1) + x); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            triangles.push_back({ at(x, y), at(x + 1, y), at(x + 1, y + 1) });
            triangles.push_back({ at(x, y), at(x + 1, y + 1), at(x, y + 1) });
        }
    }
    SetTriangles(frame, std::move(triangles));
    return frame;
}

TEST(TangentBaking, GridTangentsFollowUWithTheSignOfTheMapping)
{
    struct Case {
        const char* name;
        float normalZ;
        // When this equals kWidth, no x lies beyond it, so the two right-hand values are not
        // compared in that case.
        int mirrorX;
        uint32_t positionComponents;
        float rightTangentX; // for x > mirrorX
        // The sign makes sign * cross(normal, tangent) point along growing v. In the mirrored
        // half, cross((0, 0, 1), (-1, 0, 0)) is (0, -1, 0) while v grows towards +y, hence -1. A
        // normal of -z with tangent +x gives the same cross product and the same sign.
        float rightSign;
        float leftSign; // for x < mirrorX
    };
    constexpr int kWidth = 6;
    constexpr int kHeight = 3;
    for (const Case& c : {
             Case { "plain", 1.0f, kWidth, 3, 1.0f, 1.0f, 1.0f },
             Case { "mirrored right half", 1.0f, 3, 3, -1.0f, -1.0f, 1.0f },
             // The normals face away from the winding: every triangle is handed over with
             // its corners 1 and 2 swapped, which mirrors the mapping as the normal sees it.
             Case { "normals against the winding", -1.0f, kWidth, 3, 1.0f, -1.0f, -1.0f },
             Case { "two-component positions", 1.0f, kWidth, 2, 1.0f, 1.0f, 1.0f },
         }) {
        RawFrame frame = Grid(kWidth, kHeight, c.normalZ, c.mirrorX, c.positionComponents);
        // Read before baking, so the size check below also shows that no vertex was added or
        // dropped: 7 * 4 + 1 = 29 vertices, 116 floats.
        const uint64_t vertexCount = VertexCount(frame);
        std::string error;
        ASSERT_EQ(GenerateTangents(frame, error), ResultCode::Success) << c.name;
        EXPECT_EQ(error, "") << c.name;
        // Has to be an ASSERT, since index 3 is read right after it.
        ASSERT_EQ(frame.attributes.size(), 4u) << c.name;
        const AttributeDesc& tangent = frame.attributes[3];
        EXPECT_EQ(tangent.type, kTangent) << c.name;
        EXPECT_EQ(tangent.components, 4u) << c.name;
        EXPECT_EQ(tangent.dataType, ORVALO_QRV_DATA_FLOAT32) << c.name;
        const std::vector<float>& values = frame.attributeData[3];
        ASSERT_EQ(values.size(), vertexCount * 4) << c.name;
        // The descriptor refers to the frame's own buffer through a raw pointer, so it must match
        // where the stored vector's data finally lives.
        EXPECT_EQ(tangent.dataBegin, values.data()) << c.name;
        for (int y = 0; y <= kHeight; ++y) {
            for (int x = 0; x <= kWidth; ++x) {
                // Without mirroring, the column x == kWidth touches plain triangles only and is
                // still checked.
                if (x == c.mirrorX && c.mirrorX != kWidth)
                    continue; // the seam's vertices hold whichever side came last
                const bool right = x > c.mirrorX;
                const float* t = &values[size_t(y * (kWidth + 1) + x) * 4];
                EXPECT_NEAR(t[0], right ? c.rightTangentX : 1.0f, 1e-6f) << c.name << " at " << x << ", " << y;
                EXPECT_NEAR(t[1], 0.0f, 1e-6f) << c.name << " at " << x << ", " << y;
                EXPECT_NEAR(t[2], 0.0f, 1e-6f) << c.name << " at " << x << ", " << y;
                // Compared exactly, unlike the direction: the sign is a flag of +1 or -1, not a
                // computed length.
                EXPECT_EQ(t[3], right ? c.rightSign : c.leftSign) << c.name << " at " << x << ", " << y;
            }
        }
        // The vertex no triangle uses keeps zeros.
        EXPECT_EQ(std::vector<float>(values.end() - 4, values.end()), std::vector<float>(4, 0.0f)) << c.name;
    }
}

// Through PrepareFrameMesh: after the weld, the tangents sit between NORMAL and TEXCOORD.
TEST(TangentBaking, PreparedFrameCarriesTangentsInTypeOrder)
{
    // mirrorX equal to the width means no mirrored half, so each vertex is expected to have +x and
    // sign +1.
    RawFrame frame = Grid(4, 4, 1.0f, 4);
    CompressionSettings settings;
    settings.bakeTangents = true;
    std::string error;
    ASSERT_EQ(PrepareFrameMesh(frame, settings, nullptr, nullptr, nullptr, error), ResultCode::Success);
    ASSERT_EQ(frame.attributes.size(), 4u);
    EXPECT_EQ(frame.attributes[2].type, kTangent);
    EXPECT_EQ(frame.attributes[2].components, 4u);
    EXPECT_EQ(frame.attributes[3].type, uint32_t(ORVALO_QRV_ATTRIBUTE_TEXCOORD));
    const uint64_t vertexCount = VertexCount(frame);
    // 5 * 5 grid points remain of the 26 vertices that went in.
    EXPECT_EQ(vertexCount, 25u); // the unused vertex is gone
    for (uint64_t v = 0; v < vertexCount; ++v) {
        EXPECT_NEAR(frame.attributeData[2][v * 4], 1.0f, 1e-6f);
        EXPECT_EQ(frame.attributeData[2][v * 4 + 3], 1.0f);
    }
}

TEST(TangentBaking, FramesThatGetNoTangents)
{
    struct Case {
        const char* name;
        // Component counts, also used below to size the buffers for three vertices.
        uint32_t normalComponents; // 0: none
        uint32_t texcoordComponents; // 0: none
        bool hasTangent;
        bool triangles;
    };
    for (const Case& c : {
             Case { "two-component normal", 2, 2, false, true },
             Case { "no normal", 0, 2, false, true },
             Case { "one-component texture coordinate", 3, 1, false, true },
             Case { "no texture coordinate", 3, 0, false, true },
             Case { "tangents already there", 3, 2, true, true },
             Case { "no triangles", 3, 2, false, false },
         }) {
        RawFrame frame;
        AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 0, 1, 0 });
        if (c.normalComponents > 0)
            AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, c.normalComponents,
                std::vector<float>(3 * c.normalComponents, 0.5f));
        if (c.texcoordComponents > 0)
            AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, c.texcoordComponents,
                std::vector<float>(3 * c.texcoordComponents, 0.25f));
        // Three components instead of the baked four, so an existing tangent is kept even when its
        // layout differs.
        if (c.hasTangent)
            AddAttribute(frame, kTangent, 3, std::vector<float>(9, 0.75f));
        if (c.triangles)
            SetTriangles(frame, { { 0, 1, 2 } });
        // Being ineligible is no error: the call must return Success with an empty text and leave
        // this count as it was. For the case with tangents already present that means four
        // attributes, not five.
        const size_t attributeCount = frame.attributes.size();
        std::string error;
        EXPECT_EQ(GenerateTangents(frame, error), ResultCode::Success) << c.name;
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(frame.attributes.size(), attributeCount) << c.name;
    }
    // The normal's component count comes first, then the texture coordinate's. At least 3 and 2
    // are needed, and larger counts pass as well.
    EXPECT_TRUE(CanBakeTangents(3, 2));
    EXPECT_TRUE(CanBakeTangents(4, 3));
    EXPECT_FALSE(CanBakeTangents(2, 2));
    EXPECT_FALSE(CanBakeTangents(3, 1));
    EXPECT_FALSE(CanBakeTangents(0, 0));
}

TEST(TangentBaking, NoPositionIsUnexpected)
{
    RawFrame frame;
    // Normals, texture coordinates and a triangle all qualify here, so none of the reasons to skip
    // the frame quietly applies and the lack of positions has to surface as an error.
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, std::vector<float>(9, 0.5f));
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, { 0, 0, 1, 0, 0, 1 });
    SetTriangles(frame, { { 0, 1, 2 } });
    std::string error;
    EXPECT_EQ(GenerateTangents(frame, error), ResultCode::Unexpected);
    EXPECT_EQ(error, "Tangents cannot be baked without positions.");

    // PrepareFrameMesh stops there, before the attributes are sorted.
    RawFrame prepared;
    // Added ahead of NORMAL on purpose: sorting by type would put NORMAL first, so finding
    // TEXCOORD still at index 0 at the end proves that the sort did not run.
    AddAttribute(prepared, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, { 0, 0, 1, 0, 0, 1 });
    AddAttribute(prepared, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, { 0, 0, 1, 0, 0, 1, 0, 0, 1 });
    SetTriangles(prepared, { { 0, 1, 2 } });
    CompressionSettings settings;
    settings.bakeTangents = true;
    std::string prepareError;
    EXPECT_EQ(PrepareFrameMesh(prepared, settings, nullptr, nullptr, nullptr, prepareError), ResultCode::Unexpected);
    EXPECT_EQ(prepareError, "Tangents cannot be baked without positions.");
    EXPECT_EQ(prepared.attributes[0].type, uint32_t(ORVALO_QRV_ATTRIBUTE_TEXCOORD));
}

} // namespace
