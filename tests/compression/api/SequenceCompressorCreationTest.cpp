// Creating a sequence compressor: argument checks in order, the settings check with its
// exact texts, the Info lines of the settings only Alembic compression uses, bool fields
// of the host's record read as bytes, and logging.
#include "../CompressorTestSupport.h"
#include "codec/values/AttributeVocabulary.h"
#include "compression/api/HostRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::Compression::CopyHostSettings;

// Checks creation of a sequence compressor through the C export, from argument checks to the state
// of the new engine. Refusals mostly go through CreateRefused, which seeds the out pointer with an
// address that is compared but not dereferenced. Successful creations come from Create, and the
// test then owns the compressor and must call Release. To see inside, tests cast the handle to
// SequenceCompressorImpl and read its engine. Log lines arrive in a LogCapture whose Options are
// passed to the creation.
SequenceCompressor* Sentinel() { return reinterpret_cast<SequenceCompressor*>(uintptr_t(0xC0FFEE)); }

// A creation that must fail: outCompressor keeps what the caller had there.
Outcome CreateRefused(const CompressionSettings* settings, const SequenceCompressorOptions* options)
{
    // The marker is not null, so a refusal that merely cleared the pointer would fail the check
    // below too.
    SequenceCompressor* compressor = Sentinel();
    Error* error = StaleError();
    const ResultCode code = Orvalo_QRV_Compression_CreateSequenceCompressor(settings, options, &compressor, &error);
    // EXPECT rather than ASSERT: the fatal form returns without a value, which a function
    // returning Outcome cannot do.
    EXPECT_EQ(compressor, Sentinel());
    return TakeOutcome(code, error);
}

// These texts are compared in full, so a change of wording in the compressor needs the same change
// here.
constexpr const char* kForceOneSmoothingGroupInfo
    = "forceOneSmoothingGroupPerObject only applies to Alembic compression and is ignored";
// One text covers both flags, so setting flipU and flipV together still gives a single line.
constexpr const char* kFlipInfo = "flipU and flipV only apply to Alembic compression and are ignored";
// This text and the normals text below come with ResultCode::Unsupported; the playback and
// transform texts come with InvalidArguments.
constexpr const char* kVelocityMessage
    = "Velocity generation is only available for Alembic compression; pass velocities as a VELOCITY attribute.";
constexpr const char* kNormalsMessage
    = "Normal recomputation is only available for Alembic compression; pass normals as a NORMAL attribute.";
constexpr const char* kPlaybackMessage
    = "Playback info framerate numerator, denominator and sequence index increment must be non-zero.";
constexpr const char* kNonFiniteTransformMessage = "The sequence transform is not finite.";
constexpr const char* kProjectiveTransformMessage
    = "The sequence transform is projective; its last column must be 0, 0, 0, 1.";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST(SequenceCompressorCreation, DefaultsSucceedWithoutLogging)
{
    LogCapture log;
    const CompressionSettings settings;
    const Creation creation = Create(settings, log.Options());
    ASSERT_EQ(creation.outcome.code, ResultCode::Success) << creation.outcome.message;
    EXPECT_FALSE(creation.outcome.hasError);
    EXPECT_FALSE(creation.outcome.errorUntouched);
    ASSERT_NE(creation.compressor, nullptr);
    EXPECT_TRUE(log.lines.empty());

    // The handle is cast down to the implementation type to reach the engine, whose state the
    // tests read directly.
    const auto& engine = static_cast<SequenceCompressorImpl*>(creation.compressor)->compressor;
    // A new compressor has already begun but holds no frames, and creation alone sets up neither a
    // writer nor an output path.
    EXPECT_EQ(engine.state, Orvalo::QRV::Compression::CompressorState::Begun);
    EXPECT_EQ(engine.addedFrameCount, 0u);
    EXPECT_EQ(engine.writer, nullptr);
    EXPECT_TRUE(engine.outputPath.empty());
    // The registry exists from the start and is empty, so it can be used without a null check once
    // creation has succeeded.
    ASSERT_NE(engine.attributeRegistry, nullptr);
    EXPECT_EQ(engine.attributeRegistry->count, 0u);
    EXPECT_EQ(engine.options.playbackInfo.framerateNumerator, 30u);
    creation.compressor->Release();
}

