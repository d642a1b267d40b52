// A frame's triangles seen as the flat index buffer that meshoptimizer reads and writes.
#pragma once

#include "codec/topology/AdjacencyMesh.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Compression {

static_assert(sizeof(Triangle) == 3 * sizeof(uint32_t), "a triangle is three indices without padding");

inline std::span<uint32_t> IndexBuffer(std::vector<Triangle>& triangles)
{
    return { reinterpret_cast<uint32_t*>(triangles.data()), triangles.size() * 3 };
}

inline std::span<const uint32_t> IndexBuffer(const std::vector<Triangle>& triangles)
{
    return { reinterpret_cast<const uint32_t*>(triangles.data()), triangles.size() * 3 };
}

} // namespace Orvalo::QRV::Compression
