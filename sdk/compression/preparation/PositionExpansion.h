// Positions of fewer than three components widened to x, y, z for code that reads three.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// vertexCount × 3 floats: each vertex's `components` values (at most 2 are read) followed by
// zeros.
std::vector<float> ExpandPositions(const float* values, uint64_t vertexCount, uint32_t components);

} // namespace Orvalo::QRV::Compression