TEST(SequenceCompressorCreation, NullArgumentsInParameterOrder)
{
    const CompressionSettings settings;
    const SequenceCompressorOptions options;
    // With all three arguments null the answer names settings, the first parameter. Each later
    // step supplies one more valid argument, which moves the refusal on to the next parameter.
    Error* error = StaleError();
    Outcome outcome
        = TakeOutcome(Orvalo_QRV_Compression_CreateSequenceCompressor(nullptr, nullptr, nullptr, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Invalid arguments: settings is null.");

    outcome = CreateRefused(&settings, nullptr);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Invalid arguments: options is null.");

    error = StaleError();
    // Called directly because CreateRefused always passes a valid out pointer.
    outcome = TakeOutcome(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, nullptr, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Invalid arguments: outCompressor is null.");

    // Without outError only the code comes back.
    EXPECT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, nullptr, nullptr, nullptr),
        ResultCode::InvalidArguments);
}

// Each case breaks the defaults in its own way; the first failing check answers.
TEST(SequenceCompressorCreation, SettingsRefusedInCheckOrder)
{
    struct RefusalCase {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(CompressionSettings&, SequenceCompressorOptions&);
        ResultCode code;
        const char* message; // null: the codec check's own text, passed through
    };
    // Cases with two faults pin the order: playback info, qualities, meshlet sizes, sequence
    // transform, velocities, normals. The expected code and text belong to the earlier check, so
    // moving a check in the compressor makes one of these cases fail.
    const RefusalCase cases[] = {
        { "zero numerator",
            [](CompressionSettings&, SequenceCompressorOptions& o) { o.playbackInfo.framerateNumerator = 0; },
            ResultCode::InvalidArguments, kPlaybackMessage },
        { "zero denominator",
            [](CompressionSettings&, SequenceCompressorOptions& o) { o.playbackInfo.framerateDenominator = 0; },
            ResultCode::InvalidArguments, kPlaybackMessage },
        // The playback check runs before the quality settings are looked at.
        { "zero increment and a bad quality",
            [](CompressionSettings& s, SequenceCompressorOptions& o) {
                // Either change alone is refused; the playback text shows which check ran first.
                o.playbackInfo.sequenceIndexIncrement = 0;
                s.positionQuality = -1.0f;
            },
            ResultCode::InvalidArguments, kPlaybackMessage },
        { "negative quality", [](CompressionSettings& s, SequenceCompressorOptions&) { s.uvQuality = -0.5f; },
            ResultCode::InvalidArguments, nullptr },
        { "bad quality before bad meshlet sizes",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                // Both faults give InvalidArguments, so only the text tells them apart. The loop
                // below takes it from ValidateQualities.
                s.colorQuality = 1e9f;
                s.minMeshletSize = 0;
            },
            ResultCode::InvalidArguments, nullptr },
        { "meshlet sizes out of order, velocities to generate",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                // The code settles the order here: velocities to generate would answer
                // Unsupported, while the size check answers InvalidArguments.
                s.targetMeshletSize = 16;
                s.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
            },
            ResultCode::InvalidArguments, nullptr },
        { "velocities before normals",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                // Both settings are unsupported, and the velocity text must win.
                s.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
                s.recomputeNormals = true;
            },
            ResultCode::Unsupported, kVelocityMessage },
        { "normals", [](CompressionSettings& s, SequenceCompressorOptions&) { s.recomputeNormals = true; },
            ResultCode::Unsupported, kNormalsMessage },
        // The sequence transform is looked at after the meshlet sizes and before the velocities.
        { "meshlet sizes before a NaN sequence transform",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                // The NaN would bring its own text, so getting the meshlet text instead proves
                // that the sizes are checked first.
                s.maxMeshletSize = 300;
                s.sequenceTransform[12] = kNaN;
            },
            ResultCode::InvalidArguments, nullptr },
        { "a NaN sequence transform before velocities",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                // Here the order shows in the code as well as the text: InvalidArguments for the
                // transform, not Unsupported for the velocities.
                s.sequenceTransform[12] = kNaN;
                s.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
            },
            ResultCode::InvalidArguments, kNonFiniteTransformMessage },
        { "a projective sequence transform before normals",
            [](CompressionSettings& s, SequenceCompressorOptions&) {
                s.sequenceTransform[15] = 2.0f;
                s.recomputeNormals = true;
            },
            ResultCode::InvalidArguments, kProjectiveTransformMessage },
    };
    for (const RefusalCase& c : cases) {
        // Fresh settings and options for each case, so that one case's faults do not carry over
        // into the next.
        CompressionSettings settings;
        LogCapture log;
        SequenceCompressorOptions options = log.Options();
        c.change(settings, options);
        std::string expected = c.message != nullptr ? c.message : "";
        if (c.message == nullptr) {
            // The validators write their refusal text into expected. When the qualities are
            // refused, the || below skips ValidateMeshletSizes, so the first text is kept, just as
            // the export should report it. The assertion also catches a case that breaks neither
            // rule.
            const bool qualityRefused = Orvalo::QRV::ValidateQualities(settings, expected) != ResultCode::Success;
            ASSERT_TRUE(qualityRefused || Orvalo::QRV::ValidateMeshletSizes(settings, expected) != ResultCode::Success)
                << c.name;
        }
        const Outcome outcome = CreateRefused(&settings, &options);
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.message, expected) << c.name;
        // A refused creation must not log, even though a log callback was supplied.
        EXPECT_TRUE(log.lines.empty()) << c.name;
    }
}

