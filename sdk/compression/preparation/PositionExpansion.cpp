// Positions of fewer than three components widened to x, y, z.
#include "compression/preparation/PositionExpansion.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

std::vector<float> ExpandPositions(const float* values, uint64_t vertexCount, uint32_t components)
{
    std::vector<float> expanded(size_t(vertexCount) * 3, 0.0f);
    const size_t kept = std::min<size_t>(components, 2);
    for (size_t vertex = 0; vertex < vertexCount; ++vertex) {
        for (size_t c = 0; c < kept; ++c)
            expanded[vertex * 3 + c] = values[vertex * components + c];
    }
    return expanded;
}

} // namespace Orvalo::QRV::Compression
