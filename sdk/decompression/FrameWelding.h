// Welding a decoded frame: the weld of its decoded mesh, computed once per mesh and
// shared, and the new frame that carries it.
#pragma once

#include "decompression/DecodedFrameImpl.h"

#include <memory>

namespace Orvalo::QRV::Decompression {

// A new frame whose vertices are the source's welded (WeldMesh) and whose other
// records are copies of the source's. A frame that still has its decoded mesh's
// arrays uses the mesh's cached weld, computing and caching it when it is missing or
// was made from other inputs; any other frame is welded anew. The new frame refers
// to no decoded mesh and stays valid after the source and its reader are released.
// Safe on several threads at once, also for frames of one mesh. Throws as WeldMesh
// does, and std::bad_alloc.
std::unique_ptr<DecodedFrameImpl> WeldDecodedFrame(const DecodedFrameImpl& frame);

} // namespace Orvalo::QRV::Decompression
