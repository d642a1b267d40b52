// Removal of triangles that use one vertex twice.
#include "compression/preparation/DegenerateTriangles.h"

#include "compression/preparation/TriangleCompaction.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

void RemoveDegenerateTriangles(RawFrame& frame, std::vector<uint32_t>* pieceIds)
{
    const auto degenerate = [](const Triangle& t) { return t[0] == t[1] || t[0] == t[2] || t[1] == t[2]; };
    // Most frames have none: nothing to compact then.
    if (std::none_of(frame.triangles.begin(), frame.triangles.end(), degenerate))
        return;
    std::vector<uint8_t> keep(frame.triangles.size());
    for (size_t t = 0; t < frame.triangles.size(); ++t)
        keep[t] = degenerate(frame.triangles[t]) ? 0 : 1;
    CompactTriangles(frame, keep, pieceIds);
}

} // namespace Orvalo::QRV::Compression
