// How the importer names a frame: its frame number, and the words that name it in messages
// and warnings.
#pragma once

#include "importer/scene/SceneInfo.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// The scene's startFrame plus the index. Scene opening made sure that every frame number of
// the scene fits in 32 bits.
int32_t FrameNumber(const SceneInfo& scene, uint32_t frameIndex);

// "frame " followed by the frame number in decimal.
std::string FrameDescription(const SceneInfo& scene, uint32_t frameIndex);

} // namespace AlembicImporter
