// Stable grouping of triangles by part id.
#include "compression/preparation/TrianglePartGrouping.h"

#include <algorithm>
#include <numeric>

namespace Orvalo::QRV::Compression {

// Sorts a list of triangle numbers by part id, rebuilds the triangles and part ids from it, then
// cuts the result into ranges wherever the part id changes.
std::vector<PartRange> GroupTrianglesByPart(RawFrame& frame)
{
    const size_t triangleCount = frame.triangles.size();
    if (triangleCount == 0)
        return {};
    std::vector<uint32_t>& parts = frame.triangleParts;
    if (parts.size() != triangleCount)
        return { PartRange { 0, triangleCount } };

    // Frames are mostly built part after part already; then nothing moves.
    if (!std::is_sorted(parts.begin(), parts.end())) {
        // Sorting positions instead of triangles yields one permutation that both arrays can
        // follow, which keeps each triangle with its part id.
        std::vector<uint64_t> order(triangleCount);
        std::iota(order.begin(), order.end(), uint64_t(0));
        std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return parts[a] < parts[b]; });
        std::vector<Triangle> triangles(triangleCount);
        std::vector<uint32_t> sortedParts(triangleCount);
        for (size_t i = 0; i < triangleCount; ++i) {
            triangles[i] = frame.triangles[order[i]];
            sortedParts[i] = parts[order[i]];
        }
        frame.triangles = std::move(triangles);
        parts = std::move(sortedParts);
    }

    std::vector<PartRange> ranges;
    size_t first = 0;
    // Runs one step past the end to close the last range; testing t first keeps parts[t] in
    // bounds. Parts 2, 2, 5 give {0, 2} and {2, 1}.
    for (size_t t = 1; t <= triangleCount; ++t) {
        if (t == triangleCount || parts[t] != parts[first]) {
            ranges.push_back(PartRange { first, t - first });
            first = t;
        }
    }
    return ranges;
}

} // namespace Orvalo::QRV::Compression
