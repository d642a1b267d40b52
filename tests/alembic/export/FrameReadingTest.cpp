// Reading whole frames of written scenes: meshes appended in scene order, hidden and failing
// meshes, velocity counts, modes and generated velocities, baked and kept transforms, material
// names from the first frame on, recomputed normals, param warnings once per mesh and param, and
// frames that repeat an earlier frame's mesh without being read.
#include "FakeCompressor.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"
#include "alembic/support/WarningCapture.h"

#include "importer/export/AlembicFrameSource.h"
#include "importer/frames/ReadFrame.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/OpenAlembicScene.h"

#include "OrvaloQRVAlembic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Orvalo::QRV::CompressionSettings;
    using Orvalo::QRV::ResultCode;

    SceneInfo OpenWritten(const std::string& name, const TestObject& top, const CompressionSettings& settings = {},
        const std::vector<TestTimeSampling>& samplings = {})
    {
        SceneInfo scene;
        std::string errorText;
        EXPECT_EQ(
            OpenAlembicScene(WriteTestFile(name, WriteTestArchive(top, samplings)), settings, 0, scene, errorText),
            ResultCode::Success)
            << errorText;
        return scene;
    }

    struct Read {
        ResultCode code = ResultCode::Success;
        std::string error;
        ImportedFrame frame;
    };

    Read ReadAt(const SceneInfo& scene, uint32_t index)
    {
        Read read;
        read.code = ReadFrame(scene, index, read.frame, read.error);
        return read;
    }

    const std::vector<float>& Values(const Read& read, int32_t kind)
    {
        return read.frame.vertexAttributes.at(kind).values;
    }

    const std::vector<float> kTriangle { 0, 0, 0, 1, 0, 0, 0, 1, 0 };

    TestObject Triangle(const std::string& name, const std::vector<TestProperty>& extra = {})
    {
        return TestMesh(name, { kTriangle }, { 3 }, { 0, 1, 2 }, extra);
    }

    TEST(FrameReading, MeshesAppendInSceneOrderAndHiddenOnesAreNotRead)
    {
        // "sometimes" has a face of two corners, which is reported each time the mesh is read.
        TestObject sometimes
            = TestMesh("sometimes", { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6 } }, { 3, 2 }, { 0, 1, 2, 3, 4 });
        sometimes.properties.push_back(TestVisibility({ 1, 0 }));
        TestObject top;
        top.children = { Triangle("first"), sometimes,
            TestMesh("quad", { { 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2 } }, { 4 }, { 0, 1, 2, 3 }) };
        WarningCapture lines;
        const SceneInfo scene = OpenWritten("append.abc", top);
        ASSERT_EQ(scene.frameCount, 2u);

        const Read both = ReadAt(scene, 0);
        ASSERT_EQ(both.code, ResultCode::Success) << both.error;
        EXPECT_EQ(both.frame.meshStatuses, (std::vector<uint8_t> { kMeshRead, kMeshRead, kMeshRead }));
        // One vertex per corner; the source vertices of later meshes follow the earlier ones'.
        EXPECT_EQ(both.frame.sourceVertexIds, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 8, 9, 10, 8, 10, 11 }));
        EXPECT_EQ(both.frame.indices.size(), 12u);
        EXPECT_EQ(Values(both, 0)[3 * 11 + 1], 1.0f); // the quad's last corner, vertex 3 at (0, 1, 2)
        EXPECT_EQ(both.frame.partIds.size(), 4u);
        EXPECT_EQ(
            lines.Take(), std::vector<std::string> { "Warning: Skipping 1 of 2 face(s) with fewer than 3 vertices." });

        const Read hidden = ReadAt(scene, 1);
        ASSERT_EQ(hidden.code, ResultCode::Success) << hidden.error;
        EXPECT_EQ(hidden.frame.meshStatuses, (std::vector<uint8_t> { kMeshRead, kMeshHidden, kMeshRead }));
        EXPECT_EQ(hidden.frame.sourceVertexIds, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 3, 5, 6 }));
        EXPECT_TRUE(lines.Take().empty());
    }

    TEST(FrameReading, AFailingMeshEndsTheFrameWithItsMessage)
    {
        TestObject top;
        top.children = { Triangle("good"), TestMesh("bad", { kTriangle }, { -2 }, {}), Triangle("later") };
        const SceneInfo scene = OpenWritten("failing.abc", top);
        const Read read = ReadAt(scene, 0);
        EXPECT_EQ(read.code, ResultCode::IOError);
        EXPECT_EQ(read.error, "Failed to read geometry /bad of frame 0: face 0 has the negative vertex count -2");
        EXPECT_EQ(read.frame.meshStatuses, (std::vector<uint8_t> { kMeshRead, kMeshNotRead, kMeshNotRead }));
    }

    TestProperty Velocities(const std::vector<float>& values)
    {
        return TestArray(".velocities", "interpretation=vector", Alembic::Util::kFloat32POD, 3, { FloatBytes(values) });
    }

    TEST(FrameReading, VelocityCountsAndModes)
    {
        const struct {
            std::vector<float> velocities;
            uint32_t mode;
            std::string error; // empty: the frame is read
            bool hasVelocities;
        } cases[] = {
            { { 1, 0, 0, 2, 0, 0 }, ORVALO_QRV_KEEP_VELOCITIES,
                "Failed to read geometry /m of frame 0: velocities have 2 values, but there are 3 positions", false },
            // Dropped before the count is checked.
            { { 1, 0, 0, 2, 0, 0 }, ORVALO_QRV_DROP_VELOCITIES, "", false },
            // One velocity holds for every point.
            { { 1, 2, 3 }, ORVALO_QRV_KEEP_VELOCITIES, "", true },
            // Meshes with velocities of their own keep them when velocities are generated.
            { { 1, 2, 3 }, ORVALO_QRV_GENERATE_VELOCITIES, "", true },
        };
        for (const auto& test : cases) {
            TestObject top;
            top.children = { Triangle("m", { Velocities(test.velocities) }) };
            CompressionSettings settings;
            settings.velocityMode = test.mode;
            const SceneInfo scene = OpenWritten("velocities.abc", top, settings);
            const Read read = ReadAt(scene, 0);
            EXPECT_EQ(read.error, test.error);
            if (!test.error.empty()) {
                continue;
            }
            EXPECT_EQ(read.frame.vertexAttributes.count(ORVALO_QRV_ATTRIBUTE_VELOCITY), test.hasVelocities ? 1u : 0u);
            if (test.hasVelocities) {
                EXPECT_EQ(
                    Values(read, ORVALO_QRV_ATTRIBUTE_VELOCITY), (std::vector<float> { 1, 2, 3, 1, 2, 3, 1, 2, 3 }));
            }
        }
    }

    TEST(FrameReading, GeneratedVelocitiesAreTheEarlierSampleMinusTheLaterOne)
    {
        CompressionSettings generate;
        generate.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
        const std::vector<TestTimeSampling> at25 { TestTimeSampling { 0.04, { 0.0 } } };
        // Moving +1 in x per frame at 25 frames per second.
        TestObject top;
        top.children = { TestPolyMesh("moving", 10, 1) };
        const SceneInfo moving = OpenWritten("generated.abc", top, generate, at25);
        ASSERT_TRUE(moving.topologyConstant);
        for (const uint32_t frame : { 4u, 9u }) {
            const Read read = ReadAt(moving, frame);
            ASSERT_EQ(read.code, ResultCode::Success) << read.error;
            EXPECT_EQ(
                Values(read, ORVALO_QRV_ATTRIBUTE_VELOCITY), (std::vector<float> { -25, 0, 0, -25, 0, 0, -25, 0, 0 }))
                << "frame " << frame;
        }
        // Without generation the mesh has none.
        EXPECT_EQ(ReadAt(OpenWritten("generated_off.abc", top, {}, at25), 4).frame.vertexAttributes.count(6), 0u);

        // A static scene (only its Xform moves) and a single frame generate nothing.
        TestObject parent = TestXform("parent", 3, 1);
        parent.children = { Triangle("still") };
        top.children = { parent };
        const SceneInfo still = OpenWritten("generated_static.abc", top, generate, at25);
        ASSERT_TRUE(still.sceneStatic);
        EXPECT_EQ(ReadAt(still, 1).frame.vertexAttributes.count(6), 0u);
        top.children = { TestPolyMesh("single", 1) };
        EXPECT_EQ(ReadAt(OpenWritten("generated_single.abc", top, generate), 0).frame.vertexAttributes.count(6), 0u);
    }

    TEST(FrameReading, BakedMirrorsKeepTheirFacesOutwardAndNonFiniteTransformsDropAMesh)
    {
        CompressionSettings bake;
        bake.bakeGeometryTransforms = true;
        TestObject mirror = TestOpXform("mirror", 0x00, { { -1, 1, 1 } }); // a scale op
        mirror.children = { Triangle("m") };
        TestObject top;
        top.children = { mirror };
        const Read mirrored = ReadAt(OpenWritten("bake_mirror.abc", top, bake), 0);
        ASSERT_EQ(mirrored.code, ResultCode::Success) << mirrored.error;
        // Corners 1 and 2 swapped: (0, 0, 0), (0, 1, 0), (-1, 0, 0); the computed normal is the
        // unmirrored face's, (0, 0, -1), and a single identity geometry.
        EXPECT_EQ(Values(mirrored, 0), (std::vector<float> { 0, 0, 0, 0, 1, 0, -1, 0, 0 }));
        EXPECT_EQ(Values(mirrored, 1), (std::vector<float> { 0, 0, -1, 0, 0, -1, 0, 0, -1 }));
        EXPECT_EQ(mirrored.frame.readTransforms, std::vector<FloatMatrix> { kIdentityMatrix });

        // Within 1e-6 of the identity the positions stay bit for bit.
        TestObject nearly = TestTranslateXform("nearly", { { 1e-7, 0, 0 } });
        nearly.children = { TestMesh("m", { { 0.1f, 0.2f, 0.3f, 1, 0, 0, 0, 1, 0 } }, { 3 }, { 0, 1, 2 }) };
        top.children = { nearly };
        const Read kept = ReadAt(OpenWritten("bake_nearly.abc", top, bake), 0);
        EXPECT_EQ(Values(kept, 0)[0], 0.1f);
        EXPECT_EQ(Values(kept, 0)[2], 0.3f);

        // A non-finite transform drops its mesh (status 2, a warning line); the frame is read.
        const double infinity = std::numeric_limits<double>::infinity();
        TestObject lost = TestTranslateXform("lost", { { infinity, 0, 0 } });
        lost.children = { Triangle("m") };
        TestObject far = TestTranslateXform("far", { { 1e39, 0, 0 } }); // finite, but not as a float
        far.children = { Triangle("m") };
        top.children = { Triangle("kept"), lost, far };
        WarningCapture lines;
        const Read baked = ReadAt(OpenWritten("bake_lost.abc", top, bake), 0);
        ASSERT_EQ(baked.code, ResultCode::Success) << baked.error;
        EXPECT_EQ(baked.frame.meshStatuses, (std::vector<uint8_t> { kMeshRead, kMeshDropped, kMeshRead }));
        // The mesh baked beyond the float range loses its triangles with its positions.
        EXPECT_EQ(baked.frame.indices.size(), 3u);
        EXPECT_EQ(lines.Take(),
            std::vector<std::string> {
                "Warning: frame 0: /lost/m has a non-finite transform, its triangles are dropped" });

        // Kept transforms: a matrix beyond the float range is not finite there; the geometry
        // gets the identity.
        const SceneInfo keptScene = OpenWritten("keep_lost.abc", top);
        const Read keptRead = ReadAt(keptScene, 0);
        ASSERT_EQ(keptRead.code, ResultCode::Success) << keptRead.error;
        EXPECT_EQ(keptRead.frame.meshStatuses, (std::vector<uint8_t> { kMeshRead, kMeshDropped, kMeshDropped }));
        EXPECT_EQ(keptRead.frame.readTransforms[2], kIdentityMatrix);
        EXPECT_EQ(keptRead.frame.indices.size(), 3u);
        EXPECT_EQ(lines.Count("Warning: frame 0: /far/m has a non-finite transform"), 1u);
    }

    TEST(FrameReading, ASceneWithMaterialNamesHandsThemOverFromItsFirstFrame)
    {
        // The only mesh with names is hidden in frame 0; its face sets are named out of order.
        TestObject named
            = TestMesh("named", { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0 } }, { 3, 3 }, { 0, 1, 2, 1, 3, 2 });
        named.properties.push_back(TestVisibility({ 0, 1 }));
        named.children = { TestFaceSet("zeta", { 0 }), TestFaceSet("alpha", { 1 }) };
        TestObject top;
        top.children = { Triangle("plain"), named };
        const SceneInfo scene = OpenWritten("materials.abc", top);
        AlembicCompressionOptions options;
        AlembicFrameSource source(scene, CompressionSettings {}, options);
        for (const uint32_t index : { 0u, 1u }) {
            Orvalo::QRV::FrameData frame;
            ASSERT_TRUE(source.LoadFrame(index, frame));
            ASSERT_EQ(frame.materialNamesEnd - frame.materialNamesBegin, 2) << "frame " << index;
            EXPECT_STREQ(frame.materialNamesBegin[0], "alpha");
            EXPECT_STREQ(frame.materialNamesBegin[1], "zeta");
            const std::vector<uint32_t> ids(frame.materialIdsBegin, frame.materialIdsEnd);
            // The mesh without names keeps material 0.
            const std::vector<uint32_t> expected
                = index == 0 ? std::vector<uint32_t> { 0 } : std::vector<uint32_t> { 0, 1, 0 };
            EXPECT_EQ(ids, expected);
            source.ReleaseFrame(index);
        }
    }

    TEST(FrameReading, RecomputedNormalsAreFlatUnlessFacesAgreeOrOneGroupIsForced)
    {
        // A cube of 8 vertices and 12 triangles, each face at right angles to its neighbours.
        TestObject top;
        top.children = { TestMesh("cube",
            { { -1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1 } },
            std::vector<int32_t>(12, 3),
            { 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7,
                5 }) };
        const auto normals = [&](float threshold, bool oneGroup) {
            CompressionSettings settings;
            settings.recomputeNormals = true;
            settings.normalSmoothingThreshold = threshold;
            settings.forceOneSmoothingGroupPerObject = oneGroup;
            return Values(ReadAt(OpenWritten("normals.abc", top, settings), 0), ORVALO_QRV_ATTRIBUTE_NORMAL);
        };
        // Flat: every component 0 or 1.
        const std::vector<float> flat = normals(0.9f, false);
        ASSERT_EQ(flat.size(), 108u);
        for (size_t c = 0; c < 36; ++c) {
            EXPECT_NEAR(std::fabs(flat[3 * c]) + std::fabs(flat[3 * c + 1]) + std::fabs(flat[3 * c + 2]), 1.0f, 1e-6f);
        }
        // Joined over every edge, the one group is smoothed as one group per object is: unit
        // normals leaning into all three faces at every corner.
        const std::vector<float> joined = normals(-1.0f, false);
        const std::vector<float> oneGroup = normals(0.9f, true);
        ASSERT_EQ(joined.size(), 108u);
        ASSERT_EQ(oneGroup.size(), 108u);
        for (size_t c = 0; c < 36; ++c) {
            float length = 0.0f;
            for (size_t k = 3 * c; k < 3 * c + 3; ++k) {
                EXPECT_NEAR(joined[k], oneGroup[k], 1e-6f);
                EXPECT_GT(std::fabs(joined[k]), 0.3f);
                length += joined[k] * joined[k];
            }
            EXPECT_NEAR(length, 1.0f, 1e-5f);
        }
    }

    TEST(FrameReading, ParamWarningsOnceAcrossThreads)
    {
        // Two values of constant scope give the mesh nothing: each mesh's param is skipped with
        // one line, whichever of the threads reading its frames meets it first.
        const auto withOddParam = [](const std::string& name) {
            TestProperty params = MakeTestProperty(TestProperty::kCompound, ".arbGeomParams");
            params.properties.push_back(
                TestArray("odd", "geoScope=con", Alembic::Util::kFloat32POD, 1, { FloatBytes({ 1, 2 }) }));
            return TestMesh(name, { kTriangle }, { 3 }, { 0, 1, 2 }, { params });
        };
        TestObject top;
        top.children = { withOddParam("a"), withOddParam("b"), TestXform("SOCKET_clock", 8) };
        WarningCapture lines;
        const SceneInfo scene = OpenWritten("warnings.abc", top);
        ASSERT_EQ(scene.frameCount, 8u);
        std::vector<std::thread> threads;
        std::atomic<int> failures { 0 };
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (uint32_t index = 0; index < 8; ++index) {
                    ImportedFrame frame;
                    std::string error;
                    if (ReadFrame(scene, index, frame, error) != ResultCode::Success) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0);
        const std::vector<std::string> all = lines.Take();
        ASSERT_EQ(all.size(), 2u);
        for (const std::string mesh : { "/a", "/b" }) {
            const std::string middle = ": " + mesh + ": param \"odd\" has constant scope and 2 values; it is skipped";
            EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [&](const std::string& line) {
                              return line.rfind("Warning: frame ", 0) == 0 && line.find(middle) != std::string::npos;
                          }),
                1)
                << mesh;
        }
    }

    // What a read frame holds, with part ids replaced by their (geometry, material) pairs, whose
    // numbering depends on which thread meets a part first.
    struct FrameSummary {
        std::vector<uint32_t> indices;
        std::vector<std::pair<uint32_t, uint32_t>> parts;
        std::map<int32_t, std::vector<uint32_t>> attributeBits;
        std::vector<uint8_t> statuses;
        std::vector<float> geometryValues;

        bool operator==(const FrameSummary&) const = default;
    };

    FrameSummary Summarise(const SceneInfo& scene, const ImportedFrame& frame)
    {
        FrameSummary summary;
        summary.indices = frame.indices;
        const std::vector<std::pair<uint32_t, uint32_t>> parts = scene.CopyParts();
        for (const uint32_t part : frame.partIds) {
            summary.parts.push_back(parts.at(part));
        }
        for (const auto& [kind, attribute] : frame.vertexAttributes) {
            std::vector<uint32_t>& bits = summary.attributeBits[kind];
            bits.resize(attribute.values.size());
            std::memcpy(bits.data(), attribute.values.data(), bits.size() * 4);
        }
        summary.statuses = frame.meshStatuses;
        summary.geometryValues = frame.geometryValues;
        return summary;
    }

    TEST(FrameReading, FixturesReadOnManyThreadsAsOnOneThread)
    {
        const WarningCapture quiet;
        // The archives refused for one param are read without it.
        for (const std::string& path :
            { FixturePath("anim_deform_24fps.abc"), ParamDroppedFixturePath("custom_params.abc"),
                ParamDroppedFixturePath("static_quads_ngons.abc"), FixturePath("visibility.abc") }) {
            const std::string fixture = path.substr(path.rfind('/') + 1);
            SceneInfo scene;
            std::string errorText;
            ASSERT_EQ(OpenAlembicScene(path, CompressionSettings {}, 4, scene, errorText), ResultCode::Success);
            std::vector<FrameSummary> serial;
            for (uint32_t index = 0; index < scene.frameCount; ++index) {
                const Read read = ReadAt(scene, index);
                ASSERT_EQ(read.code, ResultCode::Success) << read.error;
                serial.push_back(Summarise(scene, read.frame));
            }
            // Every frame three times over, on four threads at once.
            std::vector<FrameSummary> parallel(3 * scene.frameCount);
            std::atomic<uint32_t> next { 0 };
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&] {
                    for (uint32_t job = next++; job < parallel.size(); job = next++) {
                        ImportedFrame frame;
                        std::string error;
                        if (ReadFrame(scene, job % scene.frameCount, frame, error) == ResultCode::Success) {
                            parallel[job] = Summarise(scene, frame);
                        }
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            for (uint32_t job = 0; job < parallel.size(); ++job) {
                EXPECT_TRUE(parallel[job] == serial[job % scene.frameCount]) << fixture << " frame " << job;
            }
        }
    }

    TEST(FrameReading, RepeatedFramesAreNotReadAndCarryOnlyTheirRepeatFields)
    {
        // A static mesh under a moving parent, with a face of two corners so that every read of
        // the mesh writes a line: the lines count the reads.
        TestObject parent = TestTranslateXform("parent", { { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } });
        parent.children
            = { TestMesh("m", { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 4, 4, 4, 5, 5, 5 } }, { 3, 2 }, { 0, 1, 2, 3, 4 }) };
        TestObject top;
        top.children = { parent, TestTranslateXform("SOCKET_s", { { 0, 7, 0 } }) };
        const std::string path = WriteTestFile("repeats_export.abc", WriteTestArchive(top, {}));

        for (const bool dedup : { true, false }) {
            std::vector<Orvalo::QRV::FrameData> frames;
            FakeCompressorScript script;
            script.onFrame = [&](uint32_t, const Orvalo::QRV::FrameData& frame, const Orvalo::QRV::FrameSource&) {
                frames.push_back(frame);
                if (frame.repeatsMeshOfFrame >= 0) {
                    // Only the repeat fields: number, sockets, geometry names and transforms.
                    EXPECT_EQ(frame.indicesBegin, nullptr);
                    EXPECT_EQ(frame.attributesBegin, nullptr);
                    EXPECT_EQ(frame.materialIdsBegin, nullptr);
                    EXPECT_EQ(frame.geometryIdsBegin, nullptr);
                    EXPECT_EQ(frame.sourceVertexIdsBegin, nullptr);
                    EXPECT_EQ(frame.materialNamesBegin, nullptr);
                    ASSERT_EQ(frame.geometriesEnd - frame.geometriesBegin, 1);
                    EXPECT_STREQ(frame.geometriesBegin[0].name, "/parent/m");
                    EXPECT_EQ(frame.geometriesBegin[0].transform[12], static_cast<float>(frame.frameNumber));
                    EXPECT_EQ(frame.geometriesBegin[0].vertexAttributeMask, ~uint64_t { 0 });
                    EXPECT_EQ(frame.geometriesBegin[0].attributesBegin, nullptr);
                    ASSERT_EQ(frame.socketsEnd - frame.socketsBegin, 1);
                    EXPECT_EQ(frame.socketsBegin[0].transform[13], 7.0f);
                }
            };
            SetFakeCompressorScript(script);
            CompressionSettings settings;
            settings.partialMeshletDedup = dedup;
            WarningCapture lines;
            Orvalo::QRV::Error* error = nullptr;
            EXPECT_EQ(Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
                          path.c_str(), "", &settings, 0, nullptr, nullptr, &error),
                ResultCode::Success);
            ASSERT_EQ(frames.size(), 4u);
            std::vector<int32_t> repeats;
            for (const Orvalo::QRV::FrameData& frame : frames) {
                repeats.push_back(frame.repeatsMeshOfFrame);
            }
            const std::vector<int32_t> expected
                = dedup ? std::vector<int32_t> { -1, 0, 0, 0 } : std::vector<int32_t>(4, -1);
            EXPECT_EQ(repeats, expected);
            EXPECT_EQ(lines.Count("Warning: Skipping 1 of 2 face(s)"), dedup ? 1u : 4u);
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
