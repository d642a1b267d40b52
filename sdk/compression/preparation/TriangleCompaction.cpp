// Dropping triangles together with their part ids and piece ids.
#include "compression/preparation/TriangleCompaction.h"

namespace Orvalo::QRV::Compression {
namespace {

    // Copies the entries whose flag is set towards the front of the array in one pass and cuts off
    // the tail, first for the triangles, then for each per-triangle array that matches them.
    template <typename T> void CompactAligned(std::vector<T>& values, const std::vector<uint8_t>& keep)
    {
        if (values.size() != keep.size())
            return;
        size_t kept = 0;
        for (size_t i = 0; i < keep.size(); ++i) {
            // kept never passes i, so no unread entry is overwritten: flags 1, 0, 1 move entry 2
            // into slot 1 and leave two.
            if (keep[i] != 0)
                values[kept++] = values[i];
        }
        values.resize(kept);
    }

} // namespace

void CompactTriangles(RawFrame& frame, const std::vector<uint8_t>& keep, std::vector<uint32_t>* pieceIds)
{
    // Taken before the triangles shrink, since the other arrays are still as long as the old
    // count.
    const size_t triangleCount = frame.triangles.size();
    CompactAligned(frame.triangles, keep);
    if (frame.triangleParts.size() == triangleCount)
        CompactAligned(frame.triangleParts, keep);
    if (pieceIds != nullptr && pieceIds->size() == triangleCount)
        CompactAligned(*pieceIds, keep);
}

} // namespace Orvalo::QRV::Compression
