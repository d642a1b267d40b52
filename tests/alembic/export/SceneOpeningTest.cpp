// Scene opening and analysis: every fixture as its truth file implies (meshes, sockets,
// visibility, frame count, playback), the refusals with their exact texts and codes, hidden
// meshes, and the limits on what declared sample counts may cost.
#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"
#include "alembic/support/TruthJson.h"
#include "alembic/support/WarningCapture.h"

#include "importer/params/WarningLines.h"
#include "importer/scene/OpenAlembicScene.h"
#include "importer/scene/SceneLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Orvalo::QRV::CompressionSettings;
    using Orvalo::QRV::ResultCode;

    // Expected outcome of opening one fixture. For a refusal the test compares the code and the
    // text and requires a null state and no frames, so those entries leave the later fields at
    // their defaults. messageNamesPath makes the test append the fixture's path to the message.
    struct Expected {
        ResultCode code = ResultCode::Success;
        std::string message; // followed by the path for the refusals that name it
        bool messageNamesPath = false;
        uint32_t frameCount = 0;
        Orvalo::QRV::PlaybackInfo playback { 0, 0, 0 };
        float secondsPerFrame = 0;
        int32_t startFrame = 0;
    };

    // Computed in double and narrowed once, because the test compares seconds per frame for exact
    // equality and a differently rounded constant could fail it.
    const float k24 = static_cast<float>(1.0 / 24.0);

    // What each fixture gives. A static archive's default sampling (1 s per cycle, start 0)
    // gives the rate of 1 frame per second: the time sampling rules hold for it too.
    const std::map<std::string, Expected>& ExpectedOutcomes()
    {
        // A fixture without an entry here stops the test, so a new fixture needs a new row. The
        // last number is the first sample's time counted in frames: 24 at 24 fps means a start
        // near 1 s, and 15 at 30 fps a start near 0.5 s. The corrupt sample offset does not stop
        // the opening, while the truncated archive is refused.
        static const std::map<std::string, Expected> outcomes {
            { "anim_deform_24fps.abc", { ResultCode::Success, "", false, 10, { 24, 1, 1 }, k24, 24 } },
            { "anim_topology_30fps.abc",
                { ResultCode::Success, "", false, 5, { 30, 1, 1 }, static_cast<float>(1.0 / 30.0), 15 } },
            { "corrupt_sample_offset.abc", { ResultCode::Success, "", false, 10, { 24, 1, 1 }, k24, 24 } },
            { "custom_params.abc", { ResultCode::Success, "", false, 3, { 24, 1, 1 }, k24, 0 } },
            { "empty.abc", { ResultCode::NotFound, "No polygon meshes found in Alembic file: ", true } },
            { "medium_20k_tris.abc", { ResultCode::Success, "", false, 24, { 24, 1, 1 }, k24, 0 } },
            { "no_meshes.abc", { ResultCode::NotFound, "No polygon meshes found in Alembic file: ", true } },
            { "static_quads_ngons.abc", { ResultCode::Success, "", false, 1, { 1, 1, 1 }, 1.0f, 0 } },
            { "static_tri_cube.abc", { ResultCode::Success, "", false, 1, { 1, 1, 1 }, 1.0f, 0 } },
            { "time_acyclic.abc",
                { ResultCode::Unsupported,
                    "Alembic: the time sampling of /acyclicMesh is acyclic, only uniform time samplings are "
                    "supported." } },
            { "time_cyclic_2spc.abc",
                { ResultCode::Unsupported,
                    "Alembic: the time sampling of /cyclicMesh has 2 samples per cycle, only uniform time samplings "
                    "are supported." } },
            { "time_mismatch_xform.abc",
                { ResultCode::Unsupported,
                    "Alembic: /parent (first sample at 0.000000 s, 1 samples per 0.033333 s cycle) and "
                    "/nearlySame/okMesh (first sample at 0.000000 s, 1 samples per 0.041667 s cycle) use different "
                    "time samplings." } },
            { "truncated_anim_deform.abc", { ResultCode::IOError, "Failed to open Alembic file: ", true } },
            { "velocity_params.abc", { ResultCode::Success, "", false, 4, { 24, 1, 1 }, k24, 0 } },
            { "visibility.abc", { ResultCode::Success, "", false, 8, { 24, 1, 1 }, k24, 0 } },
            { "xforms_sockets.abc", { ResultCode::Success, "", false, 6, { 24, 1, 1 }, k24, 0 } },
        };
        return outcomes;
    }

    // Cuts the last component: "/a/b" gives "/a", and "/a" gives "/". The root is its own parent,
    // so the loops that climb with this function must test for "/" before they step. The name has
    // to start with a slash.
    std::string ParentName(const std::string& fullName)
    {
        const size_t slash = fullName.rfind('/');
        return slash == 0 ? "/" : fullName.substr(0, slash);
    }

    // Visibility of a mesh at a sample from the truth's visibility records: the mesh's own and
    // its ancestors', nearest first; the first value other than -1 decides.
    bool TruthVisible(const JsonValue& truth, const std::string& mesh, size_t sample)
    {
        // The loop has no condition of its own. It climbs from the mesh to the root and ends by
        // returning, either at the first value that decides or after the root's own records were
        // looked at.
        for (std::string name = mesh;; name = ParentName(name)) {
            for (const JsonValue& record : truth["visibility"].items) {
                if (record["fullName"].AsString() != name) {
                    continue;
                }
                const JsonValue& values = record["values"];
                // A record shorter than the sequence holds its last value: with the values 1, 0
                // sample 5 reads index 1 and is hidden. A single value thus counts for the whole
                // sequence. The record must have at least one value, or the subtraction wraps.
                const long long value = values[std::min(sample, values.size() - 1)].AsInt();
                if (value != -1) {
                    return value != 0;
                }
            }
            // Everything up to the root deferred or had no record, which counts as visible.
            if (name == "/") {
                return true;
            }
        }
    }

    // Gives the longest visibility record among the mesh and its ancestors. Past that sample
    // TruthVisible only repeats last values, so a caller that checks this many samples has seen
    // every state the mesh can have.
    size_t TruthSampleCount(const JsonValue& truth, const std::string& mesh)
    {
        // Starting at 1 makes the caller test at least one sample, even for a mesh with no
        // visibility record on its path.
        size_t samples = 1;
        for (std::string name = mesh;; name = ParentName(name)) {
            for (const JsonValue& record : truth["visibility"].items) {
                if (record["fullName"].AsString() == name) {
                    samples = std::max<size_t>(samples, record["values"].size());
                }
            }
            if (name == "/") {
                return samples;
            }
        }
    }

    // The prefix has 7 characters and something must follow it: "socket_a" is a socket, the bare
    // "SOCKET_" is not. The caller can therefore take substr(7) and get a name that is not empty.
    bool IsSocketName(const std::string& name)
    {
        if (name.size() <= 7) {
            return false;
        }
        std::string prefix = name.substr(0, 7);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) { return char(std::toupper(c)); });
        return prefix == "SOCKET_";
    }

    // Compares an opened scene with its truth file, using TruthVisible as an independent model of
    // the visibility rules. Sizes are asserted before the elements are indexed. A failed ASSERT
    // leaves this function but not the calling test, which goes on with the next fixture.
    void CheckAgainstTruth(const std::string& fixture, const SceneInfo& scene)
    {
        const JsonValue truth = LoadJsonFile(TruthPath(fixture));
        const ImporterState& state = *scene.state;
        const uint32_t frames = scene.frameCount;

        // Meshes: every polygon mesh in pre-order, less those hidden in every sample.
        std::vector<std::string> expectedMeshes;
        for (const JsonValue& mesh : truth["polyMeshes"].items) {
            const std::string& name = mesh["fullName"].AsString();
            // Stays true only while each sample is hidden. One visible sample keeps the mesh in
            // the expected list, with its hidden frames checked later in the visibility table.
            bool hiddenThroughout = true;
            for (size_t s = 0; s < TruthSampleCount(truth, name); ++s) {
                hiddenThroughout = hiddenThroughout && !TruthVisible(truth, name, s);
            }
            if (!hiddenThroughout) {
                expectedMeshes.push_back(name);
            }
        }
        std::vector<std::string> meshes;
        for (const auto& mesh : state.meshes) {
            meshes.push_back(mesh.getFullName());
        }
        EXPECT_EQ(meshes, expectedMeshes) << fixture;
        // Without baked transforms each mesh has a geometry of its own that carries the mesh's
        // full name, in the same order. The indices checked below are therefore 0, 1, 2 and so on.
        EXPECT_EQ(state.parts.CopyGeometryNames(), expectedMeshes) << fixture;
        ASSERT_EQ(state.meshGeometryIndex.size(), meshes.size());
        for (size_t m = 0; m < meshes.size(); ++m) {
            EXPECT_EQ(state.meshGeometryIndex[m], m);
            // The chain must hold as many Xforms as the truth lists above the mesh, at whatever
            // depth.
            EXPECT_EQ(state.meshParentChains[m].size(),
                std::count_if(truth["xforms"].items.begin(), truth["xforms"].items.end(),
                    [&](const JsonValue& xform) {
                        const std::string& name = xform["fullName"].AsString();
                        // The slash is part of the comparison so that a sibling with a longer name
                        // is not taken for an ancestor: for the Xform "/a" the first three
                        // characters of "/ab/m" are "/ab", not "/a/".
                        return meshes[m].compare(0, name.size() + 1, name + "/") == 0;
                    }))
                << meshes[m];
        }

        // Sockets: Xforms named SOCKET_ and more in any letter case, the first of a name in
        // pre-order.
        std::vector<std::string> expectedSockets;
        std::vector<std::string> expectedSocketObjects;
        for (const JsonValue& object : truth["objects"].items) {
            const std::string& name = object["name"].AsString();
            // Duplicates are found by the name after the prefix, so "SOCKET_a" and "socket_a" are
            // the same socket and the first one stays. Letter case still counts in the rest:
            // "SOCKET_A" is another socket than "SOCKET_a".
            if (object["isXform"].AsBool() && IsSocketName(name)
                && std::find(expectedSockets.begin(), expectedSockets.end(), name.substr(7)) == expectedSockets.end()) {
                expectedSockets.push_back(name.substr(7));
                expectedSocketObjects.push_back(object["fullName"].AsString());
            }
        }
        EXPECT_EQ(state.socketNames, expectedSockets) << fixture;
        std::vector<std::string> socketObjects;
        for (const auto& socket : state.socketXforms) {
            socketObjects.push_back(socket.getFullName());
        }
        EXPECT_EQ(socketObjects, expectedSocketObjects) << fixture;
        ASSERT_EQ(state.socketChains.size(), socketObjects.size());
        for (size_t s = 0; s < socketObjects.size(); ++s) {
            // A socket's chain starts with the socket's own Xform, unlike the mesh chains above,
            // whose expected length counts ancestors.
            EXPECT_EQ(state.socketChains[s].front().getFullName(), socketObjects[s]);
        }

        // Visibility: one byte per mesh and frame.
        ASSERT_EQ(state.visibility.size(), uint64_t { frames } * meshes.size());
        EXPECT_EQ(state.visibilityStride, frames);
        bool anyHidden = false;
        for (size_t m = 0; m < meshes.size(); ++m) {
            for (uint32_t f = 0; f < frames; ++f) {
                const bool visible = TruthVisible(truth, meshes[m], f);
                anyHidden = anyHidden || !visible;
                // The table is stored mesh by mesh with a stride of the frame count: with 8
                // frames, frame 2 of mesh 1 is at 1 * 8 + 2 = 10.
                EXPECT_EQ(state.visibility[m * frames + f], visible ? 1 : 0) << meshes[m] << " frame " << f;
            }
        }
        EXPECT_EQ(state.anyHidden != 0, anyHidden) << fixture;
        EXPECT_EQ(scene.frameRepeats.size(), frames);
        // Checked in one direction only. A mesh that vanishes in some frame rules out constant
        // topology and a static scene, but a scene with nothing hidden may still be animated, so
        // nothing is required of it here.
        if (anyHidden) {
            EXPECT_FALSE(scene.topologyConstant);
            EXPECT_FALSE(scene.sceneStatic);
        }
    }

    TEST(SceneOpening, EveryFixtureOpensAsItsTruthImplies)
    {
        const std::vector<std::string> fixtures = FixtureNames();
        ASSERT_FALSE(fixtures.empty());
        // Lives across the whole loop, so that the socket warning can be looked up after the last
        // fixture.
        WarningCapture warnings;
        for (const std::string& fixture : fixtures) {
            SCOPED_TRACE(fixture);
            const auto found = ExpectedOutcomes().find(fixture);
            ASSERT_NE(found, ExpectedOutcomes().end()) << "no expectation for " << fixture;
            const Expected& expected = found->second;
            SceneInfo scene;
            // Starts with text in it to prove that a successful opening clears the string and a
            // refusal replaces it.
            std::string errorText = "stale";
            const ResultCode code = OpenAlembicScene(FixturePath(fixture), CompressionSettings {}, 0, scene, errorText);
            EXPECT_EQ(code, expected.code);
            if (expected.code != ResultCode::Success) {
                EXPECT_EQ(errorText, expected.message + (expected.messageNamesPath ? FixturePath(fixture) : ""));
                // A refused opening must leave no half-built state behind, whatever stage it
                // reached.
                EXPECT_EQ(scene.state, nullptr);
                EXPECT_EQ(scene.frameCount, 0u);
                continue;
            }
            EXPECT_EQ(errorText, "");
            EXPECT_EQ(scene.frameCount, expected.frameCount);
            EXPECT_EQ(scene.playbackInfo.framerateNumerator, expected.playback.framerateNumerator);
            EXPECT_EQ(scene.playbackInfo.framerateDenominator, expected.playback.framerateDenominator);
            EXPECT_EQ(scene.playbackInfo.sequenceIndexIncrement, expected.playback.sequenceIndexIncrement);
            EXPECT_EQ(scene.secondsPerFrame, expected.secondsPerFrame);
            EXPECT_EQ(scene.startFrame, expected.startFrame);
            ASSERT_NE(scene.state, nullptr);
            CheckAgainstTruth(fixture, scene);
        }
        // The repeated socket name of the socket fixture, in pre-order after its first use.
        const std::vector<std::string> lines = warnings.Lines();
        // Searches for the one line instead of comparing the whole list, so warnings about other
        // fixtures do not fail the test.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Warning: /root/SOCKET_a repeats the socket name \"a\", it is skipped"),
            lines.end());
    }

    // With no samplings given the objects run on the archive's default sampling. Given ones are
    // numbered from 1, the index that the test meshes pass.
    std::string WriteScene(const std::string& name, const TestObject& top, std::vector<TestTimeSampling> samplings = {})
    {
        return WriteTestFile(name, WriteTestArchive(top, samplings));
    }

    // Adds the given visibility values to a copy of the object. Whether it ends up hidden depends
    // on them: 0 hides, -1 defers to the parent.
    TestObject Hidden(TestObject object, std::vector<int8_t> visibility)
    {
        object.properties.push_back(TestVisibility(visibility));
        return object;
    }

    // Both meshes are hidden for different reasons, one by its own 0 and one by a -1 that reaches
    // the group's 0. The refusal must say that the meshes are hidden, which differs from the text
    // for a file that has none.
    TEST(SceneOpening, HiddenMeshesAreFoundInParallelAndDropped)
    {
        // Hidden by its own flag, and deferred under a hidden Xform.
        TestObject group = Hidden(TestXform("group"), { 0 });
        group.children.push_back(Hidden(TestPolyMesh("deferred"), { -1 }));
        TestObject top;
        top.children = { Hidden(TestPolyMesh("hidden"), { 0 }), group };
        const std::string allHidden = WriteScene("all_hidden.abc", top);
        SceneInfo scene;
        std::string errorText;
        EXPECT_EQ(OpenAlembicScene(allHidden, CompressionSettings {}, 0, scene, errorText), ResultCode::NotFound);
        EXPECT_EQ(errorText, "All polygon meshes in the Alembic file are hidden: " + allHidden);
        EXPECT_EQ(scene.state, nullptr);

        // One visible mesh among them stays alone; deferred all the way up counts as visible.
        top.children.push_back(Hidden(TestPolyMesh("visible"), { -1 }));
        const std::string oneVisible = WriteScene("one_visible.abc", top);
        // The same scene and errorText are used again after the refusal, so the opening also has
        // to work on variables that an earlier call has used.
        ASSERT_EQ(OpenAlembicScene(oneVisible, CompressionSettings {}, 0, scene, errorText), ResultCode::Success);
        ASSERT_EQ(scene.state->meshes.size(), 1u);
        EXPECT_EQ(scene.state->meshes[0].getFullName(), "/visible");
        // The flag describes the meshes that were kept. The two dropped ones no longer count,
        // although both were hidden.
        EXPECT_EQ(scene.state->anyHidden, 0);
    }

    // The mesh is visible in some frames, so it has to stay in the scene with its hidden frames
    // marked, and the scene may not be reported as constant even though a steady mesh stands next
    // to it.
    TEST(SceneOpening, AMeshHiddenInSomeFramesIsMarkedAndStopsTheConstancyAnalysis)
    {
        TestObject top;
        TestObject mesh = TestPolyMesh("blinking", 4, 1);
        // At the top level the -1 defers to the root and counts as visible, so 1, 0, -1, 0 becomes
        // 1, 0, 1, 0 in the table.
        mesh.properties.push_back(TestVisibility({ 1, 0, -1, 0 }, 1));
        top.children = { mesh, TestPolyMesh("steady", 4, 1) };
        const std::string path = WriteScene("blinking.abc", top, { TestTimeSampling { 0.25, { 0.0 } } });
        SceneInfo scene;
        std::string errorText;
        ASSERT_EQ(OpenAlembicScene(path, CompressionSettings {}, 0, scene, errorText), ResultCode::Success)
            << errorText;
        EXPECT_EQ(scene.frameCount, 4u);
        // The first four bytes belong to the blinking mesh and the last four to the steady one,
        // which has no visibility property and is therefore visible throughout.
        EXPECT_EQ(scene.state->visibility, (std::vector<uint8_t> { 1, 0, 1, 0, 1, 1, 1, 1 }));
        EXPECT_EQ(scene.state->anyHidden, 1);
        EXPECT_FALSE(scene.topologyConstant);
        EXPECT_FALSE(scene.sceneStatic);
    }

    // With baking, the three meshes of the fixture all point at geometry 0. Without it
    // CheckAgainstTruth expects one geometry per mesh.
    TEST(SceneOpening, BakedMeshesShareOneUnnamedGeometry)
    {
        CompressionSettings settings;
        settings.bakeGeometryTransforms = true;
        SceneInfo scene;
        std::string errorText;
        ASSERT_EQ(OpenAlembicScene(FixturePath("static_quads_ngons.abc"), settings, 0, scene, errorText),
            ResultCode::Success);
        EXPECT_EQ(scene.state->parts.CopyGeometryNames(), std::vector<std::string> { "" });
        EXPECT_EQ(scene.state->meshGeometryIndex, (std::vector<uint32_t> { 0, 0, 0 }));
        EXPECT_TRUE(scene.state->settings.bakeGeometryTransforms);
    }

    TEST(SceneOpening, ThreadLimitSizesTheFloatBufferPool)
    {
        // hardware_concurrency may return 0 when the number is unknown, and one thread is then
        // assumed.
        const uint64_t hardware = std::max(1u, std::thread::hardware_concurrency());
        // Zero and negative limits mean the hardware's thread count, and a limit above it is cut
        // down to it.
        for (const auto& [maxThreads, threads] : std::vector<std::pair<int32_t, uint64_t>> {
                 { 0, hardware }, { -1, hardware }, { 1, 1 }, { 1 << 30, hardware } }) {
            SceneInfo scene;
            std::string errorText;
            ASSERT_EQ(OpenAlembicScene(
                          FixturePath("static_tri_cube.abc"), CompressionSettings {}, maxThreads, scene, errorText),
                ResultCode::Success);
            // The pool allows 8 buffers per thread: a limit of 1 gives 8, and 16 hardware threads
            // without a limit give 128.
            EXPECT_EQ(scene.state->floatBufferLimit, 8 * threads) << maxThreads;
        }
    }

    // Sample counts come from headers; what they would make the importer allocate or loop over
    // is bounded by what the file stores and by the limits.
    TEST(SceneOpening, DeclaredSampleCountsAreBounded)
    {
        TestObject huge = TestPolyMesh("huge", 2, 1);
        // The header claims one sample more than the limit, 4194305, while 2 are stored. The count
        // must be refused before anything is sized by it.
        huge.properties[0].properties[0].declaredSamples = kMaxFrameCount + 1;
        TestObject top;
        top.children = { huge };
        const std::string tooMany = WriteScene("too_many_frames.abc", top, { TestTimeSampling { 0.04, { 0.0 } } });
        SceneInfo scene;
        std::string errorText;
        EXPECT_EQ(OpenAlembicScene(tooMany, CompressionSettings {}, 0, scene, errorText), ResultCode::IOError);
        EXPECT_EQ(errorText, "Alembic: /huge has 4194305 samples, more than the 4194304 frames a sequence may have.");

        // A mesh hidden in four billion declared samples, two of them stored: decided from the
        // stored ones.
        TestObject hidden = TestPolyMesh("hidden");
        TestProperty visibility = TestVisibility({ 0, 0 });
        // The value still fits in 32 bits. Walking that many samples would stall the opening, so
        // success here also shows that the count of a dropped mesh is not held to the frame limit.
        visibility.declaredSamples = 4000000000u;
        hidden.properties.push_back(visibility);
        top.children = { hidden, TestPolyMesh("shown") };
        const std::string longHidden = WriteScene("long_hidden.abc", top);
        ASSERT_EQ(OpenAlembicScene(longHidden, CompressionSettings {}, 0, scene, errorText), ResultCode::Success);
        ASSERT_EQ(scene.state->meshes.size(), 1u);
        EXPECT_EQ(scene.state->meshes[0].getFullName(), "/shown");

        // 256 * 4194304 is exactly 1073741824 bytes, so the limit itself is allowed and one more
        // mesh exceeds it.
        EXPECT_EQ(CheckVisibilityTableSize(256, 4194304, errorText), ResultCode::Success);
        EXPECT_EQ(CheckVisibilityTableSize(257, 4194304, errorText), ResultCode::IOError);
        EXPECT_EQ(errorText,
            "Alembic: the visibility of 257 meshes over 4194304 frames needs more than the 1073741824 bytes a scene "
            "may use for it.");
        // 2^62 * 4 is 2^64, which wraps to 0 in 64 bits. A check that compared the plain product
        // with the limit would let it pass.
        EXPECT_EQ(CheckVisibilityTableSize(uint64_t { 1 } << 62, 4, errorText), ResultCode::IOError);
    }

} // namespace
} // namespace OrvaloAlembicTest
