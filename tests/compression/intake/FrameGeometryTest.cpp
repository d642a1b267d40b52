// Geometry transforms and bounds of a frame: composing with the sequence transform, baking
// (mirrored ones included), the boxes and the position step with its grids.
#include "compression/intake/FrameGeometry.h"
#include "compression/FrameIntakeSupport.h"
#include "compression/intake/GeometryTransforms.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace OrvaloQRVTest {
namespace {

    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    TransformMatrix Affine(float sx, float sy, float sz, float tx, float ty, float tz)
    {
        return { sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, tx, ty, tz, 1 };
    }

    std::shared_ptr<RawFrame> Accept(GeometrySequenceCompressor& engine, TestFrame& frame)
    {
        const IntakeOutcome outcome = Intake(engine, frame);
        EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        return outcome.raw;
    }

    // Six vertices with 4-component tangents; triangle 0 in geometry "m", triangle 1 in "n".
    TestFrame TwoGeometryFrame(const TransformMatrix& m, const TransformMatrix& n)
    {
        TestFrame frame = SixVertexFrame(1);
        frame.attributes[1].values = { 0.6f, 0.8f, 0, 0, 0, 0, 0, 0, 1, 0.6f, 0.8f, 0, 0, 0, 1, 0, 0, 1 };
        frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_TANGENT, 4,
            { 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1 }));
        frame.geometries = { Geometry("m").Transform(m), Geometry("n").Transform(n) };
        frame.geometryIds = { 0, 1 };
        return frame;
    }

    void ExpectNear3(const float* values, float x, float y, float z)
    {
        EXPECT_NEAR(values[0], x, 1e-6f);
        EXPECT_NEAR(values[1], y, 1e-6f);
        EXPECT_NEAR(values[2], z, 1e-6f);
    }

} // namespace

TEST(FrameGeometryTest, MirroredBakingSwapsCornersAndFlipsNormalsAndHandedness)
{
    CompressionSettings settings;
    settings.bakeGeometryTransforms = true;
    GeometrySequenceCompressor engine(settings, {});
    // Geometry m mirrors x and stretches it; n only translates.
    TestFrame frame = TwoGeometryFrame(Affine(-2, 1, 1, 10, 0, 0), Affine(1, 1, 1, 0, 5, 0));
    const auto raw = Accept(engine, frame);
    EXPECT_EQ(raw->triangles, (std::vector<Triangle> { { 0, 2, 1 }, { 3, 4, 5 } }));
    const std::vector<float>& positions = raw->attributeData[0];
    ExpectNear3(&positions[3], 8, 0, 0); // (1, 0, 0) under m
    ExpectNear3(&positions[9], 2, 5, 0); // (2, 0, 0) under n
    // Normals by the cofactor with the determinant's sign: the inverse transpose direction.
    const std::vector<float>& normals = raw->attributeData[1];
    ExpectNear3(&normals[0], -0.6f * 0.5f / std::sqrt(0.09f + 0.64f), 0.8f / std::sqrt(0.09f + 0.64f), 0);
    ExpectNear3(&normals[3], 0, 0, 0); // a zero normal stays zero
    ExpectNear3(&normals[9], 0.6f, 0.8f, 0);
    const std::vector<float>& tangents = raw->attributeData[3];
    ExpectNear3(&tangents[0], -1, 0, 0);
    EXPECT_EQ(tangents[3], -1.0f);
    ExpectNear3(&tangents[4], 0, 0, 0); // a zero tangent stays zero, its handedness flips
    EXPECT_EQ(tangents[7], -1.0f);
    EXPECT_EQ(tangents[15], 1.0f);
    EXPECT_EQ(raw->geometryTransforms, std::vector<TransformMatrix> { kIdentityTransform });
}

TEST(FrameGeometryTest, MirroredGeometryUnderAMirroredSequenceTransformKeepsItsWinding)
{
    CompressionSettings settings;
    settings.bakeGeometryTransforms = true;
    const TransformMatrix mirror = Affine(1, -1, 1, 0, 0, 0);
    std::copy(mirror.begin(), mirror.end(), settings.sequenceTransform);
    GeometrySequenceCompressor engine(settings, {});
    TestFrame frame = TwoGeometryFrame(Affine(-1, 1, 1, 0, 0, 0), kIdentityTransform);
    const auto raw = Accept(engine, frame);
    // Triangle 0 is mirrored twice, triangle 1 once.
    EXPECT_EQ(raw->triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 3, 5, 4 } }));
    EXPECT_EQ(raw->attributeData[3][3], 1.0f);
    EXPECT_EQ(raw->attributeData[3][15], -1.0f);
}

