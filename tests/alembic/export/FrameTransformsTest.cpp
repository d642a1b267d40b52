// The transforms a frame hands out without reading its meshes: socket transforms (a non-finite
// one becomes the identity with a warning) and the geometry transforms of a frame that repeats
// an earlier frame's mesh.
#include "alembic/support/OgawaTestWriter.h"

#include "alembic/support/WarningCapture.h"
#include "importer/export/AlembicFrameSource.h"
#include "importer/frames/RepeatEarlierFrame.h"
#include "importer/frames/SocketTransforms.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/OpenAlembicScene.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Orvalo::QRV::CompressionSettings;
    using Orvalo::QRV::ResultCode;

    // Writes the objects below top to an archive called name and opens it as a scene. The check is
    // an EXPECT because an ASSERT can only leave a function that returns void. A failed open is
    // therefore reported and still returns a scene, so the tests assert on scene.state before they
    // read through it.
    SceneInfo OpenWritten(const std::string& name, const TestObject& top, const CompressionSettings& settings = {})
    {
        SceneInfo scene;
        std::string errorText;
        EXPECT_EQ(OpenAlembicScene(WriteTestFile(name, WriteTestArchive(top, {})), settings, 0, scene, errorText),
            ResultCode::Success)
            << errorText;
        return scene;
    }

    TEST(FrameTransforms, SocketsAtEachFrameAndANonFiniteOneAsTheIdentity)
    {
        TestObject top;
        // One translation per frame: x is 10 at frame 0 and 20 at frame 1. The child adds 1 at
        // both, so its x comes out as 11 and then 21.
        TestObject parent = TestTranslateXform("parent", { { 10, 0, 0 }, { 20, 0, 0 } });
        parent.children.push_back(TestTranslateXform("SOCKET_near", { { 1, 2, 3 }, { 1, 2, 3 } }));
        // 1e39 is finite as a double but lies above the largest float, about 3.4e38, so it is lost
        // on the way into a FloatMatrix. Only frame 0 has it.
        top.children
            = { TestPolyMesh("mesh", 2), parent, TestTranslateXform("SOCKET_far", { { 1e39, 0, 0 }, { 0, 0, 0 } }) };
        const SceneInfo scene = OpenWritten("sockets.abc", top);
        ASSERT_NE(scene.state, nullptr);
        // The names come without their prefix, and their order is the one the transforms below are
        // indexed by: 0 is near, 1 is far.
        ASSERT_EQ(scene.state->socketNames, (std::vector<std::string> { "near", "far" }));

        // The capture spans both calls, so the single line expected below also shows that frame 1
        // gave no warning.
        WarningCapture warnings;
        const std::vector<FloatMatrix> first = SocketTransforms(scene, 0);
        const std::vector<FloatMatrix> second = SocketTransforms(scene, 1);
        const std::vector<std::string> lines = warnings.Take();
        ASSERT_EQ(first.size(), 2u);
        // The socket's own translation, then its parent's.
        EXPECT_EQ(first[0][12], 11.0f);
        // The parent moves along x only, so y stays the socket's own 2.
        EXPECT_EQ(first[0][13], 2.0f);
        EXPECT_EQ(second[0][12], 21.0f);
        EXPECT_EQ(first[1], kIdentityMatrix);
        // Here the identity is the real value, since the translation at frame 1 is zero.
        EXPECT_EQ(second[1], kIdentityMatrix);
        EXPECT_EQ(lines,
            std::vector<std::string> {
                "Warning: frame 0: socket /SOCKET_far has a non-finite transform, it is stored as the identity" });

        // The frame source hands them to the compressor with their names.
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        AlembicFrameSource source(scene, settings, options);
        Orvalo::QRV::FrameData frame;
        ASSERT_TRUE(source.LoadFrame(1, frame));
        ASSERT_EQ(frame.socketsEnd - frame.socketsBegin, 2);
        EXPECT_STREQ(frame.socketsBegin[0].name, "near");
        EXPECT_EQ(frame.socketsBegin[0].transform[12], 21.0f);
        // The checks above read through pointers held in the frame, so the release comes after
        // them.
        source.ReleaseFrame(1);
    }

    TEST(FrameTransforms, RepeatingAFrameTakesTheWorldTransformsOfTheMeshesItRead)
    {
        TestObject moving = TestTranslateXform("moving", { { 1, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } });
        moving.children.push_back(TestPolyMesh("inside", 3));
        // Finite at frames 0 and 1 and too large for a float at frame 2, so this mesh spoils only
        // the call for frame 2.
        TestObject broken = TestTranslateXform("broken", { { 0, 0, 0 }, { 0, 0, 0 }, { 1e39, 0, 0 } });
        broken.children.push_back(TestPolyMesh("lost", 3));
        TestObject top;
        top.children = { moving, TestPolyMesh("still", 3), broken };
        const SceneInfo scene = OpenWritten("repeats.abc", top);
        ASSERT_NE(scene.state, nullptr);
        // RepeatEarlierFrame takes one status per mesh in this order: inside, still, lost.
        ASSERT_EQ(scene.state->meshes.size(), 3u);

        std::vector<FloatMatrix> transforms;
        ASSERT_TRUE(RepeatEarlierFrame(scene, 1, std::vector<uint8_t> { kMeshRead, kMeshRead, kMeshRead }, transforms));
        ASSERT_EQ(transforms.size(), 3u);
        // The value comes from the frame asked for: x is 2 at frame 1, between 1 and 3. The next
        // mesh has no Xform above it and so gets the identity.
        EXPECT_EQ(transforms[0][12], 2.0f);
        EXPECT_EQ(transforms[1], kIdentityMatrix);
        // A mesh hidden in the earlier frame keeps the identity.
        ASSERT_TRUE(
            RepeatEarlierFrame(scene, 1, std::vector<uint8_t> { kMeshHidden, kMeshRead, kMeshRead }, transforms));
        EXPECT_EQ(transforms[0], kIdentityMatrix);
        // Read instead: a mesh dropped or not read before, statuses of another scene, a
        // non-finite transform now.
        EXPECT_FALSE(
            RepeatEarlierFrame(scene, 1, std::vector<uint8_t> { kMeshRead, kMeshDropped, kMeshRead }, transforms));
        EXPECT_FALSE(
            RepeatEarlierFrame(scene, 1, std::vector<uint8_t> { kMeshRead, kMeshNotRead, kMeshRead }, transforms));
        // Two statuses cannot be matched to three meshes.
        EXPECT_FALSE(RepeatEarlierFrame(scene, 1, std::vector<uint8_t> { kMeshRead, kMeshRead }, transforms));
        EXPECT_FALSE(
            RepeatEarlierFrame(scene, 2, std::vector<uint8_t> { kMeshRead, kMeshRead, kMeshRead }, transforms));

        // The archive, frame and statuses are those of the first call, which succeeded, so the
        // refusal comes from the bake setting alone.
        CompressionSettings baking;
        baking.bakeGeometryTransforms = true;
        const SceneInfo baked = OpenWritten("repeats_baked.abc", top, baking);
        EXPECT_FALSE(
            RepeatEarlierFrame(baked, 1, std::vector<uint8_t> { kMeshRead, kMeshRead, kMeshRead }, transforms));
    }

} // namespace
} // namespace OrvaloAlembicTest
