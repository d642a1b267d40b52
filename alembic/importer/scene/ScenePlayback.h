// The playback rate, frame duration and first frame number of a scene, from its reference
// time sampling.
#pragma once

#include "importer/scene/TimeSampledSource.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

struct ScenePlayback {
    Orvalo::QRV::PlaybackInfo playbackInfo { 30, 1, 1 };
    float secondsPerFrame = 0.0f;
    int32_t startFrame = 0;
};

// For a reference sampling that is not acyclic and has a positive time per cycle: the
// playback info the SDK makes of the time per cycle as seconds per frame, and the first frame
// number, the time of sample 0 in cycles rounded half away from zero. Otherwise `playback`
// keeps its defaults. Fails when the SDK refuses the time per cycle (its code) or when a frame
// number of frameCount frames would not fit in 32 bits (Unsupported); `playback` is then
// unspecified.
Orvalo::QRV::ResultCode DeriveScenePlayback(
    const TimeSampledSource& reference, uint32_t frameCount, ScenePlayback& playback, std::string& errorText);

} // namespace AlembicImporter
