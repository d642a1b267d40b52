// Triangle order for the vertex cache and for overdraw, part by part.
#pragma once

#include "compression/engine/RawFrame.h"
#include "compression/preparation/TrianglePartGrouping.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Orvalo::QRV::Compression {

// How far the overdraw order may cost vertex cache efficiency (up to 5 %).
inline constexpr float kOverdrawThreshold = 1.05f;

// Reorders the triangles (never their corners, never across ranges, never the vertex
// numbering) for the vertex cache and then, when positions are given (x, y, z at vertex ×
// positionStride bytes), for overdraw. One range is optimised as a whole; several are each
// optimised on their own over the vertices they use.
void OptimizeVertexOrder(RawFrame& frame, uint64_t vertexCount, const float* positions, size_t positionStride,
    std::span<const PartRange> ranges);

} // namespace Orvalo::QRV::Compression