TEST(FrameGeometryTest, SequenceTransformWithinOneMillionthChangesNothing)
{
    TransformMatrix geometry = { 0.5f, 0.1f, 0, 0, -0.1f, 0.5f, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1 };
    for (const float offset : { 1e-6f, 2e-6f }) {
        SCOPED_TRACE(offset);
        CompressionSettings settings;
        settings.sequenceTransform[5] = 1.0f + offset;
        settings.sequenceTransform[14] = -offset;
        GeometrySequenceCompressor engine(settings, {});
        TestFrame frame = SixVertexFrame(1);
        frame.geometries = { Geometry("a").Transform(geometry) };
        frame.geometryIds = { 0, 0 };
        const auto raw = Accept(engine, frame);
        if (offset == 1e-6f)
            EXPECT_EQ(raw->geometryTransforms[0], geometry);
        else
            EXPECT_EQ(
                raw->geometryTransforms[0], MultiplyTransforms(TransformView(settings.sequenceTransform), geometry));
    }
    EXPECT_TRUE(IsIdentityTransform(kIdentityTransform));
    TransformMatrix withNaN = kIdentityTransform;
    withNaN[12] = kNaN;
    EXPECT_FALSE(IsIdentityTransform(withNaN));
}

TEST(FrameGeometryTest, TwoComponentPositionsAndUnusedVertices)
{
    CompressionSettings settings;
    settings.bakeGeometryTransforms = true;
    GeometrySequenceCompressor engine(settings, {});
    TestFrame frame = SixVertexFrame(1);
    frame.attributes
        = { TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 2, { 0, 0, 1, 0, 0, 1, 2, 0, 3, 0, 2, 1, 7, 7 }) };
    frame.indices = { 0, 1, 2, 3, 4, 5 };
    frame.geometries = { Geometry("a").Transform(Affine(2, 3, 1, 1, 1, 0)) };
    frame.geometryIds = { 0, 0 };
    const auto raw = Accept(engine, frame);
    EXPECT_EQ(raw->attributes[0].components, 2u);
    EXPECT_EQ(raw->attributeData[0], (std::vector<float> { 1, 1, 3, 1, 1, 4, 5, 1, 7, 1, 5, 4, 7, 7 }));
    // Vertex 6 belongs to no triangle: it is in the local box but in no geometry box.
    EXPECT_EQ(raw->geometryBounds.localBox, (Box { 1, 1, 0, 7, 7, 0 }));
    EXPECT_EQ(raw->geometryBounds.geometryBoxes[0], (Box { 1, 1, 0, 7, 4, 0 }));
    EXPECT_EQ(raw->bounds, (Box { 1, 1, 0, 7, 4, 0 }));
    // Baked frames have identity transforms; with every vertex used no step fits.
    EXPECT_EQ(ChoosePositionStep(*raw, raw->geometryBounds, settings), 0.0f);
}

TEST(FrameGeometryTest, LocalBoxStartsEmptySoANaNNeverSticks)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame frame = SixVertexFrame(1);
    frame.attributes[0].values[0] = kNaN;
    frame.attributes[0].values[4] = kNaN;
    const auto raw = Accept(engine, frame);
    EXPECT_EQ(raw->geometryBounds.localBox, (Box { 0, 0, 0, 3, 1, 0 }));
    EXPECT_EQ(raw->bounds, (Box { 0, 0, 0, 3, 1, 0 }));
}

TEST(FrameGeometryTest, RigidlyMovedGeometriesShareAPositionStep)
{
    // Two unit cubes' corners far apart locally, placed onto each other: the local box is
    // 101 wide, the frame 1 wide, so a step of 1 / 4095 fits every geometry.
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame frame = SixVertexFrame(1);
    frame.attributes = { TestAttribute(
        ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 0, 1, 1, 100, 100, 100, 101, 100, 101, 100, 101, 100 }) };
    frame.geometries = { Geometry("near"), Geometry("far").Transform(Affine(1, 1, 1, -100, -100, -100)),
        Geometry("unused").Transform(Affine(1000, 1, 1, 0, 0, 0)) };
    frame.geometryIds = { 0, 1 };
    const auto raw = Accept(engine, frame);
    EXPECT_EQ(raw->bounds, (Box { 0, 0, 0, 1, 1, 1 }));
    // The geometry without triangles has an empty box and does not scale the step.
    EXPECT_EQ(raw->geometryBounds.geometryBoxes[2], kEmptyBox);
    EXPECT_FALSE(HasTriangles(raw->geometryBounds, 2));
    EXPECT_EQ(raw->positionStep, 1.0f / 4095.0f);

    const CompressionSettings settings;
    const std::vector<ComponentGrid> grids = FrameComponentGrids(*raw, settings);
    ASSERT_EQ(grids.size(), 3u);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_TRUE(grids[axis].fixed);
        EXPECT_EQ(grids[axis].min, 0.0f);
    }
    raw->attributeData[0][1] = kNaN;
    raw->attributeData[0][4] = -FLT_MAX * 2;
    for (size_t v = 2; v < 6; ++v)
        raw->attributeData[0][3 * v + 1] = kNaN;
    EXPECT_FALSE(FrameComponentGrids(*raw, settings)[1].fixed);
    raw->positionStep = 0;
    EXPECT_TRUE(FrameComponentGrids(*raw, settings).empty());
}

