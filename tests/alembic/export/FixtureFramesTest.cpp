// Every fixture archive exported whole, its frames compared with what the truth files say the
// reference library read: the frames the importer hands the compressor (exact but for the
// truth's rounding, in order), and the frames the SDK's reader decodes from the written file
// (within one quantisation step, in any order). The archives that cannot be exported give
// their codes and messages, and no file; those refused for one param that cannot be laid on
// its mesh are compared once more as copies without that param.
#include "ExportedFrames.h"
#include "FakeCompressor.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/TruthFrames.h"

#include "importer/params/WarningLines.h"

#include "support/ParamDroppedArchives.h"

#include "OrvaloQRVAlembic.h"
#include "alembic/support/WarningCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include <unistd.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;

    struct Refusal {
        ResultCode code;
        std::string messageStart; // the fixture path follows some of these
        std::string messageEnd = ""; // after the frame's number, when the message names one
    };

    // The fixtures that cannot be exported, with the code and the start of the message.
    const std::map<std::string, Refusal>& Refusals()
    {
        static const std::map<std::string, Refusal> refusals {
            { "corrupt_sample_offset.abc", { ResultCode::IOError, "Failed to read frame 27: " } },
            // Every frame fails; whichever fails first names itself.
            { "custom_params.abc",
                { ResultCode::IOError, "Failed to read geometry /paramsA of frame ",
                    ": param \"weird\" has the unrecognized scope \"xyz\" and 7 values, but the mesh has 8 "
                    "vertices, 6 faces and 24 face corners" } },
            { "empty.abc", { ResultCode::NotFound, "No polygon meshes found in Alembic file: " } },
            { "no_meshes.abc", { ResultCode::NotFound, "No polygon meshes found in Alembic file: " } },
            { "static_quads_ngons.abc",
                { ResultCode::IOError, "Failed to read geometry /flatuv of frame ",
                    ": param \"uv2\" has no scope and 48 values, but the mesh has 8 vertices, 6 faces and 24 face "
                    "corners" } },
            { "time_acyclic.abc",
                { ResultCode::Unsupported,
                    "Alembic: the time sampling of /acyclicMesh is acyclic, only uniform time samplings are "
                    "supported." } },
            { "time_cyclic_2spc.abc",
                { ResultCode::Unsupported,
                    "Alembic: the time sampling of /cyclicMesh has 2 samples per cycle, only uniform time samplings "
                    "are supported." } },
            { "time_mismatch_xform.abc", { ResultCode::Unsupported, "Alembic: /parent (" } },
            { "truncated_anim_deform.abc", { ResultCode::IOError, "Failed to open Alembic file: " } },
            // /schemaVel and /oneVel hold garbage topology; whichever frame fails first names it.
            { "velocity_params.abc", { ResultCode::IOError, "Failed to read geometry /" } },
        };
        return refusals;
    }

    struct Outcome {
        ResultCode code;
        std::string message;
    };

    // A fixture as it is, or the copy without the param it is refused for.
    struct FixtureCase {
        std::string fixture;
        bool paramDropped = false;
    };

    std::vector<FixtureCase> FixtureCases()
    {
        std::vector<FixtureCase> cases;
        for (const std::string& fixture : FixtureNames()) {
            cases.push_back({ fixture, false });
            if (Orvalo::TestSupport::FindRefusedParam(fixture) != nullptr) {
                cases.push_back({ fixture, true });
            }
        }
        return cases;
    }

    void PrintTo(const FixtureCase& fixtureCase, std::ostream* out)
    {
        *out << fixtureCase.fixture << (fixtureCase.paramDropped ? " without its refused param" : "");
    }

    struct FixtureCaseName {
        std::string operator()(const ::testing::TestParamInfo<FixtureCase>& info) const
        {
            return FixtureTestName(info.param.fixture) + (info.param.paramDropped ? "_param_dropped" : "");
        }
    };

    std::string ArchivePath(const FixtureCase& fixtureCase)
    {
        return fixtureCase.paramDropped ? ParamDroppedFixturePath(fixtureCase.fixture)
                                        : FixturePath(fixtureCase.fixture);
    }

    Outcome Export(const FixtureCase& fixtureCase, const std::string& output, const CompressionSettings& settings,
        int32_t maxThreads = 0)
    {
        Error* error = nullptr;
        const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
            ArchivePath(fixtureCase).c_str(), output.c_str(), &settings, maxThreads, nullptr, nullptr, &error);
        Outcome outcome { code, "" };
        if (error != nullptr) {
            outcome.message = error->GetMessage();
            error->Release();
        }
        return outcome;
    }

    std::string OutputPath(const FixtureCase& fixtureCase)
    {
        return (std::filesystem::temp_directory_path()
            / ("orvalo-qrv-fixture-" + std::to_string(static_cast<long>(getpid())) + "-" + fixtureCase.fixture
                + (fixtureCase.paramDropped ? "-param-dropped" : "") + ".qrvm"))
            .string();
    }

    const Refusal* FindRefusal(const FixtureCase& fixtureCase)
    {
        const auto refusal = Refusals().find(fixtureCase.fixture);
        return fixtureCase.paramDropped || refusal == Refusals().end() ? nullptr : &refusal->second;
    }

    bool ExpectRefusal(const FixtureCase& fixtureCase, const Outcome& outcome)
    {
        const Refusal* refusal = FindRefusal(fixtureCase);
        if (refusal == nullptr) {
            return false;
        }
        const std::string& message = outcome.message;
        EXPECT_EQ(outcome.code, refusal->code) << message;
        EXPECT_EQ(message.rfind(refusal->messageStart, 0), 0u) << message;
        if (!refusal->messageEnd.empty()) {
            const size_t numberAt = refusal->messageStart.size();
            const size_t numberEnd = message.find_first_not_of("0123456789", numberAt);
            EXPECT_GT(numberEnd, numberAt) << message;
            EXPECT_EQ(message.substr(std::min(numberEnd, message.size())), refusal->messageEnd) << message;
        }
        return true;
    }

    // The frames the importer hands over, by index; a frame that repeats an earlier frame's mesh
    // is given that frame's triangles with its own geometries and sockets.
    struct HandedOver {
        std::vector<FrameContent> frames;
        uint32_t repeated = 0;
    };

    // The geometries the fixture's truth gives only in summaries.
    std::set<std::string> Summarised(const FixtureCase& fixtureCase, bool bake)
    {
        if (FindRefusal(fixtureCase) != nullptr) {
            return {}; // never compared, and the damaged ones have no frame to work out
        }
        const JsonValue truth = LoadJsonFile(TruthPath(fixtureCase.fixture));
        return SummarisedGeometries(TruthScene(truth, {}, bake).Frame(0));
    }

    HandedOver ExportThroughTheFake(
        const FixtureCase& fixtureCase, const CompressionSettings& settings, Outcome& outcome)
    {
        HandedOver handedOver;
        const std::set<std::string> summarised = Summarised(fixtureCase, settings.bakeGeometryTransforms);
        FakeCompressorScript script;
        script.onFrame = [&](uint32_t index, const FrameData& frame, const FrameSource&) {
            FrameContent content = ContentOfFrameData(frame, summarised);
            if (frame.repeatsMeshOfFrame >= 0) {
                ++handedOver.repeated;
                const FrameContent& source = handedOver.frames.at(static_cast<size_t>(frame.repeatsMeshOfFrame));
                content.triangles = source.triangles;
                for (size_t g = 0; g < content.geometries.size() && g < source.geometries.size(); ++g) {
                    content.geometries[g].attributes = source.geometries[g].attributes;
                    content.geometries[g].summarised = source.geometries[g].summarised;
                    content.geometries[g].summary = source.geometries[g].summary;
                }
            }
            ASSERT_EQ(index, handedOver.frames.size());
            handedOver.frames.push_back(std::move(content));
        };
        SetFakeCompressorScript(script);
        outcome = Export(fixtureCase, "", settings);
        return handedOver;
    }

    class FixtureFrames : public ::testing::TestWithParam<FixtureCase> {
    protected:
        void SetUp() override
        {
            m_previous = AlembicImporter::SetWarningSink([](const std::string&) {});
        }
        void TearDown() override { AlembicImporter::SetWarningSink(std::move(m_previous)); }

        AlembicImporter::WarningSink m_previous;
    };

    TEST_P(FixtureFrames, TheImporterHandsOverTheTruthsValues)
    {
        const std::string& fixture = GetParam().fixture;
        Outcome outcome;
        const HandedOver handedOver = ExportThroughTheFake(GetParam(), CompressionSettings {}, outcome);
        if (ExpectRefusal(GetParam(), outcome)) {
            return;
        }
        ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        const JsonValue truth = LoadJsonFile(TruthPath(fixture));
        const TruthScene scene(truth, ExpectedCustomAttributes(fixture));
        ASSERT_EQ(handedOver.frames.size(), scene.FrameCount());
        EXPECT_EQ(handedOver.repeated, 0u);
        for (uint32_t index = 0; index < scene.FrameCount(); ++index) {
            ExpectSameFrame(scene.Frame(index), handedOver.frames[index], HandedOverTolerance, true);
        }
    }

    // Baked: one geometry in world space, mirrored meshes with their winding reversed.
    TEST_P(FixtureFrames, TheImporterHandsOverTheTruthsBakedValues)
    {
        const std::string& fixture = GetParam().fixture;
        CompressionSettings settings;
        settings.bakeGeometryTransforms = true;
        Outcome outcome;
        const HandedOver handedOver = ExportThroughTheFake(GetParam(), settings, outcome);
        if (ExpectRefusal(GetParam(), outcome)) {
            return;
        }
        ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        const JsonValue truth = LoadJsonFile(TruthPath(fixture));
        const TruthScene scene(truth, ExpectedCustomAttributes(fixture), true);
        ASSERT_EQ(handedOver.frames.size(), scene.FrameCount());
        for (uint32_t index = 0; index < scene.FrameCount(); ++index) {
            ExpectSameFrame(scene.Frame(index), handedOver.frames[index], HandedOverTolerance, true);
        }
    }

    // Exports the fixture into a file with the SDK's compressor and compares every decoded frame
    // with the truth.
    void ExpectDecodedFramesMatch(
        const FixtureCase& fixtureCase, const CompressionSettings& settings, int32_t maxThreads = 0)
    {
        const std::string& fixture = fixtureCase.fixture;
        const std::string output = OutputPath(fixtureCase);
        FakeCompressorScript script;
        script.useRealSdk = true;
        SetFakeCompressorScript(script);
        const Outcome outcome = Export(fixtureCase, output, settings, maxThreads);
        const bool written = std::filesystem::exists(output);
        EXPECT_FALSE(std::filesystem::exists(output + ".payload.tmp"));
        if (ExpectRefusal(fixtureCase, outcome)) {
            EXPECT_FALSE(written);
            return;
        }
        EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        EXPECT_TRUE(written);
        if (!written) {
            return;
        }

        Decompression::SequenceReader* reader = nullptr;
        Error* error = nullptr;
        const ResultCode opened = Orvalo_QRV_Decompression_CreateSequenceReader(output.c_str(), &reader, &error);
        EXPECT_EQ(opened, ResultCode::Success) << (error != nullptr ? error->GetMessage() : "");
        if (opened != ResultCode::Success) {
            return;
        }
        const Decompression::SequenceInfo& info = *reader->GetSequenceInfo();
        const JsonValue truth = LoadJsonFile(TruthPath(fixture));
        const TruthScene scene(truth, ExpectedCustomAttributes(fixture), settings.bakeGeometryTransforms);
        EXPECT_EQ(info.frameCount, scene.FrameCount());
        EXPECT_EQ(info.firstFrameNumber, scene.StartFrame());
        EXPECT_EQ(std::vector<std::string>(info.geometryNamesBegin, info.geometryNamesEnd), scene.GeometryNames());
        EXPECT_EQ(std::vector<std::string>(info.socketNamesBegin, info.socketNamesEnd), scene.SocketNames());
        for (uint32_t index = 0; index < scene.FrameCount(); ++index) {
            const int32_t number = scene.StartFrame() + static_cast<int32_t>(index);
            Decompression::DecodedFrame* decoded = nullptr;
            const ResultCode code = reader->DecodeFrame(number, nullptr, &decoded, &error);
            EXPECT_EQ(code, ResultCode::Success) << (error != nullptr ? error->GetMessage() : "");
            if (code != ResultCode::Success) {
                break;
            }
            const FrameContent expected = scene.Frame(index);
            FrameContent content = ContentOfDecodedFrame(*decoded, info, SummarisedGeometries(expected));
            content.frameNumber = number;
            Orvalo_QRV_Decompression_ReleaseDecodedFrame(decoded);
            ExpectSameFrame(expected, content, QuantisationTolerance(expected, settings), false);
        }
        reader->Release();
        std::filesystem::remove(output);
    }

    TEST_P(FixtureFrames, TheWrittenFileDecodesToTheTruthsValues)
    {
        ExpectDecodedFramesMatch(GetParam(), CompressionSettings {});
    }

    // Baked transforms, a mirror among them: its triangles keep facing outwards.
    TEST(FixtureExport, BakedFramesDecodeToTheTruthsValues)
    {
        const WarningCapture quiet;
        CompressionSettings bake;
        bake.bakeGeometryTransforms = true;
        for (const FixtureCase& fixtureCase : { FixtureCase { "xforms_sockets.abc" },
                 FixtureCase { "custom_params.abc", true }, FixtureCase { "anim_deform_24fps.abc" } }) {
            SCOPED_TRACE(fixtureCase.fixture);
            ExpectDecodedFramesMatch(fixtureCase, bake);
        }
    }

    // The compressor's four workers load and release frames at once: shared readers, caches,
    // registries and pools of the importer on several threads.
    TEST(FixtureExport, WholeExportsOnFourThreadsDecodeToTheTruthsValues)
    {
        const WarningCapture quiet;
        for (const FixtureCase& fixtureCase : { FixtureCase { "anim_deform_24fps.abc" },
                 FixtureCase { "custom_params.abc", true }, FixtureCase { "custom_params.abc" },
                 FixtureCase { "visibility.abc" }, FixtureCase { "corrupt_sample_offset.abc" } }) {
            SCOPED_TRACE(fixtureCase.fixture + (fixtureCase.paramDropped ? " without its refused param" : ""));
            ExpectDecodedFramesMatch(fixtureCase, CompressionSettings {}, 4);
        }
    }

    // Frames that repeat an earlier frame's mesh, with transforms of their own.
    TEST(FixtureExport, RepeatedFramesDecodeToTheTruthsValues)
    {
        const WarningCapture quiet;
        CompressionSettings dedup;
        dedup.partialMeshletDedup = true;
        ExpectDecodedFramesMatch({ "xforms_sockets.abc" }, dedup);
    }

    // The static meshes of xforms_sockets.abc under moving Xforms: every frame after the first
    // repeats its mesh, and the frames it hands over still hold the truth's values.
    TEST(FixtureExport, RepeatedFramesHandOverTheTruthsValues)
    {
        const WarningCapture quiet;
        CompressionSettings dedup;
        dedup.partialMeshletDedup = true;
        Outcome outcome;
        const HandedOver handedOver = ExportThroughTheFake({ "xforms_sockets.abc" }, dedup, outcome);
        ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        const JsonValue truth = LoadJsonFile(TruthPath("xforms_sockets.abc"));
        const TruthScene scene(truth, {});
        ASSERT_EQ(handedOver.frames.size(), scene.FrameCount());
        EXPECT_EQ(handedOver.repeated, scene.FrameCount() - 1);
        for (uint32_t index = 0; index < scene.FrameCount(); ++index) {
            ExpectSameFrame(scene.Frame(index), handedOver.frames[index], HandedOverTolerance, true);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureFrames, ::testing::ValuesIn(FixtureCases()), FixtureCaseName());

} // namespace
} // namespace OrvaloAlembicTest
