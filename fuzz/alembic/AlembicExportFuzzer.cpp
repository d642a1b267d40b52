// A whole Alembic export as a host runs it: the archive read frame by frame into the SDK's
// compressor and written to a scratch .qrvm, under settings the input selects. Every input
// ends in a failure code with a message and no output file, or in a file the SDK's sequence
// reader opens and decodes, with finite bounds and transforms. The export is cancelled through its progress callback
// after at most 16 frames, so that an archive declaring millions of frames costs no more than a small one.
//
// Input: an archive as it is (it starts with the Ogawa magic) is exported with the default
// settings on two threads. Anything else is a header of settings selectors, read field by
// field (missing bytes count as zero), then the archive. The selectors give records a host
// would pass: any mix of the switches, each velocity mode, smoothing thresholds, qualities,
// meshlet sizes, partition factors and sequence transforms from tables of usable values, and
// bool bytes that are not 0 or 1 as a C host may leave them. Now and then one field is out
// of range, or the sequence transform is not finite or is projective; the export then never
// succeeds, and a refusal of the settings carries their exact message.
#include "../support/AlembicFixtureSeeds.h"
#include "../support/FiniteDecodedFrame.h"
#include "../support/FuzzTarget.h"
#include "../support/ScratchFile.h"
#include "../support/SequenceTransformRefusal.h"
#include "../support/StructuredInput.h"
#include "support/ParamDroppedArchives.h"

#include "importer/params/WarningLines.h"

#include "OrvaloQRVAlembic.h"

#include <cstddef>
#include <filesystem>
#include <limits>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kMaxFramesExported = 16;
constexpr char kOgawaMagic[] = { 'O', 'g', 'a', 'w', 'a' };

// switches bits, in this order: recomputeNormals, forceOneSmoothingGroupPerObject, flipU,
// flipV, removeDuplicateTriangles, bakeTangents, trimEmptyFrames, partialMeshletDedup,
// bakeGeometryTransforms, optimizeMesh, predictFromPreviousVertex.
// control bit 0: one thread instead of two; bits 1-4: frames before cancellation (0: 16).
// invalid: 0 or beyond the table, every field in range; k: invalid setting k - 1.
// boolByte: 0 or 1, set switches hold 1; otherwise the byte they hold.
struct SettingsShape {
    uint16_t switches = 0;
    uint8_t velocityMode = 0;
    uint8_t smoothing = 0;
    uint8_t quality = 0;
    uint8_t meshletSizes = 0;
    uint8_t transform = 0;
    uint8_t control = 0;
    uint8_t invalid = 0;
    uint8_t boolByte = 0;
    uint8_t partitionFactor = 0;
};

template <typename Io> void VisitSettings(Io& io, SettingsShape& shape)
{
    io.Field(shape.switches);
    io.Field(shape.velocityMode);
    io.Field(shape.smoothing);
    io.Field(shape.quality);
    io.Field(shape.meshletSizes);
    io.Field(shape.transform);
    io.Field(shape.control);
    io.Field(shape.invalid);
    io.Field(shape.boolByte);
    io.Field(shape.partitionFactor);
}

constexpr size_t kHeaderBytes = 11;

enum Switch : uint16_t {
    kRecomputeNormals = 1 << 0,
    kOneSmoothingGroup = 1 << 1,
    kFlipU = 1 << 2,
    kFlipV = 1 << 3,
    kKeepDuplicateTriangles = 1 << 4, // inverted: the default removes them
    kBakeTangents = 1 << 5,
    kTrimEmptyFrames = 1 << 6,
    kPartialMeshletDedup = 1 << 7,
    kBakeGeometryTransforms = 1 << 8,
    kNoOptimizeMesh = 1 << 9, // inverted
    kNoPrediction = 1 << 10, // inverted
};

// Cosines of the smoothing angle: the default, flat, everything smooth, the edges and NaN.
constexpr float kSmoothingThresholds[]
    = { 0.9f, 1.0f, -1.0f, 0.0f, 0.5f, 0.99999f, -0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN() };

// The meshlet partitioner's refinement factor: the default and others around it.
constexpr float kPartitionFactors[] = { 4.0f, 1.0f, 2.0f, 8.0f, 0.0f, 0.5f, 64.0f };

