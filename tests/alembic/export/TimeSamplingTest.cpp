// Time samplings of a scene as a table of written archives: the reference and its checks, the
// refusals with their messages, playback info, seconds per frame and the first frame number.
#include "alembic/support/OgawaTestWriter.h"

#include "importer/scene/CheckTimeSamplings.h"
#include "importer/scene/OpenAlembicScene.h"

#include <gtest/gtest.h>

#include <functional>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Orvalo::QRV::CompressionSettings;
    using Orvalo::QRV::ResultCode;

    // Kept in double because the samplings are written with it. The expected seconds per frame
    // narrow it to float.
    constexpr double k24 = 1.0 / 24.0;
    constexpr double k30 = 1.0 / 30.0;

    // One row of the table. The scene is a function, so its objects are built when the row runs.
    // Rows that expect a refusal stop after the message and leave the fields below it at their
    // defaults.
    struct SamplingCase {
        const char* name;
        std::vector<TestTimeSampling> samplings; // indices 1, 2, ...
        std::function<TestObject()> scene;
        ResultCode code;
        std::string message;
        uint32_t frameCount = 0;
        Orvalo::QRV::PlaybackInfo playback { 0, 0, 0 };
        float secondsPerFrame = 0;
        int32_t startFrame = 0;
    };

    TestObject Top(std::vector<TestObject> children)
    {
        TestObject top;
        top.children = std::move(children);
        return top;
    }

    // Takes both objects by value and returns the parent with the child added, so calls can be
    // nested into one expression without changing an object that the caller keeps.
    TestObject Under(TestObject parent, TestObject child)
    {
        parent.children.push_back(std::move(child));
        return parent;
    }

    // The sampling index belongs to the visibility alone. The object keeps its own, which lets a
    // row give the two different rates.
    TestObject WithVisibility(TestObject object, std::vector<int8_t> values, uint32_t timeSampling)
    {
        object.properties.push_back(TestVisibility(values, timeSampling));
        return object;
    }

    // In a mismatch message the object that differs comes first and the reference second, whatever
    // their order in the scene.
    std::vector<SamplingCase> Cases()
    {
        // Must match the text of DescribeTimeSampling to the last of its six decimals: 1/24 s
        // prints as 0.041667 and 1/30 s as 0.033333.
        const std::string uniform24 = "first sample at 0.000000 s, 1 samples per 0.041667 s cycle";
        const std::string uniform30 = "first sample at 0.000000 s, 1 samples per 0.033333 s cycle";
        // The start frame is the start time divided by the cycle time and rounded: 1.0 s at 24 fps
        // gives 24, and 1/48 s gives 0.5, which becomes 1, or -1 when negative. A single acyclic
        // sample has no rate to derive, so 30 fps and 0 seconds per frame remain. A parent Xform
        // with one sample may have another rate, since it does not change over time.
        return {
            { "24 fps from 1.0 s", { { k24, { 1.0 } } }, [] { return Top({ TestPolyMesh("m", 3, 1) }); },
                ResultCode::Success, "", 3, { 24, 1, 1 }, static_cast<float>(k24), 24 },
            { "a start of -1/48 s rounds away from zero", { { k24, { -1.0 / 48.0 } } },
                [] { return Top({ TestPolyMesh("m", 3, 1) }); }, ResultCode::Success, "", 3, { 24, 1, 1 },
                static_cast<float>(k24), -1 },
            { "a start of +1/48 s rounds away from zero", { { k24, { 1.0 / 48.0 } } },
                [] { return Top({ TestPolyMesh("m", 3, 1) }); }, ResultCode::Success, "", 3, { 24, 1, 1 },
                static_cast<float>(k24), 1 },
            { "a static archive runs at its default sampling's rate", {}, [] { return Top({ TestPolyMesh("m") }); },
                ResultCode::Success, "", 1, { 1, 1, 1 }, 1.0f, 0 },
            { "one acyclic sample keeps the defaults", { { 1.0, { 0.5 }, true } },
                [] { return Top({ TestPolyMesh("m", 1, 1) }); }, ResultCode::Success, "", 1, { 30, 1, 1 }, 0.0f, 0 },
            { "an acyclic reference", { { 1.0, { 0.0, 0.1, 0.25 }, true } },
                [] { return Top({ TestPolyMesh("m", 3, 1) }); }, ResultCode::Unsupported,
                "Alembic: the time sampling of /m is acyclic, only uniform time samplings are supported." },
            { "two samples per cycle", { { k24, { 0.0, 0.01 } } }, [] { return Top({ TestPolyMesh("m", 4, 1) }); },
                ResultCode::Unsupported,
                "Alembic: the time sampling of /m has 2 samples per cycle, only uniform time samplings are "
                "supported." },
            { "an animated parent Xform at another rate", { { k24, { 0.0 } }, { k30, { 0.0 } } },
                [] { return Top({ Under(TestXform("x", 3, 2), TestPolyMesh("m", 3, 1)) }); }, ResultCode::Unsupported,
                "Alembic: /x (" + uniform30 + ") and /x/m (" + uniform24 + ") use different time samplings." },
            { "a constant parent Xform at another rate", { { k24, { 0.0 } }, { k30, { 0.0 } } },
                [] { return Top({ Under(TestXform("x", 1, 2), TestPolyMesh("m", 3, 1)) }); }, ResultCode::Success, "",
                3, { 24, 1, 1 }, static_cast<float>(k24), 0 },
            { "an animated visibility at another rate", { { k24, { 0.0 } }, { k30, { 0.0 } } },
                [] {
                    // The values are all 1, so nothing is hidden. The refusal comes from the
                    // visibility's sampling alone.
                    return Top({ WithVisibility(TestPolyMesh("m", 3, 1), { 1, 1, 1 }, 2) });
                },
                ResultCode::Unsupported,
                "Alembic: the visibility of /m (" + uniform30 + ") and /m (" + uniform24
                    + ") use different time samplings." },
            { "an animated socket at another rate", { { k24, { 0.0 } }, { k30, { 0.0 } } },
                [] {
                    // The socket is not above the mesh, yet its two samples make it animated and
                    // its rate has to agree as well.
                    return Top({ TestPolyMesh("m", 3, 1), TestXform("SOCKET_s", 2, 2) });
                },
                ResultCode::Unsupported,
                "Alembic: /SOCKET_s (" + uniform30 + ") and /m (" + uniform24 + ") use different time samplings." },
            { "another start time", { { k24, { 0.0 } }, { k24, { 0.5 } } },
                [] {
                    // The cycle times are equal here, so only the start of 0.5 s against 0 s
                    // causes the refusal.
                    return Top({ TestPolyMesh("a", 3, 1), TestPolyMesh("b", 3, 2) });
                },
                ResultCode::Unsupported,
                "Alembic: /b (first sample at 0.500000 s, 1 samples per 0.041667 s cycle) and /a (" + uniform24
                    + ") use different time samplings." },
            { "times per cycle 1e-10 s apart", { { k24, { 0.0 } }, { k24 + 1e-10, { 0.0 } } },
                [] {
                    // Cycle times are compared with a tolerance, and 1e-10 s lies within it. The
                    // scene takes the rate of /a.
                    return Top({ TestPolyMesh("a", 3, 1), TestPolyMesh("b", 3, 2) });
                },
                ResultCode::Success, "", 3, { 24, 1, 1 }, static_cast<float>(k24), 0 },
            { "the first of equal counts is the reference", { { k30, { 0.0 } }, { k24, { 0.0 } } },
                [] {
                    // Both meshes have 3 samples. A tie keeps the earlier mesh as the reference,
                    // so /second is reported against /first.
                    return Top({ TestPolyMesh("first", 3, 1), TestPolyMesh("second", 3, 2) });
                },
                ResultCode::Unsupported,
                "Alembic: /second (" + uniform24 + ") and /first (" + uniform30 + ") use different time samplings." },
            { "the most samples make the reference", { { k30, { 0.0 } }, { k24, { 0.0 } } },
                [] {
                    // 5 samples beat 2, so /long is the reference although it comes later, and the
                    // earlier mesh is the one reported.
                    return Top({ TestPolyMesh("short", 2, 1), TestPolyMesh("long", 5, 2) });
                },
                ResultCode::Unsupported,
                "Alembic: /short (" + uniform30 + ") and /long (" + uniform24 + ") use different time samplings." },
            { "the last frame number fits in 32 bits", { { 1.0, { 2147483647.0 } } },
                [] { return Top({ TestPolyMesh("m", 1, 1) }); }, ResultCode::Success, "", 1, { 1, 1, 1 }, 1.0f,
                2147483647 },
            { "the last frame number does not fit", { { 1.0, { 2147483647.0 } } },
                [] { return Top({ TestPolyMesh("m", 2, 1) }); }, ResultCode::Unsupported,
                "Alembic: the time sampling of /m starts at 2147483647.000000 seconds, its frame numbers do not fit "
                "in 32 bits." },
            { "a start below the 32-bit frame numbers", { { 1.0, { -2147483649.0 } } },
                [] { return Top({ TestPolyMesh("m", 2, 1) }); }, ResultCode::Unsupported,
                "Alembic: the time sampling of /m starts at -2147483649.000000 seconds, its frame numbers do not fit "
                "in 32 bits." },
            { "a frame duration the SDK refuses", { { 2000.0, { 0.0 } } },
                [] { return Top({ TestPolyMesh("m", 2, 1) }); }, ResultCode::InvalidArguments,
                "Alembic: the time sampling of /m is not supported: Invalid secondsPerFrame 2000.000000." },
        };
    }

    TEST(TimeSampling, CasesAsATable)
    {
        int index = 0;
        for (const SamplingCase& test : Cases()) {
            SCOPED_TRACE(test.name);
            // Files are numbered because the case names contain spaces, slashes and signs that do
            // not suit a file name. The number also gives each row its own archive.
            const std::string path = WriteTestFile(
                "sampling_" + std::to_string(index++) + ".abc", WriteTestArchive(test.scene(), test.samplings));
            // Declared inside the loop so that no result of an earlier row can satisfy the checks
            // of this one.
            SceneInfo scene;
            std::string errorText;
            const ResultCode code = OpenAlembicScene(path, CompressionSettings {}, 0, scene, errorText);
            EXPECT_EQ(code, test.code);
            EXPECT_EQ(errorText, test.message);
            // Branches on the expected code, not the returned one. If a row fails unexpectedly,
            // the checks below still run on plain fields of the scene and do not dereference its
            // state.
            if (test.code != ResultCode::Success) {
                EXPECT_EQ(scene.state, nullptr);
                continue;
            }
            EXPECT_EQ(scene.frameCount, test.frameCount);
            EXPECT_EQ(scene.playbackInfo.framerateNumerator, test.playback.framerateNumerator);
            EXPECT_EQ(scene.playbackInfo.framerateDenominator, test.playback.framerateDenominator);
            EXPECT_EQ(scene.playbackInfo.sequenceIndexIncrement, test.playback.sequenceIndexIncrement);
            EXPECT_EQ(scene.secondsPerFrame, test.secondsPerFrame);
            // Every frame number has to fit, not just the first: a start of 2147483647 at 1 s per
            // frame is accepted with one sample, but a second one would be number 2147483648, one
            // past the 32-bit maximum.
            EXPECT_EQ(scene.startFrame, test.startFrame);
        }
    }

    // Checks the describing text directly, since the refusal messages above are built around it.
    TEST(TimeSampling, Descriptions)
    {
        using Alembic::AbcCoreAbstract::TimeSampling;
        using Alembic::AbcCoreAbstract::TimeSamplingType;
        // Acyclic samples have no cycle to describe, so the text is the bare word without start or
        // duration.
        EXPECT_EQ(
            DescribeTimeSampling(TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), { 0.0, 0.5 })), "acyclic");
        EXPECT_EQ(DescribeTimeSampling(TimeSampling(TimeSamplingType(k24), { 1.0 })),
            "first sample at 1.000000 s, 1 samples per 0.041667 s cycle");
        // The start is the first stored time, which may be negative, and the duration is that of
        // the whole cycle, not the 0.25 s between its two samples.
        EXPECT_EQ(DescribeTimeSampling(TimeSampling(TimeSamplingType(2, 0.5), { -0.25, 0.0 })),
            "first sample at -0.250000 s, 2 samples per 0.500000 s cycle");
    }

} // namespace
} // namespace OrvaloAlembicTest
