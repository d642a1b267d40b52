// Preparation of a raw frame's attributes: canonical part masks, zeroed values a vertex does
// not carry, octahedral normals.
#include "compression/FramePreparation.h"
#include "compression/FrameIntakeSupport.h"

#include <gtest/gtest.h>

namespace OrvaloQRVTest {
namespace {

    constexpr uint64_t kAll = ~uint64_t(0);

    // Positions, 3-component normals and 2-component texture coordinates of 7 vertices;
    // vertex 6 is used by no triangle. Triangle t is in part t.
    RawFrame MakeFrame(std::vector<uint64_t> partMasks)
    {
        RawFrame frame;
        frame.triangles = { { 0, 1, 2 }, { 3, 4, 5 } };
        frame.triangleParts = { 0, 1 };
        frame.attributes = { { ORVALO_QRV_ATTRIBUTE_POSITION, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr },
            { ORVALO_QRV_ATTRIBUTE_NORMAL, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr },
            { ORVALO_QRV_ATTRIBUTE_TEXCOORD, nullptr, nullptr, 2, nullptr, 0, nullptr, nullptr } };
        frame.attributeData
            = { std::vector<float>(21, 1.0f), std::vector<float>(21, 0.0f), std::vector<float>(14, 1.0f) };
        for (size_t v = 0; v < 7; ++v)
            frame.attributeData[1][3 * v + 2] = -1.0f;
        frame.partAttributeMasks = std::move(partMasks);
        RepointAttributeData(frame);
        return frame;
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
    RawFrame frame = MakeFrame({});
    frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TANGENT, nullptr, nullptr, 4, nullptr, 0, nullptr, nullptr });
    frame.attributeData.push_back(std::vector<float>(28, 0.5f));
    RepointAttributeData(frame);
    std::string error;
    ASSERT_EQ(PrepareFrame(frame, CompressionSettings {}, nullptr, nullptr, nullptr, error), ResultCode::Success);
    EXPECT_EQ(frame.attributes[1].components, 2u);
    ASSERT_EQ(frame.attributeData[1].size(), 14u);
    // (0, 0, -1) folds onto the corner (1, 1).
    EXPECT_EQ(frame.attributeData[1][0], 1.0f);
    EXPECT_EQ(frame.attributeData[1][1], 1.0f);
    EXPECT_EQ(frame.attributes[1].dataBegin, frame.attributeData[1].data());
    EXPECT_EQ(frame.attributes[1].dataEnd, frame.attributeData[1].data() + 14);
    EXPECT_EQ(frame.attributes[3].components, 4u);

    RawFrame fourComponents = MakeFrame({});
    fourComponents.attributes[1].components = 4;
    fourComponents.attributeData[1].resize(28);
    EncodeNormalsOctahedral(fourComponents);
    EXPECT_EQ(fourComponents.attributes[1].components, 4u);
}

TEST(FramePreparationTest, GivenTangentsAreNotMarkedAgain)
{
    // With a TANGENT in the input, a part without the tangent bit keeps going without it.
    RawFrame frame = MakeFrame({ 0b1011, kAll });
    frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TANGENT, nullptr, nullptr, 4, nullptr, 0, nullptr, nullptr });
    frame.attributeData.push_back(std::vector<float>(28, 0.5f));
    RepointAttributeData(frame);
    CompressionSettings settings;
    settings.bakeTangents = true;
    std::string error;
    ASSERT_EQ(PrepareFrame(frame, settings, nullptr, nullptr, nullptr, error), ResultCode::Success);
    EXPECT_EQ(frame.partAttributeMasks, std::vector<uint64_t> { 0b1011 });
    EXPECT_EQ(frame.attributeData[3][0], 0.0f);
    EXPECT_EQ(frame.attributeData[3][12], 0.5f);

    // Without a TANGENT, a part with normal and texture coordinates is marked as carrying
    // generated tangents; with none generated, the mark goes again.
    RawFrame withoutTangents = MakeFrame({ 0b1011, 0b0011 });
    ASSERT_EQ(PrepareFrame(withoutTangents, settings, nullptr, nullptr, nullptr, error), ResultCode::Success);
    EXPECT_EQ(withoutTangents.partAttributeMasks, (std::vector<uint64_t> { kAll, 0b0011 }));
}

} // namespace OrvaloQRVTest
