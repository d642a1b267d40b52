// The triangles of a grid of quads, and the parts that split it in two, for the meshes tests,
// benchmarks and fuzz seeds build from grids.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Orvalo::TestSupport {

// A w x h grid has (w + 1) x (h + 1) vertices numbered row by row; the quad whose first corner
// is v gives the triangles (v, v + 1, v + w + 2) and (v, v + w + 2, v + w + 1).
inline std::vector<std::array<uint32_t, 3>> GridTriangles(uint32_t w, uint32_t h)
{
    std::vector<std::array<uint32_t, 3>> triangles;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = y * (w + 1) + x;
            triangles.push_back({ v, v + 1, v + w + 2 });
            triangles.push_back({ v, v + w + 2, v + w + 1 });
        }
    }
    return triangles;
}

// Per triangle of GridTriangles: part 0 in the lower half of the rows (y < h / 2), part 1 above.
inline std::vector<uint32_t> GridHalfParts(uint32_t w, uint32_t h)
{
    std::vector<uint32_t> parts;
    for (uint32_t y = 0; y < h; ++y)
        parts.insert(parts.end(), 2 * size_t { w }, y < h / 2 ? 0u : 1u);
    return parts;
}

} // namespace Orvalo::TestSupport