struct Qualities {
    float position, normal, uv, color, velocity, custom;
};
// The defaults, the coarsest, and the finest each attribute allows.
constexpr Qualities kQualities[] = {
    { 0.4f, 0.6f, 0.5f, 0.4f, 0.4f, 0.5f },
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
    { 1.6f, 4.0f, 1.6f, 4.2f, 1.6f, 1.6f },
    { 0.1f, 2.0f, 0.05f, 0.9f, 0.0f, 1.2f },
};

struct MeshletSizes {
    uint32_t min, target, max;
};
constexpr MeshletSizes kMeshletSizes[] = {
    { 32, 64, 64 },
    { 1, 1, 1 },
    { 1, 8, 256 },
    { 128, 256, 256 },
    { 16, 16, 32 },
    { 64, 64, 64 },
};

// Column-major: identity, a mirror (winding turned), a rotation with a translation, a
// large and a tiny scale, a shear, a matrix that flattens everything, a scale that
// overflows every position (its frames refused); then those the compressor refuses at
// creation: a host's uninitialised NaN, an infinite scale, a perspective projection and a
// w of 2.
constexpr float kTransforms[][16] = {
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
    { -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
    { 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, -3, 2, 1 },
    { 1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1 },
    { 1e-6f, 0, 0, 0, 0, 1e-6f, 0, 0, 0, 0, 1e-6f, 0, 0, 0, 0, 1 },
    { 1, 0.5f, 0, 0, 0, 1, 0, 0, 0.25f, 0, -2, 0, 0, 0, 0, 1 },
    { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 },
    { 1e38f, 0, 0, 0, 0, 1e38f, 0, 0, 0, 0, 1e38f, 0, 0, 0, 0, 1 },
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 1 },
    { 1, 0, 0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -0.2f, 0 },
    { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2 },
};
constexpr uint8_t kProjectionTransform = 10;

// One field out of range, and the message the compressor refuses it with.
struct InvalidSetting {
    void (*apply)(CompressionSettings&);
    const char* message;
};
const InvalidSetting kInvalidSettings[] = {
    { [](CompressionSettings& s) { s.positionQuality = -1.0f; },
        "The quality setting positionQuality is -1.000000, it must be a finite value of at least 0." },
    { [](CompressionSettings& s) { s.normalQuality = std::numeric_limits<float>::quiet_NaN(); },
        "The quality setting normalQuality is nan, it must be a finite value of at least 0." },
    { [](CompressionSettings& s) { s.velocityQuality = std::numeric_limits<float>::infinity(); },
        "The quality setting velocityQuality is inf, it must be a finite value of at least 0." },
    { [](CompressionSettings& s) { s.positionQuality = 1.7f; },
        "The quality setting positionQuality is 1.700000, it gives position too many quantization bits, the limit "
        "is 24." },
    { [](CompressionSettings& s) { s.minMeshletSize = 0; }, "minMeshletSize is 0, it must be at least 1" },
    { [](CompressionSettings& s) {
         s.minMeshletSize = 32;
         s.targetMeshletSize = 16;
     },
        "targetMeshletSize is 16, it must be at least minMeshletSize (32)" },
    { [](CompressionSettings& s) { s.maxMeshletSize = 300; }, "maxMeshletSize is 300, the limit is 256" },
    { [](CompressionSettings& s) {
         s.minMeshletSize = 32;
         s.targetMeshletSize = 64;
         s.maxMeshletSize = 32;
     },
        "maxMeshletSize is 32, it must be at least targetMeshletSize (64)" },
};

// The control byte: frames before cancellation (1 to 15) and the thread count.
constexpr uint8_t Control(uint32_t frames, bool oneThread) { return uint8_t((frames << 1) | (oneThread ? 1 : 0)); }

template <typename T, size_t N> const T& Pick(const T (&table)[N], uint8_t selector) { return table[selector % N]; }

// The record as a host hands it over: built in place, then the set switches given the
// input's bool byte, which may be any value a C host leaves there.
struct HostSettings {
    alignas(CompressionSettings) unsigned char bytes[sizeof(CompressionSettings)];
    // The message the compressor refuses these settings with, or null.
    const char* refusal = nullptr;

