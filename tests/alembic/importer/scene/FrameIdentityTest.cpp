// Constancy of topology and points, degenerate world transforms, and frames that share keys with
// the first frame of their run (and may repeat its mesh), all without reading array values.
#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"

#include "../ImporterTestSupport.h"

#include "importer/scene/AnalyseMeshAnimation.h"
#include "importer/scene/FindIdenticalFrames.h"
#include "importer/scene/HasDegenerateTransforms.h"
#include "importer/scene/ObjectWalks.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Alembic::Abc::IArchive;
    using Alembic::AbcGeom::IPolyMesh;
    using Alembic::AbcGeom::IXform;

    struct Scene {
        IArchive archive;
        std::vector<IPolyMesh> meshes;
        std::vector<std::vector<IXform>> chains;
    };

    Scene Open(const std::string& path)
    {
        Scene scene;
        scene.archive = IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path, Alembic::Abc::ErrorHandler::kThrowPolicy);
        CollectPolyMeshes(scene.archive.getTop(), scene.meshes);
        for (const IPolyMesh& mesh : scene.meshes) {
            scene.chains.push_back(CollectParentXforms(mesh));
        }
        return scene;
    }

    Scene Written(const std::string& name, const TestObject& top)
    {
        return Open(WriteTestFile(name, WriteTestArchive(top, {})));
    }

    // One triangle whose samples hold these x offsets (equal offsets give equal stored samples)
    // and, per sample, these face indices.
    TestObject Triangle(const std::string& name, const std::vector<float>& offsets,
        const std::vector<std::vector<int32_t>>& indices = { { 0, 1, 2 } })
    {
        std::vector<std::vector<float>> positions;
        for (float x : offsets) {
            positions.push_back({ x, 0, 0, x + 1, 0, 0, x, 1, 0 });
        }
        TestObject mesh = TestMesh(name, positions, { 3 }, indices.front());
        TestProperty& faceIndices = mesh.properties[0].properties[1];
        faceIndices.samples.clear();
        for (const std::vector<int32_t>& sample : indices) {
            faceIndices.samples.push_back(Int32Bytes(sample));
        }
        return mesh;
    }

    struct Runs {
        std::vector<uint32_t> index;
        std::vector<uint8_t> repeatable;
    };

    Runs Find(const Scene& scene, uint32_t frames, bool allowed, const Orvalo::QRV::CompressionSettings& settings = {},
        int32_t maxThreads = 0)
    {
        std::vector<uint8_t> visibility(scene.meshes.size() * frames, 1);
        const std::vector<FrameRepeat> repeats
            = FindIdenticalFrames(scene.meshes, scene.chains, frames, settings, allowed, maxThreads, visibility, false);
        Runs runs;
        for (const FrameRepeat& repeat : repeats) {
            runs.index.push_back(repeat.index);
            runs.repeatable.push_back(repeat.repeatable);
        }
        return runs;
    }

    TEST(FrameIdentity, RunsShareTheKeysOfTheirFirstFrame)
    {
        // Ten equal samples, keys compared across batches of 4 (one importer thread).
        TestObject top;
        top.children = { Triangle("still", std::vector<float>(10, 0.0f)) };
        const Scene still = Written("identity_still.abc", top);
        const Runs equal = Find(still, 10, true, {}, 1);
        EXPECT_EQ(equal.index, std::vector<uint32_t>(10, 0));
        EXPECT_EQ(equal.repeatable, (std::vector<uint8_t> { 0, 1, 1, 1, 1, 1, 1, 1, 1, 1 }));
        // When the scene allows no repeats, the runs stay and nothing repeats.
        EXPECT_EQ(Find(still, 10, false).repeatable, std::vector<uint8_t>(10, 0));
        // One frame: nothing to compare.
        EXPECT_EQ(Find(still, 1, true).index, std::vector<uint32_t> { 0 });

        // Moving points, the same topology: one run, no repeats.
        top.children = { Triangle("moving", { 0, 1, 2, 3 }) };
        const Runs moving = Find(Written("identity_moving.abc", top), 4, true);
        EXPECT_EQ(moving.index, std::vector<uint32_t>(4, 0));
        EXPECT_EQ(moving.repeatable, std::vector<uint8_t>(4, 0));

        // Samples declared far beyond the two stored ones repeat the last: a thousand frames,
        // keys read for two.
        top.children = { Triangle("declared", { 0, 0 }) };
        top.children[0].properties[0].properties[0].declaredSamples = 1000;
        const Runs declared = Find(Written("identity_declared.abc", top), 1000, true);
        EXPECT_EQ(declared.index, std::vector<uint32_t>(1000, 0));
        EXPECT_EQ(declared.repeatable[0], 0u);
        EXPECT_EQ(std::count(declared.repeatable.begin(), declared.repeatable.end(), 1), 999);

        // Topologies A, B, A: only the current run's first frame is compared.
        top.children = { Triangle("switching", { 0, 0, 0 }, { { 0, 1, 2 }, { 0, 2, 1 }, { 0, 1, 2 } }) };
        EXPECT_EQ(Find(Written("identity_aba.abc", top), 3, true).index, (std::vector<uint32_t> { 0, 1, 2 }));
    }

    TEST(FrameIdentity, VisibilityMovedParentsAndUnreadableKeys)
    {
        // Equal keys but other visibility bytes start a new run.
        TestObject top;
        top.children = { Triangle("m", { 0, 0, 0, 0 }) };
        const Scene scene = Written("identity_visibility.abc", top);
        const std::vector<uint8_t> visibility { 1, 1, 0, 0 };
        const std::vector<FrameRepeat> repeats
            = FindIdenticalFrames(scene.meshes, scene.chains, 4, {}, true, 0, visibility, true);
        EXPECT_EQ(repeats[2].index, 2u);
        EXPECT_EQ(repeats[3].index, 2u);
        EXPECT_EQ(repeats[3].repeatable, 1u);

        // Baking compares world transforms: the parent moves at frame 2.
        TestObject parent = TestTranslateXform("parent", { { 0, 0, 0 }, { 0, 0, 0 }, { 5, 0, 0 }, { 5, 0, 0 } });
        parent.children = { Triangle("m", { 0, 0, 0, 0 }) };
        top.children = { parent };
        const Scene moved = Written("identity_moved.abc", top);
        Orvalo::QRV::CompressionSettings bake;
        bake.bakeGeometryTransforms = true;
        const Runs baked = Find(moved, 4, true, bake);
        EXPECT_EQ(baked.index, std::vector<uint32_t>(4, 0));
        EXPECT_EQ(baked.repeatable, (std::vector<uint8_t> { 0, 1, 0, 0 }));
        EXPECT_EQ(Find(moved, 4, true).repeatable, (std::vector<uint8_t> { 0, 1, 1, 1 }));

        // The positions key of sample 3 cannot be read: frame 3 starts a run of its own, which
        // frame 4 cannot join.
        const Scene corrupt = Open(FixturePath("corrupt_sample_offset.abc"));
        EXPECT_EQ(Find(corrupt, 10, false).index, (std::vector<uint32_t> { 0, 0, 0, 3, 4, 4, 4, 4, 4, 4 }));
    }

    TEST(FrameIdentity, ConstancyFromTheStoredFlags)
    {
        const struct {
            const char* fixture;
            bool bake;
            bool topologyConstant, sceneStatic;
        } cases[] = {
            { "static_tri_cube.abc", false, true, true },
            { "anim_deform_24fps.abc", false, true, false },
            { "anim_topology_30fps.abc", false, false, false },
            // Static meshes under animated Xforms: static unless the transforms are baked.
            { "xforms_sockets.abc", false, true, true },
            { "xforms_sockets.abc", true, true, false },
        };
        for (const auto& test : cases) {
            const Scene scene = Open(FixturePath(test.fixture));
            const auto [topologyConstant, sceneStatic] = AnalyseMeshAnimation(scene.meshes, test.bake);
            EXPECT_EQ(topologyConstant, test.topologyConstant) << test.fixture;
            EXPECT_EQ(sceneStatic, test.sceneStatic) << test.fixture;
        }
    }

    TEST(FrameIdentity, DegenerateTransformsAtAnySampleAnAnimatedParentHas)
    {
        const auto degenerate = [](const std::vector<std::vector<double>>& scales) {
            TestObject parent = TestOpXform("parent", 0x00, scales); // a scale op
            parent.children = { Triangle("m", { 0 }) };
            TestObject top;
            top.children = { parent };
            const Scene scene = Written("identity_degenerate.abc", top);
            return HasDegenerateTransforms(scene.meshes, static_cast<uint32_t>(scales.size()));
        };
        EXPECT_FALSE(degenerate({ { 1, 1, 1 }, { 2, 2, 2 } }));
        // A determinant of 1e-13 at the second sample.
        EXPECT_TRUE(degenerate({ { 1, 1, 1 }, { 1e-5, 1e-5, 1e-3 } }));
        EXPECT_TRUE(degenerate({ { 1e-5, 1e-5, 1e-3 } }));
        EXPECT_FALSE(degenerate({ { 1e-6, 1, 1 } }));
    }

} // namespace
} // namespace OrvaloAlembicTest
