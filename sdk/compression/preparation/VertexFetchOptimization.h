// Vertex order for vertex fetch: vertices numbered as the triangles first use them.
#pragma once

#include "compression/engine/RawFrame.h"

#include <cstdint>

namespace Orvalo::QRV::Compression {

// Renumbers the vertices in the order in which the indices first use them, drops the ones
// no triangle uses, and moves every attribute along; vertexCount becomes the new count.
void OptimizeVertexFetch(RawFrame& frame, uint64_t& vertexCount);

} // namespace Orvalo::QRV::Compression
