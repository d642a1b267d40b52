// Vertex cache order with meshoptimizer, vertices of very high valence split into copies.
#include "compression/preparation/VertexCacheOrder.h"

#include <meshoptimizer.h>

#include <limits>
#include <numeric>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    // In the count of a vertex's uses: a vertex that is not split.
    constexpr uint32_t kUnsplit = std::numeric_limits<uint32_t>::max();

} // namespace

void OptimizeVertexCache(std::span<uint32_t> indices, size_t vertexCount)
{
    // Every vertex's uses, counted up to one past the bound.
    std::vector<uint32_t> uses(vertexCount, 0);
    bool crowded = false;
    for (const uint32_t vertex : indices) {
        if (uses[vertex] <= kMaxCacheValence && ++uses[vertex] > kMaxCacheValence)
            crowded = true;
    }
    if (!crowded) {
        meshopt_optimizeVertexCache(indices.data(), indices.data(), indices.size(), vertexCount);
        return;
    }
    // The copies must stay addressable as 32-bit indices; a frame that large keeps its order.
    if (vertexCount > std::numeric_limits<uint32_t>::max() - indices.size() / kCopyValence)
        return;

    // From here on, uses counts the uses of a crowded vertex's current copy. Copies are
    // numbered from vertexCount on; copyOf[c - vertexCount] is the vertex of copy c.
    for (uint32_t& count : uses)
        count = count > kMaxCacheValence ? 0 : kUnsplit;
    std::vector<uint32_t> current(vertexCount);
    std::iota(current.begin(), current.end(), 0u);
    std::vector<uint32_t> copyOf;
    std::vector<uint32_t> split(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint32_t vertex = indices[i];
        if (uses[vertex] != kUnsplit) {
            if (uses[vertex] == kCopyValence) {
                current[vertex] = uint32_t(vertexCount + copyOf.size());
                copyOf.push_back(vertex);
                uses[vertex] = 0;
            }
            ++uses[vertex];
        }
        split[i] = current[vertex];
    }
    meshopt_optimizeVertexCache(split.data(), split.data(), split.size(), vertexCount + copyOf.size());
    for (size_t i = 0; i < split.size(); ++i)
        indices[i] = split[i] < vertexCount ? split[i] : copyOf[split[i] - vertexCount];
}

} // namespace Orvalo::QRV::Compression
