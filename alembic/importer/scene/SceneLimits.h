// Limits on what an archive's declared sample counts may make the importer allocate: the
// counts come from headers and need not match what the file stores.
#pragma once

#include "importer/scene/TimeSampledSource.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// Frames of one sequence: 48 hours at 24 frames per second. Every per-frame list of a scene
// (frame repeats, repeat sources, published statuses) is sized by the frame count.
constexpr uint64_t kMaxFrameCount = uint64_t { 1 } << 22;

// Bytes of the visibility table, one per mesh and frame.
constexpr uint64_t kMaxVisibilityTableBytes = uint64_t { 1 } << 30;

// The reference source's sample count when it is 2 or more, else 1; IOError above
// kMaxFrameCount.
Orvalo::QRV::ResultCode FrameCountOfReference(
    const TimeSampledSource& reference, uint32_t& frameCount, std::string& errorText);

// IOError when mesh count times frame count exceeds kMaxVisibilityTableBytes.
Orvalo::QRV::ResultCode CheckVisibilityTableSize(uint64_t meshCount, uint32_t frameCount, std::string& errorText);

} // namespace AlembicImporter
