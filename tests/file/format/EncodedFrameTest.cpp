// Encoded frame records: the initial state, the two mesh predicates, sharing of
// meshes between copies, and the defaults of a sequence description.
#include "file/format/EncodedFrame.h"

#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/SequenceDescription.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

using namespace Orvalo::QRV;

namespace {

// Sets the meshlet count and nothing else, as these tests look at no other mesh field. The mesh is
// built mutable and becomes const on return, which is the form the frame's pointers hold.
std::shared_ptr<const OrvaloMesh> MeshWithMeshlets(uint32_t meshletCount)
{
    auto mesh = std::make_shared<OrvaloMesh>();
    mesh->meshletCount = meshletCount;
    return mesh;
}

} // namespace

TEST(EncodedFrame, InitEncodedFrameRestoresTheInitialState)
{
    // Every field checked below first gets a value unlike its initial one, so a field that the
    // reset forgets shows up as a failure.
    EncodedFrame frame;
    frame.frameNumber = 12;
    frame.mesh = MeshWithMeshlets(3);
    frame.dynamicMesh = MeshWithMeshlets(1);
    frame.dynamicMeshletMask = { 1 };
    frame.dynamicComponentMapping = { 0, 0xFFFFFFFF };
    frame.geometryTransforms.resize(2);
    frame.geometryAttributeMasks = { 1 };
    frame.geometryAttributeValues = { 7 };
    frame.socketTransforms.resize(1);
    frame.metadata = { { "key", "value" } };
    frame.boundsMin = { 0, 0, 0 };
    frame.boundsMax = { 1, 1, 1 };

    InitEncodedFrame(frame);
    EXPECT_EQ(frame.frameNumber, 0);
    EXPECT_EQ(frame.mesh, nullptr);
    EXPECT_EQ(frame.dynamicMesh, nullptr);
    EXPECT_TRUE(frame.dynamicMeshletMask.empty());
    EXPECT_TRUE(frame.dynamicComponentMapping.empty());
    EXPECT_TRUE(frame.geometryTransforms.empty());
    EXPECT_TRUE(frame.geometryAttributeMasks.empty());
    EXPECT_TRUE(frame.geometryAttributeValues.empty());
    EXPECT_TRUE(frame.socketTransforms.empty());
    EXPECT_TRUE(frame.metadata.empty());
    for (int i = 0; i < 3; ++i) {
        // The bits are the largest finite float for the minimum and its negative for the maximum.
        // Such an inverted box holds no point, and the first point merged into it by min and max
        // replaces both bounds. Comparing bits demands these exact values.
        EXPECT_EQ(std::bit_cast<uint32_t>(frame.boundsMin[i]), 0x7F7FFFFFu);
        EXPECT_EQ(std::bit_cast<uint32_t>(frame.boundsMax[i]), 0xFF7FFFFFu);
    }
    EXPECT_TRUE(FrameHasNoMesh(frame));
    EXPECT_FALSE(FrameHasMeshData(frame));
}

TEST(EncodedFrame, PredicatesReadOnlyTheMeshesAndTheirMeshletCounts)
{
    // Zero and -1 are separate inputs: -1 leaves the pointer null, while 0 gives a real mesh
    // object with no meshlets. Both must count as no mesh.
    struct Case {
        int meshMeshlets; // -1: no mesh
        int dynamicMeshlets; // -1: no dynamic mesh
        bool hasNoMesh;
        bool hasMeshData;
    };
    // The two predicates are not opposites. With 3 meshlets and no dynamic part both are false;
    // hasMeshData needs meshlets in both meshes, as in the last row.
    const Case cases[] = {
        { -1, -1, true, false },
        { -1, 2, true, false },
        { 0, -1, true, false },
        { 0, 2, true, false }, // a mesh without meshlets is no mesh, even with a dynamic part
        { 3, -1, false, false },
        { 3, 0, false, false }, // an empty dynamic mesh does not make the frame dynamic
        { 3, 2, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mesh " << c.meshMeshlets << ", dynamic " << c.dynamicMeshlets);
        EncodedFrame frame;
        // The frame is otherwise in its default state, so the two pointers alone decide the
        // result.
        if (c.meshMeshlets >= 0)
            frame.mesh = MeshWithMeshlets(uint32_t(c.meshMeshlets));
        if (c.dynamicMeshlets >= 0)
            frame.dynamicMesh = MeshWithMeshlets(uint32_t(c.dynamicMeshlets));
        EXPECT_EQ(FrameHasNoMesh(frame), c.hasNoMesh);
        EXPECT_EQ(FrameHasMeshData(frame), c.hasMeshData);
    }
}

TEST(EncodedFrame, CopiesShareTheMeshesAndKeepThemAlive)
{
    // Weak pointers watch the meshes without owning them, so they tell when the last owning frame
    // lets go.
    std::weak_ptr<const OrvaloMesh> mesh;
    std::weak_ptr<const OrvaloMesh> dynamicMesh;
    EncodedFrame copy;
    {
        // The source dies at the end of this block, which leaves `copy` as the sole owner of both
        // meshes.
        auto source = std::make_unique<EncodedFrame>();
        source->mesh = MeshWithMeshlets(4);
        source->dynamicMesh = MeshWithMeshlets(1);
        mesh = source->mesh;
        dynamicMesh = source->dynamicMesh;
        copy = *source;
        EXPECT_EQ(copy.mesh.get(), source->mesh.get());
        EXPECT_EQ(copy.dynamicMesh.get(), source->dynamicMesh.get());
    }
    ASSERT_FALSE(mesh.expired());
    ASSERT_FALSE(dynamicMesh.expired());
    EXPECT_EQ(copy.mesh->meshletCount, 4u);
    // Moving empties the shared pointers in `copy`, so `moved` is the last owner and resetting it
    // must free both meshes. Had this been a copy, `copy` would still hold them and the expiry
    // checks would fail.
    EncodedFrame moved = std::move(copy);
    InitEncodedFrame(moved);
    EXPECT_TRUE(mesh.expired());
    EXPECT_TRUE(dynamicMesh.expired());
}

TEST(SequenceDescription, DefaultsBeforeTheCompressorFillsIt)
{
    const SequenceDescription description;
    EXPECT_EQ(description.playbackInfo.framerateNumerator, 30u);
    EXPECT_EQ(description.playbackInfo.framerateDenominator, 1u);
    EXPECT_EQ(description.playbackInfo.sequenceIndexIncrement, 1u);
    // Position quality is compared with a fresh settings object instead of a number, so the test
    // follows a changed default; the meshlet size of 64 is pinned.
    const CompressionSettings defaults;
    EXPECT_EQ(description.settings.positionQuality, defaults.positionQuality);
    EXPECT_TRUE(description.settings.predictFromPreviousVertex);
    EXPECT_EQ(description.settings.maxMeshletSize, 64u);
    EXPECT_TRUE(description.materialNames.empty());
    EXPECT_TRUE(description.geometryNames.empty());
    EXPECT_TRUE(description.parts.empty());
    EXPECT_TRUE(description.socketNames.empty());
    EXPECT_TRUE(description.geometryAttributes.empty());
    EXPECT_EQ(description.attributeRegistry, nullptr);
    EXPECT_TRUE(description.metadata.empty());
    EXPECT_TRUE(description.reservedText.empty());
}