    const CompressionSettings* Record() const { return reinterpret_cast<const CompressionSettings*>(bytes); }
};

void SetFlag(HostSettings& host, size_t offset, bool value, uint8_t boolByte)
{
    host.bytes[offset] = value ? (boolByte > 1 ? boolByte : 1) : 0;
}

void BuildSettings(const SettingsShape& shape, HostSettings& host)
{
    CompressionSettings settings;
    settings.velocityMode = shape.velocityMode % 3;
    settings.normalSmoothingThreshold = Pick(kSmoothingThresholds, shape.smoothing);
    const Qualities& quality = Pick(kQualities, shape.quality);
    settings.positionQuality = quality.position;
    settings.normalQuality = quality.normal;
    settings.uvQuality = quality.uv;
    settings.colorQuality = quality.color;
    settings.velocityQuality = quality.velocity;
    settings.customQuality = quality.custom;
    const MeshletSizes& sizes = Pick(kMeshletSizes, shape.meshletSizes);
    settings.minMeshletSize = sizes.min;
    settings.targetMeshletSize = sizes.target;
    settings.maxMeshletSize = sizes.max;
    settings.meshletPartitionFactor = Pick(kPartitionFactors, shape.partitionFactor);
    const float(&transform)[16] = Pick(kTransforms, shape.transform);
    std::memcpy(settings.sequenceTransform, transform, sizeof(transform));
    // The qualities and meshlet sizes are checked before the sequence transform.
    host.refusal = SequenceTransformRefusal(settings.sequenceTransform);
    if (shape.invalid != 0 && shape.invalid <= std::size(kInvalidSettings)) {
        const InvalidSetting& invalid = kInvalidSettings[shape.invalid - 1];
        invalid.apply(settings);
        host.refusal = invalid.message;
    }
    std::memcpy(host.bytes, &settings, sizeof(settings));

    const uint16_t on = shape.switches;
    const uint8_t b = shape.boolByte;
    SetFlag(host, offsetof(CompressionSettings, recomputeNormals), (on & kRecomputeNormals) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, forceOneSmoothingGroupPerObject), (on & kOneSmoothingGroup) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, flipU), (on & kFlipU) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, flipV), (on & kFlipV) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, removeDuplicateTriangles), (on & kKeepDuplicateTriangles) == 0, b);
    SetFlag(host, offsetof(CompressionSettings, bakeTangents), (on & kBakeTangents) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, trimEmptyFrames), (on & kTrimEmptyFrames) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, partialMeshletDedup), (on & kPartialMeshletDedup) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, bakeGeometryTransforms), (on & kBakeGeometryTransforms) != 0, b);
    SetFlag(host, offsetof(CompressionSettings, optimizeMesh), (on & kNoOptimizeMesh) == 0, b);
    SetFlag(host, offsetof(CompressionSettings, predictFromPreviousVertex), (on & kNoPrediction) == 0, b);
}

// Cancels once the limit is reached, unless that was the archive's last frame: an archive
// of no more frames than the limit is exported whole and its file checked.
bool StopAfterAFewFrames(float, uint32_t framesDone, uint32_t frameCount, void* userData)
{
    return framesDone < *static_cast<const uint32_t*>(userData) || framesDone >= frameCount;
}

bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

// The compressor's refusals of a settings record: a quality, a meshlet size or the sequence
// transform.
bool IsSettingsRefusal(const std::string& message)
{
    return message.starts_with("The quality setting ") || message.starts_with("minMeshletSize is ")
        || message.starts_with("targetMeshletSize is ") || message.starts_with("maxMeshletSize is ")
        || message.starts_with("The sequence transform ");
}

bool StartsWithOgawaMagic(const uint8_t* data, size_t size)
{
    return size >= sizeof(kOgawaMagic) && std::memcmp(data, kOgawaMagic, sizeof(kOgawaMagic)) == 0;
}

