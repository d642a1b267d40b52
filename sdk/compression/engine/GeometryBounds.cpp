// Boxes of one frame's vertices.
#include "compression/engine/GeometryBounds.h"

namespace Orvalo::QRV::Compression {

void GrowBox(Box& box, float x, float y, float z)
{
    const float point[3] = { x, y, z };
    for (int axis = 0; axis < 3; ++axis) {
        if (point[axis] < box[axis])
            box[axis] = point[axis];
        if (point[axis] > box[3 + axis])
            box[3 + axis] = point[axis];
    }
}

void ResizeGeometryBounds(GeometryBounds& bounds, uint64_t count)
{
    bounds.geometryBoxes.resize(count, kEmptyBox);
    const uint64_t oldCount = bounds.geometriesWithTrianglesBitCount;
    bounds.geometriesWithTriangles.resize((count + 31) / 32, 0u);
    // Bits past a shrunk count are cleared so a later extension starts clear.
    if (count < oldCount && count % 32 != 0)
        bounds.geometriesWithTriangles[count / 32] &= (1u << (count % 32)) - 1u;
    bounds.geometriesWithTrianglesBitCount = count;
}

} // namespace Orvalo::QRV::Compression
