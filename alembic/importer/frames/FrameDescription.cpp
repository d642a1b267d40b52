// Frame numbers and frame descriptions.
#include "importer/frames/FrameDescription.h"

namespace AlembicImporter {

int32_t FrameNumber(const SceneInfo& scene, uint32_t frameIndex)
{
    return static_cast<int32_t>(int64_t { scene.startFrame } + frameIndex);
}

// Computed in 64 bits, so that even an index past the scene's frames is named by its value.
std::string FrameDescription(const SceneInfo& scene, uint32_t frameIndex)
{
    return "frame " + std::to_string(int64_t { scene.startFrame } + frameIndex);
}

} // namespace AlembicImporter