// The sequence transform is held to the rule of a frame's geometry and socket transforms:
// every element finite, and row 3 (elements 3, 7, 11 and 15 of the column-major matrix)
// exactly 0, 0, 0, 1. A translation (elements 12 to 14) is no fault.
TEST(SequenceCompressorCreation, SequenceTransformChecked)
{
    struct TransformCase {
        const char* name;
        // Index into the column-major matrix, 4 * column + row: element 7 is column 1, row 3.
        size_t element;
        float value;
        const char* message; // null: accepted
    };
    // Row 3 is compared exactly, without a tolerance: -1e-30 and the next float above 1 are both
    // refused. Negative zero passes because it compares equal to 0. A zero scale passes as well,
    // so a singular matrix is not refused here.
    const TransformCase cases[] = {
        { "NaN translation", 12, kNaN, kNonFiniteTransformMessage },
        { "infinite scale", 0, kInfinity, kNonFiniteTransformMessage },
        { "negative infinity", 9, -kInfinity, kNonFiniteTransformMessage },
        // Not finite and projective at once: the first rule answers.
        { "NaN in row 3", 3, kNaN, kNonFiniteTransformMessage },
        { "infinite w", 15, kInfinity, kNonFiniteTransformMessage },
        { "projective x", 3, 0.5f, kProjectiveTransformMessage },
        { "projective y", 7, -1e-30f, kProjectiveTransformMessage },
        { "projective z", 11, 1.0f, kProjectiveTransformMessage },
        { "w just above 1", 15, std::nextafter(1.0f, 2.0f), kProjectiveTransformMessage },
        { "w of 0", 15, 0.0f, kProjectiveTransformMessage },
        { "negative zero in row 3", 7, -0.0f, nullptr },
        { "translation", 14, -1e30f, nullptr },
        { "largest finite scale", 5, std::numeric_limits<float>::max(), nullptr },
        { "singular", 10, 0.0f, nullptr },
    };
    for (const TransformCase& c : cases) {
        CompressionSettings settings;
        // Only one element departs from the defaults, so the result can be put down to that
        // element.
        settings.sequenceTransform[c.element] = c.value;
        LogCapture log;
        const SequenceCompressorOptions options = log.Options();
        if (c.message != nullptr) {
            const Outcome outcome = CreateRefused(&settings, &options);
            EXPECT_EQ(outcome.code, ResultCode::InvalidArguments) << c.name;
            EXPECT_EQ(outcome.message, c.message) << c.name;
        } else {
            const Creation creation = Create(settings, options);
            EXPECT_EQ(creation.outcome.code, ResultCode::Success) << c.name << ": " << creation.outcome.message;
            // The expectation above does not stop the test, so the pointer may still be null here.
            if (creation.compressor != nullptr)
                creation.compressor->Release();
        }
        EXPECT_TRUE(log.lines.empty()) << c.name;
    }
}

