// A frame that repeats an earlier frame's mesh: only its geometry transforms are evaluated.
#pragma once

#include "importer/frames/ImportedFrame.h"
#include "importer/scene/SceneInfo.h"

#include <cstdint>
#include <span>
#include <vector>

namespace AlembicImporter {

// Fills `transforms` with one matrix per geometry name: the identity, or the world transform
// at this frame of the meshes that were read in the earlier frame. False, and the frame is to
// be read instead, when the statuses do not hold one byte per mesh, when transforms are baked,
// when the earlier frame dropped or did not read a mesh, or when a transform is not finite.
bool RepeatEarlierFrame(const SceneInfo& scene, uint32_t frameIndex, std::span<const uint8_t> earlierStatuses,
    std::vector<FloatMatrix>& transforms);

} // namespace AlembicImporter
