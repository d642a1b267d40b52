// The host's configuration records at the compressor's C boundary: any bytes as the
// CompressionSettings record (bool fields included), a playback info with or without a
// log callback, and any frame duration for the playback info export. A sequence transform
// that is not finite or is projective is refused with its exact message once the playback
// info, qualities and meshlet sizes have passed.
//
// Input: 128 bytes of settings, 12 bytes of playback info, 1 byte whose low bit asks for a
// log callback, 8 bytes of a double (little-endian); missing bytes count as zero.
#include "../support/FuzzTarget.h"
#include "../support/SequenceTransformRefusal.h"

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeVocabulary.h"
#include "compression/api/HostRecords.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kSettingsBytes = sizeof(CompressionSettings);
constexpr size_t kPlaybackBytes = sizeof(PlaybackInfo);
constexpr size_t kInputBytes = kSettingsBytes + kPlaybackBytes + 1 + sizeof(double);

void CountLog(LogSeverity severity, const char* message, void* userData)
{
    ORVALO_QRV_FUZZ_CHECK(severity == LogSeverity::Info && message != nullptr && message[0] != '\0');
    ++*static_cast<int*>(userData);
}

FuzzSeed Seed(std::string name, const CompressionSettings& settings, PlaybackInfo playback, bool log, double seconds)
{
    FuzzSeed seed { std::move(name), std::vector<uint8_t>(kInputBytes) };
    std::memcpy(seed.bytes.data(), &settings, kSettingsBytes);
    std::memcpy(seed.bytes.data() + kSettingsBytes, &playback, kPlaybackBytes);
    seed.bytes[kSettingsBytes + kPlaybackBytes] = log ? 1 : 0;
    std::memcpy(seed.bytes.data() + kSettingsBytes + kPlaybackBytes + 1, &seconds, sizeof(seconds));
    return seed;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const CompressionSettings defaults;
    CompressionSettings alembicOnly;
    alembicOnly.forceOneSmoothingGroupPerObject = true;
    alembicOnly.flipU = true;
    CompressionSettings generate;
    generate.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
    CompressionSettings sizes;
    sizes.minMeshletSize = 64;
    sizes.maxMeshletSize = 256;
    sizes.targetMeshletSize = 128;
    CompressionSettings notFinite;
    notFinite.sequenceTransform[14] = std::numeric_limits<float>::infinity();
    CompressionSettings projective;
    projective.sequenceTransform[7] = 0.5f;
    projective.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
    return {
        Seed("defaults", defaults, { 30, 1, 1 }, true, 1.0 / 30.0),
        Seed("alembic_only_settings", alembicOnly, { 30000, 1001, 1 }, true, 1001.0 / 30000.0),
        Seed("generate_velocities", generate, { 24, 1, 1 }, false, 1.0 / 23.976),
        Seed("meshlet_sizes", sizes, { 25, 1, 2 }, true, 3e-10),
        Seed("zero_increment", defaults, { 30, 1, 0 }, true, 1002.0),
        Seed("infinite_sequence_transform", notFinite, { 30, 1, 1 }, true, 0.04),
        Seed("projective_sequence_transform", projective, { 60, 1, 1 }, false, 1.0 / 60.0),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t input[kInputBytes] = {};
    std::memcpy(input, data, size < kInputBytes ? size : kInputBytes);

    // The record is handed over as the bytes a C host may leave in it.
    alignas(CompressionSettings) uint8_t settingsBytes[kSettingsBytes];
    std::memcpy(settingsBytes, input, kSettingsBytes);
    const auto* settings = reinterpret_cast<const CompressionSettings*>(settingsBytes);
    SequenceCompressorOptions options;
    std::memcpy(&options.playbackInfo, input + kSettingsBytes, kPlaybackBytes);
    int logCalls = 0;
    if ((input[kSettingsBytes + kPlaybackBytes] & 1) != 0) {
        options.logCallback = &CountLog;
        options.logUserData = &logCalls;
    }

    Compression::SequenceCompressor* const untouched = reinterpret_cast<Compression::SequenceCompressor*>(16);
    Compression::SequenceCompressor* compressor = untouched;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Compression_CreateSequenceCompressor(settings, &options, &compressor, &error);
    // The settings checks that come before the sequence transform's.
    const CompressionSettings copy = Compression::CopyHostSettings(*settings);
    const PlaybackInfo& playback = options.playbackInfo;
    std::string earlier;
    const bool passedEarlierChecks = playback.framerateNumerator != 0 && playback.framerateDenominator != 0
        && playback.sequenceIndexIncrement != 0 && ValidateQualities(copy, earlier) == ResultCode::Success
        && ValidateMeshletSizes(copy, earlier) == ResultCode::Success;
    const char* transformRefusal = SequenceTransformRefusal(copy.sequenceTransform);
    if (passedEarlierChecks && transformRefusal != nullptr) {
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::InvalidArguments && error != nullptr
            && std::strcmp(error->GetMessage(), transformRefusal) == 0);
    }
    if (code == ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(transformRefusal == nullptr);
        ORVALO_QRV_FUZZ_CHECK(error == nullptr && compressor != untouched && compressor != nullptr);
        ORVALO_QRV_FUZZ_CHECK(logCalls <= 2);
        compressor->Release();
    } else {
        ORVALO_QRV_FUZZ_CHECK(error != nullptr && compressor == untouched && logCalls == 0);
        ORVALO_QRV_FUZZ_CHECK(error->GetMessage()[0] != '\0');
        error->Release();
    }

    double seconds = 0.0;
    std::memcpy(&seconds, input + kSettingsBytes + kPlaybackBytes + 1, sizeof(seconds));
    PlaybackInfo info { 7, 7, 7 };
    const ResultCode playbackCode = Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(seconds, &info, &error);
    if (playbackCode == ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(error == nullptr && info.framerateNumerator != 0 && info.framerateDenominator != 0
            && info.framerateDenominator <= 1001 && info.sequenceIndexIncrement == 1);
        // Within the tolerance, or the best a denominator up to 1001 allows.
        const double rate = 1.0 / seconds;
        const double approximation = double(info.framerateNumerator) / double(info.framerateDenominator);
        ORVALO_QRV_FUZZ_CHECK(std::fabs(approximation - rate) <= rate * 1e-9 || std::fabs(approximation - rate) < 1.0);
    } else {
        ORVALO_QRV_FUZZ_CHECK(playbackCode == ResultCode::InvalidArguments && error != nullptr);
        ORVALO_QRV_FUZZ_CHECK(info.framerateNumerator == 7 && info.framerateDenominator == 7);
        error->Release();
    }
    return 0;
}
