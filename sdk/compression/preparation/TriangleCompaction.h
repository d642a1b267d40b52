// Dropping triangles from a frame while keeping the per-triangle arrays aligned with them.
#pragma once

#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// Keeps, in their order, the triangles whose keep flag is set (one flag per triangle), and
// the matching entries of triangleParts and of pieceIds when given; both are cut to the new
// triangle count. A per-triangle array of another length than the triangles is not one
// this can align, and is left as it is.
void CompactTriangles(RawFrame& frame, const std::vector<uint8_t>& keep, std::vector<uint32_t>* pieceIds);

} // namespace Orvalo::QRV::Compression
