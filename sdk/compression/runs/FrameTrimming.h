// Dropping the frames at both ends of an in-memory sequence that carry nothing: no mesh and
// no socket transforms.
#pragma once

#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// Frame `index` has no mesh (or one without meshlets) and no socket transforms.
bool IsTrimmableFrame(const std::vector<EncodedFrame>& frames, uint64_t index);

// Drops the leading and trailing trimmable frames, nothing when every frame is trimmable,
// and renumbers the mesh source indices of the kept frames to their new positions; returns
// how many frames were dropped. A kept frame whose entry named a dropped frame (a frame
// without mesh that repeats one) names itself.
uint32_t TrimEmptyFrames(std::vector<EncodedFrame>& frames, std::vector<int32_t>& meshSourceIndices);

} // namespace Orvalo::QRV::Compression
