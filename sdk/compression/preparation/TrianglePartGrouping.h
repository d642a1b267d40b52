// Ordering a frame's triangles by part, so that each part's triangles form one range.
#pragma once

#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

struct PartRange {
    uint64_t firstTriangle;
    uint64_t triangleCount;
};

// Sorts the triangles stably by part id (ascending; a part keeps its triangles' order),
// moving their part ids along, and returns one range per part in that order; none without
// triangles. Expects one part id per triangle; without them all triangles form one range.
std::vector<PartRange> GroupTrianglesByPart(RawFrame& frame);

} // namespace Orvalo::QRV::Compression