TEST(SequenceCompressorCreation, IgnoredAlembicSettingsLogInfoLines)
{
    // Lists the lines in the order they must appear: smoothing group first, then the flips. With
    // all three flags set there are two lines, not three.
    const struct {
        bool forceOneSmoothingGroup, flipU, flipV;
        std::vector<const char*> lines;
    } cases[] = {
        { true, true, true, { kForceOneSmoothingGroupInfo, kFlipInfo } },
        { true, false, false, { kForceOneSmoothingGroupInfo } },
        { false, false, true, { kFlipInfo } },
        { false, true, false, { kFlipInfo } },
    };
    for (const auto& c : cases) {
        CompressionSettings settings;
        settings.forceOneSmoothingGroupPerObject = c.forceOneSmoothingGroup;
        settings.flipU = c.flipU;
        settings.flipV = c.flipV;
        LogCapture log;
        const Creation creation = Create(settings, log.Options());
        ASSERT_EQ(creation.outcome.code, ResultCode::Success) << creation.outcome.message;
        // Must be fatal: the loop below indexes log.lines by the expected count and would run past
        // the end of a shorter list.
        ASSERT_EQ(log.lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(log.lines[i].severity, LogSeverity::Info);
            EXPECT_EQ(log.lines[i].text, c.lines[i]);
        }
        creation.compressor->Release();

        // Without a log callback the same settings are accepted silently.
        const Creation silent = Create(settings, SequenceCompressorOptions {});
        ASSERT_EQ(silent.outcome.code, ResultCode::Success);
        silent.compressor->Release();
    }
}

// The offsets of every bool field of CompressionSettings.
const size_t kBoolFieldOffsets[] = {
    offsetof(CompressionSettings, optimizeMesh),
    offsetof(CompressionSettings, predictFromPreviousVertex),
    offsetof(CompressionSettings, recomputeNormals),
    offsetof(CompressionSettings, forceOneSmoothingGroupPerObject),
    offsetof(CompressionSettings, flipU),
    offsetof(CompressionSettings, flipV),
    offsetof(CompressionSettings, removeDuplicateTriangles),
    offsetof(CompressionSettings, bakeTangents),
    offsetof(CompressionSettings, trimEmptyFrames),
    offsetof(CompressionSettings, partialMeshletDedup),
    offsetof(CompressionSettings, bakeGeometryTransforms),
};

// Host settings as raw bytes, as a C host may leave them: bool fields with any byte value.
struct HostSettingsBytes {
    // Aligned like the real record, because Record() presents these bytes as a
    // CompressionSettings.
    alignas(CompressionSettings) unsigned char bytes[sizeof(CompressionSettings)];

    // Starts from valid defaults, so that a test has to overwrite only the bytes it is about.
    HostSettingsBytes()
    {
        const CompressionSettings defaults;
        std::memcpy(bytes, &defaults, sizeof(bytes));
    }
    // A view of the bytes, not a copy. Loading a bool through it is undefined once its byte is
    // neither 0 nor 1, so the tests here read only sequenceTransform through it themselves.
    const CompressionSettings* Record() const { return reinterpret_cast<const CompressionSettings*>(bytes); }
};

TEST(SequenceCompressorCreation, BoolFieldsReadAsBytes)
{
    // 0x02 and 0x80 have their lowest bit clear, so a conversion that looked at that bit alone
    // would turn them into false.
    for (const unsigned char value : { 0x02, 0x80, 0xFF }) {
        HostSettingsBytes host;
        for (size_t offset : kBoolFieldOffsets)
            host.bytes[offset] = value;
        // Every field comes out true, and reading it is defined (UBSan checks bool loads).
        const CompressionSettings copy = CopyHostSettings(*host.Record());
        // Looks at the stored bytes, since a bool still holding 0x02 might pass a plain truth
        // test.
        const auto* copyBytes = reinterpret_cast<const unsigned char*>(&copy);
        for (size_t offset : kBoolFieldOffsets)
            EXPECT_EQ(copyBytes[offset], 1u) << offset;
        // The same fields read by name, as the compressor's own code would read them.
        EXPECT_TRUE(copy.optimizeMesh && copy.predictFromPreviousVertex && copy.recomputeNormals
            && copy.forceOneSmoothingGroupPerObject && copy.flipU && copy.flipV && copy.removeDuplicateTriangles
            && copy.bakeTangents && copy.trimEmptyFrames && copy.partialMeshletDedup && copy.bakeGeometryTransforms);
        // Everything else is copied as it is.
        EXPECT_EQ(std::memcmp(copyBytes, host.bytes, offsetof(CompressionSettings, optimizeMesh)), 0);
        // Compared by name because the comparison above stops at optimizeMesh. That one relies on
        // no bool field lying before optimizeMesh, as such a field would be rewritten to 1.
        EXPECT_EQ(
            std::memcmp(copy.sequenceTransform, host.Record()->sequenceTransform, sizeof(copy.sequenceTransform)), 0);
    }

    // Through the export: a stray 2 in recomputeNormals refuses, in flipV logs.
    HostSettingsBytes normals;
    // One stray byte in otherwise default settings, so the normals refusal can come only from this
    // field.
    normals.bytes[offsetof(CompressionSettings, recomputeNormals)] = 2;
    const SequenceCompressorOptions options;
    Outcome outcome = CreateRefused(normals.Record(), &options);
    EXPECT_EQ(outcome.code, ResultCode::Unsupported);
    EXPECT_EQ(outcome.message, kNormalsMessage);

    HostSettingsBytes flip;
    flip.bytes[offsetof(CompressionSettings, flipV)] = 0x40;
    LogCapture log;
    const Creation creation = Create(*flip.Record(), log.Options());
    ASSERT_EQ(creation.outcome.code, ResultCode::Success);
    // Exactly one line: the other ignored settings keep their defaults and stay silent.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, kFlipInfo);
    // The engine's own copy holds a proper true, so later code can read the flag normally.
    EXPECT_TRUE(static_cast<SequenceCompressorImpl*>(creation.compressor)->compressor.settings.flipV);
    creation.compressor->Release();
}

