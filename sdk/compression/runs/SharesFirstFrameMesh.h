// Whether every mesh of a finished in-memory sequence is its first frame's.
#pragma once

#include "compression/engine/InMemorySequence.h"

namespace Orvalo::QRV::Compression {

// False without sharedTopology; otherwise whether every frame that has a mesh uses frame
// 0's (mesh source index 0).
bool SharesFirstFrameMesh(const InMemorySequence& sequence);

} // namespace Orvalo::QRV::Compression