void CheckWrittenFile(const std::string& path, uint32_t maxFrames)
{
    Decompression::SequenceReader* reader = nullptr;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, &error);
    if (error != nullptr)
        error->Release();
    ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success && reader != nullptr);
    const Decompression::SequenceInfo& info = *reader->GetSequenceInfo();
    ORVALO_QRV_FUZZ_CHECK(info.frameCount >= 1 && info.frameCount <= maxFrames);
    ORVALO_QRV_FUZZ_CHECK(HasFiniteBounds(info));
    for (int64_t number = info.firstFrameNumber; number <= info.lastFrameNumber; ++number) {
        Decompression::DecodedFrame* frame = nullptr;
        const ResultCode decoded = reader->DecodeFrame(static_cast<int32_t>(number), nullptr, &frame, &error);
        if (error != nullptr)
            error->Release();
        // Frame numbers may have gaps; every stored one decodes.
        ORVALO_QRV_FUZZ_CHECK(decoded == ResultCode::Success || decoded == ResultCode::NotFound);
        ORVALO_QRV_FUZZ_CHECK(decoded != ResultCode::Success || HasFiniteBoundsAndTransforms(*frame));
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }
    reader->Release();
}

// The archives refused for one param that cannot be laid on their meshes go without it, so
// that their settings paths reach the written file too.
FuzzSeed SettingsSeed(const char* fixture, const char* variant, SettingsShape shape)
{
    std::vector<FuzzSeed> archive = AlembicFixtureSeeds({ fixture });
    if (archive.empty() || !Orvalo::TestSupport::DropRefusedParam(fixture, archive.front().bytes))
        return {};
    InputWriter writer;
    VisitSettings(writer, shape);
    FuzzSeed seed { std::string(variant) + "_" + fixture, std::move(writer.bytes) };
    seed.bytes.insert(seed.bytes.end(), archive.front().bytes.begin(), archive.front().bytes.end());
    return seed;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // Every fixture but the 3 MB performance archive, whose mutations would each export 24
    // frames of 20,000 triangles, as it is with the default settings.
    std::vector<FuzzSeed> seeds = AllAlembicFixtureSeeds({ "medium_20k_tris.abc" });
    // Then the archives whose content each settings path acts on, a few switches at a time:
    // few small archives exported whole, so that each settings path reaches the written
    // file's check, and one cancelled after a few frames.
    constexpr uint8_t kTwoThreads5Frames = Control(5, false);
    constexpr uint8_t kTwoThreadsAll = Control(0, false), kOneThreadAll = Control(0, true);
    const FuzzSeed withSettings[] = {
        SettingsSeed("anim_deform_24fps.abc", "smooth_flip_generate",
            { kRecomputeNormals | kFlipU | kFlipV, 2, 4, 0, 0, 0, kTwoThreads5Frames, 0, 0 }),
        SettingsSeed("anim_deform_24fps.abc", "bake_mirror_dedup",
            { kBakeGeometryTransforms | kPartialMeshletDedup | kTrimEmptyFrames, 0, 0, 2, 4, 1, kTwoThreadsAll, 0, 0 }),
        SettingsSeed("anim_topology_30fps.abc", "one_group_generate",
            { kRecomputeNormals | kOneSmoothingGroup | kBakeTangents, 2, 1, 1, 1, 2, kOneThreadAll, 0, 0 }),
        SettingsSeed("custom_params.abc", "bake_drop_velocities",
            { kBakeGeometryTransforms | kNoOptimizeMesh, 1, 0, 3, 2, 3, kTwoThreadsAll, 0, 0, 6 }),
        // The archive with velocities of its own.
        SettingsSeed("anim_deform_24fps.abc", "generate_velocities", { kFlipV, 2, 0, 0, 0, 0, kTwoThreadsAll, 0, 0 }),
        SettingsSeed("anim_deform_24fps.abc", "bake_keep_velocities",
            { kBakeGeometryTransforms | kPartialMeshletDedup, 0, 0, 4, 3, 5, kOneThreadAll, 0, 0 }),
        SettingsSeed("xforms_sockets.abc", "bake_transforms",
            { kBakeGeometryTransforms | kKeepDuplicateTriangles | kNoPrediction, 0, 0, 0, 5, 2, kTwoThreadsAll, 0, 0 }),
        SettingsSeed("static_quads_ngons.abc", "tangents_smooth",
            { kBakeTangents | kRecomputeNormals | kFlipU, 0, 2, 1, 1, 4, kOneThreadAll, 0, 0, 1 }),
        SettingsSeed("anim_topology_30fps.abc", "trim_partial_dedup",
            { kTrimEmptyFrames | kPartialMeshletDedup | kKeepDuplicateTriangles, 1, 0, 0, 0, 6, kTwoThreadsAll, 0, 0 }),
        SettingsSeed("visibility.abc", "trim_bake",
            { kTrimEmptyFrames | kBakeGeometryTransforms, 0, 0, 0, 0, 0, kTwoThreadsAll, 0, 0 }),
        // A host's bool fields holding bytes other than 0 and 1.
        SettingsSeed("xforms_sockets.abc", "bool_bytes",
            { kRecomputeNormals | kFlipV | kPartialMeshletDedup, 0, 0, 0, 0, 0, kTwoThreadsAll, 0, 0xFF }),
        SettingsSeed("static_tri_cube.abc", "invalid_quality", { 0, 0, 0, 0, 0, 0, kTwoThreadsAll, 4, 0 }),
        SettingsSeed(
            "anim_deform_24fps.abc", "invalid_meshlets", { kRecomputeNormals, 0, 0, 0, 0, 0, kTwoThreadsAll, 8, 0 }),
        SettingsSeed("static_tri_cube.abc", "projective_transform",
            { kBakeGeometryTransforms, 0, 0, 0, 0, kProjectionTransform, kTwoThreadsAll, 0, 0 }),
    };
    for (const FuzzSeed& seed : withSettings)
        if (!seed.bytes.empty())
            seeds.push_back(seed);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile input("input.abc");
    static ScratchFile output("output.qrvm");
    static const AlembicImporter::WarningSink previous = AlembicImporter::SetWarningSink([](const std::string&) {});

    HostSettings host;
    int32_t maxThreads = 2;
    uint32_t maxFrames = kMaxFramesExported;
    if (StartsWithOgawaMagic(data, size)) {
        const CompressionSettings defaults;
        std::memcpy(host.bytes, &defaults, sizeof(defaults));
    } else {
        SettingsShape shape;
        InputReader reader(data, size);
        VisitSettings(reader, shape);
        BuildSettings(shape, host);
        maxThreads = (shape.control & 1) != 0 ? 1 : 2;
        const uint32_t frames = (shape.control >> 1) & 15;
        maxFrames = frames != 0 ? frames : kMaxFramesExported;
        const size_t header = size < kHeaderBytes ? size : kHeaderBytes;
        data += header;
        size -= header;
    }

    const std::string& archive = input.Write(data, size);
    const std::string& outputPath = output.Path();
    std::filesystem::remove(outputPath);

    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
        archive.c_str(), outputPath.c_str(), host.Record(), maxThreads, StopAfterAFewFrames, &maxFrames, &error);
    ORVALO_QRV_FUZZ_CHECK(!std::filesystem::exists(outputPath + ".payload.tmp"));
    if (IsFailure(code)) {
        ORVALO_QRV_FUZZ_CHECK(error != nullptr && error->GetMessage()[0] != '\0');
        // Settings are checked once the archive has been opened, so an unreadable archive
        // may be reported instead (time samplings the SDK refuses with the same code among
        // them); but a settings refusal is always these settings' own.
        const char* message = error->GetMessage();
        if (code == ResultCode::InvalidArguments && IsSettingsRefusal(message)) {
            const bool expected = host.refusal != nullptr && std::strcmp(message, host.refusal) == 0;
            if (!expected)
                std::fprintf(stderr, "refused with: %s\n", message);
            ORVALO_QRV_FUZZ_CHECK(expected);
        }
        error->Release();
        // No half-written output is left behind as if it were good.
        ORVALO_QRV_FUZZ_CHECK(!std::filesystem::exists(outputPath));
        return 0;
    }
    ORVALO_QRV_FUZZ_CHECK(error == nullptr && host.refusal == nullptr);
    CheckWrittenFile(outputPath, maxFrames);
    std::filesystem::remove(outputPath);
    return 0;
}