TEST(FrameGeometryTest, RepeatedFrameTakesTheBoxesOfTheFrameItRepeats)
{
    CompressionSettings settings;
    const TransformMatrix scale = Affine(2, 2, 2, 0, 0, 0);
    std::copy(scale.begin(), scale.end(), settings.sequenceTransform);
    GeometryBounds repeated;
    ResizeGeometryBounds(repeated, 4);
    repeated.geometryBoxes[0] = { 0, 0, 0, 1, 1, 1 };
    repeated.geometryBoxes[3] = { 5, 5, 5, 6, 6, 6 };
    repeated.geometriesWithTriangles[0] = 0b1001;
    repeated.localBox = { 0, 0, 0, 6, 6, 6 };
    RawFrame frame;
    frame.geometryTransforms = { Affine(1, 1, 1, 10, 0, 0) };
    UpdateRepeatedFrameGeometry(frame, repeated, 2, settings);
    // Three transforms (the highest index is 2), composed with the sequence transform; the
    // fourth box is cut off with its bit.
    ASSERT_EQ(frame.geometryTransforms.size(), 3u);
    EXPECT_EQ(frame.geometryTransforms[0], Affine(2, 2, 2, 20, 0, 0));
    EXPECT_EQ(frame.geometryTransforms[2], scale);
    EXPECT_EQ(frame.geometryBounds.geometryBoxes.size(), 3u);
    EXPECT_EQ(frame.geometryBounds.geometriesWithTriangles, std::vector<uint32_t> { 0b0001 });
    EXPECT_EQ(frame.bounds, (Box { 20, 0, 0, 22, 2, 2 }));
    EXPECT_EQ(frame.highestGeometryIndex, 2u);
}

TEST(FrameGeometryTest, AttributeValueTransformsByType)
{
    const TransformMatrix m = Affine(2, 2, 2, 5, 6, 7);
    float velocity[3] = { 1, 2, 3 };
    TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_VELOCITY, velocity, 1, 3, m);
    EXPECT_EQ(velocity[0], 2.0f);
    EXPECT_EQ(velocity[2], 6.0f);
    float flatNormal[2] = { 0.5f, 0.5f };
    TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_NORMAL, flatNormal, 1, 2, m);
    EXPECT_EQ(flatNormal[0], 0.5f);
    float color[4] = { 1, 2, 3, 4 };
    TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_COLOR, color, 1, 4, m);
    EXPECT_EQ(color[0], 1.0f);
    float line[2] = { 1, 1 };
    TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_POSITION, line, 1, 1, m);
    EXPECT_EQ(line[0], 7.0f);
    EXPECT_EQ(line[1], 1.0f);
    EXPECT_TRUE(TransformKeepsComponents(Affine(2, 3, 1, 1, 1, 0), 2));
    EXPECT_FALSE(TransformKeepsComponents(Affine(2, 3, 1, 1, 1, kNaN), 2));
    EXPECT_TRUE(IsMirroring(Affine(1, -1, 1, 0, 0, 0)));
}

// Scaled by 1e20 or more, a normal's cofactors, a tangent's squared length and the
// determinant overflow in single precision: the directions, the handedness and the mirroring
// stay those of the unscaled transform.
TEST(FrameGeometryTest, HugeTransformsKeepDirectionsAndMirroring)
{
    const TransformMatrix shapes[] = {
        Affine(-2, 1, 1, 0, 0, 0), { 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, // a quarter turn about z
        { -1, 0, 0, 0, 0, 2, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1 }, // mirrors; its scaled determinant is NaN in floats
        { 1, 0.5f, 0, 0, 0, 1, 0, 0, 0.25f, 0, -2, 0, 0, 0, 0, 1 }, // a shear
    };
    for (const TransformMatrix& shape : shapes) {
        for (const float k : { 1e20f, 1e30f }) {
            TransformMatrix huge = shape;
            for (const int i : { 0, 1, 2, 4, 5, 6, 8, 9, 10 })
                huge[i] *= k;
            EXPECT_EQ(IsMirroring(huge), IsMirroring(shape)) << k;
            float normal[3] = { 0.6f, 0.0f, 0.8f };
            float hugeNormal[3] = { 0.6f, 0.0f, 0.8f };
            TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_NORMAL, normal, 1, 3, shape);
            TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_NORMAL, hugeNormal, 1, 3, huge);
            ExpectNear3(hugeNormal, normal[0], normal[1], normal[2]);
            float tangent[4] = { 0.0f, 0.6f, 0.8f, 1.0f };
            float hugeTangent[4] = { 0.0f, 0.6f, 0.8f, 1.0f };
            TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_TANGENT, tangent, 1, 4, shape);
            TransformAttributeValues(ORVALO_QRV_ATTRIBUTE_TANGENT, hugeTangent, 1, 4, huge);
            ExpectNear3(hugeTangent, tangent[0], tangent[1], tangent[2]);
            EXPECT_EQ(hugeTangent[3], tangent[3]);
        }
    }
}

} // namespace OrvaloQRVTest