TEST(SequenceCompressorCreation, CopiesOptionsAndSettings)
{
    CompressionSettings settings;
    settings.positionQuality = 0.7f;
    settings.sequenceTransform[12] = 5.0f;
    // Declared before the compressor and alive until after its release, since the callback writes
    // into it.
    LogCapture log;
    SequenceCompressorOptions options = log.Options();
    options.threadCount = 3;
    options.expectedFrameCount = 250;
    // Numerator, denominator and increment: 30000/1001 frames per second, with the sequence index
    // advancing by 2.
    options.playbackInfo = { 30000, 1001, 2 };
    const Creation creation = Create(settings, options);
    ASSERT_EQ(creation.outcome.code, ResultCode::Success);
    // Changing the host's records afterwards changes nothing inside.
    settings.positionQuality = 0.1f;
    // Overwritten after creation. If the engine kept a pointer to the host's record, the checks
    // below would see 9 instead of 3.
    options.threadCount = 9;
    auto& engine = static_cast<SequenceCompressorImpl*>(creation.compressor)->compressor;
    EXPECT_EQ(engine.settings.positionQuality, 0.7f);
    EXPECT_EQ(engine.settings.sequenceTransform[12], 5.0f);
    EXPECT_EQ(engine.options.threadCount, 3u);
    EXPECT_EQ(engine.options.expectedFrameCount, 250u);
    EXPECT_EQ(engine.options.playbackInfo.framerateNumerator, 30000u);
    EXPECT_EQ(engine.options.playbackInfo.framerateDenominator, 1001u);
    EXPECT_EQ(engine.options.playbackInfo.sequenceIndexIncrement, 2u);

    // The log function passes severity, text and the host's user data.
    engine.LogWarning("a warning");
    engine.Log(LogSeverity::Info, "some info");
    // Two lines in total, which also shows that creation itself logged nothing.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].severity, LogSeverity::Warning);
    EXPECT_EQ(log.lines[0].text, "a warning");
    EXPECT_EQ(log.lines[1].severity, LogSeverity::Info);
    EXPECT_EQ(log.lines[1].text, "some info");
    creation.compressor->Release();
}

// Workers log too: the host's callback is never entered twice at once.
TEST(SequenceCompressorLogThreads, OneCallAtATime)
{
    // Without a common lock, two threads could read the same count and both store the same
    // successor, and the total would fall short.
    struct Counter {
        int calls = 0; // deliberately unsynchronised: the compressor's lock must cover it
        static void Callback(LogSeverity, const char*, void* userData) { ++static_cast<Counter*>(userData)->calls; }
    } counter;
    SequenceCompressorOptions options;
    options.logCallback = &Counter::Callback;
    options.logUserData = &counter;
    const Creation creation = Create(CompressionSettings {}, options);
    ASSERT_EQ(creation.outcome.code, ResultCode::Success);
    auto& engine = static_cast<SequenceCompressorImpl*>(creation.compressor)->compressor;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&engine] {
            for (int i = 0; i < 500; ++i)
                engine.LogWarning("from a worker");
        });
    // Joining first makes the unlocked read of calls below well defined, and ensures that no
    // worker still uses the engine when it is released.
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads with 500 warnings each.
    EXPECT_EQ(counter.calls, 2000);
    creation.compressor->Release();
}

} // namespace
