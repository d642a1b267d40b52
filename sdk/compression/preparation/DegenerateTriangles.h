// Removal of triangles that use one vertex twice.
#pragma once

#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// Keeps, in their order, the triangles whose three indices are pairwise different, with
// their part ids and, when given, their piece ids. Area is not looked at: after the weld a
// triangle of three distinct vertices is kept even when it is flat.
void RemoveDegenerateTriangles(RawFrame& frame, std::vector<uint32_t>* pieceIds);

} // namespace Orvalo::QRV::Compression
