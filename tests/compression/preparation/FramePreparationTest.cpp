// Preparation of a raw frame's attributes: canonical part masks, zeroed values a vertex does
// not carry, octahedral normals.
#include "compression/preparation/FramePreparation.h"
#include "compression/FrameIntakeSupport.h"

#include <gtest/gtest.h>

namespace OrvaloQRVTest {
namespace {

    constexpr uint64_t kAll = ~uint64_t(0);

    // Positions, 3-component normals and 2-component texture coordinates of 7 vertices;
    // vertex 6 is used by no triangle. Triangle t is in part t. Positions are all 1 unless
    // spread, which keeps the triangles through the weld and degenerate-triangle removal.
    RawFrame MakeFrame(std::vector<uint64_t> partMasks, bool spread = false)
    {
        RawFrame frame;
        frame.triangles = { { 0, 1, 2 }, { 3, 4, 5 } };
        frame.triangleParts = { 0, 1 };
        frame.attributes = { { ORVALO_QRV_ATTRIBUTE_POSITION, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr },
            { ORVALO_QRV_ATTRIBUTE_NORMAL, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr },
            { ORVALO_QRV_ATTRIBUTE_TEXCOORD, nullptr, nullptr, 2, nullptr, 0, nullptr, nullptr } };
        frame.attributeData
            = { std::vector<float>(21, 1.0f), std::vector<float>(21, 0.0f), std::vector<float>(14, 1.0f) };
        for (size_t v = 0; v < 7; ++v) {
            frame.attributeData[1][3 * v + 2] = -1.0f;
            if (spread) {
                const float x = float(v);
                frame.attributeData[0][3 * v] = x;
                frame.attributeData[0][3 * v + 1] = x * x;
                frame.attributeData[0][3 * v + 2] = x * 0.5f;
            }
        }
        frame.partAttributeMasks = std::move(partMasks);
        RepointAttributeData(frame);
        return frame;
    }

    // Preparation sorts attributes by type: find one by its type.
    size_t IndexOf(const RawFrame& frame, uint32_t type)
    {
        for (size_t i = 0; i < frame.attributes.size(); ++i)
            if (frame.attributes[i].type == type)
                return i;
        ADD_FAILURE() << "no attribute of type " << type;
        return 0;
    }

} // namespace

TEST(FramePreparationTest, PartMasksBecomeCanonical)
{
    // Every mask equal to the frame's types: the list empties and nothing is zeroed.
    RawFrame same = MakeFrame({ 0b1011, 0b1011 });
    NormalizePartMasks(same);
    EXPECT_TRUE(same.partAttributeMasks.empty());
    EXPECT_EQ(same.attributeData[0], std::vector<float>(21, 1.0f));

    // A mask without POSITION gains it and loses a type the frame lacks; a part no triangle
    // uses becomes all ones and, being last, is dropped.
    RawFrame mixed = MakeFrame({ 0b1000 | (uint64_t(1) << 40), kAll, 0b1 });
    NormalizePartMasks(mixed);
    EXPECT_EQ(mixed.partAttributeMasks, std::vector<uint64_t> { 0b1001 });
    // Triangle 0's vertices lose their normals; the unused vertex 6 loses everything.
    for (size_t v = 0; v < 7; ++v) {
        SCOPED_TRACE(v);
        const bool unused = v == 6;
        EXPECT_EQ(mixed.attributeData[1][3 * v + 2], v < 3 || unused ? 0.0f : -1.0f);
        EXPECT_EQ(mixed.attributeData[0][3 * v], unused ? 0.0f : 1.0f);
        EXPECT_EQ(mixed.attributeData[2][2 * v], unused ? 0.0f : 1.0f);
    }
}

TEST(FramePreparationTest, NormalsBecomeOctahedralPairs)
{
    RawFrame frame = MakeFrame({}, true);
    frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TANGENT, nullptr, nullptr, 4, nullptr, 0, nullptr, nullptr });
    frame.attributeData.push_back(std::vector<float>(28, 0.5f));
    RepointAttributeData(frame);
    std::string error;
    ASSERT_EQ(PrepareFrame(frame, CompressionSettings {}, nullptr, nullptr, nullptr, error), ResultCode::Success);
    // The weld drops the unused vertex 6.
    EXPECT_EQ(frame.attributes[1].components, 2u);
    ASSERT_EQ(frame.attributeData[1].size(), 12u);
    // (0, 0, -1) folds onto the corner (1, 1).
    EXPECT_EQ(frame.attributeData[1][0], 1.0f);
    EXPECT_EQ(frame.attributeData[1][1], 1.0f);
    EXPECT_EQ(frame.attributes[1].dataBegin, frame.attributeData[1].data());
    EXPECT_EQ(frame.attributes[1].dataEnd, frame.attributeData[1].data() + 12);
    EXPECT_EQ(frame.attributes[IndexOf(frame, ORVALO_QRV_ATTRIBUTE_TANGENT)].components, 4u);

    RawFrame fourComponents = MakeFrame({});
    fourComponents.attributes[1].components = 4;
    fourComponents.attributeData[1].resize(28);
    EncodeNormalsOctahedral(fourComponents);
    EXPECT_EQ(fourComponents.attributes[1].components, 4u);
}

TEST(FramePreparationTest, GivenTangentsAreNotMarkedAgain)
{
    // With a TANGENT in the input, a part without the tangent bit keeps going without it:
    // the vertices of part 0's triangle lose their tangents, part 1's keep them.
    RawFrame frame = MakeFrame({ 0b1011, kAll }, true);
    frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TANGENT, nullptr, nullptr, 4, nullptr, 0, nullptr, nullptr });
    frame.attributeData.push_back(std::vector<float>(28, 0.5f));
    RepointAttributeData(frame);
    CompressionSettings settings;
    settings.bakeTangents = true;
    std::string error;
    ASSERT_EQ(PrepareFrame(frame, settings, nullptr, nullptr, nullptr, error), ResultCode::Success);
    EXPECT_EQ(frame.partAttributeMasks, std::vector<uint64_t> { 0b1011 });
    ASSERT_EQ(frame.triangles.size(), 2u);
    const std::vector<float>& tangents = frame.attributeData[IndexOf(frame, ORVALO_QRV_ATTRIBUTE_TANGENT)];
    for (size_t t = 0; t < frame.triangles.size(); ++t) {
        for (const uint32_t v : frame.triangles[t]) {
            SCOPED_TRACE(v);
            ASSERT_LT(4 * size_t(v), tangents.size());
            EXPECT_EQ(tangents[4 * v], frame.triangleParts[t] == 0 ? 0.0f : 0.5f);
        }
    }

    // Without a TANGENT, a part with normal and texture coordinates is marked as carrying
    // generated tangents; with none generated, the mark goes again.
    RawFrame withoutTangents = MakeFrame({ 0b1011, 0b0011 }, true);
    ASSERT_EQ(PrepareFrame(withoutTangents, settings, nullptr, nullptr, nullptr, error), ResultCode::Success);
    EXPECT_EQ(withoutTangents.partAttributeMasks, (std::vector<uint64_t> { kAll, 0b0011 }));
}

} // namespace OrvaloQRVTest
