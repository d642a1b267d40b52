// The world transforms of a scene's sockets at one frame.
#pragma once

#include "importer/frames/ImportedFrame.h"
#include "importer/scene/SceneInfo.h"

#include <cstdint>
#include <vector>

namespace AlembicImporter {

// One matrix per socket: the world transform of the socket's chain (the socket Xform, then its
// parents) at the frame's sample index. A transform that is not finite as floats becomes the
// identity, with a warning line.
std::vector<FloatMatrix> SocketTransforms(const SceneInfo& scene, uint32_t frameIndex);

} // namespace AlembicImporter
