// Boxes of one frame's vertices: per geometry in its local space, and of all vertices.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// Min x, y, z then max x, y, z.
using Box = std::array<float, 6>;
// Every min at the largest finite float, every max at its negative: growing it by any
// finite point gives that point.
inline constexpr Box kEmptyBox = kEmptyMeshBounds;

// Grows the box by a point. Only a strictly smaller min or strictly larger max replaces a
// bound, so a value that is not a number never enters a box.
void GrowBox(Box& box, float x, float y, float z);

// Min x above max x: nothing was added (boxes never hold NaN).
inline bool IsEmptyBox(const Box& box) { return !(box[0] <= box[3]); }

struct GeometryBounds {
    // One per geometry index, in that geometry's local coordinates.
    std::vector<Box> geometryBoxes;
    // Bit g (bit g mod 32 of word g / 32): a triangle of the frame belongs to geometry g.
    std::vector<uint32_t> geometriesWithTriangles;
    uint64_t geometriesWithTrianglesBitCount = 0;
    // Every vertex position of the frame without any transform, used by a triangle or not.
    Box localBox = kEmptyBox;

    bool operator==(const GeometryBounds&) const = default;
};

// Truncates or extends both lists to `count` geometries; new boxes are empty, new bits clear.
void ResizeGeometryBounds(GeometryBounds& bounds, uint64_t count);

inline bool HasTriangles(const GeometryBounds& bounds, uint64_t geometry)
{
    return geometry < bounds.geometriesWithTrianglesBitCount
        && ((bounds.geometriesWithTriangles[geometry / 32] >> (geometry % 32)) & 1u) != 0;
}

} // namespace Orvalo::QRV::Compression
