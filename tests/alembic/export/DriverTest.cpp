// The export and its driver against a fake compressor: argument checks, the refusals of
// opening, the settings and options the compressor receives, progress, cancellation, and which
// outcome wins when several things go wrong; no exception leaves the export or a frame
// source callback.
#include "FakeCompressor.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"

#include "importer/export/AlembicFrameSource.h"
#include "importer/export/RunAlembicCompression.h"

#include "OrvaloQRVAlembic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;
    using AlembicImporter::AlembicCompressionOptions;
    using AlembicImporter::RunAlembicCompression;

    struct Outcome {
        ResultCode code;
        std::string message; // empty when no Error was handed out
    };

    Outcome Export(const char* alembicPath, const char* outputPath, const CompressionSettings* settings,
        int32_t maxThreads = 0, ProgressCallback progress = nullptr, void* userData = nullptr)
    {
        Error* error = reinterpret_cast<Error*>(uintptr_t { 1 }); // overwritten on every path
        const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
            alembicPath, outputPath, settings, maxThreads, progress, userData, &error);
        Outcome outcome { code, "" };
        if (error != nullptr) {
            outcome.message = error->GetMessage();
            error->Release();
        }
        return outcome;
    }

    std::vector<std::string> Calls(std::initializer_list<const char*> names) { return { names.begin(), names.end() }; }

    TEST(AlembicExport, NullArgumentsAreRefusedBeforeAnythingElse)
    {
        SetFakeCompressorScript({});
        const CompressionSettings settings;
        const std::string path = FixturePath("static_tri_cube.abc");
        for (const auto& [alembic, output, record] :
            std::vector<std::tuple<const char*, const char*, const CompressionSettings*>> {
                { nullptr, "out.qrvm", &settings }, { path.c_str(), nullptr, &settings },
                { path.c_str(), "out.qrvm", nullptr }, { nullptr, nullptr, nullptr } }) {
            const Outcome outcome = Export(alembic, output, record);
            EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
            EXPECT_EQ(outcome.message, "Invalid arguments.");
        }
        // Without outError only the code comes back.
        EXPECT_EQ(
            Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
            ResultCode::InvalidArguments);
        EXPECT_TRUE(FakeRecord().calls.empty());
    }

    TEST(AlembicExport, ArchivesThatCannotBeCompressedAreReportedBeforeTheSettingsAreChecked)
    {
        CompressionSettings refused;
        refused.positionQuality = -1.0f; // the compressor would refuse these
        SetFakeCompressorScript({});
        const std::string missing = FixturePath("no_such_file.abc");
        const std::string truncated = FixturePath("truncated_anim_deform.abc");
        const std::string empty = FixturePath("empty.abc");
        const std::string noMeshes = FixturePath("no_meshes.abc");
        TestObject top;
        TestObject hidden = TestPolyMesh("hidden");
        hidden.properties.push_back(TestVisibility({ 0 }));
        top.children = { hidden };
        const std::string allHidden = WriteTestFile("export_all_hidden.abc", WriteTestArchive(top, {}));
        const std::string folder = FixturePath("");
        for (const auto& [path, code, message] : std::vector<std::tuple<std::string, ResultCode, std::string>> {
                 { missing, ResultCode::IOError, "Failed to open Alembic file: " + missing },
                 { folder, ResultCode::IOError, "Failed to open Alembic file: " + folder },
                 { truncated, ResultCode::IOError, "Failed to open Alembic file: " + truncated },
                 { empty, ResultCode::NotFound, "No polygon meshes found in Alembic file: " + empty },
                 { noMeshes, ResultCode::NotFound, "No polygon meshes found in Alembic file: " + noMeshes },
                 { allHidden, ResultCode::NotFound, "All polygon meshes in the Alembic file are hidden: " + allHidden },
             }) {
            const Outcome outcome = Export(path.c_str(), "out.qrvm", &refused);
            EXPECT_EQ(outcome.code, code) << path;
            EXPECT_EQ(outcome.message, message);
        }
        EXPECT_TRUE(FakeRecord().calls.empty());
    }

    TEST(AlembicExport, CompressorGetsTheClearedSettingsCopyAndTheScenesOptions)
    {
        SetFakeCompressorScript({});
        CompressionSettings settings;
        settings.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
        settings.recomputeNormals = true;
        settings.forceOneSmoothingGroupPerObject = true;
        settings.flipU = true;
        settings.flipV = true;
        settings.normalSmoothingThreshold = 0.25f;
        settings.removeDuplicateTriangles = false;
        settings.partialMeshletDedup = true;
        settings.positionQuality = 0.75f;
        const Outcome outcome = Export(FixturePath("anim_deform_24fps.abc").c_str(), "out.qrvm", &settings, -3);
        EXPECT_EQ(outcome.code, ResultCode::Success);
        EXPECT_EQ(outcome.message, "");
        EXPECT_EQ(FakeRecord().calls, Calls({ "Create", "SetOutputFile", "AddFrameSource", "Finish", "Release" }));

        CompressionSettings expected = settings;
        expected.velocityMode = ORVALO_QRV_KEEP_VELOCITIES;
        expected.recomputeNormals = false;
        expected.forceOneSmoothingGroupPerObject = false;
        expected.flipU = false;
        expected.flipV = false;
        EXPECT_EQ(std::memcmp(&FakeRecord().settings, &expected, sizeof(expected)), 0);
        const SequenceCompressorOptions& options = FakeRecord().options;
        EXPECT_EQ(options.threadCount, 0xFFFFFFFDu);
        EXPECT_EQ(options.expectedFrameCount, 10u);
        EXPECT_EQ(options.playbackInfo.framerateNumerator, 24u);
        EXPECT_EQ(options.playbackInfo.framerateDenominator, 1u);
        EXPECT_EQ(options.playbackInfo.sequenceIndexIncrement, 1u);
        EXPECT_EQ(options.logCallback, nullptr);
        EXPECT_EQ(options.logUserData, nullptr);
        EXPECT_EQ(FakeRecord().outputPath, "out.qrvm");
        EXPECT_EQ(FakeRecord().sourceFrameCount, 10u);
        EXPECT_EQ(FakeRecord().frameNumbers, (std::vector<int32_t> { 24, 25, 26, 27, 28, 29, 30, 31, 32, 33 }));

        // Velocity modes other than generation pass unchanged.
        settings.velocityMode = ORVALO_QRV_DROP_VELOCITIES;
        SetFakeCompressorScript({});
        EXPECT_EQ(Export(FixturePath("static_tri_cube.abc").c_str(), "out.qrvm", &settings).code, ResultCode::Success);
        EXPECT_EQ(FakeRecord().settings.velocityMode, ORVALO_QRV_DROP_VELOCITIES);
    }

    // Every index and attribute value the importer handed over, frame by frame.
    std::vector<std::vector<float>> ExportedValues(const CompressionSettings* settings)
    {
        std::vector<std::vector<float>> frames;
        FakeCompressorScript script;
        script.onFrame = [&](uint32_t, const FrameData& frame, const FrameSource&) {
            std::vector<float>& values = frames.emplace_back();
            for (const uint32_t* index = frame.indicesBegin; index != frame.indicesEnd; ++index)
                values.push_back(static_cast<float>(*index));
            for (const AttributeDesc* attribute = frame.attributesBegin; attribute != frame.attributesEnd;
                 ++attribute) {
                values.push_back(static_cast<float>(attribute->type));
                values.insert(values.end(), attribute->dataBegin, attribute->dataEnd);
            }
        };
        SetFakeCompressorScript(script);
        EXPECT_EQ(Export(FixturePath("anim_deform_24fps.abc").c_str(), "out.qrvm", settings).code, ResultCode::Success);
        return frames;
    }

    TEST(AlembicExport, SwitchesHoldingAnyNonZeroByteActAsSet)
    {
        // A C host may leave any byte in a bool field; the importer must never read such a
        // field as a bool, and non-zero means set, as the compressor takes it.
        CompressionSettings set;
        set.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
        set.recomputeNormals = true;
        set.flipU = true;
        set.flipV = true;
        set.bakeGeometryTransforms = true;
        set.partialMeshletDedup = true;
        set.forceOneSmoothingGroupPerObject = true;
        set.bakeTangents = true;
        set.trimEmptyFrames = true;
        const std::vector<std::vector<float>> expected = ExportedValues(&set);
        const CompressionSettings expectedCopy = FakeRecord().settings;
        ASSERT_EQ(expected.size(), 10u);

        alignas(CompressionSettings) unsigned char host[sizeof(CompressionSettings)];
        std::memcpy(host, &set, sizeof(set));
        for (const size_t offset :
            { offsetof(CompressionSettings, optimizeMesh), offsetof(CompressionSettings, predictFromPreviousVertex),
                offsetof(CompressionSettings, recomputeNormals), offsetof(CompressionSettings, flipU),
                offsetof(CompressionSettings, flipV), offsetof(CompressionSettings, removeDuplicateTriangles),
                offsetof(CompressionSettings, partialMeshletDedup),
                offsetof(CompressionSettings, bakeGeometryTransforms),
                offsetof(CompressionSettings, forceOneSmoothingGroupPerObject),
                offsetof(CompressionSettings, bakeTangents), offsetof(CompressionSettings, trimEmptyFrames) })
            host[offset] = offset % 2 == 0 ? 2 : 0xFF;
        EXPECT_EQ(ExportedValues(reinterpret_cast<const CompressionSettings*>(host)), expected);
        EXPECT_EQ(std::memcmp(&FakeRecord().settings, &expectedCopy, sizeof(expectedCopy)), 0);
    }

    TEST(AlembicExport, AnEmptyOutputPathSetsNoOutputFile)
    {
        SetFakeCompressorScript({});
        const CompressionSettings settings;
        const Outcome outcome = Export(FixturePath("static_tri_cube.abc").c_str(), "", &settings);
        EXPECT_EQ(outcome.code, ResultCode::Success);
        EXPECT_EQ(FakeRecord().calls, Calls({ "Create", "AddFrameSource", "Finish", "Release" }));
    }

    struct ProgressLog {
        std::vector<std::tuple<float, uint32_t, uint32_t>> calls;
        uint32_t cancelAt = 0; // 0: never
    };

    bool LogProgress(float fraction, uint32_t framesDone, uint32_t frameCount, void* userData)
    {
        auto& log = *static_cast<ProgressLog*>(userData);
        log.calls.emplace_back(fraction, framesDone, frameCount);
        return framesDone != log.cancelAt;
    }

    TEST(AlembicExport, ProgressCountsEveryFrameOnce)
    {
        SetFakeCompressorScript({});
        const CompressionSettings settings;
        ProgressLog log;
        const Outcome outcome
            = Export(FixturePath("anim_deform_24fps.abc").c_str(), "out.qrvm", &settings, 0, LogProgress, &log);
        EXPECT_EQ(outcome.code, ResultCode::Success);
        ASSERT_EQ(log.calls.size(), 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(std::get<0>(log.calls[i]), static_cast<float>(i + 1) / 10.0f);
            EXPECT_EQ(std::get<1>(log.calls[i]), i + 1);
            EXPECT_EQ(std::get<2>(log.calls[i]), 10u);
        }
    }

    TEST(AlembicExport, CancellingEndsWithCancelledWhenever)
    {
        const CompressionSettings settings;
        for (const uint32_t cancelAt : { 1u, 10u }) {
            SetFakeCompressorScript({});
            ProgressLog log;
            log.cancelAt = cancelAt;
            const Outcome outcome
                = Export(FixturePath("anim_deform_24fps.abc").c_str(), "out.qrvm", &settings, 0, LogProgress, &log);
            EXPECT_EQ(outcome.code, ResultCode::Cancelled) << cancelAt;
            EXPECT_EQ(outcome.message, "Compression was cancelled.");
            // Cancelled at the last frame, AddFrameSource itself succeeded: still no Finish.
            EXPECT_EQ(FakeRecord().calls, Calls({ "Create", "SetOutputFile", "AddFrameSource", "Release" }));
        }
    }

    TEST(AlembicExport, FailuresOfTheCompressorAreReportedWithItsCodeAndText)
    {
        const CompressionSettings settings;
        struct Case {
            FakeCompressorScript script;
            ResultCode code;
            std::string message;
            std::vector<std::string> calls;
        };
        std::vector<Case> cases(4);
        cases[0].script.createCode = ResultCode::InvalidArguments;
        cases[0] = { cases[0].script, ResultCode::InvalidArguments, "Create failed in the fake.", Calls({ "Create" }) };
        cases[1].script.setOutputCode = ResultCode::IOError;
        cases[1] = { cases[1].script, ResultCode::IOError, "SetOutputFile failed in the fake.",
            Calls({ "Create", "SetOutputFile", "Release" }) };
        cases[2].script.addCode = ResultCode::FileCorrupted;
        cases[2] = { cases[2].script, ResultCode::FileCorrupted, "AddFrameSource failed in the fake.",
            Calls({ "Create", "SetOutputFile", "AddFrameSource", "Release" }) };
        cases[3].script.finishCode = ResultCode::OutOfMemory;
        cases[3] = { cases[3].script, ResultCode::OutOfMemory, "Finish failed in the fake.",
            Calls({ "Create", "SetOutputFile", "AddFrameSource", "Finish", "Release" }) };
        for (const Case& test : cases) {
            SetFakeCompressorScript(test.script);
            const Outcome outcome = Export(FixturePath("static_tri_cube.abc").c_str(), "out.qrvm", &settings);
            EXPECT_EQ(outcome.code, test.code);
            EXPECT_EQ(outcome.message, test.message);
            EXPECT_EQ(FakeRecord().calls, test.calls);
        }
    }

    // A load the source refuses records the frame's text: asking for a frame past the scene's
    // end is such a load.
    void LoadPastTheEnd(uint32_t index, const FrameData&, const FrameSource& source)
    {
        if (index == 0) {
            FrameData frame;
            EXPECT_FALSE(source.load(source.frameCount, &frame, source.userData));
        }
    }

    TEST(AlembicExport, AFrameErrorWinsOverCancellationAndOverTheCompressorsFailure)
    {
        const CompressionSettings settings;
        FakeCompressorScript script;
        script.onFrame = LoadPastTheEnd;
        SetFakeCompressorScript(script);
        ProgressLog log;
        log.cancelAt = 1; // the release of frame 0 comes after the failed load
        const Outcome outcome
            = Export(FixturePath("anim_deform_24fps.abc").c_str(), "out.qrvm", &settings, 0, LogProgress, &log);
        EXPECT_EQ(outcome.code, ResultCode::IOError);
        EXPECT_EQ(outcome.message, "Failed to read frame 34: the scene has 10 frames.");
        EXPECT_EQ(FakeRecord().calls, Calls({ "Create", "SetOutputFile", "AddFrameSource", "Release" }));
        // Every later load is refused at once: the fake stopped at frame 1 with its own failure.
        EXPECT_EQ(FakeRecord().frameNumbers, (std::vector<int32_t> { 24 }));
    }

    // The driver itself: callables of the options that throw end the call with the read
    // failure's text, and whatever was created is released.
    TEST(AlembicExport, ExceptionsBecomeResults)
    {
        const CompressionSettings settings;
        const std::string path = FixturePath("anim_deform_24fps.abc");
        for (const std::string throwAt : { "Opening Alembic file", "Compressing", "Finishing the file" }) {
            SetFakeCompressorScript({});
            AlembicCompressionOptions options;
            options.outputPath = "out.qrvm";
            options.status = [&](const std::string& text) {
                if (text == throwAt) {
                    throw std::runtime_error("status " + text);
                }
            };
            Compression::SequenceCompressor* compressor = reinterpret_cast<Compression::SequenceCompressor*>(1);
            std::string errorText;
            EXPECT_EQ(RunAlembicCompression(path, &settings, &options, &compressor, errorText), ResultCode::IOError);
            EXPECT_EQ(errorText, "Failed to read Alembic file: status " + throwAt);
            EXPECT_EQ(compressor, nullptr);
            const auto& calls = FakeRecord().calls;
            EXPECT_EQ(
                std::count(calls.begin(), calls.end(), "Create"), std::count(calls.begin(), calls.end(), "Release"))
                << throwAt;
        }

        // A progress callable that throws on the compressor's thread: the frame's failure.
        SetFakeCompressorScript({});
        AlembicCompressionOptions options;
        options.progress = [](uint32_t framesDone, uint32_t) -> bool {
            if (framesDone == 3) {
                throw std::runtime_error("progress failed");
            }
            return true;
        };
        Compression::SequenceCompressor* compressor = nullptr;
        std::string errorText;
        EXPECT_EQ(RunAlembicCompression(path, &settings, &options, &compressor, errorText), ResultCode::IOError);
        EXPECT_EQ(errorText, "Failed to read frame 26: progress failed");
        EXPECT_EQ(compressor, nullptr);
        EXPECT_EQ(FakeRecord().calls, Calls({ "Create", "AddFrameSource", "Release" }));
    }

    // A sample that cannot be read while the meshes are tested for visibility in parallel: the
    // loop's body throws, and the export reports the reading error.
    TEST(AlembicExport, AReadingErrorInsideAParallelLoopIsAResult)
    {
        SetFakeCompressorScript({});
        TestObject top;
        TestObject mesh = TestPolyMesh("mesh");
        TestProperty visibility = TestVisibility({ 0 });
        visibility.samples[0] = { 0, 0 }; // two bytes for one int8
        mesh.properties.push_back(visibility);
        top.children = { TestPolyMesh("first"), mesh };
        const std::string path = WriteTestFile("unreadable_visibility.abc", WriteTestArchive(top, {}));
        const CompressionSettings settings;
        const Outcome outcome = Export(path.c_str(), "out.qrvm", &settings);
        EXPECT_EQ(outcome.code, ResultCode::IOError);
        EXPECT_EQ(outcome.message.rfind("Failed to read Alembic file: ", 0), 0u) << outcome.message;
        EXPECT_NE(outcome.message.find("is stored with 2 bytes"), std::string::npos) << outcome.message;
        EXPECT_TRUE(FakeRecord().calls.empty());
    }

    TEST(AlembicExport, StatusTextsInOrder)
    {
        SetFakeCompressorScript({});
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        std::vector<std::string> texts;
        options.status = [&](const std::string& text) { texts.push_back(text); };
        Compression::SequenceCompressor* compressor = nullptr;
        std::string errorText;
        ASSERT_EQ(
            RunAlembicCompression(FixturePath("static_tri_cube.abc"), &settings, &options, &compressor, errorText),
            ResultCode::Success);
        ASSERT_NE(compressor, nullptr);
        compressor->Release();
        EXPECT_EQ(texts, (std::vector<std::string> { "Opening Alembic file", "Compressing", "Finishing the file" }));
    }

} // namespace
} // namespace OrvaloAlembicTest
